#pragma once

#include <cstdint>
#include <vector>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"

class BsfCloud;
struct _TQ_EVENT_WORD;
struct sel;

// The N-best store of the stack search: the alternatives of the phrase
// that ends at a given sel, enumerated from the search stacks, with the
// per-word confidence of the session's score type and a phrase score for
// each alternative. One global instance, nBest.
//
// The entries point at sels of the stacks: they stay readable until the
// next Compute_Alternates, or until empty() (which the search step calls
// before it releases stacks). One thread; nothing here is reentrant.
class nbest : public Morvind {
 public:
  static constexpr int kMaxDepth = 100;
  static constexpr int kEntries = kMaxDepth + 1;  // entry 0 is the decoded phrase
  static constexpr int kDefaultDepth = 10;
  static constexpr int32_t kNoFloor = static_cast<int32_t>(0xc0000000u);
  static constexpr int kBeam = 2048;        // confidence paths within this of the best
  static constexpr int kMaxAccumulated = 1000;
  static constexpr int16_t kNoSubstitute = static_cast<int16_t>(0x8100);
  static constexpr int kBias = 50;          // taken off delivered scores, types 5 and 6

  // One alternative (entry 0: the decoded phrase). The list runs from
  // entry 0 by next and ends at 0: in falling path score while paths are
  // collected, in falling phrase score once the computation is done.
  struct Entry {
    int32_t score;   // path score with the weighted completion
    int16_t next;
    int16_t count;   // words
    int16_t first;   // index of its last word in the word table
    uint16_t hash;   // sum of vocabulary + word over its words
    int32_t phrase;  // phrase score; getAlt hands out the low 16 bits
  };
  static_assert(sizeof(Entry) == 16);

  // One distinct word of all entries, during the confidence computation.
  struct ConfRecord {
    int32_t start;  // frames
    int32_t end;
    const char* spelling;  // null for silence
    int32_t word;
    float weight;   // accumulated frame weight
    sel* s;
  };

  nbest();
  ~nbest() override;
  nbest(const nbest&) = delete;
  nbest& operator=(const nbest&) = delete;

  // Enumerates the alternatives of the phrase ending at last, sets the
  // per-word return scores of the session's score type (types 2, 3, 4, 6
  // from the confidence, 5 from the normalised scores) and returns the
  // decoded phrase's score. Reads deco_parms.dictation, the stack list,
  // the current session's decoder settings (none: their defaults) and the
  // language models. A null last gives an empty list and score 1.
  int16_t Compute_Alternates(sel* last);

  // The next alternative: its sels, last word first (valid until the next
  // computation), its word count n and phrase score; null when there is no
  // further one. Advances the cursor.
  sel** getAlt(int& n, short& score);

  // Appends the alternatives from the cursor on to a message being built:
  // n event words per alternative in spoken order (texts owned by the
  // vocabularies), its first word's vocabulary name, its phrase score and
  // the index after its last word. indices holds one more entry than
  // vocabs on entry (the start of every phrase, then the end). Stops at
  // the end of the list, or, with a rejection type above 0, at the first
  // alternative below deco_parms.rejection_threshold; the cursor is then 0
  // again. nphrases and nwords return the new totals.
  void GatherAlternatives(int* nphrases, int* nwords, growable_array<const char*>& vocabs,
                          growable_array<int>& scores, growable_array<int>& indices,
                          growable_array<_TQ_EVENT_WORD>& words);

  // Depth requests pass any value; the entry table holds kMaxDepth
  // alternatives, so the depth is clamped to 0 .. kMaxDepth.
  void setDepth(int depth);
  void queryDepth(int* depth) const;

  // Takes the mapping range of the session's score type in use.
  void setupMapping();
  // Empties the confidence records.
  void cleanup();
  // Forgets the alternatives: getAlt gives none until the next computation.
  void empty();
  // Trace dump of every entry (NBST).
  void logPrint();

  // The alternative last returned by getAlt; 0 = before the first. Readers
  // set it back to 0 to read the list again.
  int16_t cursor = 0;

  // Read-only views, for traces and tests.
  const Entry& entry(int i) const { return entries_[i]; }
  int nextFree() const { return next_free_; }
  int32_t floorScore() const { return floor_; }
  uint16_t stamp() const { return stamp_; }
  const growable_array<sel*>& wordTable() const { return words_; }
  // (x - lo) * scale truncated, limited to 1 .. 99.
  int mapping(int x) const;
  // The same for a real value.
  int mapValue(double x) const;
  // Seeds the visit stamp, so that tests reach the wrap without 65535 rounds.
  void setStamp(uint16_t s) { stamp_ = s; }

 private:
  // Settings of one computation.
  struct Params {
    int score_type;
    int rejection_type;
    int16_t penalty;  // incomplete-command penalty (negative)
    int16_t lm_weight2;
    int16_t dm_weight2;
    int16_t fm_weight2;
    int16_t const_lmprob;
    int fuzziness;
    float confidence_weight;
    float lo_frame, hi_frame;
    float lo_raw, hi_raw;
  };
  static Params CurrentParams();
  void takeMapping(const Params& p);

  void init();
  void nextStamp();
  void setUpForNBest(sel* last);
  void phraseAlts(sel* last);
  void stackAlts(sel* last);
  int followPath(sel* s, int32_t score, int depth, int hash, int same, int noBranch);
  int addPath(int32_t score, int depth, int hash);
  bool duplicate(int e, int depth, int hash) const;
  void compactWords();
  void linkAfter(int after, int e);
  void unlinkEntry(int e);
  int weightedCompletion(int16_t c) const;
  void spewPath(int level);

  void setUpForConf(sel* last);
  int accumulate(int32_t score, int depth);
  void accumulateOneWord(double w, int32_t s, int32_t e, const char* spelling, int32_t baseform);
  void computeConf();
  void normalizeScores();
  int16_t computePhraseScore();

  // Which records a path word counts for: the records of its spelling and
  // those of its baseform's phones, each run in start order.
  struct MatchKey {
    uint64_t key;
    int32_t start;
    int32_t end;
    int32_t record;
  };
  // One record baseform standing for all with the same phones.
  struct PhoneClass {
    uint64_t hash;
    int32_t bsf;
  };
  // A word's share is linear in the path weight, so the weights of the
  // paths through each sel are summed first and spread over the records
  // once per sel (open addressing on the sel's address).
  struct Pending {
    const sel* s;
    double weight;
  };
  void addPending(const sel* s, double w);
  void spreadPending();
  void buildMatchIndex();
  uint64_t classKey(int32_t baseform) const;
  void addOverlaps(uint64_t key, int32_t s, int32_t e, double w, const char* skipSpelling, bool skip);

  Params p_{};
  uint16_t stamp_ = 0;
  growable_array<sel*> words_;
  growable_array<sel*> path_;
  Entry entries_[kEntries] = {};
  int16_t prev_[kEntries] = {};  // the list backwards, beside the entries
  int tail_ = 0;                  // last entry of the list (0: empty)
  uint8_t hash_count_[65536] = {};  // entries 1.. per hash, to skip the duplicate test
  int next_free_ = 1;
  int depth_ = kDefaultDepth;
  int32_t floor_ = kNoFloor;
  growable_array<ConfRecord> records_;
  int mode_ = 0;  // 0 collecting alternatives, 1 accumulating confidence
  float total_weight_ = 0;
  int32_t start_time_ = 0;
  int32_t end_time_ = 0;
  int usable_ = 0;
  int32_t best_ = 0;
  int16_t completion_ = 0;
  int accumulated_ = 0;
  float score_weight_ = 1;
  float hi_ = 0, lo_ = 0, scale_ = 0;
  int16_t substitute_ = kNoSubstitute;
  BsfCloud* cloud_ = nullptr;  // the session's, for baseform comparisons
  growable_array<MatchKey> match_;
  growable_array<PhoneClass> classes_;
  int32_t max_span_ = 0;  // longest record, frames
  std::vector<Pending> pending_;
  int pending_count_ = 0;
};

// The decoder's N-best store.
extern nbest nBest;

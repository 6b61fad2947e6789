#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "lm/lm_base.h"

class LmVocabulary;

// Where the paths a mixture may enter implicitly go: the front door (LM)
// records them; InstallLanguageModels puts it in place.
class LmImplicitSink {
 public:
  virtual ~LmImplicitSink() = default;
  // The session's language-model weight, 256 = 1.0.
  virtual int LmWeight() = 0;
  // After path of vocabulary, word may stand for the vocabulary in slot;
  // score is the word's score, total the path score with it weighted.
  virtual void ImplicitEnable(int slot, short path, int on, int vocabulary, int word, int unused,
                              short score, int total) = 0;
};
// The installed sink (a seam: start-up must fill it).
LmImplicitSink& ActiveLmImplicitSink();
// Installs sink (null empties the seam); returns the previous one.
LmImplicitSink* InstallLmImplicitSink(LmImplicitSink* sink);

// A mixture: the ordered language models that score one vocabulary, each
// with a weight. Models are summed as probabilities, weighted in the log
// domain. Several vocabulary numbers may share one mixture (reference
// count, kept by the front door).
class LM_List : public Morvind {
 public:
  // Results of Create.
  static constexpr int kCreateOk = 0;
  static constexpr int kCreateRefused = -1;  // index outside, refused type, or no constructor
  static constexpr int kCreateUsed = -2;
  static constexpr int kCreateBadType = -5;

  // A mixture of n entries for vocabulary. With n other than 1 the weight
  // sets are read from the resolver's current stanza; RefCount() is 0 when
  // that failed.
  LM_List(int n, int vocabulary, Resolve* resolve);
  ~LM_List() override;
  LM_List(const LM_List&) = delete;
  LM_List& operator=(const LM_List&) = delete;

  int Create(int index, LMType type, int argument);
  // Defines entry index's model from the stanza: its Define_Static result.
  int Define(int vocabularySize, Resolve* resolve, const char* name, int index);
  // Defines entry 0 as a grammar model: its Define_Grammar result.
  int Define(int vocabularySize, FSGram_& grammar, short specialCount, int* specialWords,
             const int* externalSlots);
  // Computes the trigram share of every weight set and applies the first;
  // a single set is dropped once applied.
  void InitBaseSum();
  // Switches to the named set (null: keeps the weights) and recomputes the
  // log weights: 1, or 0 when no set has that name.
  int Set_Lambdas(const char* name);
  // Appends the topic's trigram models, read from the resolver's current
  // stanza. 0, or -1 with nothing appended.
  int Add_Topic(LmVocabulary* topic, int vocabularySize, Resolve* resolve);

  // 0 when a weighted model cannot extend the path(s), else the entry count.
  int Fetch(pathx* paths, int first, int nested);
  // Scores count words after path: 1 the path keeps its own context, 0 it
  // shares another's (or cannot be extended, or no model was asked), -1 it
  // entered the vocabulary implicitly.
  int Lookup(int vocabulary, short path, int count, int* words, short weight, short* scores,
             pathx* paths);
  short Complete(sel* selection);
  int Mass();
  int LmType(int index) const;
  int In_Vocab(int word);
  void Set_Global(int word);
  void Set_StateZero(int on);
  int Save();
  int Reset();
  int Adapt(int count, LmVocabulary** vocabularies, int* words, int increment);
  int Merge_Cache();
  void Reset_Vocab_Number(int vocabulary);

  int Get_Number_LMs() const { return static_cast<int>(entries_.size()); }
  int Sent_Bndy() const { return sentence_word_; }
  void Set_Sent_Bndy(int word) { sentence_word_ = word; }
  int Get_Vocab_Number() const { return vocabulary_; }

  int RefCount() const { return refs_; }
  void SetRefCount(int refs) { refs_ = refs; }
  bool Fetched() const { return fetched_; }
  void SetFetched(bool fetched) { fetched_ = fetched; }
  int WeightFactor() const { return weight_factor_; }
  void SetWeightFactor(int factor) { weight_factor_ = static_cast<int16_t>(factor); }
  float TrigramShare() const { return trigram_share_; }
  int LambdaSetCount() const { return static_cast<int>(set_names_.size()); }
  // Entry index's model (null when it has none), weight and log weight.
  LM_Base* Model(int index) const;
  float Weight(int index) const;
  short LogWeightOf(int index) const;
  int ImplicitCount() const { return implicit_count_; }

  // Number of mixtures alive and the length of their shared scratch scores.
  static int tmp_nusers;
  static int tmp_size;

 private:
  struct Entry {
    std::unique_ptr<LM_Base> model;
    int16_t log_weight = 0;
    float weight = 0.0f;
  };

  bool ReadLambdaSets(Resolve* resolve);
  void DefineImplicitLists();
  int AppendTopicModels(LmVocabulary* topic, int vocabularySize, Resolve* resolve);
  void TraceWeights() const;
  bool GrowScratch(int count);
  void FetchImplicit(pathx* paths, int first);

  static short* tmp_score;

  int32_t vocabulary_;
  int32_t sentence_word_ = 0;
  std::vector<Entry> entries_;
  float trigram_share_ = 0.0f;
  int16_t n_;
  std::vector<std::string> set_names_;
  std::vector<float> lambdas_;  // (n_ + 1) per set: share, then one weight per model
  int32_t implicit_count_ = -1;
  std::vector<int> external_words_;  // copies: the vocabulary may change its arrays
  std::vector<int> external_slots_;
  std::vector<int16_t> implicit_scores_;
  int32_t refs_ = 0;
  bool fetched_ = false;
  int16_t weight_factor_ = 100;
};

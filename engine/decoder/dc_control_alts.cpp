// The two alternates queries: alternates of delivered words read back from
// the utterance's alternates file, and the alternative phrases of the last
// delivery one by one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "decoder/altmap.h"
#include "decoder/dc_control_internal.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_nbest.h"
#include "decoder/decoder_settings.h"
#include "foundation/growable_array.h"
#include "foundation/logfile.h"
#include "foundation/stanza.h"
#include "protocol/word_records.h"
#include "server/search_records.h"
#include "server/session.h"
#include "server/tag_map.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace ci = control_internal;

namespace {

// A query looks at most this many words from its first tag.
constexpr int kCaMostWords = 10;
// Reported through rc when the N-best has no further phrase to give.
constexpr int kCaNoMoreAlternatives = 8;
constexpr int kCaGrowth = 10;
// Keeps the low 24 bits of the flags for the client: 0x12345678 becomes 0x00345678.
constexpr uint32_t kCaWordFlags = 0x00ffffffu;

// A tag carries the utterance in its upper 16 bits and the word number in the lower 16: 0x00030005
// is word 5 of utterance 3. The shift is done unsigned so that utterances from 0x8000 up do not
// come out negative.
int CaUtterance(int tag) { return static_cast<int>(static_cast<uint32_t>(tag) >> 16); }
int CaWord(int tag) { return tag & 0xffff; }

// Built at the first query and kept for the life of the process, so successive queries share one
// map.
AltMap& CaAltMap() {
  static AltMap map;
  return map;
}

// The tag map of utterance u: the one being written, or u's tag file,
// opened into local.
TagMap* CaTagsOf(int u, TagMap* local) {
  // The map still being written is used directly instead of opening its file a second time.
  // Otherwise the result points to the caller's local, which must outlive it. Null when there is
  // no session, no name or the file does not open.
  if (Tag_Setter.IsOpen() && Tag_Setter.Get_Open_Uttno() == u) return &Tag_Setter;
  Session* session = sessionState();
  const char* name = session != nullptr ? session->Recognition("tag", u) : nullptr;
  if (name == nullptr || local->Open_For_Query(name, kStanzaReadOnly) != 0) return nullptr;
  return local;
}

// Whether the session's list holds utterance u.
bool CaHasUtterance(int u) {
  // Walks the session's utterances until -1 marks the end. The answer only selects the wording of
  // the trace line.
  Session* session = sessionState();
  if (session == nullptr) return false;
  int index = -1;
  for (int v = session->Find_NextUtterance(index); v != -1; v = session->Find_NextUtterance(index))
    if (v == u) return true;
  return false;
}

// The reply of an alternates query that found none carries only its tags:
// the reason goes to the trace stream.
void CaNoAlternates(int tag, const std::string& why) {
  LoggerP->Print("Query_Alternates: no alternates of tag 0x%X: %s", static_cast<unsigned>(tag),
                 why.c_str());
  LoggerP->Flush();
}

// Counts the closing zero, so "cat" gives 4 and an empty text 1. Capped at 32767 because the
// record's length field has 16 bits.
int16_t CaLength(const char* text) { return static_cast<int16_t>(std::min<std::size_t>(std::strlen(text) + 1, 0x7fff)); }

}  // namespace

// Takes the usable leading tags, turns their words into a frame range, widens it by the configured
// fuzziness and has the alternates file searched for it. The return value is 0 throughout: a query
// that fails is recognized by its zero counts.
int DC_Direct::Query_Alternates(int ntags, int* tags, int* nphrases, int** indices, int* count, _TQ_WORD** words) {
  Morvind::Sequence(Trace, 3, "DC_Direct Query_Alternates");
  // The outputs are emptied before the arguments are checked, so each early return already leaves
  // an empty answer.
  if (nphrases != nullptr) *nphrases = 0;
  if (indices != nullptr) *indices = nullptr;
  if (count != nullptr) *count = 0;
  if (words != nullptr) *words = nullptr;
  if (ntags < 1 || tags == nullptr || tags[0] == -1 || nphrases == nullptr || indices == nullptr || count == nullptr ||
      words == nullptr)
    return 0;
  const int u = CaUtterance(tags[0]);
  TagMap local;
  TagMap* map = CaTagsOf(u, &local);
  if (map == nullptr) {
    CaNoAlternates(tags[0],
                   CaHasUtterance(u)
                       ? "the tag map of utterance " + std::to_string(u) + " cannot be opened"
                       : "the session has no utterance " + std::to_string(u));
    return 0;
  }
  const int pad = ci::Settings().altword_fuzziness;

  // Takes tags while they belong to the same utterance, ascend strictly and lie less than 10 words
  // from the first. Words 3, 4, 12, 13 give three tags, since 13 - 3 is 10. Gaps are allowed.
  // Together these conditions limit the run to 10 tags, which is what the numbers array below can
  // hold.
  int used = 1;
  while (used < ntags && CaUtterance(tags[used]) == u && tags[used] > tags[used - 1] &&
         CaWord(tags[used]) - CaWord(tags[0]) < kCaMostWords)
    ++used;
  if (used < ntags)
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Query_Alts: using only first %d of %d tags ( %X .. %X )\n", used, ntags,
              static_cast<unsigned>(tags[0]), static_cast<unsigned>(tags[used - 1]));

  int first_start = 0;
  int first_end = 0;
  if (map->Get_Range(CaWord(tags[0]), &first_start, &first_end) != 0) {
    CaNoAlternates(tags[0], "utterance " + std::to_string(u) + " has no word " +
                                std::to_string(CaWord(tags[0])));
    return 0;
  }
  // With a pad of 5, a first word starting at frame 100 gives 95. If the word before it ends at
  // 98, the range starts at 98, so the padding does not run into that word.
  int start = first_start - pad;
  int before_start = 0;
  int before_end = 0;
  // Neighbouring words share their boundary frame: the range may reach it.
  if (CaWord(tags[0]) > 1 && map->Get_Range(CaWord(tags[0]) - 1, &before_start, &before_end) == 0)
    start = std::max(start, before_end);
  int last_end = 0;
  int last_word = CaWord(tags[0]);
  // Goes backwards to find the last word with a nonzero end: ends of 130, 160, 0 give 160 from the
  // second word. The loop runs on after that because each tag must exist in the map; one unknown
  // word ends the query.
  for (int k = used - 1; k >= 0; --k) {
    int f = 0;
    int l = 0;
    if (map->Get_Range(CaWord(tags[k]), &f, &l) != 0) {
      CaNoAlternates(tags[0], "utterance " + std::to_string(u) + " has no word " +
                                  std::to_string(CaWord(tags[k])));
      return 0;
    }
    if (last_end == 0 && l != 0) {
      last_end = l;
      last_word = CaWord(tags[k]);
    }
  }
  int end = last_end + pad;
  int next_start = 0;
  int next_end = 0;
  // The end is limited like the start: 160 plus a pad of 5 is 165, but a following word starting
  // at 162 brings it back to 162. The neighbour is counted from the word that supplied the end,
  // not from the last tag.
  if (map->Get_Range(last_word + 1, &next_start, &next_end) == 0 && next_start < end) end = next_start;

  Session* session = sessionState();
  const char* alt = session != nullptr ? session->Recognition("alt", u) : nullptr;
  if (alt == nullptr) {
    CaNoAlternates(tags[0], "utterance " + std::to_string(u) + " has no alternates file name");
    return 0;
  }
  const std::string file = alt;
  // The tag map knows the words by their number in the utterance; the
  // client gets its tags back whole.
  int numbers[kCaMostWords];
  for (int k = 0; k < used; ++k) numbers[k] = CaWord(tags[k]);
  // The four frames form two windows, one around the start of the first word and one around the
  // end of the last. In the example these are 98 to 105 and 155 to 162.
  if (CaAltMap().Get_List(file.c_str(), start, first_start + pad, last_end - pad, end, map, used,
                          numbers, nphrases, indices, count, words) != 0) {
    CaNoAlternates(tags[0], "the alternates file '" + file + "' of utterance " + std::to_string(u) +
                                " gives no list (its message says why)");
    return 0;
  }
  // The list comes back with bare word numbers, so the utterance is put into the upper half again:
  // word 5 of utterance 3 becomes 0x00030005.
  for (int k = 0; k < *count; ++k) (*words)[k].tag |= static_cast<uint32_t>(u) << 16;
  return 0;
}

// Fetches one alternative from the N-best per call and lays it out as parallel arrays, where one
// index means the same word in each. The next call clears these arrays, so an answer must be used
// or copied before then.
int DC_Direct::Query_Phrase_Alternatives(int* count, _TQ_WORD** words, int* rc, char** vocabulary,
                                         unsigned** end_times, unsigned** start_times, int** annotations,
                                         short* score) {
  Morvind::Sequence(Trace, 3, "DC_Direct Query_Phrase_Alternatives");
  // Kept for the process: the answer points into them.
  static growable_array<_TQ_WORD> phrase_word(kCaGrowth, kCaGrowth);
  static growable_array<unsigned> stime(kCaGrowth, kCaGrowth);
  static growable_array<unsigned> etime(kCaGrowth, kCaGrowth);
  static growable_array<int> notes(kCaGrowth, kCaGrowth);
  phrase_word.clear();
  stime.clear();
  etime.clear();
  notes.clear();
  int n = 0;
  short alt_score = 0;
  sel** alt = nBest.getAlt(n, alt_score);
  if (count != nullptr) *count = 0;
  // The end of the alternatives is told by rc and a zero count. The remaining outputs are left
  // untouched and must not be read.
  if (alt == nullptr || n <= 0) {
    if (rc != nullptr) *rc = kCaNoMoreAlternatives;
    return 0;
  }
  const char* first_vocab = "";
  // The N-best entries are read from the last to the first, and tags count up from 1. With three
  // words, alt[2] becomes tag 1 and alt[0] tag 3.
  for (int i = n - 1; i >= 0; --i) {
    const sel* s = alt[i];
    DC_Vocab* v = Vocab_List.Get(s->voc);
    // A missing vocabulary or spelling becomes an empty text, so the client gets no null pointer
    // and the length is still valid.
    const char* spelling = v != nullptr && v->Spelling(s->word) != nullptr ? v->Spelling(s->word) : "";
    const char* name = v != nullptr ? v->Get_Id() : "";
    if (i == n - 1) first_vocab = name;
    _TQ_WORD w{};
    w.tag = static_cast<uint32_t>(n - i);
    w.flags = s->flags & kCaWordFlags;
    w.score = static_cast<int16_t>(s->score);
    w.spelling = spelling;
    w.spelling_len = CaLength(spelling);
    w.vocab = name;
    w.vocab_len = CaLength(name);
    phrase_word.append(w);
    // A word starts at the boundary of the stack its predecessor belongs to. The start is 0 when
    // there is no predecessor or it has no stack, as with the context entries that CcPrepend
    // makes.
    const stack* before = s->from != nullptr ? s->from->stk : nullptr;
    stime.append(before != nullptr ? static_cast<unsigned>(before->bndy.mlb) : 0u);
    etime.append(static_cast<unsigned>(s->time));
    // Arc information is passed on only for grammar vocabularies. Other words add a 0 so that the
    // arrays stay the same length.
    notes.append(v != nullptr && v->Type(DC_Vocab::kGrammar) != 0 ? s->arcinfo : 0);
  }
  if (count != nullptr) *count = n;
  // The array pointers are taken only after the last append, since growing an array may move its
  // storage.
  if (words != nullptr) *words = phrase_word.data();
  if (vocabulary != nullptr) *vocabulary = const_cast<char*>(first_vocab);
  if (end_times != nullptr) *end_times = etime.data();
  if (start_times != nullptr) *start_times = stime.data();
  if (annotations != nullptr) *annotations = notes.data();
  if (score != nullptr) *score = alt_score;
  if (rc != nullptr) *rc = 0;
  return 0;
}

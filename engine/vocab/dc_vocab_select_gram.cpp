/*
 * Builds and updates a selection grammar, in which a verb is followed by a run of consecutive list
 * items. DefineGrammar checks the request and parks the new words in select_list_; UpdateGrammar
 * takes that list over, fits the arc buffer to it and calls DefineGram. A first definition is
 * applied at once, but a redefinition with a spoken verb waits until UpdateGrammar is called. The
 * buffer is laid out for more items than are live, so most of its arcs stay as they are when the
 * item count changes within that room.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "match/fm_item.h"
#include "protocol/word_records.h"
#include "server/session.h"
#include "server/session_hooks.h"
#include "vocab/dc_vocab.h"

namespace {

constexpr char kSelectRoutine[] = "DC_Vocab::DefineGrammar";

constexpr int kTwoVerbs = 0x40000;
constexpr int kEnrollment = 0x100000;
constexpr int kSelectRequired = 0x20000000;
// Item places beyond the live ones, so that small changes reuse the buffer.
constexpr int kSpareItems = 20;
// States and words of the buffer stay below the 16-bit final mark.
constexpr int kMaxNumber = 0xFFFE;

const char* SelectTextOf(const _TQ_VOCWORD& record) { return record.spelling != nullptr ? record.spelling : ""; }

int32_t* FirstArcs(std::vector<unsigned char>& buffer) { return reinterpret_cast<int32_t*>(buffer.data()); }

// Arcs follow the first-arc table of states entries.
FSGarc_* SelectArcs(std::vector<unsigned char>& buffer, int states) {
  return reinterpret_cast<FSGarc_*>(buffer.data() + sizeof(int32_t) * static_cast<std::size_t>(states));
}

}  // namespace

// The three table pointers may point into the own_ vectors, so they are cleared together with
// them, and the counts go to 0 so that no loop reads the lost rows.
void DC_Vocab::DropLexemes() {
  delete fm_tree_;
  fm_tree_ = nullptr;
  own_words_.clear();
  own_baseforms_.clear();
  own_flags_.clear();
  words_ = baseforms_ = flags_ = nullptr;
  lexeme_count_ = 0;
  flag_count_ = 0;
  baseform_count_ = 0;
}

// Item e is word f + e and leads to state e + 2, from where the run goes on with item e + 1 or
// ends. For f = 1 and n = 3 there are 6 states and 8 arcs: arc 0 is the verb, arcs 1 to 3 enter at
// any item, states 3 and 4 have two arcs each, and state 5 is final.
void DC_Vocab::BuildSelectArcs(int f, int n) {
  const int states = f + n + 2;
  const int arcs = f + 3 * n - 2;
  file_buffer_.assign(sizeof(int32_t) * static_cast<std::size_t>(states) + sizeof(FSGarc_) * static_cast<std::size_t>(arcs),
                      0);
  int32_t* first = FirstArcs(file_buffer_);
  FSGarc_* arc = SelectArcs(file_buffer_, states);
  const int final_state = f + n + 1;
  // With two verbs the second one ends a selection.
  const uint16_t ending = f == 2 ? 2 : 0;
  int a = 0;
  auto put = [&](int word, int next, int anno) {
    arc[a++] = FSGarc_{static_cast<uint16_t>(word), static_cast<uint16_t>(next), 0, static_cast<uint16_t>(anno)};
  };
  first[0] = 0;
  put(1, 1, 0);
  // States 1 and 2 share the item arcs; first[2] splits live from parked.
  first[1] = a;
  for (int e = 1; e <= n; ++e) put(f + e, e + 2, e);
  first[2] = n + 1;
  for (int e = 2; e <= n; ++e) {
    first[e + 1] = a;
    put(ending, final_state, 0);
    put(f + e, e + 2, e);
  }
  if (f == 2) {
    first[n + 2] = a;
    put(2, final_state, 0);
  }
  first[final_state] = a;
}

// With no list parked this returns 0 and changes nothing, so it may be called at any time.
int DC_Vocab::UpdateGrammar() {
  if (select_list_ == nullptr) return 0;
  const int f = (select_options_ & kTwoVerbs) ? 2 : 1;
  // The list holds the unknown word, then f verbs, then the items: 7 entries with one verb leave k
  // = 5.
  const int k = select_list_->count() - f - 1;
  // Items past the 16-bit state numbers cannot be laid out: the grammar
  // stays as it was.
  if (k < 1 || (select_size_ < k && k + kSpareItems + f + 1 > kMaxNumber)) {
    delete select_list_;
    select_list_ = nullptr;
    return 2;
  }
  const bool redefinition = select_size_ > 0;
  if (redefinition) DropLexemes();
  KEL_TRACE(Logfile::VOC, 2, "UpdateGrammar: change%s vocab size from %d to %d\n", redefinition ? "" : " initial",
            spellings_ != nullptr ? spellings_->count() : 0, select_list_->count() + 1);
  if (!(type_ & kSharedList)) delete spellings_;
  spellings_ = select_list_;
  select_list_ = nullptr;

  // Room only grows. Five items make room for 25, so a later list of 12 reuses the arcs, while 30
  // items lay out a new buffer for 50.
  if (select_size_ < k) {
    select_size_ = k + kSpareItems;
    BuildSelectArcs(f, select_size_);
  }
  const int n = select_size_;
  const int states = f + n + 2;
  int32_t* first = FirstArcs(file_buffer_);
  FSGarc_* arc = SelectArcs(file_buffer_, states);
  // Item e's arc in states 1/2 is arc e; in state e + 1 it is the second.
  auto redirect = [&](int e, int next) {
    arc[e].next = static_cast<uint16_t>(next);
    if (e >= 2) arc[first[e + 1] + 1].next = static_cast<uint16_t>(next);
  };
  // The former last item gets its normal successor back before the new last item is cut short; the
  // other order would undo the cut when both are the same item. With room for 25, going from 5 to
  // 7 items sends item 5 back to state 7 and item 7 on to state 27.
  const int old_end = first[2] - 1;
  if (old_end >= 1 && old_end < n) redirect(old_end, old_end + 2);
  if (k < n) redirect(k, n + 2);
  first[2] = k + 1;

  if (correction_limit_ >= 1) {
    // No verb: the start state takes the live items, scored by their
    // distance from the best start.
    const int best = std::min(correction_limit_, k);
    // Used up here, so a later update does not score by it again unless DefineGrammar sets it
    // anew.
    correction_limit_ = 0;
    const SessionRecoParms* parms = session_ != nullptr ? session_->getRecoParms() : nullptr;
    const int score = parms != nullptr ? parms->ConstGrammarScore() : -256;
    // With best 3 and a score of -256, items 1 and 5 get -512 and item 3 gets 0.
    for (int e = 1; e <= k; ++e) arc[e].score = static_cast<int16_t>(std::abs(e - best) * score);
    // State 0 now owns arcs 1 to k directly; state 1 is left empty and the verb's arc 0 belongs to
    // no state.
    first[0] = 1;
    first[1] = first[2];
    KEL_TRACE(Logfile::ENG, 2, "Null-verb select: best start is %d: '%s'\n", best, spellings_->Get(best + 1));
  }

  FSGram_ g;
  g.states = states;
  g.arcs = f + 3 * n - 2;
  g.firstArc = first;
  g.arc = arc;
  int options[3] = {select_options_, 0, 0};
  int unused = 0;
  return DefineGram(&g, options, &unused, nullptr, 0);
}

int DC_Vocab::DefineGrammar(int n, const void* words, int options, int* count, _TQ_VOCWORD** records) {
  if (!(options & kSelectRequired)) {
    LogMessage(KDZAE0168W, kSelectRoutine, "Invalid select grammar options %x", static_cast<unsigned>(options));
    return 96;
  }
  auto* recs = static_cast<_TQ_VOCWORD*>(const_cast<void*>(words));
  if (recs == nullptr || n < 0) n = 0;
  if (options & kEnrollment) return DefineEnrollGram(n, recs, options, count, records);
  if (count != nullptr) *count = 0;
  if (records != nullptr) *records = nullptr;
  const int f = (options & kTwoVerbs) ? 2 : 1;
  if (n <= f) {
    LogMessage(KDZAE0178W, kSelectRoutine, "Select vocab needs more than just verbs.");
    return 94;
  }
  const bool redefinition = select_size_ > 0;
  if (redefinition) {
    for (int i = 0; i < f; ++i) {
      const char* verb = spellings_ != nullptr ? spellings_->Get(i + 1) : nullptr;
      if (verb == nullptr || std::strcmp(verb, SelectTextOf(recs[i])) != 0) {
        LogMessage(KDZAE0151W, kSelectRoutine, "Can't change 'Select' verb via re-define.");
        return 94;
      }
    }
  }
  // A list still waiting from an earlier redefinition is replaced, so only the latest one takes
  // effect.
  delete select_list_;
  select_list_ = new Word_List("Select Vocab", session_);
  select_list_->Initialize(n + 20, 7 * n + 140, kWlAppendable | kWlReservedFirst);
  Word_ListIterator it;
  select_list_->Add(it, unknown_spelling);
  for (int i = 0; i < n; ++i) select_list_->Add(it, SelectTextOf(recs[i]));

  if (redefinition && options != select_options_) {
    LogMessage(KDZAE0152W, kSelectRoutine, "Can't change select grammar options via re-define.");
    return 95;
  }
  select_options_ = options;
  if (SelectTextOf(recs[0])[0] != '\0') return redefinition ? 0 : UpdateGrammar();
  // With an empty verb, the id of the first record says which item is the best start;
  // UpdateGrammar limits it to the live items.
  correction_limit_ = std::max<int32_t>(static_cast<int32_t>(recs[0].id), 1);
  return UpdateGrammar();
}

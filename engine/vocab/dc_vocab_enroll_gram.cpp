/*
 * Builds a grammar for reading a given list of words in order and hands it to DefineGram. State s
 * means that reading has reached word s, and state n is the end. Flag bits in the word ids let
 * words be skipped or let reading start at any word. The first-arc table and the arcs share
 * file_buffer_, so it must not change before DefineGram returns.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/word_records.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"

namespace {

constexpr uint32_t kOptional = 0x8000;  // the next word may follow directly
constexpr uint32_t kStartAnywhere = 0xFFF;

}  // namespace

int DC_Vocab::DefineEnrollGram(int n, _TQ_VOCWORD* words, int options, int* count, _TQ_VOCWORD** records) {
  if (words == nullptr || n < 0) n = 0;
  // Arcs hold 16-bit word and state numbers.
  if (n > 0xFFFD) return 2;
  // A vocabulary marked kSharedList keeps its list object, which is refilled below; any other gets
  // a new one.
  if (!(type_ & kSharedList)) {
    delete spellings_;
    spellings_ = new Word_List("Phrase Vocab", session_);
  }
  if (spellings_ == nullptr) return 2;
  spellings_->Initialize(n + 2, 7 * n + 14, kWlAppendable | kWlReservedFirst);
  Word_ListIterator it;
  spellings_->Add(it, unknown_spelling);
  for (int i = 0; i < n; ++i) spellings_->Add(it, words[i].spelling != nullptr ? words[i].spelling : "");
  DropLexemes();

  // The client's values stay as given; the last word is never optional.
  std::vector<uint32_t> value(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) value[static_cast<std::size_t>(i)] = words[i].id;
  bool anywhere = false;
  if (n > 0) {
    value[static_cast<std::size_t>(n - 1)] &= ~kOptional;
    anywhere = (value[0] & kStartAnywhere) != 0;
    if (anywhere) value[0] &= ~kOptional;
  }
  auto optional = [&](int i) { return i < n && (value[static_cast<std::size_t>(i)] & kOptional) != 0; };

  // Three plain words need -1 + 3 * 2 = 5 arcs: one from state 0 and two each from states 1 and 2.
  // An optional first word adds one, for the skip from state 0. Starting anywhere gives state 0
  // three arcs instead of one, so 7.
  int64_t estimate = anywhere ? n - 2 : -1;
  int run = 0;
  for (int r = 0; r < n; ++r) {
    run = optional(r) ? run + 1 : 0;
    estimate += 2 + run;
  }
  // The first-arc table alone when there are no words.
  const int64_t bytes = 4 * (int64_t{n} + 1 + 2 * std::max<int64_t>(estimate, 0));
  if (select_size_ < bytes) {
    select_size_ = static_cast<int32_t>(bytes);
    file_buffer_.assign(static_cast<std::size_t>(bytes) + 64, 0);
  }
  auto* first = reinterpret_cast<int32_t*>(file_buffer_.data());
  auto* arc = reinterpret_cast<FSGarc_*>(file_buffer_.data() + sizeof(int32_t) * static_cast<std::size_t>(n + 1));
  int a = 0;
  auto put = [&](int word, int next) {
    // A word arc names its destination; the early end is a null arc.
    const uint16_t anno = word != 0 ? static_cast<uint16_t>(next) : 0;
    arc[a++] = FSGarc_{static_cast<uint16_t>(word), static_cast<uint16_t>(next), 0, anno};
  };
  first[0] = 0;
  if (n > 0) {
    if (anywhere) {
      for (int i = 0; i < n; ++i) put(i + 1, i + 1);
    } else {
      // With word 1 optional, state 0 leads to state 1 by word 1 and to state 2 by word 2.
      put(1, 1);
      for (int i = 0; optional(i); ++i) put(i + 2, i + 2);
    }
  }
  for (int s = 1; s < n; ++s) {
    // Each inner state can end early, read the next word, or pass over a run of optional ones.
    first[s] = a;
    put(0, n);
    put(s + 1, s + 1);
    for (int k = s; optional(k); ++k) put(k + 2, k + 2);
  }
  // The final state has no arcs, so its entry is also the arc count.
  first[n] = a;

  FSGram_ g;
  g.states = n + 1;
  g.arcs = a;
  g.firstArc = first;
  g.arc = arc;
  int opts[3] = {options, 0, 0};
  return DefineGram(&g, opts, count, records, 0);
}

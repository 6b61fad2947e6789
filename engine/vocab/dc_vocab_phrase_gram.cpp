/*
 * Turns lists of spellings into a word-level grammar in which each accepted phrase is a chain of
 * arcs from state 0 to the final mark 0xFFFF. DefineGrammar starts the word list and state list
 * over and hands the result to DefineGram, while AddGram extends the lists already there. Both
 * break a spelling up with PhraseWords, lay it down with AddPhrase, and report what they left out
 * through count and records.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/tokenizer.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"

namespace {

constexpr std::size_t kMaxGramPhraseWords = 52;
constexpr std::size_t kDefineTextLimit = 255;
constexpr std::size_t kAddTextLimit = 267;
constexpr int kPhraseFinal = 0xFFFF;
// Arcs hold 16-bit word and state numbers and 0xFFFF is the final state.
constexpr int kMaxNumbers = 0xFFFE;

const char* TextOf(const _TQ_VOCWORD& record) { return record.spelling != nullptr ? record.spelling : ""; }

}  // namespace

bool DC_Vocab::HasBaseform(const char* spelling) {
  BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
  if (cloud == nullptr) return false;
  BsfCloudIterator it;
  return cloud->Find_Baseform(it, spelling, BsfCloud::kUseTempPool, 0, pool_set_, 1) >= 0;
}

// The whole spelling is looked up first, so a phrase with a baseform of its own stays one word;
// only otherwise is it cut at blanks, and only then does limit apply. On false, missing holds the
// first word without a baseform, or the whole spelling if it is too long, has more than 52 words
// or yields no word.
bool DC_Vocab::PhraseWords(const char* spelling, std::size_t limit, std::vector<std::string>& parts,
                           std::string& missing) {
  parts.clear();
  if (HasBaseform(spelling)) {
    parts.emplace_back(spelling);
    return true;
  }
  missing = spelling;
  if (std::strlen(spelling) > limit) return false;
  std::string copy(spelling);
  char* cursor = copy.data();
  while (const char* word = stretok(cursor, " ", "\"")) {
    if (parts.size() == kMaxGramPhraseWords) {
      missing = spelling;
      return false;
    }
    if (!HasBaseform(word)) {
      missing = word;
      return false;
    }
    parts.emplace_back(word);
  }
  return !parts.empty();
}

// Works in two passes, word numbers first and arcs second. A phrase of k words needs k - 1 new
// states: three words on a list holding only state 0 give the arcs 0 to 1, 1 to 2 and 2 to 0xFFFF.
bool DC_Vocab::AddPhrase(const std::vector<std::string>& parts, std::vector<int>& numbers) {
  growable_array<fsgState*>* states = grammar_states_;
  const int k = static_cast<int>(parts.size());
  numbers.clear();
  if (states == nullptr || spellings_ == nullptr || k == 0) return false;
  // Tested before anything is changed, and as if all k words were new. The highest state number
  // stays below 0xFFFF, so no real state can be taken for the final one.
  if (states->size() + k - 1 > kMaxNumbers || spellings_->count() + k > kMaxNumbers) return false;
  for (int j = 0; j < k; ++j) {
    const char* word = parts[static_cast<std::size_t>(j)].c_str();
    Word_ListIterator it;
    int number = spellings_->Find(it, word);
    // Each start arc gets an entry of its own so that it names one phrase;
    // later words are shared.
    if (j == 0 && number >= 0)
      number = spellings_->Add(it, nullptr);
    else if (number < 0)
      number = spellings_->Add(it, word);
    if (number < 0) return false;
    numbers.push_back(number);
  }
  int state = 0;
  for (int j = 0; j < k; ++j) {
    int next = kPhraseFinal;
    if (j + 1 < k) {
      states->append(new fsgState(1, 1));
      next = states->size() - 1;
    }
    Add_Arc(states, state, numbers[static_cast<std::size_t>(j)], next);
    state = next;
  }
  return true;
}

int DC_Vocab::DefineGrammar(int n, _TQ_VOCWORD* words, int* count, _TQ_VOCWORD** records) {
  type_ |= kUpdate;
  if (n < 0 || words == nullptr) n = 0;
  _TQ_VOCWORD* lent = records != nullptr ? tq_new<_TQ_VOCWORD>(n) : nullptr;
  if (records != nullptr) *records = lent;
  // An empty first record is skipped and not counted as left out; lent was sized before this, so
  // it still has room for every record.
  if (n > 0 && TextOf(words[0])[0] == '\0') {
    ++words;
    --n;
  }

  // A shared list is not deleted here, only initialized again below.
  if (!(type_ & kSharedList)) {
    delete spellings_;
    spellings_ = new Word_List("DC_Vocab", session_);
  }
  if (spellings_ == nullptr) return 2;
  spellings_->Initialize(n + 1, 8 * n, kWlAppendable | kWlReservedFirst | kWlSorted);
  spellings_->AddSorted(unknown_spelling, unknown_len, 1);

  // Sorting indexes leaves the caller's records in place and brings equal spellings together. For
  // "b", "a", "b" the order is 1, 0, 2, and record 2 is then skipped as a duplicate of record 0.
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [words](int a, int b) { return std::strcmp(TextOf(words[a]), TextOf(words[b])) < 0; });

  // The grammar model takes the list over; the vocabulary keeps editing it.
  grammar_states_ = new growable_array<fsgState*>(5, 5);
  // State 0 has to exist before the first AddPhrase, since every chain starts there.
  grammar_states_->append(new fsgState(10, 20));

  int left_out = 0;
  const char* previous = nullptr;
  std::vector<std::string> parts;
  std::vector<int> numbers;
  std::string missing;
  for (int i : order) {
    const char* spelling = TextOf(words[i]);
    // Duplicates are passed over without being counted, even when the first of them was left out.
    if (previous != nullptr && std::strcmp(previous, spelling) == 0) continue;
    previous = spelling;
    KEL_TRACE(Logfile::VOC, 3, " W%d: '%s'\n", i, spelling);
    const bool found = PhraseWords(spelling, kDefineTextLimit, parts, missing);
    if (found && AddPhrase(parts, numbers)) continue;
    if (found) missing = spelling;  // no room left in the state list
    KEL_TRACE(Logfile::VOC, 2, "  No baseform for '%s'\n", missing.c_str());
    if (lent != nullptr) lent[left_out] = words[i];
    ++left_out;
  }
  if (count != nullptr) *count = left_out;

  FSGram_ g;
  // The final state has no entry in the list, hence one more than its size.
  g.states = grammar_states_->size() + 1;
  g.flags = FSGram_::kOwnsStateList;
  g.stateList = grammar_states_;
  int options[3] = {0, 0, 0};
  int unused = 0;
  return DefineGram(&g, options, &unused, nullptr, 0);
}

int DC_Vocab::AddGram(int n, _TQ_VOCWORD* words, int* count, _TQ_VOCWORD** records) {
  if (n < 0 || words == nullptr) n = 0;
  _TQ_VOCWORD* lent = records != nullptr ? tq_new<_TQ_VOCWORD>(n) : nullptr;
  if (records != nullptr) *records = lent;
  int left_out = 0;
  std::vector<std::string> parts;
  std::vector<int> numbers;
  std::string missing;
  for (int i = 0; i < n; ++i) {
    const char* spelling = TextOf(words[i]);
    bool added = PhraseWords(spelling, kAddTextLimit, parts, missing);
    if (added) {
      numbers.clear();
      for (const std::string& part : parts) {
        Word_ListIterator it;
        // A word not in the list gets -1, which alone proves the phrase is new, so Find_Phrase is
        // asked only when all numbers are known.
        numbers.push_back(spellings_ != nullptr ? spellings_->Find(it, part.c_str()) : -1);
      }
      const bool known = std::all_of(numbers.begin(), numbers.end(), [](int w) { return w >= 0; });
      if (known && Find_Phrase(grammar_states_, static_cast<int>(numbers.size()), numbers.data(), spellings_) >= 0)
        continue;
      // AddPhrase refills numbers, because the start word may get a new entry; Insert must use
      // these and not the ones found above.
      added = AddPhrase(parts, numbers);
      for (std::size_t j = 0; added && j < parts.size(); ++j) Insert(parts[j].c_str(), numbers[j], 0);
    }
    if (added) continue;
    if (left_out == 0) KEL_TRACE(Logfile::ENG, 1, "The following words have no baseforms:\n");
    KEL_TRACE(Logfile::ENG, 1, "   '%s'\n", spelling);
    if (lent != nullptr) lent[left_out] = words[i];
    ++left_out;
  }
  // The owner's state-zero tree is rebuilt once, after the whole batch, and only if it has one
  // already.
  if (owner_vocab_ != this && owner_vocab_->StateZeroTree() != nullptr) owner_vocab_->Build_StateZeroFM();
  if (left_out > 0) KEL_TRACE(Logfile::VOC, 1, "\t%-24s %d\n", "Number of words ignored:", left_out);
  if (LoggerP->Enabled(Logfile::VOC, 1)) LogSummary();
  if (LoggerP->Enabled(Logfile::VOC, 2)) LogDetail();
  if (LoggerP->Enabled(Logfile::VOC, 3) && grammar_states_ != nullptr) PrintMach(grammar_states_, "after Add-To");
  if (count != nullptr) *count = left_out;
  return 0;
}

/*
 * Defines a command vocabulary from client records: the spellings are sorted, repeats dropped, and
 * the resulting words get their lexemes through FindBsfs and then their place in the language
 * models. Word numbers and flags travel in two parallel vectors whose index 0 is word 0. The word
 * list has to be filled before the lexeme lookup, because the lookup is given word numbers, not
 * texts.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "lm/lm_caller.h"
#include "protocol/word_records.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"

int DC_Vocab::DefineCommand(int n, _TQ_VOCWORD* records, int* missing, _TQ_VOCWORD** missingRecords) {
  if (spellings_ == nullptr) return 2;
  type_ |= kUpdate;
  if (n < 0 || records == nullptr) n = 0;
  // Outside system and attention vocabularies the top byte of a client's id is cut, so 0x10000005
  // becomes 5 and cannot set kSilenceFlag.
  const uint32_t mask = (type_ & (kSystem | kAttention)) ? 0xFFFFFFFFu : 0x00FFFFFFu;
  std::vector<int> words{0};
  std::vector<int> flags{0};

  std::vector<std::string> texts(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) texts[static_cast<std::size_t>(i)] = RecordText(records[i]);
  int start = 0;
  if (n > 0 && texts[0].empty()) {
    // An empty first record carries word 0's flags.
    flags[0] = static_cast<int>(records[0].id & mask);
    start = 1;
  }
  const int count = n - start;
  // The product is taken in 64 bits and capped to fit an int: 300,000,000 records would give
  // 2,400,000,000, which becomes 0x7FFFFFF0.
  const long long bytes = std::min<long long>(8LL * n, 0x7FFFFFF0LL);
  spellings_->Initialize(count + 1, static_cast<int>(bytes), kWlAppendable | kWlReservedFirst | kWlSorted);
  iterator_ = Word_ListIterator{};
  spellings_->AddSorted(unknown_spelling, unknown_len, 0);

  // Equal spellings keep client order, so the first record of a repeated
  // spelling gives its flags.
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = start + i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return zv_strcmp(texts[static_cast<std::size_t>(a)].c_str(), texts[static_cast<std::size_t>(b)].c_str()) < 0;
  });
  const std::string* previous = nullptr;
  for (int i : order) {
    const std::string& text = texts[static_cast<std::size_t>(i)];
    if (previous != nullptr && *previous == text) continue;
    previous = &text;
    spellings_->AddSorted(text.c_str(), static_cast<int>(text.size()) + 1, 0);
    // The number is the next free index, so it matches the list only while words are added in this
    // order: records b, a, b give a = 1 and b = 2, with b's flags from the first record.
    words.push_back(static_cast<int>(words.size()));
    flags.push_back(static_cast<int>(records[i].id & mask));
  }

  const SessionRecoParms* parms = session_ != nullptr ? session_->getRecoParms() : nullptr;
  if ((type_ & kDictation) && parms != nullptr && parms->ContinuousSpeech() != 0) {
    const int silence = spellings_->Add(iterator_, SilenceSpelling());
    if (silence >= 0) {
      words.push_back(silence);
      flags.push_back(kInterwordSilence);
    }
  }

  const int rc = FindBsfs(static_cast<int>(words.size()), words.data(), static_cast<int>(flags.size()), flags.data(),
                          missing, missingRecords);
  if (rc != 0) return rc;
  // The language models hear of the vocabulary only after a successful lexeme lookup.
  const int lm = LM.Define_Vocab(number_, Get_Id(), word_count_, type_);
  if (lm != 0) {
    LogMessage(KDZAE0169W, "DC_Vocab::DefineCommand", "LM define failed with return code %d for '%s'.", lm,
               AsText(Get_Id()));
    return lm;
  }
  KEL_TRACE(Logfile::ENG, 2, "    DefineVocab V%d '%s' (command)\n", number_ + 1, Get_Id());
  return 0;
}

/*
 * Builds the personal family of a base vocabulary from one word file. This vocabulary becomes the
 * personal words part with a word list of its own, while a second vocabulary, created here,
 * borrows the base's list for base words that have personal pronunciations. Each line of the file
 * goes to one part or the other by the list that knows its spelling, and then both parts look up
 * their lexemes.
 */
#include <algorithm>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/tokenizer.h"
#include "lm/lm_caller.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

int DC_Vocab::DefineAppendix(const char* wordFile, const char* spellingsFile, DC_Vocab* base, int* count) {
  if (count != nullptr) *count = 0;
  if (base == nullptr || spellings_ == nullptr) return -1;
  type_ = base->type_ | kAppendix | kUpdate;
  // Corrections are counted in the owner's table under expanse_, so the value 1 keeps personal
  // word 5 apart from a word 5 counted under 0.
  expanse_ = 1;
  owner_vocab_ = base;
  base->personal_words_ = this;

  int listed = -1;
  if (spellingsFile != nullptr && spellingsFile[0] != '\0') {
    listed = spellings_->Initialize(spellingsFile,
                                    kWlAppendable | kWlWriteBack | kWlReservedFirst | kWlSorted | kWlEmptyFirst,
                                    nullptr);
    if (listed >= 0) KEL_TRACE(Logfile::ENG, 2, "    %-24s %d\n", "Number of Personal Spellings", listed);
  }
  // Without a spellings file new words still need a list to join.
  if (listed < 0) {
    spellings_->Initialize(1, 256, kWlAppendable | kWlReservedFirst | kWlSorted);
    spellings_->AddSorted("", 1, 0);
  }

  file_path_ = PoolCopy(wordFile != nullptr ? wordFile : "");
  ReadFile(1, 0);

  std::vector<int> mine;
  std::vector<int> base_words;
  if (!file_buffer_.empty()) {
    char* cursor = reinterpret_cast<char*>(file_buffer_.data());
    while (char* line = stretok(cursor, "\n", nullptr)) {
      // The personal list is asked first, so a spelling in both lists counts as a personal word;
      // word 0 is no match.
      int word = Wordnum(line);
      if (word > 0) {
        mine.push_back(word);
        continue;
      }
      word = base->spellings_ != nullptr ? base->Wordnum(line) : -1;
      if (word > 0) {
        base_words.push_back(word);
        continue;
      }
      word = spellings_->Add(iterator_, line);
      if (word > 0) mine.push_back(word);
    }
  }
  std::sort(mine.begin(), mine.end());
  std::sort(base_words.begin(), base_words.end());

  int missing = 0;
  int result = FindBsfs(static_cast<int>(mine.size()), mine.data(), 0, nullptr, &missing, nullptr);
  LM.Shared(base->number_, number_);

  auto* prons = new DC_Vocab(base->Get_Id(), base->type_ | kSharedList | kUpdate);
  // base->personal_prons_ is set only once the table has accepted prons, so the delete leaves no
  // dangling pointer there.
  if (Vocab_List.Add(prons, 0) < 0) {
    delete prons;
    file_buffer_.clear();
    return result != 0 ? result : 2;
  }
  prons->spellings_ = base->spellings_;
  prons->file_path_ = prons->PoolCopy(file_path_);
  prons->owner_vocab_ = base;
  base->personal_prons_ = prons;
  LM.Shared(base->number_, prons->number_);
  result += prons->FindBsfs(static_cast<int>(base_words.size()), base_words.data(), 0, nullptr, count, nullptr);

  file_buffer_.clear();
  if (result == 0) {
    KEL_TRACE(Logfile::ENG, 2, "    DefineVocab V%d '%s' (persWords)\n", number_ + 1, Get_Id());
    KEL_TRACE(Logfile::ENG, 2, "    DefineVocab V%d '%s' (persProns)\n", prons->number_ + 1, Get_Id());
  }
  return result;
}

/*
 * Applies changes to a vocabulary that is already defined, from single words and grammar phrases
 * to its number and its baseform pools. Word edits by spelling go through whichVocab, which picks
 * the family member (base, personal pronunciations or personal words) that must take the edit, and
 * then through that member's Insert or Delete. After a change the owner's state-zero tree is
 * rebuilt where one exists, since it depends on the vocabularies below it. Grammar vocabularies
 * hold phrases as arcs, so they take separate paths.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/tokenizer.h"
#include "lm/lm_caller.h"
#include "match/fm_item.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

// A target vocabulary refuses new words beyond this many.
constexpr int kMaxWordsBeforeAdd = 1048574;
// Limits of a phrase split into words.
constexpr int kMaxPhraseWords = 52;
constexpr std::size_t kMaxPhraseBytes = 267;

// The count includes the terminating NUL, so "cat" gives 4. The cap at 0x7FFF keeps a long text
// from turning negative in the 16-bit field.
int16_t EditTextLength(const std::string& text) {
  return static_cast<int16_t>(std::min<std::size_t>(text.size() + 1, 0x7FFF));
}

}  // namespace

// The text ends at the first NUL within spelling_len, or at spelling_len if there is none, so
// "cat" gives the same string with length 3 or with length 4 and its NUL. A null spelling or a
// length of zero or less gives an empty string.
std::string DC_Vocab::RecordText(const _TQ_VOCWORD& record) {
  if (record.spelling == nullptr || record.spelling_len <= 0) return std::string();
  const std::size_t max = static_cast<std::size_t>(record.spelling_len);
  const void* nul = std::memchr(record.spelling, '\0', max);
  const std::size_t n = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - record.spelling) : max;
  return std::string(record.spelling, n);
}

// Returns the vocabulary that must take an edit of this spelling and sets word to the number
// found, or to -1 for a new word. Outside dictation the vocabulary answers for itself. In a
// dictation family the base list is searched first; a spelling it lacks belongs to the personal
// words, or to the base when there is no such vocabulary.
DC_Vocab* DC_Vocab::whichVocab(const char* spelling, int& word) {
  if (!(type_ & kDictation)) {
    word = spellings_ != nullptr ? Wordnum(spelling) : -1;
    return this;
  }
  DC_Vocab* owner = owner_vocab_;
  const int found = owner->spellings_ != nullptr ? owner->Wordnum(spelling) : -1;
  if (found >= 0) {
    // The number comes from the base's list even when the personal pronunciations vocabulary is
    // returned.
    word = found;
    return owner->personal_prons_ != nullptr ? owner->personal_prons_ : owner;
  }
  DC_Vocab* personal = owner->personal_words_;
  if (personal == nullptr) {
    word = -1;
    return owner;
  }
  word = personal->spellings_ != nullptr ? personal->Wordnum(spelling) : -1;
  return personal;
}

// Does nothing for a vocabulary that is its own owner, or while the owner has no tree yet.
void DC_Vocab::RefreshOwnerStateZero() {
  if (owner_vocab_ != this && owner_vocab_->state_zero_tree_ != nullptr) owner_vocab_->Build_StateZeroFM();
}

// Returns 0 even if some words were ignored; missing tells how many, and missingRecords lists
// them. A result of 2 means a target vocabulary was full, and words added before that point stay
// added.
int DC_Vocab::Add(int n, _TQ_VOCWORD* records, int* missing, _TQ_VOCWORD** missingRecords) {
  if (type_ & kGrammar) return AddGram(n, records, missing, missingRecords);
  if (n < 0 || records == nullptr) n = 0;
  // Sized for the worst case, in which each of the n words is ignored.
  _TQ_VOCWORD* lent = missingRecords != nullptr ? tq_new<_TQ_VOCWORD>(n) : nullptr;
  if (missingRecords != nullptr) *missingRecords = lent;

  // kAdded below follows the same order. A null member counts as 0 words and is skipped later.
  DC_Vocab* const family[3] = {this, personal_prons_, personal_words_};
  int before[3];
  for (int i = 0; i < 3; ++i) before[i] = family[i] != nullptr ? family[i]->word_count_ : 0;

  // A word added only in memory would be gone at the next load while the
  // request said it was kept: refuse before adding any.
  for (DC_Vocab* v : family) {
    if (v == nullptr || v->WordFileWritable()) continue;
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s: %s\n", "Words not added", Get_Id(),
              "their word file cannot be written");
    LogMessage(KDZAE0004W, "DC_Vocab::Add", "Failed to open file '%s'.", AsFileName(v->file_path_));
    if (missing != nullptr) *missing = 0;
    return kAddUnsaved;
  }

  int lost = 0;
  for (int i = 0; i < n; ++i) {
    const std::string text = RecordText(records[i]);
    int word = -1;
    DC_Vocab* target = whichVocab(text.c_str(), word);
    // Only a new word can meet the limit; one with a number already passes. At 1048574 words one
    // more is still taken, at 1048575 it is refused.
    if (word < 0 && target->word_count_ > kMaxWordsBeforeAdd) {
      LogMessage(KDZAE0173W, "DC_Vocab::Add", "More than %d words in a vocabulary.", kMaxWords);
      if (missing != nullptr) *missing = lost;
      return 2;
    }
    // Insert's result serves as the word's number of baseforms, so zero or less puts the word on
    // the ignored list.
    if (target->Insert(text.c_str(), word, 1) > 0) continue;
    if (lost == 0) KEL_TRACE(Logfile::ENG, 1, "    The following words have no baseforms:\n");
    KEL_TRACE(Logfile::ENG, 1, "   '%s'\n", text.c_str());
    if (lent != nullptr) {
      lent[lost].id = records[i].id;
      lent[lost].spelling = records[i].spelling;
      lent[lost].spelling_len = EditTextLength(text);
    }
    ++lost;
  }

  // before[0] is this vocabulary's own count, so additions that went only to the personal
  // vocabularies do not rebuild the tree here.
  if (word_count_ != before[0] && !(type_ & kDictation)) RefreshOwnerStateZero();
  if (lost > 0) KEL_TRACE(Logfile::VOC, 1, "\t%-24s %d\n", "Number of words ignored:", lost);
  static const char* const kAdded[3] = {"Number of words added to base:",
                                        "Number of words added to personal pronunciations:",
                                        "Number of words added to personal words:"};
  for (int i = 0; i < 3; ++i) {
    if (family[i] == nullptr || family[i]->word_count_ == before[i]) continue;
    KEL_TRACE(Logfile::VOC, 1, "\t%-24s %d\n\n", kAdded[i], family[i]->word_count_ - before[i]);
    family[i]->LogTables();
  }
  if (missing != nullptr) *missing = lost;
  return 0;
}

// An id of -1 edits the one word named by spelling. Any other id inserts again each word that has
// a lexeme with that baseform; below -1 the id is first looked up from the spelling. Returns 1
// when nothing matched or the last Insert gave a negative result, else 0.
int DC_Vocab::Update(const char* spelling, int id) {
  if (LoggerP->Enabled(Logfile::VOC, 1)) LoggerP->Header("Updating one word in a vocabulary");
  if (spelling == nullptr) spelling = "";
  const int before = word_count_;
  int result = -1;
  bool matched = false;
  if (id == -1) {
    int word = -1;
    result = whichVocab(spelling, word)->Insert(spelling, word, 0);
    matched = true;
  } else {
    if (id < -1) {
      BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
      BsfCloudIterator it;
      // A baseform found at index 0 becomes id -2 and index 3 becomes -5, which keeps these ids
      // clear of -1.
      const int found = cloud != nullptr ? cloud->Find_Baseform(it, spelling, 0, 0, pool_set_, 0) : -1;
      // Nothing found matches no disabled lexeme.
      id = found >= 0 ? -2 - found : 0x7FFFFFFF;
    }
    // The step is in the body and lexeme_count_ is read again on each pass, because Insert can
    // change the table under the loop.
    for (int r = 1; r < lexeme_count_;) {
      if (baseforms_[r] != id) {
        ++r;
        continue;
      }
      matched = true;
      const int word = words_[r];
      result = Insert(Spelling(word), word, 0);
      // The word's rows may have grown: go on after them.
      r = First_Lexeme(word);
      // First_Lexeme may give the row negated. Skipping the word's whole run of rows keeps it from
      // being inserted a second time for another row with the same id.
      if (r <= 0) r = -r;
      while (r < lexeme_count_ && words_[r] == word) ++r;
    }
  }
  if (!matched) {
    KEL_TRACE(Logfile::VOC, 1, "No words in %s are using bsf %d\n", Get_Id(), id);
    return 1;
  }
  if (result < 0) return 1;
  RefreshOwnerStateZero();
  LogTables();
  KEL_TRACE(Logfile::VOC, 1, "\t%s word '%s' (has %d baseforms)\n\n",
            word_count_ == before ? "Updated" : word_count_ > before ? "Added" : "Removed", spelling, result);
  return 0;
}

// The whole text is tried as one spelling first, so a listed entry that contains blanks wins over
// its pieces. Otherwise each piece must be a known word. The grammar stays unchanged whenever the
// result is false.
bool DC_Vocab::RemovePhrase(const char* text) {
  auto* states = static_cast<growable_array<fsgState*>*>(grammar_states_);
  std::vector<int> words;
  const int whole = Wordnum(text);
  if (whole >= 0) {
    words.push_back(whole);
  } else {
    // The split needs a writable buffer, and text must stay whole for the trace messages.
    std::string copy(text);
    if (copy.size() > kMaxPhraseBytes) {
      KEL_TRACE(Logfile::VOC, 3, "Ignore remove as piece '%s' of '%s' OOV\n", "", text);
      return false;
    }
    char* cursor = copy.data();
    while (char* piece = stretok(cursor, " ", "\"")) {
      // A 53rd piece is treated like an unknown word, so a phrase that is too long is refused
      // rather than cut.
      const int word = static_cast<int>(words.size()) < kMaxPhraseWords ? Wordnum(piece) : -1;
      if (word < 0) {
        KEL_TRACE(Logfile::VOC, 3, "Ignore remove as piece '%s' of '%s' OOV\n", piece, text);
        return false;
      }
      words.push_back(word);
    }
  }
  if (states == nullptr || words.empty()) return false;
  const int arc = Find_Phrase(states, static_cast<int>(words.size()), words.data(), spellings_);
  if (arc < 0) return false;
  Remove_Arc(states, arc);
  return true;
}

// The result is 0 whether or not anything was removed; the number removed goes to the log.
int DC_Vocab::Remove(int n, _TQ_VOCWORD* records) {
  if (records == nullptr) n = 0;
  int removed = 0;
  DC_Vocab* last = nullptr;
  for (int i = 0; i < n; ++i) {
    const std::string text = RecordText(records[i]);
    if (type_ & kGrammar) {
      if (RemovePhrase(text.c_str())) ++removed;
      continue;
    }
    int word = -1;
    last = whichVocab(text.c_str(), word);
    // The test drops the -1 of a miss and also keeps word 0 from being deleted.
    if (word > 0 && last->Delete(word)) ++removed;
  }
  if (removed == 0) return 0;
  // For a grammar last stays null, so this is false and the vocabulary's own tables are logged.
  const bool personal = last != nullptr && (last->type_ & (kAppendix | kSharedList));
  // Without this the removed words would still be in the personal file at its next load.
  if (personal) RewritePersonalFile(last->owner_vocab_);
  RefreshOwnerStateZero();
  if (personal) {
    DC_Vocab* base = last->owner_vocab_;
    if (base->personal_words_ != nullptr) base->personal_words_->LogTables();
    if (base->personal_prons_ != nullptr) base->personal_prons_->LogTables();
  } else {
    LogTables();
  }
  KEL_TRACE(Logfile::VOC, 1, "\t%-24s %d\n\n", "Number of words removed:", removed);
  if ((type_ & kGrammar) && grammar_states_ != nullptr && LoggerP->Enabled(Logfile::VOC, 3))
    PrintMach(static_cast<growable_array<fsgState*>*>(grammar_states_), "after Remove-From");
  return 0;
}

// Gives this vocabulary another number and drops the one that held it. Its present number, a
// negative one or one beyond the list's capacity is ignored.
void DC_Vocab::Replace(int number) {
  if (number == number_ || number < 0 || number >= DC_Vocab_List::kCapacity) return;
  // Must run before Drop, because the other vocabulary is looked up by the number about to be
  // freed.
  if (DC_Vocab* other = Vocab_List.Get(number); other != nullptr && other->owner_vocab_ != other) {
    owner_vocab_ = other->owner_vocab_;
    // The base keeps reaching its personal vocabularies.
    if (owner_vocab_->personal_words_ == other) owner_vocab_->personal_words_ = this;
    if (owner_vocab_->personal_prons_ == other) owner_vocab_->personal_prons_ = this;
  }
  const int old = number_;
  // The slot is emptied before the move into it. The list, LM and the tree each refer to
  // vocabularies by number, so they must change together with number_.
  Vocab_List.Drop(number);
  Vocab_List.Move(number, old);
  LM.Move_Vocab(number, old);
  if (fm_tree_ != nullptr) fm_tree_->Move_Vocab(number);
  KEL_TRACE(Logfile::ENG, 2, "    Replace vocab V%d -> V%d '%s'\n", old + 1, number + 1, Get_Id());
  number_ = static_cast<uint16_t>(number);
  RefreshOwnerStateZero();
}

int DC_Vocab::SetPools(const char* name) {
  BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
  if (cloud == nullptr) return -1;
  // Taken before the old set is released: if the name gives the same set and this vocabulary is
  // its last user, releasing first would give it up in between.
  const int set = cloud->GetPoolSet(name);
  // The set held before loses this user (the same set gained one above).
  if (pool_set_ >= 1) cloud->ReleasePoolSet(pool_set_);
  pool_set_ = set;
  return set;
}

/*
 * Lets the language models read a vocabulary's fields and switch its words on or off in the
 * fast-match tree, without exposing the vocabulary itself. Each call reads the current state
 * through v_, so nothing here needs refreshing when the vocabulary changes.
 */
#include "foundation/log_report.h"
#include "match/fm_item.h"
#include "vocab/dc_vocab.h"

uint32_t DC_Vocab::LmSide::TypeBits() const { return static_cast<uint32_t>(v_.type_); }

bool DC_Vocab::LmSide::Suspended() const { return v_.suspended_ != 0; }

int DC_Vocab::LmSide::Expanse() const { return v_.expanse_; }

int DC_Vocab::LmSide::Owner() const { return v_.owner_vocab_->Number(); }

int DC_Vocab::LmSide::Number() const { return v_.Number(); }

int DC_Vocab::LmSide::WordCount() const { return v_.word_count_; }

// Element 0 of the slots holds the count. A count of 2 needs at least three elements in both
// arrays; if either is shorter the result is 0, and both pointers below become null.
int DC_Vocab::LmSide::ExternalCount() const {
  if (v_.extern_slots_.empty() || v_.extern_words_.empty()) return 0;
  const int n = v_.extern_slots_[0];
  // Both arrays hold n entries after element 0.
  if (n <= 0 || static_cast<std::size_t>(n) >= v_.extern_slots_.size() ||
      static_cast<std::size_t>(n) >= v_.extern_words_.size())
    return 0;
  return n;
}

const int* DC_Vocab::LmSide::ExternalSlots() const {
  // Skips the count in element 0.
  return ExternalCount() > 0 ? v_.extern_slots_.data() + 1 : nullptr;
}

const int* DC_Vocab::LmSide::ExternalWords() const {
  return ExternalCount() > 0 ? v_.extern_words_.data() + 1 : nullptr;
}

// The map is indexed by the owner's word numbers, so the owner's word count is the limit, not this
// vocabulary's.
int DC_Vocab::LmSide::TopicWord(int ownerWord) const {
  if (v_.word_map_ == nullptr || ownerWord < 0 || ownerWord >= v_.owner_vocab_->word_count_) return -1;
  return v_.word_map_[ownerWord];
}

const char* DC_Vocab::LmSide::Spelling(int word) const {
  return v_.spellings_ != nullptr ? v_.spellings_->Get(word) : nullptr;
}

void DC_Vocab::LmSide::SetWordActive(int word, bool on) {
  FM_Item* tree = v_.fm_tree_;
  if (tree == nullptr || word <= 0) return;
  const int first = v_.First_Lexeme(word);
  if (first <= 0) return;
  // Rows of one word are adjacent, so this reaches each of its baseforms and stops at the next
  // word.
  for (int lexeme = first; lexeme < v_.lexeme_count_ && v_.words_[lexeme] == word; ++lexeme) {
    if (on)
      tree->setActive(lexeme);
    else
      tree->setInactive(lexeme);
  }
}

int DC_Vocab::LmSide::UpdateGrammar() { return v_.UpdateGrammar(); }

bool DC_Vocab::LmSide::SharesStateZero() const {
  // A vocabulary can be its own owner, which does not count as sharing.
  return v_.owner_vocab_ != nullptr && v_.owner_vocab_ != &v_ &&
         v_.owner_vocab_->StateZeroTree() != nullptr;
}

/*
 * Enables a vocabulary, turns word numbers into text and binds external words to other
 * vocabularies. Bind writes extern_slots_ and Spelling reads it, but SetState copies the defaults
 * back on enabling, so binds have to come after it.
 */
#include <algorithm>
#include <cstring>

#include "lm/lm_caller.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

const char unknown_spelling[] = "???";
const int unknown_len = static_cast<int>(sizeof unknown_spelling);

void DC_Vocab::SetState(int enabled, int owner, short weight) {
  enabled_ = enabled;
  // Owner 0 means keep the present owner.
  if (owner != 0) owner_ = owner;
  // A graph grammar is scored by its own decoder, not by a mixture.
  if (weight > 0 && !(type_ & kViterbi)) LM.Set_Weight(number_, weight);
  // Enabling undoes earlier binds.
  if (enabled > 0 && !default_slots_.empty()) {
    // Element 0 holds the count, so slots start at 1.
    const std::size_t n = std::min(extern_slots_.size(), default_slots_.size());
    for (std::size_t k = 1; k < n; ++k) extern_slots_[k] = default_slots_[k];
  }
}

const char* DC_Vocab::Spelling(int word) {
  if (spellings_ != nullptr)
    if (const char* s = spellings_->Get(word); s != nullptr) return s;
  if ((type_ & kGrammar) && !extern_slots_.empty()) {
    const int n = extern_slots_[0];
    // External words count down from the top of the 16-bit range: 0xFFFF is slot 1, 0xFFFE slot 2.
    const int k = 0x10000 - word;
    if (n > 0 && k >= 1 && k <= n && static_cast<std::size_t>(k) < extern_slots_.size()) {
      const int bound = extern_slots_[k];
      if (bound < 0) return "undefinedVoc";
      const DC_Vocab* v = Vocab_List.Get(bound);
      return v != nullptr ? v->Get_Id() : "droppedVoc??";
    }
  }
  return "<undefined>";
}

// Returns 81 when nothing can be bound or no external word has this spelling.
int DC_Vocab::Bind(int vocabulary, const char* spelling) {
  if (default_slots_.empty() || spelling == nullptr || extern_words_.empty()) return 81;
  const std::size_t n = std::min({extern_words_.size(), extern_slots_.size(),
                                  static_cast<std::size_t>(extern_words_[0]) + 1});
  for (std::size_t k = 1; k < n; ++k) {
    if (std::strcmp(Spelling(extern_words_[k]), spelling) == 0) {
      extern_slots_[k] = vocabulary;
      return 0;
    }
  }
  return 81;
}

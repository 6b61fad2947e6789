// Temporary: the language models' view of a vocabulary lands with the
// vocabulary table; these answers only let the library link until then.
#include "vocab/dc_vocab.h"

uint32_t DC_Vocab::LmSide::TypeBits() const { return static_cast<uint32_t>(v_.type_); }
bool DC_Vocab::LmSide::Suspended() const { return v_.suspended_ != 0; }
int DC_Vocab::LmSide::Expanse() const { return v_.expanse_; }
int DC_Vocab::LmSide::Owner() const { return v_.owner_vocab_->number_; }
int DC_Vocab::LmSide::Number() const { return v_.number_; }
int DC_Vocab::LmSide::WordCount() const { return v_.word_count_; }
int DC_Vocab::LmSide::ExternalCount() const { return v_.extern_slots_.empty() ? 0 : v_.extern_slots_[0]; }
const int* DC_Vocab::LmSide::ExternalSlots() const { return v_.ExternVocs(); }
const int* DC_Vocab::LmSide::ExternalWords() const { return v_.ExternWord(); }
int DC_Vocab::LmSide::TopicWord(int) const { return 0; }
const char* DC_Vocab::LmSide::Spelling(int) const { return ""; }
void DC_Vocab::LmSide::SetWordActive(int, bool) {}
int DC_Vocab::LmSide::UpdateGrammar() { return 0; }

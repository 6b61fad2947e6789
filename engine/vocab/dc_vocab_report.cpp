/*
 * Writes a vocabulary's header values and its lexeme table to the log. LogTables picks the parts
 * by level, the header from level 1 and the rows from level 2, while LogSummary and LogDetail each
 * check for level 1 again because they can be called directly.
 */
#include <string>

#include "foundation/logfile.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"

namespace {

struct TypeName {
  int bit;
  const char* name;
};

// Printed in this order; SharedList, Topic and LoadOnly are not printed.
constexpr TypeName kTypeNames[] = {
    {DC_Vocab::kDictation, "Dictation"}, {DC_Vocab::kCommand, "Command"}, {DC_Vocab::kGrammar, "Grammar"},
    {DC_Vocab::kViterbi, "Viterbi"},     {DC_Vocab::kNoHalt, "NoHalt"},   {DC_Vocab::kAppendix, "Appendix"},
    {DC_Vocab::kUpdate, "Update"},       {DC_Vocab::kFixedProt, "FixedProt"}, {DC_Vocab::kGlobal, "Global"},
    {DC_Vocab::kSelect, "Select"},       {DC_Vocab::kSystem, "System"},   {DC_Vocab::kPermanent, "Permanent"},
    {DC_Vocab::kAttention, "Attention"},
};

}  // namespace

void DC_Vocab::LogSummary() {
  if (!LoggerP->Enabled(Logfile::VOC, 1)) return;
  // Each set bit adds its name and a blank, so kDictation with kNoHalt gives "Dictation NoHalt ".
  std::string types;
  for (const TypeName& t : kTypeNames)
    if (type_ & t.bit) (types += t.name) += ' ';
  const char* language = session_ != nullptr ? session_->getLanguage() : nullptr;
  KEL_TRACE(Logfile::VOC, 1, "\n");
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %s\n", "Vocabulary Id", Get_Id());
  // Vocabulary numbers start at 0 but are shown from 1, so number 0 prints as V1.
  KEL_TRACE(Logfile::VOC, 1, "    %-24s V%d\n", "           Number", number_ + 1);
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %s\n", "           Type", types.c_str());
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %s\n", "           Language", language != nullptr ? language : "");
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %d\n", "           Enabled", enabled_);
  KEL_TRACE(Logfile::VOC, 1, "    %-24s 0x%x\n", "           Owner", static_cast<unsigned>(owner_));
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %d\n", "           Prototypes", prototypes_);
  if (pool_set_ != 0) KEL_TRACE(Logfile::VOC, 1, "    %-24s %d\n", "           PoolSet", pool_set_);
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %d\n", "Number of words", word_count_);
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %d\n", "Number of lexemes", lexeme_count_);
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %d\n", "Number of baseforms", baseform_count_);
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %d\n\n", "Number of flags", flag_count_);
}

void DC_Vocab::LogDetail() {
  if (!LoggerP->Enabled(Logfile::VOC, 1)) return;
  KEL_TRACE(Logfile::VOC, 1, "        lexeme   baseform      flag        word\n\n");
  for (int i = 0; i < lexeme_count_; ++i) {
    const int32_t id = baseforms_[i];
    // The pool sits in bits 20 to 30 and the index in the low 20 bits. Id 5 with pool bits
    // 0x300000 prints as 3:5, and an id of -1 prints as 2047:1048575.
    const int pool = ((id | pool_bits_) >> 20) & 0x7FF;
    const int index = id & 0xFFFFF;
    const int word = words_[i];
    // The flag table may be shorter than the lexeme table, so rows past its end leave the column
    // blank instead of reading beyond it.
    if (i < flag_count_)
      KEL_TRACE(Logfile::VOC, 1, "    %10d%5d:%5d    %8X%7d   %s\n", i, pool, index,
                static_cast<unsigned>(flags_[i]), word, Spelling(word));
    else
      KEL_TRACE(Logfile::VOC, 1, "    %10d%5d:%5d            %7d   %s\n", i, pool, index, word, Spelling(word));
  }
  KEL_TRACE(Logfile::VOC, 1, "\n");
}

void DC_Vocab::LogTables() {
  if (LoggerP->Enabled(Logfile::VOC, 1)) LogSummary();
  if (LoggerP->Enabled(Logfile::VOC, 2)) LogDetail();
}

/*
 * Turns a compiled grammar into a usable vocabulary. DefineGram settles the options from three
 * option words, adds the silence word if wanted, has baseforms found or loaded for the word list,
 * and only then hands the grammar to LM. The order matters: the word count and the special-word
 * list passed to LM depend on the silence step, and a failure before the handover must release the
 * state list. Build_StateZeroFM separately merges the trees of the bound external vocabularies
 * into one tree.
 */
#include <cstdint>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "lm/lm_base.h"
#include "lm/lm_caller.h"
#include "match/fm_item.h"
#include "server/session.h"
#include "server/session_hooks.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

constexpr char kGramRoutine[] = "DC_Vocab::DefineGram";

constexpr int kShowSilences = 0x20;
constexpr int kAllowSilences = 0x10;
constexpr int kConstProbabilities = 0x80;
constexpr int kAllowInsertions = 0x100;
constexpr int kShowInsertions = 0x200;
constexpr int kDontNormalize = 0x1000;
constexpr int kSelectGrammar = 0x80000;
constexpr int kPhraseOrEnrollment = 0x100000;
constexpr int kViterbiOption = 0x1000000;
constexpr int kGrammarFile = static_cast<int>(0x80000000u);

// Each group mask covers more bits than the options tested below. A word that sets only an
// untested bit of its group, such as 0x40 for silences, still decides the group and so turns the
// feature off.
constexpr int kInsertions = 0x700;
constexpr int kSilences = 0x70;
constexpr int kNormalisation = 0x1800;

constexpr int32_t kUnknownAllowed = static_cast<int32_t>(0xE0000000u);
constexpr int32_t kUnknownShown = 0x60000000;
constexpr int32_t kSilenceAllowed = static_cast<int32_t>(0xD0000000u);
constexpr int32_t kSilenceShown = 0x50000000;

// Index of the first option word with a bit of the group, -1 for none.
int Deciding(const int* options, int group) {
  // Lower indexes win, so the caller's word 0 overrides word 1, and the built-in word 2 counts
  // only when both are silent on the group.
  for (int i = 0; i < 3; ++i)
    if (options[i] & group) return i;
  return -1;
}


}  // namespace

// Overwrites options[2] with the built-in defaults, so the array must have three writable entries.
// Returns 0 on success, 2 for a grammar without words, 8 for bad baseforms outside a select
// grammar, or else the code of the baseform or LM step that failed.
int DC_Vocab::DefineGram(void* grammar, int* options, int* count, _TQ_VOCWORD** records, int kind) {
  FSGram_& g = *static_cast<FSGram_*>(grammar);
  int unused_count = 0;
  if (count == nullptr) count = &unused_count;
  // Select and enrollment grammars get no unknown word unless they ask.
  options[2] = select_size_ > 0 ? 0x814 : 0x914;
  const int caller = options[0];
  type_ |= kGrammar;
  if (caller & kViterbiOption) type_ |= kViterbi;
  if (kind >= 1) g.flags |= FSGram_::kFromImage;

  int special_count = 0;
  int specials[2] = {};

  // With no insertion bit in words 0 and 1, the default 0x914 supplies 0x100 and the unknown word
  // is allowed; the select default 0x814 has no bit in 0x700, so the flag stays 0.
  int32_t unknown_flag = 0;
  if (const int d = Deciding(options, kInsertions); d >= 0) {
    if (options[d] & kShowInsertions)
      unknown_flag = kUnknownShown;
    else if (options[d] & kAllowInsertions)
      unknown_flag = kUnknownAllowed;
  }
  if (unknown_flag != 0) specials[special_count++] = 0;

  int32_t silence_flag = 0;
  int silence_word = -1;
  if (const int d = Deciding(options, kSilences); d >= 0) {
    if (options[d] & kShowSilences)
      silence_flag = kSilenceShown;
    else if (options[d] & kAllowSilences)
      silence_flag = kSilenceAllowed;
  }
  if (silence_flag != 0 && spellings_ != nullptr) {
    // A grammar file's list already ends in the silence word.
    if (caller & kGrammarFile) {
      silence_word = spellings_->count() - 1;
    } else {
      // The iterator is reset first, so the add does not continue from a position left by earlier
      // use.
      iterator_ = Word_ListIterator{};
      silence_word = spellings_->Add(iterator_, SilenceSpelling());
    }
    if (silence_word >= 0) specials[special_count++] = silence_word;
  }

  // Word 2 carries 0x800, so the index is 2 when the caller is silent. That default normalizes
  // only kind 0; for kind 1 or 2 normalization must be asked for in word 0 or 1.
  const int norm = Deciding(options, kNormalisation);
  if (norm >= 0 && !(options[norm] & kDontNormalize) && !(norm == 2 && kind >= 1)) g.flags |= FSGram_::kNormalize;

  // Unlike the groups above, this option has no precedence: the bit in either word switches it on,
  // and word 1 cannot be overruled by word 0.
  if ((options[0] | options[1]) & kConstProbabilities) {
    g.flags |= FSGram_::kConstant;
    const SessionRecoParms* parms = session_ != nullptr ? session_->getRecoParms() : nullptr;
    g.constScore = parms != nullptr ? parms->ConstGrammarScore() : -256;
  }
  if (caller & kSelectGrammar) {
    g.flags |= FSGram_::kRedefinable;
    if (!(caller & kPhraseOrEnrollment)) g.flags |= FSGram_::kUpdateOnFetch;
  }

  // A state list handed over belongs to the grammar model; one that never
  // reaches it is freed here, and the vocabulary forgets a list it lost.
  const auto unhanded = [&](int rc) {
    // Clears grammar_states_ before the list is freed, since both may point to the same list and
    // the member would otherwise dangle.
    if (g.flags & FSGram_::kOwnsStateList) {
      if (grammar_states_ == g.stateList) grammar_states_ = nullptr;
      FreeStateList(g.stateList);
      g.stateList = nullptr;
    }
    return rc;
  };

  // Counted after the silence step, so a silence word added there gets its own entry in the two
  // arrays below.
  const int n = spellings_ != nullptr ? spellings_->Iterate() : 0;
  if (n <= 0) {
    LogMessage(KDZAE0164W, kGramRoutine, "Grammar '%s' has no words.", AsText(Get_Id()));
    return unhanded(2);
  }
  std::vector<int> words(static_cast<std::size_t>(n));
  std::vector<int> flags(static_cast<std::size_t>(n), 0);
  // Word numbers are simply 0 to n-1, so the flags array can be indexed by word number: entry 0 is
  // the unknown word.
  for (int i = 0; i < n; ++i) words[static_cast<std::size_t>(i)] = i;
  flags[0] = unknown_flag;
  if (silence_flag != 0 && silence_word >= 0 && silence_word < n)
    flags[static_cast<std::size_t>(silence_word)] = silence_flag;

  const int rc = kind == 2 ? LoadBsfs(n, words.data(), n, flags.data(), count, records)
                           : FindBsfs(n, words.data(), n, flags.data(), count, records);
  if (rc != 0) return unhanded(rc);

  if (fm_tree_ != nullptr && fm_tree_->badBsf() != 0) {
    LogMessage(KDZAE0165W, kGramRoutine, "Grammar '%s' has non-acoustic baseform(s).", AsText(Get_Id()));
    if (LoggerP->Enabled(Logfile::VOC, 1)) {
      LogSummary();
      LogDetail();
    }
    // A select grammar carries on despite bad baseforms; other grammars stop here, before LM has
    // seen them.
    if (select_size_ == 0) return unhanded(8);
  }

  if (fm_tree_ != nullptr) fm_tree_->initActive(words_, lexeme_count_);
  // The grammar model keeps its own copy of the special words.
  int special_words[2] = {specials[0], specials[1]};
  const LmGrammarHead head{static_cast<uint32_t>(g.flags), g.annotations};
  const int lm_rc = LM.Define_Vocab(number_, name_, n, g, head, static_cast<short>(special_count), special_words,
                                    ExternVocs());
  if (lm_rc != 0) {
    // The list went to LM with the call, so even on failure it is only forgotten here. Freeing it
    // as the earlier exits do would release something this vocabulary no longer owns.
    if ((g.flags & FSGram_::kOwnsStateList) && grammar_states_ == g.stateList) grammar_states_ = nullptr;
    LogMessage(KDZAE0169W, kGramRoutine, "LM define failed with return code %d for '%s'.", lm_rc, AsText(Get_Id()));
  } else {
    KEL_TRACE(Logfile::ENG, 2, "    DefineVocab V%d '%s' (grammar)\n", number_ + 1, Get_Id());
  }
  if (LoggerP->Enabled(Logfile::VOC, 3)) PrintMach(g);
  return lm_rc;
}

void DC_Vocab::Build_StateZeroFM() {
  // Entry 0 holds the number of slots and the vocabulary numbers start at entry 1, hence the loop
  // from 1 to n.
  if (extern_slots_.empty() || extern_slots_[0] <= 0) return;
  const int n = extern_slots_[0];
  // The tree is created once and kept; later calls start it afresh through Init_Merge.
  if (state_zero_tree_ == nullptr) state_zero_tree_ = new FM_Item(number_, name_);
  BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
  const BsfTrans* translator = cloud != nullptr ? cloud->getBsfTrans() : nullptr;
  state_zero_tree_->Init_Merge(n, translator);
  for (int k = 1; k <= n && static_cast<std::size_t>(k) < extern_slots_.size(); ++k) {
    // A slot never bound, or whose vocabulary has gone, adds nothing.
    const int number = extern_slots_[static_cast<std::size_t>(k)];
    const DC_Vocab* v = number >= 0 ? Vocab_List.Get(number) : nullptr;
    if (v == nullptr || v->Tree() == nullptr) continue;
    // The state-zero mark is set only around the merge of this one vocabulary, and cleared before
    // the next is handled.
    LM.Set_StateZero(number, 1);
    state_zero_tree_->Merge_Tree(v->Tree(), number, translator);
    LM.Set_StateZero(number, 0);
  }
}

const char* DC_Vocab::SilenceSpelling() const {
  const SessionRecoParms* parms = session_ != nullptr ? session_->getRecoParms() : nullptr;
  const char* s = parms != nullptr ? parms->InterwordSilence() : nullptr;
  return s != nullptr ? s : "<silence>";
}

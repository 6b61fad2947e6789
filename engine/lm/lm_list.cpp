/*
 * Builds the models of one vocabulary and passes requests on to them. The constructor sizes the
 * entries, Create puts a model into one, and Define hands that model its stanza or grammar, so
 * they must be called in this order. Later requests skip entries without a model and often pick
 * models by type.
 */
#include "lm/lm_list.h"

#include <cstdio>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "lm/lm_models.h"
#include "lm/lm_tokens.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"


int LM_List::tmp_nusers = 0;
int LM_List::tmp_size = 0;
short* LM_List::tmp_score = nullptr;

// RefCount() reports the outcome: a single entry needs no weight sets and gets weight 1 at once,
// while other sizes keep 0 references unless the sets can be read. An n below 1 gives no entries.
LM_List::LM_List(int n, int vocabulary, Resolve* resolve)
    : vocabulary_(vocabulary), n_(static_cast<int16_t>(n < 1 ? 0 : n)) {
  entries_.reserve(n_);
  entries_.resize(n_);
  ++tmp_nusers;
  if (n == 1) {
    entries_[0].weight = 1.0f;
    entries_[0].log_weight = 0;
    refs_ = 1;
    return;
  }
  if (ReadLambdaSets(resolve)) refs_ = 1;
}

bool LM_List::ReadLambdaSets(Resolve* resolve) {
  if (resolve == nullptr) return false;
  const char* names = nullptr;
  resolve->Parameter("Mixture-Names", names, "Default");
  set_names_ = SplitTokens(names, kNameSeparators);
  // Each set takes n + 1 places, the first left at 0 for the share. With n = 2, the second set's
  // weights land at 4 and 5; missing numbers stay 0 and surplus ones are ignored.
  const std::size_t width = static_cast<std::size_t>(n_) + 1;
  lambdas_.assign(width * set_names_.size(), 0.0f);
  for (std::size_t k = 0; k < set_names_.size(); ++k) {
    const std::string tag = set_names_[k] + "-Lambdas";
    const char* value = nullptr;
    if (resolve->Parameter(tag.c_str(), value, nullptr) != 0 || value == nullptr) return false;
    const std::vector<std::string> numbers = SplitTokens(value, kListSeparators);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n_) && i < numbers.size(); ++i) {
      lambdas_[k * width + 1 + i] = TokenNumber(numbers[i]);
    }
  }
  return true;
}

LM_List::~LM_List() {
  entries_.clear();
  // The last mixture frees the shared buffer and zeroes its size, so the length does not outlive
  // the memory.
  if (--tmp_nusers == 0) {
    delete[] tmp_score;
    tmp_score = nullptr;
    tmp_size = 0;
  }
}

int LM_List::Create(int index, LMType type, int argument) {
  if (index < 0 || index >= Get_Number_LMs()) return kCreateRefused;
  Entry& e = entries_[index];
  if (e.model != nullptr) return kCreateUsed;
  if (type == kLmRefused || type == kLmRefusedOld) {
    LogMessage(KDZAE0096W, "LM_List::Create", "Invalid language model type %d specified.",
               static_cast<int>(type));
    KEL_TRACE(Logfile::ENG, 1, "LM_List::Create - Error: Creating an LM with bad type\n");
    return kCreateRefused;
  }
  if (type < 0 || type >= kLmTypeEnd) return kCreateBadType;
  e.model = MakeLm(type, argument);
  if (e.model == nullptr) return kCreateRefused;
  e.model->SetVocabNumber(vocabulary_);
  return kCreateOk;
}

// Runs once: -1 means not looked up yet, and the 0 stored first also settles the case of a missing
// vocabulary, so it is not tried again.
void LM_List::DefineImplicitLists() {
  if (implicit_count_ != -1) return;
  implicit_count_ = 0;
  LmVocabulary* v = ActiveLmVocabularies().ByNumber(vocabulary_);
  if (v == nullptr || v->ExternalCount() <= 0) return;
  implicit_count_ = v->ExternalCount();
  external_slots_.assign(v->ExternalSlots(), v->ExternalSlots() + implicit_count_);
  external_words_.assign(v->ExternalWords(), v->ExternalWords() + implicit_count_);
  implicit_scores_.assign(implicit_count_, 0);
}

int LM_List::Define(int vocabularySize, Resolve* resolve, const char* name, int index) {
  DefineImplicitLists();
  LM_Base* m = Model(index);
  if (m == nullptr) return -1;
  return m->Define_Static(this, vocabularySize, resolve, name);
}

int LM_List::Define(int vocabularySize, FSGram_& grammar, short specialCount, int* specialWords,
                    const int* externalSlots) {
  LM_Base* m = Model(0);
  if (m == nullptr) return LM_Base::kNotGrammar;
  return m->Define_Grammar(this, vocabularySize, grammar, specialCount, specialWords,
                           externalSlots);
}

LM_Base* LM_List::Model(int index) const {
  if (index < 0 || index >= Get_Number_LMs()) return nullptr;
  return entries_[index].model.get();
}

float LM_List::Weight(int index) const {
  return index >= 0 && index < Get_Number_LMs() ? entries_[index].weight : 0.0f;
}

// An index outside the list gives kNoScore rather than 0, because a log weight of 0 means full
// weight.
short LM_List::LogWeightOf(int index) const {
  return index >= 0 && index < Get_Number_LMs() ? entries_[index].log_weight : kNoScore;
}

// Only entry 0 counts: a mass of 7 gives 700 at the default factor of 100.
int LM_List::Mass() {
  LM_Base* m = Model(0);
  return m == nullptr ? 0 : m->Mass() * weight_factor_;
}

int LM_List::LmType(int index) const {
  LM_Base* m = Model(index);
  return m == nullptr ? 0 : m->LmType();
}

// The first model of either type answers alone; without one, each word counts as known.
int LM_List::In_Vocab(int word) {
  for (Entry& e : entries_) {
    if (e.model != nullptr && (e.model->LmType() == kLmTrigram || e.model->LmType() == kLmRefusedOld)) {
      return e.model->In_Vocab(word);
    }
  }
  return 1;
}

void LM_List::Set_Global(int word) {
  for (Entry& e : entries_) {
    if (e.model != nullptr && e.model->LmType() == kLmTrigram) e.model->Set_Global(word);
  }
}

void LM_List::Set_StateZero(int on) {
  for (Entry& e : entries_) {
    if (e.model != nullptr && e.model->LmType() == kLmGrammar) e.model->Set_StateZero(on);
  }
}

int LM_List::Save() {
  for (Entry& e : entries_) {
    if (e.model != nullptr) e.model->Save();
  }
  return 0;
}

// Resets session caches only, and a failure does not keep the rest from being reset.
int LM_List::Reset() {
  int result = 0;
  for (Entry& e : entries_) {
    if (e.model != nullptr && e.model->LmType() == kLmCache &&
        e.model->CacheKind() == LmCacheKind::kSession && e.model->Reset() != 0) {
      result = -1;
    }
  }
  return result;
}

// Stops at the first failure, unlike Reset; models before it have already been adapted.
int LM_List::Adapt(int count, LmVocabulary** vocabularies, int* words, int increment) {
  KEL_TRACE(Logfile::LM, 1, "-----Adapting each LM for %d words-----\n", count);
  for (Entry& e : entries_) {
    if (e.model != nullptr && e.model->Adapt(this, count, vocabularies, words, increment) != 0) {
      return 1;
    }
  }
  return 0;
}

// The list and its models are each told the number, so both must change together.
void LM_List::Reset_Vocab_Number(int vocabulary) {
  vocabulary_ = vocabulary;
  for (Entry& e : entries_) {
    if (e.model != nullptr) e.model->SetVocabNumber(vocabulary);
  }
}

/*
 * Owns the mixtures of language models and maps vocabulary numbers to them. A slot is filled by
 * one of the Define_Vocab forms, by moving a mixture or by sharing one, and each filled slot holds
 * one reference that Release gives back. The remaining methods find the mixture through Mixture
 * and pass the call on, with a fixed answer when there is none. Static initializers here register
 * the model types, which must happen before a mixture creates its first model.
 */
#include "lm/lm_caller.h"

#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "lm/lm_cache.h"
#include "lm/lm_fsg.h"
#include "lm/lm_tokens.h"
#include "lm/lm_trigram.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_zerogram.h"
#include "server/session_hooks.h"

// Built before and destroyed after the vocabulary table, whose vocabularies
// discard their slots when destroyed.
LM_Caller LM __attribute__((init_priority(1000)));

namespace {
// The uniform model comes with the front door that makes it.
[[maybe_unused]] const bool g_uniform_registered = (RegisterZerogram(), true);
// The comma expression exists for its call. LM has an early init priority, so it is already built
// when these run.
[[maybe_unused]] const bool g_trigram_registered = (RegisterTrigram(), true);
[[maybe_unused]] const bool g_cache_registered = (RegisterCache(), true);
[[maybe_unused]] const bool g_grammar_registered = (RegisterGrammarModels(), true);
}  // namespace

namespace {

// Used for numbers out of range and also for valid ones whose slot is taken, or empty where a
// mixture is needed.
void InvalidNumber(const char* routine, int vocabulary) {
  LogMessage(KDZAE0094W, routine, "Invalid vocabulary number %d specified.", vocabulary);
}

}  // namespace

// The implicit records start with one per slot, and ImplicitEnable doubles the vector when it is
// full, so it must not start empty.
LM_Caller::LM_Caller() : records_(kSlots) {}

LM_Caller::~LM_Caller() {
  for (int v = 0; v < slot_count_; ++v) Release(v);
}

LM_List* LM_Caller::Mixture(int vocabulary) const {
  return Valid(vocabulary) ? lists_[vocabulary] : nullptr;
}

short LM_Caller::VocabWeight(int vocabulary) const {
  return Valid(vocabulary) ? weights_[vocabulary] : 0;
}

// The number must be valid, as it is not checked here. With slots 3 and 7 sharing a mixture,
// releasing 7 lowers the count from 2 to 1 and slot 3 keeps it; releasing 3 then deletes it.
void LM_Caller::Release(int vocabulary) {
  LM_List* list = lists_[vocabulary];
  if (list == nullptr) return;
  lists_[vocabulary] = nullptr;
  list->SetRefCount(list->RefCount() - 1);
  if (list->RefCount() <= 0) delete list;
}

// The mark serves both the decoder step and the cache walks, which use it to visit a shared
// mixture once. Those walks leave the mixtures marked, so a full Fetch has to clear them before a
// new step relies on the marks.
void LM_Caller::ClearFetched() {
  for (LM_List* list : lists_) {
    if (list != nullptr) list->SetFetched(false);
  }
}

// The mixture enters its slot only after every model is defined and the base sum is set. On an
// error it is deleted and the slot stays empty, so the number can be defined again.
int LM_Caller::Define_Vocab(int vocabulary, const char*, int vocabularySize, Resolve* resolve,
                            const char* cacheName) {
  if (!Valid(vocabulary) || lists_[vocabulary] != nullptr) {
    InvalidNumber("LM_Caller::Define_Vocab", vocabulary);
    return 2;
  }
  int n = 0;
  const char* names = nullptr;
  if (resolve == nullptr ||
      resolve->Parameter("Number-Language-Models", n, Resolve::kRequiredInt, 1, 0x7fff) != 0 ||
      resolve->Parameter("Language-Models", names, nullptr) != 0 || names == nullptr) {
    return 3;
  }
  // The constructor reports failure through a reference count of 0; otherwise the count it starts
  // with stands for this slot. It must read the resolver before DefineModels switches the stanza.
  auto* list = new LM_List(n, vocabulary, resolve);
  if (list->RefCount() == 0) {
    delete list;
    return 3;
  }
  const int r = DefineModels(*list, SplitTokens(names, kListSeparators), n, vocabularySize,
                             resolve, cacheName);
  if (r != 0) {
    delete list;
    return r;
  }
  list->InitBaseSum();
  lists_[vocabulary] = list;
  return 0;
}

// Surplus names are ignored. On failure the models already created stay in the list, which the
// caller deletes. The resolver is left on the stanza of the last model tried.
int LM_Caller::DefineModels(LM_List& list, const std::vector<std::string>& names, int n,
                            int vocabularySize, Resolve* resolve, const char* cacheName) {
  for (int k = 0; k < n; ++k) {
    if (static_cast<std::size_t>(k) >= names.size()) {
      KEL_TRACE(Logfile::ENG, 1, "LM_Caller::Define_Vocab, found %d vocabs, expected %d\n", k, n);
      return 4;
    }
    const char* name = names[k].c_str();
    if (LoggerP->Enabled(Logfile::ENG, 2)) {
      KEL_TRACE(Logfile::ENG, 2, "\n");
      LoggerP->Header("LM:  Define Static Vocab");
      KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", "Language Model", name);
    }
    // The type below and the model's own settings in Define are both read from this stanza.
    resolve->SetStanza(name);
    const char* type = nullptr;
    if (resolve->Parameter("Language-Model-Type", type, nullptr) != 0 || type == nullptr) return 5;
    LMType t;
    if (std::string(type) == "Trigram") {
      t = kLmTrigram;
    } else if (std::string(type) == "Cache") {
      t = kLmCache;
    } else {
      LogMessage(KDZAE0008W, "LM_Caller::Define_Vocab", "Bad value '%s' for tag '%s' in file '%s'.",
                 AsText(type), AsText("Language-Model-Type"), AsFileName(resolve->FileName()));
      return 5;
    }
    list.Create(k, t, 0);
    const int r = list.Define(vocabularySize, resolve, cacheName, k);
    if (r != 0) return r;
  }
  return 0;
}

// The uniform model needs no Define call, so nothing can fail once the number has been accepted.
int LM_Caller::Define_Vocab(int vocabulary, const char*, int, int typeBits) {
  if (!Valid(vocabulary) || lists_[vocabulary] != nullptr) {
    InvalidNumber("LM_Caller::Define_Vocab", vocabulary);
    return 2;
  }
  auto* list = new LM_List(1, vocabulary, nullptr);
  list->Create(0, kLmUniform, typeBits);
  lists_[vocabulary] = list;
  return 0;
}

// A slot in use is accepted only with kRedefine, and its existing mixture is then given the new
// grammar. If that fails, the slot is emptied, so the number loses its earlier grammar too.
int LM_Caller::Define_Vocab(int vocabulary, const char*, int vocabularySize, FSGram_& grammar,
                            const LmGrammarHead& head, short specialCount, int* specialWords,
                            const int* externalSlots) {
  if (!Valid(vocabulary) ||
      (lists_[vocabulary] != nullptr && (head.flags & LmGrammarHead::kRedefine) == 0)) {
    InvalidNumber("LM_Caller::Define_Vocab", vocabulary);
    // A state list handed over is ours whether or not a model takes it.
    if (grammar.flags & FSGram_::kOwnsStateList) FreeStateList(grammar.stateList);
    return 2;
  }
  if (lists_[vocabulary] == nullptr) {
    auto* list = new LM_List(1, vocabulary, nullptr);
    list->Create(0, head.annotations < 0 ? kLmGrammarExtended : kLmGrammar, 0);
    lists_[vocabulary] = list;
  }
  const int r =
      lists_[vocabulary]->Define(vocabularySize, grammar, specialCount, specialWords, externalSlots);
  // Numbers sharing the mixture keep it: only this number lets go.
  if (r != 0) Release(vocabulary);
  return r;
}

void LM_Caller::Move_Vocab(int to, int from) {
  if (!Valid(to)) return InvalidNumber("LM_Caller::Move_Vocab", to);
  if (!Valid(from)) return InvalidNumber("LM_Caller::Move_Vocab", from);
  // Must come before the test for a used target, or moving a number onto itself would be reported
  // as an error.
  if (to == from) return;
  if (lists_[from] == nullptr) return InvalidNumber("LM_Caller::Move_Vocab", from);
  if (lists_[to] != nullptr) return InvalidNumber("LM_Caller::Move_Vocab", to);
  lists_[from]->Reset_Vocab_Number(to);
  // The reference moves with the pointer, so the count does not change.
  lists_[to] = lists_[from];
  lists_[from] = nullptr;
}

// Needs a registered vocabulary, a free slot for the topic and a mixture at its owner, else
// returns -1. The slot is shared only after the models have joined, so a failure leaves the topic
// without a mixture.
int LM_Caller::Add_Topic(int topic, int vocabularySize, Resolve* resolve) {
  LmVocabulary* v = ActiveLmVocabularies().ByNumber(topic);
  if (v == nullptr || !Valid(topic) || lists_[topic] != nullptr) return -1;
  LM_List* list = Mixture(v->Owner());
  if (list == nullptr) return -1;
  const int r = list->Add_Topic(v, vocabularySize, resolve);
  if (r != 0) return r;
  Shared(v->Owner(), topic);
  return 0;
}

// Does nothing if from is empty or to is taken, which also covers sharing a number with itself and
// keeps the count correct.
void LM_Caller::Shared(int from, int to) {
  if (Mixture(from) == nullptr || !Valid(to) || lists_[to] != nullptr) return;
  lists_[to] = lists_[from];
  lists_[to]->SetRefCount(lists_[to]->RefCount() + 1);
}

// Only this number's reference goes; a mixture shared with other numbers lives on.
int LM_Caller::Discard_Vocab(int vocabulary) {
  if (Mixture(vocabulary) == nullptr) return 1;
  Release(vocabulary);
  return 0;
}

int LM_Caller::Set_Lambdas(int vocabulary, const char* name) {
  LM_List* list = Mixture(vocabulary);
  return list == nullptr ? 0 : list->Set_Lambdas(name);
}

// Acts on the whole mixture, so every number that shares it is affected. The same holds for the
// other setters here.
void LM_Caller::Set_Weight(int vocabulary, short factor) {
  if (LM_List* list = Mixture(vocabulary)) list->SetWeightFactor(factor);
}

void LM_Caller::Set_Global(int vocabulary, int word) {
  if (LM_List* list = Mixture(vocabulary)) list->Set_Global(word);
}

void LM_Caller::Set_StateZero(int vocabulary, int on) {
  if (LM_List* list = Mixture(vocabulary)) list->Set_StateZero(on);
}

// A missing mixture gives -1 here, where the other queries answer 0.
int LM_Caller::Get_Number_Lms(int vocabulary) {
  LM_List* list = Mixture(vocabulary);
  return list == nullptr ? -1 : list->Get_Number_LMs();
}

int LM_Caller::Sent_Bndy(int vocabulary) {
  LM_List* list = Mixture(vocabulary);
  return list == nullptr ? 0 : list->Sent_Bndy();
}

int LM_Caller::LmType(int vocabulary, int index) {
  LM_List* list = Mixture(vocabulary);
  return list == nullptr ? 0 : list->LmType(index);
}

int LM_Caller::In_Vocab(int vocabulary, int word) {
  LM_List* list = Mixture(vocabulary);
  return list == nullptr ? 0 : list->In_Vocab(word);
}

// parms_ may be null, so each reader of it supplies a default: 256 here, 0 for continuous speech
// and for the search envelope.
int LM_Caller::LmWeight() { return parms_ != nullptr ? parms_->LmWeight() : 256; }

int LM_Caller::ContinuousSpeech() const { return parms_ != nullptr ? parms_->ContinuousSpeech() : 0; }

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "lm/lm_list.h"

struct FSGram_;
class LmVocabulary;
class Resolve;
class SessionRecoParms;
struct pathx;
struct sel;

// A path that may enter a vocabulary the client did not enable.
struct implicits {
  int32_t vocabulary;  // the vocabulary the path may enter
  int32_t path;        // path index; the decoder puts the added path's there
  int32_t conditional;  // 1: through a word of source; 0: continues directly
  int32_t source;      // vocabulary of that word, -1 for a continuation
  int32_t word;        // the word standing for vocabulary
  int32_t state;       // grammar state for the added selection
  int16_t word_score;  // the word's score after the path
  int32_t path_score;  // path score with the weighted word score; 0 never dropped
};

// The two header words of a compiled grammar that the front door reads.
struct LmGrammarHead {
  uint32_t flags = 0;       // kRedefine allows redefining a slot in use
  int32_t annotations = 0;  // negative: extended arc form
  static constexpr uint32_t kRedefine = 0x8;
};

// The one entry to the language models: a mixture per vocabulary number,
// shared between numbers by reference count, and the per-step state of the
// decoder (vocabulary weights, implicit-enable records, path table).
class LM_Caller final : public Morvind, public LmImplicitSink {
 public:
  static constexpr int kSlots = 500;
  static constexpr int kNoThreshold = -1073741824;
  static constexpr uint32_t kDictation = 0x1;

  LM_Caller();
  ~LM_Caller() override;
  LM_Caller(const LM_Caller&) = delete;
  LM_Caller& operator=(const LM_Caller&) = delete;

  // Static vocabulary from the resolver's current stanza: 0, 2 bad or used
  // number, 3 count, model list or weight set missing, 4 too few model
  // names, 5 model type missing or unknown, else the model's result.
  int Define_Vocab(int vocabulary, const char* name, int vocabularySize, Resolve* resolve,
                   const char* cacheName);
  // One uniform model with the vocabulary's type bits: 0 or 2.
  int Define_Vocab(int vocabulary, const char* name, int vocabularySize, int typeBits);
  // One grammar model, or a redefinition of it: 0, 2 or the model's result.
  // A failure drops this number's reference only.
  int Define_Vocab(int vocabulary, const char* name, int vocabularySize, FSGram_& grammar,
                   const LmGrammarHead& head, short specialCount, int* specialWords,
                   const int* externalSlots);
  void Move_Vocab(int to, int from);
  // The topic's models join its owner's mixture, which topic then shares.
  int Add_Topic(int topic, int vocabularySize, Resolve* resolve);
  // to shares the mixture of from; callers pass a free to and a used from.
  void Shared(int from, int to);
  int Discard_Vocab(int vocabulary);

  // These do nothing for an invalid number or a number without a mixture.
  int Set_Lambdas(int vocabulary, const char* name);
  void Set_Weight(int vocabulary, short factor);
  void Set_Global(int vocabulary, int word);
  void Set_StateZero(int vocabulary, int on);

  int Get_Number_Lms(int vocabulary);
  int Sent_Bndy(int vocabulary);
  int LmType(int vocabulary, int index);
  int In_Vocab(int vocabulary, int word);

  // path -1: the full fetch of a decoder step over the enabled list, which
  // is compacted to the fetched vocabularies. Otherwise fetches one path.
  int Fetch(pathx* paths, int& count, int* vocabularies, int path);
  implicits* GetImplicit(int n);
  int FetchImplicit(pathx* paths, implicits* record, int& count, int* vocabularies);
  int Lookup(int vocabulary, short path, int count, int* words, short* scores);
  short Complete(sel* selection, int chain);
  // 0 recorded or dropped as too poor, -1 no such vocabulary.
  int ImplicitEnable(int vocabulary, int path, int conditional, int source, int word, int state,
                     short wordScore, int pathScore);

  int Adapt(int count, LmVocabulary** vocabularies, int* words, int increment, int vocabulary);
  int Merge_Cache();
  int Reset_Cache();

  // The mixture of a valid number, else null.
  LM_List* Mixture(int vocabulary) const;
  short VocabWeight(int vocabulary) const;
  int ImplicitCount() const { return implicit_count_; }
  int ImplicitThreshold() const { return threshold_; }
  void SetImplicitThreshold(int threshold) { threshold_ = threshold; }

  // The decoder settings of the session being decoded (null: defaults):
  // the decoder hands them over when a session's decoder starts or decodes
  // and takes them back when it ends.
  void SetRecoParms(SessionRecoParms* parms) { parms_ = parms; }
  SessionRecoParms* RecoParms() const { return parms_; }
  int ContinuousSpeech() const;

  // LmImplicitSink.
  int LmWeight() override;
  void ImplicitEnable(int slot, short path, int on, int vocabulary, int word, int state,
                      short score, int total) override;

 private:
  static bool Valid(int vocabulary) { return vocabulary >= 0 && vocabulary < kSlots; }
  void Release(int vocabulary);
  void ClearFetched();
  int DefineModels(LM_List& list, const std::vector<std::string>& names, int n,
                   int vocabularySize, Resolve* resolve, const char* cacheName);
  void DropBelowThreshold();

  int32_t slot_count_ = kSlots;
  LM_List* lists_[kSlots] = {};
  int16_t weights_[kSlots] = {};
  int32_t implicit_count_ = 0;
  int32_t threshold_ = kNoThreshold;
  std::vector<implicits> records_;
  pathx* paths_ = nullptr;
  SessionRecoParms* parms_ = nullptr;
};

// The front door; destroyed after the vocabulary table.
extern LM_Caller LM;

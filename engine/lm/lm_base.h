#pragma once

#include <cstdint>

#include "foundation/morvind.h"

class Cache_IO;
struct FSGram_;
class LM_List;
class LmVocabulary;
class Resolve;
struct pathx;
struct sel;

// Model types: what LM_List::Create takes and what a model reports.
enum LMType : int {
  kLmRefused = 0,
  kLmCache = 1,
  kLmTrigram = 2,
  kLmUniform = 3,
  kLmRefusedOld = 4,  // still known to In_Vocab
  kLmGrammar = 5,
  kLmGrammarExtended = 6,  // reports kLmGrammar
  kLmTypeEnd = 7,
};

// Like path of a path that cannot be extended.
inline constexpr int kNoLikePath = 9999;

// Cache kinds a model of type kLmCache reports.
enum class LmCacheKind { kNone, kPersonal, kSession };

// Interface of every language model of a mixture, with the answers of a
// model that overrides nothing. A model scores the words of one vocabulary
// and keeps one record per search path.
class LM_Base : public Morvind {
 public:
  LM_Base() = default;
  LM_Base(const LM_Base&) = delete;
  LM_Base& operator=(const LM_Base&) = delete;
  ~LM_Base() override = default;

  // Defines the model from the resolver's current stanza; 0 on success.
  virtual int Define_Static(LM_List* list, int vocabularySize, Resolve* resolve,
                            const char* name);
  // Defines a grammar model; other models answer kNotGrammar.
  static constexpr int kNotGrammar = -99;
  virtual int Define_Grammar(LM_List* list, int vocabularySize, FSGram_& grammar,
                             short specialCount, int* specialWords, const int* externalSlots);
  // Prepares the record of path first, or of every path when first is
  // negative; nested is 1 for a path that enters the vocabulary implicitly.
  // Non-zero when one of them can be extended into the vocabulary.
  virtual int Fetch(LM_List* list, pathx* paths, int first, int nested) = 0;
  // Writes the score of each of count words after path, plus weight, into
  // scores, and returns the path's like path: the path whose context it
  // shares (its own index when its own), kNoLikePath when it cannot be
  // extended (nothing written), negative when it entered implicitly.
  virtual int Lookup(LM_List* list, int vocabulary, short path, int count, int* words,
                     short weight, short* scores) = 0;
  virtual int Mass();
  virtual int In_Vocab(int word);
  // Score of ending the phrase after selection: 0 certainly complete,
  // 0x8100 when it cannot end there.
  virtual short Complete(sel* selection);
  virtual void Set_Global(int word);
  virtual void Set_StateZero(int on);
  virtual int Save();
  virtual int Reset();
  virtual int Adapt(LM_List* list, int count, LmVocabulary** vocabularies, int* words,
                    int increment);
  virtual int Unadapt(LM_List* list);

  // Word caches say what they are and give their counts and file; other
  // models answer none.
  virtual LmCacheKind CacheKind() const { return LmCacheKind::kNone; }
  virtual Cache_IO* CacheCounts() { return nullptr; }
  virtual const char* CacheFileName() const { return nullptr; }

  int LmType() const { return type_; }
  int VocabNumber() const { return vocabulary_; }
  void SetVocabNumber(int vocabulary) { vocabulary_ = vocabulary; }
  short UniformScore() const { return uniform_; }

 protected:
  int32_t type_ = 0;
  int16_t uniform_ = 0;
  int32_t mass_ = 0;
  int32_t records_ = 0;
  int32_t vocabulary_ = 0;
};

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lm/cache_io.h"
#include "lm/lm_base.h"
#include "lm/lm_models.h"

namespace lm_fakes {

// A model that answers from its script and records what it was asked.
class ScriptedLm final : public LM_Base {
 public:
  explicit ScriptedLm(int type, int argument) : argument(argument) {
    type_ = type == kLmGrammarExtended ? kLmGrammar : type;
    counts.Initialize_Hash(64, 0);
  }

  // Script.
  int like = 0;               // Lookup's result; kNoLikePath writes nothing
  short score = 0;            // each word's score before the weight
  int fetch = 1;
  short complete = -32512;
  int define = 0;
  int argument;
  int mass = 0;
  LmCacheKind kind = LmCacheKind::kNone;
  Cache_IO counts;
  std::string file;  // empty: no file

  // Record.
  int lookups = 0;
  int last_count = -1;
  int last_vocabulary = -1;
  int fetches = 0;

  int Define_Static(LM_List*, int, Resolve*, const char*) override { return define; }
  int Fetch(LM_List*, pathx*, int, int) override { return ++fetches, fetch; }
  int Lookup(LM_List*, int vocabulary, short, int count, int*, short weight,
             short* scores) override {
    ++lookups;
    last_count = count;
    last_vocabulary = vocabulary;
    if (like == kNoLikePath) return like;
    for (int j = 0; j < count; ++j) scores[j] = static_cast<short>(score + weight);
    return like;
  }
  int Mass() override { return mass; }
  short Complete(sel*) override { return complete; }
  int Reset() override { return counts.Reset_Hash(); }
  LmCacheKind CacheKind() const override { return kind; }
  Cache_IO* CacheCounts() override { return &counts; }
  const char* CacheFileName() const override { return file.empty() ? nullptr : file.c_str(); }
};

// Registers scripted models for every creatable type while alive.
class ScriptedModels {
 public:
  ScriptedModels() {
    old_.push_back(RegisterLmConstructor(kLmCache, MakeOf<kLmCache>));
    old_.push_back(RegisterLmConstructor(kLmTrigram, MakeOf<kLmTrigram>));
    old_.push_back(RegisterLmConstructor(kLmUniform, MakeOf<kLmUniform>));
    old_.push_back(RegisterLmConstructor(kLmGrammar, MakeOf<kLmGrammar>));
    old_.push_back(RegisterLmConstructor(kLmGrammarExtended, MakeOf<kLmGrammarExtended>));
  }
  ~ScriptedModels() {
    for (std::size_t i = 0; i < old_.size(); ++i) RegisterLmConstructor(kTypes[i], old_[i]);
  }
  ScriptedModels(const ScriptedModels&) = delete;
  ScriptedModels& operator=(const ScriptedModels&) = delete;

 private:
  static constexpr int kTypes[] = {kLmCache, kLmTrigram, kLmUniform, kLmGrammar, kLmGrammarExtended};
  // The constructor only knows the argument; the type comes from the slot.
  template <int T>
  static std::unique_ptr<LM_Base> MakeOf(int argument) {
    return std::make_unique<ScriptedLm>(T, argument);
  }
  std::vector<LmConstructor> old_;
};

}  // namespace lm_fakes

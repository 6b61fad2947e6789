#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lm/cache_io.h"
#include "lm/lm_base.h"

// Context of one search path: the two cache words before the next word and
// the path whose record is the same (own index, or kNoLikePath).
struct LmCacheRecord {
  int32_t w2 = 0;
  int32_t w1 = 0;
  int16_t like = kNoLikePath;
};

// Word-trigram model learnt from what the user dictated and corrected. A
// session cache counts the trigrams of the running session; a personal
// cache is read from the user's cache file and grows only by merges. A
// word's score interpolates its unigram, bigram and trigram counts with
// three fixed weights.
class LM_Cache final : public LM_Base, public Cache_IO {
 public:
  static constexpr int kInitialRecords = 15;
  // Cache types.
  static constexpr int kPersonal = 0;
  static constexpr int kSession = 1;
  static constexpr int kUndefined = 2;
  // Define_Static results besides 0 and the ReadHash codes.
  static constexpr int kBadType = -1;
  static constexpr int kNoName = -2;

  LM_Cache();
  ~LM_Cache() override;

  int Define_Static(LM_List* list, int vocabularySize, Resolve* resolve,
                    const char* name) override;
  int Fetch(LM_List* list, pathx* paths, int first, int nested) override;
  int Lookup(LM_List* list, int vocabulary, short path, int count, int* words, short weight,
             short* scores) override;
  int Reset() override;
  int Adapt(LM_List* list, int count, LmVocabulary** vocabularies, int* words,
            int increment) override;

  LmCacheKind CacheKind() const override;
  Cache_IO* CacheCounts() override { return this; }
  const char* CacheFileName() const override;

  // Up to two history selections of the path ending in selection, the last
  // word first; their number.
  int Context(LM_List* list, sel* selection, sel** history);

  int Cache_Type() const { return cache_type_; }
  // Name and suffix; the cache file adds "h". Null before definition.
  const char* Filename() const { return CacheFileName(); }
  int BoundaryWord() const { return boundary_; }
  int MaxSize() const { return max_size_; }
  short Lambda1() const { return lambda1_; }
  short Lambda2() const { return lambda2_; }
  short Lambda3() const { return lambda3_; }
  const LmCacheRecord* Record(int path) const {
    return path >= 0 && path < static_cast<int>(table_.size()) ? &table_[path] : nullptr;
  }

  // Cache word of a vocabulary's word: expanse in bits 20-31.
  static int32_t CacheWord(int expanse, int word);
  // About 256 log10 n for a positive count, from two small tables.
  static int16_t CountScore(int32_t n);

 private:
  int32_t WordOf(const sel* s) const;
  void AddTrigram(const int* w, int increment);
  void RemoveTrigram(const int* w, int amount);
  bool Cached(const int* w) const;
  void TraceRead(int result);

  int32_t boundary_ = 0;
  int32_t max_size_ = 0;
  int16_t lambda1_ = 0;
  int16_t lambda2_ = 0;
  int16_t lambda3_ = 0;
  int32_t cache_type_ = kUndefined;
  std::vector<LmCacheRecord> table_;
  std::string file_name_;
};

// Registers the cache model in the model constructor table.
void RegisterCache();

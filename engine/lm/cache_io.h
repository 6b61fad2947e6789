#pragma once

#include <cstdint>

#include "lm/count_keys.h"
#include "lm/count_set.h"

// Results of ReadHash and WriteHash.
enum : int {
  kCacheOk = 0,
  kCacheNotCreated = -1,  // the file could not be created or put in place
  kCacheBadWords = -2,
  kCacheBadPairs = -3,
  kCacheBadTriples = -4,
  kCacheBadTotal = -5,
  kCacheNoPath = -6,
  kCacheBadSignature = -7,
};

// Results of ReadCounts and WriteCounts.
enum : int {
  kCountsOk = 0,
  kCountsMissing = -1,     // ReadCounts: no such file
  kCountsNotCreated = -1,  // WriteCounts: the file could not be created or put in place
  kCountsWriteFailed = -2,
  kCountsShort = -3,       // a short record, or the terminator not written
  kCountsNoPath = -4,
};

// The counts of a word cache: a total and three count sets, words (w),
// pairs (w1, w2) and triples (pair index, w3), kept in the personal cache
// file. Changed files are written under a temporary name and renamed over
// the old one, so a failed write leaves the old file whole.
class Cache_IO {
 public:
  Cache_IO() = default;
  Cache_IO(const Cache_IO&) = delete;
  Cache_IO& operator=(const Cache_IO&) = delete;

  // Sizes all three sets for n members; 0.
  int Initialize_Hash(int n, int unused);
  // Empties the sets and the total, keeping their capacity; 0.
  int Reset_Hash();

  // Adds t's count to the word, the pair, the triple and the total.
  void Write(const trigcnt& t);
  // The i-th triple with its words and count; 0 when there is none.
  int Read(int i, trigcnt& t) const;

  // Path is name followed by suffix (null: none). A null signature means
  // the file's own 3, 1, 0, 3. A missing file reads as 0 and changes
  // nothing; a refused set leaves it and the later sets as they were.
  int ReadHash(const char* name, const char* suffix, const int* signature);
  int WriteHash(const char* name, const char* suffix);
  // The counts file: every triple of count 1 or more, then a terminator.
  // Without triples the file is removed.
  int WriteCounts(const char* name, const char* suffix);
  // Adds the records of a counts file as Write does.
  int ReadCounts(const char* name, const char* suffix);

  int32_t total() const { return total_; }
  const SetI1& words() const { return words_; }
  const SetI2& pairs() const { return pairs_; }
  const SetI2& triples() const { return triples_; }

 protected:
  int32_t total_ = 0;
  SetI1 words_;
  SetI2 pairs_;
  SetI2 triples_;
  int32_t file_word_ = 0xfffff;
};

// The personal cache file's signature.
inline constexpr int kCacheSignature[4] = {3, 1, 0, 3};

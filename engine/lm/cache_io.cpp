/*
 * Keeps word, pair and triple counts in step and moves them to and from two file forms. A triple
 * stores the index of its pair instead of two words, so reading one back goes through the pair
 * set. The hash file is an image of the total and the three sets, taken in whole; the counts file
 * is a flat list of 16-byte records, each added again through Write. Both writers build on a
 * replacement file that takes effect at Commit, so any earlier return gives up the new file.
 */
#include "lm/cache_io.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "lm/cache_bytes.h"
#include "foundation/file_replacement.h"
#include "lm/cache_file.h"

namespace {

constexpr int kTrigcntBytes = 16;

bool BuildPath(const char* name, const char* suffix, std::string* path) {
  if (name == nullptr) return false;
  *path = name;
  if (suffix != nullptr) *path += suffix;
  return true;
}

// Adds as unsigned so that an overflowing total wraps instead of being undefined: 2147483647 plus
// 1 gives -2147483648.
int32_t Plus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

int Cache_IO::Initialize_Hash(int n, int) {
  words_.init(n);
  pairs_.init(n);
  triples_.init(n);
  return 0;
}

int Cache_IO::Reset_Hash() {
  total_ = 0;
  words_.reset();
  pairs_.reset();
  triples_.reset();
  return 0;
}

// The pair must be added before the triple, because its index is half of the triple's key. With
// (5, 7) at pair index 3, the words 5, 7, 9 are stored as the triple (3, 9).
void Cache_IO::Write(const trigcnt& t) {
  words_.add(KeyI1{t.w1}, nullptr, t.count);
  int pair = 0;
  pairs_.add(KeyI2{t.w1, t.w2}, &pair, t.count);
  triples_.add(KeyI2{pair, t.w3}, nullptr, t.count);
  total_ = Plus(total_, t.count);
}

int Cache_IO::Read(int i, trigcnt& t) const {
  if (i < 0 || i >= triples_.size()) return 0;
  const KeyI2& triple = triples_.key(i);
  // A pair index from a file is only trusted once it names a pair.
  if (triple.w1 < 0 || triple.w1 >= pairs_.size()) return 0;
  const KeyI2& pair = pairs_.key(triple.w1);
  t = trigcnt{pair.w1, pair.w2, triple.w2, triples_.count(i)};
  return 1;
}

// A file that cannot be opened or read gives kCacheOk just like a missing one, with the counts
// untouched. The signature is compared in full before any member changes.
int Cache_IO::ReadHash(const char* name, const char* suffix, const int* signature) {
  std::string path;
  if (!BuildPath(name, suffix, &path)) return kCacheNoPath;
  std::vector<unsigned char> bytes;
  if (ReadCacheFile(path, &bytes) != CacheFileRead::kOk) return kCacheOk;
  if (signature == nullptr) signature = kCacheSignature;
  cache_bytes::Reader in(bytes.data(), bytes.size());
  for (int k = 0; k < 4; ++k) {
    int32_t v = 0;
    if (!in.I32(&v) || v != signature[k]) return kCacheBadSignature;
  }
  // The second number is read only to move past it; file_word_ keeps its own value. The sets must
  // then be read in the order WriteHash puts them, since each starts where the one before ended.
  int32_t total = 0, file_word = 0;
  if (!in.I32(&total) || !in.I32(&file_word)) return kCacheBadTotal;
  total_ = total;
  if (!words_.read(in)) return kCacheBadWords;
  if (!pairs_.read(in)) return kCacheBadPairs;
  if (!triples_.read(in)) return kCacheBadTriples;
  return kCacheOk;
}

// Each section is written separately so that the result code names the one that failed.
int Cache_IO::WriteHash(const char* name, const char* suffix) {
  std::string path;
  if (!BuildPath(name, suffix, &path)) return kCacheNoPath;
  FileReplacement file;
  if (!file.Open(path)) return kCacheNotCreated;
  std::vector<unsigned char> bytes;
  for (int v : kCacheSignature) cache_bytes::PutI32(&bytes, v);
  if (!file.Write(bytes.data(), bytes.size())) return kCacheBadSignature;
  bytes.clear();
  cache_bytes::PutI32(&bytes, total_);
  cache_bytes::PutI32(&bytes, file_word_);
  if (!file.Write(bytes.data(), bytes.size())) return kCacheBadTotal;
  bytes.clear();
  words_.write(&bytes);
  if (!file.Write(bytes.data(), bytes.size())) return kCacheBadWords;
  bytes.clear();
  pairs_.write(&bytes);
  if (!file.Write(bytes.data(), bytes.size())) return kCacheBadPairs;
  bytes.clear();
  triples_.write(&bytes);
  if (!file.Write(bytes.data(), bytes.size())) return kCacheBadTriples;
  return file.Commit() ? kCacheOk : kCacheNotCreated;
}

int Cache_IO::WriteCounts(const char* name, const char* suffix) {
  std::string path;
  const bool have_path = BuildPath(name, suffix, &path);
  // With nothing to write, a null name is no error, and neither is a file that was not there to
  // remove.
  if (triples_.size() == 0) {
    if (have_path) ::unlink(path.c_str());
    return kCountsOk;
  }
  if (!have_path) return kCountsNoPath;
  FileReplacement file;
  if (!file.Open(path)) return kCountsNotCreated;
  std::vector<unsigned char> bytes;
  bool any = false;
  int32_t top = 0;
  for (int i = 0; i < triples_.size(); ++i) {
    trigcnt t;
    if (!Read(i, t) || t.count < 1) continue;
    for (int32_t v : {t.w1, t.w2, t.w3, t.count}) cache_bytes::PutI32(&bytes, v);
    // The first word is taken whatever its value, so top is a word really written and not the
    // starting 0.
    for (int32_t w : {t.w1, t.w2, t.w3})
      if (!any || w > top) top = w, any = true;
  }
  if (!file.Write(bytes.data(), bytes.size())) return kCountsWriteFailed;
  bytes.clear();
  // The terminator's words lie one above the largest word written, with a count of 0: if that word
  // is 812, it is 813, 813, 813, 0. If every triple was skipped it is 1, 1, 1, 0.
  const int32_t end = Plus(top, 1);
  for (int32_t v : {end, end, end, 0}) cache_bytes::PutI32(&bytes, v);
  if (!file.Write(bytes.data(), bytes.size())) return kCountsShort;
  return file.Commit() ? kCountsOk : kCountsNotCreated;
}

int Cache_IO::ReadCounts(const char* name, const char* suffix) {
  std::string path;
  if (!BuildPath(name, suffix, &path)) return kCountsNoPath;
  std::vector<unsigned char> bytes;
  const CacheFileRead got = ReadCacheFile(path, &bytes);
  if (got == CacheFileRead::kMissing) return kCountsMissing;
  if (got != CacheFileRead::kOk) return kCountsOk;
  // The last whole record is the terminator; it is not added.
  if (bytes.size() < 2 * kTrigcntBytes) return kCountsOk;
  cache_bytes::Reader in(bytes.data(), bytes.size());
  // The terminator is known by its position alone; its contents are not looked at. A file of 50
  // bytes has three whole records, so two are added, and the odd 2 bytes at the end are ignored.
  const std::size_t records = bytes.size() / kTrigcntBytes - 1;
  for (std::size_t r = 0; r < records; ++r) {
    trigcnt t;
    if (!in.I32(&t.w1) || !in.I32(&t.w2) || !in.I32(&t.w3) || !in.I32(&t.count)) return kCountsShort;
    Write(t);
  }
  return in.left() >= kTrigcntBytes ? kCountsOk : kCountsShort;
}

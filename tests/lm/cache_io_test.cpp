/*
 * Checks that a Cache_IO counts word triples in memory and carries them through two file formats,
 * the hash image of WriteHash and ReadHash and the count list of WriteCounts and ReadCounts. The
 * tests fill a cache, save it in a temporary directory, then compare raw bytes or load them into a
 * second cache. Damaged files are cut from a good one at computed offsets. Failed writes are
 * staged through a process-wide hook, so a FaultGuard must be alive during the write it is meant
 * to break.
 */
#include "lm/cache_io.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "lm/cache_bytes.h"
#include "foundation/file_replacement.h"
#include "lm/cache_file.h"

namespace cache_io_test {

using fixtures::ReadFile;
using fixtures::TempDir;
using fixtures::WriteFile;

std::string Ints(std::initializer_list<int32_t> values) {
  std::string s;
  for (int32_t v : values) {
    unsigned char b[4];
    cache_bytes::StoreI32(b, v);
    s.append(reinterpret_cast<const char*>(b), 4);
  }
  return s;
}

int32_t IntAt(const std::string& bytes, std::size_t offset) {
  return cache_bytes::LoadI32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

// A few trigrams sharing words and pairs, one with count 0.
void Fill(Cache_IO& cache) {
  // (1, 2, 3) comes twice, with counts 2 and 1, and must end as one triple of count 3. (9, 9, 9)
  // adds nothing to the total but still takes a place among the triples.
  const trigcnt added[] = {{1, 2, 3, 2}, {1, 2, 4, 1}, {5, 1, 2, 3}, {1, 2, 3, 1}, {9, 9, 9, 0}};
  for (const trigcnt& t : added) cache.Write(t);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Must name a step before FailStep is installed, because strcmp cannot take the null it starts
// with.
const char* g_failing_step = nullptr;
int FailStep(const char* step) { return std::strcmp(step, g_failing_step) == 0 ? EIO : 0; }

// Installs a failing step for one test.
class FaultGuard {
 public:
  explicit FaultGuard(const char* step) {
    g_failing_step = step;
    // The previous hook is kept so that the destructor can put it back, even when an ASSERT leaves
    // the test early.
    old_ = SetFileWriteFault(FailStep);
  }
  ~FaultGuard() { SetFileWriteFault(old_); }

 private:
  FileWriteFault old_;
};

TEST(CacheIo, WriteCountsWordsPairsTriplesAndTotal) {
  Cache_IO cache;
  cache.Initialize_Hash(4, 0);
  Fill(cache);
  EXPECT_EQ(cache.total(), 7);
  // Six different words occur, but the expected 3 matches the distinct first words 1, 5 and 9. The
  // pairs are the distinct first two words: (1, 2), (5, 1) and (9, 9).
  EXPECT_EQ(cache.words().size(), 3);
  EXPECT_EQ(cache.pairs().size(), 3);
  EXPECT_EQ(cache.triples().size(), 4);
  // Triples are numbered in the order they were first written, so the repeat of (1, 2, 3) raises
  // the count at index 0 and takes no new index.
  const trigcnt expect[] = {{1, 2, 3, 3}, {1, 2, 4, 1}, {5, 1, 2, 3}, {9, 9, 9, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    trigcnt t;
    ASSERT_EQ(cache.Read(i, t), 1);
    EXPECT_EQ(t.w1, expect[i].w1);
    EXPECT_EQ(t.w2, expect[i].w2);
    EXPECT_EQ(t.w3, expect[i].w3);
    EXPECT_EQ(t.count, expect[i].count);
  }
  trigcnt t;
  EXPECT_EQ(cache.Read(4, t), 0);
  EXPECT_EQ(cache.Read(-1, t), 0);
  cache.Reset_Hash();
  EXPECT_EQ(cache.total(), 0);
  EXPECT_EQ(cache.triples().size(), 0);
  EXPECT_EQ(cache.Read(0, t), 0);
}

TEST(CacheIo, WriteHashReadHashRoundTripsByteForByte) {
  TempDir dir;
  Cache_IO cache;
  cache.Initialize_Hash(3, 0);
  // The third word is i, so all 30 triples differ while their first words and pairs repeat. Triple
  // 29 is (29 % 4, 29 % 5, 29) = (1, 4, 29) with count 30.
  for (int i = 0; i < 30; ++i) cache.Write(trigcnt{i % 4, i % 5, i, i + 1});
  ASSERT_EQ(cache.WriteHash(dir.file("cache").c_str(), ".pc"), kCacheOk);
  const std::string bytes = ReadFile(dir.file("cache.pc"));
  ASSERT_GE(bytes.size(), 24u);
  // Four integers of signature, then the total, here 1 + 2 + ... + 30 = 465, then one more
  // integer.
  EXPECT_EQ(bytes.substr(0, 24), Ints({3, 1, 0, 3, cache.total(), 0xfffff}));

  Cache_IO back;
  ASSERT_EQ(back.ReadHash(dir.file("cache.pc").c_str(), nullptr, nullptr), kCacheOk);
  EXPECT_EQ(back.total(), cache.total());
  ASSERT_EQ(back.WriteHash(dir.file("again").c_str(), nullptr), kCacheOk);
  EXPECT_EQ(ReadFile(dir.file("again")), bytes);
  trigcnt t;
  ASSERT_EQ(back.Read(29, t), 1);
  EXPECT_EQ(t.w1, 1);
  EXPECT_EQ(t.w2, 4);
  EXPECT_EQ(t.w3, 29);
  EXPECT_EQ(t.count, 30);
  // No temporary stays behind.
  EXPECT_EQ(fixtures::Entries(dir.path()), (std::vector<std::string>{"again", "cache.pc"}));

  // A cache that was never sized writes empty set records and reads back.
  Cache_IO bare;
  ASSERT_EQ(bare.WriteHash(dir.file("bare").c_str(), nullptr), kCacheOk);
  EXPECT_EQ(ReadFile(dir.file("bare")).size(), 24u + 3 * 16u);
  // back still holds 30 triples here, so size 0 afterwards shows that loading replaces the old
  // contents.
  EXPECT_EQ(back.ReadHash(dir.file("bare").c_str(), nullptr, nullptr), kCacheOk);
  EXPECT_EQ(back.triples().size(), 0);
}

TEST(CacheIo, ReadHashResults) {
  TempDir dir;
  Cache_IO source;
  source.Initialize_Hash(4, 0);
  Fill(source);
  ASSERT_EQ(source.WriteHash(dir.file("good").c_str(), nullptr), kCacheOk);
  const std::string good = ReadFile(dir.file("good"));
  // A set is a 16-byte record, 8 bytes for each unit of next_free(), then its entries, 8 bytes
  // each for words and 12 for pairs. If the layout changes, these sums must follow, or the cuts
  // below land in the wrong set.
  const std::size_t words_end = 24 + 16 + 8 * source.words().next_free() + 8 * source.words().size();
  const std::size_t pairs_end = words_end + 16 + 8 * source.pairs().next_free() + 12 * source.pairs().size();

  struct Case {
    const char* what;
    std::string bytes;
    int result;
  };
  // 12 bytes end inside the 16-byte signature, 20 hold the total but not the integer after it, and
  // 24 stop just before the first set.
  const Case cases[] = {
      {"other signature", Ints({3, 1, 0, 4}) + good.substr(16), kCacheBadSignature},
      {"short signature", good.substr(0, 12), kCacheBadSignature},
      {"empty file", "", kCacheBadSignature},
      {"no file word", good.substr(0, 20), kCacheBadTotal},
      {"no sets", good.substr(0, 24), kCacheBadWords},
      {"short words", good.substr(0, words_end - 1), kCacheBadWords},
      {"short pairs", good.substr(0, words_end + 20), kCacheBadPairs},
      {"short triples", good.substr(0, pairs_end + 4), kCacheBadTriples},
      {"good", good, kCacheOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(dir.file("case"), c.bytes));
    Cache_IO cache;
    cache.Initialize_Hash(2, 0);
    // Old contents with total 5 and one entry per set, so that a kept set (size 1) can be told
    // from a replaced one.
    cache.Write(trigcnt{70, 71, 72, 5});
    EXPECT_EQ(cache.ReadHash(dir.file("case").c_str(), nullptr, nullptr), c.result);
    // Sets before the failing one are replaced, the rest kept.
    const int failed_at = c.result == kCacheBadWords ? 0 : c.result == kCacheBadPairs ? 1
                        : c.result == kCacheBadTriples ? 2 : c.result == kCacheOk ? 3 : -1;
    // -1 means the header failed. Even the 20-byte file, which does contain a total, leaves the
    // old total in place.
    if (failed_at < 0) {
      EXPECT_EQ(cache.total(), 5);
      continue;
    }
    EXPECT_EQ(cache.total(), source.total());
    // A failed load can leave a mix: with short pairs, failed_at is 1, so the words are the file's
    // three while pairs and triples keep their old entry.
    EXPECT_EQ(cache.words().size(), failed_at > 0 ? source.words().size() : 1);
    EXPECT_EQ(cache.pairs().size(), failed_at > 1 ? source.pairs().size() : 1);
    EXPECT_EQ(cache.triples().size(), failed_at > 2 ? source.triples().size() : 1);
  }
}

TEST(CacheIo, ReadHashChecksTheGivenSignature) {
  TempDir dir;
  Cache_IO source;
  source.Write(trigcnt{1, 2, 3, 4});
  ASSERT_EQ(source.WriteHash(dir.file("c").c_str(), nullptr), kCacheOk);
  // Differs from the file's signature 3, 1, 0, 3 in the last integer alone, which is enough for a
  // refusal.
  const int other[4] = {3, 1, 0, 2};
  Cache_IO cache;
  EXPECT_EQ(cache.ReadHash(dir.file("c").c_str(), nullptr, other), kCacheBadSignature);
  EXPECT_EQ(cache.ReadHash(dir.file("c").c_str(), nullptr, kCacheSignature), kCacheOk);
  EXPECT_EQ(cache.total(), 4);
}

TEST(CacheIo, ReadHashOfMissingOrUnsafeFileReadsNothing) {
  TempDir dir;
  Cache_IO source;
  source.Write(trigcnt{1, 2, 3, 4});
  ASSERT_EQ(source.WriteHash(dir.file("real").c_str(), nullptr), kCacheOk);
  ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
  for (const char* name : {"missing", "link", ""}) {
    SCOPED_TRACE(name);
    Cache_IO cache;
    // The link leads to a good file and is still not read. The result is kCacheOk all the same, so
    // it does not tell a caller whether anything was loaded.
    EXPECT_EQ(cache.ReadHash(dir.file(name).c_str(), nullptr, nullptr), kCacheOk);
    EXPECT_EQ(cache.total(), 0);
    EXPECT_EQ(cache.words().size(), 0);
  }
  Cache_IO cache;
  EXPECT_EQ(cache.ReadHash(nullptr, ".pc", nullptr), kCacheNoPath);
  EXPECT_EQ(cache.WriteHash(nullptr, ".pc"), kCacheNoPath);
}

TEST(CacheIo, FailedWriteHashKeepsTheOldFile) {
  TempDir dir;
  Cache_IO old_cache;
  old_cache.Write(trigcnt{1, 2, 3, 4});
  ASSERT_EQ(old_cache.WriteHash(dir.file("c").c_str(), nullptr), kCacheOk);
  const std::string old_bytes = ReadFile(dir.file("c"));
  Cache_IO cache;
  Fill(cache);
  struct Case {
    const char* step;
    int result;
  };
  // The signature is at the front of the file, so the first failing write is reported as
  // kCacheBadSignature.
  for (const Case& c : {Case{"open", kCacheNotCreated}, Case{"write", kCacheBadSignature},
                        Case{"sync", kCacheNotCreated}, Case{"rename", kCacheNotCreated}}) {
    SCOPED_TRACE(c.step);
    FaultGuard fault(c.step);
    EXPECT_EQ(cache.WriteHash(dir.file("c").c_str(), nullptr), c.result);
    EXPECT_EQ(ReadFile(dir.file("c")), old_bytes);
    EXPECT_EQ(fixtures::Entries(dir.path()), std::vector<std::string>{"c"});
  }
  EXPECT_EQ(cache.WriteHash(dir.file("missing-dir/c").c_str(), nullptr), kCacheNotCreated);
}

TEST(CacheIo, WriteCountsWritesCountedTriplesAndTerminator) {
  TempDir dir;
  Cache_IO cache;
  Fill(cache);
  ASSERT_EQ(cache.WriteCounts(dir.file("counts").c_str(), nullptr), kCountsOk);
  // The count-0 triple (9, 9, 9) is left out; the terminator is 1 + the
  // largest word written.
  EXPECT_EQ(ReadFile(dir.file("counts")),
            Ints({1, 2, 3, 3, 1, 2, 4, 1, 5, 1, 2, 3, 6, 6, 6, 0}));

  Cache_IO back;
  ASSERT_EQ(back.ReadCounts(dir.file("counts").c_str(), nullptr), kCountsOk);
  // The count file holds no total; it is rebuilt from the records, 3 + 1 + 3 = 7.
  EXPECT_EQ(back.total(), 7);
  EXPECT_EQ(back.triples().size(), 3);
  trigcnt t;
  ASSERT_EQ(back.Read(2, t), 1);
  EXPECT_EQ(t.w1, 5);
  EXPECT_EQ(t.count, 3);

  Cache_IO zero;
  zero.Write(trigcnt{4, 4, 4, 0});
  ASSERT_EQ(zero.WriteCounts(dir.file("zero").c_str(), nullptr), kCountsOk);
  // No word was written, so the terminator is 1 + 0.
  EXPECT_EQ(ReadFile(dir.file("zero")), Ints({1, 1, 1, 0}));
}

TEST(CacheIo, WriteCountsWithoutTriplesDeletesTheFile) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("counts.tc"), Ints({1, 2, 3, 4, 5, 5, 5, 0})));
  Cache_IO empty;
  empty.Initialize_Hash(10, 0);
  // Having no triples differs from having triples of count 0: here the old file is removed, while
  // count-0 triples leave a file with a bare terminator.
  EXPECT_EQ(empty.WriteCounts(dir.file("counts").c_str(), ".tc"), kCountsOk);
  EXPECT_FALSE(Exists(dir.file("counts.tc")));
  EXPECT_EQ(empty.WriteCounts(nullptr, nullptr), kCountsOk);
  Cache_IO full;
  Fill(full);
  EXPECT_EQ(full.WriteCounts(nullptr, nullptr), kCountsNoPath);
}

TEST(CacheIo, ReadCountsResults) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    int triples;
  };
  // A record is 16 bytes, and a file needs two, one triple and the terminator, to yield anything.
  // Seven integers are 28 bytes, so even the complete first record is not taken.
  const Case cases[] = {
      {"terminator only", Ints({1, 1, 1, 0}), 0},
      {"shorter than two records", Ints({1, 2, 3, 4, 5, 5, 5}), 0},
      {"one record", Ints({1, 2, 3, 4, 4, 4, 4, 0}), 1},
      {"trailing bytes", Ints({1, 2, 3, 4, 2, 2, 3, 1, 4, 4, 4, 0}) + "xy", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(dir.file("c"), c.bytes));
    Cache_IO cache;
    EXPECT_EQ(cache.ReadCounts(dir.file("c").c_str(), nullptr), kCountsOk);
    EXPECT_EQ(cache.triples().size(), c.triples);
  }
  Cache_IO cache;
  // Unlike ReadHash, ReadCounts has a separate result for a missing file.
  EXPECT_EQ(cache.ReadCounts(dir.file("missing").c_str(), nullptr), kCountsMissing);
  EXPECT_EQ(cache.ReadCounts(nullptr, nullptr), kCountsNoPath);
}

TEST(CacheIo, FailedWriteCountsKeepsTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("counts"), Ints({1, 1, 1, 0})));
  Cache_IO cache;
  Fill(cache);
  struct Case {
    const char* step;
    int result;
  };
  for (const Case& c : {Case{"open", kCountsNotCreated}, Case{"write", kCountsWriteFailed},
                        Case{"rename", kCountsNotCreated}}) {
    SCOPED_TRACE(c.step);
    FaultGuard fault(c.step);
    EXPECT_EQ(cache.WriteCounts(dir.file("counts").c_str(), nullptr), c.result);
    EXPECT_EQ(ReadFile(dir.file("counts")), Ints({1, 1, 1, 0}));
    EXPECT_EQ(fixtures::Entries(dir.path()), std::vector<std::string>{"counts"});
  }
}

}  // namespace cache_io_test

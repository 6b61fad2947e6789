/*
 * Merges the counts of a session cache into a personal cache and checks what moves, what reaches
 * the disk and what is reported. Tests start from the same two-cache mixture, write triples into
 * the scripted models' counts and call Merge_Cache. Where the file's content matters, a fresh
 * Cache_IO reads it back, so the result does not rest on counts still held in memory.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "foundation/file_replacement.h"
#include "lm_list_fixture.h"

namespace lm_list_cache_test {

using lm_fakes::Scripted;
using lm_fakes::ScriptedModels;
using lm_fakes::StanzaResolver;

// A mixture of a personal cache (file dir/pc + "h") and a session cache.
struct Caches {
  // Members are destroyed in reverse order, so the list goes before the resolver it was built
  // with.
  ScriptedModels models;
  fixtures::TempDir dir;
  StanzaResolver r{{{"Mix", "Default-Lambdas", "0.5 0.5"}}};
  LM_List list{2, 4, r.get()};

  Caches() {
    EXPECT_EQ(list.Create(0, kLmCache, 0), 0);
    EXPECT_EQ(list.Create(1, kLmCache, 0), 0);
    personal().kind = LmCacheKind::kPersonal;
    personal().file = dir.file("pc");
    session().kind = LmCacheKind::kSession;
  }
  lm_fakes::ScriptedLm& personal() { return Scripted(list, 0); }
  lm_fakes::ScriptedLm& session() { return Scripted(list, 1); }
  std::string file() const { return dir.file("pch"); }
};

// n is both the read position and the total; the first index at which Read returns 0 ends the
// count.
int TripleCount(Cache_IO& c) {
  int n = 0;
  trigcnt t;
  while (c.Read(n, t) != 0) ++n;
  return n;
}

TEST(LmListMergeCache, CountedTriplesOfKnownWordsMoveIntoThePersonalFile) {
  Caches c;
  c.session().counts.Write({1, 2, 3, 2});
  // The triple with word -1 is dropped: three go in, two arrive, and the session cache still ends
  // empty.
  c.session().counts.Write({-1, 2, 3, 1});
  c.session().counts.Write({4, 5, 6, 1});
  EXPECT_EQ(c.list.Merge_Cache(), 0);
  EXPECT_EQ(TripleCount(c.personal().counts), 2);
  EXPECT_EQ(TripleCount(c.session().counts), 0);
  Cache_IO back;
  back.Initialize_Hash(64, 0);
  EXPECT_EQ(back.ReadHash(c.dir.file("pc").c_str(), "h", nullptr), kCacheOk);
  EXPECT_EQ(TripleCount(back), 2);
}

TEST(LmListMergeCache, NothingMergedWritesNoFile) {
  Caches c;
  EXPECT_EQ(c.list.Merge_Cache(), 0);
  EXPECT_NE(::access(c.file().c_str(), F_OK), 0);
}

TEST(LmListMergeCache, WithoutBothCachesNothingMoves) {
  Caches c;
  c.personal().kind = LmCacheKind::kNone;
  c.session().counts.Write({1, 2, 3, 2});
  EXPECT_EQ(c.list.Merge_Cache(), 0);
  EXPECT_EQ(TripleCount(c.session().counts), 1);
}

int FailRename(const char* step) { return std::strcmp(step, "rename") == 0 ? EIO : 0; }

TEST(LmListMergeCache, FailedReplacementKeepsTheOldFileAndIsReported) {
  Caches c;
  c.session().counts.Write({1, 2, 3, 2});
  ASSERT_EQ(c.list.Merge_Cache(), 0);
  // The first merge left one triple on disk. This one must not get there, hence the final count of
  // 1.
  c.session().counts.Write({7, 8, 9, 1});
  fixtures::LogCapture cap;
  FileWriteFault old = SetFileWriteFault(FailRename);
  EXPECT_NE(c.list.Merge_Cache(), 0);
  SetFileWriteFault(old);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0019W), 1);
  Cache_IO back;
  back.Initialize_Hash(64, 0);
  EXPECT_EQ(back.ReadHash(c.dir.file("pc").c_str(), "h", nullptr), kCacheOk);
  EXPECT_EQ(TripleCount(back), 1);
}

}  // namespace lm_list_cache_test

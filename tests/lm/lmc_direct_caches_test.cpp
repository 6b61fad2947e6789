/*
 * Checks that the cache service empties the session cache and can first merge it into the personal
 * one. The Mixture struct defines a vocabulary with both caches in the global LM, where the
 * service finds them, and its destructor discards it again. A test builds one, makes a service
 * call and counts the triples left.
 */
#include <string>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "lm/lm_caller.h"
#include "lm/lmc_direct.h"
#include "lm_list_fixture.h"
#include "server/lm_cache_side.h"

namespace lmc_direct_caches_test {

using lm_fakes::Scripted;
using lm_fakes::ScriptedModels;
using lm_fakes::StanzaResolver;

constexpr int kVocabulary = 21;

int Triples(Cache_IO& c) {
  // Read takes the running count as its index and answers 0 past the last record.
  int n = 0;
  trigcnt t;
  while (c.Read(n, t) != 0) ++n;
  return n;
}

// A mixture of a personal and a session cache in the front door.
struct Mixture {
  ScriptedModels models;
  StanzaResolver r{{{"Mix", "Number-Language-Models", "2"},
                    {"Mix", "Language-Models", "Pc Sc"},
                    {"Mix", "Default-Lambdas", "0.5 0.5"},
                    {"Pc", "Language-Model-Type", "Cache"},
                    {"Sc", "Language-Model-Type", "Cache"}}};
  LM_List* list = nullptr;

  Mixture() {
    EXPECT_EQ(LM.Define_Vocab(kVocabulary, "text", 10, r.get(), nullptr), 0);
    list = LM.Mixture(kVocabulary);
    // ASSERT cannot be used in a constructor, so a failed definition leaves list null and the
    // tests check it before touching the caches.
    if (list == nullptr) return;
    personal().kind = LmCacheKind::kPersonal;
    personal().file = r.dir().file("pc");
    session().kind = LmCacheKind::kSession;
    session().counts.Write({1, 2, 3, 2});
  }
  ~Mixture() { LM.Discard_Vocab(kVocabulary); }
  lm_fakes::ScriptedLm& personal() { return Scripted(*list, 0); }
  lm_fakes::ScriptedLm& session() { return Scripted(*list, 1); }
};

TEST(LmcDirectCaches, ResetEmptiesTheSessionCache) {
  Mixture m;
  ASSERT_NE(m.list, nullptr);
  LMC_Dir.Reset_Cache();
  EXPECT_EQ(Triples(m.session().counts), 0);
  EXPECT_EQ(Triples(m.personal().counts), 0);
}

TEST(LmcDirectCaches, MergeMovesTheSessionIntoThePersonalFile) {
  Mixture m;
  ASSERT_NE(m.list, nullptr);
  LMC_Dir.Merge_Cache();
  EXPECT_EQ(Triples(m.session().counts), 0);
  EXPECT_EQ(Triples(m.personal().counts), 1);
  // Reading the file into a separate cache shows that the merge reached the disk and not just the
  // counts in memory.
  Cache_IO back;
  back.Initialize_Hash(64, 0);
  EXPECT_EQ(back.ReadHash(m.r.dir().file("pc").c_str(), "h", nullptr), kCacheOk);
  EXPECT_EQ(Triples(back), 1);
}

TEST(LmcDirectCaches, ServerCallsReachTheInstalledService) {
  Mixture m;
  ASSERT_NE(m.list, nullptr);
  LmCacheSide* old = InstallLmCacheSide(&LMC_Dir);
  LMC_Side().Reset_Cache();
  // Put back before the check, so that later tests find the earlier service.
  InstallLmCacheSide(old);
  EXPECT_EQ(Triples(m.session().counts), 0);
}

}  // namespace lmc_direct_caches_test

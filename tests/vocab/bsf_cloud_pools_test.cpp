/*
 * Checks how a cloud numbers, searches, shares and unloads its pools, and when it calls on a
 * builder for words it lacks. Pools added directly belong to the cloud's own list, set 0;
 * GetPoolSet extends that list with private pools and hands out a set number that must be released
 * as often as it was obtained. ScriptedGrower stands in for the builder, recording requests and
 * adding only the words a test gave it. Log captures confirm which failures are reported and which
 * stay quiet.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bsf_cloud_fixture.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

namespace bsf_cloud_pools_test {

using bsf_cloud_fixture::Cloud;
using bsf_cloud_fixture::P;
using bsf_cloud_fixture::PoolOf;
using namespace bsf_cloud_fixture;

// Counts the builder's calls; builds nothing unless told.
class ScriptedGrower : public BaseformGrower {
 public:
  bool AutoAddword() const override { return on; }
  // The word is recorded before the lookup, so a test sees the requests that built nothing as
  // well. A scripted word is added to the pool whose number the cloud passed in, and the new entry
  // number is returned; an unscripted word gives -1.
  int Check_Baseform(const char* word, int pool, int, int, BsfCloud* cloud) override {
    words.push_back(word);
    auto found = built.find(word);
    if (found == built.end()) return -1;
    return cloud->Pool(pool)->Add(word, "", reinterpret_cast<const unsigned char*>(found->second.data()), 50,
                                  static_cast<int>(found->second.size()));
  }
  bool on = true;
  std::map<std::string, std::string> built;
  std::vector<std::string> words;
};

// A spelling that matches in case wins even from a later pool: "Apple" comes from pool 3 although
// pool 1 holds "apple". "APPLE" has no exact match, so the first pool in list order that matches
// without regard to case, pool 1, supplies it.
TEST(BsfCloudPools, ExactCaseBeforeListOrder) {
  Cloud c;
  ASSERT_EQ(c.loaded, 0);
  ASSERT_EQ(c.cloud->Add_Pool(c.dir.file("personal.ppl").c_str(), 2), 0);
  ASSERT_EQ(c.AddUserPool("one.ppl", {{"apple", "", P({kA})}}), 1);
  ASSERT_EQ(c.AddUserPool("two.ppl", {{"pear", "", P({kE})}}), 2);
  ASSERT_EQ(c.AddUserPool("three.ppl", {{"Apple", "", P({kB})}}), 3);
  EXPECT_EQ(c.cloud->PersonalPoolNum(), 0);
  struct Row {
    const char* spelling;
    int pool;
    std::string phones;
  } rows[] = {{"Apple", 3, P({kB})}, {"APPLE", 1, P({kA})}, {"apple", 1, P({kA})}, {"PEAR", 2, P({kE})}};
  for (const Row& r : rows) {
    const int id = c.Find(r.spelling);
    ASSERT_GE(id, 0) << r.spelling;
    EXPECT_EQ(PoolOf(id), r.pool) << r.spelling;
    EXPECT_EQ(c.Phones(id), r.phones) << r.spelling;
  }
  EXPECT_EQ(c.Find("plum"), -1);
  EXPECT_EQ(c.Find(""), -1);
}

// Both spellings are scripted, so only their length can explain the difference: 80 characters are
// built, while 81 are refused before the builder is asked.
TEST(BsfCloudPools, SpellingLengthLimitBuildsNothing) {
  Cloud c;
  ASSERT_EQ(c.cloud->Add_Pool("", 11), 0);
  ScriptedGrower grower;
  c.cloud->setGrower(&grower);
  const std::string longest(80, 'a');
  const std::string too_long(81, 'a');
  grower.built[longest] = P({kA});
  grower.built[too_long] = P({kA});
  EXPECT_EQ(c.Find(too_long.c_str(), BsfCloud::kUseTempPool, 1, 0, 1), -1);
  EXPECT_TRUE(grower.words.empty());
  EXPECT_EQ(c.cloud->TempPool()->Count(), 0);
  const int id = c.Find(longest.c_str(), BsfCloud::kUseTempPool, 1, 0, 1);
  EXPECT_EQ(PoolOf(id), 0);
  EXPECT_EQ(grower.words, std::vector<std::string>{longest});
}

TEST(BsfCloudPools, StandInBuilderNeverBuilds) {
  Cloud c;
  ASSERT_EQ(c.cloud->Add_Pool("", 11), 0);
  EXPECT_FALSE(c.cloud->getGrower()->AutoAddword());
  EXPECT_EQ(c.Find("zork", BsfCloud::kUseTempPool, 1, 0, 1), -1);
  EXPECT_EQ(c.cloud->TempPool()->Count(), 0);
}

TEST(BsfCloudPools, BuilderFillsWordsAndGluesTheirPhrase) {
  Cloud c;
  ASSERT_EQ(c.cloud->Add_Pool("", 11), 0);
  ScriptedGrower grower;
  grower.built = {{"zork", P({kO})}, {"mork", P({kU})}};
  c.cloud->setGrower(&grower);
  const int id = c.Find("zork mork", BsfCloud::kUseTempPool, 1, 0, 1);
  // The builder is asked for the two words from left to right and never for the phrase, which is
  // then glued from what it added.
  EXPECT_EQ(grower.words, (std::vector<std::string>{"zork", "mork"}));
  EXPECT_EQ(c.Phones(id), P({kO, kBound, kU}));
}

TEST(BsfCloudPools, PoolNumbersStopAt2048AndFreedOnesAreReused) {
  Cloud c;
  fixtures::LogCapture cap;
  // Numbers are handed out in rising order from 0, so the loop index is also the expected pool
  // number. Once all are taken, the next pool gets -7 and one warning.
  for (int n = 0; n < BsfCloud::kMaxPools; ++n)
    ASSERT_EQ(c.cloud->Add_Pool(c.dir.file("p" + std::to_string(n) + ".ppl").c_str(), 1), n);
  EXPECT_EQ(c.cloud->Add_Pool(c.dir.file("last.ppl").c_str(), 1), -7);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0010W), 1);
  EXPECT_EQ(c.cloud->PoolCount(), BsfCloud::kMaxPools);
  EXPECT_EQ(c.cloud->Remove_Pool(7), 0);
  EXPECT_EQ(c.cloud->Pool(7), nullptr);
  // The number freed by Remove_Pool is the only one left, so the pool refused above now fits and
  // takes 7.
  EXPECT_EQ(c.cloud->Add_Pool(c.dir.file("last.ppl").c_str(), 1), 7);
}

TEST(BsfCloudPools, MissingPoolsAndBadNumbers) {
  Cloud c;
  fixtures::LogCapture cap;
  EXPECT_EQ(c.cloud->Remove_Pool(77), -1);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0033W), 1);
  EXPECT_TRUE(fixtures::Traced(cap, "BsfCloud::Remove_Pool: Error!"));
  EXPECT_EQ(c.cloud->Pool(-1), nullptr);
  EXPECT_EQ(c.cloud->Pool(5000), nullptr);
  EXPECT_EQ(c.cloud->PPhones(BsfCloud::MakeId(40, 0)), nullptr);
  EXPECT_EQ(c.cloud->Add_Pool(nullptr, 1), -1);
  // With type -1 the ending of the name matters: .txt is refused with -1, while .pol is accepted
  // as a type and fails with -3 because there is no such file.
  EXPECT_EQ(c.cloud->Add_Pool(c.dir.file("x.txt").c_str(), -1), -1);
  EXPECT_EQ(c.cloud->Add_Pool(c.dir.file("none.pol").c_str(), -1), -3);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0004W), 1);
}

TEST(BsfCloudPools, OnePoolFileInTwoPrivateSetsLoadsOnce) {
  Cloud c;
  ASSERT_EQ(c.cloud->Add_Pool(c.dir.file("personal.ppl").c_str(), 2), 0);
  ASSERT_EQ(c.cloud->Add_Pool("", 11), 1);
  // Neither an empty nor a null path adds a pool, which the count of 3 further down confirms.
  c.cloud->AddPathPools("", "en_US");
  c.cloud->AddPathPools(nullptr, nullptr);
  fixtures::TempDir priv;
  const std::string file = priv.file("mine.ppl");
  ASSERT_TRUE(fixtures::WriteUserPool(file, 0, "en_USR", {{"kiwi", "", P({kI})}}));
  const int by_dir = c.cloud->GetPoolSet(priv.path().c_str());
  const int by_file = c.cloud->GetPoolSet(file.c_str());
  ASSERT_GT(by_dir, 0);
  ASSERT_GT(by_file, 0);
  EXPECT_NE(by_dir, by_file);
  EXPECT_EQ(c.cloud->PoolCount(), 3);
  // The directory and the file name make two different sets but lead to the same pool file, so it
  // is loaded once, as pool 2, with one user for each set.
  EXPECT_EQ(c.cloud->Pool(2)->UserCount(), 2);
  EXPECT_EQ(*c.cloud->SetPools(by_file), (BsfCloud::PoolList{0, 1, 2}));
  EXPECT_EQ(c.Find("kiwi"), -1);  // not in set 0
  EXPECT_EQ(PoolOf(c.Find("kiwi", 0, 0, by_dir)), 2);
  // Asking again for the same name returns the existing set and raises its user count to 2. It
  // therefore takes two releases before the set lets go of pool 2, whose own count then drops from
  // 2 to 1.
  EXPECT_EQ(c.cloud->GetPoolSet(file.c_str()), by_file);
  EXPECT_EQ(c.cloud->SetUsers(by_file), 2);
  c.cloud->ReleasePoolSet(by_file);
  c.cloud->ReleasePoolSet(by_file);
  EXPECT_EQ(c.cloud->Pool(2)->UserCount(), 1);
  c.cloud->ReleasePoolSet(by_dir);
  // Releasing the last set that uses the private pool unloads it, while pool 0, which belongs to
  // the cloud's own list, stays.
  EXPECT_EQ(c.cloud->Pool(2), nullptr);
  EXPECT_EQ(c.cloud->Pool(0)->UserCount(), 1);
}

TEST(BsfCloudPools, OtherAlphabetSkippedQuietlyOnThePathButReportedWhenPrivate) {
  Cloud c(acoustic_fixture::ToyTranslatorFiles(), "en_USR");
  fixtures::TempDir apps;
  ASSERT_TRUE(fixtures::WriteUserPool(apps.file("a.ppl"), 0, "en_USQ", {{"fig", "", P({kI})}}));
  ASSERT_TRUE(fixtures::WriteUserPool(apps.file("b.ppl"), 0, "en_USR", {{"date", "", P({kD})}}));
  fixtures::LogCapture cap;
  c.cloud->AddPathPools(apps.path().c_str(), "en_US");
  EXPECT_EQ(fixtures::Count(cap, KDZAE0008W), 0);
  EXPECT_EQ(c.cloud->PoolCount(), 1);
  EXPECT_GE(c.Find("date"), 0);
  // The same file that was passed over silently on the path now causes a warning, because it was
  // asked for by name. A set number is still returned, so it has to be released.
  const int set = c.cloud->GetPoolSet(apps.file("a.ppl").c_str());
  EXPECT_GT(set, 0);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0008W), 1);
  c.cloud->ReleasePoolSet(set);
}

TEST(BsfCloudPools, UnknownPrivatePoolTypeIsReported) {
  Cloud c;
  fixtures::LogCapture cap;
  const int set = c.cloud->GetPoolSet(c.dir.file("words.txt").c_str());
  EXPECT_GT(set, 0);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0003W), 1);
  c.cloud->ReleasePoolSet(set);
}

TEST(BsfCloudPools, DeletingACloudWithSetsInUseWarns) {
  auto c = std::make_unique<Cloud>();
  fixtures::TempDir priv;
  ASSERT_TRUE(fixtures::WriteUserPool(priv.file("m.ppl"), 0, "en_USR", {{"kiwi", "", P({kI})}}));
  c->cloud->GetPoolSet(priv.path().c_str());
  // The capture starts before the cloud is destroyed and outlives it, so it sees the warning about
  // the set that was obtained above and not released.
  fixtures::LogCapture cap;
  c.reset();
  EXPECT_EQ(fixtures::Count(cap, KDZAE0012W), 1);
}

}  // namespace bsf_cloud_pools_test

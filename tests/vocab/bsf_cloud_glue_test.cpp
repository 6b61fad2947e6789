/*
 * Checks how a cloud makes the pronunciation of a phrase from the baseforms of its parts. The
 * tests load known words as pool 0, then add a glue pool as pool 1 whose kind sets the limits, and
 * only then ask for phrases through Find or Glue_Baseform. Results land in the temporary pool,
 * which TempBaseforms reads back so that their number, order and phones can be compared.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bsf_cloud_fixture.h"

namespace bsf_cloud_glue_test {

using namespace bsf_cloud_fixture;

// Every baseform the temporary pool holds for spelling.
std::vector<std::string> TempBaseforms(Cloud& c, const char* spelling) {
  std::vector<std::string> out;
  BsfPool* temp = c.cloud->TempPool();
  Word_ListIterator it;
  // The call with the spelling starts the search and a null spelling continues it on the same
  // iterator; a negative entry number ends it.
  for (int e = temp->Find(it, spelling, 1); e >= 0; e = temp->Find(it, nullptr, 1)) {
    const unsigned char* b = temp->Phones(e);
    // Byte 0 of a baseform is its length, so the phones start at byte 1.
    out.emplace_back(reinterpret_cast<const char*>(b + 1), b[0]);
  }
  return out;
}

TEST(BsfCloudGlue, TwoWordsJoinedByTheBoundaryPhone) {
  Cloud c;
  ASSERT_EQ(c.AddUserPool("words.ppl", {{"new", "", P({kA, kB})},
                                        {"new", "", P({kE})},
                                        {"york", "", P({kC, kD})}}),
            0);
  ASSERT_EQ(c.cloud->Add_Pool("", 11), 1);  // "Baseform-Glueing" 1.1
  EXPECT_EQ(c.cloud->SegmentLimit(), 1);
  EXPECT_EQ(c.cloud->GetMaxGlueSize(), 1);
  // "new" has two baseforms, but the limit of 1 lets only the first into the phrase, so a single
  // entry is made: kA kB, kBound, kC kD.
  const int id = c.Find("new york", BsfCloud::kUseTempPool, 1);
  EXPECT_EQ(PoolOf(id), 1);
  EXPECT_EQ(c.Phones(id), P({kA, kB, kBound, kC, kD}));
  EXPECT_EQ(c.cloud->TempPool()->Count(), 1);
  EXPECT_EQ(c.Find("new york", BsfCloud::kUseTempPool, 0), id);
}

TEST(BsfCloudGlue, LongestLeftPartFirstWithBacktracking) {
  Cloud c;
  ASSERT_EQ(c.AddUserPool("words.ppl", {{"a b", "", P({kA})},
                                        {"a", "", P({kE})},
                                        {"b c", "", P({kI})},
                                        {"d", "", P({kD})}}),
            0);
  ASSERT_EQ(c.cloud->Add_Pool("", 11), 1);
  // "a b" then "c d" fails ("c" unknown), so "a", "b c", "d".
  EXPECT_EQ(c.cloud->Glue_Baseform("a b c d", 1), 1);
  EXPECT_EQ(TempBaseforms(c, "a b c d"), std::vector<std::string>{P({kE, kBound, kI, kBound, kD})});
  EXPECT_EQ(c.cloud->Glue_Baseform("zzz", 1), -1);
  EXPECT_EQ(c.cloud->Glue_Baseform("a q", 1), -1);
}

// Parts p and q with five baseforms each; kind gives the glue limits.
struct LimitRow {
  int kind;
  std::size_t added;
  int largest_p;  // highest baseform index of p that may appear
};

TEST(BsfCloudGlue, PhraseLimitCapsEveryPart) {
  const unsigned char p_phones[5] = {kA, kB, kC, kD, kE};
  const unsigned char q_phones[5] = {kI, kO, kU, kX, kA};
  // Five baseforms each for p and q could pair up in 25 ways. Kind 105 must stop at 10 and use p
  // only up to index 3 (kD); kind 95 must stop at 9 and use p only up to index 2 (kC).
  const LimitRow rows[] = {{105, 10, 3}, {95, 9, 2}};
  for (const LimitRow& row : rows) {
    Cloud c;
    std::vector<fixtures::PoolRecord> records;
    for (unsigned char ph : p_phones) records.push_back({"p", "", std::string(1, static_cast<char>(ph))});
    for (unsigned char ph : q_phones) records.push_back({"q", "", std::string(1, static_cast<char>(ph))});
    ASSERT_EQ(c.AddUserPool("words.ppl", records), 0);
    ASSERT_EQ(c.cloud->Add_Pool("", row.kind), 1);
    EXPECT_EQ(c.cloud->SegmentLimit(), 5);
    ASSERT_GE(c.Find("p q", BsfCloud::kUseTempPool, 1), 0) << row.kind;
    const std::vector<std::string> glued = TempBaseforms(c, "p q");
    EXPECT_EQ(glued.size(), row.added) << row.kind;
    std::set<std::string> distinct(glued.begin(), glued.end());
    EXPECT_EQ(distinct.size(), glued.size());
    for (const std::string& g : glued) {
      ASSERT_EQ(g.size(), 3u);
      EXPECT_EQ(g[1], static_cast<char>(kBound));
      int index = 0;
      while (p_phones[index] != static_cast<unsigned char>(g[0])) ++index;
      EXPECT_LE(index, row.largest_p) << row.kind;
    }
    // The first part varies fastest.
    EXPECT_EQ(glued[0], P({kA, kBound, kI}));
    EXPECT_EQ(glued[1], P({kB, kBound, kI}));
  }
}

TEST(BsfCloudGlue, LeadingBlankCopiesTheBareWord) {
  Cloud c;
  ASSERT_EQ(c.AddUserPool("words.ppl", {{"hello", "", P({kE, kO})}}), 0);
  ASSERT_EQ(c.cloud->Add_Pool("", 11), 1);
  struct AlwaysOn : BaseformGrower {
    bool AutoAddword() const override { return true; }
    // Adds no baseform, so the entry found below can only come from copying the known word.
    int Check_Baseform(const char*, int, int, int, BsfCloud*) override { return 0; }
  } grower;
  c.cloud->setGrower(&grower);
  const int id = c.Find(" hello", BsfCloud::kUseTempPool, 1, 0, 1);
  ASSERT_GE(id, 0);
  EXPECT_EQ(PoolOf(id), 1);
  EXPECT_EQ(c.Phones(id), P({kE, kO}));
  ASSERT_NE(c.cloud->SoundsLike(id), nullptr);
  EXPECT_STREQ(c.cloud->SoundsLike(id), "hello");
  // The low 20 bits of an id are the entry number inside its pool. The copy keeps the blank in its
  // spelling, while its sounds-like is the bare word.
  EXPECT_STREQ(c.cloud->TempPool()->Spelling(id & 0xFFFFF), " hello");
  // A word framed by blanks is copied whole.
  EXPECT_EQ(c.Phones(c.Find(" hello ", BsfCloud::kUseTempPool, 1, 0, 1)), P({kE, kO}));
}

}  // namespace bsf_cloud_glue_test

/*
 * Checks that a spelling missing from the pools can be filled in from an opened spelling tree. The
 * mode given to the lookup decides whether the tree is used and which pool receives the baseforms.
 * Each row builds a fresh cloud, because a fill stays in its pool.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsf_cloud_fixture.h"
#include "fixtures/spelling_tree_files.h"

namespace bsf_cloud_fill_test {

using namespace bsf_cloud_fixture;

// A cloud with personal pool 0, temporary pool 1 and a spelling tree.
struct Filled : Cloud {
  // Pools are numbered in the order they are added, so the personal one goes first to become 0.
  Filled() {
    personal = cloud->Add_Pool(dir.file("personal.ppl").c_str(), 2);
    temp = cloud->Add_Pool("", 52);  // the phrase limit caps baseforms per spelling
    fixtures::SpellingTree tree;
    tree.spellings = {{"melon", {{P({kE, kO}), "", false}, {P({kI}), "", false}}},
                      {"lime", {{P({kI, kD}), "", false}}}};
    opened = fixtures::WriteSpellingTree(tree, dir.file("tree.stp"), dir.file("tree.bsf")) &&
             cloud->getSpellCheck()->Open(dir.file("tree.stp").c_str(), dir.file("tree.bsf").c_str()) == 0;
  }
  int personal = -1;
  int temp = -1;
  bool opened = false;
};

TEST(BsfCloudFill, SpellingTreeFillsTheChosenPool) {
  struct Row {
    const char* spelling;
    int mode;
    int pool;  // -1: not found
    std::vector<std::string> baseforms;
  } rows[] = {
      {"melon", 0, -1, {}},
      {"melon", BsfCloud::kUseTempPool, 1, {P({kE, kO}), P({kI})}},
      {"Lime", BsfCloud::kUsePersPool, 0, {P({kI, kD})}},
      {"plum", BsfCloud::kUseTempPool, -1, {}},
  };
  for (const Row& r : rows) {
    Filled c;
    ASSERT_EQ(c.personal, 0);
    ASSERT_EQ(c.temp, 1);
    ASSERT_TRUE(c.opened);
    const int id = c.Find(r.spelling, r.mode);
    if (r.pool < 0) {
      EXPECT_LT(id, 0) << r.spelling;
      EXPECT_EQ(c.cloud->Pool(0)->Count() + c.cloud->Pool(1)->Count(), 0) << r.spelling;
      continue;
    }
    ASSERT_GE(id, 0) << r.spelling;
    EXPECT_EQ(PoolOf(id), r.pool) << r.spelling;
    // All looks up with mode 0, which finds nothing in an unfilled cloud, so a match shows that
    // the baseforms were stored.
    EXPECT_EQ(c.All(r.spelling), r.baseforms) << r.spelling;
  }
}

}  // namespace bsf_cloud_fill_test

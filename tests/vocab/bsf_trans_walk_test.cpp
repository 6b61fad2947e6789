#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bsf_trans_fixture.h"

namespace bsf_trans_walk_test {

using acoustic_fixture::ToyTranslatorFiles;
using acoustic_fixture::TranslatorFiles;

// Phones "#", "p", "v", "|"; arcs a = 0, b = 1, c = 2. Phone "p" has the
// groups [a, a], [b], [c, c, c]. Arc a asks whether the phone left of it is
// "v" (yes: alloarc 1, no: alloarc 0); b and c have one leaf each (2, 3).
TranslatorFiles GroupFiles() {
  TranslatorFiles f;
  f.phones = {"#", "p", "v", "|"};
  f.questions = {0, 0, 1, 0};  // question 0: {v}
  f.tree = {{-1, 0, 1, 3}, {2, 3, 0, -1}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}};
  f.roots = {1, 4, 5};
  f.alloarc_arc = {0, 0, 1, 2};
  f.phone_arcs = {-1, -1, -1, 0, 0, 1, 2, 2, 2, -1, -1, -1, -1, -1, -1};
  return f;
}

TEST(BsfTransWalk, GroupsGiveOneWalkPerRun) {
  fixtures::TempDir dir;
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, GroupFiles(), dir), BsfTrans::kOk);
  EXPECT_EQ(t.MaxAlloarcsPerPhone(), 6);
  struct Row {
    std::vector<int16_t> phones;  // phones[0] is left context only
    std::vector<int16_t> expected;
  };
  const Row rows[] = {
      {{0, 1}, {0, 0, 2, 3, 3, 3}},  // left "#": the no leaf
      {{2, 1}, {1, 1, 2, 3, 3, 3}},  // left "v": the yes leaf
      {{0, 1, 1}, {0, 0, 2, 3, 3, 3, 0, 0, 2, 3, 3, 3}},
      {{0, 2, 1}, {1, 1, 2, 3, 3, 3}},  // "v" yields nothing, asks for the next
      {{0, 3}, {}},                     // first group -1
  };
  for (const Row& row : rows) {
    std::vector<int16_t> out(16, -7);
    const int n = static_cast<int>(row.phones.size()) - 1;
    const int written = t.Phones2Alloarcs(n, row.phones.data() + 1, out.data());
    ASSERT_EQ(written, static_cast<int>(row.expected.size()));
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + written), row.expected);
    EXPECT_EQ(out[written], -7) << "nothing written past the count";
  }
  EXPECT_FALSE(t.IsActivePhone(0));
  EXPECT_TRUE(t.IsActivePhone(1));
  EXPECT_EQ(t.PhoneofArc(2), 1);
}

// A phone whose later group is -1 or an arc without a tree: those groups
// are passed over, the others still walked.
TEST(BsfTransWalk, LaterGroupsWithoutTreeArePassedOver) {
  fixtures::TempDir dir;
  TranslatorFiles f = GroupFiles();
  f.roots[1] = 0;  // arc b has no tree
  // "p": [a], [b, b], [-1]; "v": [c, c], [a], [-1]
  f.phone_arcs = {-1, -1, -1, 0, 1, 1, -1, 2, 2, 0, -1, -1, -1, -1};
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
  const int16_t phones[] = {0, 1, 2};
  std::vector<int16_t> out(16, -7);
  const int written = t.Phones2Alloarcs(2, phones + 1, out.data());
  // "p" after "#": a's no leaf; b skipped. "v" after "p": c twice, a's no leaf.
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + written),
            (std::vector<int16_t>{0, 3, 3, 0}));
  EXPECT_FALSE(t.IsActivePhone(3));
}

TEST(BsfTransWalk, FirstArcWithoutTreeYieldsNothing) {
  fixtures::TempDir dir;
  TranslatorFiles f = GroupFiles();
  f.roots[0] = 0;
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
  const int16_t phones[] = {0, 1};
  int16_t out[8];
  EXPECT_EQ(t.Phones2Alloarcs(1, phones + 1, out), 0);
  EXPECT_FALSE(t.IsActivePhone(1));
}

TEST(BsfTransWalk, ToyModelAsksTheLeftPhone) {
  fixtures::TempDir dir;
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, ToyTranslatorFiles(), dir), BsfTrans::kOk);
  const int16_t a = 3, b = 4, e = 7, sil = 2;
  const int16_t phones[] = {sil, a, e, a, b, sil};
  std::vector<int16_t> out(32, -1);
  const int written = t.Phones2Alloarcs(4, phones + 1, out.data());
  // "a" after silence: arcs 6, 7 take their no leaves 6 and 8; after "e" the
  // yes leaves 7 and 9. "e" (arcs 18-20) has alloarcs 20-22, "b" 11-13.
  const std::vector<int16_t> expected = {6, 8, 10, 20, 21, 22, 7, 9, 10, 11, 12, 13};
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + written), expected);
}

}  // namespace bsf_trans_walk_test

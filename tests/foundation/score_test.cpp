/*
 * Checks logadd, which adds two scores held on a log scale, in its short and int forms, together
 * with the logadp table. One list of cases drives both forms with the operands in either order.
 * Entry d of the table is what the larger operand gains when the other lies d below it.
 */
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "foundation/score.h"

namespace score_test {

struct Case {
  int a, b, sum;
};

// Both orders of every pair must give the same sum.
constexpr Case kCases[] = {
    {0, 0, 77},          {0, -600, 1},         {0, -601, 0},           {0, -5000, 0},
    {-1000, -1000, -923}, {-100, -101, -100 + 77}, {kScoreMin, -300, -300}, {kScoreMin, kScoreMin, kScoreMin},
};

TEST(Logadd, ShortSumsTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(logadd(static_cast<short>(c.a), static_cast<short>(c.b)), c.sum);
    EXPECT_EQ(logadd(static_cast<short>(c.b), static_cast<short>(c.a)), c.sum);
  }
}

TEST(Logadd, IntSumsTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(logadd(c.a, c.b), c.sum);
    EXPECT_EQ(logadd(c.b, c.a), c.sum);
  }
}

TEST(Logadd, ShortSumCapsAtScoreMaxIntSumDoesNot) {
  EXPECT_EQ(logadd(kScoreMax, kScoreMax), kScoreMax);
  // 32700 + 77 = 32777 no longer fits a 16-bit short, so the sum stops at kScoreMax.
  EXPECT_EQ(logadd(short{32700}, short{32700}), kScoreMax);
  EXPECT_EQ(logadd(int{kScoreMax}, int{kScoreMax}), kScoreMax + 77);
  EXPECT_EQ(logadd(100000, 99990), 100000 + logadp[10]);
}

TEST(Logadd, TableEndsAndShape) {
  EXPECT_EQ(logadn, 601);
  EXPECT_EQ(logadp[0], 77);
  EXPECT_EQ(logadp[logadn - 1], 1);
  for (int d = 1; d < logadn; ++d) {
    SCOPED_TRACE(d);
    EXPECT_LE(logadp[d], logadp[d - 1]);
    EXPECT_GE(logadp[d], 1);
    // At d = 600 the formula gives about 0.503, which rounds to 1; at 601 it gives about 0.498,
    // which rounds to 0, so the table can end there.
    EXPECT_EQ(logadp[d], std::lround(256.0 * std::log10(1.0 + std::pow(10.0, -d / 256.0))));
  }
}

}  // namespace score_test

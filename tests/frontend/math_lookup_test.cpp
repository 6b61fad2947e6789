/*
 * Tests Math_Lookup, which replaces the exponential and the log-domain sum ln(e^a + e^b) by table
 * lookups. init fills the tables and has to run before the results mean anything. Edge tests pin
 * down infinities, NaN and the ends of the tables; sweeps compare the lookups with the standard
 * library, within error bounds that follow from the table steps.
 */
#include "frontend/math_lookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Worst error of the log-domain sum: just below a difference of 0 the larger
// operand's lead of up to 2^-8 is dropped (the base switches at -2^-8);
// elsewhere half a table step of 1/256 in the difference, or the omitted
// correction ln(1 + e^-8) beyond the table.
constexpr double kLogaddError = 1.0 / 256 + 1e-12;

class MathLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    math_ = std::make_unique<Math_Lookup>();
    math_->init();
  }
  std::unique_ptr<Math_Lookup> math_;
};

TEST_F(MathLookupTest, InitSetsConstantsAndTables) {
  const Math_Lookup& m = *math_;
  EXPECT_EQ(m.built, 1);
  EXPECT_DOUBLE_EQ(m.expMax, std::exp(256.0));
  EXPECT_EQ(m.addShift, 17592186044432.0);
  EXPECT_EQ(m.addRange, (8.0 - 1.0 / 256) * (8.0 - 1.0 / 256));
  EXPECT_EQ(m.expTiny, std::ldexp(1.0, -25));
  EXPECT_EQ(m.addSplit, -1.0 / 256);
  // The four tables hold e^-i at steps of 1, 2^-8, 2^-16 and 2^-24, so a product of one entry from
  // each covers the multiples of 2^-24 below 256: e^-1.5 is exp0[1] * exp8[128].
  EXPECT_EQ(m.exp0[0], 1.0);
  EXPECT_DOUBLE_EQ(m.exp0[3], std::exp(-3.0));
  EXPECT_DOUBLE_EQ(m.exp8[128], std::exp(-0.5));
  EXPECT_DOUBLE_EQ(m.exp16[255], std::exp(-255.0 / 65536));
  EXPECT_DOUBLE_EQ(m.exp24[1], std::exp(-1.0 / 16777216));
  EXPECT_DOUBLE_EQ(m.logTable[0], std::log(2.0));
  // Entry i belongs to a difference of i / 256, so the last one, 2047, stands for just under 8.
  EXPECT_DOUBLE_EQ(m.logTable[2047], std::log1p(std::exp(-2047.0 / 256)));
}

TEST_F(MathLookupTest, SecondInitLeavesTheTables) {
  // The changed entries act as markers. They survive because tables already built are not filled
  // again, while expTiny is set anew by the second init.
  math_->exp8[7] = 42.0;
  math_->logTable[9] = -1.0;
  math_->expTiny = 0;
  math_->init();
  EXPECT_EQ(math_->exp8[7], 42.0);
  EXPECT_EQ(math_->logTable[9], -1.0);
  EXPECT_EQ(math_->expTiny, std::ldexp(1.0, -25));
}

TEST_F(MathLookupTest, ExpnegEdges) {
  // Arguments round to multiples of 2^-24, so -256 + 1e-9 and -(256 - 2^-26), both less than half
  // a step from -256, give exactly 0. NaN also gives 0 here, whereas explkp passes it on.
  const struct {
    double x, expected;
  } cases[] = {{0.0, 1.0},    {-0.0, 1.0},          {-256.0, 0.0},
               {-300.0, 0.0}, {-1e300, 0.0},        {-kInf, 0.0},
               {kNaN, 0.0},   {-256.0 + 1e-9, 0.0}, {-(256.0 - std::ldexp(1.0, -26)), 0.0}};
  for (const auto& c : cases) EXPECT_EQ(math_->expneg(c.x), c.expected) << c.x;
  EXPECT_NEAR(math_->expneg(-255.9) / std::exp(-255.9), 1.0, 3e-8);
}

TEST_F(MathLookupTest, ExpnegOfPositiveArgumentsIsTheExponential) {
  for (double x : {1e-300, 1e-9, 0.5, 1.0, 10.0, 255.0})
    EXPECT_NEAR(math_->expneg(x) / std::exp(x), 1.0, 3e-8) << x;
  EXPECT_EQ(math_->expneg(256.0), kInf);
  EXPECT_EQ(math_->expneg(1e300), kInf);
  EXPECT_EQ(math_->expneg(kInf), kInf);
}

TEST_F(MathLookupTest, ExpnegRelativeErrorOverADenseSweep) {
  double worst = 0;
  for (double x = 0.0; x > -256.0; x -= 0.000731) {
    const double rel = std::abs(math_->expneg(x) / std::exp(x) - 1.0);
    worst = std::max(worst, rel);
  }
  // Near-zero arguments, where rounding to the step matters most.
  for (double x = 0.0; x > -1e-5; x -= 1.3e-9)
    worst = std::max(worst, std::abs(math_->expneg(x) / std::exp(x) - 1.0));
  // Rounding to a step of 2^-24 shifts the argument by at most 2^-25, a relative error of about
  // 2.98e-8.
  EXPECT_LE(worst, 3e-8);
}

TEST_F(MathLookupTest, Expneg2GivesBoth) {
  double ea = -1, eb = -1;
  math_->expneg2(-1.0, -300.0, ea, eb);
  EXPECT_NEAR(ea, std::exp(-1.0), 1e-8);
  EXPECT_EQ(eb, 0.0);
}

TEST_F(MathLookupTest, ExplkpOverTheWholeLine) {
  EXPECT_EQ(math_->explkp(300.0), kInf);
  EXPECT_EQ(math_->explkp(256.0), kInf);
  EXPECT_EQ(math_->explkp(kInf), kInf);
  EXPECT_EQ(math_->explkp(-300.0), 0.0);
  EXPECT_EQ(math_->explkp(-256.0), 0.0);
  EXPECT_EQ(math_->explkp(-kInf), 0.0);
  EXPECT_EQ(math_->explkp(-256.0 + 1e-9), 0.0);
  EXPECT_TRUE(std::isnan(math_->explkp(kNaN)));
  EXPECT_EQ(math_->explkp(0.0), 1.0);
  EXPECT_NEAR(math_->explkp(1.0), std::exp(1.0), 3e-8 * std::exp(1.0));
  double worst = 0;
  for (double x = -255.99; x < 255.99; x += 0.00917)
    worst = std::max(worst, std::abs(math_->explkp(x) / std::exp(x) - 1.0));
  // Around the switch to the e^256 scaling.
  for (double x = -1e-6; x < 1e-6; x += 1.7e-10)
    worst = std::max(worst, std::abs(math_->explkp(x) / std::exp(x) - 1.0));
  EXPECT_LE(worst, 3.1e-8);
}

TEST_F(MathLookupTest, LogaddEdges) {
  for (double a : {-1000.0, -7.25, 0.0, 3.5, 1e6}) {
    EXPECT_NEAR(math_->logadd(a, a), a + std::log(2.0), 1e-12 * std::max(1.0, std::abs(a))) << a;
    // At a difference of 8 the correction, ln(1 + e^-8) or about 0.000335, is left out and the
    // larger operand comes back exactly.
    EXPECT_EQ(math_->logadd(a, a - 8), a) << a;
    EXPECT_EQ(math_->logadd(a - 8, a), a) << a;
  }
  for (double s : {-5.0, 0.0, 12.5}) {
    EXPECT_EQ(math_->logadd(-1000000.0, s), s) << s;
    EXPECT_EQ(math_->logadd(s, -1000000.0), s) << s;
    EXPECT_EQ(math_->logadd(-kInf, s), s) << s;
    EXPECT_EQ(math_->logadd(s, -kInf), s) << s;
  }
  // With both at -inf the difference is NaN; the result must still be -inf.
  EXPECT_EQ(math_->logadd(-kInf, -kInf), -kInf);
  EXPECT_EQ(math_->logadd(kInf, 1.0), kInf);
}

TEST_F(MathLookupTest, LogaddAgainstTheExactSumOverASweep) {
  double worst = 0;
  for (double a : {-30.0, 0.0, 7.0}) {
    for (double d = -12.0; d <= 12.0; d += 0.000613) {
      const double b = a - d;
      // Taking out the larger operand keeps the exponent at or below 0, so the reference cannot
      // overflow.
      const double exact = std::max(a, b) + std::log1p(std::exp(-std::abs(a - b)));
      worst = std::max(worst, std::abs(math_->logadd(a, b) - exact));
    }
  }
  EXPECT_LE(worst, kLogaddError);
}

TEST_F(MathLookupTest, Logadd2UpdatesBothInPlace) {
  double a1 = 1.0, a2 = -3.0;
  math_->logadd2(a1, 1.0, a2, -3.0 - 8.0);
  EXPECT_NEAR(a1, 1.0 + std::log(2.0), 1e-12);
  EXPECT_EQ(a2, -3.0);
}

TEST(MathLookup, BeforeInitNothingReadsOutsideTheTables) {
  auto math = std::make_unique<Math_Lookup>();
  EXPECT_EQ(math->built, 0);
  // Without tables expneg gives 0 and logadd just the larger operand, 2 rather than about 2.313.
  EXPECT_EQ(math->expneg(-1.0), 0.0);
  EXPECT_EQ(math->logadd(1.0, 2.0), 2.0);
}

}  // namespace

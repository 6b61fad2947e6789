/*
 * Tests the secondary model, groups of diagonal Gaussians stored as one byte image, from parsing
 * up to the weights computed from it. An image is a count, that many running offsets, then one row
 * of floats per Gaussian. Construction checks the image and fails on a mismatch; calc_posteriors
 * then scores one group at a point, and calc_scale turns the posteriors into a weighted precision
 * and scaled mean. Many comparisons are exact or bitwise on purpose, because the faster paths have
 * to give the same floats as the plain ones.
 */
#include "adapt/secondary_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/mllr_files.h"
#include "adapt/fmllrhelper.h"
#include "adapt_test_util.h"
#include "fixtures/temp_dir.h"

namespace secondary_model_test {
namespace {

using acoustic_fixture::AppendF32;
using acoustic_fixture::AppendI32;
using acoustic_fixture::DiagGaussian;
using acoustic_fixture::GaussianGroups;
using adapt_test_util::Bytes;

// A d = 1 model from explicit rows [constant, a, q] and group sizes.
std::string Rows1(const std::vector<int>& sizes, const std::vector<std::vector<float>>& rows) {
  std::string out;
  // The stored count is one more than the number of groups, since the offsets include both ends.
  // Sizes {2, 2, 0, 1} give the count 5 and the offsets 0, 2, 4, 4, 5; an empty group repeats its
  // offset.
  AppendI32(&out, static_cast<int32_t>(sizes.size() + 1));
  int32_t at = 0;
  AppendI32(&out, at);
  for (int s : sizes) AppendI32(&out, at += s);
  for (const auto& row : rows)
    for (float v : row) AppendF32(&out, v);
  return out;
}

TEST(SecModelPosteriors, TableOfGroups) {
  // Scores at x = 0 are the constants: group 0 {-1000, 0}, group 1 two
  // equal, group 2 empty, group 3 one Gaussian.
  const std::string bytes =
      Rows1({2, 2, 0, 1},
            {{-1000, 0, -0.5f}, {0, 0, -0.5f}, {-3, 0, -0.5f}, {-3, 0, -0.5f}, {-7, 1, -0.5f}});
  adapt::SecModel model(Bytes(bytes), bytes.size(), 1);
  ASSERT_EQ(model.groups(), 4);
  // At zero the linear and quadratic terms vanish, so a row's score is its constant alone.
  const float x = 0.0f;
  struct Case {
    int group;
    std::vector<float> posteriors;
    float normaliser;
  };
  // The best score is subtracted before exponentiating, and the normaliser is the sum after that.
  // Group 1 scores -3 twice, giving 1 + 1 = 2 and posteriors of one half. Group 3 scores -7 but
  // still gives 1, so the normaliser does not carry the absolute likelihood.
  const Case cases[] = {{0, {0.0f, 1.0f}, 1.0f},  // no overflow, no underflow of the sum
                        {1, {0.5f, 0.5f}, 2.0f}, {2, {}, 0.0f},
                        {3, {1.0f}, 1.0f},       {4, {}, 0.0f},  // outside 0 .. K - 2
                        {-1, {}, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const float* p = nullptr;
    // Starting at -1 shows that the count is written even for an empty or out-of-range group,
    // where it must become 0.
    int n = -1;
    EXPECT_EQ(model.calc_posteriors(&x, c.group, &p, &n), c.normaliser);
    ASSERT_EQ(n, static_cast<int>(c.posteriors.size()));
    for (int k = 0; k < n; ++k) EXPECT_EQ(p[k], c.posteriors[k]);
  }
}

TEST(SecModelPosteriors, FollowTheDensities) {
  const GaussianGroups groups = acoustic_fixture::RandomGaussianGroups(3, 2, 3, 5);
  adapt_test_util::ImageModel image(groups);
  const float x[3] = {0.3f, -0.7f, 1.1f};
  const float* p = nullptr;
  int n = 0;
  const float s = image.model().calc_posteriors(x, 1, &p, &n);
  ASSERT_EQ(n, 3);
  double densities[3];
  // Lower than the log densities compared here, so the first one replaces it.
  double best = -1e300;
  for (int k = 0; k < 3; ++k) {
    densities[k] = acoustic_fixture::LogDensity(groups, 1, k, x);
    best = std::max(best, densities[k]);
  }
  double sum = 0.0;
  for (double v : densities) sum += std::exp(v - best);
  // The reference is computed in double from the log densities. Subtracting the best one mirrors
  // the model's own scaling, so the normaliser can be compared as well as the posteriors.
  EXPECT_NEAR(s, sum, 1e-4);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], std::exp(densities[k] - best) / sum, 1e-5);
}

// The posteriors' exponential, taken in double where it cannot matter:
// the float the long double exponential rounds to, over the differences
// of scores the posteriors take (from 0 down to where the float is 0),
// whole, tiny and not a number.
TEST(ExpToFloat, IsTheLongDoubleExponentialsFloat) {
  // Several values sit at the edges of the float range: exp(-103.9) still rounds to the smallest
  // subnormal while exp(-104) rounds to 0, and exp(88.7) is finite while exp(89) overflows to
  // infinity. At -745.2 even a double result is 0.
  std::vector<long double> args = {0.0L, -0.0L, -1e-30L, -1.0L, -0.5L, -87.0L, -103.9L, -104.0L,
                                   -745.2L, -1e6L, 88.7L, 89.0L, 1e-3L,
                                   // Not a double: the long way.
                                   -1.0L - 0x1p-60L, std::nanl(""),
                                   -std::numeric_limits<long double>::infinity()};
  uint64_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 24 bits, so the value is never negative and best lies between 0 and about
    // 571.
    const float best = static_cast<float>(static_cast<int64_t>(state >> 40) % 4000) / 7.0f;
    // The score is at most about 100.3 below best, which keeps the random arguments mostly where
    // the float result is not yet 0.
    const float score = best - static_cast<float>((state >> 11) % 100000) / 997.0f;
    args.push_back(static_cast<long double>(score) - best);
  }
  int differing = 0;
  for (const long double x : args) {
    const float want = static_cast<float>(std::exp(x));
    const float got = adapt::exp_to_float(x);
    // Bits are compared because a NaN is not equal to itself, and because == would not tell 0 from
    // -0. Counting the differences gives one failure instead of up to 200016.
    differing += std::memcmp(&want, &got, sizeof got) != 0;
  }
  EXPECT_EQ(differing, 0);
}

TEST(SecModelConstruction, FileImageAndUnalignedImageAgree) {
  const GaussianGroups groups = acoustic_fixture::RandomGaussianGroups(2, 4, 2, 9);
  const std::string bytes = acoustic_fixture::SecondaryModelBytes(groups);
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFile(dir.file("model"), bytes));
  std::unique_ptr<adapt::SecModel> from_file;
  ASSERT_EQ(adapt::adapt_construct(&from_file, dir.file("model").c_str(), 2), 0);
  // A model read from a file has to hold its own bytes, whereas one built over an aligned image
  // points into the caller's buffer, which must then outlive it.
  EXPECT_TRUE(from_file->owns_data());
  adapt::SecModel in_place(Bytes(bytes), bytes.size(), 2);
  EXPECT_FALSE(in_place.owns_data());
  // Four groups mean five offsets, so the first row begins at 4 + 4 * 5 = 24 bytes.
  EXPECT_EQ(in_place.gaussian(0, 0), reinterpret_cast<const float*>(bytes.data() + 4 + 4 * 5));
  // A package entry off a 4-byte boundary.
  const std::string shifted = "x" + bytes;
  adapt::SecModel unaligned(Bytes(shifted) + 1, bytes.size(), 2);
  const float x[2] = {0.5f, -0.25f};
  for (int g = 0; g < 4; ++g) {
    const float* a = nullptr;
    const float* b = nullptr;
    const float* c = nullptr;
    int na = 0, nb = 0, nc = 0;
    // The same group is evaluated through all three models and compared exactly: where the bytes
    // live and how they are aligned must not change a single result.
    const float sa = from_file->calc_posteriors(x, g, &a, &na);
    const std::vector<float> pa(a, a + na);
    EXPECT_EQ(in_place.calc_posteriors(x, g, &b, &nb), sa);
    const std::vector<float> pb(b, b + nb);
    EXPECT_EQ(unaligned.calc_posteriors(x, g, &c, &nc), sa);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(pa, std::vector<float>(c, c + nc));
  }
}

TEST(SecModelConstruction, BytesThatDoNotHoldWhatTheyAnnounce) {
  const std::string good = Rows1({1, 2}, {{0, 1, -1}, {0, 1, -1}, {0, 1, -1}});
  // Overwrites one 32-bit field of a copy. In the good image the count 3 is at byte 0, the offsets
  // 0, 1, 3 are at 4, 8 and 12, and three rows of 12 bytes follow, 52 bytes in all.
  auto with = [&](std::size_t at, int32_t value) {
    std::string b = good;
    acoustic_fixture::PutLe32(&b, at, static_cast<uint32_t>(value));
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int d;
  };
  // Each case breaks one rule. Writing 4 at byte 8 makes the offsets 0, 4, 3, which fall. Read
  // with d = 2 a row would need 20 bytes, so the 36 bytes of rows no longer match. The size must
  // fit exactly, so one extra byte is refused like a missing one.
  const Case cases[] = {
      {"empty", "", 1},
      {"count only", good.substr(0, 4), 1},
      {"K = 0", with(0, 0), 1},
      {"K negative", with(0, -3), 1},
      {"K beyond the bytes", with(0, 1000), 1},
      {"first offset negative", with(4, -1), 1},
      {"falling offsets", with(8, 4), 1},
      {"one row short", good.substr(0, good.size() - 12), 1},
      {"one byte short", good.substr(0, good.size() - 1), 1},
      {"one byte long", good + "x", 1},
      {"rows of another dimension", good, 2},
      {"dimension 0", good, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(adapt::secondary_model_valid(Bytes(c.bytes), c.bytes.size(), c.d));
    std::unique_ptr<adapt::SecModel> model;
    // Construction must agree with the validity check and leave the pointer null; the same bytes
    // are then tried through a file, which must be refused too.
    EXPECT_EQ(adapt::adapt_construct(&model, Bytes(c.bytes), c.bytes.size(), c.d),
              adapt::kConstructionFailed);
    EXPECT_EQ(model, nullptr);
    fixtures::TempDir dir;
    ASSERT_TRUE(fixtures::WriteFile(dir.file("m"), c.bytes));
    EXPECT_EQ(adapt::adapt_construct(&model, dir.file("m").c_str(), c.d),
              adapt::kConstructionFailed);
  }
  EXPECT_TRUE(adapt::secondary_model_valid(Bytes(good), good.size(), 1));
  // K = 1: no groups at all, still a model.
  std::string none;
  AppendI32(&none, 1);
  AppendI32(&none, 0);
  adapt::SecModel empty(Bytes(none), none.size(), 1);
  EXPECT_EQ(empty.groups(), 0);
  std::unique_ptr<adapt::SecModel> missing;
  EXPECT_EQ(adapt::adapt_construct(&missing, "/nonexistent/mllr_secondary_model", 1),
            adapt::kConstructionFailed);
}

TEST(SecModelConstruction, PathsThatAreNotFilesFailAtOnce) {
  fixtures::TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  for (const std::string& path : {dir.file("pipe"), dir.path()}) {
    SCOPED_TRACE(path);
    std::unique_ptr<adapt::SecModel> model;
    EXPECT_EQ(adapt::adapt_construct(&model, path.c_str(), 1), adapt::kConstructionFailed);
    std::vector<unsigned char> bytes;
    // The prefix reader opens paths as well, so it has to refuse the same two kinds.
    EXPECT_EQ(adapt::read_model_prefix(path.c_str(), 16, &bytes), -1);
  }
}

TEST(CalcScale, OneGaussianGivesItsPrecisionAndScaledMean) {
  const GaussianGroups groups = {{DiagGaussian{{0.5, -2.0}, {0.25, 2.0}}},
                                 {DiagGaussian{{1.0, 1.0}, {1.0, 4.0}}}};
  adapt_test_util::ImageModel image(groups);
  // With one Gaussian in the group the posterior is 1 wherever y lies, so y has no influence on
  // the expected values.
  const float y[2] = {3.0f, -1.0f};
  float scale[2];
  float mean[2];
  EXPECT_EQ(adapt::calc_scale(image.model(), y, 0, scale, mean, 1e-6f), 1.0f);
  // Exactly the model's coefficients: a = mu / var and -2 q = 1 / var.
  EXPECT_EQ(scale[0], 4.0f);
  EXPECT_EQ(scale[1], 0.5f);
  EXPECT_EQ(mean[0], 2.0f);
  EXPECT_EQ(mean[1], -1.0f);
  // A group outside the model gives nothing, and clears the outputs.
  EXPECT_EQ(adapt::calc_scale(image.model(), y, 7, scale, mean, 1e-6f), 0.0f);
  EXPECT_EQ(scale[0], 0.0f);
  EXPECT_EQ(mean[1], 0.0f);
}

// The weights four lanes at a time: the bits of summing each Gaussian's
// terms one element at a time, whatever d leaves over.
TEST(CalcScale, LanesGiveThePlainLoopsBits) {
  // The sizes fall on and around multiples of four and eight: 8, 16 and 60 leave nothing over for
  // groups of four, 9 and 17 leave one element, 39 leaves three.
  for (const int d : {1, 3, 7, 8, 9, 15, 16, 17, 39, 60}) {
    SCOPED_TRACE(d);
    const GaussianGroups groups = acoustic_fixture::RandomGaussianGroups(d, 3, 4, 80 + d);
    adapt_test_util::ImageModel image(groups);
    adapt::SecModel& model = image.model();
    for (int g = 0; g < 3; ++g) {
      std::vector<float> y(static_cast<std::size_t>(d));
      // The point is derived from a different Gaussian's linear terms in each group, with a small
      // ramp added so the dimensions differ.
      for (int i = 0; i < d; ++i) y[i] = model.gaussian(g, g % 4)[1 + i] * 0.3f + 0.1f * i;
      std::vector<float> scale(d), mean(d), want_scale(d, 0.0f), want_mean(d, 0.0f);
      const float mass = adapt::calc_scale(model, y.data(), g, scale.data(), mean.data(), 1e-6f);
      const float* posteriors = nullptr;
      int count = 0;
      model.calc_posteriors(y.data(), g, &posteriors, &count);
      float want_mass = 0.0f;
      for (int k = 0; k < count; ++k) {
        const float p = posteriors[k];
        // Written as a negation so that a NaN posterior is skipped as well.
        if (!(p >= 1e-6f)) continue;
        want_mass += p;
        const float* row = model.gaussian(g, k);
        for (int i = 0; i < d; ++i) {
          // volatile forces each product to be rounded to float before the addition. Without it
          // the compiler could fuse the two into one multiply-add that rounds once and gives
          // different bits.
          volatile float pa = p * row[1 + i];
          // Doubling p and changing its sign is exact, so only the product with the row's
          // coefficient rounds.
          volatile float pq = (-2.0f * p) * row[1 + d + i];
          want_mean[i] = want_mean[i] + pa;
          want_scale[i] = want_scale[i] + pq;
        }
      }
      EXPECT_EQ(mass, want_mass);
      EXPECT_EQ(std::memcmp(mean.data(), want_mean.data(), d * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(scale.data(), want_scale.data(), d * sizeof(float)), 0);
    }
  }
}

TEST(CalcScale, PosteriorsBelowTheFloorAreIgnored) {
  // Two Gaussians far apart: at y near the first the second's posterior is
  // below 1e-6 and adds nothing.
  const GaussianGroups groups = {{DiagGaussian{{0.0}, {1.0}}, DiagGaussian{{20.0}, {1.0}}}};
  adapt_test_util::ImageModel image(groups);
  const float y = 0.0f;
  float scale = 0.0f;
  float mean = 0.0f;
  // The second Gaussian's log density at 0 is lower by 20 * 20 / 2 = 200, and exp(-200) is 0 as a
  // float, so the first keeps the whole mass.
  EXPECT_EQ(adapt::calc_scale(image.model(), &y, 0, &scale, &mean, 1e-6f), 1.0f);
  EXPECT_EQ(scale, 1.0f);
  EXPECT_EQ(mean, 0.0f);
  // With a floor above every posterior nothing counts.
  EXPECT_EQ(adapt::calc_scale(image.model(), &y, 0, &scale, &mean, 2.0f), 0.0f);
  EXPECT_EQ(scale, 0.0f);
}

}  // namespace
}  // namespace secondary_model_test

/*
 * Checks a model that is built from a loaded labeler plus two binary map files, one giving each
 * prototype its arc and one giving it its leaf. The fixture generates a small prototype set, loads
 * a labeler from it and writes the maps into a temporary directory. Scores and Gaussian parameters
 * are then recomputed straight from the set's tables and compared with what the model returns for
 * an arc. A second test feeds damaged maps and expects -1 from the setters and a model that scores
 * nothing.
 */
#include "adapt/full_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/vector_model.h"
#include "adapt_test_util.h"
#include "fixtures/temp_dir.h"
#include "foundation/morvind.h"

namespace full_model_test {
namespace {

using acoustic_fixture::PrototypeSet;

// The arc map starts with its number of values and the leaf map does not, so counted selects the
// format. The eight arcs take 4 + 8 * 4 = 36 bytes.
std::string Ints(const std::vector<int32_t>& values, bool counted) {
  std::string out;
  if (counted) acoustic_fixture::AppendI32(&out, static_cast<int32_t>(values.size()));
  acoustic_fixture::AppendI32s(&out, values);
  return out;
}

class FullModelTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a labeler that did not load.
  void SetUp() override { ASSERT_TRUE(loaded_.ok()); }

  std::string Write(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(fixtures::WriteFile(dir_.file(name), bytes));
    return dir_.file(name);
  }

  // 2 l of leaf for x, straight from the set: prior plus band terms.
  double Twice(int leaf, const float* x) const {
    // Treats band b as dimension b of x, so it holds only for sets whose bands are one dimension
    // wide.
    const int P = set_.band_prots;
    double l = set_.level[2].priors[leaf];
    for (int b = 0; b < set_.bands; ++b) {
      const int j = set_.level[2].index[static_cast<std::size_t>(leaf) * set_.bands + b];
      // The product expands to bv * x^2 + bv * bm * x, with one prototype j chosen per band by the
      // leaf's index row.
      l += set_.bp[b * P + j] + set_.bv[b * P + j] * x[b] * (x[b] + set_.bm[b * P + j]);
    }
    return l;
  }

  Morvind holder_;
  PrototypeSet set_ =
      acoustic_fixture::GenerateVectorSet(acoustic_fixture::SmallVectorSetOptions(3));
  // Built from set_, so it must stay declared after it: members are initialised in order of
  // declaration.
  adapt_test_util::LoadedLabeler loaded_{set_};
  fixtures::TempDir dir_;
  // Eight prototypes over four arcs, leaves in another order.
  const std::vector<int32_t> arcs_ = {1, 1, 2, 2, 2, 3, 4, 4};
  // Position k pairs with arcs_[k]: prototype 0 is leaf 7 in arc 1, and prototype 7 is leaf 4 in
  // arc 4.
  const std::vector<int32_t> leaves_ = {7, 0, 3, 5, 1, 6, 2, 4};
};

TEST_F(FullModelTest, ScoresAnArcsLeavesFromTheLabelersTables) {
  adapt::FullModel model(loaded_.labeler(), Write("arc", Ints(arcs_, true)).c_str(),
                         Write("leaf", Ints(leaves_, false)).c_str());
  EXPECT_EQ(model.dim(), 3);
  EXPECT_EQ(model.arcs(), 4);
  EXPECT_EQ(model.prototype_of_leaf(7), 0);
  EXPECT_EQ(model.prototype_of_leaf(4), 7);
  const float x[3] = {0.4f, -1.2f, 0.9f};
  const float* p = nullptr;
  int n = 0;
  const float sum = model.calc_posteriors(x, 2, &p, &n);
  ASSERT_EQ(n, 3);
  double want_sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    // Arc 2 holds prototypes 2 to 4, hence leaves 3, 5 and 1, in that order.
    const double want = std::exp(0.5 * Twice(leaves_[2 + k], x));
    EXPECT_NEAR(p[k], want, 1e-5 * want + 1e-30);
    want_sum += want;
  }
  EXPECT_NEAR(sum, want_sum, 1e-5 * want_sum);

  // Precision and mean times precision of arc 4's two prototypes.
  const float* values = nullptr;
  ASSERT_EQ(model.get_p(4, &values, &n), 0);
  ASSERT_EQ(n, 2);
  // Copied out because values is pointed elsewhere by the next call; 6 is two prototypes times
  // three dimensions.
  const std::vector<float> precision(values, values + 6);
  ASSERT_EQ(model.get_mu_p(4, &values, &n), 0);
  for (int k = 0; k < 2; ++k) {
    const int leaf = leaves_[6 + k];
    for (int i = 0; i < 3; ++i) {
      const int j = set_.level[2].index[static_cast<std::size_t>(leaf) * 3 + i];
      // With bv = -0.5 the variance is 1 and the expected precision 1. The stride of 2 is the
      // prototypes per band.
      const double var = -1.0 / (2.0 * set_.bv[i * 2 + j]);
      const double mu = -0.5 * set_.bm[i * 2 + j];
      EXPECT_NEAR(precision[k * 3 + i], 1.0 / var, 1e-5);
      EXPECT_NEAR(values[k * 3 + i], mu / var, 1e-5);
    }
  }
  // Arcs outside the map have no prototypes.
  EXPECT_EQ(model.calc_posteriors(x, 0, &p, &n), 0.0f);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(model.calc_posteriors(x, 5, &p, &n), 0.0f);
  EXPECT_EQ(model.get_p(5, &values, &n), -1);
}

TEST_F(FullModelTest, MapsThatDoNotRead) {
  adapt::FullModel model(loaded_.labeler(), Write("arc", Ints(arcs_, true)).c_str(),
                         Write("leaf", Ints(leaves_, false)).c_str());
  struct Case {
    const char* what;
    std::string bytes;
    bool arc_map;
  };
  // The short arc map keeps 20 bytes: the count 8 and four of its eight values. In the leaf maps 8
  // is one past the last leaf, 7.
  const Case cases[] = {
      {"missing", "", true},
      {"arc map short", Ints(arcs_, true).substr(0, 20), true},
      {"arc map count negative", Ints({-1}, false), true},
      {"first arc not 1", Ints({2, 2, 3}, true), true},
      {"arc jumps", Ints({1, 1, 3}, true), true},
      {"arc falls back", Ints({1, 2, 1}, true), true},
      {"leaf map short", Ints({7, 0, 3}, false), false},
      {"leaf out of range", Ints({7, 0, 3, 5, 1, 6, 2, 8}, false), false},
      {"leaf negative", Ints({7, 0, 3, 5, -1, 6, 2, 4}, false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empty bytes stand for a file that was not written at all.
    const std::string path = c.bytes.empty() ? dir_.file("nothing-here") : Write("bad", c.bytes);
    if (c.arc_map) {
      EXPECT_EQ(model.setArc2protMap(path.c_str()), -1);
      EXPECT_EQ(model.arcs(), 0);
    } else {
      // The arc cases before left the model without arcs, so a good arc map goes in first and the
      // leaf map is the sole cause of failure.
      ASSERT_EQ(model.setArc2protMap(dir_.file("arc").c_str()), 0);
      EXPECT_EQ(model.setProt2L3Map(path.c_str()), -1);
    }
    const float x[3] = {0, 0, 0};
    const float* p = nullptr;
    int n = 0;
    EXPECT_EQ(model.calc_posteriors(x, 1, &p, &n), 0.0f);
    EXPECT_EQ(n, 0);
  }
  // A constructor whose maps do not read leaves a model without arcs.
  adapt::FullModel none(loaded_.labeler(), dir_.file("nothing-here").c_str(),
                        dir_.file("leaf").c_str());
  EXPECT_EQ(none.arcs(), 0);
}

}  // namespace
}  // namespace full_model_test

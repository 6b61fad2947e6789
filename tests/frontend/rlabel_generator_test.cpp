/*
 * Checks the generated acoustic models that other labeler tests rely on, from the raw prototype
 * set up to files on disk. The first tests need no labeler: they compare whole written trees,
 * count the set's hierarchy and score sampled frames directly. The fixture then writes a full
 * model set into a temporary user tree and opens its acoustic id file, which the last tests read
 * back and use to load a labeler from each stored form.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/vector_model.h"
#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "frontend/rlabel.h"
#include "rlabel_test_fixture.h"

namespace rlabel_test {
namespace {

using acoustic_fixture::ModelSetLayout;
using acoustic_fixture::ModelSetOptions;

TEST(AcousticFixture, TwoRunsWriteIdenticalBytes) {
  fixtures::UserTree first;
  fixtures::UserTree second;
  ASSERT_TRUE(acoustic_fixture::WriteModelSet(first.models_dir("EnUS"), {}));
  ASSERT_TRUE(acoustic_fixture::WriteModelSet(second.models_dir("EnUS"), {}));
  const auto a = fixtures::TreeContents(first.models_dir("EnUS"));
  const auto b = fixtures::TreeContents(second.models_dir("EnUS"));
  // Two empty trees would also compare equal, so the number of entries is checked first.
  EXPECT_GT(a.size(), 30u);
  EXPECT_EQ(a, b);
  // Another seed gives other prototypes.
  fixtures::UserTree third;
  // Only the seed differs from the default options, so a difference in the trees must come from
  // it.
  ModelSetOptions other;
  other.set.seed = 2;
  ASSERT_TRUE(acoustic_fixture::WriteModelSet(third.models_dir("EnUS"), other));
  EXPECT_NE(fixtures::TreeContents(third.models_dir("EnUS")), a);
}

TEST(AcousticFixture, VectorSetShape) {
  const PrototypeSet set = acoustic_fixture::GenerateVectorSet({});
  EXPECT_EQ(set.bands, 39);
  EXPECT_EQ(set.dim, 39);
  EXPECT_EQ(set.band_prots, 8);
  EXPECT_EQ(set.level[0].count, 4);
  EXPECT_EQ(set.level[1].count, 16);
  EXPECT_EQ(set.level[2].count, 64);
  EXPECT_EQ(set.label_words, 32);
  // The child counts of a level must add up to the size of the next: the 4 L1 prototypes share 16
  // children and the 16 L2 prototypes share 64.
  int sum1 = 0;
  for (int c : set.counts1) sum1 += c;
  int sum2 = 0;
  for (int c : set.counts2) sum2 += c;
  EXPECT_EQ(sum1, 16);
  EXPECT_EQ(sum2, 64);
  // 64 L3 prototypes over 32 labels make two votes each. The map's size is checked as well, since
  // a label without prototypes would have no entry to fail in the loop.
  std::map<int, int> per_label;
  for (int l : set.l3map) ++per_label[l];
  EXPECT_EQ(per_label.size(), 32u);
  for (const auto& [label, count] : per_label) EXPECT_EQ(count, 2) << label;
}

TEST(AcousticFixture, EveryScoreIsNegative) {
  const PrototypeSet set = acoustic_fixture::GenerateVectorSet({});
  const std::vector<float> frames = acoustic_fixture::SampleFrames(set, 200, 3);
  // Atoms are log densities of variances floored above 1/(2 pi): at most 0.
  float highest = -1e30f;
  // Covers 200 frames times 4 + 16 + 64 prototypes, 16800 scores, and keeps only the highest.
  for (int f = 0; f < 200; ++f) {
    const float* x = frames.data() + static_cast<std::size_t>(f) * set.dim;
    for (int level = 0; level < 3; ++level) {
      const auto& l = set.level[level];
      for (int q = 0; q < l.count; ++q) {
        float s = 0.0f;
        for (int b = 0; b < set.bands; ++b) {
          const int j = l.index[static_cast<std::size_t>(q) * set.bands + b];
          // The set has as many bands as dimensions, 39 each, so a band is a single dimension and
          // b serves as the index for both. A set with wider bands would need a loop over each
          // band's dimensions here.
          const int k = b * set.band_prots + j;
          s += set.bp[k] + set.bv[k] * x[b] * (x[b] + set.bm[k]);
        }
        highest = std::max(highest, 0.5f * (s + l.priors[q]));
      }
    }
  }
  EXPECT_LT(highest, 0.0f);
}

class AcousticFixtureModelTest : public RLabelTest {
 protected:
  // The order matters: the files must exist before the id file is opened, and its path comes from
  // the layout. Writing and path lookup take the same directory and options, so the layout matches
  // what was written.
  void SetUp() override {
    RLabelTest::SetUp();
    models_ = tree_.models_dir("EnUS");
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(models_, options_));
    layout_ = acoustic_fixture::ModelSetPaths(models_, options_);
    ASSERT_EQ(aid_.open(layout_.aid.c_str(), kStanzaReadOnly), 0);
  }

  // Members are destroyed in reverse order, so aid_ goes before the tree that holds its file.
  fixtures::UserTree tree_;
  ModelSetOptions options_;
  std::string models_;
  ModelSetLayout layout_;
  Resolve aid_{"aid", 14, 30};
};

TEST_F(AcousticFixtureModelTest, AcousticIdFileDescribesTheModel) {
  // SetStanza picks the stanza that the lookups after it read, so each group of checks depends on
  // the call above it.
  aid_.SetStanza("Prototypes");
  EXPECT_STREQ(aid_.File("Location"), layout_.location.c_str());
  const char* name = nullptr;
  aid_.Parameter("Name", name, "");
  EXPECT_STREQ(name, "vec39");
  aid_.SetStanza("Parameters");
  int ranks = 0;
  aid_.Parameter("RLabel_Ranks_Per_Frame", ranks, 100, 1, 1000);
  // 20 is none of the numbers passed to the lookup, so it must have been read from the file.
  EXPECT_EQ(ranks, 20);
  const void* means = nullptr;
  int count = 0;
  ASSERT_NE(aid_.File("SigPro_MeanNorm_File", 4, means, count), nullptr);
  EXPECT_EQ(count, 13);
  // The array that File handed out through means goes back to the same Resolve.
  aid_.Delete(means, nullptr);
}

TEST_F(AcousticFixtureModelTest, LabelerLoadsEveryFormAlike) {
  const struct {
    const char* what;
    std::string name;
    int cluster;
    int use_for_files;
  } forms[] = {{"combined", layout_.combined_name, -1, 1},
               {"separate", layout_.separate_name, -1, 1},
               {"package", layout_.package_name, -1, 0},
               {"clustered", layout_.clustered_name, -1, 1},
               {"clustered, cluster 2", layout_.clustered_name, 2, 1}};
  const PrototypeSet set = acoustic_fixture::GenerateVectorSet(options_.set);
  const std::vector<float> frames = acoustic_fixture::SampleFrames(set, 8, 4);
  std::vector<std::vector<int>> first;
  // Each form gets a fresh labeler, so no lists or loaded state carry over from the form before.
  for (const auto& form : forms) {
    SCOPED_TRACE(form.what);
    RLabel3 labeler;
    ASSERT_EQ(labeler.init(layout_.location.c_str(), form.name.c_str(), form.cluster,
                           layout_.version.c_str(), options_.ranks_per_frame, &aid_,
                           form.use_for_files),
              0)
        << Dump();
    labeler.twistKnob(1);
    const int16_t* out[4];
    labeler.compute(frames.data(), out);
    // The second call reuses out, so the lists compared below are those of frames 4 to 7.
    labeler.compute(frames.data() + 4 * set.dim, out);
    std::vector<std::vector<int>> lists;
    for (int f = 0; f < 4; ++f) {
      EXPECT_GT(out[f][0], 0);
      lists.push_back(Labels(out[f]));
    }
    // The combined form comes first and sets the reference. lists has four entries even if a
    // frame's list is empty, so first is filled just once.
    if (first.empty()) first = lists;
    // The three forms of the one set rank alike.
    if (form.name != layout_.clustered_name) {
      EXPECT_EQ(lists, first);
    }
  }
  EXPECT_EQ(Identified(), 0) << Dump();
}

}  // namespace
}  // namespace rlabel_test

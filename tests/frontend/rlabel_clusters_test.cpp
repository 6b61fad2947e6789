#include <unistd.h>

#include <cmath>

#include "foundation/message_ids.h"
#include "frontend/rlabel.h"
#include "rlabel_test_fixture.h"

namespace rlabel_test {
namespace {

// B = D = 1, P = 2; one L1 and one L2 prototype, two L3 prototypes voting
// for labels first and 1 - first (the first one ranks higher). The L1
// prototype is also the cluster's selection prototype, with l1_prior.
PrototypeSet TinySet(float l1_prior, int first) {
  PrototypeSet s;
  s.bands = 1;
  s.dim = 1;
  s.band_prots = 2;
  for (float mu : {-1.0f, 1.0f}) {
    s.bv.push_back(-0.5f);
    s.bm.push_back(-2.0f * mu);
    s.bp.push_back(static_cast<float>(-0.5 * std::log(2.0 * M_PI)) - mu * mu / 2.0f);
  }
  s.level[0] = {1, {0}, {l1_prior}};
  s.level[1] = {1, {0}, {-1.0f}};
  s.level[2] = {2, {0, 0}, {-1.0f, -2.0f}};
  s.counts1 = {1};
  s.counts2 = {2};
  s.l3map = {first, 1 - first};
  s.label_words = 2;
  return s;
}

class RLabelClustersTest : public RLabelTest {
 protected:
  void SetUp() override {
    RLabelTest::SetUp();
    // Cluster 0's selection prototype is far less likely than those of
    // clusters 1 and 2, which share every frame's posterior equally.
    clusters_ = {TinySet(-200.0f, 0), TinySet(-2.0f, 1), TinySet(-2.0f, 1)};
    for (const char* cluster : {"", "0", "1"})
      ASSERT_TRUE(acoustic_fixture::WriteClusteredFiles(At("cl", "0", cluster), clusters_, 2));
  }
  int Init(RLabel3& labeler, const std::vector<StanzaLine>& params, int cluster = -1) {
    model_ = Model(params, 2);
    return labeler.init(dir_.path().c_str(), "cl", cluster, "0", 20, model_.get(), 1);
  }
  std::vector<PrototypeSet> clusters_;
  std::unique_ptr<Resolve> model_;
  const float frames_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

TEST_F(RLabelClustersTest, LeaderTakesOverOnceBelowTheThreshold) {
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, {}), 0) << Dump();
  labeler.twistKnob(1);
  labeler.InitClusterProb();
  const int16_t* out[4];
  // 144 frames of posterior 0.5 leave the leader at 144 ln 0.5 = -99.8.
  for (int call = 0; call < 36; ++call) {
    labeler.compute(frames_, out);
    ASSERT_EQ(labeler.active_cluster(), 0) << call;
    EXPECT_EQ(Labels(out[3]), (std::vector<int>{0, 1}));
  }
  EXPECT_NEAR(labeler.cluster_score(1), 144 * std::log(0.5), 1e-3);
  EXPECT_EQ(labeler.cluster_score(1), labeler.cluster_score(2));
  EXPECT_LT(labeler.cluster_score(0), -10000.0f);
  EXPECT_FALSE(Traced("CLUSTER SWITCH"));
  // Four more pass -100: the leader, the lower of the two equals, switches
  // in before this call's levels are scored.
  labeler.compute(frames_, out);
  EXPECT_EQ(labeler.active_cluster(), 1);
  EXPECT_EQ(Labels(out[0]), (std::vector<int>{1, 0}));
  EXPECT_TRUE(Traced("CLUSTER SWITCH")) << Dump();
  EXPECT_TRUE(Traced("Switching cluster from 0 (score=")) << Dump();
  EXPECT_TRUE(Traced("SETTING active_cluster = 1")) << Dump();
  // It stays while it leads.
  labeler.compute(frames_, out);
  EXPECT_EQ(labeler.active_cluster(), 1);

  // A new utterance starts from the initial cluster with cleared scores.
  labeler.InitClusterProb();
  EXPECT_EQ(labeler.active_cluster(), 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(labeler.cluster_score(c), 0.0f);
  EXPECT_TRUE(Traced("    Preparing to set acoustic cluster to 0")) << Dump();
  EXPECT_TRUE(Traced("CLUSTER PROBABILITIES: Prior to initialization")) << Dump();
  EXPECT_TRUE(Traced("cluster_likelihood[1] = -")) << Dump();
}

// Only the frames marked as pauses add to the evidence: a call with none
// marked leaves the scores and the cluster alone, however long it lasts,
// and marking goes on until it is changed.
TEST_F(RLabelClustersTest, EvidenceComesOnlyFromThePausesMarked) {
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, {}), 0) << Dump();
  labeler.twistKnob(1);
  labeler.InitClusterProb();
  const int16_t* out[4];
  const bool none[4] = {false, false, false, false};
  labeler.MarkPauses(none);
  for (int call = 0; call < 100; ++call) labeler.compute(frames_, out);
  EXPECT_EQ(labeler.active_cluster(), 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(labeler.cluster_score(c), 0.0f) << c;
  EXPECT_EQ(Labels(out[3]), (std::vector<int>{0, 1}));

  // Two frames a call: 72 calls reach 144 ln 0.5, as 36 calls of four do.
  const bool half[4] = {true, false, false, true};
  labeler.MarkPauses(half);
  for (int call = 0; call < 72; ++call) {
    labeler.compute(frames_, out);
    ASSERT_EQ(labeler.active_cluster(), 0) << call;
  }
  EXPECT_NEAR(labeler.cluster_score(1), 144 * std::log(0.5), 1e-3);
  labeler.compute(frames_, out);
  labeler.compute(frames_, out);
  EXPECT_EQ(labeler.active_cluster(), 1);
}

// A held cluster starts each utterance and its evidence counts
// kHeldClusterBias a frame more: the initial cluster takes over only when
// its selection prototype beats the held one's by more than that, never on
// a lead under it. Holding the initial cluster, or one out of range, holds
// none.
TEST_F(RLabelClustersTest, HeldClusterStartsUtterancesAndYieldsOnlyToAFarLikelierOne) {
  struct Case {
    int hold;
    float lead;  // of cluster 0's selection score over cluster 1's, a frame
    int start;   // active after InitClusterProb
    int end;     // after 100 calls
  };
  const float bias = RLabel3::kHeldClusterBias;
  const Case kCases[] = {{1, 100.0f, 1, 1}, {1, bias - 1.0f, 1, 1}, {1, bias + 1.0f, 1, 0},
                         {0, 100.0f, 0, 0}, {7, 100.0f, 0, 0},      {-1, 100.0f, 0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "hold " << c.hold << ", lead " << c.lead);
    // Selection score 0.5 * (prior + atoms), the atoms the same in both.
    clusters_ = {TinySet(-2.0f, 0), TinySet(-2.0f - 2.0f * c.lead, 1)};
    for (const char* cluster : {"", "0", "1"})
      ASSERT_TRUE(acoustic_fixture::WriteClusteredFiles(At("cl", "0", cluster), clusters_, 2));
    RLabel3 labeler;
    ASSERT_EQ(Init(labeler, {}), 0) << Dump();
    labeler.twistKnob(1);
    labeler.HoldCluster(c.hold);
    EXPECT_EQ(labeler.held_cluster(), c.hold == 1 ? 1 : -1);
    // Only from the next utterance on.
    EXPECT_EQ(labeler.active_cluster(), 0);
    labeler.InitClusterProb();
    EXPECT_EQ(labeler.active_cluster(), c.start);
    const int16_t* out[4];
    for (int call = 0; call < 100; ++call) labeler.compute(frames_, out);
    EXPECT_EQ(labeler.active_cluster(), c.end);
    EXPECT_EQ(labeler.cluster_frames(), 400);
    EXPECT_EQ(Labels(out[3]), c.end == 0 ? (std::vector<int>{0, 1}) : (std::vector<int>{1, 0}));
  }
  // Given up: the next utterance starts in the initial cluster again.
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, {}), 0) << Dump();
  labeler.HoldCluster(1);
  labeler.InitClusterProb();
  EXPECT_TRUE(Traced("    Preparing to set acoustic cluster to 1")) << Dump();
  labeler.HoldCluster(-1);
  labeler.InitClusterProb();
  EXPECT_EQ(labeler.active_cluster(), 0);
}

// Among three clusters (the quiet room's, a noisy and a loud one) the hold
// is against the initial cluster only: it comes back only when far the
// likelier, while the two other rooms' clusters weigh each other as they
// are, so that a room that grew louder or quieter takes its cluster.
TEST_F(RLabelClustersTest, HeldClusterYieldsToTheInitialOnlyWhenFarLikelier) {
  struct Case {
    int hold;
    float below[3];  // each cluster's selection score under the best, a frame
    int start;       // active after InitClusterProb
    int end;         // after 100 calls
  };
  const float bias = RLabel3::kHeldClusterBias;
  const float far = 1000.0f;
  const Case kCases[] = {
      {2, {0.0f, far, bias - 1.0f}, 2, 2}, {2, {0.0f, far, bias + 1.0f}, 2, 0},
      {2, {far, 0.0f, 1.0f}, 2, 1},        {2, {far, 1.0f, 0.0f}, 2, 2},
      {1, {far, 1.0f, 0.0f}, 1, 2},        {1, {bias - 1.0f, 0.0f, far}, 1, 1},
      {-1, {far, 0.0f, 1.0f}, 0, 1},       {-1, {far, 1.0f, 0.0f}, 0, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "hold " << c.hold << ", below " << c.below[0] << " "
                                    << c.below[1] << " " << c.below[2]);
    // Selection score 0.5 * (prior + atoms), the atoms the same in all.
    clusters_ = {TinySet(-2.0f - 2.0f * c.below[0], 0), TinySet(-2.0f - 2.0f * c.below[1], 1),
                 TinySet(-2.0f - 2.0f * c.below[2], 1)};
    for (const char* cluster : {"", "0", "1", "2"})
      ASSERT_TRUE(acoustic_fixture::WriteClusteredFiles(At("cl", "0", cluster), clusters_, 2));
    RLabel3 labeler;
    ASSERT_EQ(Init(labeler, {}), 0) << Dump();
    ASSERT_EQ(labeler.numAMClusters(), 3);
    labeler.twistKnob(1);
    labeler.HoldCluster(c.hold);
    EXPECT_EQ(labeler.held_cluster(), c.hold);
    labeler.InitClusterProb();
    EXPECT_EQ(labeler.active_cluster(), c.start);
    const int16_t* out[4];
    for (int call = 0; call < 100; ++call) labeler.compute(frames_, out);
    EXPECT_EQ(labeler.active_cluster(), c.end);
  }
}

TEST_F(RLabelClustersTest, ClusterOutOfRangeFallsBackToTheFirst) {
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, {{"Parameters", "RLabel_Initial_Cluster", "2"}}), 0) << Dump();
  EXPECT_EQ(labeler.active_cluster(), 2);
  labeler.set_shared_acoustic(5, 1);
  EXPECT_EQ(labeler.active_cluster(), 0);
  EXPECT_EQ(Count(KDZAE0201W), 1);
  EXPECT_TRUE(cap_.Contains(
      "RLabel3::set_shared_acoustic: Cluster selection, 5, exceeds maximum of 3."))
      << Dump();
}

TEST_F(RLabelClustersTest, WithoutInternalSelectionNoSelectionImageAndNoSwitch) {
  ASSERT_EQ(unlink(Path("cl.s0").c_str()), 0);
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, {{"Parameters", "RLabel_Internal_ClustSelect", "0"}}), 0) << Dump();
  labeler.twistKnob(1);
  const int16_t* out[4];
  for (int call = 0; call < 60; ++call) labeler.compute(frames_, out);
  EXPECT_EQ(labeler.active_cluster(), 0);
  // Nor does a held cluster start an utterance: nothing would ever leave it.
  labeler.HoldCluster(1);
  labeler.InitClusterProb();
  EXPECT_EQ(labeler.active_cluster(), 0);
  EXPECT_EQ(Identified(), 0) << Dump();
}

TEST_F(RLabelClustersTest, ImagesThatCannotBeMappedAreReported) {
  RLabel3 labeler;
  ASSERT_EQ(unlink(Path("cl.s0").c_str()), 0);
  EXPECT_EQ(Init(labeler, {}), -1);
  EXPECT_TRUE(cap_.Contains("RLabel3::init: Failed to map selection prototypes (open failed) "
                            "from file '" +
                            Path("cl.s0") + "'."))
      << Dump();
  ASSERT_EQ(unlink(Path("cl.m0").c_str()), 0);
  EXPECT_EQ(Init(labeler, {}), -1);
  EXPECT_TRUE(cap_.Contains("RLabel3::init: Failed to map shared acoustic image (open failed) "
                            "from file '" +
                            Path("cl.m0") + "'."))
      << Dump();
  EXPECT_EQ(Count(KDZAE0202W), 1);
  EXPECT_EQ(Count(KDZAE0203W), 1);
}

TEST_F(RLabelClustersTest, MergedImageUsedInPlaceFromThePackage) {
  // Entries one byte apart: the merged image lies unaligned in the package.
  ASSERT_TRUE(acoustic_fixture::WritePackage(
      Path("cl.pkg"), {{"pad", "x"},
                       {"cfg", acoustic_fixture::ClusteredConfig(clusters_, 2)},
                       {"mrg", acoustic_fixture::MergedImage(clusters_)}}));
  ASSERT_EQ(unlink(Path("cl.m0").c_str()), 0);
  ASSERT_EQ(unlink(Path("cl.l00").c_str()), 0);
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, {{"Files", rlabel::kTagConfig, "cl.pkg[cfg]"},
                           {"Files", rlabel::kTagMerged, "cl.pkg[mrg]"}}),
            0)
      << Dump();
  labeler.twistKnob(1);
  const int16_t* out[4];
  labeler.compute(frames_, out);
  EXPECT_EQ(Labels(out[0]), (std::vector<int>{0, 1}));
  labeler.set_shared_acoustic(1, 0);
  labeler.compute(frames_, out);
  EXPECT_EQ(Labels(out[0]), (std::vector<int>{1, 0}));
  EXPECT_EQ(Identified(), 0) << Dump();
}

TEST_F(RLabelClustersTest, ShortMergedImageIsBadData) {
  std::string merged = acoustic_fixture::MergedImage(clusters_);
  ASSERT_TRUE(acoustic_fixture::WriteFileAtomic(Path("cl.m0"), merged.substr(0, merged.size() - 4)));
  RLabel3 labeler;
  EXPECT_EQ(Init(labeler, {}), -1);
  EXPECT_TRUE(cap_.Contains("RLabel3::init: Bad data in file '" + Path("cl.m0") + "'.")) << Dump();
}

TEST_F(RLabelClustersTest, ReloadReadsAnotherClustersNames) {
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, {}, 0), 0) << Dump();
  EXPECT_EQ(labeler.QueryCluster(), 0);
  const int rank_size = labeler.get_RankSize();
  ASSERT_EQ(labeler.init(1, 20, model_.get()), 0) << Dump();
  EXPECT_EQ(labeler.QueryCluster(), 1);
  EXPECT_EQ(labeler.get_RankSize(), rank_size);
  EXPECT_EQ(labeler.numAMClusters(), 3);
  int dims[3] = {};
  labeler.dimAMClusters(dims);
  EXPECT_EQ(dims[2], 1);
  EXPECT_TRUE(Traced("    Reload acoustics called! RLabel: reloading to cluster 1")) << Dump();
  // Cluster 2 has no files of its own: the labeler keeps cluster 1, and
  // every frame still gets its labels.
  labeler.twistKnob(1);
  const int16_t* out[4];
  labeler.compute(frames_, out);
  const std::vector<int> before = Labels(out[0]);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(labeler.init(2, 20, model_.get()), -1);
  EXPECT_TRUE(labeler.loaded());
  EXPECT_EQ(labeler.QueryCluster(), 1);
  EXPECT_EQ(labeler.numAMClusters(), 3);
  labeler.compute(frames_, out);
  EXPECT_EQ(Labels(out[0]), before);
  // A later reload still reaches another cluster.
  ASSERT_EQ(labeler.init(0, 20, model_.get()), 0) << Dump();
  EXPECT_EQ(labeler.QueryCluster(), 0);
}

}  // namespace
}  // namespace rlabel_test

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/rng.h"
#include "acoustic_fixture/vector_model.h"
#include "adapt/trainer.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/rlabel.h"
#include "trainer_fixture.h"

// The transform is the room of the labeler's initial cluster: frames the
// front end hears through another cluster (normalised with other means,
// labelled by other prototypes) pass untransformed and teach it nothing,
// while the frames of its own room go on adapting it.
namespace trainer_cluster_test {
namespace {

using trainer_fixture::kDim;
using trainer_fixture::kRanks;
using trainer_fixture::Line;
using trainer_fixture::TrainerSession;

constexpr trainer_fixture::PhraseShape kShape{};
constexpr int kPhraseFrames = kShape.words * kShape.arcs_per_word * kShape.frames_per_arc;

class TrainerClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    groups_ = acoustic_fixture::LabelGaussians(session_.set());
    // A clustered model of two clusters, both the session's own prototypes,
    // so that the labeler's rank judgement is the one-cluster labeler's.
    acoustic_fixture::ModelSetOptions options = session_.options();
    options.trained_clusters = {session_.set(), session_.set()};
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(models_.path(), options));
    const acoustic_fixture::ModelSetLayout layout =
        acoustic_fixture::ModelSetPaths(models_.path(), options);
    ASSERT_EQ(aid_.open(layout.aid.c_str(), kStanzaReadOnly), 0);
    ASSERT_EQ(clustered_.init(layout.location.c_str(), layout.clustered_name.c_str(), -1,
                              layout.version.c_str(), kRanks, &aid_, 1),
              0);
    ASSERT_EQ(clustered_.numAMClusters(), 2);
    ASSERT_EQ(clustered_.get_dim(), kDim);
    clustered_.twistKnob(1);
    levels_.Set(Logfile::ENG, 1);
    levels_.Set(Logfile::TRN, 1);
  }

  // A trainer of the clustered labeler, in its initial cluster with no
  // evidence heard yet.
  adapt::Trainer& Fresh() {
    EXPECT_EQ(session_.MakeOnlineTrainer(), 0);
    adapt::Trainer& t = session_.trainer();
    clustered_.InitClusterProb();
    t.labeler = &clustered_;
    return t;
  }

  // One phrase of random arcs; the frames before `switch_at` are heard
  // through cluster `first`, the rest through `then` (the labeler has no
  // evidence, so the last cluster heard holds, as at an utterance's
  // start). Before the alignment the labeler is put in cluster `aligned_in`.
  // *changed: frames the transform changed on their way in.
  // enrol feeds the frames as the enrolment counts' mode does.
  void Phrase(uint64_t seed, int first, int then, int switch_at, int aligned_in, int* changed,
              bool enrol = false) {
    adapt::Trainer& t = session_.trainer();
    acoustic_fixture::Rng rng(seed);
    int frame = 0;
    *changed = 0;
    const bool whole = trainer_fixture::RandomArcPhrase(
        session_, rng, static_cast<int>(groups_.size()), kShape, [&](int16_t arc) {
          t.lastCluster = frame++ < switch_at ? first : then;
          std::vector<int16_t> row{arc};
          for (int16_t k = 0; static_cast<int>(row.size()) < kRanks; ++k)
            if (k != arc) row.push_back(k);
          const acoustic_fixture::DiagGaussian& g = groups_[static_cast<std::size_t>(arc)][0];
          std::vector<float> x(kDim);
          for (int i = 0; i < kDim; ++i)
            x[i] = static_cast<float>(g.mean[i] + std::sqrt(g.var[i]) * rng.Normal());
          const std::vector<float> in = x;
          if (enrol)
            t.saveFeatureVector(x.data(), nullptr);
          else
            t.applyMllr(x.data());
          if (x != in) *changed += 1;
          return session_.WriteRows(row);
        });
    ASSERT_TRUE(whole);
    clustered_.set_shared_acoustic(aligned_in, 0);
    trainer_fixture::AlignPhrase(t, kShape.words);
    clustered_.set_shared_acoustic(0, 0);
  }

  // The clustered labeler outlives the session's trainer, which points at it.
  fixtures::TempDir models_;
  Resolve aid_{"aid", 14, 30};
  RLabel3 clustered_;
  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}}};
  acoustic_fixture::GaussianGroups groups_;
  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
};

TEST_F(TrainerClusterTest, OnlyFramesOfTheTransformsOwnClusterAreTransformedAndLearnedFrom) {
  const std::string skipped =
      Line("Trainer::newPhrase", "Transform update skipped (heard through another cluster)");
  const std::string updated = Line("Trainer::newPhrase", "Transform updated");
  // Enough of the phrase left in the own room to estimate on.
  const int quarter = kPhraseFrames / 4;
  struct Case {
    const char* name;
    int first, then, switch_at;  // clusters the frames are heard through
    int aligned_in;              // the labeler's cluster at the alignment
    bool update;                 // an update is made
    int learned;                 // frames the update learns from
  };
  const Case cases[] = {
      {"all in the initial cluster", 0, 0, 0, 0, true, kPhraseFrames},
      {"none heard yet (a new session)", -1, -1, 0, 0, true, kPhraseFrames},
      {"all through another cluster", 1, 1, 0, 0, false, 0},
      {"another cluster, then the initial one", 1, 0, quarter, 0, true, kPhraseFrames - quarter},
      {"own frames, aligned while the labeler is in another cluster", 0, 0, 0, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapt::Trainer& t = Fresh();
    // A transform in force: an offset a frame of the room would show.
    t.transformActive = 1;
    for (float& v : t.b) v = 0.25f;
    const std::vector<float> A0 = t.A, b0 = t.b;
    const int fed_before = t.mllrFrameNum;
    int changed = 0;
    cap_.clear();
    Phrase(31, c.first, c.then, c.switch_at, c.aligned_in, &changed);
    const int own = c.first == 1 ? kPhraseFrames - c.switch_at : kPhraseFrames;
    EXPECT_EQ(changed, c.then == 1 ? 0 : own) << "only the own room's frames are transformed";
    EXPECT_EQ(fixtures::Traced(cap_, skipped), !c.update) << fixtures::Dump(cap_);
    EXPECT_EQ(fixtures::Traced(cap_, updated), c.update) << fixtures::Dump(cap_);
    EXPECT_EQ(t.mllrFrameNum - fed_before, c.learned);
    if (!c.update) {
      EXPECT_EQ(t.A, A0);
      EXPECT_EQ(t.b, b0);
      EXPECT_EQ(t.otherClusterPhrases, 1);
    } else {
      EXPECT_NE(t.b, b0);
      EXPECT_EQ(t.otherClusterPhrases, 0);
    }
    // Either way the phrase's frames are used up.
    EXPECT_EQ(t.releaseTime, t.writingTime - 1);
    EXPECT_EQ(t.phrases, 1);
  }
}

// The enrolment counts take the frames of every cluster: a phrase aligned
// while the labeler is in another cluster still counts.
TEST_F(TrainerClusterTest, EnrolmentCountsTakeEveryClustersFrames) {
  adapt::Trainer& t = Fresh();
  t.mode = ::Trainer::kFullSetUp;
  int changed = 0;
  cap_.clear();
  Phrase(32, 1, 1, 0, 1, &changed, true);
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(fixtures::Traced(cap_, "bin counts from time")) << fixtures::Dump(cap_);
  EXPECT_FALSE(fixtures::Traced(cap_, "heard through another cluster")) << fixtures::Dump(cap_);
  EXPECT_EQ(t.otherClusterPhrases, 0);
  EXPECT_EQ(t.phrases, 1);
}

// The cluster is the labeler's once it has evidence; at an utterance's
// start, before it has any, the one heard last holds (as the front end's
// normalisation decides); a new session's trainer has heard none.
TEST_F(TrainerClusterTest, TheClusterHeardLastHoldsUntilTheLabelerHearsAgain) {
  adapt::Trainer& t = Fresh();
  EXPECT_EQ(t.lastCluster, -1);
  t.transformActive = 1;
  for (float& v : t.b) v = 0.25f;
  const std::vector<float> frames = acoustic_fixture::SampleFrames(session_.set(), 5, 4);
  const int16_t* out[4];
  // Whether a frame fed now comes out transformed.
  auto transformed = [&t] {
    std::vector<float> x(kDim, 1.0f);
    t.applyMllr(x.data());
    return x != std::vector<float>(kDim, 1.0f);
  };
  struct Step {
    const char* what;
    int heard_in;  // the labeler hears pauses in this cluster (-1: a new utterance)
    bool transformed;
    int last;
  };
  const Step steps[] = {
      {"nothing heard in a new session", -1, true, -1},
      {"heard in the initial cluster", 0, true, 0},
      {"heard in another cluster", 1, false, 1},
      {"a new utterance, nothing heard yet", -1, false, 1},
      {"heard in the initial cluster again", 0, true, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.heard_in < 0) {
      clustered_.InitClusterProb();
    } else {
      clustered_.compute(frames.data(), out);
      clustered_.set_shared_acoustic(step.heard_in, 0);
    }
    ASSERT_EQ(clustered_.cluster_heard(), step.heard_in >= 0);
    EXPECT_EQ(transformed(), step.transformed);
    EXPECT_EQ(t.lastCluster, step.last);
    t.skipSilence();
    EXPECT_EQ(t.lastCluster, step.last);
  }
  // The front end's re-initialisation at a new call.
  EXPECT_EQ(t.initialize(kRanks, &clustered_), 0);
  EXPECT_EQ(t.lastCluster, -1);
}

}  // namespace
}  // namespace trainer_cluster_test

/*
 * Checks the labeler's ranked label lists against a plain reference that scores every prototype of
 * a level, with no pruning. The fixture writes a prototype set to disk and loads it into an
 * RLabel3; each test then feeds compute four frames a call. Exact comparison with the reference
 * makes sense only where the search widths drop nothing, so those tests widen the search and skip
 * frames that WithinDelta rejects, then require a minimum number of checked frames. The remaining
 * tests cover default widths, frames that reach no candidates, an unloaded labeler and the
 * evidence passed to a speech sink.
 */
#include <cmath>
#include <set>

#include "acoustic_fixture/vector_model.h"
#include "frontend/rlabel.h"
#include "frontend/rlabel_speech_sink.h"
#include "rlabel_test_fixture.h"

namespace rlabel_test {
namespace {

// Search widths at their maxima.
const std::vector<StanzaLine> kWidest = {
    {"Parameters", "RLabel_Level1_Cutoff", "2000"},
    {"Parameters", "RLabel_Level2_Cutoff", "5000"},
    {"Parameters", "RLabel_Level1_Delta", "100"},
    {"Parameters", "RLabel_Level2_Delta", "100"},
};

// Scores of every prototype of a level for frame x, as the labeler defines them.
std::vector<float> LevelScores(const PrototypeSet& set, int level, const float* x) {
  const int B = set.bands;
  const int P = set.band_prots;
  const auto& l = set.level[level];
  std::vector<float> out;
  for (int q = 0; q < l.count; ++q) {
    float s = 0.0f;
    for (int b = 0; b < B; ++b) {
      int first = 0;
      int count = 0;
      rlabel::BandDimensions(b, B, set.dim, &first, &count);
      const int j = l.index[static_cast<std::size_t>(q) * B + b];
      float a = set.bp[b * P + j];
      // With bv = -1/(2 var) and bm = -2 mean, v * x * (x + m) is the Gaussian exponent without
      // its mean squared part, which bp already holds. For mean 5, variance 1 and x = 5, bp is
      // -0.919 - 12.5 and this term adds 12.5, leaving -0.919. bp has one entry per band and
      // prototype, bv and bm one per dimension and prototype.
      for (int d = first; d < first + count; ++d)
        a += set.bv[d * P + j] * x[d] * (x[d] + set.bm[d * P + j]);
      s += a;
    }
    out.push_back(0.5f * (s + l.priors[q]));
  }
  return out;
}

// True when no L1 or L2 prototype scores more than delta below its level's
// best: nothing is pruned by the threshold.
bool WithinDelta(const PrototypeSet& set, const float* x, float delta) {
  for (int level = 0; level < 2; ++level) {
    const std::vector<float> s = LevelScores(set, level, x);
    // Each level needs at least one prototype, as the iterator is dereferenced. A score exactly
    // delta below the best still counts as within.
    const float best = *std::max_element(s.begin(), s.end());
    for (float v : s)
      if (v < best - delta) return false;
  }
  return true;
}

// count frames drawn from the set, pulled towards the centre of each
// dimension's band prototypes by factor pull, where the levels' scores lie
// close together.
std::vector<float> CentralFrames(const PrototypeSet& set, int count, uint64_t seed, float pull) {
  std::vector<float> frames = acoustic_fixture::SampleFrames(set, count, seed);
  const int P = set.band_prots;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int d = static_cast<int>(i % static_cast<std::size_t>(set.dim));
    float centre = 0.0f;
    // bm holds -2 times the mean, so -0.5 * bm gives the mean back. With centre 2 and pull 0.3, a
    // sampled value of 12 moves to 5; a pull of 1 would leave the frames as drawn.
    for (int j = 0; j < P; ++j) centre += -0.5f * set.bm[d * P + j];
    centre /= static_cast<float>(P);
    frames[i] = centre + pull * (frames[i] - centre);
  }
  return frames;
}

class RLabelComputeTest : public RLabelTest {
 protected:
  // Writes the set, builds the parameters and loads the labeler, returning init's result for the
  // test to assert on. The Resolve is a member, so it outlives a labeler local to the test body; a
  // second Load in the same test would replace it.
  int Load(RLabel3& labeler, const PrototypeSet& set, const std::vector<StanzaLine>& params,
           int max_ranks) {
    EXPECT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), set));
    model_ = Model(params, set.level[2].count);
    const int rc = labeler.init(dir_.path().c_str(), "set", -1, "0", max_ranks, model_.get(), 1);
    labeler.twistKnob(1);
    return rc;
  }
  std::unique_ptr<Resolve> model_;
};

TEST_F(RLabelComputeTest, RanksAsTheBruteForceScorerWhenNothingIsPruned) {
  const PrototypeSet set = acoustic_fixture::GenerateVectorSet({});
  RLabel3 labeler;
  ASSERT_EQ(Load(labeler, set, kWidest, 20), 0) << Dump();
  const std::vector<float> frames = CentralFrames(set, 400, 11, 0.3f);
  int checked = 0;
  std::set<int> tops;
  for (int call = 0; call < 100; ++call) {
    // Frames lie one after another, four to a call: with 39 dimensions, call 1 starts at float 156
    // and its frame 2 at 234.
    const float* x = frames.data() + static_cast<std::size_t>(call) * 4 * set.dim;
    const int16_t* out[4];
    ASSERT_EQ(labeler.compute(x, out), 0);
    for (int f = 0; f < 4; ++f) {
      const float* frame = x + f * set.dim;
      // The reference does not prune, so a frame where the threshold could drop a prototype has no
      // exact expected list.
      if (!WithinDelta(set, frame, 100.0f)) continue;
      ++checked;
      EXPECT_EQ(Labels(out[f]), BruteForceLabels(set, frame, 20)) << "call " << call << " frame "
                                                                  << f;
      tops.insert(out[f][1]);
    }
  }
  // Most frames keep every prototype within the widest delta, and they
  // reach many different labels.
  EXPECT_GE(checked, 300);
  // Guards against a pass in which all frames crowd around a few labels; the default set has 32.
  EXPECT_GE(tops.size(), 20u);
}

TEST_F(RLabelComputeTest, DefaultWidthsKeepTheBestLabel) {
  const PrototypeSet set = acoustic_fixture::GenerateVectorSet({});
  RLabel3 labeler;
  ASSERT_EQ(Load(labeler, set, {}, 20), 0) << Dump();
  const std::vector<float> frames = acoustic_fixture::SampleFrames(set, 200, 12);
  int same = 0;
  for (int call = 0; call < 50; ++call) {
    const float* x = frames.data() + static_cast<std::size_t>(call) * 4 * set.dim;
    const int16_t* out[4];
    labeler.compute(x, out);
    for (int f = 0; f < 4; ++f) {
      // Entry 0 is the length of the list and the labels follow, best first, so a list must not be
      // empty before entry 1 is read.
      ASSERT_GT(out[f][0], 0);
      ASSERT_LE(out[f][0], 20);
      same += out[f][1] == BruteForceLabels(set, x + f * set.dim, 1)[0];
    }
  }
  // Default widths may prune the path to the true best label, so up to 10 of the 200 frames may
  // differ.
  EXPECT_GE(same, 190);
}

TEST_F(RLabelComputeTest, OnePrototypeL1AndMoreRanksThanLabels) {
  acoustic_fixture::VectorSetOptions o = SmallOptions();
  o.n1 = 1;
  const PrototypeSet set = acoustic_fixture::GenerateVectorSet(o);
  ASSERT_EQ(set.level[0].count, 1);
  RLabel3 labeler;
  ASSERT_EQ(Load(labeler, set, kWidest, 50), 0) << Dump();
  const std::vector<float> frames = acoustic_fixture::SampleFrames(set, 40, 13);
  int checked = 0;
  for (int call = 0; call < 10; ++call) {
    const float* x = frames.data() + static_cast<std::size_t>(call) * 4 * set.dim;
    const int16_t* out[4];
    labeler.compute(x, out);
    for (int f = 0; f < 4; ++f) {
      if (!WithinDelta(set, x + f * set.dim, 100.0f)) continue;
      ++checked;
      EXPECT_EQ(out[f][0], 4);  // all four labels, fewer than the 50 asked for
      EXPECT_EQ(Labels(out[f]), BruteForceLabels(set, x + f * set.dim, 50));
    }
  }
  EXPECT_GE(checked, 30);
}

// B = D = 1, P = 2 (means -5 and +5): L2 prototype 0 (band prototype 0) has
// no children, L2 prototype 1 (band prototype 1) has both L3 prototypes.
PrototypeSet ChildlessSet() {
  // At x = -5, L2 prototype 0 scores 0.5 * (-0.919 - 1) = -0.96 and prototype 1 scores -25.96, so
  // the childless one leads by 25; at x = 5 the two swap. The counts give each parent's number of
  // children and add up to the size of the next level. Both L3 prototypes share a band prototype,
  // so their priors alone put label 0 ahead of label 1, by 0.5.
  PrototypeSet s;
  s.bands = 1;
  s.dim = 1;
  s.band_prots = 2;
  for (float mu : {-5.0f, 5.0f}) {
    s.bv.push_back(-0.5f);
    s.bm.push_back(-2.0f * mu);
    s.bp.push_back(static_cast<float>(-0.5 * std::log(2.0 * M_PI)) - mu * mu / 2.0f);
  }
  s.level[0] = {1, {0}, {-1.0f}};
  s.level[1] = {2, {0, 1}, {-1.0f, -1.0f}};
  s.level[2] = {2, {1, 1}, {-1.0f, -2.0f}};
  s.counts1 = {2};
  s.counts2 = {0, 2};
  s.l3map = {0, 1};
  s.label_words = 2;
  return s;
}

TEST_F(RLabelComputeTest, FrameWithoutCandidatesRepeatsThePreviousList) {
  RLabel3 labeler;
  ASSERT_EQ(Load(labeler, ChildlessSet(), {}, 20), 0) << Dump();
  const int16_t* out[4];
  const float first[4] = {-5.0f, 5.0f, -5.0f, -5.0f};
  labeler.compute(first, out);
  // No earlier list exists to repeat, so the first frame comes out empty. Frame 1 reaches the L3
  // prototypes, and frames 2 and 3 repeat its list.
  EXPECT_EQ(Labels(out[0]), std::vector<int>{});
  EXPECT_EQ(Labels(out[1]), (std::vector<int>{0, 1}));
  EXPECT_EQ(Labels(out[2]), (std::vector<int>{0, 1}));
  EXPECT_EQ(Labels(out[3]), (std::vector<int>{0, 1}));
  // No frame of this call has candidates, so the expected list can only come from the previous
  // call: it must survive between calls.
  const float second[4] = {-5.0f, -5.0f, -5.0f, -5.0f};
  labeler.compute(second, out);
  for (int f = 0; f < 4; ++f) EXPECT_EQ(Labels(out[f]), (std::vector<int>{0, 1})) << f;
}

// Even without a model, compute returns 0 and sets all four output pointers to readable lists of
// length zero.
TEST_F(RLabelComputeTest, UnloadedLabelerGivesEmptyLists) {
  RLabel3 labeler;
  const float frames[4] = {};
  const int16_t* out[4];
  EXPECT_EQ(labeler.compute(frames, out), 0);
  for (int f = 0; f < 4; ++f) EXPECT_EQ(out[f][0], 0);
}

class RecordingSink : public LabelerSpeechSink {
 public:
  bool Active() const override { return active; }
  // Copies the values out, so later checks do not depend on how long the caller's arrays live. Of
  // the scores and ids only the first entry is kept. The parameters hide the members of the same
  // name, hence this->.
  void Calculate_SpSilProbs_LogAdd(const float* scores, const int32_t* ids, const int32_t* counts,
                                   const float* floors, const float* best) override {
    ++calls;
    for (int t = 0; t < 4; ++t) {
      this->counts[t] = counts[t];
      this->floors[t] = floors[t];
      this->best[t] = best[t];
    }
    first_score = scores[0];
    first_id = ids[0];
  }
  bool active = false;
  int calls = 0;
  int32_t counts[4] = {};
  float floors[4] = {};
  float best[4] = {};
  float first_score = 0;
  int32_t first_id = -1;
};

TEST_F(RLabelComputeTest, ActiveSpeechDetectorReceivesTheFrameEvidence) {
  const PrototypeSet set = SmallSet();
  RLabel3 labeler;
  ASSERT_EQ(Load(labeler, set, kWidest, 3), 0) << Dump();
  RecordingSink sink;
  labeler.access2SpeechDet(&sink);
  const std::vector<float> frames = acoustic_fixture::SampleFrames(set, 8, 14);
  const int16_t* out[4];
  labeler.compute(frames.data(), out);
  EXPECT_EQ(sink.calls, 0);  // not ready yet

  // The sink was registered while inactive; from here on compute must call it without a new
  // registration. The loop starts again at the first four frames.
  sink.active = true;
  int checked = 0;
  for (int call = 0; call < 2; ++call) {
    const float* x = frames.data() + static_cast<std::size_t>(call) * 4 * set.dim;
    labeler.compute(x, out);
    for (int f = 0; f < 4; ++f) {
      const float* frame = x + f * set.dim;
      if (!WithinDelta(set, frame, 100.0f)) continue;
      ++checked;
      EXPECT_EQ(sink.counts[f], 8);  // every L3 prototype is a candidate
      EXPECT_EQ(sink.best[f], static_cast<float>(out[f][1]));
      // The score of the third (last output) label.
      const std::vector<float> l3 = LevelScores(set, 2, frame);
      // Several L3 prototypes can vote for one label, and the label's score is that of its best
      // one. The labeler was loaded with three ranks, so entry 3 is the last label.
      float third = -1e30f;
      for (int q = 0; q < 8; ++q)
        if (set.l3map[q] == out[f][3]) third = std::max(third, l3[q]);
      EXPECT_EQ(sink.floors[f], third);
    }
  }
  EXPECT_EQ(sink.calls, 2);
  EXPECT_GE(checked, 6);
  // Row 0 holds frame 0's candidates with their scores.
  const float* last = frames.data() + 4 * set.dim;
  // The sink now holds what the second call delivered, whose frame 0 is the fifth sampled frame.
  // Floats are compared exactly, so LevelScores must round as the labeler does; reordering its
  // sums could break this.
  ASSERT_GE(sink.first_id, 0);
  ASSERT_LT(sink.first_id, 8);
  EXPECT_EQ(sink.first_score, LevelScores(set, 2, last)[sink.first_id]);
}

}  // namespace
}  // namespace rlabel_test

/*
 * Checks a detector that scores each feature vector against a speech and a silence mixture, keeps
 * recent decisions in a window and reports when the state changes. A test sets the sizes, writes a
 * model to a temporary directory and lets init read it. After reset, which starts in the speech
 * state, process is called once per frame and leaves its result in went_silent, went_speaking and
 * current_state. A refused model must leave a detector that takes frames as speech, and the
 * captured log shows which warning was given.
 */
#include "frontend/sildet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "acoustic_fixture/silence_model.h"
#include "fixtures/trace_levels.h"

namespace {

using fixtures::Messages;
using acoustic_fixture::SilenceModelMixture;
using acoustic_fixture::UniformMixture;
using acoustic_fixture::WriteSilenceModel;

using fixtures::TraceLevels;

class SildetTest : public ::testing::Test {
 protected:
  // Writes the two mixtures and loads them into det with gaussians
  // Gaussians of dim values.
  int Load(Sildet& det, int gaussians, int dim, const SilenceModelMixture& speech,
           const SilenceModelMixture& silence) {
    std::string path = dir_.file("sil.mdl");
    EXPECT_TRUE(WriteSilenceModel(path, speech, silence));
    // The model file holds only floats and no counts, so init can check its size only against the
    // settings given here. loaded starts at 1 because init must clear it on failure, which a start
    // at 0 would hide.
    det.n_gaussians = gaussians;
    det.n_dim = dim;
    det.loaded = 1;
    return det.init(path.c_str());
  }
  // Two Gaussians per mixture: speech around +1 (and far away at +50),
  // silence around -1 (and -50), unit variances.
  void LoadPlusMinus(Sildet& det, int dim) {
    SilenceModelMixture speech = UniformMixture(2, dim, 1.0f, 1.0f);
    SilenceModelMixture silence = UniformMixture(2, dim, -1.0f, 1.0f);
    // Means lie Gaussian by Gaussian, so index dim + k is value k of the second Gaussian. With dim
    // 6 the loop sets 6 to 11 and leaves 0 to 5 at +1 or -1.
    for (int k = 0; k < dim; ++k) {
      speech.means[dim + k] = 50.0f;
      silence.means[dim + k] = -50.0f;
    }
    // A failing ASSERT_EQ leaves only this helper; the calling test goes on with its next
    // statement.
    ASSERT_EQ(Load(det, 2, dim, speech, silence), Sildet::kLoaded);
  }

  Morvind holder_;
  fixtures::TempDir dir_;
  fixtures::LogCapture cap_;
  TraceLevels levels_;
};

constexpr int kDim = 6;
const std::vector<float> kSildetSpeech(kDim, 1.0f);
const std::vector<float> kSildetSilence(kDim, -1.0f);
const std::vector<float> kTie(kDim, 0.0f);

// Feeds n frames of features with report 1; the frame numbers (1-based,
// counted from the first of these) at which transitions were reported.
struct Reports {
  std::vector<int> silent;
  std::vector<int> speaking;
};
Reports Feed(Sildet& det, const std::vector<float>& features, int n) {
  Reports r;
  for (int i = 1; i <= n; ++i) {
    // The flags describe only the frame just processed, so they must be read before the next call.
    det.process(features.data(), 1);
    if (det.went_silent) r.silent.push_back(i);
    if (det.went_speaking) r.speaking.push_back(i);
  }
  return r;
}

TEST_F(SildetTest, BestGaussianOfEachMixtureDecidesAndTiesAreSpeech) {
  Sildet det;
  LoadPlusMinus(det, kDim);
  EXPECT_EQ(det.lik(kSildetSpeech.data()), 1);
  EXPECT_EQ(det.lik(kSildetSilence.data()), 0);
  EXPECT_EQ(det.lik(kTie.data()), 1) << "equal best scores count as speech";
  // Each value 49 is 1 away from the second speech mean, 48 from the first and 50 from the nearest
  // silence mean. Over six values the squared distances are 6, 13824 and 15000.
  std::vector<float> far(kDim, 49.0f);
  EXPECT_EQ(det.lik(far.data()), 1) << "the second speech Gaussian is the best one here";
  far.assign(kDim, -49.0f);
  EXPECT_EQ(det.lik(far.data()), 0);
}

TEST_F(SildetTest, ScoreIsConstantLessWeightedSquaredDistance) {
  Sildet det;
  // score takes no length, so a model of three dimensions is loaded to fix it. The sum itself uses
  // the means and inverses passed in.
  ASSERT_EQ(Load(det, 1, 3, UniformMixture(1, 3, 0, 1), UniformMixture(1, 3, 0, 1)),
            Sildet::kLoaded);
  const float x[3] = {1, 2, 3};
  const float mean[3] = {0, 0, 0};
  const float inverse[3] = {1, 0.5f, 2};
  // The terms are 1 * 1, 4 * 0.5 and 9 * 2, which gives 10 - 21 = -11. The sum has no factor of
  // one half.
  EXPECT_FLOAT_EQ(det.score(x, mean, inverse, 10.0f), 10.0f - (1 + 2 + 18));
}

TEST_F(SildetTest, VariancesEnterScoresThroughLogDeterminantAndInverse) {
  // One dimension: speech N(0, 1) against silence N(0, 4). Speech wins
  // while x^2 * 3/4 <= ln 4, that is |x| <= 1.3596.
  SilenceModelMixture speech = UniformMixture(1, 1, 0, 1);
  SilenceModelMixture silence = UniformMixture(1, 1, 0, 4);
  Sildet det;
  ASSERT_EQ(Load(det, 1, 1, speech, silence), Sildet::kLoaded);
  // 1.35 gives 0.75 * 1.8225 = 1.367, just below ln 4 = 1.386, and 1.37 gives 1.408, just above
  // it. At 0 only the determinants differ, and the narrower speech Gaussian wins.
  const struct {
    float x;
    int decision;
  } cases[] = {{0, 1}, {1.35f, 1}, {-1.35f, 1}, {1.37f, 0}, {-1.37f, 0}, {5, 0}};
  for (const auto& c : cases) EXPECT_EQ(det.lik(&c.x), c.decision) << c.x;
}

TEST_F(SildetTest, PriorsAddTheMixtureWeights) {
  // Identical Gaussians everywhere; only the weights differ: speech 1:1,
  // silence 3:1, so silence's best Gaussian carries the larger weight.
  SilenceModelMixture speech = UniformMixture(2, 1, 0, 1);
  SilenceModelMixture silence = UniformMixture(2, 1, 0, 1);
  silence.weights = {3, 1};
  const float x = 0.5f;
  for (int priors : {0, 1}) {
    Sildet det;
    // Set before Load so that init sees it. With 0 the best scores are equal and the tie goes to
    // speech; with 1 the distances are still equal, but the silence weight of 3 outdoes the speech
    // weight of 1.
    det.use_priors = priors;
    ASSERT_EQ(Load(det, 2, 1, speech, silence), Sildet::kLoaded);
    EXPECT_EQ(det.lik(&x), priors ? 0 : 1) << "priors " << priors;
  }
}

TEST_F(SildetTest, IgnoredEnergyFeaturesDoNotCount) {
  constexpr int kD = 39;
  Sildet det;
  LoadPlusMinus(det, kD);
  // 0.1 lies a little nearer to speech: 0.81 against 1.21 per value, a lead of 0.4 each or 15.6
  // over 39 values. A single -100 adds 101 * 101 = 10201 for speech against 99 * 99 = 9801 for
  // silence, so one counted position is enough to turn the decision.
  const std::vector<float> base(kD, 0.1f);
  // The flag is set after the load and still takes effect, unlike the sizes and the window length.
  det.ignore_energy_features = 1;
  // The temporary vectors live until the end of the full expression, so their data pointers hold
  // for the whole call.
  const float before = det.score(base.data(), std::vector<float>(kD, 1.0f).data(),
                                 std::vector<float>(kD, 1.0f).data(), 0.0f);
  // The ignored positions lie thirteen apart. The score must match exactly, not just closely,
  // because a skipped value leaves the very same terms to add.
  for (int position : {11, 24, 37}) {
    std::vector<float> x = base;
    x[position] = -100.0f;
    EXPECT_EQ(det.lik(x.data()), 1) << position;
    EXPECT_EQ(det.score(x.data(), std::vector<float>(kD, 1.0f).data(),
                        std::vector<float>(kD, 1.0f).data(), 0.0f),
              before)
        << position;
  }
  // Both neighbours of each ignored position and the two ends still count, which catches an index
  // that is off by one.
  for (int position : {0, 10, 12, 23, 25, 36, 38}) {
    std::vector<float> x = base;
    x[position] = -100.0f;
    EXPECT_EQ(det.lik(x.data()), 0) << position;
  }
  det.ignore_energy_features = 0;
  std::vector<float> x = base;
  x[11] = -100.0f;
  EXPECT_EQ(det.lik(x.data()), 0) << "counted again once the flag is off";
}

TEST_F(SildetTest, NothingIsReportedWhileTheWindowFillsOrTheHoldOffLasts) {
  // Silence from the start: the first report is the end of speech, at the
  // frame that fills the window or ends the hold-off, whichever is later.
  const struct {
    // The expected frame is the larger of the hold-off and the window of 30: 10 still gives 30,
    // while 31 gives 31. A negative hold-off acts like none.
    int holdoff;
    int first_report;
  } cases[] = {{0, 30}, {-5, 30}, {10, 30}, {30, 30}, {31, 31}, {50, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holdoff);
    Sildet det;
    LoadPlusMinus(det, kDim);
    det.reset(c.holdoff);
    // A run starts in speech, so silence from the first frame is a change to report and not the
    // initial state.
    EXPECT_EQ(det.current_state, 1);
    for (int i = 1; i < c.first_report; ++i) {
      det.process(kSildetSilence.data(), 1);
      ASSERT_EQ(det.went_silent, 0) << "frame " << i;
      ASSERT_EQ(det.current_state, 1) << "frame " << i;
    }
    det.process(kSildetSilence.data(), 1);
    EXPECT_EQ(det.went_silent, 1);
    EXPECT_EQ(det.current_state, 0);
  }
}

TEST_F(SildetTest, SpeechNeedsTwentyOfThirtyAndSilenceFewerThanTen) {
  Sildet det;
  LoadPlusMinus(det, kDim);
  det.reset(0);
  EXPECT_EQ(Feed(det, kSildetSilence, 30).silent, std::vector<int>{30});
  // The window holds 30 silences: the 20th speech frame makes 20 of 30.
  Reports r = Feed(det, kSildetSpeech, 25);
  // The five speech frames after the 20th add no second report, since the state has already
  // changed.
  EXPECT_EQ(r.speaking, std::vector<int>{20});
  EXPECT_EQ(det.speech_count, 25);
  // Window: 5 silences, 25 speech. Silence replaces the 5 old silences
  // first, then 16 more speech frames must leave: 9 of 30 after 21.
  r = Feed(det, kSildetSilence, 30);
  // After 20 silences ten speech frames are still in the window, which is not fewer than ten, so
  // the state holds for one more frame.
  EXPECT_EQ(r.silent, std::vector<int>{21});
  EXPECT_TRUE(r.speaking.empty());
  // Ties count as speech.
  EXPECT_EQ(Feed(det, kTie, 30).speaking, std::vector<int>{20});
}

TEST_F(SildetTest, WithoutReportCountsMoveButStateStays) {
  Sildet det;
  LoadPlusMinus(det, kDim);
  det.reset(0);
  // Sixty frames fill the window twice and no hold-off is set, so only the report argument of 0
  // keeps the state. The 0 returned by process is the decision for the frame, not the state, which
  // stays 1.
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(det.process(kSildetSilence.data(), 0), 0);
    ASSERT_EQ(det.current_state, 1);
    ASSERT_EQ(det.went_silent, 0);
  }
  EXPECT_EQ(det.speech_count, 0);
  // The counts were kept: the first reporting frame ends speech at once.
  det.process(kSildetSilence.data(), 1);
  EXPECT_EQ(det.went_silent, 1);
  // A frame without report clears the flags and leaves the state.
  det.process(kSildetSpeech.data(), 0);
  EXPECT_EQ(det.went_silent, 0);
  EXPECT_EQ(det.current_state, 0);
}

TEST_F(SildetTest, TransitionsAreTracedAtSigLevelThree) {
  Sildet det;
  LoadPlusMinus(det, kDim);
  det.reset(0);
  levels_.Set(Logfile::SIG, 2);
  // This run makes the same transition as the one below, so only the level accounts for the absent
  // trace.
  Feed(det, kSildetSilence, 30);
  EXPECT_FALSE(fixtures::Traced(cap_, "Sildet::"));
  levels_.Set(Logfile::SIG, 3);
  // Puts the state back to speech; without it the second run of silence would change nothing and
  // trace nothing.
  det.reset(0);
  Feed(det, kSildetSilence, 30);
  EXPECT_TRUE(fixtures::Traced(cap_, "Sildet:: spchcnt=0, currstat=0, sp_2_sil=1, sil_2_sp=0"));
}

// A model file whose size disagrees with the settings is refused, like a
// missing one: no model, the front end's mark cleared, frames pass as
// speech and nothing is ever reported.
TEST_F(SildetTest, ModelFileOfAnotherSizeIsRefused) {
  const std::string path = dir_.file("sil.mdl");
  ASSERT_TRUE(WriteSilenceModel(path, UniformMixture(4, 39, 1, 1), UniformMixture(4, 39, -1, 1)));
  const std::string exact = fixtures::ReadFile(path);
  // Two mixtures of 4 Gaussians, each with 39 means, 39 variances and one weight of four bytes: 2
  // * 4 * 79 * 4 = 2528 bytes.
  ASSERT_EQ(exact.size(), 2u * 4 * (2 * 39 + 1) * 4);
  const struct {
    const char* name;
    std::string bytes;
    int rc;
  } cases[] = {
      {"exact", exact, Sildet::kLoaded},
      {"one float short", exact.substr(0, exact.size() - 4), Sildet::kNoModel},
      {"one float long", exact + std::string(4, '\0'), Sildet::kNoModel},
      {"one byte long", exact + "x", Sildet::kNoModel},
      {"empty", "", Sildet::kNoModel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cap_.clear();
    ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
    Sildet det;
    // n_dim keeps its constructed value. The exact row fits only if that is 39, since 4 Gaussians
    // of 39 values make up the 2528 bytes.
    det.n_gaussians = 4;
    det.loaded = 1;
    EXPECT_EQ(det.init(path.c_str()), c.rc);
    EXPECT_EQ(det.HasModel(), c.rc == Sildet::kLoaded);
    EXPECT_EQ(det.loaded, c.rc == Sildet::kLoaded ? 1 : 0);
    auto warnings = Messages(cap_, KDZAE0088W);
    if (c.rc == Sildet::kLoaded) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Sildet::init: Failed to read file '" + path + "'."),
              std::string::npos);
    det.reset(0);
    std::vector<float> silence(39, -1.0f);
    // A hundred frames go well past the window of 30 with no hold-off, so a detector with a model
    // would have reported silence by now.
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(det.process(silence.data(), 1), 1);
      ASSERT_EQ(det.went_silent, 0);
    }
    EXPECT_EQ(det.current_state, 1);
  }
}

TEST_F(SildetTest, MissingModelFileIsReportedAndLeavesNoModel) {
  Sildet det;
  det.n_gaussians = 4;
  det.loaded = 1;
  const std::string path = dir_.file("none.mdl");
  EXPECT_EQ(det.init(path.c_str()), Sildet::kNoModel);
  EXPECT_FALSE(det.HasModel());
  EXPECT_EQ(det.loaded, 0);
  // A file that cannot be opened has its own warning; KDZAE0088W is for one that was opened but
  // refused.
  auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Sildet::init: Failed to open file '" + path + "'."),
            std::string::npos);
  // A directory is no model file either.
  cap_.clear();
  // The same det is used again after the failed init. A directory must count as a failure to open
  // and not as a file of the wrong size.
  EXPECT_EQ(det.init(dir_.path().c_str()), Sildet::kNoModel);
  EXPECT_EQ(Messages(cap_, KDZAE0004W).size(), 1u);
}

TEST_F(SildetTest, UnusableValuesOrSettingsAreRefused) {
  const float nan = std::nanf("");
  // The rows index flat arrays of two Gaussians with three values each, so 3 is the first value of
  // the second Gaussian and 5 its last. 1e-45f is positive, but its reciprocal, about 7e44, is
  // beyond the range of a float, so a check for zero or less would not catch it.
  const struct {
    const char* name;
    int use_priors;
    int window;
    // Lambdas without captures convert to this plain function pointer. Each changes one mixture,
    // except in the last row, which is refused for its window alone.
    void (*spoil)(SilenceModelMixture& speech, SilenceModelMixture& silence);
  } cases[] = {
      {"zero variance", 0, 30, [](SilenceModelMixture& s, SilenceModelMixture&) { s.variances[3] = 0; }},
      {"negative variance", 0, 30,
       [](SilenceModelMixture&, SilenceModelMixture& q) { q.variances[0] = -1; }},
      {"infinite variance", 0, 30,
       [](SilenceModelMixture&, SilenceModelMixture& q) { q.variances[5] = INFINITY; }},
      {"tiny variance", 0, 30,
       [](SilenceModelMixture& s, SilenceModelMixture&) { s.variances[1] = 1e-45f; }},
      {"mean not a number", 0, 30,
       [](SilenceModelMixture& s, SilenceModelMixture&) { s.means[2] = std::nanf(""); }},
      {"negative weight with priors", 1, 30,
       [](SilenceModelMixture& s, SilenceModelMixture&) { s.weights[0] = -1; }},
      {"weights summing to zero with priors", 1, 30,
       [](SilenceModelMixture&, SilenceModelMixture& q) { q.weights = {0, 0}; }},
      {"empty window", 0, 0, [](SilenceModelMixture&, SilenceModelMixture&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cap_.clear();
    SilenceModelMixture speech = UniformMixture(2, 3, 1, 1);
    SilenceModelMixture silence = UniformMixture(2, 3, -1, 1);
    c.spoil(speech, silence);
    Sildet det;
    // Both settings go in before Load, because the refusal has to come from init and not from a
    // later frame.
    det.use_priors = c.use_priors;
    det.window_length = c.window;
    EXPECT_EQ(Load(det, 2, 3, speech, silence), Sildet::kNoModel);
    EXPECT_FALSE(det.HasModel());
    EXPECT_EQ(det.loaded, 0);
    EXPECT_EQ(Messages(cap_, KDZAE0088W).size(), 1u);
  }
  // Without priors the weights are not used.
  SilenceModelMixture speech = UniformMixture(2, 3, 1, 1);
  speech.weights = {-1, nan};
  Sildet det;
  EXPECT_EQ(Load(det, 2, 3, speech, UniformMixture(2, 3, -1, 1)), Sildet::kLoaded);
}

TEST_F(SildetTest, LaterSettingChangesDoNotReachALoadedModel) {
  Sildet det;
  LoadPlusMinus(det, kDim);
  // The feature vectors hold six values, so following the new n_dim would read far past their end.
  // lik has to use the size taken at the load, which Dimension returns.
  det.n_dim = 1000;
  det.n_gaussians = 1000;
  det.window_length = 100000;
  EXPECT_EQ(det.Dimension(), kDim);
  EXPECT_EQ(det.lik(kSildetSilence.data()), 0);
  det.reset(0);
  // Even a reset after the change keeps the window at 30 frames.
  EXPECT_EQ(Feed(det, kSildetSilence, 30).silent, std::vector<int>{30});
}

TEST_F(SildetTest, SettingsComeFromTheParametersWithTheirDefaults) {
  Sildet defaults;
  Sildet set;
  {
    std::string file = dir_.file("empty.ini");
    // The stanza exists but has none of the detector's keys, so each setting has to take its
    // default.
    ASSERT_TRUE(fixtures::WriteFile(file, "Parameters:\n\tOther = 1\n"));
    Resolve r("test", 1, 0);
    ASSERT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);
    defaults.ReadSettings(r);
  }
  {
    std::string file = dir_.file("set.ini");
    // The seven values differ from each other and from their defaults, so a key read into the
    // wrong field shows up below.
    ASSERT_TRUE(fixtures::WriteFile(file,
                                    "Parameters:\n"
                                    "\tSigPro_SilDet_ngaussians = 8\n"
                                    "\tSigPro_SilDet_ndim = 13\n"
                                    "\tSigPro_SilDet_prior_in_ll_score = 1\n"
                                    "\tSigPro_SilDet_desicionbuffersize = 40\n"
                                    "\tSigPro_SilDet_silcountceil = 12\n"
                                    "\tSigPro_SilDet_speechcountfloor = 25\n"
                                    "\tSigPro_SilDet_speechprefix = 50\n"));
    Resolve r("test", 1, 0);
    ASSERT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);
    set.ReadSettings(r);
  }
  // Lists the fields in the order of the keys in set.ini, so the expected vectors can be read
  // against it.
  auto fields = [](const Sildet& d) {
    return std::vector<int>{d.n_gaussians,     d.n_dim,        d.use_priors,   d.window_length,
                            d.silence_ceiling, d.speech_floor, d.speech_prefix};
  };
  EXPECT_EQ(fields(defaults), (std::vector<int>{4, 39, 0, 30, 10, 20, 30}));
  EXPECT_EQ(fields(set), (std::vector<int>{8, 13, 1, 40, 12, 25, 50}));
}

TEST_F(SildetTest, ConstructionHoldsNoModel) {
  Sildet det;
  EXPECT_EQ(det.n_gaussians, 0);
  EXPECT_EQ(det.loaded, 0);
  EXPECT_FALSE(det.HasModel());
  // A detector that was never loaded can already be called: frames pass as speech, as they do
  // after a refused model.
  EXPECT_EQ(det.process(kSildetSilence.data(), 1), 1);
  EXPECT_EQ(det.compute(0), 1);
}

}  // namespace

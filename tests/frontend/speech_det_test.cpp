/*
 * Runs a SpeechDet over made-up frames and checks at which frame its decision flips, what evidence
 * and costs it computes, and which debug files it leaves. The fixture writes generated model
 * files, loads a detector with a list of settings and starts a cell; the decision tests then feed
 * it blocks of four frames. Input takes one of two routes: arrays passed to findSpeech, or rows
 * handed to the detector's scoring call and picked up by findSpeech(nullptr, nullptr). Loading,
 * init_Storage and initialize_cell come in that order before the first block, and the run,
 * decision and frame number carry over between blocks.
 */
#include "frontend/speech_det.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/message_ids.h"
#include "frontend/math_lookup.h"
#include "frontend/rlabel_speech_sink.h"
#include "frontend/sil_det3.h"
#include "speech_det_test_util.h"

namespace {

using acoustic_fixture::StanzaLine;
using speech_det_test::Labeler;
using speech_det_test::SmallSet;

// Each level fills every input value of a frame; with the generated models 0 is decided as silence
// and 2 as speech.
constexpr float kSilenceLevel = 0.0f;
constexpr float kSpeechLevel = 2.0f;

// Member order matters: labeler_ and files_ are built from set_, so set_ stands first, and det_
// stands last so that it is destroyed while the Resolve and the labeler's priors still exist.
class SpeechDetRun : public speech_det_test::SpeechDetTest {
 protected:
  SpeechDetRun() : set_(SmallSet()), labeler_(set_), files_(acoustic_fixture::DefaultSpeechDet(set_)) {}

  // A loaded detector with the settings given, storage set and the first
  // cell initialised.
  void Start(const std::vector<StanzaLine>& settings, SilDet3* sil = nullptr) {
    auto lines = SingleMapLines(files_);
    // The settings follow the two file lines, so a test names only the parameters it changes and
    // the rest keep their defaults.
    lines.insert(lines.end(), settings.begin(), settings.end());
    resolve_ = Plain(lines);
    ASSERT_EQ(det_.init_speechDetection(resolve_.get(), labeler_.facts), 0) << Dump();
    ASSERT_EQ(det_.init_Storage(8, 8, sil), 0);
    det_.active = 1;
    det_.initialize_cell(1);
  }
  // Four frames whose every input value is value; the decisions.
  std::vector<int> Feed(float value) {
    std::vector<float> obs(4 * 9, value);
    // The label width depends on the number of classes, so it is asked of the detector: three
    // values per class, 6 with two classes and 9 with three.
    std::vector<float> lab(static_cast<std::size_t>(4 * det_.labDim()), value);
    const int32_t* d = det_.findSpeech(obs.data(), lab.data());
    EXPECT_NE(d, nullptr);
    return d ? std::vector<int>(d, d + 4) : std::vector<int>{};
  }
  // Feeds the values of frames four at a time; the frame numbers at which
  // the decision changed.
  std::vector<int> Changes(const std::vector<float>& frames) {
    // Frame numbers count from the start of frames, not from the start of the cell, so a second
    // call in one test starts again at 0. Each block must yield decisions, which rules out blocks
    // that a restart skips.
    std::vector<int> at;
    // Starting from the decision in force keeps a state left by an earlier call from being
    // reported as a change at frame 0.
    int last = det_.decision;
    // Only whole blocks are fed; a remainder of one to three frames is dropped, so the tests use
    // lengths that divide by four.
    for (std::size_t f = 0; f + 4 <= frames.size(); f += 4) {
      std::vector<float> obs(4 * 9);
      std::vector<float> lab(static_cast<std::size_t>(4 * det_.labDim()));
      for (int t = 0; t < 4; ++t) {
        std::fill(obs.begin() + 9 * t, obs.begin() + 9 * (t + 1), frames[f + t]);
        std::fill(lab.begin() + det_.labDim() * t, lab.begin() + det_.labDim() * (t + 1),
                  frames[f + t]);
      }
      const int32_t* d = det_.findSpeech(obs.data(), lab.data());
      for (int t = 0; t < 4; ++t) {
        if (d[t] != last) at.push_back(static_cast<int>(f) + t);
        last = d[t];
      }
    }
    return at;
  }
  static std::vector<float> Frames(int silent, int speaking) {
    std::vector<float> v(static_cast<std::size_t>(silent), kSilenceLevel);
    v.insert(v.end(), static_cast<std::size_t>(speaking), kSpeechLevel);
    return v;
  }

  acoustic_fixture::PrototypeSet set_;
  Labeler labeler_;
  acoustic_fixture::SpeechDetFiles files_;
  std::unique_ptr<Resolve> resolve_;
  SpeechDet det_;
};

// Five speaking frames, 8 to 12, fill the run, but it is examined only when the next frame
// arrives. The change is therefore reported at 13 and dated back by the run and half the window:
// 13 - 5 - 1 / 2 = 8, with the half rounded down to 0. A run length of -1 afterwards means no run
// is open.
TEST_F(SpeechDetRun, SpeechIsDecidedAtTheSixthFrameCheckAndDatedBack) {
  // W = 1: frames 8.. speak; the run of five is complete after frame 12 and
  // frame 13's check decides.
  Start({{"Parameters", "SigPro_SpchDet_Window_Length", "1"}});
  EXPECT_EQ(Changes(Frames(8, 12)), std::vector<int>{13});
  EXPECT_EQ(det_.changeFrame, 13 - 5 - 0);
  EXPECT_EQ(det_.speechStart, 8);
  EXPECT_EQ(det_.runLength, -1);
}

// The smoothing window delays the evidence, so half of it is taken off as well: with W = 4 a
// decision at frame 20 would be dated 20 - 5 - 2 = 13. The result is compared with the frame
// actually reported, as the smoothing decides when the run starts.
TEST_F(SpeechDetRun, ChangeFrameTakesHalfTheWindowAndStopsAtZero) {
  Start({{"Parameters", "SigPro_SpchDet_Window_Length", "4"}});
  const std::vector<int> at = Changes(Frames(12, 16));
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(det_.changeFrame, at[0] - 5 - 2);

  // Speech from the first frame with W = 10: 5 - 5 - 5 floors at 0.
  SpeechDet fresh;
  resolve_ = Plain(SingleMapLines(files_));
  ASSERT_EQ(fresh.init_speechDetection(resolve_.get(), labeler_.facts), 0);
  ASSERT_EQ(fresh.init_Storage(8, 8, nullptr), 0);
  fresh.initialize_cell(1);
  // Four frames of nine observations and of six label values, three for each of the two classes.
  std::vector<float> obs(36, kSpeechLevel), lab(24, kSpeechLevel);
  const int32_t* d = fresh.findSpeech(obs.data(), lab.data());
  // The first call covers frames 0 to 3 and cannot complete a run; only the second result, frames
  // 4 to 7, is examined, so d[1] belongs to frame 5.
  d = fresh.findSpeech(obs.data(), lab.data());
  EXPECT_EQ(d[1], 1);  // frame 5
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(fresh.changeFrame, 0);
  EXPECT_EQ(fresh.speechStart, 0);
}

// With the minimum time 8 above the maximum 6 the run still ends at five frames. Frames 0 to 4
// fill it, the check at frame 5 decides, and 5 - 5 - 0 dates the change to frame 0.
TEST_F(SpeechDetRun, MaximumBelowMinimumDecidesOnlyAtARunOfFive) {
  Start({{"Parameters", "SigPro_SpchDet_Window_Length", "1"},
         {"Parameters", "SigPro_SpchDet_MinDecision_Time", "8"},
         {"Parameters", "SigPro_SpchDet_MaxDecision_Time", "6"}});
  EXPECT_EQ(Changes(Frames(0, 8)), std::vector<int>{5});
  EXPECT_EQ(det_.changeFrame, 0);
}

TEST_F(SpeechDetRun, RunOfFiveEndsEvenWithoutADecision) {
  // No threshold is ever passed: the run ends at five and starts again.
  Start({{"Parameters", "SigPro_SpchDet_Window_Length", "1"},
         {"Parameters", "SigPro_SpchDet_MinDecision_Time", "8"},
         {"Parameters", "SigPro_SpchDet_MaxDecision_Time", "6"},
         {"Parameters", "SigPro_SpchDet_MinDecision_Threshold", "1e20"}});
  // Frames 0 to 3 leave a run of four, one short of the length at which it is checked.
  Feed(kSpeechLevel);
  EXPECT_EQ(det_.runLength, 4);
  // Frame 5's check ends the run of five; frames 5 to 7 start another.
  EXPECT_EQ(Feed(kSpeechLevel), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(det_.runLength, 3);
}

// The two thresholds lie far apart so that the one in use shows in the decisions: 0.5 is passed at
// once, while 1e20 is out of reach and holds back 24 frames of plain speech. An argument of 2
// after the prompt has ended leaves the normal threshold in force.
TEST_F(SpeechDetRun, PlayThresholdOnlyWhileAPromptPlays) {
  Start({{"Parameters", "SigPro_SpchDet_Window_Length", "1"},
         {"Parameters", "SigPro_SpchDet_MinDecision_Threshold", "0.5"},
         {"Parameters", "SigPro_SpchDet_PlayMinDecision_Threshold", "1e20"}});
  EXPECT_EQ(det_.activeThreshold(), 0.5f);
  det_.PromptPlaying(1);
  EXPECT_EQ(det_.activeThreshold(), 1e20f);
  EXPECT_EQ(Changes(Frames(0, 24)), std::vector<int>{});
  det_.PromptPlaying(0);
  EXPECT_EQ(det_.activeThreshold(), 0.5f);
  EXPECT_EQ(Changes(Frames(0, 12)).size(), 1u);
  det_.PromptPlaying(2);
  EXPECT_EQ(det_.activeThreshold(), 0.5f);
}

// The rule is the same in both directions. Silence starts at frame 12, its run of five ends with
// frame 16, and the check at 17 dates the change to 17 - 5 - 0 = 12. speechStart keeps the start
// of the speech, frame 0, and does not follow the change back to silence.
TEST_F(SpeechDetRun, SilenceAfterSpeechIsDecidedToo) {
  Start({{"Parameters", "SigPro_SpchDet_Window_Length", "1"}});
  std::vector<float> frames = Frames(0, 12);
  for (int i = 0; i < 12; ++i) frames.push_back(kSilenceLevel);
  EXPECT_EQ(Changes(frames), (std::vector<int>{5, 17}));
  EXPECT_EQ(det_.changeFrame, 12);
  EXPECT_EQ(det_.speechStart, 0);
}

// A class record holds three floats: the log share of candidates, the scaled score less the total,
// and a third that is 0 here. Class 0 fills r[0] to r[2] and class 1 fills r[3] to r[5].
TEST_F(SpeechDetRun, ClassWithoutCandidatesGetsTheFloorEvidence) {
  Start({});
  // Candidates of class 1 only (prototypes whose label is not 0).
  std::vector<int> speech_prots;
  for (int q = 0; q < set_.level[2].count; ++q)
    if (set_.l3map[q] != 0) speech_prots.push_back(q);
  ASSERT_GE(speech_prots.size(), 2u);
  const int row = labeler_.facts.rowLength;
  std::vector<float> scores(static_cast<std::size_t>(4 * row), 0.0f);
  std::vector<int32_t> ids(static_cast<std::size_t>(4 * row), 0);
  const int32_t counts[4] = {2, 2, 2, 2};
  const float floors[4] = {-50, -50, -50, -50};
  const float best[4] = {};
  // All four frames get the same two candidates, so any frame's record would show the same
  // numbers.
  for (int t = 0; t < 4; ++t) {
    scores[t * row] = -20;
    scores[t * row + 1] = -25;
    ids[t * row] = speech_prots[0];
    ids[t * row + 1] = speech_prots[1];
  }
  det_.sink()->Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, best);

  Math_Lookup m;
  m.init();
  // Scores are scaled by 0.2 before they are summed, so class 1 gets log(e^-4 + e^-5), about -3.69
  // before the share of kNoScore.
  const double s1 = m.logadd(0.2 * -25.0, m.logadd(0.2 * -20.0, SpeechDet::kNoScore));
  // Class 0 enters the total as kNoScore, not as its floor. The floor, 0.2 * -50 = -10, is used
  // only for its own record, giving about -10 + 3.69 = -6.31.
  const float all = static_cast<float>(m.logadd(SpeechDet::kNoScore, static_cast<float>(s1)));
  const float* r = det_.classRecord(2);
  EXPECT_FLOAT_EQ(r[0], std::log(1.0f / 4.0f));  // ln(1 / (total + K))
  EXPECT_FLOAT_EQ(r[1], 0.2f * -50 - all);
  EXPECT_EQ(r[2], 0.0f);
  // One is added to each class count and K = 2 to the total, so two of two candidates give (2 + 1)
  // / (2 + 2) and none gives 1 / 4. The logarithm thus never sees a zero.
  EXPECT_FLOAT_EQ(r[3], std::log(3.0f / 4.0f));
  EXPECT_FLOAT_EQ(r[4], static_cast<float>(s1) - all);
  EXPECT_EQ(r[5], 0.0f);
}

// With normalisation off the count goes into the record as it is, so no candidates give 0 and not
// a logarithm. The ids of -1 are never looked up, since every frame's count is 0.
TEST_F(SpeechDetRun, RawCountsWithoutNormalisation) {
  Start({{"Parameters", "SigPro_SpchDet_Normalize_N_prots", "0"}});
  const int row = labeler_.facts.rowLength;
  std::vector<float> scores(static_cast<std::size_t>(4 * row), -10.0f);
  std::vector<int32_t> ids(static_cast<std::size_t>(4 * row), -1);
  const int32_t counts[4] = {0, 0, 0, 0};
  const float floors[4] = {-5, -5, -5, -5};
  det_.Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, floors);
  const float* r = det_.classRecord(0);
  EXPECT_EQ(r[0], 0.0f);
  EXPECT_EQ(r[3], 0.0f);
  // No class has candidates: all stays at the floor of log sums.
  EXPECT_FLOAT_EQ(r[1], 0.2f * -5 - static_cast<float>(SpeechDet::kNoScore));
}

// With a SilDet3 in storage the rows wait until findSpeech(nullptr, nullptr) takes them. Null
// means nothing was decided, either because no new rows are there or because the block falls into
// the frames skipped after a restart.
TEST_F(SpeechDetRun, RingRowsAreDecidedOnceAndSkippedAfterARestart) {
  SilDet3 sil;
  Start({}, &sil);
  EXPECT_EQ(det_.findSpeech(nullptr, nullptr), nullptr);  // no rows yet
  const int row = labeler_.facts.rowLength;
  std::vector<float> scores(static_cast<std::size_t>(4 * row), -10.0f);
  std::vector<int32_t> ids(static_cast<std::size_t>(4 * row), 0);
  const int32_t counts[4] = {1, 1, 1, 1};
  const float floors[4] = {-20, -20, -20, -20};
  det_.sink()->Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, floors);
  EXPECT_NE(det_.findSpeech(nullptr, nullptr), nullptr);
  EXPECT_EQ(det_.frameNum, 4);
  EXPECT_EQ(det_.findSpeech(nullptr, nullptr), nullptr);  // taken already
  EXPECT_EQ(det_.frameNum, 4);

  // Cell normalisation restart: two frames passed by meanwhile.
  det_.sink()->Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, floors);
  det_.findSpeech(nullptr, nullptr);
  // The restart takes up counting at the frames that passed meanwhile, so the next blocks begin at
  // frames 2, 6 and 10.
  det_.passedFrames = 2;
  det_.initialize_cell(3);
  EXPECT_EQ(det_.skipUntil, 8);
  EXPECT_EQ(det_.frameNum, 2);
  EXPECT_EQ(det_.speechStart, -2);
  det_.sink()->Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, floors);
  EXPECT_EQ(det_.findSpeech(nullptr, nullptr), nullptr);
  EXPECT_EQ(det_.frameNum, 6);
  // This block covers frames 6 to 9 and begins before skipUntil, 8, so it is skipped whole
  // although 8 and 9 lie beyond the limit. It still advances frameNum; the block from 10 is the
  // first one decided.
  det_.sink()->Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, floors);
  EXPECT_EQ(det_.findSpeech(nullptr, nullptr), nullptr);
  EXPECT_EQ(det_.frameNum, 10);
  det_.sink()->Calculate_SpSilProbs_LogAdd(scores.data(), ids.data(), counts, floors, floors);
  EXPECT_NE(det_.findSpeech(nullptr, nullptr), nullptr);
  EXPECT_EQ(det_.frameNum, 14);
}

TEST_F(SpeechDetRun, LikelihoodOfAMixtureByHand) {
  SpeechDet::mix_gauss_model m;
  m.numMix = 2;
  m.dim = 2;
  // Means and variances lie component after component, so the second component starts at offset
  // dim = 2.
  m.means = {0, 0, 1, 2};
  m.vars = {1, 1, 2, 0.5f};
  m.priors = {0.25f, 0.75f};
  Start({});
  const double c = -std::log(2 * std::numbers::pi);
  // The bias holds all that does not depend on the input: log prior, -dim / 2 * log(2 pi) and
  // minus half the sum of the log variances. For the second component that last term is 0, since
  // log 2 and log 0.5 cancel.
  m.bias = {std::log(0.25) + c, std::log(0.75) + c - 0.5 * (std::log(2.0) + std::log(0.5))};
  const float x[2] = {0.5f, 1.0f};
  const double g0 = m.bias[0] - 0.5 * (0.25 + 1.0);
  const double g1 = m.bias[1] - 0.5 * (0.25 / 2 + 1.0 / 0.5);
  EXPECT_NEAR(det_.getLikelihood(x, m), std::log(std::exp(g0) + std::exp(g1)), 1e-12);
  // gauss leaves the bias out and returns only the distance term: -0.5 * (0.125 + 2) = -1.0625.
  EXPECT_FLOAT_EQ(SpeechDet::gauss(x, m.means.data() + 2, m.vars.data() + 2, 2),
                  -0.5f * (0.25f / 2 + 1.0f / 0.5f));
}

TEST_F(SpeechDetRun, ThreeModelsPickTheirNonSpeechCost) {
  // Classes 0 and 1 non-speech, 2 speech; identity PCA of 9 + 3 * 3.
  files_.models.push_back(files_.models[1]);
  files_.models[1] = files_.models[0];
  for (auto& m : files_.models)
    for (auto* rows : {&m.means, &m.vars})
      for (auto& row : *rows) row.resize(18, row[0]);
  for (auto& row : files_.models[1].means) std::fill(row.begin(), row.end(), 1.0f);
  files_.pca.assign(18, std::vector<float>(18, 0.0f));
  for (int r = 0; r < 18; ++r) files_.pca[r][r] = 1.0f;
  files_.classes[0] = 2;
  // With "1" the cheaper of the two non-speech models gives the cost; with "0" model 0 gives it
  // even though model 1 is cheaper. Costs are negated log likelihoods, so smaller is better.
  for (const char* all : {"1", "0"}) {
    SCOPED_TRACE(all);
    SpeechDet det;
    auto lines = SingleMapLines(files_);
    lines.push_back({"Parameters", "SigPro_SpchDet_Window_Length", "1"});
    lines.push_back({"Parameters", "SigPro_SpchDet_UseAll_Silence_Classes", all});
    auto r = Plain(lines);
    ASSERT_EQ(det.init_speechDetection(r.get(), labeler_.facts), 0) << Dump();
    ASSERT_EQ(det.init_Storage(8, 8, nullptr), 0);
    det.initialize_cell(1);
    std::vector<float> obs(36, 0.9f), lab(4 * 9, 0.9f);
    ASSERT_NE(det.findSpeech(obs.data(), lab.data()), nullptr);
    // Constant input, a window of 1 and the identity PCA leave each feature at 0.9, so the
    // expected costs can be computed from this vector directly.
    const std::vector<float> x(18, 0.9f);
    const float c0 = static_cast<float>(-det.getLikelihood(x.data(), det.model(0)));
    const float c1 = static_cast<float>(-det.getLikelihood(x.data(), det.model(1)));
    const float c2 = static_cast<float>(-det.getLikelihood(x.data(), det.model(2)));
    ASSERT_LT(c1, c0);  // the point nearer model 1's centre
    EXPECT_FLOAT_EQ(det.costs()[0], all[0] == '1' ? c1 : c0);
    EXPECT_FLOAT_EQ(det.costs()[1], c2);
  }
}

// Speech starts at frame 4, so the decision falls at 4 + 5 = 9 and is dated back to 4, which the
// trace must show. The trace's file name carries the settings in use. Each file is read only after
// a later initialize_cell has closed it.
TEST_F(SpeechDetRun, DebugFilesOfAnUtteranceAreWrittenIntoPlace) {
  Start({{"Parameters", "SigPro_SpchDet_Window_Length", "1"},
         {"Parameters", "SigPro_SpchDet_FSM_Output", "1"},
         {"Parameters", "SigPro_SpchDet_FSM_Path", "fsm"},
         {"Parameters", "SigPro_SpchDet_FSM_Vocabulary", "task.voc"}});
  EXPECT_EQ(det_.fsmCount, 1);
  Changes(Frames(4, 12));
  // The next utterance closes the first one's files.
  det_.fsmOpen = 0;
  det_.initialize_cell(1);
  EXPECT_EQ(det_.fsmCount, 2);
  const std::string fsm = fixtures::ReadFile(Path("fsm/0001.fsm.precell"));
  EXPECT_EQ(fsm.rfind("input-voc: " + Path("task.voc") + "\n", 0), 0u) << fsm;
  EXPECT_NE(fsm.find("0 1 X "), std::string::npos);
  // Sixteen frames give arcs from 0 to 16, so this is the last one, a speaking frame.
  EXPECT_NE(fsm.find("15 16 S "), std::string::npos);
  const std::string trace = fixtures::ReadFile(
      Path("fsm/0001.precell.smooth.10.window.1.mindect.5.maxdect.10.minthresh.0.00"));
  EXPECT_NE(trace.find("9 10 X "), std::string::npos) << trace;
  EXPECT_NE(trace.find(": SPEECH 4 "), std::string::npos) << trace;
  // A restart's files are the postcell ones of the same utterance.
  det_.fsmOpen = 0;
  det_.initialize_cell(3);
  EXPECT_EQ(det_.fsmCount, 2);
  det_.fsmOpen = 0;
  det_.initialize_cell(1);
  EXPECT_FALSE(fixtures::ReadFile(Path("fsm/0002.fsm.postcell")).empty());
}

}  // namespace

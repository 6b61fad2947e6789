#include "frontend/host_speech_detect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/speech_det_files.h"
#include "acoustic_fixture/vector_model.h"
#include "frontend/rlabel.h"
#include "frontend/sig_pro_host.h"
#include "rlabel_test_fixture.h"
#include "server/server_records.h"
#include "server/server_test_util.h"
#include "server/session.h"
#include "server/wsi_direct.h"

namespace {

using acoustic_fixture::StanzaLine;

// Keeps the speech boundaries the front end passes to the audio source.
class BoundaryRecorder : public BridgeAudio {
 public:
  BoundaryRecorder() : previous_(InstallBridgeAudio(this)) {}
  ~BoundaryRecorder() override { InstallBridgeAudio(previous_); }
  void Set_Audio_Source(int16_t, const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;

 private:
  BridgeAudio* previous_;
};

// What the detector's models make of every frame (fixed by its files).
enum class Verdict { kSpeech, kSilence };

acoustic_fixture::SpeechDetFiles FixedVerdict(const acoustic_fixture::PrototypeSet& set, Verdict v) {
  return acoustic_fixture::FixedVerdictSpeechDet(set, v == Verdict::kSpeech);
}

// A live front end with the generator's small labeler and a speech
// detector whose verdict is fixed, wired as Initialize wires them.
class HostSpeechDetectTest : public rlabel_test::RLabelTest {
 protected:
  void SetUp() override {
    RLabelTest::SetUp();
    wsi_parms.last_speech_state = 14;
    wsi_parms.last_speech_boundary = 1;
    wsi_parms.state1_pending = 1;
    wsi_parms.client_time_base = 0;
    wsi_parms.recognition_timeout = 0x70000000;
    wsi_parms.reco_time_limit = 0x70000000;
    wsi_parms.end_of_speech_frame = INT32_MAX;
    session_.setmsecs_per_frame(10.0);
  }

  // Writes the files and makes the host; false when a step failed.
  bool Make(Verdict verdict, const std::vector<StanzaLine>& extra = {}) {
    set_ = rlabel_test::SmallSet();
    if (!acoustic_fixture::WriteCombinedFiles(At("set"), set_)) return false;
    if (!acoustic_fixture::WriteSpeechDetFiles(dir_.path(), FixedVerdict(set_, verdict)))
      return false;
    std::vector<StanzaLine> lines = {
        {"Files", SpeechDet::kModelsTag, acoustic_fixture::kSpeechDetModelName},
        {"Files", SpeechDet::kClassMapTag, acoustic_fixture::kSpeechDetClassMapName},
        {"Parameters", "RLabel_Ranks_Per_Frame", "4"}};
    lines.insert(lines.end(), extra.begin(), extra.end());
    model_ = Model(lines, set_.level[2].count);
    session_.setResolve(model_.get());
    host_ = std::make_unique<SigPro_Host>();
    host_->labeler = std::make_unique<RLabel3>();
    if (host_->labeler->init(dir_.path().c_str(), "set", -1, "0", 4, model_.get(), 1) != 0)
      return false;
    host_->labeler->twistKnob(1);
    host_->cep_dimension = set_.dim;
    host_->n_channels = set_.dim;
    host_->settings.speech_detection = 1;
    host_->frames.silence_mode = 0;
    host_->speech_detect.Bind(host_.get());
    host_->speech_detect.Init();
    return true;
  }

  // Passes of the frame loop for count speech frames, the labeler taking
  // each batch of four after its last pass as the loop's labeling does.
  // Returns the first non-zero status (0 when none) and counts the frames.
  int SpeechFrames(int count) {
    const std::vector<float> frames = acoustic_fixture::SampleFrames(set_, count, 11);
    for (int k = 0; k < count; ++k) {
      const float* x = frames.data() + static_cast<std::size_t>(k) * set_.dim;
      ++host_->frame_time;
      const int status = host_->speech_detect.Process(x, 0, 1, k == 0 && first_ ? 1 : 0, 0);
      if (k == 0) first_ = false;
      if (status != 0) return status;
      if (k % 4 == 3) {
        const int16_t* out[RLabel3::kFrames];
        host_->labeler->compute(frames.data() + static_cast<std::size_t>(k - 3) * set_.dim, out);
      }
    }
    return 0;
  }

  void StartUtterance() {
    host_->speech_state = 0;
    host_->frame_time = 0;
    host_->speech_detect.StartUtterance();
    first_ = true;
  }

  server_test::SavedRecords saved_;
  Session session_;
  server_test::CurrentSession current_{&session_};
  acoustic_fixture::PrototypeSet set_;
  std::unique_ptr<Resolve> model_;
  std::unique_ptr<SigPro_Host> host_;
  BoundaryRecorder boundaries_;
  bool first_ = true;
};

TEST_F(HostSpeechDetectTest, SetUpLinksTheLabelerAndTheEnergyDetector) {
  ASSERT_TRUE(Make(Verdict::kSpeech)) << Dump();
  ASSERT_NE(host_->speech_det, nullptr) << Dump();
  EXPECT_EQ(host_->speech_det->active, 1);
  EXPECT_EQ(host_->sil_det3.storage_enabled, 1);
  EXPECT_EQ(host_->settings.speech_detection, 1);
  EXPECT_EQ(host_->speech_detect.prompt_start, -1);
  EXPECT_EQ(host_->speech_detect.prompt_end, -1);
  EXPECT_TRUE(host_->speech_detect.InUse());
}

TEST_F(HostSpeechDetectTest, DetectorThatDoesNotLoadTurnsSpeechDetectionOff) {
  ASSERT_TRUE(Make(Verdict::kSpeech));
  ASSERT_NE(host_->speech_det, nullptr);
  ASSERT_EQ(std::remove(Path(acoustic_fixture::kSpeechDetModelName).c_str()), 0);
  host_->speech_detect.Init();
  EXPECT_EQ(host_->speech_det, nullptr);
  EXPECT_EQ(host_->settings.speech_detection, 0);
  EXPECT_FALSE(host_->speech_detect.InUse());
  EXPECT_EQ(host_->speech_detect.Process(nullptr, 0, 1, 1, 0), 0);
}

TEST_F(HostSpeechDetectTest, NoLabelerNoDetector) {
  ASSERT_TRUE(Make(Verdict::kSpeech));
  host_->labeler.reset();
  host_->speech_detect.Init();
  EXPECT_EQ(host_->speech_det, nullptr);
  EXPECT_EQ(host_->settings.speech_detection, 0);
}

// The labeler's evidence reaches the detector through the loop; its first
// speech is reported as a start of speech at the frame it dates back to.
TEST_F(HostSpeechDetectTest, FirstSpeechFromTheLabelersEvidenceStartsSpeech) {
  ASSERT_TRUE(Make(Verdict::kSpeech)) << Dump();
  StartUtterance();
  EXPECT_EQ(SpeechFrames(40), 0);
  EXPECT_EQ(host_->speech_state, 2);
  EXPECT_EQ(host_->speech_det->speechStart, -2);
  EXPECT_TRUE(host_->speech_detect.first_start_reported);
  ASSERT_EQ(boundaries_.texts.size(), 1u);
  const int at = host_->speech_det->changeFrame;
  EXPECT_EQ(boundaries_.texts[0], "SD:Speech_Start=" + std::to_string(at * 10));
  EXPECT_EQ(wsi_parms.end_of_speech_frame, INT32_MAX);
}

// Speech decided after the recognition limit ends the call with 22.
TEST_F(HostSpeechDetectTest, SpeechPastTheRecognitionLimitIsTimeout22) {
  ASSERT_TRUE(Make(Verdict::kSpeech)) << Dump();
  StartUtterance();
  wsi_parms.reco_time_limit = 8;
  wsi_parms.recognition_timeout = 8;
  EXPECT_EQ(SpeechFrames(200), HostSpeechDetect::kRecognitionTimeout);
}

// A detector that never hears speech lets the no-input time-out fire.
TEST_F(HostSpeechDetectTest, NoSpeechUntilTheNoInputFrameIsTimeout21) {
  ASSERT_TRUE(Make(Verdict::kSilence)) << Dump();
  StartUtterance();
  wsi_parms.no_input_timeout_frame = 20;
  EXPECT_EQ(SpeechFrames(200), HostSpeechDetect::kNoInputTimeout);
  EXPECT_GE(host_->speech_det->decidedFrame, 20);
  EXPECT_EQ(host_->speech_state, 0);
  EXPECT_TRUE(boundaries_.texts.empty());
}

TEST_F(HostSpeechDetectTest, UtteranceStartRestartsTheDetectorsCell) {
  ASSERT_TRUE(Make(Verdict::kSpeech)) << Dump();
  StartUtterance();
  ASSERT_EQ(SpeechFrames(40), 0);
  ASSERT_GT(host_->speech_det->frameNum, 0);
  StartUtterance();
  EXPECT_EQ(host_->speech_det->startPending, 1);
  EXPECT_FALSE(host_->speech_detect.first_start_reported);
  // The first pass initialises the cell: the clock restarts at this frame.
  ++host_->frame_time;
  EXPECT_EQ(host_->speech_detect.Process(nullptr, 1, 1, 1, 0), 0);
  EXPECT_EQ(host_->speech_det->startPending, 0);
  EXPECT_EQ(host_->speech_det->speechStart, -1);
  EXPECT_EQ(host_->speech_det->frameNum, 1);  // the silent frame, counted here
}

// Decisions after the first start: ends and later starts at changeFrame,
// with the server's end-of-speech frame following them.
TEST_F(HostSpeechDetectTest, DecisionsBecomeEventsAtTheChangeFrame) {
  ASSERT_TRUE(Make(Verdict::kSpeech)) << Dump();
  StartUtterance();
  SpeechDet& det = *host_->speech_det;
  HostSpeechDetect& sd = host_->speech_detect;
  host_->frame_time = 30;

  // First speech found at 5.
  det.speechStart = 5;
  det.changeFrame = 5;
  const int32_t speech[4] = {1, 1, 1, 1};
  EXPECT_EQ(sd.CheckForNotifications(speech), 0);
  EXPECT_EQ(det.speechStart, -2);
  EXPECT_EQ(host_->speech_state, 2);
  EXPECT_TRUE(sd.first_start_reported);

  // Speech goes on: nothing new.
  det.changeFrame = 9;
  EXPECT_EQ(sd.CheckForNotifications(speech), 0);

  // It ends, dated to 12.
  det.changeFrame = 12;
  const int32_t ends[4] = {1, 1, 0, 0};
  EXPECT_EQ(sd.CheckForNotifications(ends), 0);
  EXPECT_EQ(host_->speech_state, 1);
  EXPECT_EQ(wsi_parms.end_of_speech_frame, 12);
  EXPECT_FALSE(sd.first_start_reported);

  // And starts again at 20.
  det.changeFrame = 20;
  const int32_t again[4] = {0, 1, 1, 1};
  EXPECT_EQ(sd.CheckForNotifications(again), 0);
  EXPECT_EQ(host_->speech_state, 2);
  EXPECT_EQ(wsi_parms.end_of_speech_frame, INT32_MAX);

  const std::vector<std::string> expected = {"SD:Speech_Start=50", "SD:Speech_Stop=120",
                                             "SD:Speech_Start=200"};
  EXPECT_EQ(boundaries_.texts, expected);
}

// The statuses as the frame time, the limits and the decisions give them.
TEST_F(HostSpeechDetectTest, StatusesOfTheDecisions) {
  ASSERT_TRUE(Make(Verdict::kSpeech)) << Dump();
  const int32_t speech[4] = {0, 0, 0, 1};
  const int32_t silence[4] = {0, 0, 0, 0};
  struct Case {
    const char* name;
    const int32_t* states;
    int speech_state;
    int frame_time;
    int reco_limit;
    int decided;
    int no_input;
    int status;
  };
  const Case cases[] = {
      {"no decision, started, at limit + 700", nullptr, 2, 1700, 1000, 0, INT32_MAX, 30},
      {"no decision, ended, past limit + 700", nullptr, 1, 1800, 1000, 0, INT32_MAX, 30},
      {"no decision, started, below limit + 700", nullptr, 2, 1699, 1000, 0, INT32_MAX, 0},
      {"no decision, nothing reported yet", nullptr, 0, 1700, 1000, 0, INT32_MAX, 0},
      {"speech at the limit", speech, 2, 1000, 1000, 0, INT32_MAX, 22},
      {"speech below the limit", speech, 2, 999, 1000, 0, INT32_MAX, 0},
      {"silence past the limit", silence, 1, 1200, 1000, 0, INT32_MAX, 0},
      {"no start, decided at the no-input frame", silence, 0, 50, INT32_MAX, 40, 40, 21},
      {"no start, decided before the no-input frame", silence, 0, 50, INT32_MAX, 39, 40, 0},
      {"no start and no decision, at the no-input frame", nullptr, 0, 50, INT32_MAX, 40, 40, 21},
      {"started, past the no-input frame", silence, 2, 50, INT32_MAX, 60, 40, 0},
  };
  for (const Case& c : cases) {
    SpeechDet& det = *host_->speech_det;
    det.speechStart = -2;
    det.decidedFrame = c.decided;
    host_->speech_state = c.speech_state;
    host_->frame_time = c.frame_time;
    wsi_parms.reco_time_limit = c.reco_limit;
    wsi_parms.no_input_timeout_frame = c.no_input;
    EXPECT_EQ(host_->speech_detect.CheckForNotifications(c.states), c.status) << c.name;
  }
}

// A prompt mark within the block's frames switches the detector's
// threshold and is used up; a start mark goes before an end mark.
TEST_F(HostSpeechDetectTest, PromptMarksWithinTheBlockSwitchTheThreshold) {
  ASSERT_TRUE(Make(Verdict::kSpeech,
                   {{"Parameters", "SigPro_SpchDet_MinDecision_Threshold", "0.5"},
                    {"Parameters", "SigPro_SpchDet_PlayMinDecision_Threshold", "2"}}))
      << Dump();
  SpeechDet& det = *host_->speech_det;
  HostSpeechDetect& sd = host_->speech_detect;
  EXPECT_FLOAT_EQ(det.activeThreshold(), 0.5f);
  sd.prompt_start = 25;
  sd.prompt_end = 40;

  host_->frame_time = 10;
  sd.PromptMarks(10);  // frames 10..20
  EXPECT_EQ(sd.prompt_start, 25);
  EXPECT_FLOAT_EQ(det.activeThreshold(), 0.5f);

  host_->frame_time = 20;
  sd.PromptMarks(5);  // 20..25: the start
  EXPECT_EQ(sd.prompt_start, -1);
  EXPECT_EQ(sd.prompt_end, 40);
  EXPECT_FLOAT_EQ(det.activeThreshold(), 2.0f);

  host_->frame_time = 30;
  sd.PromptMarks(10);  // 30..40: the end
  EXPECT_EQ(sd.prompt_end, -1);
  EXPECT_FLOAT_EQ(det.activeThreshold(), 0.5f);

  // Both within one block: the start is taken first, the end next time.
  sd.prompt_start = 50;
  sd.prompt_end = 52;
  host_->frame_time = 48;
  sd.PromptMarks(5);
  EXPECT_EQ(sd.prompt_start, -1);
  EXPECT_EQ(sd.prompt_end, 52);
  EXPECT_FLOAT_EQ(det.activeThreshold(), 2.0f);
  sd.PromptMarks(5);
  EXPECT_EQ(sd.prompt_end, -1);
  EXPECT_FLOAT_EQ(det.activeThreshold(), 0.5f);
}

}  // namespace

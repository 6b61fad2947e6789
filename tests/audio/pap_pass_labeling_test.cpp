/*
 * Drives labeling passes against a scripted front end and audio library and checks what reaches
 * the label buffer, the label and cep files and the decoder's alerts. A test queues batches of
 * rows and deliveries (a byte count with flags), calls Start, then Process_Audio, and
 * Stop_Processing, which also takes in rows the front end still holds. Flag 0x40 on a delivery
 * makes Process_Audio run another pass, so two deliveries let two batches through. Alerts carry a
 * reason: 0 for a due alarm, 1 for the end of the utterance, 2 for a nearly full buffer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "pap_test_fixture.h"
#include "protocol/return_codes.h"

namespace pass_labeling_test {

using pap_test::Labelled;
using pap_test::PassTest;
using pap_test::Row;
using pap_test::SilenceRun;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Appends the low 16 bits of v, low byte first. A label of -1 becomes ff ff, so negative labels
// compare correctly with the file's bytes.
void PutLe16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xff));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}

constexpr int W = PassTest::kWidth;

TEST_F(PassTest, LabelFileHoldsTheWidthThenModeAndLabelsPerRow) {
  fixtures::TempDir dir;
  std::string label = dir.path() + "/u7.fes";
  Start(label.c_str());
  fe.batches.push_back({Labelled(W, 10, 1), Labelled(W, 20, 1), SilenceRun(W, 5)});
  fe.batches.push_back({Labelled(W, 30, 2)});
  // The 0x40 on the first delivery brings the second pass that takes the second batch; the 0 ends
  // the repeats.
  library.deliveries = {{882, 0x40}, {882, 0}};
  EXPECT_EQ(pap.Process_Audio(), 0);
  pap.Stop_Processing(nullptr);

  std::vector<uint8_t> want;
  PutLe16(want, W);
  // Each group of five is one row: the mode, then four labels. The silence run is a single row, 0,
  // -1, 5, 0, 0, with its length as the second label.
  for (int v : {1, 10, 11, 12, 13, 1, 20, 21, 22, 23, 0, -1, 5, 0, 0, 2, 30, 31, 32, 33})
    PutLe16(want, v);
  EXPECT_EQ(FileBytes(label), want);
  EXPECT_EQ(pap.label_fd, -1);

  // The buffer counts frames, not rows, so the silence row adds 5 and four rows make 8 frames.
  EXPECT_EQ(lb.numFrames(), 1 + 1 + 5 + 1);
  EXPECT_EQ(pap.alert_frames, 8);
}

TEST_F(PassTest, CepFileTakesEveryPassVectorsAsFloats) {
  fixtures::TempDir dir;
  std::string cep = dir.path() + "/u7.cep";
  Start(nullptr, cep.c_str());
  EXPECT_EQ(fe.start_modes, std::vector<int>{1});
  fe.ceps_per_call = 2;
  fe.batches.push_back({Labelled(W, 10, 1)});
  fe.batches.push_back({Labelled(W, 20, 1)});
  library.deliveries = {{882, 0x40}, {882, 0}};
  EXPECT_EQ(pap.Process_Audio(), 0);
  pap.Stop_Processing(nullptr);

  std::vector<uint8_t> bytes = FileBytes(cep);
  ASSERT_EQ(bytes.size(), 2u * 2 * 3 * 4) << "two passes of 2 vectors of 3 channels";
  // The values run on from 0 to 11 over both passes, which shows that the second pass was appended
  // and did not overwrite the first.
  for (int i = 0; i < 12; ++i) {
    float v = 0;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    EXPECT_EQ(v, static_cast<float>(i));
  }
  EXPECT_EQ(pap.cep_fd, -1);
}

TEST_F(PassTest, FullLabelBufferFailsThePassWithOverrun) {
  Start();
  // Two of the three rows fit. They stay written, as the traced count of 2 shows, and the third
  // makes the pass fail.
  LeaveRoom(2);
  fe.batches.push_back({Labelled(W, 10, 1), Labelled(W, 11, 1), Labelled(W, 12, 1)});
  EXPECT_EQ(pap.Process_Audio(), TQ_RC_AUDIO_OVERRUN);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0126W), 1);
  EXPECT_TRUE(fixtures::Traced(cap, "All label buffers full? Labels written 2"));
  EXPECT_EQ(pap.end_marked, 1) << "the failed pass ends the utterance";
}

TEST_F(PassTest, LabelingRefusesABufferItCannotFill) {
  struct Case {
    const char* name;
    bool buffer;
    bool sized;
    int width;
  };
  const Case cases[] = {
      {"no label buffer", false, true, W},
      {"never sized", true, false, W},
      {"other width", true, true, W + 1},
  };
  fixtures::TempDir dir;
  std::string pcm = dir.path() + "/u8.pcm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    labelBuffer fresh;
    if (!c.buffer) session().setlabelBuf(nullptr);
    if (!c.sized) session().setlabelBuf(&fresh);
    pap.front_end_width = c.width;
    cap.clear();
    library.stops = 0;
    unsigned start = 0;
    // A start refused at this point has to undo what it already did: the library is stopped once,
    // both states return to idle and the PCM file, though created, is closed.
    EXPECT_EQ(pap.Start_Processing("s", pcm.c_str(), nullptr, nullptr, 0, 8, &start),
              TQ_RC_BAD_AP);
    EXPECT_TRUE(fixtures::Traced(cap, "Label buffer not set up for labeling"));
    EXPECT_EQ(library.stops, 1);
    EXPECT_EQ(wsi_parms.audio_descriptor, -1);
    EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
    EXPECT_EQ(pap.ap_state, PAP_Direct::AP_Idle);
    EXPECT_EQ(pap.pcm_fd, -1) << "the PCM file is not left open";
    EXPECT_EQ(access(pcm.c_str(), F_OK), 0);
    // The session holds a plain pointer to fresh, which dies with this round, so the usual buffer
    // goes back in before the next case changes one condition again.
    session().setlabelBuf(&lb);
    pap.front_end_width = W;
  }
}

TEST_F(PassTest, LabelFileThatCannotBeCreatedFailsTheStart) {
  fixtures::TempDir dir;
  // The directory "missing" is never made, so creating the file in it has to fail.
  std::string label = dir.path() + "/missing/u7.fes";
  unsigned start = 0;
  EXPECT_EQ(pap.Start_Processing("s", nullptr, nullptr, label.c_str(), 0, 7, &start),
            TQ_RC_BAD_AP);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0004W), 1);
  EXPECT_TRUE(fixtures::Traced(cap, "Unable to open label file."));
  EXPECT_EQ(library.stops, 1);
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
}

TEST_F(PassTest, TrainerStartsAnUtteranceOnlyWhenSetUp) {
  struct Case {
    int mode;
    int init_pending;
    int utterances;
  };
  // Both conditions are needed: a mode of full set-up or feature transform, and an initialization
  // that is done. The last two cases have the right mode but still start no utterance.
  const Case cases[] = {
      {Trainer::kFullSetUp, Trainer::kInitDone, 1},
      {Trainer::kFeatureTransform, Trainer::kInitDone, 1},
      {Trainer::kOff, Trainer::kInitDone, 0},
      {Trainer::kFullSetUp, 1, 0},
      {Trainer::kFullSetUp, Trainer::kReleased, 0},
  };
  for (const Case& c : cases) {
    pap_test::CountingTrainer trainer;
    trainer.mode = c.mode;
    trainer.init_pending = c.init_pending;
    session().setTrainer(&trainer);
    Start();
    EXPECT_EQ(trainer.utterances, c.utterances) << c.mode << " " << c.init_pending;
    pap.Stop_Processing(nullptr);
    // The trainer is local to the loop body, so the session must let go of it before it is
    // destroyed.
    session().setTrainer(nullptr);
  }
}

TEST_F(PassTest, NearlyFullBufferAlertsUnlessFast) {
  struct Case {
    int free;
    int fast;
    int alerts;
  };
  for (const Case& c : {Case{400, 0, 1}, Case{400, 1, 0}, Case{600, 0, 0}}) {
    SCOPED_TRACE(c.free * 10 + c.fast);
    pap.fast = c.fast;
    Start();
    // The single row queued below takes one frame, which leaves exactly c.free: 401 becomes 400
    // and alerts, 601 becomes 600 and does not.
    LeaveRoom(c.free + 1);
    // Counting starts here, so that only alerts from the pass under test are seen.
    pap.alerts_posted = 0;
    fe.batches.push_back({Labelled(W, 10, 1)});
    EXPECT_EQ(pap.Process_Audio(), 0);
    EXPECT_EQ(pap.alerts_posted, c.alerts);
    if (c.alerts != 0) {
      EXPECT_EQ(pap.last_alert_reason, 2);
      EXPECT_EQ(pap.alert_utterance, 7);
      EXPECT_EQ(pap.alert_frames, 1);
    }
    pap.Stop_Processing(nullptr);
  }
}

TEST_F(PassTest, DecoderAlarmDueWakesItWithReasonZero) {
  Start();
  // The first pass brings 1 frame, short of 2; the second brings the total to 3, so the alarm
  // comes due once.
  lb.setAlarm(2);
  fe.batches.push_back({Labelled(W, 10, 1)});
  fe.batches.push_back({Labelled(W, 11, 1), Labelled(W, 12, 1)});
  library.deliveries = {{882, 0x40}, {882, 0}};
  EXPECT_EQ(pap.Process_Audio(), 0);
  EXPECT_EQ(pap.alerts_posted, 1);
  EXPECT_EQ(pap.last_alert_reason, 0);
}

TEST_F(PassTest, EndOfTheUtteranceIsMarkedOnce) {
  Start();
  pap.Stop_Processing(nullptr);
  EXPECT_EQ(pap.alerts_posted, 1);
  EXPECT_EQ(pap.last_alert_reason, 1);
  EXPECT_EQ(pap.end_marked, 1);
  // Stop_Processing has already marked the end, so closing the label file again must not post a
  // second alert.
  pap.Close_Label_File();
  EXPECT_EQ(pap.alerts_posted, 1);
}

// The front end's flush at the stop can hold more rows than one read
// lends: every batch it still holds reaches the label buffer.
TEST_F(PassTest, FinalPassTakesEveryBatchTheFrontEndStillHolds) {
  Start();
  fe.batches.push_back({Labelled(W, 10, 1), SilenceRun(W, 4)});
  fe.batches.push_back({Labelled(W, 20, 1), Labelled(W, 21, 1)});
  fe.batches.push_back({SilenceRun(W, 3)});
  // Process_Audio was never called, so all 10 frames come from the pass made inside the stop.
  EXPECT_EQ(pap.Stop_Processing(nullptr), 0);
  EXPECT_TRUE(fe.batches.empty());
  EXPECT_EQ(lb.numFrames(), 1 + 4 + 2 + 3);
  EXPECT_EQ(pap.alert_frames, 10);
}

TEST_F(PassTest, FrontEndEndOfInputTurnsTheMicrophoneOffAndEndsLabeling) {
  Start();
  fe.ended = true;
  EXPECT_EQ(pap.Process_Audio(), 0);
  // Only the labeling state goes idle; the recording state is separate and stays as it was.
  EXPECT_EQ(pap.ap_state, PAP_Direct::AP_Idle);
  EXPECT_EQ(pap.end_marked, 1);
  EXPECT_EQ(pap.last_alert_reason, 1);
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Recording) << "recording goes on until mic off";
}

TEST_F(PassTest, StopInSpeechReportsEndOfSpeechAtTheFinalFrameCount) {
  struct Case {
    int boundary;
    int zero_based;
  };
  for (const Case& c : {Case{kSpeechStateStart, 0}, Case{kSpeechStateStart, 1},
                        Case{kSpeechStateSilence, 1}}) {
    SCOPED_TRACE(c.boundary * 10 + c.zero_based);
    pap.zero_based_times = c.zero_based;
    wsi_parms.client_time_base = 1000;
    Start();
    fe.batches.push_back({Labelled(W, 10, 1), SilenceRun(W, 3)});
    EXPECT_EQ(pap.Process_Audio(), 0);
    wsi_parms.last_speech_boundary = c.boundary;
    wsi_parms.last_speech_state = c.boundary;
    // Takes the engine state messages sent so far out of the way, so that the list below holds
    // only what the stop sends.
    Received(watcher_peer, TQ_ENGINE_STATE);
    // What the front end still holds comes in with the final pass.
    fe.batches.push_back({Labelled(W, 11, 1)});
    unsigned end = 0;
    EXPECT_EQ(pap.Stop_Processing(&end), 0);
    EXPECT_EQ(lb.numFrames(), 5);
    if (c.zero_based != 0) {
      // Four frames of 10 ms had been labelled when the stop began: 1 row and a silence run of 3.
      EXPECT_EQ(end, 40u) << "taken before the final pass";
    }
    std::vector<std::pair<uint32_t, uint32_t>> states;
    for (const SpchMsgPtr& m : Received(watcher_peer, TQ_ENGINE_STATE))
      states.emplace_back(m->U32(tq_engine_state_msg::kState), m->U32(tq_engine_state_msg::kTime));
    if (c.boundary == kSpeechStateStart)
      EXPECT_EQ(states, (std::vector<std::pair<uint32_t, uint32_t>>{{14, 1050}}));
    else
      EXPECT_TRUE(states.empty());
    EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
    EXPECT_EQ(pap.ap_state, PAP_Direct::AP_Idle);
  }
}

}  // namespace pass_labeling_test

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/silence_model.h"
#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "frontend/decoder_hook.h"
#include "frontend/host_frames_test_fixture.h"
#include "server/server_records.h"
#include "server/server_test_util.h"

namespace {

using host_frames_test::HostFramesTest;
using host_frames_test::kFramesPerBlock;
using host_frames_test::kSamplesPerFrame;
using host_frames_test::Silence;

std::vector<int16_t> Tone(int n, double amplitude) {
  std::vector<int16_t> s(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    s[static_cast<std::size_t>(i)] =
        static_cast<int16_t>(amplitude * std::sin(2 * 3.14159265358979 * 440.0 * i / 11025.0));
  return s;
}

// Quiet blocks until the smoothed silence energy has settled on quiet.
void Settle(HostFrames& f, int quiet) {
  for (int i = 0; i < 60; ++i) ASSERT_EQ(f.Detect_Silence(quiet), 1);
}

// Speech starts when a block exceeds the quiet reference by the threshold
// A * machine factor * range / silence energy, kept within [A, 10 A].
TEST_F(HostFramesTest, BlockDetectorStartsAboveTheScaledQuietReference) {
  const struct {
    int quiet;
    double factor;
    int silent;
  } cases[] = {
      {50000, 2.99, 1}, {50000, 3.01, 0},  // the threshold's floor, 3
      {10000, 11.5, 1}, {10000, 11.8, 0},  // 3 * 0.3 * 130000 / 10000 = 11.7
      {1000, 29.5, 1},  {1000, 30.5, 0},   // its ceiling, 30
  };
  for (const auto& c : cases) {
    Build();
    HostFrames& f = host().frames;
    Settle(f, c.quiet);
    EXPECT_EQ(f.Detect_Silence(static_cast<int>(c.quiet * c.factor)), c.silent)
        << c.quiet << " x " << c.factor;
  }
}

// After a start from quiet Q (the energy before speech), speech ends after
// 2 blocks at or below 1.2 Q, or after 10 blocks that change by less than
// 1.3 times from the block two back.
TEST_F(HostFramesTest, BlockDetectorEndsSpeechByCountdowns) {
  const int q = 50000;
  const struct {
    const char* name;
    std::vector<double> blocks;  // multiples of Q after the start block
    int ends_at;                 // 1-based block that returns to silence
  } cases[] = {
      {"two weak blocks", {1.1, 1.1, 1.1}, 2},
      {"weaker than before speech", {0.5, 0.5}, 2},
      {"a strong block between", {1.1, 1.5, 1.1, 1.1, 1.1}, 4},
      {"steady speech", std::vector<double>(20, 2.0), 12},
      {"changing speech", {2, 3, 4.5, 2, 3, 4.5, 2, 3, 4.5, 2, 3, 4.5, 2, 3, 4.5, 2, 3, 4.5}, 0},
  };
  for (const auto& c : cases) {
    Build();
    HostFrames& f = host().frames;
    Settle(f, q);
    ASSERT_EQ(f.Detect_Silence(4 * q), 0) << c.name;
    EXPECT_EQ(f.eb, q) << c.name;
    int ended = 0;
    for (std::size_t i = 0; i < c.blocks.size() && ended == 0; ++i)
      if (f.Detect_Silence(static_cast<int>(c.blocks[i] * q)) == 1) ended = static_cast<int>(i) + 1;
    EXPECT_EQ(ended, c.ends_at) << c.name;
  }
}

// A room whose background stands close under the speech (the peak
// estimate a few times the background): the rise that starts speech
// follows it down from 3 to half-way in level from background to speech,
// once the peak estimate has followed real speech. A room with speech far
// over its background, or a detector that has heard no speech yet, keeps
// the rise of 3.
TEST_F(HostFramesTest, BlockDetectorRiseFollowsALoudRoom) {
  const int q = 900000;  // a -40 dBFS room's block energy
  const struct {
    const char* name;
    double peak;    // the speech blocks heard first, multiples of Q (0: none)
    double rise;    // the block after the room settled again
    int silent;
  } cases[] = {
      {"speech 4x: a 2.5x rise starts", 4.0, 2.5, 0},
      {"speech 4x: a 1.5x rise is still silence", 4.0, 1.5, 1},
      {"speech 20x: 2.5x stays silence", 20.0, 2.5, 1},
      {"speech 20x: 3.1x starts", 20.0, 3.1, 0},
      {"no speech heard: 2.5x stays silence", 0.0, 2.5, 1},
  };
  for (const auto& c : cases) {
    Build();
    HostFrames& f = host().frames;
    f.eref = q;  // a detector that has followed the room up to here
    Settle(f, q);
    if (c.peak > 0) {
      ASSERT_EQ(f.Detect_Silence(static_cast<int>(4 * q)), 0) << c.name;
      // Speech that changes by more than 1.3 from the block two back moves
      // the peak estimate; two weak blocks end it.
      for (int i = 0; i < 40; ++i)
        ASSERT_EQ(f.Detect_Silence(static_cast<int>((i / 2 % 2 ? 0.7 : 1.0) * c.peak * q)), 0)
            << c.name;
      ASSERT_EQ(f.Detect_Silence(q), 0) << c.name;
      ASSERT_EQ(f.Detect_Silence(q), 1) << c.name;
      Settle(f, q);
    }
    EXPECT_EQ(f.Detect_Silence(static_cast<int>(c.rise * q)), c.silent)
        << c.name << " (ep " << f.ep << ", es " << f.es << ")";
  }
}

// After a change to a louder room the rise follows the new background from
// its first blocks, not only as the smoothed background catches up: speech
// heard at 15x a room's background, then the room 2.5x louder (taken as
// silence), and two blocks into it a 2.6x rise starts speech (the new
// room's rise: the square root of 15 / 2.5, 2.45).
TEST_F(HostFramesTest, BlockDetectorRiseFollowsTheNewRoomAtOnce) {
  Build();
  HostFrames& f = host().frames;
  const int q = 300000;  // a -50 dBFS room's block energy
  f.eref = q;
  Settle(f, q);
  ASSERT_EQ(f.Detect_Silence(4 * q), 0);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(f.Detect_Silence(static_cast<int>((i / 2 % 2 ? 12.0 : 18.0) * q)), 0);
  ASSERT_EQ(f.Detect_Silence(q), 0);
  ASSERT_EQ(f.Detect_Silence(q), 1);
  Settle(f, q);
  EXPECT_EQ(f.Detect_Silence(static_cast<int>(2.9 * q)), 1) << "the quieter room's rise is 3";
  const int louder = static_cast<int>(2.5 * q);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(f.Detect_Silence(louder), 1);
  EXPECT_EQ(f.Detect_Silence(static_cast<int>(2.6 * louder)), 0)
      << "ep " << f.ep << ", es " << f.es;
}

// Blocks of a room (a 440 Hz tone of amplitude room) with a word of
// frames [first, first + frames) at level times the room's amplitude.
std::vector<int16_t> RoomWithWord(int blocks, double room, int first, int frames, double level) {
  std::vector<int16_t> x(static_cast<std::size_t>(blocks * kFramesPerBlock * kSamplesPerFrame));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const int frame = static_cast<int>(i) / kSamplesPerFrame;
    const bool word = frame >= first && frame < first + frames;
    x[i] = static_cast<int16_t>(
        (word ? level : 1.0) * room *
        std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 11025.0));
  }
  return x;
}

// A short word (10 frames at 6 times the room's level) after twenty
// blocks of the room: inside one block it rises 4.1 times, over the
// settled rise of 3; split 5 and 5 across a block boundary each block
// rises only 2.6 times, and the detector must still hear it as one rise,
// with the word's frames in the speech. A weaker word rises under 3
// however it falls.
TEST_F(HostFramesTest, BlockDetectorHearsAnOnsetAcrossABlockBoundary) {
  const struct {
    const char* name;
    double level;  // the word's amplitude, multiples of the room's
    int first;     // the word's first frame (blocks start every 16)
    bool speech;
  } cases[] = {
      {"inside one block", 6.0, 20 * kFramesPerBlock + 3, true},
      {"across a boundary", 6.0, 21 * kFramesPerBlock - 5, true},
      {"weaker, inside one block", 3.5, 20 * kFramesPerBlock + 3, false},
      {"weaker, across a boundary", 3.5, 21 * kFramesPerBlock - 5, false},
  };
  for (const auto& c : cases) {
    Build();
    host().Start_Labeling(0);
    EXPECT_EQ(FeedBlocks(RoomWithWord(25, 40, c.first, 10, c.level)), c.speech) << c.name;
    const auto rows = Rows();
    ASSERT_FALSE(rows.empty()) << c.name;
    if (c.speech) {
      // The silence run before the speech ends at or before the word.
      ASSERT_EQ(rows[0].first, -1) << c.name;
      EXPECT_LE(rows[0].second, c.first) << c.name;
    }
  }
}

// The runs reach back only into frames of their own utterance: after an
// utterance cut off in the middle of a loud word, whose frames are still
// in the slots, the next one in the quiet room hears no speech.
TEST_F(HostFramesTest, BlockDetectorRunsStayInTheirUtterance) {
  Build();
  host().Start_Labeling(0);
  ASSERT_TRUE(FeedBlocks(RoomWithWord(23, 40, 20 * kFramesPerBlock, 3 * kFramesPerBlock, 8.0)));
  ASSERT_EQ(host().Stop_Labeling(0), 0);
  host().Start_Labeling(0);
  EXPECT_FALSE(FeedBlocks(RoomWithWord(4, 40, 0, 0, 1.0)));
}

// Ten quiet blocks, four loud ones, quiet again: the block held before
// the loud ones joins the speech, so speech is reported from frame 144.
TEST_F(HostFramesTest, BlockDetectorReportsSpeechThroughLoadPcm) {
  Build();
  server_test::LogLevels levels;
  levels.Set(Logfile::API, 2);
  fixtures::LogCapture cap;
  host().Start_Labeling(0);
  const int block = kFramesPerBlock * kSamplesPerFrame;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Feed(Tone(block, 20)), 0);
  EXPECT_EQ(speech_seen_, 0);
  EXPECT_FALSE(fixtures::Traced(cap, "Start of speech"));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Feed(Tone(block, 3000)), 0);
  EXPECT_EQ(speech_seen_, 1);
  EXPECT_TRUE(fixtures::Traced(cap, "Load_PCM: Start of speech: 144"));
  EXPECT_EQ(speech_start_, 9 * kFramesPerBlock);
  EXPECT_EQ(host().speech_state, 2);
  EXPECT_EQ(wsi_parms.last_speech_boundary, 13);
  const auto before = Rows();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before[0], std::make_pair(-1, 9 * kFramesPerBlock));

  for (int i = 0; i < 6; ++i) ASSERT_EQ(Feed(Tone(block, 20)), 0);
  EXPECT_EQ(speech_seen_, 0);
  ASSERT_EQ(host().Stop_Labeling(0), 0);
  EXPECT_TRUE(fixtures::Traced(cap, "LoadPCM: End of speech:"));
  EXPECT_EQ(host().speech_state, 1);
  EXPECT_EQ(wsi_parms.last_speech_boundary, 14);
  const auto after = Rows();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().first, -1);
}

TEST_F(HostFramesTest, ExternalDetectionSendsStartAndEnd) {
  Build();
  host().frames.silence_mode = 0;
  server_test::LogLevels levels;
  levels.Set(Logfile::API, 2);
  fixtures::LogCapture cap;
  host().Start_Labeling(0);
  ASSERT_EQ(Feed(Silence(4 * kSamplesPerFrame), 1), 0);
  EXPECT_EQ(host().speech_state, 0);
  ASSERT_EQ(Feed(Tone(4 * kSamplesPerFrame, 1000)), 0);
  EXPECT_EQ(host().speech_state, 2);
  EXPECT_EQ(wsi_parms.last_speech_boundary, 13);
  EXPECT_TRUE(fixtures::Traced(cap, "Load_PCM: Start of speech: 4"));
  ASSERT_EQ(Feed(Tone(4 * kSamplesPerFrame, 1000)), 0);  // no second start
  ASSERT_EQ(Feed(Silence(2 * kSamplesPerFrame), 1), 0);
  EXPECT_EQ(host().speech_state, 1);
  EXPECT_EQ(wsi_parms.last_speech_boundary, 14);
  EXPECT_TRUE(fixtures::Traced(cap, "Load_PCM: End of speech:"));
  EXPECT_FALSE(fixtures::Traced(cap, "shouldn't have both"));
}

TEST_F(HostFramesTest, ExternalSilenceUnderInternalDetectionIsTraced) {
  Build();
  server_test::LogLevels levels;
  levels.Set(Logfile::AUD, 1);
  fixtures::LogCapture cap;
  host().Start_Labeling(0);
  ASSERT_EQ(Feed(Silence(2 * kSamplesPerFrame), 1), 0);
  EXPECT_TRUE(fixtures::Traced(
      cap, "Load_PCM: ERROR - shouldn't have both internal and external Silence Detection!"));
  EXPECT_EQ(host().speech_state, 0);  // the library's flag decides nothing here
  EXPECT_EQ(Rows(), (std::vector<std::pair<int, int>>{{-1, 2}}));
}

// Mode 3 holds each decision for lead frames; speech takes the held frames
// along and the lag keeps silence after it as speech.
TEST_F(HostFramesTest, DelayedDecisionsLeadAndLag) {
  Build();
  HostFrames& f = host().frames;
  ASSERT_EQ(f.lead, 29);  // 26 + the spike filter's 3
  ASSERT_EQ(f.lag, 7);    // 10 - 3
  host().Start_Labeling(0);
  f.silence_mode = 3;
  std::vector<int> in(40, 1);
  in.push_back(0);
  in.insert(in.end(), 20, 1);
  std::vector<int> out;
  int seen = -1;
  int start = 0;
  auto step = [&](int ready, int silent, int last) {
    const float* frame = nullptr;
    int silence = silent;
    int frame_ready = ready;
    f.Process_Silence3(&frame, &silence, &frame_ready, &seen, last, &start);
    if (frame_ready) out.push_back(silence);
    return frame_ready;
  };
  for (int d : in) step(1, d, 0);
  EXPECT_EQ(out.size(), in.size() - 29);  // the last lead frames are still held
  while (step(0, 0, 1)) {
  }
  std::vector<int> want(in.size());
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = (i < 11 || i >= 48) ? 1 : 0;
  EXPECT_EQ(out, want);
  EXPECT_EQ(seen, 1);
}

TEST_F(HostFramesTest, DelayedDecisionStartsLagLaterWhileSilent) {
  Build();
  HostFrames& f = host().frames;
  host().Start_Labeling(0);
  f.silence_mode = 3;
  const float* frame = nullptr;
  int silence = 1;
  int ready = 1;
  int seen = -1;
  int start = -1;
  f.Process_Silence3(&frame, &silence, &ready, &seen, 0, &start);
  EXPECT_EQ(start, 8);  // current output frame 0 + lag + 1
  EXPECT_EQ(seen, 0);
  silence = 0;
  ready = 1;
  f.Process_Silence3(&frame, &silence, &ready, &seen, 0, &start);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(seen, 1);
}

TEST_F(HostFramesTest, PendingModeTakesEffectAtTheUtteranceStart) {
  Build();
  HostFrames& f = host().frames;
  f.pending_mode = 0;
  host().Start_Labeling(0);
  int mode = -1;
  host().Query_Silence_Detection(&mode);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(f.silence_mode, 1);
  EXPECT_EQ(f.EffectiveMode(), 0);
  ASSERT_EQ(Feed(Silence(2 * kSamplesPerFrame), 1), 0);
  EXPECT_EQ(f.silence_mode, 0);
  EXPECT_EQ(f.pending_mode, -1);
  // A later switch waits for the next utterance.
  f.pending_mode = 3;
  ASSERT_EQ(Feed(Silence(2 * kSamplesPerFrame), 1), 0);
  EXPECT_EQ(f.silence_mode, 0);
  host().Start_Labeling(0);
  ASSERT_EQ(Feed(Silence(kSamplesPerFrame)), 0);
  EXPECT_EQ(f.silence_mode, 3);
}

TEST_F(HostFramesTest, PromptPlayingFlagFollowsTheBlocks) {
  for (int use : {0, 1}) {
    Build();
    host().setUsePlayFlag(use);
    server_test::LogLevels levels;
    levels.Set(Logfile::ENG, 2);
    fixtures::LogCapture cap;
    host().Start_Labeling(0);
    EXPECT_EQ(decoderHook().PromptEndFrame(), 0);
    ASSERT_EQ(Feed(Silence(3 * kSamplesPerFrame), 1, /*no_prompt=*/0), 0);
    EXPECT_EQ(decoderHook().PromptEndFrame(), use ? DecoderHook::kPromptPlaying : 0) << use;
    EXPECT_EQ(fixtures::Traced(cap, "Changing prompt-playing flag to ON at frame 0"), use == 1);
    ASSERT_EQ(Feed(Silence(3 * kSamplesPerFrame), 1, /*no_prompt=*/1), 0);
    EXPECT_EQ(decoderHook().PromptEndFrame(), use ? 3 : 0) << use;
    EXPECT_EQ(fixtures::Traced(cap, "Changing prompt-playing flag to OFF at frame 3"), use == 1);
  }
}

TEST_F(HostFramesTest, QualitySettingsTakeTheFrontEndDefaults) {
  Build();
  const SilDet3& d = host().sil_det3;
  EXPECT_EQ(d.sn_threshold, 5.0);
  EXPECT_EQ(d.estimate_snr, 25.0);
  EXPECT_EQ(d.play_estimate_snr, 25.0);
  EXPECT_EQ(d.spike_length, 3);
  EXPECT_EQ(d.low_signal_level, 55.0);
  EXPECT_EQ(d.snr_notify_threshold, 20.0);
}

TEST_F(HostFramesTest, ConfiguredDetectorSettingsAreRead) {
  UseConfiguration(
      "SigPro_SilDet3_Lead_Frames = 5\n"
      "SigPro_SilDet3_Lag_Frames = 2\n"
      "SigPro_SilDet_Ratio_Block_Span = 3\n"
      "SigPro_SilDet_Threshold_A = 4.5\n"
      "SigPro_Highpass_Cutoff_Frequency = 100\n");
  Build();
  HostFrames& f = host().frames;
  EXPECT_EQ(f.lead, 8);
  EXPECT_EQ(f.lag, 0);  // never below 0
  EXPECT_EQ(f.span, 3);
  EXPECT_EQ(f.threshold_a, 4.5f);
  EXPECT_EQ(f.FrameSlots(), 4 * kFramesPerBlock);
  EXPECT_DOUBLE_EQ(f.highpass, std::exp(-6.2832 * 100.0 / 11025.0));
}

TEST_F(HostFramesTest, ModelDetectorWithoutAFileStaysOff) {
  Build();
  server_test::LogLevels levels;
  levels.Set(Logfile::ENG, 2);
  fixtures::LogCapture cap;
  host().frames.Init_Silence2(dir_.file("missing.ref").c_str());
  EXPECT_FALSE(host().sildet_loaded);
  EXPECT_TRUE(fixtures::Traced(cap, "Disabling silence detection 2.  Failed to open"));
}

TEST_F(HostFramesTest, ModelDetectorLoadsOnce) {
  const std::string path = dir_.file("silence.ref");
  ASSERT_TRUE(acoustic_fixture::WriteSilenceModel(path,
                                                  acoustic_fixture::UniformMixture(4, 39, 1, 1),
                                                  acoustic_fixture::UniformMixture(4, 39, 0, 1)));
  Build();
  host().frames.Init_Silence2(path.c_str());
  EXPECT_TRUE(host().sildet_loaded);
  EXPECT_TRUE(host().sildet.HasModel());
  host().frames.Init_Silence2(nullptr);  // a later prototype load keeps it
  EXPECT_TRUE(host().sildet_loaded);
}

// The enrollment's measured "<snr> <level>" moves the notification
// thresholds and the SNR estimate when the values are on the scale.
TEST_F(HostFramesTest, EnrollmentSignalNoiseTunesTheQualityFeed) {
  const struct {
    const char* text;
    double notify;
    double estimate;
    double low;
  } cases[] = {
      {"30 50", 20, 30, 40},                         // notify no higher than the configured 20
      {"12 70", 7, 12, 60},  {"95 95", 20, 25, 55},  // off the 0..90 scale: defaults
      {"0 -3", 20, 25, 55},  {"18", 20, 25, 55},     // a field missing: nothing read
      {"x y", 20, 25, 55},
  };
  for (const auto& c : cases) {
    fixtures::UserTree tree;
    ASSERT_TRUE(tree.AddUser("ann", "Ann", ""));
    ASSERT_TRUE(tree.AddEnrollment("ann", "e1", {{"Enroll", "Signal_Noise", c.text}}));
    Build();
    host().frames.Init_Quality_Audio("ann", "e1");
    const SilDet3& d = host().sil_det3;
    EXPECT_EQ(d.snr_notify_threshold, c.notify) << c.text;
    EXPECT_EQ(d.estimate_snr, c.estimate) << c.text;
    EXPECT_EQ(d.low_signal_level, c.low) << c.text;
  }
}

// The energy detector's audio-quality results reach clients as speech
// states 15 to 17.
TEST_F(HostFramesTest, QualityResultsBecomeSpeechStates) {
  const struct {
    double high_level;
    double low_signal;
    int freeze;
    int min_speech;
    int state;
  } cases[] = {
      {-1000, 0, 0, -1, 16},     // too loud
      {1000, 1000, 0, -1, 15},   // poor SNR, weak signal
      {1000, -1000, 0, -1, 17},  // poor SNR, adequate signal
  };
  for (const auto& c : cases) {
    Build();
    SilDet3& d = host().sil_det3;
    d.min_speech = c.min_speech;
    d.min_silence = -1;
    d.high_level = c.high_level;
    d.snr_notify_threshold = 1000;
    d.low_signal_level = c.low_signal;
    wsi_parms.last_speech_state = 14;
    host().Start_Labeling(0);
    const std::vector<int16_t> x = Tone(4 * kSamplesPerFrame, 500);
    int seen = 0;
    int start = 0;
    ASSERT_EQ(host().Load_PCM(reinterpret_cast<const char*>(x.data()),
                              static_cast<int>(x.size() * 2), &seen, c.freeze, &start, 1, 0),
              0);
    EXPECT_EQ(wsi_parms.last_speech_state, c.state) << c.high_level << " " << c.low_signal;
  }
}

}  // namespace

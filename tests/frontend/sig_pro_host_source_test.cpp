/*
 * Drives a host front end through its text settings and its silence-detection calls, then reads
 * back the state they change. Results come back as codes, while values land in the host's own
 * fields or in the shared wsi_parms record, with millisecond settings stored as frame counts.
 * Table rows run against a single host, so state accepted by one row is still there for the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/sig_pro_host.h"
#include "host_test_fixture.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

using host_test::HostTest;

// Copies the text because Set_Source is given a writable pointer; the length passed leaves out the
// terminator and must fit in 16 bits.
int SetSource(SigPro_Host& host, const std::string& text) {
  std::string copy = text;
  return host.Set_Source(static_cast<int16_t>(copy.size()), copy.data());
}

TEST_F(HostTest, SourceSettingsInFrames) {
  SigPro_Host& host = MakeHost();
  const struct {
    const char* text;
    int result;
  } cases[] = {
      {"SD:Recognition-Timeout=5000", 0},
      {"SD:Prompt_Start=250", 110},
      {"SD:Prompt_End=1234", 110},
      {"SD:Prompt_End", 111},
      {"SD:Prompt_End=", 111},
      {"SD:Prompt_End=12x", 111},
      {"SD:Prompt_End=99999999999", 111},
      {"SD:Speech_Start=17", 110},
      {"SD:Unknown", 111},
      {"Prompt_Start=250", 110},
      {"", 110},
      {"SD:", 111},
  };
  for (const auto& c : cases) EXPECT_EQ(SetSource(host, c.text), c.result) << c.text;
  EXPECT_EQ(wsi_parms.recognition_timeout, 500);
  EXPECT_EQ(host.speech_detect.prompt_start, 25);
  // 1234 ms at 10 ms a frame is cut to 123, and the malformed Prompt_End rows after it leave that
  // value in place.
  EXPECT_EQ(host.speech_detect.prompt_end, 123);
}

TEST_F(HostTest, SourceTextIsBoundedByItsLength) {
  SigPro_Host& host = MakeHost();
  char text[] = "SD:Prompt_Start=250";
  // Only "SD:Prompt_Start=2" is the setting.
  EXPECT_EQ(host.Set_Source(17, text), 110);
  // The two milliseconds inside the bound are less than one 10 ms frame, so the count is 0, not
  // 25.
  EXPECT_EQ(host.speech_detect.prompt_start, 0);
  EXPECT_EQ(host.Set_Source(-1, text), 111);
  EXPECT_EQ(host.Set_Source(4, nullptr), 111);
  // A name longer than any listed one is not taken.
  EXPECT_EQ(SetSource(host, "SD:" + std::string(200, 'P') + "=1"), 110);
}

TEST_F(HostTest, SettingsInMillisecondsNeedAFrameLength) {
  SigPro_Host& host = MakeHost();
  // With a zero frame length, 250 ms has no frame count, so the setting is refused.
  session_.setmsecs_per_frame(0.0);
  EXPECT_EQ(SetSource(host, "SD:Prompt_Start=250"), 111);
  EXPECT_EQ(host.speech_detect.prompt_start, -1);
}

TEST_F(HostTest, NoInputTimeout) {
  SigPro_Host& host = MakeHost();
  host.frame_time = 40;
  // A positive timeout counts from the current frame: 3000 ms is 300 frames, plus frame_time 40
  // gives 340. A starting value of 0x7fffffff survives a positive timeout but is replaced by a
  // negative one.
  const struct {
    int before;
    const char* text;
    int after;
  } cases[] = {
      {12000, "SD:No-Input-Timeout=3000", 340},
      {12000, "SD:No-Input-Timeout=-1", 0x7ffffff0},
      {0x7fffffff, "SD:No-Input-Timeout=3000", 0x7fffffff},
      {0x7fffffff, "SD:No-Input-Timeout=-5", 0x7ffffff0},
  };
  for (const auto& c : cases) {
    wsi_parms.no_input_timeout_frame = c.before;
    EXPECT_EQ(SetSource(host, c.text), 110) << c.text;
    EXPECT_EQ(wsi_parms.no_input_timeout_frame, c.after) << c.before << " " << c.text;
  }
}

TEST_F(HostTest, SilenceDetectionModes) {
  SigPro_Host& host = MakeHost();
  // Row order matters: a refused mode leaves the previous pending one, so mode 2 without the model
  // still reports 3.
  const struct {
    int mode;
    bool model;
    int result;
    int pending;
  } cases[] = {
      {0, false, 0, 0}, {1, false, 0, 1}, {3, false, 0, 3}, {2, false, 111, 3},
      {2, true, 0, 2},  {4, true, 111, 2}, {-1, true, 111, 2},
  };
  for (const auto& c : cases) {
    host.sildet_loaded = c.model;
    EXPECT_EQ(host.Set_Silence_Detection(c.mode), c.result) << c.mode;
    int mode = -1;
    host.Query_Silence_Detection(&mode);
    EXPECT_EQ(mode, c.pending) << c.mode;
  }
  // With no pending mode (-1), the query falls back to the mode in force.
  host.frames.pending_mode = -1;
  host.frames.silence_mode = 1;
  int mode = -1;
  host.Query_Silence_Detection(&mode);
  EXPECT_EQ(mode, 1);
}

TEST_F(HostTest, ExternalSilenceDetectionSwitchesInternalOff) {
  SigPro_Host& host = MakeHost();
  const struct {
    const char* text;
    int silence_before;
    int pending_after;
  } cases[] = {
      {"SD:Silence_Detection=4", 1, 0},
      {"SD:Silence_Detection=3", 1, -1},
      {"SD:Silence_Detection=1", 0, -1},
  };
  for (const auto& c : cases) {
    host.frames.silence_mode = c.silence_before;
    host.frames.pending_mode = -1;
    // A non-zero start value makes the reset to 0 visible.
    host.settings.speech_detection = 7;
    EXPECT_EQ(SetSource(host, c.text), 110) << c.text;
    EXPECT_EQ(host.frames.pending_mode, c.pending_after) << c.text;
    // No speech detector here: speech detection stays off.
    EXPECT_EQ(host.settings.speech_detection, 0) << c.text;
  }
}

TEST_F(HostTest, UsePlayFlag) {
  SigPro_Host& host = MakeHost();
  host.setUsePlayFlag(1);
  EXPECT_EQ(host.frames.use_play_flag, 1);
  host.setUsePlayFlag(0);
  EXPECT_EQ(host.frames.use_play_flag, 0);
}

}  // namespace

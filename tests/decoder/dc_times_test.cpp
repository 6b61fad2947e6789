/*
 * Checks how Dc_Times splits elapsed and CPU time among decoder phases, using a fake clock in
 * hundredths of a second and captured trace lines. A test sets the tables, starts with dc_times,
 * advances the clock and switches phase with dc_timechrg; the time that passed goes to the phase
 * being left, not the one entered. The first argument of dc_timeprt picks the output: a word count
 * gives the utterance summary, -1 the session totals and -99 the current phase.
 */
#include "decoder/dc_times.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/deco_parms.h"
#include "decoder/fake_decoder_env.h"
#include "fixtures/log_capture.h"

namespace dc_times_test {

const std::string kHeader = "\tFunction     Elapsed    & %\t    CPU TotalCPU\t   count";

TEST(DcTimes, SummaryBeforeAnyStartOnlySaysSo) {
  decoder_fakes::FakeDecoderEnv env;
  Dc_Times times;
  for (int words : {5, -1, -99}) {
    fixtures::LogCapture cap;
    times.dc_timeprt(words, 100.0f);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"dc_timeprt: timings were never initialized."}) << words;
  }
}

// Charging Total returns to the phase before the current one, here from DM to FM, and adds no
// count. A second Total finds FM in both places and stays there, so the 40 and 20 steps in between
// are booked to FM as 0.4 s and 0.2 s.
TEST(DcTimes, ChargingTotalTwiceStaysInPreviousPhaseAndCountsNothing) {
  decoder_fakes::FakeDecoderEnv env;
  Dc_Times times;
  times.SetTables(1);
  times.dc_times(1, 0);
  times.dc_timechrg(dct::FM, 2, 0);
  times.dc_timechrg(dct::DM, 1, 0);
  times.dc_timechrg(dct::Total, 1, 0);
  EXPECT_EQ(times.Current(0), dct::FM);
  EXPECT_EQ(times.Previous(0), dct::FM);
  env.Advance(40, 20, 0);
  times.dc_timechrg(dct::Total, 1, 0);
  EXPECT_EQ(times.Current(0), dct::FM);
  EXPECT_EQ(times.Previous(0), dct::FM);
  EXPECT_EQ(times.UtteranceCount(0, dct::FM), 2);
  EXPECT_EQ(times.UtteranceCount(0, dct::DM), 1);
  EXPECT_EQ(times.UtteranceCount(0, dct::Total), 0);
  EXPECT_DOUBLE_EQ(times.UtteranceTime(0, dct::FM, 0), 0.4);
  EXPECT_DOUBLE_EQ(times.UtteranceTime(0, dct::FM, 1), 0.2);

  fixtures::LogCapture cap;
  times.dc_timeprt(-99, 100.0f);
  EXPECT_EQ(cap.texts(), std::vector<std::string>{" FM (FM)"});
}

TEST(DcTimes, WrappingClockStillChargesTheDifference) {
  decoder_fakes::FakeDecoderEnv env;
  // Ten steps below the 32-bit maximum, so adding 30 wraps the clock to a negative number; the
  // difference must still be 30, or 0.3 s.
  env.clock = {INT32_MAX - 10, 0, 0};
  Dc_Times times;
  times.SetTables(1);
  times.dc_times(1, 0);
  env.Advance(30, 0, 0);
  times.dc_timechrg(dct::HypSrch, 1, 0);
  EXPECT_DOUBLE_EQ(times.UtteranceTime(0, dct::Misc, 0), 0.3);
}

// One utterance: 0.5 s in Misc, 1.0 s searching, 0.2 s in the fast match,
// over 300 frames at 100 frames a second.
void RunUtterance(decoder_fakes::FakeDecoderEnv& env, Dc_Times& times) {
  times.dc_times(1, 0);
  env.Advance(50, 30, 10);
  times.dc_timechrg(dct::HypSrch, 1, 0);
  env.Advance(100, 80, 0);
  times.dc_timechrg(dct::FM, 3, 0);
  // No charge follows this step, so the FM time is still open when the summary is asked for and
  // has to be added there.
  env.Advance(20, 10, 10);
  deco_parms.iteration = 4;
  deco_parms.utterance = 2;
  env.frames = 300;
}

TEST(DcTimes, UtteranceAndSessionSummariesLineForLine) {
  decoder_fakes::FakeDecoderEnv env;
  env.peak_private = 4096;
  env.peak_shared = 512;
  Dc_Times times;
  times.SetTables(1);
  RunUtterance(env, times);

  fixtures::LogCapture cap;
  times.dc_timeprt(5, 100.0f);
  // Percentages are of the audio length, 300 / 100 = 3 s, so 1.00 s is 33.3%. TotalCPU adds the
  // third clock: 30 + 10 gives 0.40 for Misc. The Total count is 1 + 3 = 4 and leaves Misc out.
  const std::vector<std::string> utterance = {
      "",
      "    ==>> Utterance 2  :    3.00 seconds : 4 iterations : 5 words",
      kHeader,
      "\tHypSrch         1.00  33.3%\t   0.80     0.80\t       1",
      "\tFM              0.20   6.7%\t   0.10     0.20\t       3",
      "\tMisc            0.50  16.7%\t   0.30     0.40\t       1",
      "\tTotal           1.70  56.7%\t   1.20     1.40\t       4",
      "",
  };
  EXPECT_EQ(cap.texts(), utterance);

  cap.clear();
  // This has to follow the utterance summary, which brings the 5 words into the session totals.
  times.dc_timeprt(-1, 100.0f);
  std::vector<std::string> session = {
      "",
      "    ==>>>>>>>>>>>>>>  Totals for session are:",
      "         1 utterances :    3.00 seconds : 4 iterations : 5 words : 4096 bytes mem : 512 shared mem",
      kHeader,
      "\tHypSrch         1.00  33.3%\t   0.80     0.80\t       1",
      "\tFM              0.20   6.7%\t   0.10     0.20\t       3",
  };
  for (const char* idle : {"DM", "Viterbi", "LM", "GetPCM", "GetFes", "Label", "SigPro"}) {
    std::string line = "\t" + std::string(idle);
    line.resize(13, ' ');
    session.push_back(line + "    0.00   0.0%\t   0.00     0.00\t       0");
  }
  session.push_back("\tMisc            0.50  16.7%\t   0.30     0.40\t       1");
  session.push_back("\tTotal           1.70  56.7%\t   1.20     1.40\t       4");
  session.push_back("");
  EXPECT_EQ(cap.texts(), session);
}

// With no utterance there is no audio length to take percentages of, so the output ends before the
// table header.
TEST(DcTimes, SessionWithoutUtterancesPrintsNoTable) {
  decoder_fakes::FakeDecoderEnv env;
  Dc_Times times;
  times.SetTables(1);
  times.dc_times(1, 0);
  fixtures::LogCapture cap;
  times.dc_timeprt(-1, 100.0f);
  const std::vector<std::string> want = {
      "",
      "    ==>>>>>>>>>>>>>>  Totals for session are:",
      "         0 utterances :    0.00 seconds : 0 iterations : 0 words : 0 bytes mem : 0 shared mem",
  };
  EXPECT_EQ(cap.texts(), want);
}

}  // namespace dc_times_test

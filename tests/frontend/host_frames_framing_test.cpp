/*
 * Drives the live front end's framing loop block by block and checks what it leaves behind:
 * filtered samples, frame sums, label rows, saved cepstra, the frame clock and the status codes.
 * Typically a test builds a host through the fixture, calls Start_Labeling, pushes samples with
 * Feed and reads rows back with Rows or Get_Labels, which hand a row out once. Start_Labeling
 * resets limits in the global wsi_parms, so a test that needs its own limit sets it after that
 * call. Expected values come from the separate computation in Filter or from frame arithmetic at
 * 110 samples a frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "frontend/decoder_hook.h"
#include "frontend/host_frames_test_fixture.h"
#include "server/server_records.h"

namespace {

using host_frames_test::HostFramesTest;
using host_frames_test::kSamplesPerFrame;
using host_frames_test::Silence;

// A 300 Hz sine of amplitude 1000 with a seven-step sawtooth of 0 to 222 on top, so a sample stays
// within int16_t. The sawtooth does not divide the 110-sample frame evenly, which makes
// neighbouring frames differ and lets a shifted frame show up in comparisons. seed moves the start
// along the same sequence.
std::vector<int16_t> Signal(int n, int seed = 0) {
  std::vector<int16_t> s(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int k = i + seed;
    s[static_cast<std::size_t>(i)] = static_cast<int16_t>(
        1000.0 * std::sin(2 * 3.14159265358979 * 300.0 * k / 11025.0) + 37 * (k % 7));
  }
  return s;
}

// The input filters written out plainly: high-pass output y per sample,
// per frame the sum of |y| and the scaled band energy.
struct HandFilters {
  // y gets one entry per input sample. The two sums get an entry when a frame fills, so their
  // index is the frame number passed to SumAbs and BandEnergy.
  std::vector<double> y;
  std::vector<double> sum_abs;
  std::vector<double> band;
};

// The filter state runs on across frames, so a value depends on the input from its first sample.
// Samples after the last full frame appear in y but add no sums: 250 samples at spf 110 give 250
// values of y and two of each sum.
HandFilters Filter(const std::vector<int16_t>& x, int spf) {
  const double a = std::exp(-6.2832 * 200.0 / 11025.0);
  const double f = 500.0 / 11025.0;
  // Coefficients of two low-pass filters whose corners lie a factor of about 1.106 below and above
  // 500 Hz: c_lo is about 0.773 and c_hi about 0.730. Their difference is the band output b.
  const double c_lo = std::exp(-6.2832 * f / std::sqrt(11.0 / 9.0));
  const double c_hi = std::exp(-6.2832 * f * std::sqrt(11.0 / 9.0));
  HandFilters out;
  // Starting from the first sample makes the first difference zero, so y[0] is 0 and a constant
  // offset in the input causes no step at the start.
  double x_prev = x.empty() ? 0 : x[0];
  double y = 0, l1 = 0, l2 = 0, b = 0, acc_abs = 0, acc_sq = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    y = a * y + (x[i] - x_prev) * (a + 1) / 2;
    x_prev = x[i];
    // b still holds the band output of the previous sample here and is fed back with a gain of 8.
    // It may change only after both low-passes have taken u.
    const double u = x[i] + 10 * 0.8 * b;
    l1 = c_lo * l1 + (1 - c_lo) * u;
    l2 = c_hi * l2 + (1 - c_hi) * u;
    b = l2 - l1;
    out.y.push_back(y);
    acc_abs += std::fabs(y);
    acc_sq += b * b;
    // With spf 110, frame 0 closes at i = 109. The two accumulators restart, while y, l1, l2 and b
    // carry on into the next frame.
    if ((i + 1) % static_cast<std::size_t>(spf) == 0) {
      out.sum_abs.push_back(acc_abs);
      // The mean square of the band output over the frame, scaled by about 31.62.
      out.band.push_back(acc_sq * std::pow(10.0, 1.5) / spf);
      acc_abs = acc_sq = 0;
    }
  }
  return out;
}

TEST_F(HostFramesTest, FiltersMatchAHandComputationWhateverTheBlockSizes) {
  const std::vector<int16_t> x = Signal(5 * kSamplesPerFrame);
  const HandFilters want = Filter(x, kSamplesPerFrame);
  // Everything at once, blocks that end inside a frame, single samples, and 109, one short of a
  // frame, where the frame boundary moves one sample further into each following block. A new
  // Build for each size starts the filters afresh, as Filter does.
  for (int chunk : {5 * kSamplesPerFrame, 37, 1, 109}) {
    Build();
    host().frames.silence_mode = 0;
    host().Start_Labeling(0);
    for (std::size_t at = 0; at < x.size(); at += static_cast<std::size_t>(chunk)) {
      // The last block is whatever is left: 550 samples in blocks of 37 end with one of 32.
      const std::size_t end = std::min(x.size(), at + static_cast<std::size_t>(chunk));
      ASSERT_EQ(Feed(std::vector<int16_t>(x.begin() + static_cast<long>(at),
                                          x.begin() + static_cast<long>(end))),
                0);
    }
    const float* ring = host().frames.PcmRing();
    // Five frames go in without the ring moving, so sample i is still at ring[i]. The allowance
    // grows with the value because the ring holds float and Filter computes in double.
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_NEAR(ring[i], want.y[i], 1e-3 + 1e-6 * std::fabs(want.y[i]))
          << "chunk " << chunk << " sample " << i;
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(host().frames.SumAbs(k), want.sum_abs[k], 1e-4 * want.sum_abs[k]) << chunk;
      EXPECT_NEAR(host().frames.BandEnergy(k), want.band[k], 1e-4 * want.band[k]) << chunk;
    }
  }
}

TEST_F(HostFramesTest, ABlockShorterThanAFrameWaitsForTheNext) {
  Build();
  host().Start_Labeling(0);
  const std::vector<int16_t> x = Signal(kSamplesPerFrame);
  // 100 of 110 samples make no frame, so there is neither a sum nor a row. The 10 first samples
  // needed from the next block complete frame 0 and its sum turns positive.
  ASSERT_EQ(Feed(std::vector<int16_t>(x.begin(), x.begin() + 100)), 0);
  EXPECT_EQ(host().frames.SumAbs(0), 0.0f);
  EXPECT_EQ(host().output.ready, 0);
  ASSERT_EQ(Feed(std::vector<int16_t>(x.begin() + 100, x.end())), 0);
  EXPECT_GT(host().frames.SumAbs(0), 0.0f);
  EXPECT_EQ(host().output.frames_output, 0);  // the window still reaches ahead
}

TEST_F(HostFramesTest, RingMovesItsNewestFramesToTheFrontWhenFull) {
  Build();
  host().frames.silence_mode = 0;
  host().Start_Labeling(0);
  const int spf = kSamplesPerFrame;
  const int frames = host().frames.RingFrames();
  const int lookback = host().frames.Lookback();
  // 256 / 110 rounds down to 2, the number of frames kept when the ring moves.
  ASSERT_EQ(lookback, 256 / spf);
  // One frame more than the ring holds forces the move. ring[0] must then equal y at (frames - 2)
  // * 110, and the new frame starts at ring[220].
  const std::vector<int16_t> x = Signal((frames + 1) * spf);
  const HandFilters want = Filter(x, spf);
  ASSERT_EQ(Feed(x), 0);
  const float* ring = host().frames.PcmRing();
  // Front: the last lookback frames of the full ring, then the next frame.
  for (int i = 0; i < (lookback + 1) * spf; ++i)
    ASSERT_NEAR(ring[i], want.y[static_cast<std::size_t>((frames - lookback) * spf + i)], 1e-2)
        << i;
}

TEST_F(HostFramesTest, ExternallySilentSamplesBecomeOneSilenceRun) {
  Build();
  host().frames.silence_mode = 0;
  host().Start_Labeling(0);
  // An externally silent block is rounded up to whole frames: 250 samples are two frames and 30
  // samples, counted as three. The rounding is per block, since three such blocks give 9 frames,
  // not the 7 that 750 samples would give together.
  ASSERT_EQ(Feed(Silence(250), 1), 0);
  EXPECT_EQ(Rows(), (std::vector<std::pair<int, int>>{{-1, 3}}));
  EXPECT_EQ(host().output.frames_output, 3);
  EXPECT_EQ(host().frame_time, 2);
  // A second block extends the run it left open.
  ASSERT_EQ(Feed(Silence(250), 1), 0);
  ASSERT_EQ(Feed(Silence(250), 1), 0);
  // The first Rows call took the run of 3 away, so the second block opened a new row and the third
  // added to it: 3 + 3 = 6.
  EXPECT_EQ(Rows(), (std::vector<std::pair<int, int>>{{-1, 6}}));
  EXPECT_EQ(host().output.frames_output, 9);
  EXPECT_EQ(host().output.handed_out, 2);  // rows lent by Get_Labels
}

// Quiet audio under the block detector: after the flush every frame whose
// window was complete is one silence run.
TEST_F(HostFramesTest, QuietInputGivesExactSilenceCounts) {
  // The expected count is the number of full frames less two, but not below zero. 16 * 110 + 55
  // samples hold 16 full frames and give 14; 329 samples hold two and give none. The flush adds
  // nothing for a partial frame.
  const struct {
    int samples;
    int frames;
  } cases[] = {
      {0, 0},
      {109, 0},
      {3 * kSamplesPerFrame - 1, 0},
      {3 * kSamplesPerFrame, 1},
      {20 * kSamplesPerFrame, 18},
      {16 * kSamplesPerFrame + 55, 14},
      {100 * kSamplesPerFrame + 50, 98},
      {400 * kSamplesPerFrame, 398},
  };
  for (const auto& c : cases) {
    Build();
    // This checks the mode that Build leaves in place instead of choosing one, because the counts
    // below belong to that detector.
    ASSERT_EQ(host().frames.silence_mode, 1);
    host().Start_Labeling(0);
    ASSERT_EQ(Feed(Silence(c.samples)), 0);
    ASSERT_EQ(host().Stop_Labeling(0), 0);
    EXPECT_EQ(host().output.frames_output, c.frames) << c.samples;
    const auto rows = Rows();
    if (c.frames == 0) {
      EXPECT_TRUE(rows.empty()) << c.samples;
    } else {
      EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{-1, c.frames}})) << c.samples;
    }
  }
}

TEST_F(HostFramesTest, RecognitionLimitStopsTheBlockThatReachesIt) {
  Build();
  host().frames.silence_mode = 0;
  host().Start_Labeling(0);
  EXPECT_EQ(wsi_parms.reco_time_limit, 0x70000000);
  EXPECT_EQ(wsi_parms.end_of_speech_frame, 0x7fffffff);
  // Set here because Start_Labeling has just put the limit back to 0x70000000. 299 frames stay
  // below 300; one more reaches it, so that call returns 22 with the clock at 300 and its frame is
  // not output.
  wsi_parms.reco_time_limit = 300;
  ASSERT_EQ(Feed(Silence(299 * kSamplesPerFrame), 1), 0);
  EXPECT_EQ(host().output.frames_output, 299);
  EXPECT_EQ(Feed(Silence(kSamplesPerFrame), 1), 22);
  EXPECT_EQ(host().frame_time, 300);
  EXPECT_EQ(host().output.frames_output, 299);
}

TEST_F(HostFramesTest, NoInputTimeoutOnlyBeforeSpeech) {
  Build();
  host().frames.silence_mode = 0;
  host().Start_Labeling(0);
  // Three frames are below the timeout of 5. The next three would make six, so that call returns
  // 21 and adds nothing to frames_output.
  wsi_parms.no_input_timeout_frame = 5;
  EXPECT_EQ(Feed(Silence(3 * kSamplesPerFrame), 1), 0);
  EXPECT_EQ(Feed(Silence(3 * kSamplesPerFrame), 1), 21);
  EXPECT_EQ(host().output.frames_output, 3);

  // Once speech was reported the same block goes on.
  Build();
  host().frames.silence_mode = 0;
  host().Start_Labeling(0);
  wsi_parms.no_input_timeout_frame = 5;
  EXPECT_EQ(Feed(Signal(3 * kSamplesPerFrame)), 0);
  EXPECT_EQ(Feed(Silence(3 * kSamplesPerFrame), 1), 0);
}

TEST_F(HostFramesTest, FirstSavedVectorIsStoredThreeTimes) {
  Build();
  host().Start_Labeling(1);
  std::vector<float> v(13);
  // Ten saves give 12 stored vectors: the first one three times, then nine more. Vector k starts
  // with 100 * k, so the head of a row tells which save it came from.
  for (int k = 0; k < 10; ++k) {
    for (int i = 0; i < 13; ++i) v[i] = static_cast<float>(100 * k + i);
    host().Save_Cepstrum(v.data(), 1);
  }
  host().Save_Cepstrum(v.data(), 0);  // no frame: nothing
  EXPECT_EQ(host().frames.CepstraHeld(), 12);
  std::vector<float> out(13 * 12, -1.0f);
  // The room is passed in bytes, but the result counts vectors of 13 floats.
  ASSERT_EQ(host().Get_Ceps(out.data(), static_cast<int>(out.size() * sizeof(float))), 12);
  const float heads[] = {0, 0, 0, 100, 200};
  for (int row = 0; row < 5; ++row)
    for (int i = 0; i < 13; ++i) EXPECT_EQ(out[row * 13 + i], heads[row] + i) << row;
  EXPECT_EQ(out[11 * 13], 900.0f);
}

TEST_F(HostFramesTest, GetCepsReportsWhatDoesNotFit) {
  Build();
  host().Start_Labeling(1);
  std::vector<float> v(13, 1.5f);
  for (int k = 0; k < 10; ++k) host().Save_Cepstrum(v.data(), 1);
  fixtures::LogCapture cap;
  std::vector<float> out(13 * 10);
  // Twelve vectors are held and there is room for ten. The two left over are dropped with a
  // warning, not kept for later, so the second call returns 0.
  EXPECT_EQ(host().Get_Ceps(out.data(), static_cast<int>(out.size() * sizeof(float))), 10);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0208W), 1);
  const auto texts = fixtures::Messages(cap, KDZAE0208W);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Lost 2 mel feature vectors"), std::string::npos) << texts[0];
  EXPECT_EQ(host().Get_Ceps(out.data(), static_cast<int>(out.size() * sizeof(float))), 0);
}

TEST_F(HostFramesTest, CepstraNotCollectedAreOverwrittenFromTheStart) {
  Build();
  host().Start_Labeling(3);
  std::vector<float> v(13);
  for (int k = 0; k < 501; ++k) {
    v[0] = static_cast<float>(k);
    host().Save_Cepstrum(v.data(), 1);
  }
  // 503 stores: the 501st starts the buffer again.
  std::vector<float> out(13 * 500);
  // The tripled first vector puts save k at store k + 3, counting from one. Stores 501 to 503 are
  // therefore k = 498, 499 and 500, and these three are what is held after the restart.
  ASSERT_EQ(host().Get_Ceps(out.data(), static_cast<int>(out.size() * sizeof(float))), 3);
  EXPECT_EQ(out[0], 498.0f);
  EXPECT_EQ(out[2 * 13], 500.0f);
}

TEST_F(HostFramesTest, NothingIsSavedOutsideTheSaveModes) {
  Build();
  std::vector<float> v(13, 2.0f);
  // Modes 1 and 3, used by the tests above, do save.
  for (int mode : {0, 4}) {
    host().Start_Labeling(mode);
    host().Save_Cepstrum(v.data(), 1);
    EXPECT_EQ(host().frames.CepstraHeld(), 0) << mode;
  }
}

TEST_F(HostFramesTest, StopLabelingResetsTheClockForEveryFormat) {
  // Formats 4 and -1 each log one warning, yet the call still returns 0 and does the same resets
  // as for the formats it accepts.
  const struct {
    int format;
    int warnings;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {4, 1}, {-1, 1}};
  for (const auto& c : cases) {
    Build();
    host().frames.silence_mode = 0;
    host().Start_Labeling(0);
    ASSERT_EQ(Feed(Silence(3 * kSamplesPerFrame), 1), 0);
    // A value other than 12000, so that the reset can be seen.
    wsi_parms.no_input_timeout_frame = 7;
    fixtures::LogCapture cap;
    EXPECT_EQ(host().Stop_Labeling(c.format), 0);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0217W), c.warnings) << c.format;
    EXPECT_EQ(host().frame_time, 0) << c.format;
    EXPECT_EQ(wsi_parms.no_input_timeout_frame, 12000) << c.format;
  }
}

TEST_F(HostFramesTest, FirstFrameFlagOutlastsLeadingExternalSilence) {
  Build();
  host().frames.silence_mode = 0;
  host().Start_Labeling(0);
  ASSERT_EQ(Feed(Silence(2 * kSamplesPerFrame), 1), 0);
  EXPECT_EQ(host().first_frame, 1);
  // The externally silent frames do not help to fill the window: three frames of audio are still
  // needed. If they counted, first_frame would drop to 0 in this call.
  ASSERT_EQ(Feed(Signal(2 * kSamplesPerFrame)), 0);  // filling the window only
  EXPECT_EQ(host().first_frame, 1);
  ASSERT_EQ(Feed(Signal(kSamplesPerFrame)), 0);  // the first frame goes through
  EXPECT_EQ(host().first_frame, 0);
}

TEST_F(HostFramesTest, BlocksThatCannotBeReadAreRefused) {
  Build();
  host().Start_Labeling(0);
  int seen = 0;
  int start = 0;
  // A null block is refused before the clock moves. The length is in bytes, so the 440 used below
  // stands for 220 samples.
  EXPECT_EQ(host().Load_PCM(nullptr, 220, &seen, 0, &start, 1, 0), -1);
  EXPECT_EQ(host().frame_time, 0);
  // Before the buffers exist nothing runs.
  host().frames.Free_Buffers();
  const std::vector<int16_t> x = Signal(220);
  EXPECT_EQ(host().Load_PCM(reinterpret_cast<const char*>(x.data()), 440, &seen, 0, &start, 1, 0),
            -1);
}

// Records the categories the loop charges time to.
class CountingHook : public DecoderHook {
 public:
  // Keeps the categories in call order and adds up the counts, so a test can check the sequence
  // and the total separately. The third argument is ignored.
  void dc_timechrg(int category, int count, int) override {
    charges.push_back(category);
    counted += count;
  }
  void SetPromptEndFrame(int frame) override { prompt_end = frame; }
  int PromptEndFrame() const override { return prompt_end; }
  std::vector<int> charges;
  int counted = 0;
  int prompt_end = 0;
};

TEST_F(HostFramesTest, TimeIsChargedPerPassAndOnceAtTheEnd) {
  CountingHook hook;
  // The hook that was in place is kept so it can be put back after Feed; hook is a local object
  // and must not stay installed once the test ends.
  DecoderHook* before = InstallDecoderHook(&hook);
  Build();
  host().frames.silence_mode = 0;
  host().Start_Labeling(0);
  ASSERT_EQ(Feed(Silence(3 * kSamplesPerFrame), 1), 0);
  InstallDecoderHook(before);
  // Three silent frames and the pass that finds nothing more; labeling is
  // charged on that last pass only.
  EXPECT_EQ(hook.charges, (std::vector<int>{8, 8, 8, 8, 7, 9}));
  // Six charges add up to 5, so the loop does not pass a count of one with each of them.
  EXPECT_EQ(hook.counted, 5);
}

}  // namespace

namespace {

// A flush after a full pass can leave more rows than one read lends: the
// rest wait, in order, for the next read, and every frame is counted.
TEST_F(HostFramesTest, RowsBeyondOneReadWaitForTheNext) {
  using host_frames_test::kLabelsPerRow;
  constexpr int kMax = HostOutput::kMaxFrames;
  constexpr int kRows = kMax + 20;
  Build();
  host().Start_Labeling(0);
  std::vector<int16_t> row(kLabelsPerRow, 0);
  for (int i = 0; i < kRows; ++i) {
    // The row number in the first label shows the order on reading. It is not negative, so it
    // cannot be confused with the -1 of a silence row.
    row[0] = static_cast<int16_t>(i);
    host().output.AppendLabels(row.data(), i % 3);
    // AppendLabels has already raised ready, so the row just added is at ready - 1.
    host().output.Energies()[host().output.ready - 1] = static_cast<uint32_t>(1000 + i);
  }
  EXPECT_EQ(host().output.frames_output, kRows);
  int available = 0;
  EXPECT_EQ(host().Frame_Is_Available(&available), 1);
  // frames_output counts the rows as they are appended, while the number reported as available is
  // capped at what one read can lend.
  EXPECT_EQ(available, kMax);

  int16_t* labels = nullptr;
  int16_t* modes = nullptr;
  uint32_t* energies = nullptr;
  ASSERT_EQ(host().Get_Labels(&labels, &modes, &energies), kMax);
  for (int i = 0; i < kMax; ++i) {
    ASSERT_EQ(labels[i * kLabelsPerRow], i);
    ASSERT_EQ(modes[i], i % 3);
    ASSERT_EQ(energies[i], static_cast<uint32_t>(1000 + i));
  }
  // A frame that comes now follows the rows still waiting.
  EXPECT_TRUE(host().output.AppendSilence(0));
  // The 20 rows left over plus the new silence row make 21. The silence row is the last of them,
  // with label -1 and a run length of 1.
  ASSERT_EQ(host().Get_Labels(&labels, &modes, &energies), kRows - kMax + 1);
  for (int i = 0; i < kRows - kMax; ++i) {
    ASSERT_EQ(labels[i * kLabelsPerRow], kMax + i);
    ASSERT_EQ(energies[i], static_cast<uint32_t>(1000 + kMax + i));
  }
  EXPECT_EQ(labels[(kRows - kMax) * kLabelsPerRow], -1);
  EXPECT_EQ(labels[(kRows - kMax) * kLabelsPerRow + 1], 1);
  EXPECT_EQ(host().Get_Labels(&labels, &modes, &energies), 0);
  EXPECT_EQ(host().output.handed_out, kRows + 1);
  EXPECT_EQ(host().output.frames_output, kRows + 1);
}

}  // namespace

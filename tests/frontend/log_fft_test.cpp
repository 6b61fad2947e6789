/*
 * Checks the log FFT front end by running it on synthetic signals and comparing its mel layout,
 * filter outputs, cepstra and pitch with values worked out here. Most numeric tests go through a
 * slow double-precision reference: a layout gives the filter edges, each spectrum bin is split
 * between two neighbouring filters, and a cosine transform of the decibels gives the cepstra. The
 * fixture writes each configuration to its own file, opens it with a resolver and passes that to
 * the set-up together with a host record. Host fields must therefore be changed before the set-up
 * call. The analysis carries state between frames (pre-emphasis sample, channel cepstrum,
 * interpolation phase), so frame order and the first-frame flag matter in every multi-frame test.
 */
#include "frontend/log_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/log_pitch.h"
#include "frontend/pitch_detect.h"

namespace {

constexpr double kPi = 3.141592653589793;

// ---- A reference written from the formulas, in double precision. ----

struct RefLayout {
  // Width of one spectrum bin in Hz divided by 700, so that k * m is the bin's frequency over 700,
  // as the mel formula needs it. For 11025 Hz and 256 points it is about 0.0615.
  double m = 0;
  int lo = 0, hi = 0, used = 0, filters = 24;
  std::vector<double> edges;  // edges[0] is edge -1
  double Mel(double k) const { return 2595.0 * std::log10(1.0 + k * m); }
  double Edge(int i) const { return edges[i + 1]; }
};

// Mirrors the layout used when the mel range is not adjusted. A nonzero warp replaces the size n
// in the mel factor by 256 + 4 * warp, so warp 16 gives 320; the bin limits still follow n.
RefLayout DefaultLayout(int fs, int n, double r, int warp = 0) {
  RefLayout l;
  l.m = fs / ((warp != 0 ? 256.0 + 4.0 * warp : n) * 700.0);
  l.lo = 0;
  // With n = 256 and r = 1.4545 the product truncates to 186, which is past the half spectrum, so
  // 128 is taken.
  l.hi = std::min(static_cast<int>(n * 0.5 * r), n / 2);
  // The top edge may lie above the last bin: trunc(1.4545 * 129) = 187, although bins end at 127.
  // Truncating before the mel conversion matters, since the tests compare the edge with Mel(187).
  const double top = l.Mel(static_cast<int>(r * (n / 2 + 1)));
  l.edges.assign(l.filters + 2, 0.0);
  // Edges are equally spaced in mel, top / 25 apart for 24 filters. Entry 0 stays zero as edge -1,
  // and edge 24 equals top.
  for (int i = 0; i <= l.filters; ++i) l.edges[i + 1] = top * (i + 1) / (l.filters + 1);
  // The filters up to the first edge at or above the Nyquist bin's mel.
  const double nyquist = l.Mel(static_cast<int>(0.5 * (n - 1)));
  l.used = l.filters;
  // The index of the first edge that reaches the limit is also the number of filters whose edge
  // lies below it. If no edge reaches it, all the filters count.
  for (int i = 0; i < l.filters; ++i) {
    if (l.Edge(i) >= nyquist) {
      l.used = i;
      break;
    }
  }
  return l;
}

// A bin gives weight of its magnitude to filter and the remaining 1 - weight to filter + 1. The
// filter is -1 for a bin at or below edge 0.
struct RefBin {
  int filter;
  double weight;
};

// Picks the last edge strictly below the bin's mel, so a bin lying exactly on an edge belongs to
// the interval under it. The weight falls linearly from 1 at the lower edge to 0 at the upper one.
// The bin must not lie above the last edge, because edge j + 1 is read as well.
RefBin BinOf(const RefLayout& l, int k) {
  const double mel = l.Mel(k);
  int j = -1;
  for (int i = 0; i <= l.filters; ++i)
    if (l.Edge(i) < mel) j = i;
  return {j, (l.Edge(j + 1) - mel) / (l.Edge(j + 1) - l.Edge(j))};
}

// Filter outputs in dB, cepstra and energy of one frame of w samples.
struct RefFrame {
  // Holds all the filters, including those that the cosine transform leaves out.
  std::vector<double> decibels;
  std::vector<double> cep;  // q cepstra, then the energy
};

// Computes one frame independently: pre-emphasis, Hamming window, zero padding to n, a direct DFT,
// pooling, decibels, then cosine sums. The sample before the frame comes from the caller, because
// it depends on what was analysed earlier. w must be at least 2, as the window divides by w - 1,
// and at most n.
RefFrame Reference(const RefLayout& l, const float* x, int w, int n, double a, double previous,
                   int q) {
  std::vector<double> s(n, 0.0);
  for (int i = 0; i < w; ++i) {
    const double before = i > 0 ? x[i - 1] : previous;
    s[i] = (x[i] - a * before) * (0.54 - 0.46 * std::cos(2 * kPi * i / (w - 1)));
  }
  // Shifted by one so that filter -1 has a slot, with one more slot past the last filter. Neither
  // end slot is read later; bin 0, for example, has filter -1 and weight 1, so its whole magnitude
  // drops out.
  std::vector<double> pooled(l.filters + 2, 0.0);
  for (int k = l.lo; k < l.hi; ++k) {
    std::complex<double> bin = 0;
    for (int t = 0; t < n; ++t) bin += s[t] * std::polar(1.0, -2 * kPi * k * t / n);
    const RefBin b = BinOf(l, k);
    pooled[b.filter + 1] += b.weight * std::abs(bin);
    pooled[b.filter + 2] += (1 - b.weight) * std::abs(bin);
  }
  RefFrame out;
  // A filter that received nothing gets -50 dB in place of the logarithm of zero.
  for (int j = 0; j < l.filters; ++j)
    out.decibels.push_back(pooled[j + 1] > 0 ? 20 * std::log10(pooled[j + 1]) : -50.0);
  double energy = 0;
  // Energy and cepstra sum only the used filters, yet the cosine argument divides by the full
  // filter count. Swapping the two would change every cepstrum whenever used is below 24.
  for (int j = 0; j < l.used; ++j) energy += out.decibels[j];
  for (int i = 0; i < q; ++i) {
    double c = 0;
    for (int j = 0; j < l.used; ++j)
      c += std::cos(kPi * (i + 1) * (j + 0.5) / l.filters) * out.decibels[j];
    out.cep.push_back(c);
  }
  out.cep.push_back(energy);
  return out;
}

// Sum of sines (Hz, amplitude) sampled at fs.
std::vector<float> Tones(int fs, int count, const std::vector<std::pair<double, double>>& tones) {
  std::vector<float> x(count);
  for (int i = 0; i < count; ++i) {
    double v = 0;
    // Restarts for each sample, so every tone keeps a fixed phase of its own: 1 radian for the
    // first, 2 for the second. The sines therefore do not all start from zero together.
    int phase = 1;
    for (const auto& [hz, amplitude] : tones) v += amplitude * std::sin(2 * kPi * hz * i / fs + phase++);
    x[i] = static_cast<float>(v);
  }
  return x;
}

// Scales the tolerances: an error of 1e-3 is allowed relative to the largest coefficient, not to
// each one, since single cepstra can be close to zero.
double LargestMagnitude(const std::vector<double>& v) {
  double m = 0;
  for (double e : v) m = std::max(m, std::fabs(e));
  return m;
}

// ---- Fixture: an analysis over a configuration of "Parameters" lines. ----

class LogFFTTest : public ::testing::Test {
 protected:
  // The host gets a pointer into means_, so that vector must not be resized afterwards. The
  // pre-emphasis is worked out once from the sample rate at this point, about 0.892 at 11025 Hz; a
  // test that changes the rate and needs a matching factor must set it again.
  void SetUp() override {
    host_.means = means_.data();
    host_.preemphasis = static_cast<float>(std::exp(-6.2832 * 200.0 / host_.sample_rate));
  }
  // A resolver of its own over a description with these lines.
  Resolve* Configure(const std::string& lines) {
    // The number of resolvers so far makes the file name unique, so one test can hold several
    // configurations at once. The callers' lines each start with a tab and end with a newline.
    const std::string path = dir_.file("acoustic" + std::to_string(resolvers_.size()) + ".ini");
    EXPECT_TRUE(fixtures::WriteFile(path, "Parameters:\n" + lines));
    resolvers_.push_back(std::make_unique<Resolve>("acoustic", 2, 0));
    EXPECT_EQ(resolvers_.back()->open(path.c_str(), kStanzaReadOnly), 0);
    return resolvers_.back().get();
  }
  // The last element of the output is the energy, hence one cepstrum fewer than the dimension.
  int Init(const std::string& lines) {
    return analysis_.Init_LogFFT(Configure(lines), host_, LogFFTAnalysis::kFilters,
                                 host_.cep_dimension - 1);
  }

  // Members are destroyed in reverse order, so the analysis goes first, then the host and the
  // means it points to, then the resolvers, and the directory with their files last.
  fixtures::TempDir dir_;
  std::vector<std::unique_ptr<Resolve>> resolvers_;
  // Twelve cepstral means and an energy. The energy lies above 800 on purpose, so that the cap to
  // 775 shows in the tests that read it back.
  std::vector<float> means_ = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1000};
  LogFFTHost host_;
  LogFFTAnalysis analysis_;
};

// Without a resolver the analysis must fall back on its built-in options. The upper cut-off then
// is half the sample rate, 5512.5 Hz.
TEST_F(LogFFTTest, DefaultsGiveTheQueriedGeometry) {
  ASSERT_EQ(analysis_.Init_LogFFT(nullptr, host_, 24, 12), 0);
  EXPECT_EQ(analysis_.Query_window_size(), 256);
  EXPECT_EQ(analysis_.Query_fft_size(), 256);
  EXPECT_EQ(analysis_.Query_nfilters(), 24);
  EXPECT_FLOAT_EQ(analysis_.Query_mel_rescale(), 1.4545f);
  EXPECT_EQ(analysis_.Cep_dimension(), 13);
  EXPECT_EQ(analysis_.Lookback(), 2);  // 256 / 110
  EXPECT_FLOAT_EQ(analysis_.Options().c0_floor, 700.0f);
  EXPECT_FLOAT_EQ(analysis_.Options().upper_cutoff, 5512.5f);
  EXPECT_EQ(analysis_.Pitch_Detector(), nullptr);
  EXPECT_FALSE(analysis_.HasTwoLevelTable());
}

// The edges run past the last bin, so the top filters get little or nothing. With edges about
// 113.9 mel apart, edge 20 is near 2391 and edge 21 near 2505, while Mel(127) is near 2453; that
// leaves filters 0 to 20 in use.
TEST_F(LogFFTTest, DefaultLayoutPoolsHalfTheBinsUpToMel187) {
  ASSERT_EQ(Init(""), 0);
  const RefLayout ref = DefaultLayout(11025, 256, 1.4545f);
  EXPECT_EQ(analysis_.FirstBin(), 0);
  EXPECT_EQ(analysis_.EndBin(), 128);
  EXPECT_NEAR(analysis_.Edge(24), analysis_.Mel(187), 1e-9);
  EXPECT_NEAR(analysis_.Edge(24), ref.Edge(24), 1e-6);
  EXPECT_EQ(analysis_.Edge(-1), 0.0);
  for (int i = 0; i <= 24; ++i) EXPECT_NEAR(analysis_.Edge(i), ref.Edge(i), 1e-6) << i;
  // The cosine transform stops at the first edge at or above Mel(127).
  EXPECT_EQ(ref.used, 21);
  EXPECT_EQ(analysis_.UsedFilters(), 21);
  EXPECT_LT(analysis_.Edge(20), analysis_.Mel(127));
  EXPECT_GE(analysis_.Edge(21), analysis_.Mel(127));
  for (int k = 0; k < 128; ++k) {
    const RefBin b = BinOf(ref, k);
    EXPECT_EQ(analysis_.FilterOf(k), b.filter) << k;
    EXPECT_NEAR(analysis_.WeightOf(k), b.weight, 1e-6) << k;
  }
}

// The configured maximum is combined with the layout's own 21 as a minimum: 18 takes effect, 22
// does not.
TEST_F(LogFFTTest, FilterMaximumLowersTheFiltersUsed) {
  ASSERT_EQ(Init("\tSigPro_N_Filters_Max = 18\n"), 0);
  EXPECT_EQ(analysis_.UsedFilters(), 18);
  LogFFTAnalysis other;
  ASSERT_EQ(other.Init_LogFFT(Configure("\tSigPro_N_Filters_Max = 22\n"), host_, 24, 12), 0);
  EXPECT_EQ(other.UsedFilters(), 21);  // only lowers
}

// Warp 16 stretches the size in the mel factor to 256 + 4 * 16 = 320, which lowers the mel value
// of every bin and moves the edges with it.
TEST_F(LogFFTTest, VtlnWarpComputesTheMelFactorForAWarpedSize) {
  ASSERT_EQ(Init("\tSigPro_VTLN_Warp = 16\n"), 0);
  EXPECT_DOUBLE_EQ(analysis_.MelFactor(), 11025.0 / (320 * 700.0));
  const RefLayout ref = DefaultLayout(11025, 256, 1.4545f, 16);
  EXPECT_EQ(analysis_.UsedFilters(), ref.used);
  for (int i = 0; i <= 24; ++i) EXPECT_NEAR(analysis_.Edge(i), ref.Edge(i), 1e-6) << i;
}

TEST_F(LogFFTTest, AdjustedRangeSpansTheBandBetweenTheCutoffs) {
  struct Case {
    const char* name;
    std::string lines;
    int lo, hi;
    double lower_mel, upper_mel;
  };
  const double m = 11025.0 / (256 * 700.0);
  auto mel = [&](double k) { return 2595.0 * std::log10(1.0 + k * m); };
  auto hz_mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  // One and a half bins in Hz, about 64.6. A lower cut-off of 300 Hz thus becomes about 235.4 Hz,
  // and an upper one of 3000 Hz about 3064.6 Hz.
  const double d = 1.5 * 11025 / 256;
  // With warping the band follows the cut-offs (widened by d where there is
  // room); lo and hi are the first bins reaching their mel values.
  const double warped_m = 11025.0 / (288 * 700.0);
  auto warped_mel = [&](double k) { return 2595.0 * std::log10(1.0 + k * warped_m); };
  // Warp 8 makes a bin 11025 / 288, about 38.3 Hz, wide. For 235.4 Hz the first bin reaching the
  // limit is therefore 7.
  auto first_at = [&](double low_mel) {
    int k = 0;
    while (k < 128 && warped_mel(k) < low_mel) ++k;
    return k;
  };
  // Stops as soon as either the warped or the unwarped mel reaches the limit. Unwarped bins are
  // wider, about 43.1 Hz, so they decide: 3064.6 Hz ends the range at bin 72.
  auto end_at = [&](int from, double high_mel) {
    int k = from;
    while (k < 128 && warped_mel(k) < high_mel && mel(k) < high_mel) ++k;
    return k;
  };
  const int wl = first_at(hz_mel(300 - d));
  const int el = first_at(hz_mel(40));
  const Case cases[] = {
      // lo = trunc(200 / 11025 * 256), hi = trunc(4000 / 11025 * 256 + 0.5)
      {"unwarped", "\tSigPro_Lower_Cutoff_Freq = 200\n\tSigPro_Upper_Cutoff_Freq = 4000\n", 4, 93,
       mel(4), mel(93)},
      {"warped",
       "\tSigPro_Lower_Cutoff_Freq = 300\n\tSigPro_Upper_Cutoff_Freq = 3000\n"
       "\tSigPro_VTLN_Warp = 8\n",
       wl, end_at(wl, hz_mel(3000 + d)), hz_mel(300 - d), hz_mel(3000 + d)},
      // Below d the lower end is not widened; at fs / 2 the upper one.
      {"edges", "\tSigPro_Lower_Cutoff_Freq = 40\n\tSigPro_VTLN_Warp = 8\n", el,
       end_at(el, hz_mel(5512.5)), hz_mel(40), hz_mel(5512.5)},
  };
  for (const Case& c : cases) {
    LogFFTAnalysis a;
    ASSERT_EQ(a.Init_LogFFT(Configure("\tSigPro_Adjust_Mel_Range = 1\n"
                                      "\tSigPro_LogFFT_Mel_Rescale = 1.0\n" +
                                      c.lines),
                            host_, 24, 12),
              0)
        << c.name;
    EXPECT_EQ(a.FirstBin(), c.lo) << c.name;
    EXPECT_EQ(a.EndBin(), c.hi) << c.name;
    // The last edge now sits on the band's upper end, so no filter is dropped as in the default
    // layout.
    EXPECT_EQ(a.UsedFilters(), 24) << c.name;
    EXPECT_NEAR(a.Edge(-1), c.lower_mel, 1e-6) << c.name;
    for (int i = 0; i <= 24; ++i)
      EXPECT_NEAR(a.Edge(i), (c.upper_mel - c.lower_mel) * (i + 1) / 25 + c.lower_mel, 1e-6)
          << c.name << " edge " << i;
    for (int k = a.FirstBin(); k < a.EndBin(); ++k) {
      const double v = a.Mel(k);
      const int j = a.FilterOf(k);
      // For filter -1 the strict comparison is left out, because the first bin can lie exactly on
      // the band's lower end, as bin 4 does in the unwarped case.
      if (j >= 0) {
        EXPECT_LT(a.Edge(j), v) << c.name << " bin " << k;
      }
      EXPECT_GE(a.Edge(j + 1), v) << c.name << " bin " << k;
      EXPECT_NEAR(a.WeightOf(k), (a.Edge(j + 1) - v) / (a.Edge(j + 1) - a.Edge(j)), 1e-6);
    }
  }
}

TEST_F(LogFFTTest, ZeroFrameTakesTheChannelCepstrum) {
  // E = -50 U = -1050: a floor just above it makes the frame weak, one at
  // it does not.
  std::vector<float> zeros(512, 0.0f);
  // Filled with a value that no expected result has, so an element left unwritten would fail the
  // checks.
  std::vector<float> cep(13, 99.0f);
  ASSERT_EQ(Init("\tSigPro_c0_floor = -1049.9\n"), 0);
  ASSERT_EQ(analysis_.Compute_LogFFT(zeros.data(), cep.data(), 1, 1), 0);
  for (int j = 0; j < 24; ++j) EXPECT_EQ(analysis_.FilterDecibels()[j], -50.0f) << j;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(cep[i], means_[i]) << i;
  EXPECT_EQ(cep[12], 775.0f);  // the mean's 1000, capped at 800 - 25
  // The channel follows the output.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(analysis_.ChannelCep()[i], cep[i]) << i;

  LogFFTAnalysis strong;
  ASSERT_EQ(strong.Init_LogFFT(Configure("\tSigPro_c0_floor = -1050\n"), host_, 24, 12), 0);
  ASSERT_EQ(strong.Compute_LogFFT(zeros.data(), cep.data(), 1, 1), 0);
  EXPECT_EQ(cep[12], -1050.0f);
  for (int i = 0; i < 12; ++i) {
    // Over all 24 filters these cosines would cancel to zero. Stopping at 21 leaves a remainder,
    // so the check also shows how many filters the transform uses.
    double c = 0;
    for (int j = 0; j < 21; ++j) c += -50.0 * std::cos(kPi * (i + 1) * (j + 0.5) / 24);
    EXPECT_NEAR(cep[i], c, 1e-3) << i;
  }
}

// With frame energy selected, the last element is the plain signal power in dB. The silent frame
// keeps its -50 although that is below the default floor of 700, so the channel mean does not
// replace it here.
TEST_F(LogFFTTest, ZeroFrameWithFrameEnergyHasEnergyMinus50) {
  std::vector<float> zeros(512, 0.0f);
  std::vector<float> cep(13, 99.0f);
  host_.use_frame_energy = 1;
  ASSERT_EQ(Init(""), 0);
  ASSERT_EQ(analysis_.Compute_LogFFT(zeros.data(), cep.data(), 1, 1), 0);
  EXPECT_EQ(cep[12], -50.0f);
  // A frame with power: 10 log10 of the sum of squares over the window.
  std::vector<float> ones(512, 2.0f);
  // The expected value takes the raw samples, with neither pre-emphasis nor window: 256 samples of
  // power 4 give 10 log10(1024), about 30.1.
  ASSERT_EQ(analysis_.Compute_LogFFT(ones.data(), cep.data(), 1, 0), 0);
  EXPECT_NEAR(cep[12], 10 * std::log10(4.0 * 256), 1e-4);
}

// A call without a frame but with the first-frame flag loads the capped means into the channel
// cepstrum and leaves the output alone. An analysis that was never set up must report that it is
// not ready, even with no samples to read.
TEST_F(LogFFTTest, WithoutAFrameOnlyTheFirstFrameResetHappens) {
  ASSERT_EQ(Init(""), 0);
  std::vector<float> cep(13, 99.0f);
  ASSERT_EQ(analysis_.Compute_LogFFT(nullptr, cep.data(), 0, 1), 0);
  for (float v : cep) EXPECT_EQ(v, 99.0f);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(analysis_.ChannelCep()[i], means_[i]);
  EXPECT_EQ(analysis_.ChannelCep()[12], 775.0f);
  LogFFTAnalysis idle;
  EXPECT_EQ(idle.Compute_LogFFT(nullptr, cep.data(), 0, 1), LogFFTAnalysis::kNotReady);
}

TEST_F(LogFFTTest, CepstraOfToneFramesMatchTheReference) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> tones;
  };
  const Case cases[] = {
      {"two tones", {{440, 3000}, {1250, 1500}}},
      {"three tones", {{300, 2000}, {1800, 1200}, {3700, 800}}},
      {"close tones", {{1000, 2500}, {1100, 2500}}},
  };
  const double a = host_.preemphasis;
  const RefLayout ref = DefaultLayout(11025, 256, 1.4545f);
  for (const Case& c : cases) {
    const std::vector<float> x = Tones(11025, 1024, c.tones);
    // A fresh analysis for each case keeps the channel cepstrum and pre-emphasis of the previous
    // signal out of the comparison.
    LogFFTAnalysis an;
    ASSERT_EQ(an.Init_LogFFT(Configure(""), host_, 24, 12), 0);
    std::vector<float> cep(13);
    // Three frames in a row: the first with a zero sample before it, the
    // others with the last sample of the frame before.
    for (int frame = 0; frame < 3; ++frame) {
      const int start = frame * 110;
      ASSERT_EQ(an.Compute_LogFFT(x.data() + start, cep.data(), 1, frame == 0), 0);
      const RefFrame want =
          Reference(ref, x.data() + start, 256, 256, a, frame == 0 ? 0.0 : x[start - 1], 12);
      // An energy under the default floor of 700 would make the output the channel cepstrum, and
      // the comparison with the reference would then say nothing about the transform.
      ASSERT_GT(want.cep[12], 700.0) << c.name << ": the frame must not be weak";
      const double tolerance = 1e-3 * LargestMagnitude(want.cep);
      for (int i = 0; i < 13; ++i)
        EXPECT_NEAR(cep[i], want.cep[i], tolerance) << c.name << " frame " << frame << " c" << i;
      for (int j = 0; j < 24; ++j)
        EXPECT_NEAR(an.FilterDecibels()[j], want.decibels[j], 1e-3)
            << c.name << " frame " << frame << " filter " << j;
    }
  }
}

// With a step of 2 the outputs for computed frames A, B and C are A, A, (A + B) / 2, B, (B + C) /
// 2. A repeated frame returns the last computed cepstrum itself, not the average that was output
// just before it.
TEST_F(LogFFTTest, InterpolationAlternatesComputedAndRepeatedFrames) {
  const std::vector<float> x = Tones(11025, 2048, {{500, 3000}, {2100, 1000}, {3300, 700}});
  // Frames 1, 3 and 5 analysed alone, in that order (the pre-emphasis
  // carries over from one computed frame to the next).
  LogFFTAnalysis single;
  ASSERT_EQ(single.Init_LogFFT(Configure(""), host_, 24, 12), 0);
  std::vector<std::vector<float>> computed(6, std::vector<float>(13));
  // Index f maps to sample 220 * f, that is 0, 440 and 880. The odd entries of computed stay zero
  // and are not compared.
  for (int f : {0, 2, 4}) single.Compute_LogFFT(x.data() + 110 * f * 2, computed[f].data(), 1, f == 0);

  ASSERT_EQ(Init(""), 0);
  analysis_.SetInterpolation(2);
  std::vector<std::vector<float>> out(6, std::vector<float>(13));
  // Computed frames read positions 0, 440 and 880 as above; the repeated
  // ones get arbitrary samples that must not matter.
  const int starts[] = {0, 1200, 440, 1300, 880};
  for (int f = 0; f < 5; ++f) analysis_.Compute_LogFFT(x.data() + starts[f], out[f].data(), 1, f == 0);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(out[0][i], computed[0][i]) << i;
    EXPECT_EQ(out[1][i], computed[0][i]) << i;
    EXPECT_FLOAT_EQ(out[2][i], (computed[2][i] + computed[0][i]) / 2) << i;
    EXPECT_EQ(out[3][i], computed[2][i]) << i;
    EXPECT_FLOAT_EQ(out[4][i], (computed[4][i] + computed[2][i]) / 2) << i;
  }
  // The channel cepstrum is the last output, the averaged one.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(analysis_.ChannelCep()[i], out[4][i]);

  // A new utterance starts with a computed frame again.
  std::vector<float> again(13);
  // Five frames have been fed, so the next one would be a repeat; the first-frame flag must
  // restart the alternation and also drop the average with earlier frames.
  analysis_.Compute_LogFFT(x.data(), again.data(), 1, 1);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(again[i], computed[0][i]);
}

// Two windows, 110 / 2 = 55 samples apart, are analysed per frame and their cepstra averaged. The
// second window's pre-emphasis starts from sample 54, the one just before it.
TEST_F(LogFFTTest, OversamplingAveragesShiftedAnalyses) {
  host_.oversample = 2;
  ASSERT_EQ(Init(""), 0);
  EXPECT_EQ(analysis_.Slide(), 55);
  EXPECT_EQ(analysis_.Lookback(), 3);
  const std::vector<float> x = Tones(11025, 1024, {{700, 2500}, {1900, 1500}});
  std::vector<float> cep(13);
  ASSERT_EQ(analysis_.Build_Oversampled_Cep(x.data(), cep.data(), 1, 1), 0);
  const RefLayout ref = DefaultLayout(11025, 256, 1.4545f);
  const double a = host_.preemphasis;
  const RefFrame first = Reference(ref, x.data(), 256, 256, a, 0.0, 12);
  const RefFrame second = Reference(ref, x.data() + 55, 256, 256, a, x[54], 12);
  std::vector<double> want(13);
  for (int i = 0; i < 13; ++i) want[i] = (first.cep[i] + second.cep[i]) / 2;
  const double tolerance = 1e-3 * LargestMagnitude(want);
  for (int i = 0; i < 13; ++i) EXPECT_NEAR(cep[i], want[i], tolerance) << i;

  // The next frame's first window continues the pre-emphasis from sample
  // slide - 1 of the second window.
  ASSERT_EQ(analysis_.Build_Oversampled_Cep(x.data() + 110, cep.data(), 1, 0), 0);
  // Sample 109 is element 54 of the window that began at 55, so the carried sample is again the
  // true predecessor of this window.
  const RefFrame third = Reference(ref, x.data() + 110, 256, 256, a, x[109], 12);
  const RefFrame fourth = Reference(ref, x.data() + 165, 256, 256, a, x[164], 12);
  for (int i = 0; i < 13; ++i)
    EXPECT_NEAR(cep[i], (third.cep[i] + fourth.cep[i]) / 2, tolerance) << i;

  // Without a frame the output is cleared.
  ASSERT_EQ(analysis_.Build_Oversampled_Cep(nullptr, cep.data(), 0, 0), 0);
  for (float v : cep) EXPECT_EQ(v, 0.0f);
}

TEST_F(LogFFTTest, FftSizeTheFftRefusesFailsTheSetUp) {
  fixtures::TraceLevels levels;
  // The warning is looked for in the captured trace as well as among the messages, so the level is
  // raised and the capture set up before the analysis starts.
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  ASSERT_EQ(Init("\tSigPro_FFT_Size = 384\n"), LogFFTAnalysis::kFftRefused);
  const auto warnings = fixtures::Messages(cap, KDZAE0211W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("SigPro_Host::Init_LogFFT: Failed to initialize FFT of size 384."),
            std::string::npos)
      << warnings[0];
  EXPECT_TRUE(fixtures::Traced(
      cap, "KDZAE0211W: Warning: SigPro_Host::Init_LogFFT: Failed to initialize FFT of size 384."));
  // Only 13 floats stand in for the samples, far fewer than a window, so the call has to return
  // before it reads a frame.
  std::vector<float> cep(13);
  EXPECT_EQ(analysis_.Compute_LogFFT(cep.data(), cep.data(), 1, 1), LogFFTAnalysis::kNotReady);
}

TEST_F(LogFFTTest, SizesTheAnalysisCannotUseAreRefused) {
  struct Case {
    const char* name;
    std::string lines;
    int cepstra, dimension, oversample;
  };
  // Each row breaks one limit: the window must fit the 256-point FFT and have more than one
  // sample, the dimension must be the cepstra plus one, 24 cepstra are too many for 24 filters,
  // and 110 / 111 truncates to a slide of zero.
  const Case cases[] = {
      {"window beyond the FFT", "\tSigPro_Window_Size = 300\n", 12, 13, 0},
      {"window of one sample", "\tSigPro_Window_Size = 1\n", 12, 13, 0},
      {"dimension not cepstra + 1", "", 12, 14, 0},
      {"too many cepstra", "", 24, 25, 0},
      {"slide of zero samples", "", 12, 13, 111},
  };
  for (const Case& c : cases) {
    // A copy, so that one row's changes do not reach the next.
    LogFFTHost host = host_;
    host.cep_dimension = c.dimension;
    host.oversample = c.oversample;
    LogFFTAnalysis a;
    EXPECT_EQ(a.Init_LogFFT(Configure(c.lines), host, 24, c.cepstra),
              LogFFTAnalysis::kGeometryRefused)
        << c.name;
  }
}

// A failing pitch detector is not fatal: set-up still returns 0, clears the option, and later
// frames are analysed with a pitch value of 0.
TEST_F(LogFFTTest, PitchDetectorThatDoesNotStartIsSwitchedOff) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  host_.sample_rate = 6000;  // below what the tracker handles
  host_.samples_per_frame = 60;
  ASSERT_EQ(Init("\tSigPro_Compute_VKL_Pitch = 1\n"), 0);
  EXPECT_EQ(analysis_.Pitch_Detector(), nullptr);
  EXPECT_EQ(analysis_.Options().compute_vkl_pitch, 0);
  const auto warnings = fixtures::Messages(cap, KDZAE0212W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Failed to initialize VKLPitchDetector."), std::string::npos);
  const std::vector<float> x = Tones(6000, 600, {{400, 3000}});
  std::vector<float> cep(13);
  EXPECT_EQ(analysis_.Compute_LogFFT(x.data(), cep.data(), 1, 1), 0);
  EXPECT_EQ(analysis_.Pitch_Value(), 0.0f);
}

// A harmonic complex of 125 Hz with falling amplitudes.
std::vector<float> Voiced125(int fs, int count) {
  std::vector<std::pair<double, double>> tones;
  // Gives 30 harmonics, the highest at 3750 Hz, which stays below half of the 8000 Hz rate used by
  // the caller.
  for (int h = 1; h * 125 < 3800; ++h) tones.push_back({125.0 * h, 3000.0 / h});
  return Tones(fs, count, tones);
}

// The expected pitch is a period in samples: 8000 / 125 = 64.
TEST_F(LogFFTTest, SpectralPitchOfAVoicedSignalReachesTheWriter) {
  host_.sample_rate = 8000;
  host_.samples_per_frame = 80;
  host_.preemphasis = static_cast<float>(std::exp(-6.2832 * 200.0 / 8000));
  ASSERT_EQ(Init("\tSigPro_Compute_VKL_Pitch = 1\n"), 0);
  ASSERT_NE(analysis_.Pitch_Detector(), nullptr);
  const std::vector<float> x = Voiced125(8000, 4000);
  std::vector<float> cep(13);
  for (int f = 0; f < 20; ++f) {
    analysis_.Compute_LogFFT(x.data() + 80 * f, cep.data(), 1, f == 0);
    // The first three frames are run but not checked, which gives the tracker some frames to build
    // on.
    if (f >= 3) {
      EXPECT_NEAR(analysis_.Pitch_Value(), 64.0f, 1.3f) << f;
    }
  }
  // Silence is unvoiced (the first zero frame still carries the voiced
  // sample before it through the pre-emphasis).
  std::vector<float> zeros(256, 0.0f);
  analysis_.Compute_LogFFT(zeros.data(), cep.data(), 1, 0);
  analysis_.Compute_LogFFT(zeros.data(), cep.data(), 1, 0);
  EXPECT_EQ(analysis_.Pitch_Value(), 0.0f);
}

TEST_F(LogFFTTest, LogPitchHookGivesThePeriodAt8kHz) {
  LogPitch log_pitch;
  log_pitch.init(8000, 0);
  host_.sample_rate = 8000;
  host_.samples_per_frame = 80;
  host_.compute_pitch = 1;
  host_.log_pitch = &log_pitch;
  ASSERT_EQ(Init(""), 0);
  const std::vector<float> x = Tones(8000, 4000, {{125, 3000}});
  // A second tracker with the same settings sees the same samples, so its results can be compared
  // exactly without disturbing the state of the one under test.
  LogPitch check;
  check.init(8000, 0);
  float lag = 0;
  float expected = 0;
  check.Compute_Pitch(x.data(), &expected, &lag);
  float value = 99;
  ASSERT_EQ(analysis_.Compute_Pitch(x.data(), &value, 1), 0);
  // At 8000 Hz the value is the lag itself, about 64 for 125 Hz.
  EXPECT_EQ(analysis_.Pitch_Value(), lag);
  EXPECT_NEAR(analysis_.Pitch_Value(), 64.0f, 1.0f);
  EXPECT_EQ(value, expected);

  // Not ready, or the key off: nothing changes.
  float untouched = 5;
  analysis_.Compute_Pitch(x.data(), &untouched, 0);
  EXPECT_EQ(untouched, 5.0f);
  std::vector<float> zeros(512, 0.0f);
  analysis_.Compute_Pitch(zeros.data(), &untouched, 1);
  EXPECT_EQ(analysis_.Pitch_Value(), 0.0f);  // unvoiced
}

// The lag is counted in samples at the input rate and is rescaled to 8 kHz samples. A 125 Hz tone
// has a lag near 88.2 at 11025 Hz, which becomes about 64.
TEST_F(LogFFTTest, LogPitchHookAtAnotherRateScalesTo8kHz) {
  LogPitch log_pitch;
  log_pitch.init(11025, 0);
  host_.compute_pitch = 1;
  host_.log_pitch = &log_pitch;
  ASSERT_EQ(Init(""), 0);
  const std::vector<float> x = Tones(11025, 4000, {{125, 3000}});
  float value = 0;
  float lag = 0;
  LogPitch check;
  check.init(11025, 0);
  float ignored = 0;
  check.Compute_Pitch(x.data(), &ignored, &lag);
  // The expected value divides by the lag, and an unvoiced result would make it zero.
  ASSERT_GT(lag, 0.0f);
  analysis_.Compute_Pitch(x.data(), &value, 1);
  EXPECT_FLOAT_EQ(analysis_.Pitch_Value(), static_cast<float>(8000.0 / (11025.0 / lag)));
}

// Reseeding replays the same draws, which fixes the recipe: two rand values per deviate, combined
// by the cosine form of the Box-Muller transform.
TEST(LogFFTGaussian, DeviatesAreStandardNormalAndFollowRand) {
  std::srand(12345);
  const double first = LogFFTAnalysis::gdist();
  std::srand(12345);
  int u1 = std::rand();
  while (u1 == 0) u1 = std::rand();
  const int u2 = std::rand();
  EXPECT_DOUBLE_EQ(first, std::sqrt(-2 * std::log(u1 / 2147483648.0)) *
                              std::cos(2 * kPi * u2 / 2147483648.0));
  double sum = 0, squares = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double g = LogFFTAnalysis::gdist();
    sum += g;
    squares += g * g;
  }
  // With 20000 deviates the standard error is about 0.007 for the mean and 0.01 for the mean
  // square, so 0.05 leaves ample room for chance.
  EXPECT_NEAR(sum / n, 0.0, 0.05);
  EXPECT_NEAR(squares / n, 1.0, 0.05);
}

}  // namespace

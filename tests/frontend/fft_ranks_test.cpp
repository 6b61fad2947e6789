/*
 * Tests a real-input FFT that works inside a buffer it owns. fft_init builds the tables and
 * returns the buffer, the caller fills it with samples, fft_real replaces them with interleaved
 * real and imaginary parts, and ifft_real turns a spectrum back into samples. Accuracy is judged
 * against a direct DFT in doubles, against signals with a known spectrum and by a round trip. The
 * remaining tests cover refused sizes, the lookup tables, copies and magnitudes, oversized counts
 * and release.
 */
#include "frontend/fft_ranks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Unnormalised DFT of n real samples, bins 0 .. n/2, in doubles.
std::vector<std::complex<double>> NaiveDft(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> bins(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> sum = 0;
    for (size_t m = 0; m < n; ++m) {
      // The exponential repeats every n steps, so the product is reduced first to keep the angle
      // below one turn and the cosine accurate. With n = 8, k = 3 and m = 5, 15 becomes 7.
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(k * m % n) / n;
      sum += static_cast<double>(x[m]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    bins[k] = sum;
  }
  return bins;
}

// The generator is seeded by the caller, so a failing size can be run again with the same samples.
std::vector<float> RandomSamples(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(gen);
  return x;
}

TEST(FFTRanks, InitSizesTablesAndKeepsTheBufferForTheSameSize) {
  FFTRanks fft;
  float* buffer = fft.fft_init(256);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(fft.half_size, 128);
  EXPECT_EQ(fft.stages, 7);
  // n + 2 floats hold n / 2 + 1 complex bins: 129 pairs for 256, the last one for Nyquist.
  EXPECT_EQ(fft.work_length, 258);
  EXPECT_EQ(fft.work_buffer, buffer);
  for (int i = 0; i < 258; ++i) buffer[i] = static_cast<float>(i);

  // Asking for the same size again returns the same buffer and must not clear it, so samples
  // already placed there survive.
  EXPECT_EQ(fft.fft_init(256), buffer);
  for (int i = 0; i < 258; ++i) ASSERT_EQ(buffer[i], static_cast<float>(i)) << i;

  float* bigger = fft.fft_init(512);
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(fft.half_size, 256);
  EXPECT_EQ(fft.stages, 8);
  EXPECT_EQ(fft.work_length, 514);
  bigger[513] = 1.0f;  // the whole new buffer is ours (asan)
}

TEST(FFTRanks, InitRefusesSizesWhoseHalfIsNotAPowerOfTwo) {
  for (int n : {384, 0, 1, -2, -256, 6, 12, 1000}) {
    FFTRanks fft;
    // Starting from a working transform shows that a refused size also drops the earlier buffer
    // and tables, instead of leaving ones that no longer fit.
    ASSERT_NE(fft.fft_init(256), nullptr);
    EXPECT_EQ(fft.fft_init(n), nullptr) << n;
    EXPECT_EQ(fft.work_buffer, nullptr) << n;
    EXPECT_EQ(fft.sine_table, nullptr) << n;
    EXPECT_EQ(fft.cosine_table, nullptr) << n;
    EXPECT_EQ(fft.bit_reverse_table, nullptr) << n;
    // Nothing to transform: these do nothing.
    fft.fft_real();
    fft.ifft_real();
    float out[4] = {7, 7, 7, 7};
    fft.fft_mag(out, 2);
    EXPECT_EQ(out[0], 7.0f);
  }
  FFTRanks fft;
  EXPECT_EQ(fft.fft_init(384), nullptr);
  // half_size is set even though the size was refused, 384 / 2 = 192. The returned pointer, not
  // half_size, tells whether the transform can be used.
  EXPECT_EQ(fft.half_size, 192);
}

TEST(FFTRanks, TablesHoldTheAnglesOfTheRoundedStep) {
  FFTRanks fft;
  ASSERT_NE(fft.fft_init(64), nullptr);
  // The step is rounded to float before it is multiplied, and the expected angles follow that
  // rounding. Using the exact 2 pi / 64 would compare against slightly different angles.
  const float step = static_cast<float>(6.28318530717958 / 64);
  for (int l = 0; l < 32; ++l) {
    const double angle = l * static_cast<double>(step);
    EXPECT_NEAR(fft.sine_table[l], std::sin(angle), 1e-7) << l;
    EXPECT_NEAR(fft.cosine_table[l], std::cos(angle), 1e-7) << l;
    // 32 entries need 5 bits, so entry 1 (00001) holds 16 (10000).
    EXPECT_EQ(fft.bit_reverse_table[l], FFTRanks::rbit(l, 5)) << l;
  }
}

TEST(FFTRanks, ForwardMatchesADirectDft) {
  for (int n : {2, 4, 8, 16, 64, 256, 512, 1024}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      FFTRanks fft;
      float* buffer = fft.fft_init(n);
      ASSERT_NE(buffer, nullptr) << n;
      // Mixing n into the seed gives each size its own data: seed 1 becomes 35 for n = 2 and 69
      // for n = 4.
      const std::vector<float> x = RandomSamples(n, seed + 17u * n);
      std::memcpy(buffer, x.data(), sizeof(float) * n);
      buffer[n] = 123.0f;
      buffer[n + 1] = 456.0f;
      fft.fft_real();

      const auto expected = NaiveDft(x);
      double peak = 0;
      for (const auto& b : expected) peak = std::max(peak, std::abs(b));
      // Rounding error grows with the size of the values, so the tolerance follows the largest
      // bin. One fixed limit would not suit both 2 and 1024 points.
      const double tolerance = 1e-5 * peak;
      EXPECT_EQ(buffer[1], 0.0f) << n;
      for (int k = 0; k < n / 2; ++k) {
        ASSERT_NEAR(buffer[2 * k], expected[k].real(), tolerance) << "n " << n << " bin " << k;
        ASSERT_NEAR(buffer[2 * k + 1], expected[k].imag(), tolerance) << "n " << n << " bin " << k;
      }
      // The Nyquist slot is not written.
      EXPECT_EQ(buffer[n], 123.0f);
      EXPECT_EQ(buffer[n + 1], 456.0f);
    }
  }
}

TEST(FFTRanks, ConstantInputHasOnlyADcBin) {
  const int n = 256;
  const float v = 3.5f;
  FFTRanks fft;
  float* buffer = fft.fft_init(n);
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i < n; ++i) buffer[i] = v;
  fft.fft_real();
  // The transform is not scaled, so the sum stays in bin 0: 256 * 3.5 = 896.
  EXPECT_NEAR(buffer[0], n * v, 1e-3);
  EXPECT_EQ(buffer[1], 0.0f);
  for (int i = 2; i < n; ++i) EXPECT_NEAR(buffer[i], 0.0, 1e-3) << i;
}

TEST(FFTRanks, CosineAtABinGivesHalfTheSizeThere) {
  const int n = 512;
  // A cosine splits evenly between bins k0 and n - k0, so bin k0 gets 512 / 2 = 256 and the mirror
  // of 255 falls at 257, outside the bins checked. 0 and 256 are absent because there both halves
  // meet in one bin.
  for (int k0 : {1, 5, 64, 128, 255}) {
    FFTRanks fft;
    float* buffer = fft.fft_init(n);
    ASSERT_NE(buffer, nullptr);
    for (int m = 0; m < n; ++m)
      buffer[m] = static_cast<float>(std::cos(2.0 * std::numbers::pi * k0 * m / n));
    fft.fft_real();
    for (int k = 0; k < n / 2; ++k) {
      const double re = k == k0 ? n / 2.0 : 0.0;
      ASSERT_NEAR(buffer[2 * k], re, 1e-3) << "k0 " << k0 << " bin " << k;
      ASSERT_NEAR(buffer[2 * k + 1], 0.0, 1e-3) << "k0 " << k0 << " bin " << k;
    }
  }
}

TEST(FFTRanks, InverseRestoresTheInputWithTheNyquistBinAtTwoN) {
  for (int n : {2, 4, 16, 256, 512}) {
    FFTRanks fft;
    float* buffer = fft.fft_init(n);
    ASSERT_NE(buffer, nullptr);
    const std::vector<float> x = RandomSamples(n, 99u + n);
    std::memcpy(buffer, x.data(), sizeof(float) * n);
    fft.fft_real();
    double nyquist = 0;
    // fft_real does not deliver the Nyquist bin, so it is computed here as the alternating sum x0
    // - x1 + x2 and so on. The inverse needs it: for n = 2, x0 is half of (x0 + x1) + (x0 - x1).
    for (int m = 0; m < n; ++m) nyquist += (m % 2 ? -1.0 : 1.0) * x[m];
    buffer[n] = static_cast<float>(nyquist);
    buffer[n + 1] = 777.0f;  // ignored
    buffer[1] = 555.0f;      // ignored
    fft.ifft_real();
    std::vector<float> back(n);
    fft.ifft_copy(back.data(), n);
    // No division by n is needed here, since the inverse has already scaled its result.
    for (int m = 0; m < n; ++m) ASSERT_NEAR(back[m], x[m], 1e-3) << "n " << n << " sample " << m;
  }
}

TEST(FFTRanks, MagnitudesInPlaceEqualMagnitudesOutOfPlace) {
  const int n = 512;
  FFTRanks fft;
  float* buffer = fft.fft_init(n);
  ASSERT_NE(buffer, nullptr);
  const std::vector<float> x = RandomSamples(n, 5);
  std::memcpy(buffer, x.data(), sizeof(float) * n);
  fft.fft_real();

  std::vector<float> spectrum(n);
  // The count is in bins, so n / 2 bins fill all n floats of spectrum.
  fft.fft_copy(spectrum.data(), n / 2);
  for (int i = 0; i < n; ++i) ASSERT_EQ(spectrum[i], buffer[i]) << i;

  std::vector<float> apart(n / 2);
  fft.fft_mag(apart.data(), n / 2);
  for (int i = 0; i < n / 2; ++i)
    ASSERT_FLOAT_EQ(apart[i], std::hypot(spectrum[2 * i], spectrum[2 * i + 1])) << i;

  // This overwrites the spectrum, so the copy and the separate magnitudes have to be taken before
  // it. Magnitude i comes from floats 2i and 2i + 1, which lets an ascending pass write without
  // destroying input it still needs.
  fft.fft_mag(buffer, n / 2);
  for (int i = 0; i < n / 2; ++i) ASSERT_EQ(buffer[i], apart[i]) << i;
}

// Size 8 gives a buffer of 10 floats, or 5 bins, while out has room for everything requested.
// fft_copy and fft_mag count bins and ifft_copy counts floats, so the copies stop after 10 values
// and the magnitudes after 5.
TEST(FFTRanks, CountsBeyondTheBufferAreCut) {
  FFTRanks fft;
  float* buffer = fft.fft_init(8);
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i < 10; ++i) buffer[i] = 1.0f;
  std::vector<float> out(64, -1.0f);
  fft.fft_copy(out.data(), 32);
  EXPECT_EQ(out[9], 1.0f);
  EXPECT_EQ(out[10], -1.0f);
  std::fill(out.begin(), out.end(), -1.0f);
  fft.ifft_copy(out.data(), 64);
  EXPECT_EQ(out[9], 1.0f);
  EXPECT_EQ(out[10], -1.0f);
  std::fill(out.begin(), out.end(), -1.0f);
  fft.fft_mag(out.data(), 64);
  EXPECT_FLOAT_EQ(out[4], std::sqrt(2.0f));
  EXPECT_EQ(out[5], -1.0f);
}

TEST(FFTRanks, EndTwiceAndDestructionAfterEndFreeNothingTwice) {
  FFTRanks fft;
  ASSERT_NE(fft.fft_init(128), nullptr);
  fft.fft_end();
  EXPECT_EQ(fft.work_buffer, nullptr);
  // The sizes outlive the release, so a later fft_init(128) cannot take a matching half_size alone
  // as proof that the buffer still exists.
  EXPECT_EQ(fft.half_size, 64);
  EXPECT_EQ(fft.stages, 6);
  fft.fft_end();
  // A fresh init after the end builds new tables.
  ASSERT_NE(fft.fft_init(128), nullptr);
  fft.fft_end();
}

TEST(FFTRanks, RbitReversesTheLowBits) {
  // Bits above the given width are ignored, and a width of zero or less gives 0. For example 11 in
  // 4 bits is 1011, which reverses to 1101, or 13; 3 in 10 bits moves to the top two places, 512 +
  // 256 = 768.
  const struct {
    int value, bits, expected;
  } cases[] = {{0, 0, 0},   {5, 0, 0},    {5, -3, 0},   {1, 1, 1},
               {1, 3, 4},   {6, 3, 3},    {11, 4, 13},  {0xff, 4, 15},
               {1, 8, 128}, {0x80, 8, 1}, {3, 10, 768}, {0x12345, 20, 0xa2c48}};
  for (const auto& c : cases)
    EXPECT_EQ(FFTRanks::rbit(c.value, c.bits), c.expected) << c.value << " " << c.bits;
  EXPECT_STREQ(FFTRanks::fft_type(), "C");
}

}  // namespace

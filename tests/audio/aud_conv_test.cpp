/*
 * These tests run Aud_Conv both ways for mu-law and ADPCM, feeding 16-bit little-endian samples as
 * bytes and checking the codes, byte counts and samples that come back. Each test sets up its own
 * converter through Init, and Convert_Audio then takes input and output pointers and reports the
 * bytes written. ADPCM keeps a step index in the converter from one block to the next, so the
 * order of calls on one object matters. The last tests cover the converter's own buffers, refused
 * options and Terminate.
 */
#include "audio/aud_conv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"

namespace {

using fixtures::TraceLevels;

std::vector<uint8_t> Le(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = static_cast<uint8_t>(s[i]);
    // The cast to uint16_t comes before the shift so that a negative sample is never shifted:
    // -32768 becomes the bytes 0x00, 0x80.
    b[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) >> 8);
  }
  return b;
}

// Takes the length in bytes, which must not exceed b.size(); an odd last byte is dropped.
std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& b, size_t bytes) {
  std::vector<int16_t> s(bytes / 2);
  // The narrowing cast restores the sign: bytes 0x84, 0x82 join to 33412, which becomes -32124.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

// Only the options and the two block sizes, both in bytes, differ between tests. Returns what
// Initialize returns: 0 when accepted, -1 when the options are refused.
int Init(Aud_Conv& c, int options, int src, int dst) {
  return c.Initialize(options, 8000, src, dst, 13, 36, nullptr, 220, 512, 512, 24, 1.0f);
}

TEST(AudConvMuLaw, EncodesTheExtremesAndZero) {
  Aud_Conv c;
  ASSERT_EQ(Init(c, 5, 1010, 505), 0);
  std::vector<uint8_t> in = Le({32767, -32768, 0, 1, 7, 8, -1});
  std::vector<uint8_t> out(7);
  int bytes = -1;
  ASSERT_EQ(c.Convert_Audio(in.data(), 14, out.data(), &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 7);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0xFF);
  EXPECT_EQ(out[4], 0xFF);
  EXPECT_EQ(out[5], Aud_Conv::MuLawCode(8));
  // -1 keeps only its top 13 bits: the code of -8.
  EXPECT_EQ(out[6], Aud_Conv::MuLawCode(-8));
}

TEST(AudConvMuLaw, AllCodesDecodeByTheExpansionFormula) {
  Aud_Conv c;
  ASSERT_EQ(Init(c, 6, 505, 1010), 0);
  std::vector<uint8_t> in(256);
  for (int i = 0; i < 256; ++i) in[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out(512);
  int bytes = 0;
  ASSERT_EQ(c.Convert_Audio(in.data(), 256, out.data(), &bytes, nullptr), 0);
  ASSERT_EQ(bytes, 512);
  std::vector<int16_t> s = PcmSamples(out, 512);
  for (int code = 0; code < 256; ++code) {
    // Standard expansion: bias 0x84, ((mantissa << 3) + bias) << exponent.
    int u = ~code & 0xff;
    // Code 0x80 inverts to 0x7F: mantissa 15 gives 120 + 132 = 252, shifted by 7 is 32256, less
    // the bias is 32124. The inverted sign bit is clear, so the value is positive.
    int t = (((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4);
    int expected = (u & 0x80) ? 0x84 - t : t - 0x84;
    EXPECT_EQ(s[static_cast<size_t>(code)], expected) << code;
  }
  EXPECT_EQ(s[0x80], 32124);
  EXPECT_EQ(s[0x00], -32124);
  EXPECT_EQ(s[0xFF], 0);
}

TEST(AudConvMuLaw, RoundTripStaysWithinTheQuantiserStep) {
  // The odd stride of 37 varies the low bits of v, so values fall at many places within the
  // quantiser steps. The loop counts in int because an int16_t would overflow before it could pass
  // 32767.
  for (int v = -32768; v <= 32767; v += 37) {
    auto s = static_cast<int16_t>(v);
    int back = Aud_Conv::MuLawValue(Aud_Conv::MuLawCode(s));
    // The allowed error grows with the level, as mu-law steps do; the extra 16 covers small
    // values, where v / 16 is near 0.
    EXPECT_LE(std::abs(back - v), std::abs(v) / 16 + 16) << v;
  }
}

// The amplitude must stay within int16_t, since the cast does not clamp. Sample 0 is 0 for any
// frequency.
std::vector<int16_t> Sine(int n, double hz, double amplitude, double rate = 8000) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    s[static_cast<size_t>(i)] =
        static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return s;
}

TEST(AudConvAdpcm, HeaderRepeatsTheFirstSampleAndTheCarriedIndex) {
  Aud_Conv c;
  // A block of 256 bytes is 4 header bytes and 252 bytes of two codes each. With the sample in the
  // header that makes 505 samples, or 1010 bytes of PCM.
  ASSERT_EQ(Init(c, 9, 1010, 256), 0);
  std::vector<int16_t> pcm = Sine(2 * 505, 440, 12000);
  std::vector<uint8_t> in = Le(pcm);
  std::vector<uint8_t> out(512);
  int bytes = 0;
  ASSERT_EQ(c.Convert_Audio(in.data(), 1010, out.data(), &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 256);
  EXPECT_EQ(out[0] | (out[1] << 8), 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  int16_t carried = c.step_index();
  EXPECT_GT(carried, 0);
  ASSERT_EQ(c.Convert_Audio(in.data() + 1010, 1010, out.data() + 256, &bytes, nullptr), 0);
  // The second block starts at sample 505, where this sine is near its negative peak, about
  // -11852. Without the cast the two bytes would read as a positive number and never match.
  EXPECT_EQ(static_cast<int16_t>(out[256] | (out[257] << 8)), pcm[505]);
  EXPECT_EQ(out[258], carried);
  EXPECT_EQ(out[259], 0);
}

TEST(AudConvAdpcm, SineSurvivesARoundTrip) {
  struct Case {
    int pcm_block;
    int coded_block;
  };
  // Both sizes follow the same layout: 512 bytes hold 1 + 2 * 508 = 1017 samples, which are 2034
  // bytes of PCM.
  for (Case k : {Case{1010, 256}, Case{2034, 512}}) {
    const int blocks = 8;
    std::vector<int16_t> pcm = Sine(blocks * k.pcm_block / 2, 440, 10000);
    std::vector<uint8_t> in = Le(pcm);
    Aud_Conv enc, dec;
    ASSERT_EQ(Init(enc, 9, k.pcm_block, k.coded_block), 0);
    ASSERT_EQ(Init(dec, 10, k.coded_block, k.pcm_block), 0);
    std::vector<uint8_t> coded(static_cast<size_t>(blocks * k.coded_block));
    std::vector<uint8_t> back(in.size());
    int bytes = 0;
    ASSERT_EQ(enc.Convert_Audio(in.data(), static_cast<int>(in.size()), coded.data(), &bytes, nullptr), 0);
    ASSERT_EQ(bytes, blocks * k.coded_block);
    // bytes goes in as the coded length and is then overwritten with the decoded length.
    ASSERT_EQ(dec.Convert_Audio(coded.data(), bytes, back.data(), &bytes, nullptr), 0);
    ASSERT_EQ(bytes, static_cast<int>(in.size()));
    std::vector<int16_t> out = PcmSamples(back, back.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
      signal += static_cast<double>(pcm[i]) * pcm[i];
      noise += (static_cast<double>(pcm[i]) - out[i]) * (static_cast<double>(pcm[i]) - out[i]);
    }
    // More than 20 dB means that the error's energy is below a hundredth of the signal's.
    EXPECT_GT(10 * std::log10(signal / noise), 20.0) << k.coded_block;
  }
}

TEST(AudConvAdpcm, BadHeaderIndexWarnsAndRestartsFromZero) {
  TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  Aud_Conv dec;
  ASSERT_EQ(Init(dec, 10, 256, 1010), 0);
  std::vector<uint8_t> block(256, 0);
  block[0] = 0x34;
  block[1] = 0x12;
  block[2] = 89;
  block[4] = 0x07;  // first code 7: up by 7 + 3 + 1 + 0 at step 7
  std::vector<uint8_t> out(1010);
  int bytes = 0;
  ASSERT_EQ(dec.Convert_Audio(block.data(), 256, out.data(), &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 1010);
  std::vector<int16_t> s = PcmSamples(out, 1010);
  EXPECT_EQ(s[0], 0x1234);
  // Expects 0 + 7 + 3 + 1 = 11, not 0x1234 + 11. The header's sample is still delivered as s[0],
  // but after a bad index the prediction restarts from 0 too.
  EXPECT_EQ(s[1], 0 + (7 >> 3) + 7 + (7 >> 1) + (7 >> 2));
  EXPECT_TRUE(fixtures::Traced(cap, "ADPCM decode got bad qindex 89 resetting to 0"));
}

TEST(AudConvAdpcm, TrailingPartialBlockIsIgnored) {
  Aud_Conv dec;
  ASSERT_EQ(Init(dec, 10, 256, 1010), 0);
  std::vector<uint8_t> coded(256 + 100, 0);
  // The all-zero block decodes to zeros, so the 0xAA fill shows any write past the first 1010
  // bytes.
  std::vector<uint8_t> out(2 * 1010, 0xAA);
  int bytes = 0;
  ASSERT_EQ(dec.Convert_Audio(coded.data(), 356, out.data(), &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 1010);
  EXPECT_EQ(out[1010], 0xAA);  // nothing written for the remainder
}

TEST(AudConvAdpcm, EncoderReadsNothingPastTheLastWholeBlock) {
  Aud_Conv enc;
  ASSERT_EQ(Init(enc, 9, 1010, 256), 0);
  // 515 samples are one whole block of 505 and 10 left over, which must yield no second coded
  // block.
  std::vector<uint8_t> in = Le(Sine(505 + 10, 300, 5000));
  std::vector<uint8_t> out(512, 0xAA);
  int bytes = 0;
  ASSERT_EQ(enc.Convert_Audio(in.data(), static_cast<int>(in.size()), out.data(), &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 256);
  EXPECT_EQ(out[256], 0xAA);
}

// With null pointers Convert_Audio reads the buffer handed out by Get_Source_Buffer, which the
// caller must fill first, and reports through its last argument where the output went.
TEST(AudConv, OwnBuffersServeWhenNoneAreGiven) {
  Aud_Conv c;
  ASSERT_EQ(Init(c, 5, 1010, 505), 0);
  void* src = nullptr;
  ASSERT_EQ(c.Get_Source_Buffer(&src), 0);
  ASSERT_NE(src, nullptr);
  std::memset(src, 0, 1010);
  void* used = nullptr;
  int bytes = 0;
  ASSERT_EQ(c.Convert_Audio(nullptr, 1010, nullptr, &bytes, &used), 0);
  void* dst = nullptr;
  c.Get_Dest_Buffer(&dst);
  EXPECT_EQ(used, dst);
  EXPECT_EQ(bytes, 505);
  EXPECT_EQ(static_cast<uint8_t*>(dst)[0], 0xFF);
  int size = 0;
  c.Get_Source_Size(&size);
  EXPECT_EQ(size, 1010);
  c.Get_Dest_Size(&size);
  EXPECT_EQ(size, 505);
}

TEST(AudConv, OptionErrorsAreReported) {
  struct Case {
    int options;
    const MessageId* id;
  };
  // The working options are 5 and 6 for mu-law and 9 and 10 for ADPCM, so bits 1 and 2 choose the
  // direction and bits 4 and 8 the coding. 1 lacks a coding and 4, 8 and 16 lack a direction; 17
  // has a direction but an unaccepted coding, which has its own message.
  const Case cases[] = {{1, &KDZAE0003W}, {4, &KDZAE0003W}, {8, &KDZAE0003W},
                        {17, &KDZAE0006W}, {16, &KDZAE0003W}};
  for (const Case& k : cases) {
    fixtures::LogCapture cap;
    Aud_Conv c;
    EXPECT_EQ(Init(c, k.options, 1010, 256), -1) << k.options;
    EXPECT_EQ(fixtures::Messages(cap, *k.id).size(), 1u) << k.options;
  }
}

TEST(AudConv, TerminateKeepsTheStepIndex) {
  Aud_Conv enc;
  ASSERT_EQ(Init(enc, 9, 1010, 256), 0);
  // The same block leaves the index above 0 in the header test, so a reset in Terminate would show
  // here.
  std::vector<uint8_t> in = Le(Sine(505, 440, 12000));
  std::vector<uint8_t> out(256);
  int bytes = 0;
  ASSERT_EQ(enc.Convert_Audio(in.data(), 1010, out.data(), &bytes, nullptr), 0);
  int16_t index = enc.step_index();
  EXPECT_EQ(enc.Terminate(), 0);
  EXPECT_EQ(enc.step_index(), index);
}

}  // namespace

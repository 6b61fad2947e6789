/*
 * Checks VKLCompress against a generated codebook: bit layouts, block sizes, round trips and the
 * refusal of bad input. Load gives a codec its table before it codes or decodes, while the packing
 * and size helpers are static and need none. Track supplies cepstra and pitch for the coding
 * tests. Coding is predictive, so coder and decoder must rebuild identical values from the same
 * table, or errors would carry over from frame to frame.
 */
#include "audio/vkl_compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "acoustic_fixture/codebook_file.h"
#include "fixtures/temp_dir.h"

namespace {

// The generated table, made once per test program.
const std::string& Table() {
  static const std::string bytes = acoustic_fixture::CodebookBytes();
  return bytes;
}

// A failed ASSERT leaves just this helper, so the calling test would carry on with a codec that
// has no table.
void Load(VKLCompress* codec, int dimension) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::WriteFile(dir.file("comp_tbl.vqf"), Table()));
  ASSERT_EQ(codec->Init(dimension, 22050, dir.file("comp_tbl.vqf").c_str()), 0);
}

// A slowly moving cepstral track with some voicing changes.
void Track(int dimension, int frames, std::vector<float>* ceps, std::vector<float>* pitch) {
  ceps->resize(static_cast<std::size_t>(frames) * dimension);
  pitch->resize(frames);
  // The first 4 of every 17 frames are unvoiced, with pitch 0; the others stay between 40 and 80.
  // The track therefore crosses between voiced and unvoiced repeatedly.
  for (int t = 0; t < frames; ++t) {
    for (int k = 0; k < dimension; ++k) {
      (*ceps)[t * dimension + k] =
          static_cast<float>(2000.0 / (1 + k) * std::sin(0.07 * t * (k + 1) + k) + 30 * k);
    }
    (*pitch)[t] = (t % 17) < 4 ? 0.0f : static_cast<float>(60 + 20 * std::sin(0.1 * t));
  }
}

TEST(VklCompress, FileOfTheGeneratorHasTheTableSize) {
  EXPECT_EQ(Table().size(), static_cast<std::size_t>(acoustic_fixture::kCodebookFileBytes));
  EXPECT_EQ(VKLCompress::kFileBytes, acoustic_fixture::kCodebookFileBytes);
  EXPECT_EQ(2 * VKLCompress::kTableValues, 112064);
}

// Three 11-bit indices and one 7-bit index fill 40 bits from the top down: 0xE0 holds the last
// three ones of 2047, then five zeros. Dimension 24 appends three whole bytes.
TEST(VklCompress, FrameCodePacksMostSignificantFirst) {
  const int ix[4] = {2047, 0, 2047, 127};
  unsigned char code[5];
  VKLCompress::PackFrameCode(ix, 13, code);
  const unsigned char want[5] = {0xFF, 0xE0, 0x03, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(code, want, 5), 0);
  int back[4];
  VKLCompress::UnpackFrameCode(code, 13, back);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], ix[i]);

  const int wide[7] = {1234, 567, 89, 42, 255, 1, 128};
  unsigned char code8[8];
  VKLCompress::PackFrameCode(wide, 24, code8);
  EXPECT_EQ(code8[5], 255);
  EXPECT_EQ(code8[6], 1);
  EXPECT_EQ(code8[7], 128);
  int back7[7];
  VKLCompress::UnpackFrameCode(code8, 24, back7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(back7[i], wide[i]);
}

// A block of 36 frames at dimension 13 is 13 * 2 bytes for the first frame, 35 * 5 for the rest,
// one pitch byte and 35 five-bit pitch codes in 22 bytes: 26 + 175 + 1 + 22 = 224. The last block
// is sized by the frames it holds, so 100 frames need 36 + 36 + 28.
TEST(VklCompress, BlockSizes) {
  EXPECT_EQ(VKLCompress::BlockBytes(13, 36), 224);
  EXPECT_EQ(VKLCompress::BlockBytes(24, 36), 351);
  EXPECT_EQ(VKLCompress::BlockBytes(13, 1), 27);
  EXPECT_EQ(VKLCompress::BlockBytes(24, 1), 49);
  EXPECT_EQ(VKLCompress::BufferBytes(13, 36, 100), 2 * 224 + VKLCompress::BlockBytes(13, 28));
}

TEST(VklCompress, PitchCodesPackLeastSignificantFirst) {
  VKLCompress codec;
  Load(&codec, 13);
  // Unvoiced (31) after 60, then the full window's lowest cell (0), then
  // the second cell (1) of the window around that value.
  const float low = VKLCompress::kPitchLow;
  // c is the centre of the lowest cell, the value the coder goes on from after code 0. The next
  // window spans 40 percent either side, cut at kPitchLow, and 1.5 cells up is the middle of cell
  // 1.
  const float c = low + (VKLCompress::kPitchHigh - low) / 29 / 2;
  const float window_low = std::max(c - 0.4f * c, low);
  const float window_s = (std::min(c + 0.4f * c, VKLCompress::kPitchHigh) - window_low) / 29;
  const float pitch[4] = {60.0f, 0.0f, low, window_low + 1.5f * window_s};
  unsigned char out[4] = {};
  // One byte for the first frame and three 5-bit codes in 15 bits make 3 bytes. Codes 31, 0 and 1
  // give 31 + (0 << 5) + (1 << 10), that is 0x1F then 0x04.
  ASSERT_EQ(codec.CompressPitchBlock(pitch, out, 4), 3);
  EXPECT_EQ(out[1], 0x1F);
  EXPECT_EQ(out[2], 0x04);
}

// Byte 0 is kept for unvoiced, so a voiced pitch below the range is held at 1, not 0, and one
// above it at 255.
TEST(VklCompress, FirstPitchByte) {
  VKLCompress codec;
  Load(&codec, 13);
  struct Case {
    float pitch;
    int byte;
  } cases[] = {{0.0f, 0}, {19.047619f, 1}, {145.45454f, 255}, {300.0f, 255}, {5.0f, 1}};
  for (const auto& c : cases) {
    unsigned char out[1];
    codec.CompressPitchBlock(&c.pitch, out, 1);
    EXPECT_EQ(out[0], c.byte) << c.pitch;
    float back = -1;
    codec.UncompressPitchBlock(out, &back, 1);
    EXPECT_EQ(back, c.byte == 0 ? 0.0f : (c.byte - 1) * VKLCompress::kPitchStep + VKLCompress::kPitchLow);
  }
}

TEST(VklCompress, PitchEdgeCodes) {
  VKLCompress codec;
  Load(&codec, 13);
  // Doubling past the top is held at the top by coder and decoder alike.
  const float doubling[2] = {100.0f, 200.0f};
  unsigned char out[3] = {};
  codec.CompressPitchBlock(doubling, out, 2);
  EXPECT_EQ(out[1] & 31, VKLCompress::kCodeDouble);
  float back[2];
  codec.UncompressPitchBlock(out, back, 2);
  EXPECT_EQ(back[1], VKLCompress::kPitchHigh);
  // Just above the window (not near double or half) takes the last cell.
  const float above[2] = {100.0f, 140.0f};
  codec.CompressPitchBlock(above, out, 2);
  EXPECT_EQ(out[1] & 31, 28);
}

// Cepstra round half away from zero to 16-bit integers, high byte first: -2.5 is stored as FF FD.
// The size is 13 * 2 + 1 = 27.
TEST(VklCompress, OneFrameBlockIsFirstFrameAndPitchByte) {
  VKLCompress codec;
  Load(&codec, 13);
  std::vector<float> ceps;
  std::vector<float> pitch;
  Track(13, 1, &ceps, &pitch);
  ceps[0] = 2.5f;
  ceps[1] = -2.5f;
  ceps[2] = -300.4f;
  std::vector<unsigned char> out(64);
  ASSERT_EQ(codec.CompressCepsAndPitchBuffer(ceps.data(), pitch.data(), out.data(), 36, 1), 27);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x03);
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0xFD);
  std::vector<float> dc(13);
  float dp = 0;
  ASSERT_EQ(codec.DecompressCepsAndPitchBuffer(dc.data(), &dp, out.data(), 27, 36, 1), 0);
  EXPECT_EQ(dc[0], 3.0f);
  EXPECT_EQ(dc[1], -3.0f);
  EXPECT_EQ(dc[2], -300.0f);
}

// prediction() reflects the last coded frame, so the track is coded again at lengths 1 to 36 to
// compare them one by one. Equality is exact, because a difference would feed into the next
// prediction.
TEST(VklCompress, DecoderReproducesTheCodersReconstruction) {
  for (const int d : {13, 24}) {
    VKLCompress coder;
    VKLCompress decoder;
    Load(&coder, d);
    Load(&decoder, d);
    std::vector<float> ceps;
    std::vector<float> pitch;
    Track(d, 36, &ceps, &pitch);
    std::vector<unsigned char> out(VKLCompress::BufferBytes(d, 36, 36));
    std::vector<float> dc(ceps.size());
    std::vector<float> dp(pitch.size());
    // Each prefix ends on the frame whose reconstruction the coder holds.
    for (int m = 1; m <= 36; ++m) {
      ASSERT_EQ(coder.CompressCepsAndPitchBuffer(ceps.data(), pitch.data(), out.data(), 36, m),
                VKLCompress::BlockBytes(d, m));
      ASSERT_EQ(decoder.DecompressCepsAndPitchBuffer(dc.data(), dp.data(), out.data(), out.size(), 36, m), 0);
      for (int k = 0; k < d; ++k) {
        ASSERT_EQ(dc[(m - 1) * d + k], coder.prediction()[k]) << "d " << d << " m " << m << " k " << k;
      }
    }
    // The codebooks follow the track: the coding error stays well below
    // the track's own frame-to-frame change.
    double error = 0;
    double change = 0;
    for (int t = 1; t < 36; ++t) {
      for (int k = 0; k < d; ++k) {
        error += std::pow(dc[t * d + k] - ceps[t * d + k], 2);
        change += std::pow(ceps[t * d + k] - ceps[(t - 1) * d + k], 2);
      }
    }
    EXPECT_LT(error, change) << d;
  }
}

TEST(VklCompress, PitchSurvivesRoundTripWithinTheWindow) {
  VKLCompress codec;
  Load(&codec, 13);
  std::vector<float> ceps;
  std::vector<float> pitch;
  Track(13, 100, &ceps, &pitch);
  std::vector<unsigned char> out(VKLCompress::BufferBytes(13, 36, 100));
  const int bytes = codec.CompressCepsAndPitchBuffer(ceps.data(), pitch.data(), out.data(), 36, 100);
  ASSERT_EQ(bytes, 2 * 224 + VKLCompress::BlockBytes(13, 28));
  std::vector<float> dc(ceps.size());
  std::vector<float> dp(100);
  ASSERT_EQ(codec.DecompressCepsAndPitchBuffer(dc.data(), dp.data(), out.data(), out.size(), 36, 100), 0);
  for (int t = 0; t < 100; ++t) {
    if (pitch[t] == 0) {
      // Unvoiced frames must come back as exactly 0, since 0 is what marks them.
      EXPECT_EQ(dp[t], 0.0f) << t;
    } else {
      EXPECT_NEAR(dp[t], pitch[t], 0.1 * pitch[t]) << t;
    }
  }
}

// 223 bytes is one short of a full block. A block length of 0 is refused too, as no frames fit in
// such a block.
TEST(VklCompress, DecoderRefusesShortInput) {
  VKLCompress codec;
  Load(&codec, 13);
  std::vector<unsigned char> in(223, 0);
  std::vector<float> dc(36 * 13);
  std::vector<float> dp(36);
  EXPECT_EQ(codec.DecompressCepsAndPitchBuffer(dc.data(), dp.data(), in.data(), in.size(), 36, 36), -1);
  EXPECT_EQ(codec.DecompressCepsAndPitchBuffer(dc.data(), dp.data(), in.data(), in.size(), 0, 36), -1);
}

// Entry counts must match exactly because index widths are fixed: 11 bits address 2048 entries and
// 7 bits address 128.
TEST(VklCompress, InitRefusesBadTables) {
  fixtures::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"scalar book of 127", acoustic_fixture::CodebookBytesWithEntries(3, 127)},
      {"first book of 2047", acoustic_fixture::CodebookBytesWithEntries(0, 2047)},
      {"last coarse book of 17", acoustic_fixture::CodebookBytesWithEntries(12, 17)},
      {"cut short", Table().substr(0, Table().size() - 1)},
      {"twelve books", [] {
         // Changes a copy, leaving the shared static table intact for other tests.
         std::string b = Table();
         b[12] = 12;
         return b;
       }()},
      {"empty", std::string()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fixtures::WriteFile(dir.file("t.vqf"), c.bytes));
    VKLCompress codec;
    EXPECT_EQ(codec.Init(13, 0, dir.file("t.vqf").c_str()), -1) << c.name;
    EXPECT_FALSE(codec.loaded()) << c.name;
  }
  VKLCompress codec;
  EXPECT_EQ(codec.Init(13, 0, dir.file("missing.vqf").c_str()), -1);
  ASSERT_TRUE(fixtures::WriteFile(dir.file("t.vqf"), Table() + "trailing bytes are not read"));
  EXPECT_EQ(codec.Init(13, 0, dir.file("t.vqf").c_str()), 0);
  // The same file loaded for dimension 13 just above, so this refusal is due to the dimension.
  EXPECT_EQ(codec.Init(20, 0, dir.file("t.vqf").c_str()), -1);
}

}  // namespace

/*
 * Writes WAV headers, cue tails and sample bytes to temporary files through PAP_Wave, then checks
 * the raw bytes at fixed offsets and the values PAP_Wave reads back. A header call comes first,
 * because the tail writer depends on the format it leaves in the object. Tail tests link BlkInfo
 * records with Chain, write them, and read them back as start and end positions or as a new list.
 * Refusal tests look for the traced message as well as the -1.
 */
#include "audio/pap_wave.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"

namespace {

using audiotest::Fd;
using audiotest::Le16;
using audiotest::Le32;

std::string Contents(const std::string& path) { return fixtures::ReadFile(path); }

// A 512-byte block of 4-bit mono ADPCM has a 4-byte preamble holding one sample, then two samples
// a byte: (512 - 4) * 2 + 1 = 1017. The average byte rate is truncated: 22050 * 512 / 1017 =
// 11100.9 is stored as 11100.
TEST(PapWave, AdpcmHeadersByRate) {
  struct Case {
    double rate;
    uint32_t average;
    uint32_t align;
    uint32_t samples;
  } cases[] = {{22050, 11100, 512, 1017}, {8000, 4055, 256, 505}, {11025, 5588, 256, 505}};
  fixtures::TempDir dir;
  for (const auto& c : cases) {
    PAP_Wave wave;
    {
      Fd fd(dir.file("a.wav"));
      ASSERT_EQ(wave.Write_Header_Wave(fd.get(), PAP_Wave::kFormatAdpcm, c.rate, 4000, 1000, 128, 0), 60);
    }
    EXPECT_EQ(wave.compression(), 0);
    const std::string b = Contents(dir.file("a.wav"));
    ASSERT_EQ(b.size(), 60u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8-byte prefix, so a 60-byte header contributes 52.
    EXPECT_EQ(Le32(b, 4), 1000u + 128 + 52);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(b, 16), 20u);
    EXPECT_EQ(Le16(b, 20), 17u);
    EXPECT_EQ(Le16(b, 22), 1u);
    EXPECT_EQ(Le32(b, 24), static_cast<uint32_t>(c.rate));
    EXPECT_EQ(Le32(b, 28), c.average) << c.rate;
    EXPECT_EQ(Le16(b, 32), c.align) << c.rate;
    EXPECT_EQ(Le16(b, 34), 4u);
    EXPECT_EQ(Le16(b, 36), 2u);
    EXPECT_EQ(Le16(b, 38), c.samples) << c.rate;
    EXPECT_EQ(b.substr(40, 4), "fact");
    EXPECT_EQ(Le32(b, 44), 4u);
    EXPECT_EQ(Le32(b, 48), 2000u);
    EXPECT_EQ(b.substr(52, 4), "data");
    EXPECT_EQ(Le32(b, 56), 1000u);
  }
}

// The frame count is worked out from the data length, and the last block may be partly filled. At
// dimension 13 a first frame takes 26 bytes plus a pitch byte, later ones 5 bytes plus a 5-bit
// pitch code. So 274 bytes are a full block of 224 and a rest of 50 = 26 + 4 * 5 + 1 + 3, giving
// 36 + 5 = 41 frames.
TEST(PapWave, CompressedCepstraHeaderCountsFrames) {
  fixtures::TempDir dir;
  struct Case {
    int d;
    int n;
    int data;
    uint32_t frames;
  } cases[] = {{13, 36, 0, 0}, {13, 36, 2 * 224, 72}, {13, 36, 224 + 27, 37},
               {13, 36, 224 + 26 + 5 * 4 + 1 + 3, 41}, {24, 36, 351, 36}};
  for (const auto& c : cases) {
    PAP_Wave wave;
    Fd fd(dir.file("c.ccp"));
    // The header writer is given no data length, so the bytes must be in the file before the call.
    // The first 60 are filler where the header goes.
    if (c.data > 0) {
      ASSERT_EQ(write(fd.get(), std::string(60 + c.data, 'x').data(), 60 + c.data), 60 + c.data);
    }
    ASSERT_EQ(wave.VKL_Write_Header_Wave(fd.get(), 0, 11025.0, c.d, c.n), 60);
    const std::string b = Contents(dir.file("c.ccp"));
    EXPECT_EQ(Le32(b, 4), 0u);
    EXPECT_EQ(Le16(b, 20), 260u);
    EXPECT_EQ(Le32(b, 28), 0u);
    EXPECT_EQ(Le16(b, 32), static_cast<uint32_t>(c.d == 24 ? 351 : 224));
    EXPECT_EQ(Le16(b, 34), static_cast<uint32_t>(c.n * 256 + c.d));
    EXPECT_EQ(Le16(b, 36), 0u);
    EXPECT_EQ(Le32(b, 48), c.frames) << c.data;
    EXPECT_EQ(Le32(b, 56), static_cast<uint32_t>(c.data));
    unsigned short frames_per_block = 0;
    int dimension = 0;
    int tail = -1;
    double rate = 0;
    EXPECT_EQ(wave.Read_Header_Wave(fd.get(), &tail, 1, &frames_per_block, &rate, nullptr, &dimension),
              PAP_Wave::kCompressedCepstra);
    EXPECT_EQ(tail, 60 + c.data);
    EXPECT_EQ(frames_per_block, c.n);
    EXPECT_EQ(dimension, c.d);
    EXPECT_EQ(rate, 11025.0);
  }
}

TEST(PapWave, PcmHeaderReadsAsUnsupportedWithoutTrace) {
  fixtures::TempDir dir;
  audiotest::TraceLevels levels;
  levels.Set(Logfile::ENG, 3);
  fixtures::LogCapture cap;
  PAP_Wave wave;
  Fd fd(dir.file("p.wav"));
  ASSERT_EQ(wave.Write_Header_Wave(fd.get(), PAP_Wave::kFormatPcm16, 22050, 200, 200, 0, 0), 60);
  EXPECT_EQ(wave.compression(), -1);
  const std::string b = Contents(dir.file("p.wav"));
  EXPECT_EQ(Le16(b, 20), 1u);
  EXPECT_EQ(Le32(b, 28), 44100u);
  EXPECT_EQ(Le16(b, 32), 2u);
  EXPECT_EQ(Le16(b, 34), 16u);
  // Starts nonzero to show that the reader clears the tail offset even when it returns -1. The bit
  // width is still delivered.
  int tail = 99;
  int bits = 0;
  EXPECT_EQ(wave.Read_Header_Wave(fd.get(), &tail, 1, nullptr, nullptr, &bits, nullptr), -1);
  EXPECT_EQ(tail, 0);
  EXPECT_EQ(bits, 16);
  EXPECT_FALSE(fixtures::Traced(cap, "Error!"));
}

// This header is 14 bytes shorter than the 60-byte ones: its fmt chunk is 18 bytes instead of 20,
// and it has no 12-byte fact chunk.
TEST(PapWave, MuLawRecognisedFromTheLongRead) {
  fixtures::TempDir dir;
  PAP_Wave writer;
  Fd fd(dir.file("m.wav"));
  ASSERT_EQ(writer.Write_Header_Wave(fd.get(), PAP_Wave::kFormatMuLaw, 8000, 0, 100, 0, 0), 46);
  ASSERT_EQ(write(fd.get(), std::string(100, '\x7f').data(), 100), 100);
  const std::string b = Contents(dir.file("m.wav"));
  EXPECT_EQ(Le32(b, 4), 138u);
  EXPECT_EQ(Le32(b, 16), 18u);
  EXPECT_EQ(Le16(b, 20), 7u);
  EXPECT_EQ(Le32(b, 28), 8000u);
  EXPECT_EQ(Le16(b, 34), 8u);
  EXPECT_EQ(b.substr(38, 4), "data");
  EXPECT_EQ(Le32(b, 42), 100u);
  PAP_Wave reader;
  int tail = 0;
  unsigned short align = 0;
  double rate = 0;
  EXPECT_EQ(reader.Read_Header_Wave(fd.get(), &tail, 1, &align, &rate, nullptr, nullptr), PAP_Wave::kMuLaw);
  EXPECT_EQ(tail, 146);
  EXPECT_EQ(align, 1);
  EXPECT_EQ(rate, 8000.0);
  EXPECT_EQ(reader.compression(), 1);
  // The descriptor must end up on the first sample, so that a following read starts with data.
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 46);
}

// Header and data come to 56 bytes, fewer than the 60 of the longer headers, so a well-formed
// mu-law file with this few samples still fails to read.
TEST(PapWave, ShortFileIsABadHeaderRead) {
  fixtures::TempDir dir;
  audiotest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  PAP_Wave wave;
  Fd fd(dir.file("m.wav"));
  ASSERT_EQ(wave.Write_Header_Wave(fd.get(), PAP_Wave::kFormatMuLaw, 8000, 0, 10, 0, 0), 46);
  ASSERT_EQ(write(fd.get(), "0123456789", 10), 10);
  int tail = 5;
  EXPECT_EQ(wave.Read_Header_Wave(fd.get(), &tail, 1, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(fixtures::Traced(cap, "Bad read of WAV file header"));
}

// Links the records in place and returns the first as list head. The pointers refer to the
// vector's own storage, so it must not be empty, must not grow while the list is in use, and its
// nodes must not be deleted. The head is a placeholder, which is why tests fill records from index
// 1.
BlkInfo* Chain(std::vector<BlkInfo>* records) {
  for (std::size_t i = 0; i + 1 < records->size(); ++i) (*records)[i].next = &(*records)[i + 1];
  return &records->front();
}

// Two cues give 128 bytes: a cue chunk of 8 + 4 + 2 * 24 = 60 and a LIST chunk of 8 + 4 + 2 * 28 =
// 68. For ADPCM the cue position comes from the label, which counts PCM bytes, so 4000 becomes
// sample 2000 and data_position is not used for it.
TEST(PapWave, AdpcmTailPositionsInSamples) {
  fixtures::TempDir dir;
  PAP_Wave wave;
  Fd fd(dir.file("a.wav"));
  ASSERT_EQ(wave.Write_Header_Wave(fd.get(), PAP_Wave::kFormatAdpcm, 11025, 0, 0, 0, 0), 60);
  std::vector<BlkInfo> list(3);
  list[1].data_position = 0;
  list[1].label = 0;
  list[2].data_position = 1000;
  list[2].label = 4000;
  int tail = 0;
  ASSERT_EQ(wave.Write_Tail_Wave(fd.get(), Chain(&list), &tail, 0, 0, 1), 0);
  EXPECT_EQ(tail, 128);
  const std::string b = Contents(dir.file("a.wav")).substr(60);
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(b.substr(0, 4), "cue ");
  EXPECT_EQ(Le32(b, 4), 52u);
  EXPECT_EQ(Le32(b, 8), 2u);
  EXPECT_EQ(Le32(b, 12 + 4), 0u);
  EXPECT_EQ(Le32(b, 36 + 4), 2000u);
  EXPECT_EQ(Le32(b, 36 + 20), 2000u);
  EXPECT_EQ(b.substr(36 + 8, 4), "data");
  EXPECT_EQ(b.substr(60, 4), "LIST");
  EXPECT_EQ(Le32(b, 64), 60u);
  EXPECT_EQ(b.substr(68, 4), "adtl");
  EXPECT_EQ(b.substr(100, 4), "labl");
  EXPECT_EQ(Le32(b, 104), 20u);
  EXPECT_EQ(Le32(b, 108), 1u);
  EXPECT_EQ(b.substr(112, 16), std::string("4000") + '\0' + std::string(11, ' '));
}

// A single record would leave a start without a stop, so the writer adds a closing cue from the
// extra arguments, label 8000 at data position 700. The tail is then as long as for two records.
TEST(PapWave, OddCueCountIsPadded) {
  fixtures::TempDir dir;
  PAP_Wave wave;
  Fd fd(dir.file("m.wav"));
  ASSERT_EQ(wave.Write_Header_Wave(fd.get(), PAP_Wave::kFormatMuLaw, 8000, 0, 0, 0, 0), 46);
  std::vector<BlkInfo> list(2);
  list[1].data_position = 300;
  list[1].label = 600;
  int tail = 0;
  ASSERT_EQ(wave.Write_Tail_Wave(fd.get(), Chain(&list), &tail, 8000, 700, 1), 0);
  EXPECT_EQ(tail, 128);
  const std::string b = Contents(dir.file("m.wav")).substr(46);
  EXPECT_EQ(Le32(b, 12 + 4), 300u);  // mu-law: positions are the data positions
  EXPECT_EQ(Le32(b, 36 + 4), 700u);
  EXPECT_EQ(b.substr(112, 5), std::string("8000") + '\0');
}

// With no header written or read, the sample width is still 0 and the tail writer has no format to
// work from.
TEST(PapWave, TailBeforeAnyHeaderIsRefused) {
  fixtures::TempDir dir;
  audiotest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  PAP_Wave wave;
  Fd fd(dir.file("x.wav"));
  std::vector<BlkInfo> list(3);
  int tail = 0;
  EXPECT_EQ(wave.Write_Tail_Wave(fd.get(), Chain(&list), &tail, 0, 0, 1), -1);
  EXPECT_TRUE(fixtures::Traced(cap, "Unknown compression type: bits_per_sample=0"));
}

// An ADPCM file (256-byte blocks of 1010 PCM bytes) with two stored
// stretches: real PCM bytes [0, 2020) at data 0 and [5050, 7070) at 512.
void WriteTwoStretches(PAP_Wave* wave, int fd) {
  ASSERT_EQ(wave->Write_Header_Wave(fd, PAP_Wave::kFormatAdpcm, 11025, 4040, 1024, 0, 0), 60);
  ASSERT_EQ(write(fd, std::string(1024, '\0').data(), 1024), 1024);
  std::vector<BlkInfo> list(5);
  // Records alternate start and stop. The gap from 2020 to 5050 has no stored bytes, so the first
  // stop and the second start share data position 512.
  const int data[4] = {0, 512, 512, 1024};
  const int label[4] = {0, 2020, 5050, 7070};
  for (int i = 0; i < 4; ++i) {
    list[i + 1].data_position = data[i];
    list[i + 1].label = label[i];
  }
  int tail = 0;
  ASSERT_EQ(wave->Write_Tail_Wave(fd, Chain(&list), &tail, 0, 0, 1), 0);
}

// A start rounds down to a block and reports the PCM bytes to skip in it; an end rounds up and
// reports the bytes to drop from the last block. Frame 1 is PCM byte 202, so reading starts at
// block 0 and skips 202.
TEST(PapWave, RangeMappingThroughCues) {
  fixtures::TempDir dir;
  PAP_Wave wave;
  Fd fd(dir.file("a.wav"));
  WriteTwoStretches(&wave, fd.get());
  int tail = 0;
  ASSERT_EQ(wave.Read_Header_Wave(fd.get(), &tail, 1, nullptr, nullptr, nullptr, nullptr), 0);
  int sp = -1, ep = -1, ss = -1, es = -1;
  // Frames of 101 samples = 202 PCM bytes. Frame 0 / 0: all zeros.
  ASSERT_GE(wave.Read_Tail_Wave(fd.get(), tail, 4, 101, 256, 1010, 0, 0, &sp, &ep, &ss, &es), 0);
  EXPECT_EQ(sp, 0);
  EXPECT_EQ(ep, 0);
  EXPECT_EQ(ss, 0);
  EXPECT_EQ(es, 0);
  // Start at 2020 bytes (frame 10), on the first stop label: moves on to
  // the second stretch. End at 2020 as well stays in the first.
  ASSERT_EQ(wave.Read_Tail_Wave(fd.get(), tail, 4, 101, 256, 1010, 10, 10, &sp, &ep, &ss, &es), 0);
  EXPECT_EQ(sp, 512);
  EXPECT_EQ(ss, 0);
  ASSERT_EQ(wave.Read_Tail_Wave(fd.get(), tail, 4, 101, 256, 1010, 1, 10, &sp, &ep, &ss, &es), 0);
  EXPECT_EQ(sp, 0);
  EXPECT_EQ(ss, 202);
  EXPECT_EQ(ep, 512);
  EXPECT_EQ(es, 0);
  // Inside the second stretch: 30 frames = 6060 bytes, 1010 past its start.
  ASSERT_EQ(wave.Read_Tail_Wave(fd.get(), tail, 4, 101, 256, 1010, 30, 31, &sp, &ep, &ss, &es), 0);
  EXPECT_EQ(sp, 768);
  EXPECT_EQ(ss, 0);
  // Frame 31 is byte 6262, 1212 past the stretch start: one full block and 202 bytes of the next.
  // The end rounds up to 512 + 2 * 256.
  EXPECT_EQ(ep, 1024);
  EXPECT_EQ(es, 1010 - 202);
}

TEST(PapWave, RangeMappingLinearWithoutCues) {
  fixtures::TempDir dir;
  PAP_Wave wave;
  Fd fd(dir.file("a.wav"));
  ASSERT_EQ(wave.Write_Header_Wave(fd.get(), PAP_Wave::kFormatAdpcm, 11025, 0, 1024, 0, 0), 60);
  // The 12 bytes after the data take the place of a cue header but lack its tag. The reader then
  // returns 1 and maps frames as if the data had no gaps.
  ASSERT_EQ(write(fd.get(), std::string(1024 + 12, '\0').data(), 1024 + 12), 1024 + 12);
  int sp = -1, ep = -1, ss = -1, es = -1;
  EXPECT_EQ(wave.Read_Tail_Wave(fd.get(), 60 + 1024, 4, 101, 256, 1010, 0, 0, &sp, &ep, &ss, &es), 1);
  EXPECT_EQ(sp, 0);
  EXPECT_EQ(ep, 0);
  EXPECT_EQ(ss, 0);
  EXPECT_EQ(es, 0);
  // 5 frames = 1010 bytes = exactly one block; 6 frames end inside block 2.
  EXPECT_EQ(wave.Read_Tail_Wave(fd.get(), 60 + 1024, 4, 101, 256, 1010, 5, 6, &sp, &ep, &ss, &es), 1);
  EXPECT_EQ(sp, 256);
  EXPECT_EQ(ss, 0);
  EXPECT_EQ(ep, 512);
  // 6 frames are 307 coded bytes (truncated), 51 into block 2: 100 samples.
  EXPECT_EQ(es, 1010 - 200);
}

TEST(PapWave, ListFormAndPreviousSilence) {
  fixtures::TempDir dir;
  PAP_Wave wave;
  Fd fd(dir.file("a.wav"));
  WriteTwoStretches(&wave, fd.get());
  int tail = 0;
  ASSERT_EQ(wave.Read_Header_Wave(fd.get(), &tail, 1, nullptr, nullptr, nullptr, nullptr), 0);
  BlkInfo* head = nullptr;
  ASSERT_EQ(wave.Read_Tail_Wave(fd.get(), tail, 256, 101, &head), 0);
  std::vector<std::pair<int, int>> got;
  for (BlkInfo* r = head->next; r; r = r->next) got.emplace_back(r->data_position, r->label);
  // Data positions agree with the block counts: 2020 PCM bytes are two blocks of 1010, hence 2 *
  // 256 = 512, and the gap adds nothing.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 0}, {512, 2020}, {512, 5050}, {1024, 7070}}));
  BlkInfo* record = nullptr;
  // No list is passed in, so the answer rests on what the object kept from the tail read. The
  // lookups therefore come before the nodes are deleted.
  wave.Csec_To_Previous_Silence(5, &record);
  EXPECT_EQ(record->label, 0);
  wave.Csec_To_Previous_Silence(26, &record);  // in the gap: the next stretch
  EXPECT_EQ(record->label, 5050);
  wave.Csec_To_Previous_Silence(30, &record);
  EXPECT_EQ(record->label, 5050);
  // Unlike the nodes from Chain, these belong to the caller, placeholder head included.
  while (head) {
    BlkInfo* next = head->next;
    delete head;
    head = next;
  }
}

// Silence is not stored, so a frame in speech maps to its stretch's data position plus its
// distance from the start: frame 25 gives 10 + (25 - 20) = 15. A frame in silence maps to the
// boundary between stored stretches, so 12 as a start and 15 as an end both give 10.
TEST(PapWave, CompressedTailMapsRealToStoredFrames) {
  fixtures::TempDir dir;
  PAP_Wave wave;
  Fd fd(dir.file("c.ccp"));
  ASSERT_EQ(wave.VKL_Write_Header_Wave(fd.get(), 0, 11025, 13, 36), 60);
  // Speech 0..9 stored 0..9, silence 10..19, speech 20..29 stored 10..19.
  std::vector<BlkInfo> list(5);
  const int label[4] = {0, 10, 20, 30};
  const int kind[4] = {1, 0, 1, 0};
  const int data[4] = {0, 10, 10, 20};
  for (int i = 0; i < 4; ++i) {
    list[i + 1].label = label[i];
    list[i + 1].kind = kind[i];
    list[i + 1].data_position = data[i];
  }
  int tail = 0;
  ASSERT_EQ(wave.VKL_Write_Tail_Wave(fd.get(), Chain(&list), &tail), 0);
  EXPECT_EQ(tail, 24 * 4 + 12);
  // An empty or reversed range returns 1 with both ends 0. Frames past the last label are held at
  // the stored end, so 35-40 becomes 20-20 yet returns 0.
  struct Case {
    int start, end, result, s, e;
  } cases[] = {{5, 5, 1, 0, 0},    {7, 3, 1, 0, 0},     {0, 5, 0, 0, 5},    {3, 15, 0, 3, 10},
               {12, 25, 0, 10, 15}, {25, 40, 0, 15, 20}, {35, 40, 0, 20, 20}};
  for (const auto& c : cases) {
    int s = -1, e = -1;
    EXPECT_EQ(wave.VKL_Read_Tail_Wave(fd.get(), 60, c.start, c.end, &s, &e), c.result) << c.start;
    EXPECT_EQ(s, c.s) << c.start << "-" << c.end;
    EXPECT_EQ(e, c.e) << c.start << "-" << c.end;
  }
  std::vector<BlkInfo> empty(1);
  ASSERT_EQ(wave.VKL_Write_Tail_Wave(fd.get(), &empty[0], &tail), 0);
  EXPECT_EQ(tail, 0);
}

TEST(PapWave, TailReadersRefuseCountsBeyondTheFile) {
  fixtures::TempDir dir;
  audiotest::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  PAP_Wave wave;
  Fd fd(dir.file("a.wav"));
  ASSERT_EQ(wave.Write_Header_Wave(fd.get(), PAP_Wave::kFormatAdpcm, 11025, 0, 0, 0, 0), 60);
  // The count claims 2147483646 cues, although the chunk size of 4 has room for the count alone
  // and the file ends there. Explicit lengths keep the NUL bytes in the string.
  std::string cue("cue ");
  cue += std::string("\x04\x00\x00\x00", 4) + std::string("\xfe\xff\xff\x7f", 4);
  ASSERT_EQ(write(fd.get(), cue.data(), cue.size()), 12);
  int sp, ep, ss, es;
  EXPECT_EQ(wave.Read_Tail_Wave(fd.get(), 60, 4, 101, 256, 1010, 1, 2, &sp, &ep, &ss, &es), -1);
  EXPECT_TRUE(fixtures::Traced(cap, "Bad read of cue list"));
  BlkInfo* head = nullptr;
  EXPECT_EQ(wave.Read_Tail_Wave(fd.get(), 60, 256, 101, &head), -1);
  // Even on failure the list reader hands back an allocated head, which the caller has to delete.
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->next, nullptr);
  delete head;
  int s, e;
  EXPECT_EQ(wave.VKL_Read_Tail_Wave(fd.get(), 60, 1, 2, &s, &e), -1);
  EXPECT_TRUE(fixtures::Traced(cap, "Bad read of WAV file tail cue list"));
}

}  // namespace

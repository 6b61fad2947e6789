// The library's WAV header reader over hand-built files, well-formed and not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/wav_writer.h"
#include "audlinux/wav_reader.h"

namespace audlinux_wav_reader_test {

using audlinux::ReadWav;
using audlinux::WavError;
using audlinux::WavInfo;

std::string Le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// The low half goes first: 16000 is 0x3E80 and becomes the bytes 80 3E 00 00.
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
// No pad byte is added for an odd-sized body, so a caller that puts another chunk after one must
// append it.
std::string Chunk(const std::string& id, const std::string& body) { return id + Le32(uint32_t(body.size())) + body; }
// A chunk header claiming size bytes, with whatever body follows.
std::string ChunkHeader(const std::string& id, uint32_t size) { return id + Le32(size); }
// Builds the 16-byte base body. Mono 16-bit at 16000 gives a block align of 1 * 16 / 8 = 2 and a
// byte rate of 32000.
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = uint16_t(channels * bits / 8);
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}
// The explicit length is needed because the bytes contain NULs; without it the string would end at
// the first one and be empty.
const std::string kGuidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
// The 16 base bytes are followed by a 2-byte extension size and 22 bytes of extension: 2 for valid
// bits, 4 for the channel mask, 2 for the sub-format tag and 14 for the rest of the GUID. The body
// is 40 bytes, or 48 with its chunk header.
std::string ExtensibleFmt(uint16_t sub_tag, const std::string& guid_tail = kGuidTail) {
  return Fmt(0xFFFE, 1, 16000, 16) + Le16(22) + Le16(16) + Le32(4) + Le16(sub_tag) + guid_tail;
}
// The RIFF size leaves out its own 8-byte header but counts the "WAVE" tag, hence the 4.
std::string Riff(const std::string& chunks) { return "RIFF" + Le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

// Passes the whole file as the bytes in memory, so the span's size and the file size agree. The
// prefix test calls ReadWav directly to make them differ.
WavError Read(const std::string& file, WavInfo* info) {
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  return ReadWav({p, file.size()}, file.size(), info);
}

TEST(AudlinuxWavReader, ReadsTheCanonicalHeaderOfTheFixtureWriter) {
  const std::string file = acoustic_fixture::WavBytes(std::vector<int16_t>(300, 7), 22050);
  WavInfo info;
  ASSERT_EQ(Read(file, &info), WavError::kNone);
  EXPECT_EQ(info.format_tag, 1);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.rate, 22050u);
  EXPECT_EQ(info.bits, 16);
  EXPECT_EQ(info.block_align, 2);
  // The header is 12 bytes of RIFF, 24 of fmt chunk and 8 of data chunk header, which makes 44;
  // 300 samples of 2 bytes give the 600 below.
  EXPECT_EQ(info.data_offset, 44u);
  EXPECT_EQ(info.data_length, 600u);
}

struct GoodCase {
  const char* name;
  std::string file;
  uint16_t format_tag;
  uint64_t data_offset;
  uint64_t data_length;
};

TEST(AudlinuxWavReader, WalksChunksToFormatAndData) {
  const std::string fmt = Chunk("fmt ", Fmt(1, 1, 16000, 16));
  const std::string data = Chunk("data", std::string(10, 'd'));
  // Expected offsets are sums of the parts before the data: 12 for the RIFF header, 24 for a plain
  // fmt chunk and 8 for the data chunk's own header. In the first case LIST takes 8 + 3 + 1 pad
  // byte = 12, so the data starts at 56.
  const std::vector<GoodCase> cases = {
      // An odd-sized chunk is followed by a pad byte.
      {"odd chunk padded", Riff(Chunk("LIST", "abc") + std::string(1, '\0') + fmt + data), 1, 12 + 12 + 24 + 8, 10},
      {"data before fmt", Riff(data + fmt), 1, 20, 10},
      {"extensible pcm", Riff(Chunk("fmt ", ExtensibleFmt(1)) + data), 1, 12 + 48 + 8, 10},
      {"fmt longer than 16", Riff(Chunk("fmt ", Fmt(1, 1, 16000, 16) + Le16(0)) + data), 1, 12 + 26 + 8, 10},
      // Streaming writers leave the size at its maximum: the file decides.
      {"data size past the file", Riff(fmt + ChunkHeader("data", 0xFFFFFFFF) + "abcd"), 1, 12 + 24 + 8, 4},
      {"chunks after data ignored", Riff(fmt + data + ChunkHeader("junk", 0xFFFFFFF0)), 1, 12 + 24 + 8, 10},
      {"second fmt ignored", Riff(fmt + Chunk("fmt ", Fmt(3, 2, 8000, 32)) + data), 1, 12 + 24 + 24 + 8, 10},
      {"other format reported", Riff(Chunk("fmt ", Fmt(7, 1, 8000, 8)) + data), 7, 12 + 24 + 8, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavInfo info;
    ASSERT_EQ(Read(c.file, &info), WavError::kNone);
    EXPECT_EQ(info.format_tag, c.format_tag);
    EXPECT_EQ(info.data_offset, c.data_offset);
    EXPECT_EQ(info.data_length, c.data_length);
    // Guards callers that read data_length bytes from data_offset. With the size field at
    // 0xFFFFFFFF the length must shrink to the 4 bytes present, so 44 + 4 equals the file's 48.
    EXPECT_LE(info.data_offset + info.data_length, c.file.size());
  }
}

struct BadCase {
  const char* name;
  std::string file;
  WavError error;
};

TEST(AudlinuxWavReader, RefusesMalformedFiles) {
  const std::string fmt = Chunk("fmt ", Fmt(1, 1, 16000, 16));
  const std::string data = Chunk("data", "abcd");
  // An oversized data chunk is cut to fit, but any other chunk running past the file is an error.
  // The LIST size of 0xFFFFFFFF also catches 32-bit arithmetic: its body starts at 20, and 20 +
  // 0xFFFFFFFF would wrap to 19 and send the walk backwards.
  const std::vector<BadCase> cases = {
      {"empty", "", WavError::kNotRiff},
      {"shorter than the RIFF header", "RIFF\x04\x00\x00\x00WAV", WavError::kNotRiff},
      {"not RIFF", "RIFX" + Le32(4) + "WAVE" + fmt + data, WavError::kNotRiff},
      {"not WAVE", "RIFF" + Le32(4) + "AVI " + fmt + data, WavError::kNotWave},
      {"no chunks", Riff(""), WavError::kNoFmt},
      {"no fmt", Riff(data), WavError::kNoFmt},
      {"no data", Riff(fmt), WavError::kNoData},
      {"fmt shorter than 16", Riff(Chunk("fmt ", Fmt(1, 1, 16000, 16).substr(0, 14)) + data), WavError::kShortFmt},
      {"fmt body past the file", Riff(ChunkHeader("fmt ", 16) + "12345678"), WavError::kTruncated},
      {"chunk before data past the file", Riff(fmt + ChunkHeader("LIST", 1000) + data), WavError::kTruncated},
      {"chunk size at the 32-bit limit", Riff(ChunkHeader("LIST", 0xFFFFFFFF) + fmt + data), WavError::kTruncated},
      // A chunk header cut short ends the walk.
      {"partial chunk header", Riff(fmt + "dat"), WavError::kNoData},
      {"extensible too short", Riff(Chunk("fmt ", ExtensibleFmt(1).substr(0, 30)) + data), WavError::kBadExtensible},
      {"extensible of unknown GUID", Riff(Chunk("fmt ", ExtensibleFmt(1, std::string(14, 'x'))) + data),
       WavError::kBadExtensible},
      {"extensible of extensible", Riff(Chunk("fmt ", ExtensibleFmt(0xFFFE)) + data), WavError::kBadExtensible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavInfo info;
    // A marker value that must survive the call, since a failed read has to leave the caller's
    // info as it was.
    info.rate = 12345;
    EXPECT_EQ(Read(c.file, &info), c.error);
    EXPECT_EQ(info.rate, 12345u) << "info written on failure";
  }
}

TEST(AudlinuxWavReader, HeaderBeyondThePrefixReadIsTruncatedNotOverread) {
  // Only the first bytes of a long file are in memory; the data chunk's
  // header lies past them.
  const std::string file = Riff(Chunk("fmt ", Fmt(1, 1, 16000, 16)) + Chunk("LIST", std::string(100, 'x')) +
                                Chunk("data", std::string(50, 'd')));
  // The LIST header at 36 is inside the 60 bytes, but its body runs from 44 to 143 and the data
  // header starts at 144. The chunk fits the 202-byte file, so the walk may step over it, yet the
  // next header cannot be read from memory.
  const std::vector<uint8_t> prefix(file.begin(), file.begin() + 60);
  WavInfo info;
  EXPECT_EQ(ReadWav(prefix, file.size(), &info), WavError::kTruncated);
  // With the whole file it reads.
  EXPECT_EQ(Read(file, &info), WavError::kNone);
  EXPECT_EQ(info.data_length, 50u);
}

}  // namespace audlinux_wav_reader_test

/*
 * Checks what PAP_Out works out when it opens a stored file: the kind of file, block and packet
 * sizes, the byte range for a span of frames, and the decoded audio itself. Test files come from
 * the recording driver, the cepstra coder or bytes put together by the fixture, so playback is
 * held against the code that writes such files. Play_Init opens a file and sets the counts, while
 * Write_Wave decodes a range into an open descriptor. Damaged copies are made by patching header
 * fields or cutting the file short.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "audio/cpr_cep.h"
#include "audio_test_util.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "pap_out_fixture.h"

namespace pap_out_init_test {

using pap_out_test::PapOutTest;
using pap_out_test::Samples;

// Samples as the driver's mu-law coder stores them, decoded.
std::vector<int16_t> MuLawOf(const std::vector<int16_t>& s) {
  // The round trip changes the samples, so a decoded file is compared with this result and not
  // with the recording. Encoding turns 2n bytes into n and decoding turns them back into 2n, and
  // the buffers are sized to match.
  Aud_Conv enc, dec;
  const int n = static_cast<int>(s.size());
  EXPECT_EQ(enc.Initialize(Aud_Conv::kEncode | Aud_Conv::kMuLaw, 22050, 2 * n, n, 0, 0, nullptr, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(dec.Initialize(Aud_Conv::kDecode | Aud_Conv::kMuLaw, 22050, n, 2 * n, 0, 0, nullptr, 0, 0, 0, 0, 0), 0);
  std::vector<uint8_t> codes(s.size()), back(2 * s.size());
  int bytes = 0;
  void* used = nullptr;
  // The temporary from LowFirst lives to the end of this statement, which is long enough for the
  // call.
  enc.Convert_Audio(files_test::LowFirst(s).data(), 2 * n, codes.data(), &bytes, &used);
  dec.Convert_Audio(codes.data(), n, back.data(), &bytes, &used);
  return Samples(back);
}

// Everything Write_Wave gives for frames [first, last] of path.
std::vector<uint8_t> Decoded(PAP_Out& p, const std::string& out_path, const std::string& path,
                             int first, int last, int* written) {
  // O_TRUNC lets a test reuse one output path without old bytes staying behind a shorter result.
  // ASSERT needs a function returning void, so a failed open is noted by EXPECT and the run goes
  // on.
  const int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(out, 0);
  *written = p.Write_Wave(out, path.c_str(), first, last);
  close(out);
  const std::string bytes = fixtures::ReadFile(out_path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A compressed cepstra file of frames frames of 13 values, written by the
// engine's own coder at 22050.
class CepstraTest : public PapOutTest {
 protected:
  // bytes, as a stored file, are refused with one read warning and the file
  // closed; p is left as the refusal left it.
  void ExpectRefused(const std::string& bytes, PAP_Out& p) {
    // The capture starts before the open, so the count covers this refusal alone. p is set up
    // below, so callers hand in a fresh PAP_Out and can look at its buffers and rate afterwards.
    fixtures::LogCapture cap;
    const std::string path = dir_.file("bad.wav");
    ASSERT_TRUE(fixtures::WriteFile(path, bytes));
    Init(p);
    EXPECT_EQ(p.Play_Init(path.c_str(), 0, 0), -1);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0088W), 1);
    EXPECT_EQ(p.fd, -1);
  }

  // Each file, as written, opens with packets to play.
  void ExpectEachPlays(std::initializer_list<const std::string*> files) {
    // A control for the refusal tests: when the unpatched files open, the patched field is what
    // gets a copy refused. The path is rewritten and p is new for each file, so no playback state
    // passes from one to the next.
    for (const std::string* bytes : files) {
      const std::string path = dir_.file("ok.wav");
      ASSERT_TRUE(fixtures::WriteFile(path, *bytes));
      PAP_Out p;
      Init(p);
      EXPECT_EQ(p.Play_Init(path.c_str(), 0, 0), 0);
      EXPECT_GT(p.packets_left, 0);
    }
  }

  // The calls keep a fixed order: parameters, Set, Initialize, Start_CCP, one Buffer_Cepstrum per
  // frame, then Stop_CCP and Close_CCP_Out_File before the path is handed back for reading.
  std::string Cepstra(const std::string& name, int frames) {
    UseParameters("Audio_Compress_VKL_law\t= 1\n");
    CprCep cc;
    cc.Set(22050, 13, nullptr, -1);
    EXPECT_EQ(cc.Initialize(22050), 0);
    const std::string path = dir_.file(name);
    EXPECT_EQ(cc.Start_CCP(path.c_str()), 0);
    for (int t = 0; t < frames; ++t) {
      std::vector<float> f(13);
      // Value k swings within 1500 / (1 + k), from 1500 for the first down to about 115 for the
      // thirteenth, so the frames differ from one another.
      for (int k = 0; k < 13; ++k)
        f[static_cast<std::size_t>(k)] = static_cast<float>(1500.0 / (1 + k) * std::sin(0.05 * t * (k + 1)));
      float pitch = 70.0f;
      cc.Buffer_Cepstrum(f.data(), &pitch, 0, 1);
    }
    cc.Stop_CCP();
    cc.Close_CCP_Out_File();
    return path;
  }
};

TEST_F(PapOutTest, PacketsPerStepFollowRateAndPacketSize) {
  struct Case {
    int rate, packet_bytes, law, block_in, block_out, want;
  } cases[] = {
      {22050, 1000, PAP_Direct::kLawLinear, 0, 0, 11},  // 5512 / 500
      {8000, 160, PAP_Direct::kLawLinear, 0, 0, 16},    // 25, at most 16
      {22050, 30000, PAP_Direct::kLawLinear, 0, 0, 1},  // 0 becomes 1
      {200000, 20000, PAP_Direct::kLawLinear, 0, 0, 2},  // 5, at most the ring's 2
      {11025, 512, PAP_Direct::kLawAdpcm, 1010, 256, 16},  // 2756 / (512 / 3)
      {8000, 3000, PAP_Direct::kLawAdpcm, 1010, 256, 2},   // 2000 / 1000
  };
  // A step covers a quarter second: rate / 4 samples over the samples in a packet, held between 1
  // and the smaller of 16 and the ring's packets. For 22050 and 1000 bytes that is 5512 / 500 =
  // 11. In the ADPCM rows the divisor 3 is 1010 / 256 in whole numbers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Initialize takes the rate from the front end, so it has to be set first.
    front_end_.sample_rate = c.rate;
    PAP_Out p;
    p.Initialize(&table_, c.packet_bytes, 26, 2, 2, c.law, c.block_in, c.block_out);
    EXPECT_EQ(p.packets_per_step, c.want);
    // The extra packet gives the ring at least two for packets of up to 30000 bytes: 30000 / 20000
    // + 1 = 2.
    EXPECT_EQ(p.packets_in_ring, 30000 / c.packet_bytes + 1);
    EXPECT_EQ(p.ring.size(), static_cast<std::size_t>(p.packets_in_ring * (c.packet_bytes + 26)));
    EXPECT_EQ(p.front_end_rate, c.rate);
  }
  // The path stays empty until Initialize builds it from SPCH_BIN, which the fixture points at its
  // own directory.
  EXPECT_EQ(PAP_Out().codebook_path, "");
  PAP_Out p;
  Init(p);
  EXPECT_EQ(p.codebook_path, dir_.file("bin/comp_tbl.vqf"));
  // The stand-in front end keeps no resynthesis settings: the defaults stay.
  EXPECT_EQ(p.fft_size, 512);
  EXPECT_EQ(p.filter_count, 24);
  EXPECT_EQ(p.samples_per_frame, 220);
}

TEST_F(PapOutTest, GeometryOfEachKind) {
  const std::string adpcm = Recorded("a.wav", "adpcm", 22050, {{1, 6000}});
  const std::string mulaw22 = Recorded("m22.wav", "mulaw", 22050, {{1, 6000}});
  const std::string mulaw8 = Recorded("m8.wav", "mulaw", 8000, {{1, 3000}});
  const std::string engine = EngineFile("e.pcm", "PCM11   ", files_test::Tone(2000, 3));
  struct Case {
    std::string path;
    int kind, coded, decoded, header;
  } cases[] = {
      {adpcm, PAP_Out::kKindAdpcm, 512, 2034, 60},
      {mulaw22, PAP_Out::kKindMuLaw, 512, 1024, 46},
      {mulaw8, PAP_Out::kKindMuLaw, 256, 512, 46},
      {engine, PAP_Out::kKindEngine, 256, 256, 16},
  };
  // Mu-law decodes to twice its bytes, the engine format to the same number. Mu-law blocks at 8000
  // are half the size of those at 22050. A buffer may be larger than its block but not smaller.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PAP_Out p;
    Init(p);
    ASSERT_EQ(p.Play_Init(c.path.c_str(), 0, 0), 0);
    EXPECT_EQ(p.file_kind, c.kind);
    EXPECT_EQ(p.coded_block_bytes, c.coded);
    EXPECT_EQ(p.decoded_block_bytes, c.decoded);
    EXPECT_EQ(p.header_bytes, c.header);
    EXPECT_GE(p.coded.size(), static_cast<std::size_t>(c.coded));
    EXPECT_GE(p.decoded.size(), static_cast<std::size_t>(c.decoded));
    EXPECT_GE(p.fd, 0);
  }
  PAP_Out p;
  Init(p);
  ASSERT_EQ(p.Play_Init(engine.c_str(), 0, 0), 0);
  // The name PCM11 gives a nominal 11000, not 11025, which keeps the frame size whole: 440 bytes
  // at 22000 become 220.
  EXPECT_EQ(p.nominal_rate, 11000);
  EXPECT_EQ(p.bytes_per_frame, 220);  // 220 x 11000 x 2 / 22000
  EXPECT_EQ(p.coded_bytes_left, 4000);
  EXPECT_EQ(p.packets_left, 4);  // 15 whole blocks of 256 in 1000-byte packets
}

TEST_F(CepstraTest, CepstraGeometryFromDimensionAndBlockFrames) {
  const std::string path = Cepstra("u.ccp", 72);
  PAP_Out p;
  Init(p);
  ASSERT_EQ(p.Play_Init(path.c_str(), 0, 0), 0);
  EXPECT_EQ(p.file_kind, PAP_Out::kKindCepstra);
  EXPECT_EQ(p.coded_block_bytes, 224);  // d 13, n 36
  EXPECT_EQ(p.nominal_rate, 22000);
  // A coded block holds 36 frames, and a frame gives 220 samples of two bytes, so a block decodes
  // to 15840 bytes. The 72 frames therefore take two blocks.
  EXPECT_EQ(p.decoded_block_bytes, 36 * 220 * 2);
  EXPECT_EQ(p.coded_bytes_left, 2 * 224);
}

TEST_F(CepstraTest, CepstraOnlyUtterancePlaysThroughResynthesis) {
  const std::string path = Cepstra("u.ccp", 72);
  PAP_Out p;
  Init(p);
  int written = 0;
  const std::vector<uint8_t> out = Decoded(p, dir_.file("out.raw"), path, 0, 0, &written);
  // 72 frames of 440 bytes make 31680. The sample values are not compared; the sum below just has
  // to show that some are not zero.
  ASSERT_EQ(written, 72 * 220 * 2);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(written));
  double energy = 0;
  for (int16_t v : Samples(out)) energy += std::abs(v);
  EXPECT_GT(energy, 0.0) << "resynthesised speech, not silence";

  // Frames 40..60: the second block less its first 4 frames and last 12.
  const std::vector<uint8_t> part = Decoded(p, dir_.file("part.raw"), path, 40, 60, &written);
  // The last frame is not included, so 40 to 60 gives 20 frames. The blocks hold frames 0 to 35
  // and 36 to 71, which puts four unwanted frames before 40 and twelve from 60 on. start_skip is
  // back at 0 once its bytes are dropped, while end_skip keeps its value.
  EXPECT_EQ(written, 20 * 220 * 2);
  EXPECT_EQ(p.start_skip, 0);  // used up
  EXPECT_EQ(p.end_skip, 12 * 220 * 2);
}

TEST_F(PapOutTest, EngineFileWithUnknownNameIsRefused) {
  fixtures::LogCapture cap;
  // The name has its full eight characters and samples follow, so the refusal is for the name
  // itself and has a message of its own, apart from the read warning.
  const std::string path = EngineFile("e.pcm", "PCM16   ", files_test::Tone(100, 1));
  PAP_Out p;
  Init(p);
  EXPECT_EQ(p.Play_Init(path.c_str(), 0, 0), -1);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0130W), 1);
  EXPECT_EQ(p.fd, -1);
}

TEST_F(PapOutTest, FailuresToOpenOrReadReportAndClose) {
  struct Case {
    const char* what;
    std::string bytes;  // null-like: no file
    const MessageId* id;
  } cases[] = {
      {"missing", "", &KDZAE0004W},
      {"short engine header", std::string("PCM22   \0\0", 10), &KDZAE0088W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::LogCapture cap;
    const std::string path = dir_.file("f.pcm");
    unlink(path.c_str());
    // Empty bytes mean that nothing is written and the path stays missing. The other case has a
    // known name but ten of the 16 header bytes, so it fails on the read and not on the name.
    if (!c.bytes.empty()) {
      ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
    }
    PAP_Out p;
    Init(p);
    EXPECT_EQ(p.Play_Init(path.c_str(), 0, 0), -1);
    EXPECT_EQ(fixtures::Count(cap, *c.id), 1);
    EXPECT_EQ(p.fd, -1);
  }
  // What a play must never wait on: refused at once as a file that does
  // not open.
  const std::string fifo = dir_.file("fifo.pcm");
  // A plain read-only open of a FIFO waits for a writer, and none comes here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string device = dir_.file("zero.pcm");
  // Reads from /dev/zero never reach an end of file; the link gives it an ordinary file name.
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  for (const std::string& path : {fifo, device, dir_.path()}) {
    SCOPED_TRACE(path);
    fixtures::LogCapture cap;
    PAP_Out p;
    Init(p);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.Play_Init(path.c_str(), 0, 0), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fixtures::Count(cap, KDZAE0004W), 1);
    EXPECT_EQ(p.fd, -1);
  }
}

// Sizes read from a damaged header never size a buffer beyond the file.
TEST_F(CepstraTest, AbsurdBlockSizesFromTheHeaderAreRefused) {
  const std::string adpcm = Recorded("a.wav", "adpcm", 22050, {{1, 6000}});
  const std::string ccp = Cepstra("u.ccp", 72);
  const std::string adpcm_bytes = fixtures::ReadFile(adpcm);
  const std::string ccp_bytes = fixtures::ReadFile(ccp);
  // The bytes are taken by value, so each case patches its own copy and the originals stay whole.
  auto patched = [](std::string b, std::size_t at, std::vector<uint8_t> v) {
    for (std::size_t i = 0; i < v.size(); ++i) b[at + i] = static_cast<char>(v[i]);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"adpcm block align 0", patched(adpcm_bytes, 32, {0, 0})},
      {"adpcm block align beyond the file", patched(adpcm_bytes, 32, {0xff, 0xff})},
      {"ccp no frames per block", patched(ccp_bytes, 34, {13, 0})},
      {"ccp no dimension", patched(ccp_bytes, 34, {0, 36})},
      {"ccp block beyond the file", patched(ccp_bytes, 34, {13, 0xff})},
      {"ccp absurd dimension", patched(patched(ccp_bytes, 34, {0, 0}), 48, {0, 0, 0, 0x40})},
  };
  // Offset 32 holds the block align, low byte first; 0xffff is 65535, more than the whole ADPCM
  // file. Offset 34 holds the cepstra dimension and the frames per block, one byte each. The last
  // case clears that pair and puts 0x40000000 at 48.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PAP_Out p;
    ExpectRefused(c.bytes, p);
    // The refusal must come before a buffer is sized from the header, so the coded buffer stays
    // within the file's own size.
    EXPECT_LE(p.coded.size(), c.bytes.size());
  }
}

// The data size of a WAVE header is a claim: one the file cannot hold is
// refused before any range is counted from it.
TEST_F(CepstraTest, DataSizePastTheEndOfTheFileIsRefused) {
  const std::string mulaw = fixtures::ReadFile(Recorded("m.wav", "mulaw", 8000, {{1, 3000}}));
  const std::string adpcm = fixtures::ReadFile(Recorded("a.wav", "adpcm", 22050, {{1, 6000}}));
  const std::string ccp = fixtures::ReadFile(Cepstra("u.ccp", 72));
  auto file_size = [](const std::string& b) { return static_cast<uint32_t>(b.size()); };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"mu-law, the whole file again", audiotest::WithLe32(mulaw, 42, file_size(mulaw))},
      {"adpcm, the whole file again", audiotest::WithLe32(adpcm, 56, file_size(adpcm))},
      {"ccp, the whole file again", audiotest::WithLe32(ccp, 56, file_size(ccp))},
      {"ccp, near 4 GB", audiotest::WithLe32(ccp, 56, 0xe54e175du)},
  };
  // The data begins after the header, so a claim of the whole file size is too large by just the
  // header: 46 bytes for mu-law, 60 for the others. The last value has its top bit set and would
  // turn negative in a signed 32-bit int.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PAP_Out p;
    ExpectRefused(c.bytes, p);
  }
  // Unpatched, each plays.
  ExpectEachPlays({&mulaw, &adpcm, &ccp});
}

// The rate is rounded to an int for the decoder and later WAVE headers: a
// header rate no int holds, or none at all, is refused and not kept.
TEST_F(CepstraTest, SampleRateOutsideAnyAudioIsRefused) {
  const std::string mulaw = fixtures::ReadFile(Recorded("m.wav", "mulaw", 8000, {{1, 3000}}));
  const std::string adpcm = fixtures::ReadFile(Recorded("a.wav", "adpcm", 22050, {{1, 6000}}));
  const std::string ccp = fixtures::ReadFile(Cepstra("u.ccp", 72));
  for (const std::string* bytes : {&mulaw, &adpcm, &ccp}) {
    // The largest int is 2147483647, and 0x80000000 is one more than that, so the limit itself is
    // tested along with the extremes.
    for (const uint32_t rate : {0xffffffffu, 0x80000000u, 0u}) {
      SCOPED_TRACE(rate);
      PAP_Out p;
      ExpectRefused(audiotest::WithLe32(*bytes, 24, rate), p);
      // The rate still has its value from before the open, so nothing of the refused header
      // carries over.
      EXPECT_EQ(p.file_rate, 22050.0);
    }
  }
  // Unpatched, each plays.
  ExpectEachPlays({&mulaw, &adpcm, &ccp});
}

TEST_F(PapOutTest, RangeStartingBeyondTheDataIsRefused) {
  const std::string path = EngineFile("e.pcm", "PCM22   ", files_test::Tone(2200, 1));
  PAP_Out p;
  Init(p);
  // 2200 samples are 4400 bytes, ten frames, so a range from frame 11 has nothing to play. An end
  // past the data is no error: from frame 5 the remaining five frames are kept. The same p opens
  // the file after the refusal.
  EXPECT_EQ(p.Play_Init(path.c_str(), 11, 20), -1);  // 10 frames of 440 bytes
  EXPECT_EQ(p.Play_Init(path.c_str(), 5, 20), 0);   // runs past the end: cut there
  EXPECT_EQ(p.coded_bytes_left, 5 * 440);
}

TEST_F(PapOutTest, WriteWaveGivesTheDecodedSamples) {
  std::vector<int16_t> real;
  // 7168 samples are exactly 14 blocks of 512 samples, so no remainder stays in the driver's
  // staging buffer and the lengths can be compared in full.
  const std::string mulaw = Recorded("m.wav", "mulaw", 22050, {{1, 7168}}, &real);
  const std::vector<int16_t> tone = files_test::Tone(3000, 4);
  const std::string engine = EngineFile("e.pcm", "PCM22   ", tone);
  PAP_Out p;
  Init(p);
  int written = 0;
  std::vector<uint8_t> out = Decoded(p, dir_.file("o1"), mulaw, 0, 0, &written);
  EXPECT_EQ(written, 2 * 7168);
  EXPECT_EQ(Samples(out), MuLawOf(real));
  out = Decoded(p, dir_.file("o2"), engine, 0, 0, &written);
  // 6000 bytes are not a multiple of a 256-byte block, so the part left at the end must be written
  // as well.
  EXPECT_EQ(written, 2 * 3000);
  EXPECT_EQ(Samples(out), tone);
  // Write_Wave closes the file it reads, while the output descriptor is left for the caller to
  // close, as Decoded does.
  EXPECT_EQ(p.fd, -1);
  EXPECT_EQ(p.Write_Wave(1, nullptr, 0, 0), -1);
}

// A range maps through the cue tail of a driver-written mu-law file to
// whole coded blocks; the decoded bytes of the first and last blocks that
// lie outside the frames are dropped, exactly.
TEST_F(PapOutTest, RangeOnCueListFileDropsBytesOutsideTheFrames) {
  // The silence covers samples 5000 to 12999, so frames from 60 on lie in the second speech
  // stretch. Most of the silence is not stored, so their place in the file has to come from the
  // cue records; frame number times frame size would land too far on.
  const std::string path =
      Recorded("m.wav", "mulaw", 22050, {{1, 5000}, {0, 8000}, {1, 6000}});
  PAP_Out whole;
  Init(whole);
  int written = 0;
  const std::vector<uint8_t> all = Decoded(whole, dir_.file("all"), path, 0, 0, &written);
  ASSERT_GT(written, 0);
  struct Case {
    int first, last;
  } cases[] = {{3, 20}, {62, 80}, {60, 61}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    PAP_Wave w;
    int tail = 0, bits = 0, extra = 0, s = 0, e = 0, ss = 0, es = 0;
    unsigned short align = 0;
    double rate = 0;
    ASSERT_EQ(w.Read_Header_Wave(fd, &tail, 1, &align, &rate, &bits, &extra), PAP_Wave::kMuLaw);
    ASSERT_EQ(w.Read_Tail_Wave(fd, tail, bits, 220, 512, 1024, c.first, c.last, &s, &e, &ss, &es), 0);
    close(fd);
    ASSERT_GT(ss + es, 0) << "the case must cut inside blocks";
    PAP_Out p;
    Init(p);
    const std::vector<uint8_t> out = Decoded(p, dir_.file("o"), path, c.first, c.last, &written);
    // Frames 60 to 61 give 440 bytes, less than one decoded block of 1024, so a single block can
    // be cut at both ends.
    EXPECT_EQ(written, 2 * (c.last - c.first) * 220);
    // One mu-law byte decodes to two, so coded positions count double in the reference. Frames 3
    // to 20 are bytes 1320 to 8800, inside whole blocks spanning 1024 to 9216, which leaves 296
    // bytes to drop in front and 416 behind.
    const std::vector<uint8_t> want(all.begin() + 2 * s + ss, all.begin() + 2 * e - es);
    EXPECT_EQ(out, want);
  }
}

TEST_F(PapOutTest, FileCutShortBeforeItsTailIsRefused) {
  const std::string path = Recorded("m.wav", "mulaw", 8000, {{1, 3000}});
  std::string bytes = fixtures::ReadFile(path);
  // 3000 samples fill eleven blocks of 256 codes, so at least 2816 data bytes were written.
  // Keeping 1000 cuts into the data and takes the cue tail away, while the header still gives the
  // old size.
  bytes.resize(46 + 1000);
  ASSERT_TRUE(fixtures::WriteFile(path, bytes));
  fixtures::LogCapture cap;
  PAP_Out p;
  Init(p);
  EXPECT_EQ(p.Play_Init(path.c_str(), 0, 0), -1);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0088W), 1);
}

}  // namespace pap_out_init_test

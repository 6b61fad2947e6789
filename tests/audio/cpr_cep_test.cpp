/*
 * Checks the writing and reading back of compressed cepstrum files. A test configures the current
 * session, calls Set, Initialize and Start_CCP in that order, feeds frames, and ends with
 * Stop_CCP, which completes the file. The decoder then reads the same path, and file sizes, cue
 * records and decoded frames are compared with values that follow from the block size. Other cases
 * cover compression switched off, a missing codebook and damaged files.
 */
#include "audio/cpr_cep.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/codebook_file.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "server/server_test_util.h"
#include "server/session.h"

namespace {

using server_test::CurrentSession;

// A current session whose resolver holds the given parameter lines, and a
// SPCH_BIN with the generated codebook.
class CprCepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the codebook is generated once and shared by the tests of this fixture.
    static const std::string table = acoustic_fixture::CodebookBytes();
    // The first write fails while bin/ does not exist; the directory is then made and the write
    // repeated.
    ASSERT_TRUE(fixtures::WriteFile(dir_.file("bin/comp_tbl.vqf"), table) ||
                (mkdir(dir_.file("bin").c_str(), 0755) == 0 &&
                 fixtures::WriteFile(dir_.file("bin/comp_tbl.vqf"), table)));
    // Copied into a string because the variable is overwritten on the next line and TearDown needs
    // the old value. An unset variable is remembered as empty text.
    saved_bin_ = sysvget(SPCH_BIN) ? sysvget(SPCH_BIN) : "";
    sysvset(SPCH_BIN, dir_.file("bin").c_str());
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so resolve_ goes before session_. Clearing the
    // pointer first keeps the session from holding a destroyed resolver.
    session_.setResolve(nullptr);
    sysvset(SPCH_BIN, saved_bin_.c_str());
  }
  // The text must consist of whole lines ending in a newline, since it is placed directly under
  // the stanza heading. Call it before the CprCep is initialised.
  void UseConfiguration(const std::string& lines) {
    const std::string path = dir_.file("acoustic.ini");
    ASSERT_TRUE(fixtures::WriteFile(path, "Parameters:\n" + lines));
    ASSERT_EQ(resolve_.open(path.c_str(), kStanzaReadOnly), 0);
    session_.setResolve(&resolve_);
  }

  fixtures::TempDir dir_;
  Session session_;
  Resolve resolve_{"acoustic", 2, 0};
  std::string saved_bin_;
};

// A fixed function of frame number and coefficient, so a test can recompute any frame to compare
// it with the decoded one. Frame 0 is all zeros; coefficient 0 of frame 36 is 1500 * sin(1.8),
// about 1460.8, which reads back as 1461.
std::vector<float> Frame(int t, int d) {
  std::vector<float> f(d);
  for (int k = 0; k < d; ++k) f[k] = static_cast<float>(1500.0 / (1 + k) * std::sin(0.05 * t * (k + 1)));
  return f;
}

// Passes frames one at a time. Silent frames carry period 0 and speech 70; successive calls must
// continue the numbering through first to imitate one recording.
void Feed(CprCep* cc, int first, int count, int silence) {
  for (int t = first; t < first + count; ++t) {
    std::vector<float> f = Frame(t, 13);
    float pitch = silence ? 0.0f : 70.0f;
    cc->Buffer_Cepstrum(f.data(), &pitch, silence, 1);
  }
}

std::vector<std::vector<int>> Cues(const CprCep& cc) {
  std::vector<std::vector<int>> out;
  // The list starts with a head node that holds no cue, hence the step to next. The triples are
  // stored position, real frame label and kind, where 1 opens speech and 0 opens silence or ends
  // the data.
  for (const BlkInfo* r = cc.cue_list()->next; r; r = r->next) out.push_back({r->data_position, r->label, r->kind});
  return out;
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST_F(CprCepTest, SpeechThroughoutWritesBlocksAndReadsBack) {
  UseConfiguration("Audio_Compress_VKL_law\t= 1\n");
  CurrentSession current(&session_);
  CprCep cc;
  cc.Set(11025, 13, nullptr, -1);
  ASSERT_EQ(cc.Initialize(11025), 0);
  EXPECT_EQ(cc.get_compress(), 1);
  const std::string path = dir_.file("u.ccp");
  ASSERT_EQ(cc.Start_CCP(path.c_str()), 0);
  Feed(&cc, 0, 100, 0);
  // Blocks hold 36 frames, so 100 frames make two full blocks of 224 bytes, and the 28 left over
  // wait for Stop_CCP. The 60 bytes in the size below are the header.
  EXPECT_EQ(cc.Compress_Cepstra(), 2 * 224);
  EXPECT_EQ(FileSize(path), 60 + 2 * 224);
  cc.Stop_CCP();
  const int last_block = VKLCompress::BlockBytes(13, 28);
  // Stopping adds the 28-frame block, two cue records of 24 bytes and 12 closing bytes.
  EXPECT_EQ(FileSize(path), 60 + 2 * 224 + last_block + 2 * 24 + 12);
  EXPECT_EQ(Cues(cc), (std::vector<std::vector<int>>{{0, 0, 1}, {100, 100, 0}}));
  cc.Close_CCP_Out_File();  // harmless once closed

  float* ceps = nullptr;
  float* pitch = nullptr;
  ASSERT_EQ(cc.Decompress_CepsAndPitch(path.c_str(), &ceps, &pitch), 100);
  std::unique_ptr<float[]> own_ceps(ceps);
  std::unique_ptr<float[]> own_pitch(pitch);
  // Pitch index -1: periods as decoded, the first frame of each block exact.
  for (int t : {0, 36, 72}) {
    const std::vector<float> f = Frame(t, 13);
    for (int k = 0; k < 13; ++k) EXPECT_EQ(ceps[t * 13 + k], std::round(f[k])) << t;
  }
  for (int t = 0; t < 100; ++t) EXPECT_NEAR(pitch[t], 70.0f, 3.5f) << t;
}

TEST_F(CprCepTest, SilenceStretchesBecomeCueRecords) {
  UseConfiguration("Audio_Compress_VKL_law\t= 1\nRecoVC_Block_Size\t= 10\n");
  CurrentSession current(&session_);
  CprCep cc;
  cc.Set(11025, 13, nullptr, -1);
  ASSERT_EQ(cc.Initialize(11025), 0);
  const std::string path = dir_.file("u.ccp");
  ASSERT_EQ(cc.Start_CCP(path.c_str()), 0);
  // Silence covers frames 0-4 and 25-31, speech 5-24 and 32-41. Only speech is stored, 20 + 10 =
  // 30 frames. The labels at a change are one above the zero-based frame, so speech starting at
  // frame 5 gets label 6; the last cue carries the total, 42.
  Feed(&cc, 0, 5, 1);
  Feed(&cc, 5, 20, 0);
  Feed(&cc, 25, 7, 1);
  Feed(&cc, 32, 10, 0);
  cc.Compress_Cepstra();
  cc.Stop_CCP();
  EXPECT_EQ(Cues(cc), (std::vector<std::vector<int>>{
                          {0, 0, 0}, {0, 6, 1}, {20, 26, 0}, {20, 33, 1}, {30, 42, 0}}));
  // Exactly three whole blocks: read back gives exactly 30 frames.
  float* ceps = nullptr;
  float* pitch = nullptr;
  ASSERT_EQ(cc.Decompress_CepsAndPitch(path.c_str(), &ceps, &pitch), 30);
  delete[] ceps;
  delete[] pitch;
  // The tail maps real frames to stored ones.
  PAP_Wave wave;
  const int fd = open(path.c_str(), O_RDONLY);
  int s = -1, e = -1;
  // Real frame 28 lies in the silence labelled from 26, so it maps to stored position 20, where
  // the next speech begins. Frame 40 is 7 past the cue at 33 and maps to 20 + 7 = 27.
  EXPECT_EQ(wave.VKL_Read_Tail_Wave(fd, 60 + 3 * VKLCompress::BlockBytes(13, 10), 28, 40, &s, &e), 0);
  close(fd);
  EXPECT_EQ(s, 20);
  EXPECT_EQ(e, 27);
}

TEST_F(CprCepTest, MoreThanABatchBetweenCompressCallsKeepsEveryFrame) {
  UseConfiguration("Audio_Compress_VKL_law\t= 1\n");
  CurrentSession current(&session_);
  CprCep cc;
  cc.Set(11025, 13, nullptr, -1);
  ASSERT_EQ(cc.Initialize(11025), 0);
  const std::string path = dir_.file("u.ccp");
  ASSERT_EQ(cc.Start_CCP(path.c_str()), 0);
  // No Compress_Cepstra call comes between feeding and stopping, so buffering and Stop_CCP alone
  // must bring all 1200 frames into the file.
  Feed(&cc, 0, 1200, 0);
  cc.Stop_CCP();
  float* ceps = nullptr;
  float* pitch = nullptr;
  ASSERT_EQ(cc.Decompress_CepsAndPitch(path.c_str(), &ceps, &pitch), 1200);
  delete[] ceps;
  delete[] pitch;
}

TEST_F(CprCepTest, CompressionOffMakesNoFile) {
  UseConfiguration("");
  CurrentSession current(&session_);
  CprCep cc;
  cc.Set(11025, 13, nullptr, -1);
  ASSERT_EQ(cc.Initialize(11025), 0);
  EXPECT_EQ(cc.get_compress(), 0);
  const std::string path = dir_.file("u.ccp");
  // With compression off the calls still succeed, so a caller need not test the setting; they just
  // leave no file behind. A null path is an error even then.
  EXPECT_EQ(cc.Start_CCP(path.c_str()), 0);
  Feed(&cc, 0, 50, 0);
  EXPECT_EQ(cc.Compress_Cepstra(), 0);
  cc.Stop_CCP();
  cc.Close_CCP_Out_File();
  EXPECT_EQ(FileSize(path), -1);
  EXPECT_EQ(cc.Start_CCP(nullptr), -1);
}

TEST_F(CprCepTest, MissingCodebookFailsInitialize) {
  UseConfiguration("Audio_Compress_VKL_law\t= 1\n");
  CurrentSession current(&session_);
  // Replaces the directory prepared by SetUp, after the parameters are in place, so the codebook
  // is the one thing lacking.
  sysvset(SPCH_BIN, dir_.file("nowhere").c_str());
  fixtures::LogCapture cap;
  CprCep cc;
  cc.Set(11025, 13, nullptr, -1);
  EXPECT_EQ(cc.Initialize(11025), CprCep::kNoCodebook);
  EXPECT_EQ(fixtures::Identified(cap), 1u);
}

TEST_F(CprCepTest, ReadBackRefusesDamagedFiles) {
  UseConfiguration("Audio_Compress_VKL_law\t= 1\n");
  CurrentSession current(&session_);
  CprCep cc;
  cc.Set(11025, 13, nullptr, -1);
  ASSERT_EQ(cc.Initialize(11025), 0);
  const std::string path = dir_.file("u.ccp");
  ASSERT_EQ(cc.Start_CCP(path.c_str()), 0);
  Feed(&cc, 0, 40, 0);
  cc.Stop_CCP();
  const std::string good = fixtures::ReadFile(path);
  // Overwrites bytes in place, leaving the file length as it was, so each case differs from the
  // good file in one field.
  auto with = [&](std::size_t at, std::string bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // Offset 34 holds the dimension and the frames per block, 13 and 36 in a good file; offset 56
  // holds the data length, low byte first. Strings containing zero bytes need the explicit length,
  // or they would end at the first one.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"dimension 20", with(34, std::string("\x14\x24", 2))},
      {"no frames per block", with(34, std::string("\x0d\x00", 2))},
      {"data past the end", with(56, std::string("\xff\xff\x00\x00", 4))},
      {"partial block too short", with(56, std::string("\xe8\x00\x00\x00", 4))},  // 224 + 8
      {"no data", with(56, std::string(4, '\0'))},
      {"cut in the header", good.substr(0, 50)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
    float* ceps = nullptr;
    float* pitch = nullptr;
    EXPECT_EQ(cc.Decompress_CepsAndPitch(path.c_str(), &ceps, &pitch), -1) << c.name;
    // A refused file must leave the output pointers untouched, so the caller has nothing to free.
    EXPECT_EQ(ceps, nullptr) << c.name;
  }
}

}  // namespace

/*
 * Tests a front end that replays frames of labels from a stored file in place of live audio. A
 * caller names the file with Set_Source, connects, starts labeling, then calls Get_Labels until it
 * returns 0, and stops. The file is a 16-bit width followed by records of a mode and that many
 * labels, and the width has to agree with the NRANKS environment variable. Frame_Is_Available also
 * depends on the label buffer of the current session, which the fixture sets up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "frontend/file_sig_pro.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "label_buffer_test_util.h"
#include "server/session.h"

namespace {

// Three labels keep the rows short. SetUp puts the same number into NRANKS, so files written with
// this width pass the header check.
constexpr int kWidth = 3;

// One frame as the recorder keeps it: its mode and its labels.
struct FspRow {
  int16_t mode;
  std::vector<int16_t> labels;
};

// Low byte first. Masking makes negative values come out in two's complement: -1 gives ff ff and
// -500 gives 0c fe.
void FspPut16(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

// The label file the audio driver writes for these rows.
std::string FspLabelFile(int width, const std::vector<FspRow>& rows) {
  // The width goes into the header only and is not checked against the rows, so callers must give
  // each row that many labels. At width 3 a record takes 8 bytes, and 60 rows make 2 + 480 = 482.
  std::string out;
  FspPut16(out, width);
  for (const FspRow& r : rows) {
    FspPut16(out, r.mode);
    for (int16_t l : r.labels) FspPut16(out, l);
  }
  return out;
}

// Gives each frame number its own labels, so lost or swapped frames show up: frame 1 has -463, 538
// and 1539. The first label is never -1, the silence mark, because 499 is not a multiple of 37.
FspRow FspSpeech(int t) {
  FspRow r{static_cast<int16_t>(t % 4), {}};
  for (int k = 0; k < kWidth; ++k) r.labels.push_back(static_cast<int16_t>(t * 37 + k * 1001 - 500));
  return r;
}

// One record stands for a whole run of silence: -1 in the first label marks it and the second
// holds its length in frames. This needs a width of at least 2.
FspRow FspSilence(int frames) {
  FspRow r{0, std::vector<int16_t>(kWidth, 0)};
  r.labels[0] = -1;
  r.labels[1] = static_cast<int16_t>(frames);
  return r;
}

int FspWarnings(const fixtures::LogCapture& cap, int number) {
  int n = 0;
  for (const fixtures::CapturedLine& line : cap.lines()) n += line.kind == 'W' && line.number == number;
  return n;
}

// Holds a front end together with the session, knob and label buffer it works with, and restores
// the previous session state afterwards.
class FileSigProTest : public ::testing::Test {
 protected:
  // The environment, the buffer and the session are in place before the front end is constructed,
  // so it can use them from its constructor on.
  void SetUp() override {
    env_.Set("NRANKS", std::to_string(kWidth));
    session_.setKnob(&knob_);
    session_.setlabelBuf(&lb_);
    ASSERT_EQ(lb_.initBuffer(8, 100, kWidth), 0);  // room for 800 frames
    lb_.startUtterance();
    previous_ = setSessionState(&session_);
    fe_ = std::make_unique<File_SigPro>();
  }
  void TearDown() override {
    // The front end goes first, while its session is still current. The session then lets go of
    // the buffer and knob, because those members are destroyed before session_ and it would
    // otherwise hold dangling pointers.
    fe_.reset();
    setSessionState(previous_);
    session_.setlabelBuf(nullptr);
    session_.setKnob(nullptr);
  }
  // Names path as the source and connects, as the audio driver does.
  void Bind(const std::string& path) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(fe_->Set_Source(static_cast<int16_t>(path.size()), const_cast<char*>(path.c_str())), 0);
    ASSERT_EQ(fe_->Connect(), 0);
  }
  // Each call replaces the same file, so a test has one stored utterance at a time.
  std::string Stored(const std::string& bytes) {
    const std::string path = dir_.file("utt.fes");
    EXPECT_TRUE(fixtures::WriteFile(path, bytes));
    return path;
  }
  // Every record the front end hands out until it reports none.
  std::vector<FspRow> Replay(std::vector<int>* counts = nullptr) {
    std::vector<FspRow> rows;
    // The bound ends the loop if the front end never reports 0, so that a fault shows as a failed
    // comparison instead of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
      int16_t* labels = nullptr;
      int16_t* modes = nullptr;
      uint32_t* energies = nullptr;
      const int n = fe_->Get_Labels(&labels, &modes, &energies);
      // Recorded before the break, so the closing 0 is part of counts.
      if (counts) counts->push_back(n);
      if (n == 0) break;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(energies[i], 0u);
        // Labels of consecutive frames lie side by side, frame i starting at i * kWidth. They are
        // copied out before the next call can reuse the memory behind the pointers.
        rows.push_back({modes[i], std::vector<int16_t>(labels + i * kWidth, labels + (i + 1) * kWidth)});
      }
    }
    return rows;
  }

  fixtures::ScopedEnv env_;
  fixtures::TempDir dir_;
  Session session_;
  Knob knob_;
  labelBuffer lb_;
  Session* previous_ = nullptr;
  std::unique_ptr<File_SigPro> fe_;
};

bool SameRows(const std::vector<FspRow>& a, const std::vector<FspRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].mode != b[i].mode || a[i].labels != b[i].labels) return false;
  return true;
}

TEST(FileSigProWidthTest, HeaderMustMatchTheWidthFromTheEnvironment) {
  struct Case {
    const char* nranks;  // null: unset
    std::string file;
    int result;
  };
  auto header = [](int w) {
    std::string s;
    FspPut16(s, w);
    return s;
  };
  // Without a usable NRANKS the width is 100. Text, zero and 40000, which is above the int16_t
  // limit of 32767, all fall back to it, while 50 is taken as given. Files of zero or one byte are
  // too short for the two-byte header.
  const Case cases[] = {
      {nullptr, header(100), 0},
      {nullptr, header(50), File_SigPro::kBadHeader},
      {"50", header(50), 0},
      {"50", header(100), File_SigPro::kBadHeader},
      {"not a number", header(100), 0},
      {"0", header(100), 0},
      {nullptr, "", File_SigPro::kBadHeader},
      {nullptr, std::string(1, 'd'), File_SigPro::kBadHeader},
      {"40000", header(100), 0},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nranks ? c.nranks : "<unset>") + ", " + std::to_string(c.file.size()) +
                 " bytes");
    // Created inside the loop so that one case's setting is undone before the next, and ahead of
    // the front end, which then sees the new value.
    fixtures::ScopedEnv env;
    if (c.nranks) {
      env.Set("NRANKS", c.nranks);
    } else {
      env.Unset("NRANKS");
    }
    const std::string path = dir.file("w.fes");
    ASSERT_TRUE(fixtures::WriteFile(path, c.file));
    File_SigPro fe;
    ASSERT_EQ(fe.Set_Source(static_cast<int16_t>(path.size()), const_cast<char*>(path.c_str())), 0);
    fixtures::LogCapture cap;
    EXPECT_EQ(fe.Start_Labeling(0), c.result);
    EXPECT_EQ(FspWarnings(cap, KDZAE0088W.number), c.result == 0 ? 0 : 1);
    // A refused file is closed: nothing is read from it.
    if (c.result != 0) {
      // Null pointers are enough here because a front end without an open file returns 0 before it
      // stores anything.
      EXPECT_EQ(fe.Get_Labels(nullptr, nullptr, nullptr), 0);
    }
    fe.Stop_Labeling(0);
  }
}

TEST_F(FileSigProTest, SixtyRecordsComeInReadsOfTwentyFive) {
  std::vector<FspRow> rows;
  for (int t = 0; t < 60; ++t) rows.push_back(FspSpeech(t));
  Bind(Stored(FspLabelFile(kWidth, rows)));
  ASSERT_EQ(fe_->Start_Labeling(0), 0);
  std::vector<int> counts;
  EXPECT_TRUE(SameRows(Replay(&counts), rows));
  // A read hands out at most 25 records, so 60 arrive as 25, 25 and 10. The short read is not the
  // end signal; only 0 is.
  EXPECT_EQ(counts, (std::vector<int>{25, 25, 10, 0}));
  EXPECT_EQ(fe_->Get_Labels(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(fe_->Stop_Labeling(0), 0);
}

// 50 records fill two reads exactly, so no short read gives warning of the end and the third read
// finds nothing.
TEST_F(FileSigProTest, ExactMultipleOfAReadEndsWithAnEmptyRead) {
  std::vector<FspRow> rows;
  for (int t = 0; t < 50; ++t) rows.push_back(FspSpeech(t));
  Bind(Stored(FspLabelFile(kWidth, rows)));
  ASSERT_EQ(fe_->Start_Labeling(0), 0);
  std::vector<int> counts;
  EXPECT_TRUE(SameRows(Replay(&counts), rows));
  EXPECT_EQ(counts, (std::vector<int>{25, 25, 0}));
}

TEST_F(FileSigProTest, EmptySilenceRunIsHandedOnAsOneFrame) {
  const std::vector<FspRow> rows = {FspSilence(0), FspSpeech(1), FspSilence(7)};
  Bind(Stored(FspLabelFile(kWidth, rows)));
  ASSERT_EQ(fe_->Start_Labeling(0), 0);
  std::vector<FspRow> want = rows;
  // A stored length of 0 is raised to 1, so a silence record stands for at least one frame; the
  // run of 7 is unchanged.
  want[0].labels[1] = 1;
  EXPECT_TRUE(SameRows(Replay(), want));
}

TEST_F(FileSigProTest, TruncatedLastRecordIsDropped) {
  const std::vector<FspRow> rows = {FspSpeech(0), FspSpeech(1), FspSpeech(2)};
  std::string bytes = FspLabelFile(kWidth, rows);
  // Skips the second header and keeps 5 of the 8 record bytes: the mode, one label and half of
  // another.
  bytes += FspLabelFile(kWidth, {FspSpeech(3)}).substr(2, 5);  // part of a fourth record
  Bind(Stored(bytes));
  ASSERT_EQ(fe_->Start_Labeling(0), 0);
  std::vector<int> counts;
  EXPECT_TRUE(SameRows(Replay(&counts), rows));
  EXPECT_EQ(counts, (std::vector<int>{3, 0}));
}

TEST_F(FileSigProTest, RecordingReplaysToTheSameRows) {
  // Speech in two modes with silence runs between, as a recording stores it.
  std::vector<FspRow> rows;
  // Frame numbers jump by the length of each silence: 40 + 12 = 52 and 83 + 300 = 383.
  for (int t = 0; t < 40; ++t) rows.push_back(FspSpeech(t));
  rows.push_back(FspSilence(12));
  for (int t = 52; t < 83; ++t) rows.push_back(FspSpeech(t));
  rows.push_back(FspSilence(300));
  rows.push_back(FspSpeech(383));
  Bind(Stored(FspLabelFile(kWidth, rows)));
  // The second round names no source again, so Start_Labeling has to begin at the top of the same
  // file.
  for (int utterance = 0; utterance < 2; ++utterance) {
    SCOPED_TRACE(utterance);
    ASSERT_EQ(fe_->Start_Labeling(0), 0);
    EXPECT_TRUE(SameRows(Replay(), rows));
    EXPECT_EQ(fe_->Stop_Labeling(0), 0);
  }
}

TEST_F(FileSigProTest, FramesAreAvailableOnlyWithAFileAndRoomForAWholeRead) {
  int frames = -1;
  EXPECT_EQ(fe_->Frame_Is_Available(&frames), 0);  // no file yet
  EXPECT_EQ(frames, 0);
  Bind(Stored(FspLabelFile(kWidth, {FspSpeech(0)})));
  ASSERT_EQ(fe_->Start_Labeling(0), 0);
  struct Case {
    int written;  // frames held before asking
    int result;
  };
  // Room starts at 800 frames.
  for (const Case& c : {Case{0, 1}, Case{775, 1}, Case{776, 0}, Case{780, 0}}) {
    SCOPED_TRACE(c.written);
    lb_.startUtterance();
    ASSERT_EQ(lbtest::Write(lb_, c.written), c.written);
    // Preset to -1 to show that the call writes the count even when nothing is available.
    frames = -1;
    EXPECT_EQ(fe_->Frame_Is_Available(&frames), c.result);
    EXPECT_EQ(frames, c.result ? File_SigPro::kFramesPerRead : 0);
  }
  fe_->Stop_Labeling(0);
  // Empties the buffer again, so the closed file is the only reason left for the 0.
  lb_.startUtterance();
  EXPECT_EQ(fe_->Frame_Is_Available(&frames), 0);
  EXPECT_EQ(frames, 0);
}

TEST_F(FileSigProTest, NoLabelBufferMeansNoFrames) {
  Bind(Stored(FspLabelFile(kWidth, {FspSpeech(0)})));
  ASSERT_EQ(fe_->Start_Labeling(0), 0);
  session_.setlabelBuf(nullptr);
  int frames = -1;
  EXPECT_EQ(fe_->Frame_Is_Available(&frames), 0);
  EXPECT_EQ(frames, 0);
}

TEST_F(FileSigProTest, UnopenableSourcesFailWithoutBlocking) {
  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // None of these is a readable regular file. A FIFO without a writer would hold up an ordinary
  // blocking open, and a directory can be opened for reading, so a successful open alone proves
  // nothing.
  for (const std::string& path : {dir_.file("missing.fes"), dir_.path(), fifo, std::string()}) {
    SCOPED_TRACE(path);
    Bind(path);
    fixtures::LogCapture cap;
    EXPECT_EQ(fe_->Start_Labeling(0), File_SigPro::kOpenFailed);
    EXPECT_EQ(FspWarnings(cap, KDZAE0004W.number), 1);
    int frames = -1;
    EXPECT_EQ(fe_->Frame_Is_Available(&frames), 0);
    EXPECT_EQ(fe_->Get_Labels(nullptr, nullptr, nullptr), 0);
  }
}

TEST_F(FileSigProTest, SourceTextIsKeptUpToItsSize) {
  std::string text(File_SigPro::kSourceTextSize, 'a');
  EXPECT_EQ(fe_->Set_Source(static_cast<int16_t>(text.size()), text.data()), 0);
  int16_t length = 0;
  void* stored = nullptr;
  EXPECT_EQ(fe_->Query_Source(&length, &stored), 0);
  ASSERT_EQ(length, File_SigPro::kSourceTextSize);
  // The text is compared by its length, not as a C string, since a text that fills the whole size
  // may have no terminator.
  EXPECT_EQ(std::string(static_cast<char*>(stored), length), text);

  std::string longer(File_SigPro::kSourceTextSize + 1, 'b');
  EXPECT_EQ(fe_->Set_Source(static_cast<int16_t>(longer.size()), longer.data()), SigPro::kRefused);
  EXPECT_EQ(fe_->Set_Source(-1, text.data()), SigPro::kRefused);
  EXPECT_EQ(fe_->Set_Source(4, nullptr), SigPro::kRefused);
  // A refused text leaves the one before.
  EXPECT_EQ(fe_->Query_Source(&length, &stored), 0);
  EXPECT_EQ(length, File_SigPro::kSourceTextSize);
  EXPECT_EQ(std::string(static_cast<char*>(stored), length), text);
}

}  // namespace

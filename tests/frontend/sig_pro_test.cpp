/*
 * Checks the front-end base class through minimal subclasses: its construction values, the default
 * answer of its operations, how Initialize derives the frame geometry from configuration, the
 * static binary file reader, and its link to a session as a label source. Configuration reaches
 * Initialize indirectly: a stanza file is opened by a resolver, the resolver is attached to a
 * session, and that session is made current before the call. The file reader tests watch captured
 * log messages as well as return values.
 */
#include "frontend/sig_pro.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "server/server_test_util.h"
#include "server/session.h"

namespace {

// Overrides nothing: every answer is the interface's default.
class BareFrontEnd : public SigPro {};

// Counts calls, so a test can tell that a call made through the label source interface arrived at
// the front end's override.
class MeanWritingFrontEnd : public SigPro {
 public:
  void Write_Mnr() override { ++writes; }
  int writes = 0;
};

// A label source that is not a front end, needed to show that FrontEndOf checks the type of what
// the session holds.
class OtherLabelSource : public LabelSource {
 public:
  void Write_Mnr() override {}
};

using server_test::CurrentSession;

// These values hold only until Initialize runs; with an empty configuration it replaces 36 frames
// per block with 16 and 24 cepstral dimensions with 13.
TEST(SigPro, StartsWithTheConstructionGeometry) {
  BareFrontEnd fe;
  EXPECT_EQ(fe.connected, 0);
  EXPECT_EQ(fe.source_length, 0);
  EXPECT_STREQ(fe.source_text, "");
  EXPECT_EQ(fe.cep_dimension, 24);
  EXPECT_EQ(fe.frames_per_block, 36);
  EXPECT_EQ(fe.n_channels, 24);
  EXPECT_EQ(fe.samples_per_frame, 0);
  EXPECT_EQ(fe.sample_rate, 11025);
  EXPECT_EQ(fe.label_rows, nullptr);
  EXPECT_EQ(fe.mode_row, nullptr);
  EXPECT_EQ(fe.energy_row, nullptr);
}

TEST(SigPro, DefaultAnswersOfTheOperations) {
  BareFrontEnd fe;
  SigPro& sp = fe;
  float buffer[4] = {};
  int16_t* labels = nullptr;
  int16_t* modes = nullptr;
  uint32_t* energies = nullptr;
  int n = 0;
  int16_t length = 0;
  void* text = nullptr;
  // The calls run while this table is being built, in row order, so the output variables already
  // hold their final values when the loop compares results.
  const struct {
    const char* name;
    int result;
    int expected;
  } cases[] = {
      {"Connect", sp.Connect(), -1},
      {"Disconnect", sp.Disconnect(), -1},
      {"Set_Source", sp.Set_Source(3, buffer), -1},
      {"Query_Source", sp.Query_Source(&length, &text), -1},
      {"Set_Mnr_Value", sp.Set_Mnr_Value(4, buffer), 0},
      {"restorePitchState", sp.restorePitchState(28, buffer), 0},
      {"Set_Silence_Detection", sp.Set_Silence_Detection(1), 111},
      {"Start_Labeling", sp.Start_Labeling(0), -1},
      {"Load_PCM", sp.Load_PCM("ab", 2, &n, 0, &n, 0, 0), -1},
      {"Load_Cepstra", sp.Load_Cepstra(buffer, 1, 0, 0), -1},
      {"Load_Features", sp.Load_Features(buffer, 1, 0, 0), -1},
      {"Load_Features_Spdet", sp.Load_Features_Spdet(buffer, buffer, 1, 0, 0), -1},
      {"Cep_To_Ranks", sp.Cep_To_Ranks(buffer, 1, &labels, &n), -1},
      {"Frame_Is_Available", sp.Frame_Is_Available(&n), -1},
      {"Get_Labels", sp.Get_Labels(&labels, &modes, &energies), -1},
      {"Get_Ceps", sp.Get_Ceps(buffer, sizeof buffer), -1},
      {"Stop_Labeling", sp.Stop_Labeling(0), -1},
      {"Load_Prototypes", sp.Load_Prototypes("abc"), 0},
      {"Load_Prototypes null", sp.Load_Prototypes(nullptr), 0},
      {"Reload_Acoustics", sp.Reload_Acoustics(1, 0), 0},
      {"FV_dimension", sp.FV_dimension(), -1},
      {"Cep_dimension", sp.Cep_dimension(), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  // What answered -1 left its outputs alone.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(labels, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(text, nullptr);

  // Unlike Query_Source, which leaves its outputs alone, these two queries report success with an
  // empty result. Length and pointer are set to non-empty values first, and again between the
  // calls, so that each reset is seen.
  length = 9;
  text = buffer;
  EXPECT_EQ(sp.Query_Mnr_Value(&length, &text), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(text, nullptr);
  length = 9;
  text = buffer;
  EXPECT_EQ(sp.savePitchState(&length, &text), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(text, nullptr);

  // Operations without a result do nothing; Write_Mnr through the label
  // source interface too.
  sp.setMllr(1);
  sp.setUsePlayFlag(1);
  sp.Display(3);
  sp.Log(3);
  static_cast<LabelSource&>(sp).Write_Mnr();
}

TEST(SigPro, DefaultQueriesWriteThroughThePointer) {
  BareFrontEnd fe;
  // Four different values, none equal to its construction default, so a query that reads the wrong
  // field or a constant fails.
  fe.frames_per_block = 17;
  fe.n_channels = 39;
  fe.samples_per_frame = 80;
  fe.sample_rate = 8000;
  SigPro& sp = fe;
  const struct {
    const char* name;
    void (SigPro::*query)(int*);
    int expected;
  } cases[] = {
      {"Query_Silence_Detection", &SigPro::Query_Silence_Detection, 0},
      {"Query_framesPblock", &SigPro::Query_framesPblock, 17},
      {"Query_n_channels", &SigPro::Query_n_channels, 39},
      {"Query_samples_per_frame", &SigPro::Query_samples_per_frame, 80},
      {"Query_sample_rate", &SigPro::Query_sample_rate, 8000},
      {"Query_window_size", &SigPro::Query_window_size, -1},
      {"Query_fft_size", &SigPro::Query_fft_size, -1},
      {"Query_nfilters", &SigPro::Query_nfilters, -1},
      {"Query_byte_order", &SigPro::Query_byte_order, 2},
  };
  for (const auto& c : cases) {
    // A start value that no row expects shows that the query really wrote, including where the
    // answer is 0 or -1. The null call after it must simply return.
    int value = 12345;
    (sp.*c.query)(&value);
    EXPECT_EQ(value, c.expected) << c.name;
    (sp.*c.query)(nullptr);
  }
  float rescale = 5.0f;
  sp.Query_mel_rescale(&rescale);
  EXPECT_EQ(rescale, -1.0f);
  sp.Query_mel_rescale(nullptr);
}

// Holds the chain that Initialize reads from: a temporary file, the resolver opened on it and the
// session pointing to that resolver. A test still has to make the session current itself with a
// CurrentSession guard.
class SigProInitializeTest : public ::testing::Test {
 protected:
  // A session current with a resolver over a "Parameters" stanza of lines.
  void UseConfiguration(const std::string& lines) {
    const std::string path = dir_.file("acoustic.ini");
    ASSERT_TRUE(fixtures::WriteFile(path, "Parameters:\n" + lines));
    ASSERT_EQ(resolve_.open(path.c_str(), kStanzaReadOnly), 0);
    session_.setResolve(&resolve_);
  }
  // Members are destroyed in reverse order, so resolve_ goes before session_; detaching it here
  // keeps the session from holding a pointer to a dead resolver.
  void TearDown() override { session_.setResolve(nullptr); }

  fixtures::TempDir dir_;
  Session session_;
  Resolve resolve_{"acoustic", 2, 0};
};

struct Geometry {
  // The order matters to callers, which fill this by position: {11025, 16, 110, 13} is rate,
  // frames per block, samples per frame, dimension.
  int sample_rate, frames_per_block, samples_per_frame, cep_dimension;
};

void ExpectInitializedTo(SigPro& fe, const Geometry& g, const char* name) {
  // The row pointers are made non-null so that their clearing shows. They point into a stack
  // array, so Initialize may drop them but must not free them.
  int16_t rows[2];
  fe.label_rows = rows;
  fe.mode_row = rows;
  // Unlikely values prove that the base Initialize leaves both reference arguments as the caller
  // set them.
  int labels_per_frame = -7, max_frames = -8;
  EXPECT_EQ(fe.Initialize("user", "enroll", labels_per_frame, max_frames, nullptr), 0) << name;
  EXPECT_EQ(fe.sample_rate, g.sample_rate) << name;
  EXPECT_EQ(fe.frames_per_block, g.frames_per_block) << name;
  EXPECT_EQ(fe.samples_per_frame, g.samples_per_frame) << name;
  EXPECT_EQ(fe.cep_dimension, g.cep_dimension) << name;
  // One configured number feeds both fields, so channels and cepstral dimension agree after
  // Initialize.
  EXPECT_EQ(fe.n_channels, g.cep_dimension) << name;
  EXPECT_EQ(fe.label_rows, nullptr) << name;
  EXPECT_EQ(fe.mode_row, nullptr) << name;
  EXPECT_EQ(labels_per_frame, -7) << name;
  EXPECT_EQ(max_frames, -8) << name;
}

TEST_F(SigProInitializeTest, EmptyConfigurationGivesTheDefaults) {
  UseConfiguration("");
  CurrentSession current(&session_);
  BareFrontEnd fe;
  // The shift of 110 is the default rate of 11025 divided by 100, with the fraction dropped.
  ExpectInitializedTo(fe, {11025, 16, 110, 13}, "empty");
}

TEST_F(SigProInitializeTest, NoSessionOrNoResolverReadsAsAnEmptyConfiguration) {
  {
    // The block ends this guard's lifetime before the second case installs its own session.
    CurrentSession current(nullptr);
    BareFrontEnd fe;
    ExpectInitializedTo(fe, {11025, 16, 110, 13}, "no session");
  }
  {
    CurrentSession current(&session_);
    BareFrontEnd fe;
    ExpectInitializedTo(fe, {11025, 16, 110, 13}, "no resolver");
  }
}

TEST_F(SigProInitializeTest, KeysSetTheGeometry) {
  // The explicit shift of 200 differs from the 160 that a rate of 16000 would give by default, so
  // the key is seen to win.
  UseConfiguration(
      "\tSigPro_Sample_Rate = 16000\n"
      "\tSigPro_FramesPerBlock = 36\n"
      "\tSigPro_SamplesPerFrame = 200\n"
      "\tSigPro_Num_LogFFT_Chan = 24\n");
  CurrentSession current(&session_);
  BareFrontEnd fe;
  ExpectInitializedTo(fe, {16000, 36, 200, 24}, "all keys");
}

TEST_F(SigProInitializeTest, FrameShiftDefaultsToAHundredthOfTheRateRead) {
  UseConfiguration("\tSigPro_Sample_Rate = 8000\n");
  CurrentSession current(&session_);
  BareFrontEnd fe;
  // 8000 / 100 gives 80: the default shift follows the configured rate, not the 11025 set at
  // construction.
  ExpectInitializedTo(fe, {8000, 16, 80, 13}, "rate only");
}

TEST_F(SigProInitializeTest, AbsentRateKeepsTheFieldAndNothingIsClamped) {
  UseConfiguration(
      "\tSigPro_FramesPerBlock = -3\n"
      "\tSigPro_Num_LogFFT_Chan = 100000\n");
  CurrentSession current(&session_);
  BareFrontEnd fe;
  // Set before Initialize because the field itself is the fallback when the key is absent; the
  // shift then becomes 22050 / 100, cut to 220. The negative block size and the huge channel count
  // pass through unchanged.
  fe.sample_rate = 22050;
  ExpectInitializedTo(fe, {22050, -3, 220, 100000}, "set rate");
}

class ReadBinaryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoggerP->Set_Log_Level(0xc0000000u, 1);  // ENG at level 1
    // Drops whatever was logged during setup, so the message counts in the tests start from zero.
    cap_.clear();
  }
  fixtures::TempDir dir_;
  fixtures::LogCapture cap_;
};

TEST_F(ReadBinaryFileTest, ExactLengthIsRead) {
  const std::string path = dir_.file("model.bin");
  ASSERT_TRUE(fixtures::WriteFile(path, std::string("\x01\x02\x03\x04\x05\x06", 6)));
  unsigned char buffer[6] = {};
  EXPECT_EQ(SigPro::read_binary_file(path.c_str(), buffer, 6), 0);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[5], 6);
  // A longer file gives its first bytes.
  unsigned char head[4] = {};
  // The length argument is the number of bytes wanted, not a claim about file size, so a file with
  // bytes left over still succeeds without a message.
  EXPECT_EQ(SigPro::read_binary_file(path.c_str(), head, 4), 0);
  EXPECT_EQ(head[3], 4);
  EXPECT_EQ(fixtures::Identified(cap_), 0u);
}

TEST_F(ReadBinaryFileTest, MissingFileWarnsThatItCannotBeOpened) {
  const std::string path = dir_.file("absent.bin");
  unsigned char buffer[4] = {9, 9, 9, 9};
  EXPECT_EQ(SigPro::read_binary_file(path.c_str(), buffer, 4), -1);
  const auto warnings = fixtures::Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  // Together with the count above, this shows that the open failure is the sole identified
  // message, with no read warning following it.
  EXPECT_EQ(fixtures::Identified(cap_), 1u);
  EXPECT_NE(warnings[0].find("SigPro::read_binary_file: Failed to open file '" + path + "'."),
            std::string::npos)
      << warnings[0];
  EXPECT_TRUE(fixtures::Traced(
      cap_, "KDZAE0004W: Warning: SigPro::read_binary_file: Failed to open file '" + path + "'."));
  // A failed open leaves the caller's buffer as it was.
  EXPECT_EQ(buffer[0], 9);

  cap_.clear();
  // A null path is reported like a missing file, with the same warning and result.
  EXPECT_EQ(SigPro::read_binary_file(nullptr, buffer, 4), -1);
  EXPECT_EQ(fixtures::Messages(cap_, KDZAE0004W).size(), 1u);
}

TEST_F(ReadBinaryFileTest, ShortFileWarnsThatItCannotBeRead) {
  const std::string path = dir_.file("short.bin");
  // Three bytes on disk against four requested: the open succeeds and the read falls short, which
  // selects the other message.
  ASSERT_TRUE(fixtures::WriteFile(path, "abc"));
  unsigned char buffer[4] = {};
  EXPECT_EQ(SigPro::read_binary_file(path.c_str(), buffer, 4), -1);
  const auto warnings = fixtures::Messages(cap_, KDZAE0088W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(fixtures::Identified(cap_), 1u);
  EXPECT_NE(warnings[0].find("SigPro::read_binary_file: Failed to read file '" + path + "'."),
            std::string::npos)
      << warnings[0];
  EXPECT_TRUE(fixtures::Traced(
      cap_, "KDZAE0088W: Warning: SigPro::read_binary_file: Failed to read file '" + path + "'."));

  cap_.clear();
  // A negative length counts as a read failure even though the file exists and can be opened.
  EXPECT_EQ(SigPro::read_binary_file(path.c_str(), buffer, -1), -1);
  EXPECT_EQ(fixtures::Messages(cap_, KDZAE0088W).size(), 1u);
}

TEST(SigProSession, SessionReachesTheFrontEndAsItsLabelSource) {
  Session session;
  MeanWritingFrontEnd fe;
  // The setter returns the source it replaces, which is null on a new session.
  EXPECT_EQ(session.setLabel_Source(&fe), nullptr);
  session.getLabel_Source()->Write_Mnr();
  EXPECT_EQ(fe.writes, 1);
  EXPECT_EQ(FrontEndOf(&session), &fe);

  OtherLabelSource other;
  session.setLabel_Source(&other);
  EXPECT_EQ(FrontEndOf(&session), nullptr);
  // Detached before the locals go out of scope: fe and other were declared after the session and
  // are destroyed first.
  session.setLabel_Source(nullptr);
  EXPECT_EQ(FrontEndOf(&session), nullptr);
  EXPECT_EQ(FrontEndOf(nullptr), nullptr);
}

TEST(SigProSession, DeletingThroughTheLabelSourceRunsTheImplementationsDestructor) {
  // Static because a local class cannot use an automatic variable of the function around it.
  static int destroyed = 0;
  class Owned : public SigPro {
   public:
    ~Owned() override { ++destroyed; }
  };
  Session session;
  session.setLabel_Source(new Owned);
  // The setter hands back the previous source and the caller deletes it, so replacing a source
  // does not free it. The delete goes through the type the setter returns, which needs a virtual
  // destructor to reach Owned; a count of 1 shows it ran once.
  delete session.setLabel_Source(nullptr);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace

// Opening and closing a session's audio through the driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/pap_direct.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "frontend/file_sig_pro.h"
#include "frontend/sig_pro_host.h"
#include "pap_bind_fixture.h"
#include "protocol/return_codes.h"

namespace pap_session_driver_test {

using pap_bind::BindTest;
using pap_bind::kScripted;

using SessionDriver = BindTest;

// A single successful open has to leave the front end made, the labelling flag set and the row
// width copied, because the later tests take that state as given.
TEST_F(SessionDriver, OpenMakesALiveFrontEndAndHandsBackItsFrameLength) {
  double ms = 0;
  ASSERT_EQ(Open(&ms), 0) << Dump();
  // The cast gives null for any other kind of front end, so this also proves that a pcm session
  // got the live one.
  auto* host = dynamic_cast<SigPro_Host*>(PAP_Dir.FrontEnd());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(PAP_Dir.labeling_open, 1);
  EXPECT_EQ(PAP_Dir.front_end_width, host->labels_per_row);
  int samples = 0;
  int rate = 0;
  host->Query_samples_per_frame(&samples);
  host->Query_sample_rate(&rate);
  ASSERT_GT(rate, 0);
  // The frame length is in milliseconds: 220 samples at 22000 Hz would give 10.0.
  EXPECT_DOUBLE_EQ(ms, 1000.0 * samples / rate);
}

TEST_F(SessionDriver, SecondOpenSharesTheConnectionWithANewFrontEnd) {
  ASSERT_EQ(Open(), 0) << Dump();
  // Marks the first front end: the new one is made fresh.
  PAP_Dir.FrontEnd()->source_length = 77;
  // Tracing must be on before the second open, or the line looked for below would not be written.
  levels_.Set(Logfile::AUD, 1);
  double ms = 0;
  // The code reports a shared connection, not a failed opening: the front end is still replaced
  // and the frame length still handed back.
  EXPECT_EQ(Open(&ms), TQ_RC_AUDIO_IN_USE);
  EXPECT_TRUE(Traced("PCM Session shared with initial language loaded")) << Dump();
  SigPro* second = PAP_Dir.FrontEnd();
  ASSERT_NE(second, nullptr);
  // Zero instead of the 77 set above shows a new object rather than the old one reused.
  EXPECT_EQ(second->source_length, 0);
  EXPECT_EQ(PAP_Dir.connected, 1);
  int samples = 0;
  int rate = 0;
  second->Query_samples_per_frame(&samples);
  second->Query_sample_rate(&rate);
  EXPECT_DOUBLE_EQ(ms, 1000.0 * samples / rate);
  // One connection only.
  const std::string log = scripted_.Log();
  // First and last position agree only if the call is not logged twice.
  EXPECT_EQ(log.find("AudioConnect"), log.rfind("AudioConnect")) << log;
}

TEST_F(SessionDriver, CloseReleasesLibraryAndFrontEnd) {
  ASSERT_EQ(Open(), 0) << Dump();
  levels_.Set(Logfile::AUD, 1);
  // Drops the calls made by the opening, so that the exact comparison below sees the close alone,
  // disconnect before destroy.
  scripted_.clear_log();
  EXPECT_EQ(PAP_Dir.Close_Session(), 0);
  EXPECT_EQ(scripted_.Log(), "AudioDisconnect\nAudioDestroy\n");
  EXPECT_EQ(PAP_Dir.loaded, 0);
  EXPECT_EQ(PAP_Dir.connected, 0);
  EXPECT_EQ(PAP_Dir.library, nullptr);
  EXPECT_EQ(PAP_Dir.labeling_open, 0);
  EXPECT_EQ(session_.getLabel_Source(), nullptr);
  EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Idle);
  EXPECT_EQ(PAP_Dir.ap_state, PAP_Direct::AP_Idle);
  EXPECT_TRUE(Traced("PAP: Close Session")) << Dump();
  // A second close has nothing left to release.
  scripted_.clear_log();
  EXPECT_EQ(PAP_Dir.Close_Session(), 0);
  EXPECT_EQ(scripted_.Log(), "");
}

TEST_F(SessionDriver, RawPacketsCarryNoHeaderAndTheFrontEndIsTold) {
  // The third argument is the byte order the library reports. With 0 the driver reserves no
  // header, assumes the host's order and keeps the packet at the full 2205 bytes.
  scripted_.set_connect(0, 2205, 0);
  ASSERT_EQ(Open(), 0) << Dump();
  EXPECT_EQ(PAP_Dir.packet_header_bytes, 0);
  EXPECT_EQ(PAP_Dir.library_byte_order, PAP_Direct::kHostByteOrder);
  EXPECT_EQ(PAP_Dir.packet_size, 2205);
  auto* host = dynamic_cast<SigPro_Host*>(PAP_Dir.FrontEnd());
  ASSERT_NE(host, nullptr);
  // Set for raw packets only; the orders in the next test, which come with a header, leave it at
  // 0.
  EXPECT_EQ(host->frames.use_play_flag, 1);
}

TEST_F(SessionDriver, ByteOrders) {
  struct Case {
    int order;
    int result;
    int header;
  };
  // Orders 1 and 2 are accepted and 3 is refused, yet the header size and the front end are
  // already in place when the refusal comes back.
  for (const Case& c : {Case{1, 0, PAP_Direct::kPacketHeaderBytes},
                        Case{2, 0, PAP_Direct::kPacketHeaderBytes},
                        Case{3, TQ_RC_BAD_AUDIO, PAP_Direct::kPacketHeaderBytes}}) {
    SCOPED_TRACE(c.order);
    scripted_.set_connect(0, 2205, c.order);
    EXPECT_EQ(Open(), c.result) << Dump();
    EXPECT_EQ(PAP_Dir.packet_header_bytes, c.header);
    auto* host = dynamic_cast<SigPro_Host*>(PAP_Dir.FrontEnd());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->frames.use_play_flag, 0);
    // Needed after each case, the refused one too: an open on top of a live connection would
    // answer TQ_RC_AUDIO_IN_USE instead of the expected result.
    PAP_Dir.Close_Session();
  }
}

TEST_F(SessionDriver, InitializeReadsTheAudioStanza) {
  struct Case {
    fixtures::StanzaLines keys;
    int log_level, compression, zero_based;
  };
  // Negative values are treated differently by key: the log level and the zero-based flag fall to
  // 0, while the compression keeps its -3. Text that is no number reads as 0.
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{{"audio", "audio_log_level", "2"},
        {"audio", "compress_audio_levels", "3"},
        {"audio", "zero_based_utterances", "1"}},
       2, 3, 1},
      {{{"audio", "audio_log_level", "-2"},
        {"audio", "compress_audio_levels", "-3"},
        {"audio", "zero_based_utterances", "-1"}},
       0, -3, 0},
      {{{"audio", "audio_log_level", "two"}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Each call starts again from the defaults: the last row expects compression 0 right after a
    // row that left -3.
    InitializeDriver(c.keys);
    EXPECT_EQ(PAP_Dir.audio_log_level, c.log_level);
    EXPECT_EQ(PAP_Dir.level_compression, c.compression);
    EXPECT_EQ(PAP_Dir.zero_based_times, c.zero_based);
  }
}

TEST_F(SessionDriver, AudioDirectoryDefaultsToTheRunDirectory) {
  InitializeDriver({});
  // A relative name is joined to the run directory, with "audio" when the key is missing; an
  // absolute one is taken as it stands.
  EXPECT_EQ(PAP_Dir.audio_directory, run_.path() + "/audio");
  InitializeDriver({{"audio", "audio_directory", "clips"}});
  EXPECT_EQ(PAP_Dir.audio_directory, run_.path() + "/clips");
  InitializeDriver({{"audio", "audio_directory", "/srv/clips"}});
  EXPECT_EQ(PAP_Dir.audio_directory, "/srv/clips");
}

// The label file of a stored-label session is the client's too.
TEST_F(SessionDriver, StoredLabelFileMustLieInTheAudioDirectory) {
  // The explicit length 2 is needed because the literal holds a zero byte, where a plain string
  // constructor would stop.
  ASSERT_TRUE(fixtures::WriteFile(audio_dir() + "/utt.fes", std::string("\x64\x00", 2)));
  ASSERT_TRUE(fixtures::WriteFile(run_.file("secret.fes"), std::string("\x64\x00", 2)));
  // The driver stores the resolved path, so the expected text must be resolved too in case the
  // temporary directory lies behind a link. realpath allocates the result, which the caller frees.
  char* real = realpath(audio_dir().c_str(), nullptr);
  const std::string real_dir = real;
  free(real);

  UseAudio(std::string("fes;") + kScripted + ";;utt.fes");
  ASSERT_EQ(Open(), 0) << Dump();
  auto* file = dynamic_cast<File_SigPro*>(PAP_Dir.FrontEnd());
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->source_text, (real_dir + "/utt.fes").c_str());
  EXPECT_NE(scripted_.Log().find("AudioConnect text=<null>"), std::string::npos);
  PAP_Dir.Close_Session();

  // A climb out of the directory, an absolute path outside it and a name that does not exist. The
  // first two point at a file that was really written, so it is their place that gets them
  // refused.
  for (const std::string& named : {std::string("../secret.fes"), run_.file("secret.fes"),
                                   std::string("missing.fes")}) {
    SCOPED_TRACE(named);
    UseAudio(std::string("fes;") + kScripted + ";;" + named);
    EXPECT_EQ(Open(), TQ_RC_BAD_AP);
    EXPECT_EQ(PAP_Dir.FrontEnd(), nullptr);
    PAP_Dir.Close_Session();
  }
}

TEST_F(SessionDriver, StoredLabelPathLongerThanTheSourceTextIsRefused) {
  // Too long for one file name: nest it.
  const std::string sub = audio_dir() + "/" + std::string(200, 'd');
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(fixtures::WriteFile(sub + "/" + std::string(100, 'f'), "x"));
  UseAudio(std::string("fes;") + kScripted + ";;" + std::string(200, 'd') + "/" +
           std::string(100, 'f'));
  // The file exists inside the directory, so only its length stands against it: 200 + 1 + 100 =
  // 301 characters even before the directory's own path is put in front.
  EXPECT_EQ(Open(), TQ_RC_BAD_AP);
  // The front end of the failed opening stays until the close releases it.
  EXPECT_NE(session_.getLabel_Source(), nullptr);
  EXPECT_EQ(PAP_Dir.labeling_open, 0);
  PAP_Dir.Close_Session();
  EXPECT_EQ(session_.getLabel_Source(), nullptr);
}

TEST_F(SessionDriver, ProtocolRefusalComesBackUnchanged) {
  UseAudio("pcm;/usr/lib/scripted.so;;");
  double ms = -1;
  EXPECT_EQ(Open(&ms), TQ_RC_BAD_AUDIO_PROTOCOL);
  // The front end is made before the library's refusal is known, so it is still there after the
  // failed opening.
  EXPECT_NE(PAP_Dir.FrontEnd(), nullptr);
}

}  // namespace pap_session_driver_test

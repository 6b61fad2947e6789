// Loading, resolving and connecting the device library through the driver.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "audio/pap_direct.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "frontend/file_sig_pro.h"
#include "pap_bind_fixture.h"
#include "protocol/return_codes.h"

namespace pap_bind_library_test {

using pap_bind::BindTest;
using pap_bind::kNoCallback;
using pap_bind::kNoGetPcm;
using pap_bind::kScripted;

using BindLibrary = BindTest;

// Resolves links in the path, so the expected text matches the resolved path the driver passes on.
// realpath allocates the result, hence the free; a path that cannot be resolved gives an empty
// string.
std::string RealAudioDir(const std::string& dir) {
  char* real = realpath(dir.c_str(), nullptr);
  std::string text = real != nullptr ? real : "";
  free(real);
  return text;
}

TEST_F(BindLibrary, LoadsConnectsAndKeepsThePacketLayout) {
  // The script must be set before Open, because AudioConnect reports these values while the
  // session is being opened.
  scripted_.set_connect(0, 2205, 2);
  ASSERT_EQ(Open(), 0) << Dump();
  EXPECT_EQ(PAP_Dir.loaded, 1);
  EXPECT_EQ(PAP_Dir.connected, 1);
  EXPECT_EQ(PAP_Dir.missing_entries, 0);
  EXPECT_EQ(PAP_Dir.packet_data_bytes, 2205);
  EXPECT_EQ(PAP_Dir.packet_header_bytes, PAP_Direct::kPacketHeaderBytes);
  // 30000 / 2205 + 1 packets of data and header.
  EXPECT_EQ(PAP_Dir.packets_in_ring, 14);
  // 2205 data bytes plus 26 header bytes. Fourteen such packets make a ring of 31234 bytes, and
  // the big buffer holds two rings.
  EXPECT_EQ(PAP_Dir.packet_size, 2231);
  EXPECT_EQ(PAP_Dir.ring_bytes, 14 * 2231);
  EXPECT_EQ(PAP_Dir.pcm_buffer.size(), 14u * 2231);
  EXPECT_EQ(PAP_Dir.big_buffer.size(), 2u * 14 * 2231);
  int rate = 0;
  // The rate depends on the session's model, so the expected connect line is built from what the
  // front end reports and not from a constant.
  PAP_Dir.FrontEnd()->Query_sample_rate(&rate);
  const std::string log = scripted_.Log();
  EXPECT_NE(log.find("AudioCreate bin=" + bin_dir()), std::string::npos) << log;
  EXPECT_NE(log.find("AudioConnect text= client=client_name rate=" + std::to_string(rate) +
                     " type=0 dimension=0"),
            std::string::npos)
      << log;
}

TEST_F(BindLibrary, LibraryWithoutSetCallbackLoadsWithOneStandIn) {
  // Without this level the message checked at the end would not be traced.
  levels_.Set(Logfile::AUD, 1);
  UseAudio(std::string("pcm;") + kNoCallback + ";;");
  ASSERT_EQ(Open(), 0) << Dump();
  EXPECT_EQ(PAP_Dir.loaded, 1);
  EXPECT_EQ(PAP_Dir.missing_entries, 1);
  // The entry stays null in the table even though the session opens, so missing_entries is the
  // sign that it was not found.
  EXPECT_EQ(PAP_Dir.entries.AudioSetCallback, nullptr);
  EXPECT_TRUE(Traced("Using 1 default audio handler(s)")) << Dump();
}

TEST_F(BindLibrary, LibraryWithoutGetPcmIsRefusedAndUnloaded) {
  UseAudio(std::string("pcm;") + kNoGetPcm + ";;");
  EXPECT_EQ(Open(), TQ_RC_BAD_AUDIO);
  EXPECT_EQ(Count(KDZAE0111E), 1) << Dump();
  EXPECT_EQ(PAP_Dir.loaded, 0);
  EXPECT_EQ(PAP_Dir.library, nullptr);
  EXPECT_EQ(PAP_Dir.connected, 0);
  // Nothing keeps the refused file mapped.
  void* still = dlopen((bin_dir() + "/" + kNoGetPcm).c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD returns a handle only for a file that is still mapped, so null proves the unload.
  // A handle that did come back would hold a reference, which is why it is closed.
  EXPECT_EQ(still, nullptr);
  if (still != nullptr) dlclose(still);
}

TEST_F(BindLibrary, MissingLibraryFileIsReported) {
  UseAudio("pcm;absent.so;;");
  EXPECT_EQ(Open(), TQ_RC_BAD_AUDIO);
  EXPECT_EQ(Count(KDZAE0110E), 1) << Dump();
  EXPECT_EQ(PAP_Dir.loaded, 0);
}

// Only bare names from SPCH_BIN load; an absolute path is refused even for
// stored-label sessions.
TEST_F(BindLibrary, LibraryFieldNamingADirectoryIsRefused) {
  const std::string absolute = bin_dir() + "/" + kScripted;
  // Covers absolute paths for two kinds of audio, relative paths with a directory part, and the
  // bare name "..", which has no slash but is still a directory.
  for (const std::string& audio :
       {"pcm;" + absolute + ";;", "fes;" + absolute + ";;", std::string("pcm;../bin/") + kScripted,
        std::string("pcm;bin/") + kScripted, std::string("cep;..;;")}) {
    SCOPED_TRACE(audio);
    // Both logs are emptied for each string, so the single message and the empty library log
    // belong to this string alone.
    cap_.clear();
    scripted_.clear_log();
    UseAudio(audio);
    EXPECT_EQ(Open(), TQ_RC_BAD_AUDIO_PROTOCOL);
    EXPECT_EQ(Count(KDZAE0110E), 1) << Dump();
    EXPECT_EQ(PAP_Dir.loaded, 0);
    EXPECT_EQ(scripted_.Log(), "");
    PAP_Dir.Close_Session();
  }
}

TEST_F(BindLibrary, FastOnlyForTheExactModeWords) {
  struct Case {
    const char* fourth;
    int fast;
  };
  // "pcmfastx" is one letter too long and "pcmfas" one too short, so a comparison by prefix in
  // either direction would fail here.
  for (const Case& c : {Case{"pcmfast", 1}, Case{"cepfast", 1}, Case{"pcmfastx", 0},
                        Case{"pcmfas", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.fourth);
    UseAudio(std::string("pcm;") + kScripted + ";;" + c.fourth);
    Open();
    EXPECT_EQ(PAP_Dir.fast, c.fast);
    PAP_Dir.Close_Session();
  }
}

TEST_F(BindLibrary, TraceLevelAboveTheSettingReachesTheLibrary) {
  // The higher of the setting and the trace level wins: 1 against 2 gives 2 here, and 3 against 1
  // gives 3 in the next test.
  InitializeDriver({{"audio", "audio_log_level", "1"}});
  levels_.Set(Logfile::AUD, 2);
  ASSERT_EQ(Open(), 0) << Dump();
  EXPECT_NE(scripted_.Log().find("level=2"), std::string::npos) << scripted_.Log();
  EXPECT_EQ(PAP_Dir.audio_log_level, 2);
}

TEST_F(BindLibrary, SettingAboveTheTraceLevelIsKept) {
  InitializeDriver({{"audio", "audio_log_level", "3"}});
  levels_.Set(Logfile::AUD, 1);
  ASSERT_EQ(Open(), 0) << Dump();
  EXPECT_NE(scripted_.Log().find("level=3"), std::string::npos) << scripted_.Log();
}

TEST_F(BindLibrary, StoredLabelsConnectWithoutTextAndReplayAFile) {
  UseAudio(std::string("fes;") + kScripted + ";;");
  ASSERT_EQ(Open(), 0) << Dump();
  EXPECT_NE(scripted_.Log().find("AudioConnect text=<null>"), std::string::npos)
      << scripted_.Log();
  // The cast succeeds only if the driver chose the front end that replays a file, which is what
  // stored labels call for.
  auto* file = dynamic_cast<File_SigPro*>(PAP_Dir.FrontEnd());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PAP_Dir.stored_labels, 1);
  EXPECT_EQ(PAP_Dir.audio_type, kAudioTypePcm);
  EXPECT_EQ(PAP_Dir.front_end_width, file->width());
}

TEST_F(BindLibrary, FailedConnectLeavesTheLibraryLoadedNotConnected) {
  scripted_.set_connect(7, 2205, 2);
  EXPECT_EQ(Open(), TQ_RC_BAD_AUDIO);
  EXPECT_EQ(Count(KDZAE0113E), 1) << Dump();
  // A failed connect does not undo the load, so the two flags differ here. The later Open must
  // cope with that state without a Close_Session in between.
  EXPECT_EQ(PAP_Dir.loaded, 1);
  EXPECT_EQ(PAP_Dir.connected, 0);
  // The next opening loads it again and connects.
  scripted_.set_connect(0, 2205, 2);
  EXPECT_EQ(Open(), 0) << Dump();
  EXPECT_EQ(PAP_Dir.connected, 1);
}

TEST_F(BindLibrary, PacketSizeNotAboveZeroIsRefused) {
  for (int bytes : {0, -5}) {
    SCOPED_TRACE(bytes);
    scripted_.clear_log();
    scripted_.set_connect(0, bytes, 2);
    EXPECT_EQ(Open(), TQ_RC_BAD_AUDIO);
    EXPECT_EQ(PAP_Dir.connected, 0);
    const std::string log = scripted_.Log();
    // The library itself reported success, so its connection has to be ended before the driver
    // gives up on the packet size.
    EXPECT_NE(log.find("AudioDisconnect"), std::string::npos) << log;
    PAP_Dir.Close_Session();
  }
}

// The connection text's files must lie in the audio directory; the library
// gets the resolved path, or is never asked.
TEST_F(BindLibrary, ConnectionTextFilesStayInTheAudioDirectory) {
  ASSERT_TRUE(fixtures::WriteFile(audio_dir() + "/in.wav", "RIFF"));
  // This file really exists, so its refusal comes from where it lies and not from its absence. By
  // contrast out.wav is never created: a playback target need not exist yet.
  ASSERT_TRUE(fixtures::WriteFile(run_.file("outside.wav"), "RIFF"));
  const std::string real = RealAudioDir(audio_dir());
  // An accepted relative or absolute name reaches the library as a resolved path, with options
  // such as ",realtime" kept. For refused texts the third field is unused.
  struct Case {
    std::string fourth;
    int result;
    std::string text;  // as the library sees it
  };
  const Case cases[] = {
      {"file:in.wav", 0, "file:" + real + "/in.wav"},
      {"file:" + audio_dir() + "/in.wav,realtime", 0, "file:" + real + "/in.wav,realtime"},
      {"null,play=out.wav", 0, "null,play=" + real + "/out.wav"},
      {"alsa:default,play=out.wav", 0, "alsa:default,play=" + real + "/out.wav"},
      {"file:../outside.wav", TQ_RC_BAD_AUDIO, ""},
      {"file:" + run_.file("outside.wav"), TQ_RC_BAD_AUDIO, ""},
      {"null,play=../out.wav", TQ_RC_BAD_AUDIO, ""},
      {"null,play=/tmp/out.wav", TQ_RC_BAD_AUDIO, ""},
      {"file:in.wav,bogus", TQ_RC_BAD_AUDIO, ""},
      {"tcp:host", TQ_RC_BAD_AUDIO, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourth);
    scripted_.clear_log();
    UseAudio(std::string("pcm;") + kScripted + ";;" + c.fourth);
    EXPECT_EQ(Open(), c.result) << Dump();
    const std::string log = scripted_.Log();
    if (c.result == 0) {
      // The trailing " client" pins the end of the text, so anything left over after the expected
      // path would fail the match.
      EXPECT_NE(log.find("AudioConnect text=" + c.text + " client"), std::string::npos) << log;
    } else {
      // An empty log means that not even AudioCreate was called: the text is judged before the
      // library is used.
      EXPECT_EQ(log, "");
      EXPECT_EQ(PAP_Dir.loaded, 0);
    }
    PAP_Dir.Close_Session();
  }
}

}  // namespace pap_bind_library_test

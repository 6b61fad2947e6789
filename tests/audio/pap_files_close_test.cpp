/*
 * Closing a recording goes through Close_PCM_Out_File, whose result depends on pcm_state: idle
 * closes the file with its provisional header, recording completes the header first, and playing
 * leaves the file open. A cep file, when one is open, is closed instead. The tests record through
 * the fixture, then set the state or swap the descriptor directly to reach each path. They copy
 * the descriptor before the call, because closing resets the member to -1.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "audio_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "pap_files_fixture.h"

namespace files_close_test {

using audiotest::Le32;
using files_test::PapFilesTest;
using files_test::Tone;

// F_GETFD fails on a closed descriptor and does not touch the file. Numbers are reused, so ask
// before anything else is opened.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST_F(PapFilesTest, CloseWhileIdleKeepsTheProvisionalHeader) {
  for (const char* pcmfmt : {"16bit", "adpcm"}) {
    SCOPED_TRACE(pcmfmt);
    sysvset(SPCH_PCMFMT, pcmfmt);
    PAP_Direct d;
    Open(d, 22050, 4410, 0);
    const std::string path = dir_.file("u.pcm");
    StartRecording(d, path);
    ASSERT_EQ(Pass(d, 1, Tone(1500, 5)), 0);
    const std::string before = fixtures::ReadFile(path);
    d.pcm_state = PAP_Direct::PCM_Idle;
    const int fd = d.pcm_fd;
    d.Close_PCM_Out_File();
    EXPECT_EQ(d.pcm_fd, -1);
    EXPECT_FALSE(IsOpen(fd));
    const std::string after = fixtures::ReadFile(path);
    EXPECT_EQ(after, before);
    if (d.law == PAP_Direct::kLawLinear) {
      EXPECT_EQ(after.substr(0, 16), std::string(16, '\0'));
    } else {
      // 1500 samples are 3000 bytes. One ADPCM block takes 2034 of them and is stored as 512 after
      // the 60-byte header; the other 966 are not flushed by an idle close.
      EXPECT_EQ(after.size(), 60u + 512);
      EXPECT_EQ(Le32(after, 56), 0u);
    }
  }
}

TEST_F(PapFilesTest, CloseWhilePlayingLeavesTheFileOpen) {
  sysvset(SPCH_PCMFMT, "16bit");
  PAP_Direct d;
  Open(d, 22050, 4410, 0);
  const std::string path = dir_.file("u.pcm");
  StartRecording(d, path);
  ASSERT_EQ(Pass(d, 1, Tone(3, 5)), 0);
  d.pcm_state = PAP_Direct::PCM_Playing;
  const int fd = d.pcm_fd;
  d.Close_PCM_Out_File();
  EXPECT_EQ(d.pcm_fd, fd);
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_EQ(fixtures::ReadFile(path).substr(0, 16), std::string(16, '\0'));
  d.pcm_state = PAP_Direct::PCM_Recording;
  d.Close_PCM_Out_File();
  EXPECT_FALSE(IsOpen(fd));
  // The header now holds the sample count, 3, high byte first. The explicit length 12 is needed
  // because the text contains zero bytes.
  EXPECT_EQ(fixtures::ReadFile(path).substr(0, 12), std::string("PCM22   \0\0\0\3", 12));
}

TEST_F(PapFilesTest, CloseEndsTheCepFile) {
  PAP_Direct d;
  const std::string path = dir_.file("u.cep");
  d.cep_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(d.cep_fd, 0);
  const int fd = d.cep_fd;
  d.Close_PCM_Out_File();
  EXPECT_EQ(d.cep_fd, -1);
  EXPECT_FALSE(IsOpen(fd));
  d.Close_PCM_Out_File();  // no cep file: the compressed one, of which there is none
  EXPECT_EQ(d.cep_fd, -1);
}

TEST_F(PapFilesTest, CompletionFailuresCloseTheFileIncomplete) {
  struct Case {
    const char* what;
    const char* pcmfmt;
    const char* trace;  // null: no report
  } cases[] = {
      {"linear header", "16bit", "Unable to write linear pcm file"},
      {"wave tail", "mulaw", "Unable to write wave tail to pcm file"},
      {"seek to the start", "mulaw", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TraceLevels levels;
    levels.Set(Logfile::ENG, 1);
    fixtures::LogCapture cap;
    sysvset(SPCH_PCMFMT, c.pcmfmt);
    PAP_Direct d;
    Open(d, 8000, 1600, 0);
    StartRecording(d, dir_.file("u.wav"));
    ASSERT_EQ(Pass(d, 1, Tone(300, 7)), 0);
    // The real file is swapped for a descriptor that fails at a chosen step. Writes to /dev/full
    // fail for lack of space, while a pipe accepts the tail but cannot seek back to the start.
    close(d.pcm_fd);
    int pipe_fds[2] = {-1, -1};
    if (c.trace != nullptr) {
      d.pcm_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      ASSERT_EQ(pipe(pipe_fds), 0);
      d.pcm_fd = pipe_fds[1];
    }
    ASSERT_GE(d.pcm_fd, 0);
    const int fd = d.pcm_fd;
    d.Close_PCM_Out_File();
    EXPECT_EQ(d.pcm_fd, -1);
    EXPECT_FALSE(IsOpen(fd));
    if (c.trace != nullptr) {
      EXPECT_EQ(fixtures::Count(cap, KDZAE0019W), 1);
      const auto messages = fixtures::Messages(cap, KDZAE0019W);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find("PAP_Direct::Final_Processing"), std::string::npos) << messages[0];
      EXPECT_TRUE(fixtures::Traced(cap, c.trace));
    } else {
      EXPECT_EQ(fixtures::Identified(cap), 0u);
      // The read end stays open until now so that writing to the pipe does not raise SIGPIPE.
      close(pipe_fds[0]);
    }
  }
}

}  // namespace files_close_test

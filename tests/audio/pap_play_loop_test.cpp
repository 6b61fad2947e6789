// Playback under the server's own loop: a mu-law utterance stored by the
// driver's file code is played through the real device library, whose
// "play=" sink captures what it is given into a WAV. The pace messages go
// round the mailbox and each runs a step; the client hears the status
// notifications through the bridge.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/aud_conv.h"
#include "audio/pap_direct.h"
#include "audio/pap_install.h"
#include "audio/pap_out.h"
#include "audio/pap_wave.h"
#include "audio_test_util.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "pap_bind_fixture.h"
#include "pap_files_fixture.h"
#include "protocol/msg_types.h"
#include "protocol/playback_msgs.h"
#include "server/mailman.h"
#include "server/request_id.h"
#include "server/request_table.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/tag_map.h"
#include "../server/wsi_test_util.h"

namespace play_loop_test {

constexpr int kAppid = 0x52;
constexpr int kUtterance = 4;
constexpr int kMaxTurns = 500;
constexpr int16_t kStateStarted = 100;
constexpr int16_t kStateStopped = 101;
// Decoded blocks in the stored utterance (512 samples each).
constexpr int kBlocks = 60;
constexpr int kBlockSamples = 512;

int g_paces = 0;
RequestHandler g_real_pace = nullptr;

// The driver's pace handler, counted.
int CountPace(_SPCH_MSG* msg) {
  ++g_paces;
  return g_real_pace(msg);
}

// Each read moves a millisecond on, so no wait can hang.
uint32_t g_clock = 0;
uint32_t Ticking() { return ++g_clock; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Samples of a 16-bit mono WAV as the library's sink writes it.
std::vector<int16_t> WavSamples(const std::string& bytes) {
  std::vector<int16_t> out;
  if (bytes.size() < 44) return out;
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2)
    out.push_back(static_cast<int16_t>(audiotest::Le16(bytes, at)));
  return out;
}

// A voiced-like tone that uses mu-law's whole range.
std::vector<int16_t> Speech(int count) {
  std::vector<int16_t> s(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<int16_t>((i * 613 % 28000) - 14000);
  return s;
}

struct Status {
  int32_t type;
  int32_t subject;
  int16_t state;
  int rc;
};

class PlayLoopTest : public pap_bind::BindTest {
 protected:
  void SetUp() override {
    SetUpWithDeviceLibrary();
    if (HasFatalFailure()) return;
    saved_pcm_format_ = sysvget(SPCH_PCMFMT) != nullptr ? sysvget(SPCH_PCMFMT) : "";
    Load_Request_Handlers();
    InstallAudioDriver();
    g_real_pace = WS_Request[TQ_PACE_PLAYBACK_MSG];
    ASSERT_NE(g_real_pace, nullptr);
    Register_Request_Handler(TQ_PACE_PLAYBACK_MSG, CountPace);
    g_paces = 0;
    g_clock = 1000;
    SetPlaybackClock(&Ticking);
    client_ = harness_.AddClient(kAppid, &peer_);
    ASSERT_GE(client_, 0);
    ASSERT_TRUE(FormatRequestId(request_id_, sizeof request_id_, -1, kAppid, 3));
  }

  void TearDown() override {
    SetPlaybackClock(nullptr);
    PAP_Dir.Close_Session();
    RemoveAudioDriver();
    Load_Request_Handlers();
    g_real_pace = nullptr;
    sysvset(SPCH_PCMFMT, saved_pcm_format_.c_str());
    BindTest::TearDown();
  }

  // Stores samples as the recording side does in mu-law: a WAVE file
  // with its cue tail.
  void StoreMuLaw(const std::string& path, const std::vector<int16_t>& samples, int rate) {
    sysvset(SPCH_PCMFMT, "mulaw");
    PAP_Direct d;
    files_test::SizeRecording(d, rate, rate / 5 * 2, 0);
    ASSERT_EQ(d.law, PAP_Direct::kLawMuLaw);
    files_test::BeginRecording(d, path);
    if (HasFatalFailure()) return;
    const std::size_t chunk = static_cast<std::size_t>(d.packet_data_bytes) / 2;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      const std::size_t n = std::min(chunk, samples.size() - at);
      std::vector<uint8_t> host, high;
      for (std::size_t i = at; i < at + n; ++i) {
        const auto v = static_cast<uint16_t>(samples[i]);
        host.push_back(static_cast<uint8_t>(v));
        host.push_back(static_cast<uint8_t>(v >> 8));
        high.push_back(static_cast<uint8_t>(v >> 8));
        high.push_back(static_cast<uint8_t>(v));
      }
      const int bytes = static_cast<int>(host.size());
      d.FollowCue(1, bytes);
      d.samples += bytes / 2;
      ASSERT_EQ(d.StoreBlock(high.data(), host.data(), bytes), 0);
    }
    d.Close_PCM_Out_File();
    sysvset(SPCH_PCMFMT, saved_pcm_format_.c_str());
  }

  // The stored codes between the WAVE header and the tail, decoded.
  static std::vector<int16_t> DecodeStored(const std::string& path) {
    std::vector<int16_t> out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    PAP_Wave wave;
    int tail = 0, bits = 1, extra = 0;
    unsigned short align = 0;
    double rate = 0;
    const int kind = wave.Read_Header_Wave(fd, &tail, 1, &align, &rate, &bits, &extra);
    const off_t data = lseek(fd, 0, SEEK_CUR);
    close(fd);
    EXPECT_EQ(kind, 1) << "a mu-law WAVE";
    if (kind != 1 || data <= 0 || tail <= data) return out;
    const std::string bytes = ReadAll(path);
    for (int at = static_cast<int>(data); at < tail; ++at)
      out.push_back(Aud_Conv::MuLawValue(static_cast<uint8_t>(bytes[static_cast<std::size_t>(at)])));
    return out;
  }

  // A stored utterance and a session whose library captures playback.
  void Prepare() {
    const int rate = FrontEndRate();
    ASSERT_GT(rate, 0);
    original_ = Speech(kBlocks * kBlockSamples);
    const std::string session_dir = run_.file("session");
    ASSERT_EQ(mkdir(session_dir.c_str(), 0755), 0);
    session_.setSessionPath(session_dir.c_str());
    stored_ = session_.Recognition("pcm", kUtterance);
    StoreMuLaw(stored_, original_, rate);
    if (HasFatalFailure()) return;
    expected_ = DecodeStored(stored_);
    ASSERT_EQ(expected_.size(), original_.size()) << "every block of speech stored";
    capture_ = audio_dir() + "/capture.wav";
    UseAudio("pcm;;;null,play=capture.wav");
    ASSERT_EQ(Open(), 0) << Dump();
    ASSERT_EQ(PAP_Dir.playback.packet_header_bytes, 0) << "the library takes raw samples";
    ASSERT_GT(PAP_Dir.playback.packet_data_bytes, 0);
    // Defining the session forgot its directory.
    session_.setSessionPath(session_dir.c_str());
    ASSERT_EQ(stored_, session_.Recognition("pcm", kUtterance));
    // Made current as a play handler would.
    wsi_current.reply_handle = wsi_clients.records[client_].handle;
    wsi_current.application_id = kAppid;
  }

  // Turns the loop until a turn finds nothing to do. An idle engine
  // without a kill delay waits for nothing, so a quiet turn returns.
  int TurnUntilQuiet() {
    int turns = 0;
    for (; turns < kMaxTurns; ++turns) {
      wsi_parms.idle = 1;
      wsi_parms.autokill_seconds = 0;
      int timed_out = 0;
      EXPECT_EQ(mailman_.Dispatch(&timed_out), 0);
      if (timed_out) break;
    }
    return turns;
  }

  // Turns until the pace handler has run this many times.
  void TurnUntilPaces(int paces) {
    for (int turns = 0; turns < kMaxTurns && g_paces < paces; ++turns) {
      wsi_parms.idle = 1;
      wsi_parms.autokill_seconds = 0;
      int timed_out = 0;
      ASSERT_EQ(mailman_.Dispatch(&timed_out), 0);
    }
    ASSERT_EQ(g_paces, paces);
  }

  // Play status notifications the client received.
  std::vector<Status> Statuses() {
    std::vector<Status> out;
    for (int i = 0; i < 256; ++i) {
      SpchMsgPtr m = wsi_test::Harness::Read(peer_, 0);
      if (!m) break;
      out.push_back(Status{static_cast<int32_t>(m->type()), m->I32(tq_play_status_msg::kSubject),
                           m->I16(tq_play_status_msg::kStatus), m->rc()});
    }
    return out;
  }

  static int Tag(int word) { return (kUtterance << 16) | word; }

  static void ExpectStartedThenStopped(const std::vector<Status>& got) {
    ASSERT_EQ(got.size(), 2u);
    for (const Status& s : got) {
      EXPECT_EQ(s.type, TQ_PLAY_UTTERANCE_STATUS);
      EXPECT_EQ(s.subject, kUtterance);
      EXPECT_EQ(s.rc, 0);
    }
    EXPECT_EQ(got[0].state, kStateStarted);
    EXPECT_EQ(got[1].state, kStateStopped);
  }

  // Packets that carry the whole utterance.
  int PacketsOfWhole() const {
    const int bytes = static_cast<int>(expected_.size()) * 2;
    return (bytes + PAP_Dir.playback.packet_data_bytes - 1) / PAP_Dir.playback.packet_data_bytes;
  }

  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  wsi_test::FakeClock clock_;
  Mailman mailman_;
  int client_ = -1;
  int peer_ = -1;
  char request_id_[64] = {};
  std::string saved_pcm_format_;
  std::vector<int16_t> original_, expected_;
  std::string stored_, capture_;
};

TEST_F(PlayLoopTest, UtterancePlaysInPacedStepsIntoTheLibrary) {
  Prepare();
  if (HasFatalFailure()) return;
  const int per_step = PAP_Dir.playback.packets_per_step;
  const int whole = PacketsOfWhole();
  ASSERT_GT(whole, 6 * per_step) << "long enough for several steps";

  ASSERT_EQ(PAP_Dir.Play_Utterance(request_id_, stored_.c_str(), kUtterance), 0);
  EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Playing);
  TurnUntilQuiet();
  EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Idle);
  // The first step put four steps' worth; every pace one more step, and
  // one last pace found the library done.
  const int later = whole - 4 * per_step;
  EXPECT_EQ(g_paces, (later + per_step - 1) / per_step + 1);
  ExpectStartedThenStopped(Statuses());

  const std::size_t padded =
      static_cast<std::size_t>(whole) * static_cast<std::size_t>(PAP_Dir.playback.packet_data_bytes) / 2;
  ASSERT_EQ(PAP_Dir.Close_Session(), 0);
  const std::vector<int16_t> played = WavSamples(ReadAll(capture_));
  ASSERT_EQ(played.size(), padded) << "whole packets, the last one padded";
  std::size_t differ = 0, far = 0;
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    differ += played[i] != expected_[i] ? 1 : 0;
    // Mu-law keeps a sample within a sixteenth of its size.
    const int error = std::abs(played[i] - original_[i]);
    far += error > std::abs(original_[i]) / 16 + 8 ? 1 : 0;
  }
  EXPECT_EQ(differ, 0u) << "the decoded codes, in order";
  EXPECT_EQ(far, 0u);
  for (std::size_t i = expected_.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
}

TEST_F(PlayLoopTest, CancelAfterOneStepStopsTheLibraryAndReportsStopped) {
  Prepare();
  if (HasFatalFailure()) return;
  const int per_step = PAP_Dir.playback.packets_per_step;
  const int whole = PacketsOfWhole();
  ASSERT_GT(whole, 6 * per_step);

  ASSERT_EQ(PAP_Dir.Play_Utterance(request_id_, stored_.c_str(), kUtterance), 0);
  TurnUntilPaces(1);
  if (HasFatalFailure()) return;
  EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Playing);
  EXPECT_EQ(PAP_Dir.Stop_Playback(request_id_), 0);
  EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Idle);
  TurnUntilQuiet();
  // The pace that was already posted finds nothing playing.
  EXPECT_EQ(g_paces, 2);
  ExpectStartedThenStopped(Statuses());

  // The first step and one pace step reached the library, no more.
  const std::size_t put = static_cast<std::size_t>(5 * per_step) *
                          static_cast<std::size_t>(PAP_Dir.playback.packet_data_bytes) / 2;
  ASSERT_EQ(PAP_Dir.Close_Session(), 0);
  const std::vector<int16_t> played = WavSamples(ReadAll(capture_));
  ASSERT_EQ(played.size(), put);
  EXPECT_LT(played.size(), expected_.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), expected_.begin()));
}

TEST_F(PlayLoopTest, WordsFromTheTagMapPlayTheirFramesAndReportByTag) {
  Prepare();
  if (HasFatalFailure()) return;
  int frame = 0;
  PAP_Dir.FrontEnd()->Query_samples_per_frame(&frame);
  ASSERT_GT(frame, 0);
  ASSERT_GT(static_cast<int>(expected_.size()), 100 * frame) << "the words lie in the utterance";
  {
    TagMap map;
    const std::string tag_path = session_.Recognition("tag", kUtterance);
    ASSERT_EQ(map.Open_For_Update(tag_path.c_str()), 0) << tag_path;
    // Two words five frames apart: one range from the first's start to the
    // second's pre-silence end.
    ASSERT_EQ(map.Define_Tag(1, "one", "v", 20, 50, 18, 19, 19, 52, 50, 50, 50, 0), 0);
    ASSERT_EQ(map.Define_Tag(2, "two", "v", 55, 90, 53, 54, 54, 95, 90, 90, 90, 0), 0);
    ASSERT_EQ(map.Close_File(), 0);
  }
  int tags[] = {Tag(1), Tag(2)};
  ASSERT_EQ(PAP_Dir.Play_Words(request_id_, 2, tags, 0), 0);
  ASSERT_EQ(PAP_Dir.playback.range_count, 1);
  EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Playing);
  TurnUntilQuiet();
  EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Idle);
  EXPECT_GE(g_paces, 2);

  const std::vector<Status> got = Statuses();
  ASSERT_EQ(got.size(), 2u);
  for (const Status& s : got) {
    EXPECT_EQ(s.type, TQ_PLAY_WORDS_STATUS);
    EXPECT_EQ(s.rc, 0);
  }
  EXPECT_EQ(got[0].subject, Tag(1));
  EXPECT_EQ(got[0].state, kStateStarted);
  EXPECT_EQ(got[1].subject, Tag(2));
  EXPECT_EQ(got[1].state, kStateStopped);

  ASSERT_EQ(PAP_Dir.Close_Session(), 0);
  const std::vector<int16_t> played = WavSamples(ReadAll(capture_));
  const std::size_t from = static_cast<std::size_t>(19 * frame);
  const std::size_t span = static_cast<std::size_t>((95 - 19) * frame);
  ASSERT_GE(played.size(), span);
  EXPECT_LT(played.size(), expected_.size() - from) << "no more than the words and a packet";
  EXPECT_TRUE(std::equal(played.begin(), played.begin() + static_cast<long>(span),
                         expected_.begin() + static_cast<long>(from)))
      << "the range's samples, from the first word's start";
}

}  // namespace play_loop_test

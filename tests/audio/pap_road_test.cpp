// The whole audio road in process: a WAV read by the real device library,
// recorded and labelled by the driver under the server's own loop, label
// alerts served from the mailbox, the utterance in the label buffer and in
// its files; then the stored labels replayed by a second session.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../server/wsi_test_util.h"
#include "acoustic_fixture/signal_synth.h"
#include "acoustic_fixture/wav_writer.h"
#include "audio/pap_direct.h"
#include "audio/pap_install.h"
#include "audio_test_util.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "pap_bind_fixture.h"
#include "protocol/internal_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "server/audio_side.h"
#include "server/clients.h"
#include "server/mailman.h"
#include "server/request_table.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/utterance_in_flight.h"
#include "standins/test_mic.h"

namespace road_test {

constexpr int kAlertEnd = 1;
constexpr int kSilenceLabel = -1;
// Turns of the loop before a test gives up waiting for the end.
constexpr int kMaxTurns = 400;
// Frames the test's reader asks for between two alerts.
constexpr int kAlarmStep = 40;
constexpr int kUtterance = 7;
constexpr int kClientAppid = 0x51;

struct Alert {
  int utterance;
  int frames;
  uint32_t reason;
};

std::vector<Alert> g_alerts;
labelBuffer* g_reader_buffer = nullptr;

// Stands in for the decoder's label alert: notes the alert and asks for
// the next frames, as a reader waiting for labels would.
int NoteAlert(_SPCH_MSG* msg) {
  g_alerts.push_back(Alert{msg->I32(tq_alert_msg::kUttno), msg->I32(tq_alert_msg::kLabelsWritten),
                           msg->U32(tq_alert_msg::kFlags)});
  if (g_reader_buffer != nullptr && (g_alerts.back().reason & kAlertEnd) == 0) {
    g_reader_buffer->clearAlarm();
    g_reader_buffer->setAlarm(g_alerts.back().frames + kAlarmStep);
  }
  return 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int16_t Le16s(const std::string& b, std::size_t at) {
  return static_cast<int16_t>(audiotest::Le16(b, at));
}

// Rows of a label file: its width, then per row the mode and W labels.
struct LabelFile {
  int width = 0;
  std::vector<std::vector<int16_t>> rows;  // mode first
  bool whole = false;                      // no bytes left over
};

LabelFile ParseLabels(const std::string& bytes) {
  LabelFile f;
  if (bytes.size() < 2) return f;
  f.width = Le16s(bytes, 0);
  if (f.width <= 0) return f;
  const std::size_t row_bytes = 2 * (static_cast<std::size_t>(f.width) + 1);
  std::size_t at = 2;
  for (; at + row_bytes <= bytes.size(); at += row_bytes) {
    std::vector<int16_t> row;
    for (std::size_t k = 0; k < row_bytes; k += 2) row.push_back(Le16s(bytes, at + k));
    f.rows.push_back(std::move(row));
  }
  f.whole = at == bytes.size();
  return f;
}

// Frames a label file stands for: one per row, a silence run its length.
int FramesOf(const LabelFile& f) {
  int frames = 0;
  for (const auto& row : f.rows) frames += row[1] == kSilenceLabel ? row[2] : 1;
  return frames;
}

int SilenceRuns(const LabelFile& f) {
  int runs = 0;
  for (const auto& row : f.rows) runs += row[1] == kSilenceLabel && row[2] > 0 ? 1 : 0;
  return runs;
}

// Gaps of faint noise around two voiced stretches.
acoustic_fixture::Signal TonesWithGaps(int rate) {
  using acoustic_fixture::Segment;
  acoustic_fixture::SignalPlan plan;
  plan.rate = rate;
  plan.seed = 11;
  Segment gap;
  gap.kind = Segment::kGap;
  gap.samples = rate * 6 / 10;
  gap.level = 30.0;
  Segment tone;
  tone.kind = Segment::kVoiced;
  tone.samples = rate / 2;
  tone.level = 8000.0;
  plan.segments = {gap, tone, gap, tone, gap};
  plan.segments[1].formants = acoustic_fixture::VowelA();
  plan.segments[3].formants = acoustic_fixture::VowelI();
  plan.segments[3].f0 = 160.0;
  return acoustic_fixture::Synthesize(plan);
}

// Puts an environment variable back as it was.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedEnv() {
    if (value_) setenv(name_, value_->c_str(), 1);
    else unsetenv(name_);
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// What one utterance left behind.
struct Road {
  int open_rc = -1;
  int start_rc = -1;
  int turns = 0;
  bool ended = false;
  std::vector<Alert> alerts;
};

class RoadTest : public pap_bind::BindTest {
 protected:
  void SetUp() override {
    SetUpWithDeviceLibrary();
    if (HasFatalFailure()) return;
    for (RequestHandler& h : WS_Request) h = nullptr;
    Register_Request_Handler(TQ_ALERT_MSG, NoteAlert);
    InstallAudioDriver();
    // The microphone's owner: a recognition client.
    int peer = -1;
    const int record = harness_.AddClient(kClientAppid, &peer);
    ASSERT_GE(record, 0);
    wsi_clients.records[record].session_kind = kKindRecognition;
    labels_.setSession(&session_);
    session_.setlabelBuf(&labels_);
    g_alerts.clear();
    g_reader_buffer = &labels_;
    saved_pcm_format_ = sysvget(SPCH_PCMFMT) != nullptr ? sysvget(SPCH_PCMFMT) : "";
  }

  void TearDown() override {
    g_reader_buffer = nullptr;
    End_Utterance();
    PAP_Dir.Close_Session();
    session_.setlabelBuf(nullptr);
    RemoveAudioDriver();
    Load_Request_Handlers();
    sysvset(SPCH_PCMFMT, saved_pcm_format_.c_str());
    BindTest::TearDown();
  }

  // One loop turn as the engine's dispatch loop runs it: an event, then an
  // audio pass while the microphone is on without a descriptor to wait on.
  void Turn() {
    int timed_out = 0;
    ASSERT_EQ(mailman_.Dispatch(&timed_out), 0);
    if (Mic_On() && wsi_parms.audio_descriptor < 0) {
      PAP_Side().Process_Audio();
      PAP_Side().Process_Errors();
    }
  }

  // Opens the session of this audio string, starts an utterance into these
  // files and turns the loop until the end alert (or kMaxTurns).
  Road Run(const std::string& audio, const char* pcm, const char* cep, const char* label) {
    Road road;
    UseAudio(audio);
    road.open_rc = Open();
    if (road.open_rc != 0) return road;
    labels_.initBuffer(10, 400, PAP_Dir.front_end_width);
    PAP_Dir.Enable_Alerts();
    unsigned start = 0;
    road.start_rc = PAP_Dir.Start_Processing("sid", pcm, cep, label, 0, kUtterance, &start);
    if (road.start_rc != 0) return road;
    // The microphone-on's record: the loop's forced microphone off stops
    // the recording it names.
    UtteranceInFlight recording;
    recording.appid = kClientAppid;
    recording.request_id = "sid";
    recording.utterance = kUtterance;
    recording.kind = kKindRecognition;
    Begin_Utterance(recording);
    Set_Test_Mic(true);
    wsi_parms.audio_descriptor = -1;
    labels_.setAlarm(kAlarmStep);
    g_alerts.clear();
    for (; road.turns < kMaxTurns && !road.ended; ++road.turns) {
      Turn();
      for (const Alert& a : g_alerts) road.ended = road.ended || (a.reason & kAlertEnd) != 0;
    }
    road.alerts = g_alerts;
    return road;
  }

  std::string WriteInputWav(int rate) {
    signal_ = TonesWithGaps(rate);
    const std::string path = audio_dir() + "/road.wav";
    EXPECT_TRUE(acoustic_fixture::WriteWav(path, signal_.samples, rate));
    return path;
  }

  // Checks what every recorded utterance must show; frames in *frames.
  void ExpectRecorded(const Road& road, const std::string& label_path, int* frames) {
    ASSERT_EQ(road.open_rc, 0) << Dump();
    ASSERT_EQ(road.start_rc, 0) << Dump();
    ASSERT_TRUE(road.ended) << "no end alert in " << road.turns << " turns\n" << Dump();
    ASSERT_GE(road.alerts.size(), 2u) << "alerts while labelling, then the end";
    int previous = 0;
    for (std::size_t i = 0; i < road.alerts.size(); ++i) {
      const Alert& a = road.alerts[i];
      EXPECT_EQ(a.utterance, kUtterance);
      EXPECT_GE(a.frames, previous) << "alert " << i;
      EXPECT_EQ((a.reason & kAlertEnd) != 0, i + 1 == road.alerts.size()) << "alert " << i;
      previous = a.frames;
    }
    EXPECT_GT(road.alerts.front().frames, 0);
    EXPECT_LT(road.alerts.front().frames, road.alerts.back().frames);
    // The end alert tells the whole utterance, which the buffer holds.
    const int held = labels_.numFrames();
    EXPECT_EQ(road.alerts.back().frames, held);
    const int expected_frames = static_cast<int>(signal_.samples.size()) / samples_per_frame_;
    EXPECT_GE(held, expected_frames - 5);
    EXPECT_LE(held, expected_frames + 5);
    EXPECT_GT(labels_.numSpeechFrames(), 0);
    EXPECT_LT(labels_.numSpeechFrames(), held) << "the gaps are silence";
    EXPECT_EQ(wsi_parms.utterance_bytes, 2 * signal_.samples.size()) << "every byte delivered";
    EXPECT_FALSE(Mic_On());
    EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Idle);
    EXPECT_EQ(PAP_Dir.label_fd, -1);

    const LabelFile file = ParseLabels(ReadFile(label_path));
    EXPECT_EQ(file.width, PAP_Dir.front_end_width);
    EXPECT_TRUE(file.whole);
    EXPECT_EQ(FramesOf(file), held);
    EXPECT_GE(SilenceRuns(file), 2) << "the gaps come as silence runs";
    *frames = held;
  }

  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  wsi_test::FakeClock clock_;
  Mailman mailman_;
  labelBuffer labels_;
  acoustic_fixture::Signal signal_;
  int samples_per_frame_ = 0;
  std::string saved_pcm_format_;
};

TEST_F(RoadTest, WavReachesTheLabelBufferAndTheFilesUnderTheLoop) {
  const int rate = FrontEndRate();
  ASSERT_GT(rate, 0);
  WriteInputWav(rate);
  const std::string pcm = run_.file("utt.pcm");
  const std::string cep = run_.file("utt.cep");
  const std::string label = run_.file("utt.lab");
  const Road road = Run("pcm;;;file:road.wav", pcm.c_str(), cep.c_str(), label.c_str());
  ASSERT_EQ(road.open_rc, 0) << Dump();
  PAP_Dir.FrontEnd()->Query_samples_per_frame(&samples_per_frame_);
  int frames = 0;
  ExpectRecorded(road, label, &frames);
  if (HasFatalFailure()) return;

  // Default storage keeps the speech in a WAVE file with its cue list.
  const std::string stored = ReadFile(pcm);
  ASSERT_GT(stored.size(), 44u);
  EXPECT_EQ(stored.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(stored.compare(8, 4, "WAVE"), 0);
  EXPECT_EQ(audiotest::Le32(stored, 4) + 8, stored.size()) << "the header was completed";
  EXPECT_NE(stored.find("cue "), std::string::npos);
  // Whole cepstral vectors, at most one per frame of input.
  int channels = 0;
  PAP_Dir.FrontEnd()->Query_n_channels(&channels);
  ASSERT_GT(channels, 0);
  const std::string cepstra = ReadFile(cep);
  EXPECT_GT(cepstra.size(), 0u);
  EXPECT_EQ(cepstra.size() % (4u * channels), 0u);
  const std::size_t vectors = cepstra.size() / (4u * channels);
  EXPECT_LE(vectors, signal_.samples.size() / samples_per_frame_);

  EXPECT_EQ(PAP_Dir.Close_Session(), 0);
  EXPECT_EQ(PAP_Dir.loaded, 0);
  EXPECT_EQ(PAP_Dir.library, nullptr);
}

TEST_F(RoadTest, SixteenBitStorageKeepsEverySampleOfTheWav) {
  sysvset(SPCH_PCMFMT, "16bit");
  const int rate = FrontEndRate();
  ASSERT_GT(rate, 0);
  WriteInputWav(rate);
  const std::string pcm = run_.file("utt.pcm");
  const std::string label = run_.file("utt.lab");
  const Road road = Run("pcm;;;file:road.wav", pcm.c_str(), nullptr, label.c_str());
  ASSERT_EQ(road.open_rc, 0) << Dump();
  PAP_Dir.FrontEnd()->Query_samples_per_frame(&samples_per_frame_);
  int frames = 0;
  ExpectRecorded(road, label, &frames);
  if (HasFatalFailure()) return;

  // The engine's own format: a 16-byte header with the sample count (high
  // byte first), then the samples high byte first.
  const std::string stored = ReadFile(pcm);
  const std::size_t n = signal_.samples.size();
  ASSERT_EQ(stored.size(), 16 + 2 * n);
  EXPECT_EQ(stored.compare(0, 3, "PCM"), 0);
  const uint32_t count = uint32_t(uint8_t(stored[8])) << 24 | uint32_t(uint8_t(stored[9])) << 16 |
                         uint32_t(uint8_t(stored[10])) << 8 | uint32_t(uint8_t(stored[11]));
  EXPECT_EQ(count, n);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<int16_t>(uint16_t(uint8_t(stored[16 + 2 * i])) << 8 |
                                        uint8_t(stored[17 + 2 * i]));
    differ += v != signal_.samples[i] ? 1 : 0;
  }
  EXPECT_EQ(differ, 0u);
}

TEST_F(RoadTest, StoredLabelsReplayToTheSameRows) {
  const int rate = FrontEndRate();
  ASSERT_GT(rate, 0);
  WriteInputWav(rate);
  const std::string label = audio_dir() + "/road.lab";
  const Road recorded = Run("pcm;;;file:road.wav", nullptr, nullptr, label.c_str());
  ASSERT_EQ(recorded.open_rc, 0) << Dump();
  PAP_Dir.FrontEnd()->Query_samples_per_frame(&samples_per_frame_);
  int frames = 0;
  ExpectRecorded(recorded, label, &frames);
  if (HasFatalFailure()) return;
  const int speech = labels_.numSpeechFrames();
  const int width = PAP_Dir.front_end_width;
  ASSERT_EQ(PAP_Dir.Close_Session(), 0);

  // The stored-label front end takes its width from the environment. A
  // replay connects the library without a connection text: no device.
  SavedEnv ranks("NRANKS");
  setenv("NRANKS", std::to_string(width).c_str(), 1);
  const std::string again = run_.file("again.lab");
  const Road replay =
      Run("fes;;;road.lab", nullptr, nullptr, again.c_str());
  ASSERT_EQ(replay.open_rc, 0) << Dump();
  ASSERT_EQ(replay.start_rc, 0) << Dump();
  ASSERT_TRUE(replay.ended) << Dump();
  EXPECT_EQ(replay.alerts.back().frames, frames);
  EXPECT_EQ(labels_.numFrames(), frames);
  EXPECT_EQ(labels_.numSpeechFrames(), speech);
  EXPECT_EQ(ReadFile(again), ReadFile(label)) << "the replay writes the same rows again";
}

}  // namespace road_test

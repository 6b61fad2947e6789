#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "../server/fake_handlers.h"
#include "audio/barge_in.h"
#include "audio/pap_direct.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "frontend/trainer.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "server/notify_groups.h"
#include "standins/test_mic.h"

// A scripted audio library, a scripted front end and a server world for
// driving one PAP_Direct through its pass.
namespace pap_test {

// One AudioGetPCM answer: `bytes` bytes of the 16-bit sample `sample`
// (host order) and the flag word.
struct Delivery {
  Delivery(int b, int f = 0, int16_t s = 0) : bytes(b), flags(f), sample(s) {}
  // Delivers the bytes as they are.
  Delivery(std::vector<uint8_t> d, int f) : flags(f), data(std::move(d)) {}
  int bytes = 0;
  int flags = 0;
  int16_t sample = 0;
  std::vector<uint8_t> data;
};

// What the scripted library answers and what it was asked.
struct LibraryScript {
  std::deque<Delivery> deliveries;  // an empty script delivers nothing
  std::vector<int> asked;           // max of each AudioGetPCM
  int start_rc = 0;
  uint32_t start_time = 4321;
  int starts = 0;
  int stops = 0;
};
inline LibraryScript* g_library = nullptr;

extern "C" {
inline int ScriptGetPCM(void* buffer, int max, int* got, int* flags) {
  g_library->asked.push_back(max);
  *got = 0;
  *flags = 0;
  if (g_library->deliveries.empty()) return 0;
  Delivery d = g_library->deliveries.front();
  g_library->deliveries.pop_front();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Never writes past the engine's buffer, whatever it claims to deliver.
  int fill = d.bytes < max ? d.bytes : max;
  for (int i = 0; i + 1 < fill; i += 2) {
    out[i] = static_cast<uint8_t>(static_cast<uint16_t>(d.sample) & 0xff);
    out[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(d.sample) >> 8);
  }
  if (!d.data.empty()) {
    std::memcpy(out, d.data.data(), d.data.size() < static_cast<size_t>(max) ? d.data.size() : max);
    d.bytes = static_cast<int>(d.data.size());
  }
  *got = d.bytes;
  *flags = d.flags;
  return 0;
}
inline int ScriptStartRecording(uint32_t* start, int* descriptor) {
  ++g_library->starts;
  *start = g_library->start_time;
  *descriptor = -1;
  return g_library->start_rc;
}
inline int ScriptStopRecording() {
  ++g_library->stops;
  return 0;
}
}

struct LoadCall {
  int bytes;
  int freeze;
  int no_prompt;
  int external_silence;
};

// One label row as the front end hands it out.
struct Row {
  std::vector<int16_t> labels;  // W values
  int16_t mode;
  uint32_t energy;
};

inline Row Labelled(int width, int16_t first, int16_t mode) {
  Row r{std::vector<int16_t>(width), mode, 1000u + static_cast<uint32_t>(first)};
  for (int k = 0; k < width; ++k) r.labels[k] = static_cast<int16_t>(first + k);
  return r;
}
// A silence run of n frames; the labels after the second carry junk that
// the label file must not keep.
inline Row SilenceRun(int width, int16_t n) {
  Row r{std::vector<int16_t>(width, 77), 0, 0};
  r.labels[0] = -1;
  r.labels[1] = n;
  return r;
}

// A front end that records its loads and serves scripted label batches.
class FakeFrontEnd : public SigPro {
 public:
  FakeFrontEnd() {
    sample_rate = 22050;
    frames_per_block = 16;
    n_channels = 3;
  }

  void Query_framesPblock(int* frames) override { *frames = frames_per_block; }
  void Query_n_channels(int* channels) override { *channels = n_channels; }
  void Query_sample_rate(int* rate) override { *rate = sample_rate; }
  void Query_byte_order(int* order) override { *order = byte_order; }
  int FV_dimension() override { return 39; }

  int Start_Labeling(int save_mode) override {
    start_modes.push_back(save_mode);
    return 0;
  }
  int Stop_Labeling(int) override {
    ++stops;
    return 0;
  }
  int Load_PCM(const char* pcm, int bytes, int* speech_seen, int freeze, int* speech_start,
               int no_prompt, int external_silence) override {
    loads.push_back({bytes, freeze, no_prompt, external_silence});
    if (bytes >= 2) first_samples.push_back(static_cast<int16_t>(
                        static_cast<uint8_t>(pcm[0]) | (static_cast<uint8_t>(pcm[1]) << 8)));
    *speech_seen = speech;
    *speech_start = 42;
    if (statuses.empty()) return 0;
    int s = statuses.front();
    statuses.pop_front();
    return s;
  }
  int Frame_Is_Available(int* frames) override {
    *frames = batches.empty() ? 0 : static_cast<int>(batches.front().size());
    return (!batches.empty() || ended) ? 1 : 0;
  }
  int Get_Labels(int16_t** labels, int16_t** modes, uint32_t** energies) override {
    out_labels_.clear();
    out_modes_.clear();
    out_energies_.clear();
    if (!batches.empty()) {
      for (const Row& r : batches.front()) {
        out_labels_.insert(out_labels_.end(), r.labels.begin(), r.labels.end());
        out_modes_.push_back(r.mode);
        out_energies_.push_back(r.energy);
      }
      batches.pop_front();
    }
    *labels = out_labels_.data();
    *modes = out_modes_.data();
    *energies = out_energies_.data();
    return static_cast<int>(out_modes_.size());
  }
  // Each call hands out ceps_per_call vectors whose values count up.
  int Get_Ceps(float* buffer, int bytes) override {
    int k = ceps_per_call;
    if (k * n_channels * 4 > bytes) k = bytes / (n_channels * 4);
    for (int i = 0; i < k * n_channels; ++i) buffer[i] = static_cast<float>(next_cep_++);
    return k;
  }

  int byte_order = kLowByteFirst;
  int speech = 1;
  std::deque<int> statuses;  // Load_PCM results in turn, 0 after
  std::deque<std::vector<Row>> batches;
  bool ended = false;  // with no batch left, Get_Labels answers 0
  int ceps_per_call = 0;
  std::vector<LoadCall> loads;
  std::vector<int16_t> first_samples;
  std::vector<int> start_modes;
  int stops = 0;

 private:
  std::vector<int16_t> out_labels_;
  std::vector<int16_t> out_modes_;
  std::vector<uint32_t> out_energies_;
  int next_cep_ = 0;
};

class CountingTrainer : public Trainer {
 public:
  void newUtterance() override { ++utterances; }
  int utterances = 0;
};

// A world for one pass test: server records, a mailbox, a current client
// (engine errors, dummy results) and a watcher of levels and speech states,
// a current session with the fake front end and a label buffer, and a
// PAP_Direct of its own wired to the scripted library in raw mode.
class PassTest : public ::testing::Test {
 public:
  static constexpr int kWidth = 4;

 protected:
  static constexpr int kClient = 0x51;
  static constexpr int kWatcher = 0x52;
  // The request id the client's microphone-on hands to the driver.
  static constexpr char kClientRequestId[] = "-1~51~1";
  static constexpr int kPacketBytes = 4410;  // 100 ms at 22050 Hz

  void SetUp() override {
    g_library = &library;
    BargeIn = 0;
    levels.Set(Logfile::AUD, 3);
    levels.Set(Logfile::API, 2);
    session().setKnob(&knob);
    session().setlabelBuf(&lb);
    lb.setSession(&session());
    ASSERT_EQ(lb.initBuffer(1, 900, kWidth), 0);
    session().setLabel_Source(&fe);
    client = world.Add(kClient, &client_peer);
    watcher = world.Add(kWatcher, &watcher_peer);
    ASSERT_GE(watcher, 0);
    for (int16_t item : {kNotifyAudioLevel, kNotifyEngineState})
      ASSERT_EQ(Register_Notification(kWatcher, world.Handle(watcher), item, 1), 0);
    world.Current(client);
    wsi_parms.services_mask = 0x203;

    pap.entries.AudioGetPCM = &ScriptGetPCM;
    pap.entries.AudioStartRecording = &ScriptStartRecording;
    pap.entries.AudioStopRecording = &ScriptStopRecording;
    pap.audio_type = kAudioTypePcm;
    pap.packet_header_bytes = 0;
    pap.packet_data_bytes = kPacketBytes;
    pap.packet_size = kPacketBytes;
    pap.packets_in_ring = PAP_Direct::kRingSpanBytes / kPacketBytes + 1;
    pap.ring_bytes = pap.packets_in_ring * kPacketBytes;
    pap.pcm_buffer.assign(pap.ring_bytes, 0);
    pap.swap_buffer.assign(pap.ring_bytes, 0);
    pap.big_buffer.assign(2 * static_cast<size_t>(pap.ring_bytes), 0);
    pap.cep_buffer.assign(4096, 0);
    pap.law = PAP_Direct::kLawLinear;
    pap.front_end_width = kWidth;
    pap.alerts_enabled = 1;
    pap.notify_audio_level = 1;
  }
  void TearDown() override {
    session().setLabel_Source(nullptr);
    session().setlabelBuf(nullptr);
    session().setTrainer(nullptr);
    session().setKnob(nullptr);
    g_library = nullptr;
    BargeIn = 0;
  }

  Session& session() { return world.session; }

  // Starts an utterance of the client with the given files; asserts
  // success.
  void Start(const char* label = nullptr, const char* cep = nullptr, int save = 0) {
    unsigned start = 0;
    ASSERT_EQ(pap.Start_Processing(kClientRequestId, nullptr, cep, label, save, 7, &start), 0);
    ASSERT_EQ(start, library.start_time);
    Set_Test_Mic(true);
  }

  // Messages of a type waiting for the watcher or the client.
  std::vector<SpchMsgPtr> Received(int peer, int32_t type) {
    std::vector<SpchMsgPtr> out;
    for (SpchMsgPtr& m : server_test::ClientWorld::Drain(peer))
      if (m->type() == static_cast<uint32_t>(type)) out.push_back(std::move(m));
    return out;
  }
  // Audio levels the watcher saw, in order.
  std::vector<int> Levels() {
    std::vector<int> out;
    for (const SpchMsgPtr& m : Received(watcher_peer, TQ_AUDIO_LEVEL))
      out.push_back(m->I16(tq_audio_level_msg::kVolume));
    return out;
  }
  // Fills the label buffer until `free` frames of room are left.
  void LeaveRoom(int free) {
    int n = lb.numFree() - free;
    std::vector<int16_t> labels(static_cast<size_t>(n) * kWidth, 3);
    std::vector<uint32_t> energies(static_cast<size_t>(n), 1);
    ASSERT_EQ(lb.writeLabels(labels.data(), n, 0, energies.data()), n);
    ASSERT_EQ(lb.numFree(), free);
  }
  bool Noted(const std::string& call) const { return world.recorder.Called(call); }

  server_test::ClientWorld world;
  fixtures::TraceLevels levels;
  fixtures::LogCapture cap;
  LibraryScript library;
  Knob knob;
  labelBuffer lb;
  FakeFrontEnd fe;
  PAP_Direct pap;
  int client = -1;
  int watcher = -1;
  int client_peer = -1;
  int watcher_peer = -1;
};

}  // namespace pap_test

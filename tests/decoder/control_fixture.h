#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../server/wsi_test_util.h"
#include "dc_session_fixture.h"
#include "decoder/dc_control.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"
#include "decoder/decoder_search_side.h"
#include "decoder/dc_clients.h"
#include "fixtures/log_capture.h"
#include "fixtures/planted_labels.h"
#include "fixtures/trace_levels.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "planted_words.h"
#include "protocol/internal_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/search_hooks.h"
#include "server/server_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"

// Decoding control over the toy task's decoder session: the client of the
// session attached to a mailbox, the decoder's posts recorded instead of
// sent, its alarm read from the session's label buffer, and a clock the
// test sets. Steps run when the test hands the recorded posts back.
namespace control_fixture {

using dc_session_fixture::kClient;
using dc_session_fixture::kClientId;
using dc_session_fixture::PassingScores;
using dc_session_fixture::SearchSide;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

using planted_words::kLeadSilence;
using planted_words::kTrailSilence;
constexpr double kMsPerFrame = 10.0;
// Posts a short utterance never needs.
constexpr int kMostPosts = 2000;

class ControlEnv final : public DecoderEnv {
 public:
  explicit ControlEnv(labelBuffer* labels) : labels_(labels), previous_(InstallDecoderEnv(this)) {}
  ~ControlEnv() override { InstallDecoderEnv(previous_); }
  ControlEnv(const ControlEnv&) = delete;
  ControlEnv& operator=(const ControlEnv&) = delete;

  void ReadClock(time_model* reading) override { *reading = clock; }
  uint32_t ClientClockMs() override { return client_ms; }
  uint32_t PeakPrivateBytes() override { return 0; }
  uint32_t PeakSharedBytes() override { return 0; }
  int UtteranceFrames() override { return labels_->numFrames(); }
  int LabelAlarm() override { return labels_->queryAlarm() != 0 ? 1 : 0; }
  void PostStartIteration(int request) override { posts.push_back(request); }

  time_model clock{};
  uint32_t client_ms = 0;
  std::vector<int> posts;

 private:
  labelBuffer* labels_;
  DecoderEnv* previous_;
};

// A label alert as the audio side posts it.
inline SpchMsgPtr Alert(int utterance, int frames, uint32_t flags) {
  SpchMsgPtr m = make_spch_msg_with_data_area(0);
  std::memcpy(m->bytes(), kMsgMagic, sizeof kMsgMagic);
  m->SetU32(msg_hdr::kLength, kMsgHeaderSize);
  m->SetU32(msg_hdr::kType, static_cast<uint32_t>(TQ_ALERT_MSG));
  m->SetI32(tq_alert_msg::kUttno, utterance);
  m->SetI32(tq_alert_msg::kLabelsWritten, frames);
  m->SetU32(tq_alert_msg::kFlags, flags);
  return m;
}

class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    TaskSetup setup;
    setup.aid_extra = PassingScores();
    Open(setup);
  }
  void TearDown() override {
    task_.session.setKnob(nullptr);
    dc_iter(-1);
    ResetIterState();
    DropExcludePhrases();
  }

  void Open(const TaskSetup& setup) {
    ASSERT_TRUE(task_.Write(setup));
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
    task_.session.setmsecs_per_frame(kMsPerFrame);
    knob_.automatic = 0;
    task_.session.setKnob(&knob_);
    record_ = harness_.AddClient(kClient, &peer_);
    ASSERT_GE(record_, 0);
    ResetIterState();
    // The client has the focus and runs: its vocabularies take part.
    ASSERT_EQ(Clients.Enable(kClient, 0), 0);
    ASSERT_EQ(Clients.Run(kClient), 1);
  }

  // A command vocabulary of the client with the given words, enabled.
  DC_Vocab* Command(const char* name, const std::vector<const char*>& words) {
    int count = -1;
    return planted_words::Command(name, words, &count);
  }

  int16_t Phone(char name) { return planted_words::Phone(task_, name); }
  // The words, a phone a letter, between silences, gap frames of silence
  // between two words; ends gets the frame after each word.
  fixtures::PlantedLabels Planted(const std::vector<std::string>& words, int gap, std::vector<int>* ends = nullptr) {
    return planted_words::Plant(task_, words, gap, nullptr, ends);
  }
  // The whole utterance in the label buffer, as the audio pass leaves it.
  void Plant(const std::vector<std::string>& words, int gap, std::vector<int>* ends = nullptr) {
    planted_words::WriteUtterance(task_, Planted(words, gap, ends));
  }

  // The spoken words of the path ending at s, oldest first.
  static std::vector<std::string> Words(const sel* s) { return planted_words::SpokenWords(s); }
  // The words of the last path firmed.
  static std::vector<std::string> Firmed() { return Words(firmup_state().bestselP); }

  // Hands the recorded posts back one by one as the loop would, until none
  // is left or the decoder is idle; the posts handed back.
  int Drive() {
    int served = 0;
    while (!env_.posts.empty() && served < kMostPosts) {
      env_.posts.erase(env_.posts.begin());
      ++served;
      Start_Iteration(nullptr);
    }
    return served;
  }

  fixtures::TraceLevels levels_;
  ToyTask task_;
  SearchSide search_;
  ControlEnv env_{&task_.labels};
  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  Knob knob_;
  int record_ = -1;
  int peer_ = -1;
};

}  // namespace control_fixture

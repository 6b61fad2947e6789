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
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

constexpr int kLeadSilence = 30;
constexpr int kTrailSilence = 40;
constexpr double kMsPerFrame = 10.0;
// Posts a short utterance never needs.
constexpr int kMostPosts = 2000;

// The toy task's rejection and quality settings: its planted words score
// below the model's defaults, and a phrase's one-phone "a" lower still, its
// match ending where its silence begins.
inline std::vector<acoustic_fixture::StanzaLine> PassingScores() {
  return {{"Parameters", "FM Paced Path Cutoff", "-15"},
          {"Parameters", "DC-bad-dm-score", "-35"},
          {"Parameters", "DC-good-dm-score", "-25"},
          {"Parameters", "DC-average-dm-score", "-30"}};
}

class ControlEnv final : public DecoderEnv {
 public:
  explicit ControlEnv(labelBuffer* labels) : labels_(labels), previous_(InstallDecoderEnv(this)) {}
  ~ControlEnv() override { InstallDecoderEnv(previous_); }
  ControlEnv(const ControlEnv&) = delete;
  ControlEnv& operator=(const ControlEnv&) = delete;

  void ReadClock(time_model* reading) override { *reading = clock; }
  uint32_t PeakPrivateBytes() override { return 0; }
  uint32_t PeakSharedBytes() override { return 0; }
  int UtteranceFrames() override { return labels_->numFrames(); }
  int LabelAlarm() override { return labels_->queryAlarm() != 0 ? 1 : 0; }
  void PostStartIteration(int request) override { posts.push_back(request); }

  time_model clock{};
  std::vector<int> posts;

 private:
  labelBuffer* labels_;
  DecoderEnv* previous_;
};

// The decoder's answers to the matches and vocabularies while alive.
class SearchSide {
 public:
  SearchSide() : previous_(InstallSearchDecoder(&side_)) {}
  ~SearchSide() { InstallSearchDecoder(previous_); }
  SearchSide(const SearchSide&) = delete;
  SearchSide& operator=(const SearchSide&) = delete;

 private:
  DecoderSearchSide side_;
  SearchDecoder* previous_;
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
    std::vector<_TQ_VOCWORD> records;
    for (const char* w : words) {
      _TQ_VOCWORD r{};
      r.spelling = w;
      r.spelling_len = static_cast<int16_t>(std::strlen(w) + 1);
      records.push_back(r);
    }
    int count = -1;
    _TQ_VOCWORD* missing = nullptr;
    const int rc = VOC_Dir.Define_Vocab(kClient, name, static_cast<int>(records.size()), records.data(), &count,
                                        &missing);
    tq_delete(missing);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Vocab_List.SetState(name, kClient, 100), 0);
    return Vocab_List.Find(name, kClient, 0);
  }

  int16_t Phone(char name) {
    const char text[2] = {name, '\0'};
    return static_cast<int16_t>(task_.session.getProtData().ProtBsfTrans->Phone(text));
  }
  // The words, a phone a letter, between silences, gap frames of silence
  // between two words; ends gets the frame after each word.
  fixtures::PlantedLabels Planted(const std::vector<std::string>& words, int gap, std::vector<int>* ends = nullptr) {
    std::vector<int16_t> fillers;
    for (char c : std::string("edbiou#")) fillers.push_back(Phone(c));
    fixtures::PlantedLabels p(*task_.session.getProtData().ProtBsfTrans, task_.labels.numRanks(), fillers);
    p.Silence(kLeadSilence);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0 && gap > 0) p.Silence(gap);
      std::vector<int16_t> phones;
      for (char c : words[i]) phones.push_back(Phone(c));
      p.Phones(phones);
      if (ends != nullptr) ends->push_back(p.frames());
    }
    p.Silence(kTrailSilence);
    return p;
  }
  // The whole utterance in the label buffer, as the audio pass leaves it.
  void Plant(const std::vector<std::string>& words, int gap, std::vector<int>* ends = nullptr) {
    const fixtures::PlantedLabels p = Planted(words, gap, ends);
    task_.labels.startUtterance();
    std::vector<uint32_t> energies(static_cast<std::size_t>(p.frames()), 100);
    ASSERT_EQ(task_.labels.writeLabels(p.rows().data(), p.frames(), 0, energies.data()), p.frames());
    task_.labels.stopUtterance();
  }

  // The spoken words of the path ending at s, oldest first.
  static std::vector<std::string> Words(const sel* s) {
    std::vector<std::string> out;
    for (; s != nullptr; s = s->from) {
      if ((s->flags & (kNotSpoken | sel::kSilenceWord | sel::kMumbleWord)) != 0 || s->bsf == -1) continue;
      DC_Vocab* v = Vocab_List.Get(s->voc);
      const char* spelling = v != nullptr ? v->Spelling(s->word) : nullptr;
      out.insert(out.begin(), spelling != nullptr ? spelling : "?");
    }
    return out;
  }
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

#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dc_session_fixture.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/dc_silence.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_search_side.h"
#include "fixtures/planted_labels.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/trace_levels.h"
#include "frontend/knob.h"
#include "planted_words.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/search_hooks.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"

// The search over the toy task with its real matches and language models:
// a decoder session over the toy model, labels planted for words between
// silences, the leading silence walked by dc_silence, then search steps
// driven directly until the end of the utterance.
namespace toy_search_fixture {

using dc_session_fixture::kClient;
using dc_session_fixture::kClientId;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

using planted_words::kLeadSilence;
using planted_words::kTrailSilence;
// Two frames an arc, three arcs a phone.
constexpr int kFramesPerPhone = 6;
// Steps a short utterance never needs.
constexpr int kMostSteps = 400;
constexpr int kMostSilenceSteps = 50;

// The decoder's answers to the matches and vocabularies, with the one
// client of the task running and focused: decoding control, which would
// start the client, comes later.
class FocusedClientDecoder final : public SearchDecoder {
 public:
  FocusedClientDecoder() : previous_(InstallSearchDecoder(this)) {}
  ~FocusedClientDecoder() override { InstallSearchDecoder(previous_); }
  FocusedClientDecoder(const FocusedClientDecoder&) = delete;
  FocusedClientDecoder& operator=(const FocusedClientDecoder&) = delete;

  void dc_timechrg(int category, int count) override { side_.dc_timechrg(category, count); }
  void dc_delete(sel* element) override { side_.dc_delete(element); }
  void dc_iter(int vocabulary) override { side_.dc_iter(vocabulary); }
  bool AfterFirmup() const override { return side_.AfterFirmup(); }
  void SetAfterFirmup(bool on) override { side_.SetAfterFirmup(on); }
  int ClientsIterate() override {
    walked_ = false;
    return 1;
  }
  int ClientsNext(int* aboveFocus) override {
    if (aboveFocus != nullptr) *aboveFocus = walked_ ? 0 : 1;
    if (walked_) return 0;
    walked_ = true;
    return kClient;
  }
  int ClientIsActive(int client) override { return client == kClient ? 1 : 0; }

 private:
  DecoderSearchSide side_;
  SearchDecoder* previous_;
  bool walked_ = false;
};

// What a run of steps ended with.
struct Steps {
  int last = -1;  // the last step's code
  int count = 0;  // steps run
  std::vector<int> codes;
};

// The toy task's session opened with the given setup, labels planted by
// the test, the utterance's first stack and its leading silence walked.
class ToySearch : public ::testing::Test {
 protected:
  void TearDown() override {
    task_.session.setKnob(nullptr);
    dc_iter(-1);
    ResetIterState();
    dc_free(nullptr);
  }

  // Writes and opens the task; the "text" vocabulary is scored by the toy
  // trigram when trigram is set.
  void Open(bool trigram) {
    TaskSetup setup;
    // The model's default paced cutoff lets no word through; a paced
    // search needs the model to set one, here that of dynamic trees.
    setup.aid_extra = {{"Parameters", "FM Paced Path Cutoff", "-15"}};
    if (trigram)
      setup.vocabulary = [](const std::string& dir) { return fixtures::toy_text::TrigramVocabulary(dir); };
    ASSERT_TRUE(task_.Write(setup));
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
    // The recognizer's start handler gives the session its knob; here it
    // stays balanced.
    knob_.automatic = 0;
    task_.session.setKnob(&knob_);
    ResetIterState();
  }
  // A command vocabulary of the client with the given words, enabled.
  DC_Vocab* Command(const char* name, const std::vector<const char*>& words) {
    int count = -1;
    DC_Vocab* v = planted_words::Command(name, words, &count);
    EXPECT_EQ(count, 0);
    return v;
  }
  // Enables the task's "text" vocabulary.
  DC_Vocab* Text() {
    EXPECT_GE(Vocab_List.SetState("text", kClient, 100), 0);
    return Vocab_List.Find("text", kClient, 0);
  }

  int16_t Phone(char name) { return planted_words::Phone(task_, name); }
  BsfTrans* trans() { return task_.session.getProtData().ProtBsfTrans; }
  // Label rows with the given filler phones ranked below a planted one, in
  // that order, the silence phone's labels last.
  fixtures::PlantedLabels Planter() { return planted_words::Planter(task_, fillers_); }
  // Silence, the words spelled a phone a letter with gap frames of silence
  // between them, silence; the whole utterance goes into the label buffer.
  // ends gets the planted end of each word (the first frame after it).
  void Plant(const std::vector<std::string>& words, int gap, std::vector<int>* ends = nullptr) {
    planted_words::WriteUtterance(task_, planted_words::Plant(task_, words, gap, nullptr, ends, fillers_));
  }
  // The first stack of the utterance at frame 0, its boundary walked past
  // the leading silence.
  void StartUtterance() {
    pathx* px = &dc_path_record;
    px->time = 0;
    dc_istack(&dc_context, px);
    ASSERT_NE(px->stk, nullptr);
    int rc = kSilenceMoved;
    for (int i = 0; i < kMostSilenceSteps && px->stk->bndy.silence != 0; ++i) {
      rc = dc_silence(px, 0);
      ASSERT_TRUE(rc == kSilenceMoved || rc == kSilenceWait) << rc;
    }
    ASSERT_EQ(px->stk->bndy.silence, 0) << "still in silence at " << px->stk->bndy.lb;
  }
  // One search step.
  int Step() { return dc_iter(&dc_path_record, trans()); }
  // Steps until the end of the utterance or a step that neither goes on
  // nor waits.
  Steps StepToEnd() {
    Steps s;
    for (; s.count < kMostSteps; ++s.count) {
      s.last = Step();
      s.codes.push_back(s.last);
      if (s.last != kIterOk && s.last != kIterNeedFes) {
        ++s.count;
        break;
      }
    }
    return s;
  }

  // The whole search of words planted between silences over the enabled
  // vocabularies: the finished search is the stack list of deco_parms and
  // dc_path_record, for dc_path and what follows it.
  Steps SearchPlanted(const std::vector<std::string>& words, int gap) {
    ends_.clear();
    Plant(words, gap, &ends_);
    StartUtterance();
    if (::testing::Test::HasFatalFailure()) return {};
    return StepToEnd();
  }

  // The best of the paths the last step left (the highest lik), null when
  // there is none.
  static sel* BestPath() {
    const pathx& px = dc_path_record;
    sel* best = nullptr;
    for (int i = 0; i < px.count; ++i) {
      sel* s = px.paths[i];
      if (s != nullptr && (best == nullptr || s->lik > best->lik)) best = s;
    }
    return best;
  }

  // The spelling of the spoken words of the path ending at s, oldest first:
  // no context entries, silence, mumble or entries without acoustics.
  static std::vector<std::string> Words(const sel* s) { return planted_words::SpokenWords(s); }

  fixtures::TraceLevels levels_;
  ToyTask task_;
  FocusedClientDecoder decoder_;
  Knob knob_;
  // A vowel ranks right below a planted phone, then the consonants: a word
  // that misses a consonant keeps a score, clearly below the planted
  // word's.
  std::string fillers_ = "edbiou#";
  // Planted end of each word of the last SearchPlanted.
  std::vector<int> ends_;
};

}  // namespace toy_search_fixture

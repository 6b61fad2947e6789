#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "fake_baseforms.h"
#include "fixtures/planted_labels.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "frontend/label_buffer.h"
#include "match/fm_host.h"
#include "match/fm_item.h"
#include "match/match_vocabularies.h"
#include "server/search_hooks.h"
#include "server/session.h"

namespace fmhost_test {

// Counts the fast match's timing charges.
class ChargeCounter : public SearchDecoder {
 public:
  void dc_timechrg(int category, int count) override {
    if (category != kFastMatch) return;
    ++charges;
    last = count;
  }
  int charges = 0;
  int last = 0;
};

// A generated model set's toy phone model loaded into a current session with
// a real label buffer, a fast match over it and a toy tree built from words.
class ToyHostTest : public ::testing::Test {
 protected:
  using Words = std::vector<std::pair<int, std::string>>;

  // The model, the session and its label buffer.
  void LoadModel() {
    FM_Host::ResetState();
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    ASSERT_EQ(data_.Load(session_, acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid), 0);
    ranks_ = options_.ranks_per_frame;
    ASSERT_EQ(lb_.initBuffer(8, 100, ranks_), 0);
    lb_.startUtterance();
    session_.setlabelBuf(&lb_);
    previous_session_ = setSessionState(&session_);
  }
  // The host; a toy list is always short, so no poor-match rematch unless a
  // test asks for it.
  void MakeHost() {
    host_ = std::make_unique<FM_Host>(&data_.resolver(), &data_.trans(), &data_.ranks());
    host_->bad_list_length = 0;
  }
  // tree_ over lexemes 0 .. lexemes - 1, words spelled one phone a letter.
  void BuildTree(const Words& words, int lexemes) {
    std::vector<int> ids(static_cast<std::size_t>(lexemes), -1);
    for (const auto& [lex, spelling] : words) {
      std::vector<int16_t> phones;
      for (char c : spelling) phones.push_back(Phone(std::string(1, c)));
      forms_.Add(lex, phones);
      ids[static_cast<std::size_t>(lex)] = lex;
    }
    ASSERT_EQ(tree_.Define_Vocab(lexemes, ids.data(), 0, &forms_, &data_.trans()), FM_Item::kReady);
  }
  void Install(MatchVocabularies* vocabularies) {
    previous_vocabs_ = InstallMatchVocabularies(vocabularies);
    previous_decoder_ = InstallSearchDecoder(&charges_);
  }
  void TearDown() override {
    InstallSearchDecoder(previous_decoder_);
    InstallMatchVocabularies(previous_vocabs_);
    host_.reset();
    setSessionState(previous_session_);
    session_.setlabelBuf(nullptr);
    FM_Host::ResetState();
    FM_Class::Work().start = nullptr;
    FM_Class::Work().labels = nullptr;
    FM_Class::Work().numFrames = 0;
  }

  int16_t Phone(const std::string& name) { return static_cast<int16_t>(data_.trans().Phone(name.c_str())); }
  void Write(const fixtures::PlantedLabels& p) {
    std::vector<uint32_t> energies(static_cast<std::size_t>(p.frames()), 100);
    ASSERT_EQ(lb_.writeLabels(p.rows().data(), p.frames(), 0, energies.data()), p.frames());
  }
  static bndy At(int lb, int mlb) {
    bndy b{};
    b.count = 1;
    b.lb = lb;
    b.mlb = mlb;
    return b;
  }
  // Entries of vocabulary v (its place in the last match's list).
  std::vector<FM_ScoreStruct> Results(int v = 0) {
    int* cum = nullptr;
    FM_ScoreStruct* scores = nullptr;
    host_->Get_Matched(&cum, &scores);
    return std::vector<FM_ScoreStruct>(scores + cum[v], scores + cum[v + 1]);
  }

  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  Session session_;
  Session* previous_session_ = nullptr;
  fixtures::ToyAcousticData data_;
  labelBuffer lb_;
  int ranks_ = 0;
  fmtest::FakeBaseforms forms_;
  FM_Item tree_{0, "toy"};
  ChargeCounter charges_;
  MatchVocabularies* previous_vocabs_ = nullptr;
  SearchDecoder* previous_decoder_ = nullptr;
  std::unique_ptr<FM_Host> host_;
};

}  // namespace fmhost_test

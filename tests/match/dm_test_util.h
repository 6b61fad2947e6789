#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_baseforms.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "match/phone_translator_view.h"
#include "match/rank_data.h"
#include "rank_model.h"
#include "server/search_hooks.h"
#include "server/search_records.h"
#include "server/session.h"

namespace dm_test {

// Phones 0 "^" (boundary), 1 "X" (silence), then "a", "b", "c", "d"; phone p
// has arcs 3p .. 3p + 2 with one alloarc each, so alloarc = arc.
class DmTranslator : public PhoneTranslatorView {
 public:
  static constexpr int kPhones = 6;
  DmTranslator() {
    num_phones_ = kPhones;
    num_arcs_ = 3 * kPhones;
    num_alloarcs_ = 3 * kPhones;
    max_alloarcs_per_phone_ = 3;
    for (int a = 0; a < num_arcs_; ++a) {
      arcs_[a] = static_cast<int16_t>(a);
      phones_[a] = static_cast<int16_t>(a / 3);
    }
    alloarc_arc_ = arcs_;
    arc_phone_ = phones_;
    boundary_phone = 0;
    silence_phone = 1;
  }
  int Phones2Alloarcs(int n, const int16_t* phones, int16_t* out) const override {
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) out[3 * i + k] = static_cast<int16_t>(3 * phones[i] + k);
    return 3 * n;
  }
  int ContextBounds(int& left, int& right) const override {
    left = 1;
    right = 1;
    return 0;
  }
  const char* PhoneName(int16_t p) const override {
    static const char* names[kPhones] = {"^", "X", "a", "b", "c", "d"};
    return p >= 0 && p < kPhones ? names[p] : nullptr;
  }
  int PhoneNumber(const char*) override { return -1; }
  bool IsActivePhone(int16_t) const override { return true; }

  // Alloarcs of a word spelled with the phone letters.
  static std::vector<int16_t> Arcs(const std::string& word) {
    std::vector<int16_t> v;
    for (char c : word) {
      const int p = c == 'X' ? 1 : c - 'a' + 2;
      for (int k = 0; k < 3; ++k) v.push_back(static_cast<int16_t>(3 * p + k));
    }
    return v;
  }

 private:
  int16_t arcs_[3 * kPhones] = {};
  int16_t phones_[3 * kPhones] = {};
};

// Records the decoder calls the detailed match makes.
class WatchDecoder : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
  void dc_delete(sel* s) override { deleted.push_back(s); }
  bool AfterFirmup() const override { return after_firmup; }
  void SetAfterFirmup(bool on) override { after_firmup = on; }
  std::vector<sel*> deleted;
  bool after_firmup = false;
};

// A current session with a label buffer, a decoder stand-in and the
// translator; the queue is emptied before and after.
class DmFixture : public ::testing::Test {
 public:
  static constexpr int kRanks = 5;

 protected:
  void SetUp() override {
    ASSERT_EQ(buffer_.initBuffer(8, 100, kRanks), 0);
    buffer_.startUtterance();
    session_.setlabelBuf(&buffer_);
    previous_session_ = setSessionState(&session_);
    previous_decoder_ = InstallSearchDecoder(&decoder_);
  }
  void TearDown() override {
    if (active_ != nullptr) active_->resetMatch();
    detailedMatch::dmState = 0;
    InstallSearchDecoder(previous_decoder_);
    setSessionState(previous_session_);
    session_.setlabelBuf(nullptr);
    detailedMatch::labels = nullptr;
    detailedMatch::fen_vec_len = 0;
  }
  // frames frames with top on top (the other ranks name alloarc 0).
  void WriteRun(int16_t top, int frames) {
    std::vector<int16_t> rows;
    for (int f = 0; f < frames; ++f) {
      rows.push_back(top);
      for (int r = 1; r < kRanks; ++r) rows.push_back(0);
    }
    std::vector<uint32_t> energies(static_cast<size_t>(frames), 100);
    ASSERT_EQ(buffer_.writeLabels(rows.data(), frames, 0, energies.data()), frames);
  }
  // Frames following a word: each alloarc on top for per frames.
  void WriteWord(const std::string& word, int per) {
    for (int16_t a : DmTranslator::Arcs(word)) WriteRun(a, per);
  }
  static bndy At(int lb, int count = 1) {
    bndy b{};
    b.count = static_cast<int16_t>(count);
    b.lb = lb;
    b.mlb = lb;
    return b;
  }
  static sel Selection(int bsf, int word, int voc, int path, int16_t fm) {
    sel s{};
    s.bsf = bsf;
    s.word = word;
    s.voc = static_cast<int16_t>(voc);
    s.mark = path;
    s.fm = fm;
    return s;
  }

  Session session_;
  Session* previous_session_ = nullptr;
  labelBuffer buffer_;
  WatchDecoder decoder_;
  SearchDecoder* previous_decoder_ = nullptr;
  DmTranslator trans_;
  fmtest::FakeBaseforms forms_;
  detailedMatch* active_ = nullptr;  // emptied at the end
};

// The rank files of RankModel over the translator's arcs, with "Parameters"
// lines for the engine.
struct DmModel {
  explicit DmModel(int ranks = DmFixture::kRanks) : model(3 * DmTranslator::kPhones, ranks) {}

  std::unique_ptr<Resolve> Open(PhoneTranslatorView* trans, RankData* ranks) {
    std::vector<acoustic_fixture::StanzaLine> lines = {{"Parameters", "Other", "1"}};
    for (const auto& kv : parameters) lines.push_back({"Parameters", kv.first, kv.second});
    for (const auto& kv : model.keys) lines.push_back({"Ranks", kv.first, kv.second});
    bool ok = fixtures::WriteFile(model.dir.file("model.ini"), acoustic_fixture::StanzaText(lines)) &&
              fixtures::WriteFile(model.dir.file("model.tls"), model.tail) &&
              fixtures::WriteFile(model.dir.file("model.rnk"), model.prob) &&
              fixtures::WriteFile(model.dir.file("model.trn"), model.trans);
    EXPECT_TRUE(ok);
    auto r = std::make_unique<Resolve>("dm test", 4, 1);
    if (!ok || r->open(model.dir.file("model.ini").c_str(), kStanzaReadOnly) != 0) return nullptr;
    EXPECT_EQ(ranks->Init(trans, r.get()), 0);
    return r;
  }

  match_test::RankModel model;
  std::vector<std::pair<std::string, std::string>> parameters;
};

// A fixture with a real engine over DmModel's rank tables; tests set
// model_.parameters before Build().
class EngineFixture : public DmFixture {
 protected:
  void Build() {
    resolve_ = model_.Open(&trans_, &ranks_);
    ASSERT_NE(resolve_, nullptr);
    engine_ = std::make_unique<dm>(resolve_.get(), &trans_, &ranks_);
    active_ = engine_.get();
  }
  void TearDown() override {
    DmFixture::TearDown();
    engine_.reset();
  }

  DmModel model_;
  RankData ranks_;
  std::unique_ptr<Resolve> resolve_;
  std::unique_ptr<dm> engine_;
};

}  // namespace dm_test

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "fixtures/planted_labels.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "server/search_hooks.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

// The toy acoustic model in a current session with a label buffer, and
// either the real detailed match or a scripted one, for the builder's
// recorded-word steps.
namespace addword_acoustic {

// A detailed match whose scores come from a script over each record's
// alloarc count; it answers only the batch it was last given.
class ScriptedMatch : public detailedMatch {
 public:
  struct Answer {
    int32_t status = dmResStruct::DONE;
    int32_t score = 0;
  };
  ScriptedMatch(Resolve* r, PhoneTranslatorView* t) : detailedMatch(r, t) {}
  int16_t getRankProb(int16_t) override { return 0; }
  int16_t getSelfTrans(int16_t) override { return 0; }
  int16_t getForwardTrans(int16_t) override { return 0; }
  int runMatch(bndy*, int records) override {
    ++runs;
    queued_at_run = QueueLength();
    for (int i = 0; i < records; ++i) {
      const Answer a = script ? script(res[i].alloarcs[-1]) : Answer{};
      res[i].status = a.status;
      res[i].score = a.score;
    }
    return code;
  }
  int runMumbleMatch(bndy*) override { return runSilenceMatchScripted(mumbles); }
  int runSilenceMatch(bndy*) override { return runSilenceMatchScripted(silences); }
  int continueMatch(bndy*) override { return 0; }

  // Silence and mumble results in the order they are asked for; none left
  // answers as the end of the labels.
  struct Record {
    int32_t status = dmResStruct::DONE;
    int32_t firstEnd = 0;
    int32_t bestEnd = 0;
    int16_t profileLen = 5;
  };
  int runSilenceMatchScripted(std::vector<Record>& queue) {
    if (queue.empty()) return kNONE;
    const Record r = queue.front();
    queue.erase(queue.begin());
    res[0].status = r.status;
    res[0].firstEnd = r.firstEnd;
    res[0].bestEnd = r.bestEnd;
    res[0].profileLen = r.profileLen;
    res[0].profile = profile_;
    return 0;
  }

  std::function<Answer(int alloarcs)> script;
  std::vector<Record> silences;
  std::vector<Record> mumbles;
  int code = 0;
  int runs = 0;
  int queued_at_run = 0;

 private:
  int16_t profile_[bndy::kMaxScores] = {};
};

// A front end whose labels are planted rows: a frame's first cepstral
// value names its row, its last is its energy.
class PlantedFrontEnd : public SigPro {
 public:
  PlantedFrontEnd() {
    frames_per_block = 4;
    n_channels = 3;
  }
  int Cep_To_Ranks(float* ceps, int count, int16_t** labels, int* rows) override {
    if (fail || ranks < 1) return -1;
    auto* out = new int16_t[static_cast<std::size_t>(std::max(count, 1) * ranks)];
    for (int f = 0; f < count; ++f) {
      const int row = static_cast<int>(ceps[static_cast<std::size_t>(f * n_channels)]);
      for (int r = 0; r < ranks; ++r) {
        const std::size_t from = static_cast<std::size_t>(row * ranks + r);
        out[f * ranks + r] = from < planted.size() ? planted[from] : 0;
      }
    }
    *labels = out;
    *rows = count;
    return 0;
  }
  std::vector<int16_t> planted;
  int ranks = 0;
  bool fail = false;
};

// Plain cepstra of frames: value 0 the frame's row, the last its energy.
inline bool WriteCeps(const std::string& path, int frames, const std::vector<float>& energy = {},
                      int d = 3) {
  std::vector<float> values;
  for (int f = 0; f < frames; ++f) {
    values.push_back(static_cast<float>(f));
    for (int k = 1; k < d - 1; ++k) values.push_back(0.0f);
    values.push_back(static_cast<std::size_t>(f) < energy.size() ? energy[static_cast<std::size_t>(f)] : 0.0f);
  }
  return fixtures::WriteFile(path, std::string(reinterpret_cast<const char*>(values.data()),
                                               values.size() * sizeof(float)));
}

class QuietDecoder : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
};

class ToyModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    ASSERT_EQ(data_.Load(session_, acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid), 0);
    ASSERT_EQ(buffer_.initBuffer(8, 100, options_.ranks_per_frame), 0);
    buffer_.startUtterance();
    session_.setlabelBuf(&buffer_);
    previous_session_ = setSessionState(&session_);
    previous_decoder_ = InstallSearchDecoder(&decoder_);
    front_.ranks = options_.ranks_per_frame;
    session_.setLabel_Source(&front_);
    session_.setmsecs_per_frame(10.0);
  }
  void TearDown() override {
    session_.setLabel_Source(nullptr);
    if (session_.getDM() != nullptr) session_.getDM()->resetMatch();
    session_.setDM(nullptr);
    detailedMatch::dmState = 0;
    detailedMatch::labels = nullptr;
    detailedMatch::fen_vec_len = 0;
    real_.reset();
    scripted_.reset();
    InstallSearchDecoder(previous_decoder_);
    setSessionState(previous_session_);
    session_.setlabelBuf(nullptr);
  }
  void UseRealMatch() {
    real_.reset(createDM(&data_.resolver(), &data_.trans()));
    ASSERT_NE(real_, nullptr);
    session_.setDM(real_.get());
  }
  ScriptedMatch& UseScriptedMatch() {
    scripted_ = std::make_unique<ScriptedMatch>(nullptr, &data_.trans());
    session_.setDM(scripted_.get());
    return *scripted_;
  }

  int16_t Phone(const char* name) { return static_cast<int16_t>(data_.trans().Phone(name)); }
  std::vector<int16_t> Phones(const std::string& spaced) {
    std::vector<int16_t> out;
    std::size_t at = 0;
    while (at < spaced.size()) {
      std::size_t end = spaced.find(' ', at);
      if (end == std::string::npos) end = spaced.size();
      if (end > at) out.push_back(Phone(spaced.substr(at, end - at).c_str()));
      at = end + 1;
    }
    return out;
  }
  std::string Names(const unsigned char* phones, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (!out.empty()) out += ' ';
      const char* n = data_.trans().PhoneName(phones[i]);
      out += n != nullptr ? n : "?";
    }
    return out;
  }
  // Confusable phones rank right below the planted one.
  fixtures::PlantedLabels Planter() {
    return fixtures::PlantedLabels(
        data_.trans(), options_.ranks_per_frame,
        {Phone("d"), Phone("b"), Phone("e"), Phone("i"), Phone("o"), Phone("u"), Phone("#")});
  }
  // lead silence frames, the phones, trail silence frames.
  std::vector<int16_t> Word(const std::string& phones, int lead, int trail) {
    fixtures::PlantedLabels p = Planter();
    p.Silence(lead);
    p.Phones(Phones(phones));
    p.Silence(trail);
    return p.rows();
  }

  // Arc transitions of the toy model: within a phone a self loop and the
  // step to the next arc, from a phone's last arc or any silence arc to the
  // first arc of any phone, between silence arcs freely.
  std::vector<int32_t> Transitions() {
    const BsfTrans& t = data_.trans();
    const int a_count = t.GetNumArcs();
    auto silent = [&](int a) {
      const int p = t.PhoneofArc(static_cast<int16_t>(a));
      return p == t.silence_phone || p == t.ddollar_phone;
    };
    auto first = [&](int a) { return a == 0 || t.PhoneofArc(static_cast<int16_t>(a - 1)) != t.PhoneofArc(static_cast<int16_t>(a)); };
    auto last = [&](int a) { return a == a_count - 1 || first(a + 1); };
    std::vector<int32_t> out(static_cast<std::size_t>(a_count * a_count), -32768);
    for (int p = 0; p < a_count; ++p) {
      for (int q = 0; q < a_count; ++q) {
        int32_t& s = out[static_cast<std::size_t>(p * a_count + q)];
        if (q == p || (q == p + 1 && !first(q))) s = -77;
        else if ((last(p) || silent(p)) && first(q)) s = -300;
        if (silent(p) && silent(q)) s = std::max(s, int32_t{-40});
      }
    }
    return out;
  }

  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  Session session_;
  Session* previous_session_ = nullptr;
  fixtures::ToyAcousticData data_;
  labelBuffer buffer_;
  QuietDecoder decoder_;
  SearchDecoder* previous_decoder_ = nullptr;
  std::unique_ptr<detailedMatch> real_;
  std::unique_ptr<ScriptedMatch> scripted_;
  PlantedFrontEnd front_;
};

}  // namespace addword_acoustic

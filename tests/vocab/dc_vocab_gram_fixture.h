#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "toy_cloud_fixture.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "lm/fsgram.h"
#include "lm/lm_base.h"
#include "lm/lm_caller.h"
#include "lm/lm_fsg.h"
#include "lm/lm_list.h"
#include "lm/lm_models.h"
#include "protocol/tq_scratch.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"

// Grammar vocabularies over the toy pool with a recording grammar model.
namespace dc_vocab_gram_fixture {

// What the last grammar model definition was given.
struct Defined {
  int calls = 0;
  int size = 0;
  int32_t flags = 0;
  int32_t annotations = 0;
  int16_t const_score = 0;
  std::vector<int> specials;
  std::vector<int> slots;  // the external slots as passed, [0] = n
};

inline Defined& LastDefinition() {
  static Defined d;
  return d;
}
inline int& ModelResult() {
  static int r = 0;
  return r;
}

class RecordingGrammar final : public LM_Base {
 public:
  int Define_Grammar(LM_List*, int size, FSGram_& g, short count, int* specials, const int* slots) override {
    Defined& d = LastDefinition();
    ++d.calls;
    d.size = size;
    d.flags = g.flags;
    d.annotations = g.annotations;
    d.const_score = g.constScore;
    d.specials.assign(specials, specials + count);
    d.slots.clear();
    if (slots != nullptr) d.slots.assign(slots, slots + slots[0] + 1);
    return ModelResult();
  }
  int Fetch(LM_List*, pathx*, int, int) override { return 1; }
  int Lookup(LM_List*, int, short, int, int*, short, short*) override { return 0; }

 private:
};

// The grammar model's own scores of words after path 0 of its last fetch,
// without the mixture's weighting; 1 for each word when number has none.
inline std::vector<short> GrammarModelScores(int number, std::vector<int> words) {
  LM_List* mixture = LM.Mixture(number);
  auto* model = mixture != nullptr ? dynamic_cast<LM_FSG*>(mixture->Model(0)) : nullptr;
  EXPECT_NE(model, nullptr);
  std::vector<short> scores(words.size(), 1);
  if (model != nullptr)
    model->Lookup(mixture, number, 0, static_cast<int>(words.size()), words.data(), 0, scores.data());
  return scores;
}

// A grammar vocabulary whose word list a test fills.
class GramVocab : public DC_Vocab {
 public:
  GramVocab(const char* name, int number, const std::vector<std::string>& words) : DC_Vocab(name, 0) {
    SetNumber(number);
    Spellings()->Initialize(static_cast<int>(words.size()) + 2, 256, kWlAppendable | kWlReservedFirst);
    Word_ListIterator it;
    for (const std::string& w : words) Spellings()->Add(it, w.c_str());
  }
  void SetSelectSize(int n) { select_size_ = n; }
  void SetExternalSlots(const std::vector<int32_t>& slots) { extern_slots_ = slots; }
};

using toy_cloud_fixture::kToyPool;

// A current session over the toy translator and pool; registers the
// recording model for both grammar types.
class GramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_session_ = setSessionState(&session_);
    previous_[0] = RegisterLmConstructor(kLmGrammar, [](int) -> std::unique_ptr<LM_Base> {
      return std::make_unique<RecordingGrammar>();
    });
    previous_[1] = RegisterLmConstructor(kLmGrammarExtended, [](int) -> std::unique_ptr<LM_Base> {
      return std::make_unique<RecordingGrammar>();
    });
    LastDefinition() = Defined{};
    ModelResult() = 0;
    ASSERT_NO_FATAL_FAILURE(toy_cloud_fixture::Install(session_, dir_, trans_, cloud_, pool_path_));
  }
  void TearDown() override {
    // A record loan a failed test left open would fail the next one's.
    tq_delete(nullptr);
    for (int n : numbers_) LM.Discard_Vocab(n);
    toy_cloud_fixture::Remove(session_, trans_, cloud_);
    RegisterLmConstructor(kLmGrammar, previous_[0]);
    RegisterLmConstructor(kLmGrammarExtended, previous_[1]);
    setSessionState(previous_session_);
  }
  // Notes a number whose model the test leaves behind.
  int Number(int n) {
    numbers_.push_back(n);
    return n;
  }

  fixtures::TempDir dir_;
  Session session_;
  Session* previous_session_ = nullptr;
  LmConstructor previous_[2] = {};
  std::unique_ptr<BsfTrans> trans_;
  std::unique_ptr<BsfCloud> cloud_;
  std::string pool_path_;
  std::vector<int> numbers_;
};

// A chain grammar over words 1 .. n: state i has one arc to state i + 1.
struct Chain {
  explicit Chain(int n) {
    for (int i = 0; i < n; ++i) {
      first.push_back(i);
      arcs.push_back(FSGarc_{static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 1), 0, 0});
    }
    first.push_back(n);
    g.states = n + 1;
    g.arcs = n;
    g.firstArc = first.data();
    g.arc = arcs.data();
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  std::vector<int32_t> first;
  std::vector<FSGarc_> arcs;
  FSGram_ g;
};

}  // namespace dc_vocab_gram_fixture

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoder/dc_nbest.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "lm/lm_base.h"
#include "lm/lm_caller.h"
#include "lm/lm_models.h"
#include "stack_fixture.h"

// Hand-built stacks for the N-best store: a command vocabulary {bad, cab,
// dab, fab, gab, hab} (word n has baseform n), language models whose
// completion score is scripted per sel (0 when not scripted), settings
// with the documented defaults, and the store's depth and list restored.
namespace nbest_fixture {

enum Word : int { kBad = 1, kCab, kDab, kFab, kGab, kHab };

// The completion scores the scripted models answer.
inline std::map<const sel*, short>& Completions() {
  static std::map<const sel*, short> table;
  return table;
}

class CompletionLm final : public LM_Base {
 public:
  int Fetch(LM_List*, pathx*, int, int) override { return 1; }
  int Lookup(LM_List*, int, short, int, int*, short, short*) override { return kNoLikePath; }
  short Complete(sel* s) override {
    auto it = Completions().find(s);
    return it != Completions().end() ? it->second : 0;
  }
  static std::unique_ptr<LM_Base> Make(int) { return std::make_unique<CompletionLm>(); }
};

class NbestScope {
 public:
  explicit NbestScope(int vocabType = DC_Vocab::kCommand)
      : previous_lm_(RegisterLmConstructor(kLmUniform, CompletionLm::Make)) {
    Completions().clear();
    DecoderSettings& d = stack.settings;
    d.lm_weight2 = 256;
    d.dm_weight2 = 64;
    d.fm_weight2 = 31;
    d.const_lmprob_dlik = -32512;
    d.confidence_weight = 1.0f;
    d.lo_frame_dlik = -0.5f;
    d.hi_frame_dlik = 0.5f;
    d.lo_raw_conf_score = 0.0f;
    d.hi_raw_conf_score = 500.0f;
    vocab = stack.table.Add("cmd", vocabType, 1, {"bad", "cab", "dab", "fab", "gab", "hab"});
    voc = vocab->Number();
    LM.Define_Vocab(voc, "cmd", 0, 0);
    nBest.queryDepth(&saved_depth_);
    nBest.setDepth(nbest::kDefaultDepth);
    nBest.empty();
    root = stack.Start();
  }
  ~NbestScope() {
    nBest.empty();
    nBest.setDepth(saved_depth_);
    for (int v : lms_) LM.Discard_Vocab(v);
    LM.Discard_Vocab(voc);
    Completions().clear();
    RegisterLmConstructor(kLmUniform, previous_lm_);
  }
  NbestScope(const NbestScope&) = delete;
  NbestScope& operator=(const NbestScope&) = delete;

  // A second vocabulary with its language model.
  dc_vocab_fixture::TestVocab* AddVocab(const char* name, int type, const std::vector<std::string>& words) {
    dc_vocab_fixture::TestVocab* v = stack.table.Add(name, type, 1, words);
    if (v != nullptr) {
      LM.Define_Vocab(v->Number(), name, 0, 0);
      lms_.push_back(v->Number());
    }
    return v;
  }

  // Inserts word w of the command vocabulary ending at t after from; the
  // entry, or null when refused. lmst 0 unless given.
  sel* Add(sel* from, int w, int32_t t, int32_t lik, int32_t dm = 0, uint32_t flags = 0, int32_t lmst = 0) {
    return AddIn(voc, from, w, t, lik, dm, flags, lmst);
  }
  static sel* AddIn(int v, sel* from, int w, int32_t t, int32_t lik, int32_t dm = 0, uint32_t flags = 0,
                    int32_t lmst = 0) {
    sel* s = stack_fixture::StackScope::Make(from, v, w, t, lik, (flags & 0xb0000000u) != 0 ? -1 : w, dm, flags);
    s->lmst = lmst;
    if (dc_insel(s, from) == 1) return s;
    dc_delete(s);
    return nullptr;
  }

  // The alternatives as word lists in spoken order, by getAlt from the start.
  static std::vector<std::vector<int>> Alternatives() {
    std::vector<std::vector<int>> out;
    nBest.cursor = 0;
    int n = 0;
    short score = 0;
    while (sel** a = nBest.getAlt(n, score)) {
      std::vector<int> words;
      for (int i = n - 1; i >= 0; --i) words.push_back(a[i]->word);
      out.push_back(words);
    }
    nBest.cursor = 0;
    return out;
  }
  // Their phrase scores.
  static std::vector<int> PhraseScores() {
    std::vector<int> out;
    nBest.cursor = 0;
    int n = 0;
    short score = 0;
    while (nBest.getAlt(n, score) != nullptr) out.push_back(score);
    nBest.cursor = 0;
    return out;
  }

  stack_fixture::StackScope stack;
  dc_vocab_fixture::TestVocab* vocab = nullptr;
  int voc = -1;
  sel* root = nullptr;  // the context head of the utterance, firm, at frame 0

 private:
  LmConstructor previous_lm_;
  int saved_depth_ = nbest::kDefaultDepth;
  std::vector<int> lms_;
};

}  // namespace nbest_fixture

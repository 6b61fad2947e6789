#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "decoder/dc_iter.h"
#include "decoder/stack_fixture.h"
#include "frontend/label_buffer.h"
#include "lm/lm_base.h"
#include "lm/lm_caller.h"
#include "lm/lm_models.h"
#include "match/detailed_match.h"
#include "match/fm_class.h"
#include "vocab/dc_vocab_fixture.h"

// The search step over scripted matches and language models: a current
// session with decoder settings, a client that runs, vocabularies whose
// uniform models answer from a script, a fast match that hands out a set
// list and a detailed match that scores by word from a table.
namespace iter_fixture {

constexpr int kClient = 1;

// Language-model scores by word; every path is its own like path.
struct LmScript {
  std::map<int, short> scores;  // word -> score; others get fallback
  short fallback = -256;
  short complete = -32512;
  int result = 1;  // Lookup's answer: 1, 0 nothing, -1 a context of the path
  std::vector<implicits> implicit;  // offered at each full fetch
  int lookups = 0;
};

class ScriptedModel final : public LM_Base {
 public:
  explicit ScriptedModel(LmScript* script) : script_(script) { type_ = kLmUniform; }
  int Fetch(LM_List*, pathx*, int first, int nested) override {
    if (first < 0 && nested == 0)
      for (const implicits& r : script_->implicit)
        LM.ImplicitEnable(r.vocabulary, r.path, r.conditional, r.source, r.word, r.state, r.word_score,
                          r.path_score);
    return 1;
  }
  int Lookup(LM_List*, int, short path, int count, int* words, short weight, short* scores) override {
    ++script_->lookups;
    for (int i = 0; i < count; ++i) {
      auto it = script_->scores.find(words[i]);
      scores[i] = static_cast<short>((it != script_->scores.end() ? it->second : script_->fallback) + weight);
    }
    if (script_->result == 0) return kNoLikePath;
    return script_->result < 0 ? static_cast<int>(0xffff0000u | static_cast<uint16_t>(path)) : path;
  }
  short Complete(sel*) override { return script_->complete; }

 private:
  LmScript* script_;
};

// The script the next uniform model answers from.
inline LmScript*& NextScript() {
  static LmScript* script = nullptr;
  return script;
}

inline std::unique_ptr<LM_Base> MakeScripted(int) { return std::make_unique<ScriptedModel>(NextScript()); }

// Hands out a list per enabled vocabulary, or a result code.
class ScriptedFm final : public FM_Class {
 public:
  ScriptedFm() : FM_Class(nullptr, nullptr) {}
  int Run_Match(int count, int*, bndy*, int paced) override {
    ++runs;
    last_paced = paced;
    if (code != 0) return code;
    FM_Workspace& w = Work();
    int n = 0;
    for (int v = 0; v < count; ++v) {
      w.cum_match[v] = n;
      if (v < static_cast<int>(lists.size()))
        for (const FM_ScoreStruct& e : lists[static_cast<std::size_t>(v)]) w.FM_Scores[n++] = e;
    }
    w.cum_match[count] = n;
    return 0;
  }
  int Run_Tree(unsigned short*) override { return 0; }
  int Wait_Tree(FM_ScoreStruct**, short**) override { return 0; }
  int Close_Bsfgen() override { return 0; }

  int code = 0;
  std::vector<std::vector<FM_ScoreStruct>> lists;
  int runs = 0;
  int last_paced = -1;
};

// What the detailed match answers for a word.
struct WordResult {
  int status = dmResStruct::DONE;
  int score = -512;
  int end = 0;
};

class ScriptedDm final : public detailedMatch {
 public:
  ScriptedDm() : detailedMatch(nullptr, nullptr) {}
  int16_t getRankProb(int16_t) override { return 0; }
  int16_t getSelfTrans(int16_t) override { return 0; }
  int16_t getForwardTrans(int16_t) override { return 0; }
  int runMatch(bndy*, int) override {
    ++batches;
    for (int i = StartStem(); i < PastStem(); ++i) {
      dmResultsStem& stem = Queue()[i];
      const sel* s = stem.selection;
      WordResult r = s != nullptr && words.count(s->word) ? words[s->word] : WordResult{dmResStruct::FAILED, 0, 0};
      Fill(*stem.res, r);
    }
    return 0;
  }
  int runMumbleMatch(bndy*) override {
    ++mumbles;
    Fill(res[0], mumble);
    return 0;
  }
  int runSilenceMatch(bndy*) override { return 0; }
  int continueMatch(bndy*) override { return 0; }

  std::map<int, WordResult> words;
  WordResult mumble{dmResStruct::DONE, -700, 0};
  int batches = 0;
  int mumbles = 0;

 private:
  void Fill(dmResStruct& r, const WordResult& w) {
    r.status = w.status;
    r.score = w.score;
    r.firstEnd = w.end;
    r.bestEnd = w.end;
    r.wordEnd = w.end;
    r.profileLen = 1;
    r.profile = zero_;
  }
  int16_t zero_[1] = {0};
};

// A store that renders every baseform id as one alloarc of its own.
class ArcCloud final : public stack_fixture::PhoneCloud {
 public:
  int Copy_Baseform(int id, int16_t* out, int, int) override {
    if (id < 0) return 0;
    out[0] = static_cast<int16_t>(id & 0x3fff);
    return 1;
  }
};

// The scope of one test: the stack fixture's session and pools, the
// scripted matches installed in it, a label buffer with frames, a running
// client and a clean step state.
class IterScope : public stack_fixture::StackScope {
 public:
  explicit IterScope(int frames = 200) {
    ResetIterState();
    previous_model_ = RegisterLmConstructor(kLmUniform, MakeScripted);
    decoder.clients = {{kClient, 1, 1}};
    table.session.setBaseformCloud(&arcs);
    table.session.setFM(&fm);
    table.session.setDM(&dm);
    buffer.initBuffer(8, 100, 2);
    buffer.startUtterance();
    table.session.setlabelBuf(&buffer);
    Write(frames);
    settings.lm_weight2 = 256;
    settings.dm_weight2 = 64;
    settings.fm_weight2 = 31;
    settings.current_fm_max_rank = 40;
    settings.fm_min_rank = 2;
    settings.current_wfm_max_below = 1024;
    settings.wfm_min_score = -1024;
    settings.same_sil_prob = -512;
    settings.min_silence_length = 1;
    settings.current_envelope_delta = 640;
    settings.knob_applied = 1;
  }
  ~IterScope() {
    dm.resetMatch();
    detailedMatch::dmState = 0;
    detailedMatch::labels = nullptr;
    detailedMatch::fen_vec_len = 0;
    detailedMatch::labelStatus = 0;
    for (int v : lm_vocabs_) LM.Discard_Vocab(v);
    RegisterLmConstructor(kLmUniform, previous_model_);
    NextScript() = nullptr;
    table.session.setlabelBuf(nullptr);
    table.session.setFM(nullptr);
    table.session.setDM(nullptr);
    ResetIterState();
  }

  // Frames of two labels each, energy 100.
  void Write(int frames) {
    if (frames <= 0) return;
    std::vector<int16_t> rows(static_cast<std::size_t>(frames) * 2, 1);
    std::vector<uint32_t> energies(static_cast<std::size_t>(frames), 100);
    buffer.writeLabels(rows.data(), frames, 0, energies.data());
  }
  // An enabled vocabulary of the client whose model answers from script.
  dc_vocab_fixture::TestVocab* Vocabulary(const char* name, int type, const std::vector<std::string>& words,
                                          LmScript* script) {
    dc_vocab_fixture::TestVocab* v = table.Add(name, type, kClient, words);
    v->SetEnabled(1);
    NextScript() = script;
    LM.Define_Vocab(v->Number(), name, v->Total_Words(), type);
    lm_vocabs_.push_back(v->Number());
    return v;
  }

  dc_vocab_fixture::FakeDecoder decoder;
  ArcCloud arcs;
  ScriptedFm fm;
  ScriptedDm dm;
  labelBuffer buffer;

 private:
  LmConstructor previous_model_ = nullptr;
  std::vector<int> lm_vocabs_;
};

// A fast-match entry.
inline FM_ScoreStruct Entry(int lexeme, int16_t score, uint8_t liaison = 0) {
  return FM_ScoreStruct{lexeme, score, 0, liaison, 0};
}

}  // namespace iter_fixture

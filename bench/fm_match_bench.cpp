// One fast match over a 20k-word phone tree with planted labels (50 ranks
// per frame), 200-frame window, at the Speed, Balanced and Accuracy
// settings, and a reused match.
// Target: at Balanced, at most 5 us per window frame (1 ms per match) on
// one core.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "fixtures/planted_labels.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "frontend/label_buffer.h"
#include "match/baseform_view.h"
#include "match/fm_host.h"
#include "match/fm_item.h"
#include "match/match_vocabularies.h"
#include "server/session.h"
#include "server/session_hooks.h"

namespace {

constexpr int kWords = 20000;
constexpr int kWindow = 200;

class Forms : public BaseformView {
 public:
  std::map<int, std::vector<int16_t>> forms;
  const uint8_t* PPhones(int) override { return nullptr; }
  int Copy_Baseform(int id, int16_t* out, int, int) override {
    const auto& f = forms[id];
    for (std::size_t i = 0; i < f.size(); ++i) out[i] = f[i];
    return static_cast<int>(f.size());
  }
  int Copy_BaseformX(int, const int16_t*, int16_t*) override { return 0; }
  int Set_Context(int, int) override { return 0; }
  int Set_ContextX(int, const uint8_t*, int) override { return 0; }
  const char* PoolName(int) override { return "bench"; }
};

class Knob : public SessionKnob {
 public:
  int mode = 0;
  bool IsDynamic() const override { return false; }
  void SetDynamic(bool) override {}
  int Mode() const override { return mode; }
  void SetMode(int m) override { mode = m; }
};

class OneTree : public MatchVocabularies {
 public:
  FM_Item* tree = nullptr;
  Entry Get(int v) const override {
    Entry e;
    if (v == 0) e.own = tree;
    return e;
  }
};

// The model, tree and labels, made once.
struct Setup {
  fixtures::TempDir dir;
  acoustic_fixture::ModelSetOptions options;
  Session session;
  fixtures::ToyAcousticData data;
  labelBuffer labels;
  Forms forms;
  FM_Item tree{0, "bench"};
  OneTree vocabs;
  Knob knob;
  std::unique_ptr<FM_Host> host;
  bool ok = false;
  const char* failed = "the model set";

  Setup() {
    options.ranks_per_frame = 50;
    options.set.labels = 60;  // the toy phone model takes at most 60
    options.set.label_words = 60;
    options.set.n3 = 120;
    if (!acoustic_fixture::WriteModelSet(dir.path(), options)) return;
    failed = "loading the model";
    if (data.Load(session, acoustic_fixture::ModelSetPaths(dir.path(), options).aid) != 0) return;
    BsfTrans& t = data.trans();
    std::vector<int16_t> speech;
    for (const char* n : {"a", "b", "c", "d", "e", "i", "o", "u"}) speech.push_back(static_cast<int16_t>(t.Phone(n)));
    std::mt19937 rng(7);
    std::vector<int> ids(kWords + 1, -1);
    std::vector<std::vector<int16_t>> words;
    for (int w = 1; w <= kWords; ++w) {
      std::vector<int16_t> p(3 + rng() % 5);
      for (auto& x : p) x = speech[rng() % speech.size()];
      forms.forms[w] = p;
      ids[static_cast<std::size_t>(w)] = w;
      if (words.size() < 40) words.push_back(p);
    }
    failed = "the tree";
    if (tree.Define_Vocab(kWords + 1, ids.data(), 0, &forms, &t) != FM_Item::kReady) return;
    vocabs.tree = &tree;
    failed = "the label buffer";
    if (labels.initBuffer(8, 200, options.ranks_per_frame) != 0) return;
    labels.startUtterance();
    // Some speech phones hold lower ranks, as confusable phones do in
    // speech; the silence alloarcs still fit in the frame's ranks.
    fixtures::PlantedLabels planted(t, options.ranks_per_frame, {speech[4], speech[6], speech[0]});
    planted.Silence(4);
    for (const auto& w : words) {
      if (planted.frames() > kWindow + 100) break;
      planted.Phones(w);
    }
    std::vector<uint32_t> energies(static_cast<std::size_t>(planted.frames()), 100);
    labels.writeLabels(planted.rows().data(), planted.frames(), 0, energies.data());
    session.setlabelBuf(&labels);
    session.setKnob(&knob);
    setSessionState(&session);
    host = std::make_unique<FM_Host>(&data.resolver(), &t, &data.ranks());
    host->max_extendable = kWindow;
    // The generated model has one tuning; spread the records as a tuned
    // model would (log10 path cutoffs: static, dynamic).
    host->static_cutoff[FM_Class::kSpeed] = -7;
    host->dynamic_cutoff[FM_Class::kSpeed] = -11;
    host->static_cutoff[FM_Class::kAccuracy] = -13;
    host->dynamic_cutoff[FM_Class::kAccuracy] = -19;
    ok = true;
  }
};

Setup& Shared() {
  static Setup s;
  return s;
}

void Run(benchmark::State& state, int mode, bool reuse) {
  Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError(s.failed);
    return;
  }
  InstallMatchVocabularies(&s.vocabs);
  s.knob.mode = mode;
  // A poor match is searched twice and never reused; the reuse case asks
  // for a list the rematch leaves alone.
  s.host->bad_list_length = reuse ? 0 : 25;
  int vocabs[] = {0};
  bndy b{};
  b.count = 1;
  b.lb = 4;
  b.mlb = 4;
  int64_t extended = 0;
  for (auto _ : state) {
    if (!reuse) s.host->clear_mlb();
    if (s.host->Run_Match(1, vocabs, &b, 0) != 0) {
      state.SkipWithError("match failed");
      break;
    }
    extended += FM_Host::State().phones_extended;
  }
  const double matches = static_cast<double>(state.iterations());
  state.counters["phones_extended"] = matches > 0 ? static_cast<double>(extended) / matches : 0;
  state.counters["ns_per_extension"] = benchmark::Counter(
      static_cast<double>(extended), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["window_frames"] = FM_Class::Work().numFrames;
  state.counters["listed"] = FM_Host::State().matched;
  InstallMatchVocabularies(nullptr);
}

// Session settings: 1 balanced, 2 accuracy, 4 speed.
void BM_FastMatchSpeed(benchmark::State& state) { Run(state, 4, false); }
void BM_FastMatchBalanced(benchmark::State& state) { Run(state, 1, false); }
void BM_FastMatchAccuracy(benchmark::State& state) { Run(state, 2, false); }
void BM_FastMatchReused(benchmark::State& state) { Run(state, 1, true); }

}  // namespace

BENCHMARK(BM_FastMatchSpeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastMatchBalanced)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastMatchAccuracy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastMatchReused)->Unit(benchmark::kMicrosecond);

// Add-word builds from a recording.
// Targets:
// - Acadwo::Fenemes_To_Phones over 100 frames of the toy model (A = 30),
//   with its detailed-match choice: <= 0.5 ms;
// - the arc search alone over 100 frames with A = 2,000 arcs and the
//   default beam ("Acoustic Threshold" 10): <= 100 ms;
// - AWP_Class::Do_Word of a 5-letter spelling over 80 frames with the toy
//   model's real fast and detailed match: <= 20 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "addword/acadwo.h"
#include "addword/awpclass.h"
#include "addword_fixture/addword_set.h"
#include "fixtures/planted_labels.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "match/fm_host.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

namespace {

// Labels of planted rows: a frame's first cepstral value names its row.
class PlantedFrontEnd : public SigPro {
 public:
  // Three channels must match the recording BM_DoWordToy writes, three floats per frame; otherwise
  // the row lookup reads the wrong value.
  PlantedFrontEnd() {
    frames_per_block = 4;
    n_channels = 3;
  }
  // A frame whose first value is 7 gets the labels planted[7 * ranks] onwards; a row outside
  // planted gets zeros. The array comes from new[] and passes to the caller. It has room for at
  // least one frame, even when count is 0.
  int Cep_To_Ranks(float* ceps, int count, int16_t** labels, int* rows) override {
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
  // Row after row, ranks labels each, as Toy::Rows returns them.
  std::vector<int16_t> planted;
  // Toy copies this from the model options; at 0 no label would be filled in.
  int ranks = 0;
};

// Installed as the search decoder while a Toy lives; its callback does nothing, so no decoder work
// enters the timings.
class QuietDecoder : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
};

// The toy model in a current session with its real matches.
struct Toy {
  // Each step of the chain needs the one before, and a failure returns before anything global is
  // replaced. Afterwards the session is made current and the matches are created from the loaded
  // data. Callers must check ok before using the rest.
  Toy() {
    ok = acoustic_fixture::WriteModelSet(dir.path(), options) &&
         data.Load(session, acoustic_fixture::ModelSetPaths(dir.path(), options).aid) == 0 &&
         buffer.initBuffer(8, 100, options.ranks_per_frame) == 0;
    if (!ok) return;
    buffer.startUtterance();
    session.setlabelBuf(&buffer);
    previous = setSessionState(&session);
    previous_decoder = InstallSearchDecoder(&decoder);
    dm.reset(createDM(&data.resolver(), &data.trans()));
    session.setDM(dm.get());
    // This state is static and so outlasts any one Toy; it is cleared because the process builds
    // several in turn.
    FM_Host::ResetState();
    fm = std::make_unique<FM_Host>(&data.resolver(), &data.trans(), &data.ranks());
    session.setFM(fm.get());
    front.ranks = options.ranks_per_frame;
    session.setLabel_Source(&front);
    session.setmsecs_per_frame(10.0);
  }
  // The builder goes first, while the session and translator it was initialized with still stand.
  // The session then lets go of the matches and front end before they are destroyed, and the
  // earlier decoder and session are put back. When ok is false, nothing was installed, so there is
  // nothing to restore.
  ~Toy() {
    builder.reset();
    if (!ok) return;
    session.setLabel_Source(nullptr);
    session.setFM(nullptr);
    session.setDM(nullptr);
    InstallSearchDecoder(previous_decoder);
    setSessionState(previous);
    session.setlabelBuf(nullptr);
  }
  int16_t Phone(const char* name) { return static_cast<int16_t>(data.trans().Phone(name)); }
  std::vector<int16_t> Rows(const std::vector<const char*>& phones, int lead, int trail) {
    fixtures::PlantedLabels p(data.trans(), options.ranks_per_frame,
                              {Phone("d"), Phone("b"), Phone("e"), Phone("i"), Phone("o"), Phone("u"), Phone("#")});
    p.Silence(lead);
    std::vector<int16_t> ids;
    for (const char* n : phones) ids.push_back(Phone(n));
    p.Phones(ids);
    p.Silence(trail);
    return p.rows();
  }
  // Builds an a x a table, row p to column q, assuming the arcs of a phone are adjacent. With
  // phones on arcs 0-2 and 3-5, neither silent, 1 to 2 stays inside a phone and scores -77, 2 to 3
  // enters a new phone at -300, and 1 to 3 keeps the floor of -32768.
  std::vector<int32_t> Transitions() {
    const BsfTrans& t = data.trans();
    const int a = t.GetNumArcs();
    auto silent = [&](int x) {
      const int p = t.PhoneofArc(static_cast<int16_t>(x));
      return p == t.silence_phone || p == t.ddollar_phone;
    };
    // A phone starts where the neighbouring arc belongs to another phone; the tests for the
    // table's two ends come first so that no arc outside it is looked up.
    auto first = [&](int x) { return x == 0 || t.PhoneofArc(static_cast<int16_t>(x - 1)) != t.PhoneofArc(static_cast<int16_t>(x)); };
    auto last = [&](int x) { return x == a - 1 || first(x + 1); };
    std::vector<int32_t> out(static_cast<std::size_t>(a * a), -32768);
    for (int p = 0; p < a; ++p)
      for (int q = 0; q < a; ++q) {
        int32_t& s = out[static_cast<std::size_t>(p * a + q)];
        if (q == p || (q == p + 1 && !first(q))) s = -77;
        else if ((last(p) || silent(p)) && first(q)) s = -300;
        // Applied last, so it raises whatever was set above: a silent arc's self-loop goes from
        // -77 to -40.
        if (silent(p) && silent(q)) s = std::max(s, int32_t{-40});
      }
    return out;
  }

  Morvind log_holder;
  fixtures::TempDir dir;
  acoustic_fixture::ModelSetOptions options;
  Session session;
  Session* previous = nullptr;
  fixtures::ToyAcousticData data;
  labelBuffer buffer;
  QuietDecoder decoder;
  SearchDecoder* previous_decoder = nullptr;
  std::unique_ptr<detailedMatch> dm;
  std::unique_ptr<FM_Host> fm;
  PlantedFrontEnd front;
  std::unique_ptr<Resolve> resolver;
  std::unique_ptr<AWP_Class> builder;
  bool ok = false;
};

void BM_FenemesToPhonesToy(benchmark::State& state) {
  Toy toy;
  if (!toy.ok) {
    state.SkipWithError("toy model");
    return;
  }
  // acadwo is given a raw pointer into this vector, so it is declared first and destroyed last.
  const std::vector<int32_t> transitions = toy.Transitions();
  Acadwo acadwo;
  acadwo.setSession(&toy.session);
  acadwo.Init(&toy.data.trans(), transitions.data(), 10.0f, 0.3f, 1);
  std::vector<int16_t> rows = toy.Rows({"b", "i", "d", "a", "c", "e", "b", "o", "d", "u", "b", "a", "d", "i", "c"}, 4, 6);
  // Pads with the last label or cuts, so that exactly 100 frames are there to read whatever length
  // Rows gives.
  rows.resize(static_cast<std::size_t>(100 * toy.options.ranks_per_frame), rows.back());
  bndy b{};
  b.count = 1;
  unsigned char phones[128];
  for (auto _ : state) {
    int count = 0;
    benchmark::DoNotOptimize(acadwo.Fenemes_To_Phones(&toy.data.trans(), rows.data(), 100, phones, count, &b));
  }
}
BENCHMARK(BM_FenemesToPhonesToy)->Unit(benchmark::kMicrosecond);

// Runs the search without a model. Init gets no translator, so the arc count, the short
// transitions and the end arcs are set by hand below. The fixed seed repeats the same scores in
// each run; 2,000 arcs mean 4,000,000 transitions and 200,000 frame scores.
void BM_ArcSearch(benchmark::State& state) {
  const int arcs = static_cast<int>(state.range(0));
  constexpr int kFrames = 100;
  std::mt19937 rng(63);
  std::uniform_int_distribution<int32_t> score(-3000, 0);  // as a model's transitions: 16 bits
  std::vector<int32_t> transitions(static_cast<std::size_t>(arcs) * arcs);
  for (int32_t& v : transitions) v = score(rng);
  std::vector<int32_t> scores(static_cast<std::size_t>(arcs) * kFrames);
  for (int32_t& v : scores) v = score(rng);
  Acadwo acadwo;
  acadwo.Init(nullptr, transitions.data(), 10.0f, 0.3f, 1);
  acadwo.arc_count = arcs;
  // A narrower copy of the same table; scores from -3000 to 0 fit 16 bits unchanged.
  acadwo.short_transitions.assign(transitions.begin(), transitions.end());
  acadwo.start_arc = 0;
  // Both end arcs must stay below the smallest arc count registered, 30.
  acadwo.end_arc = 2;
  std::vector<int32_t> path;
  for (auto _ : state) benchmark::DoNotOptimize(acadwo.ArcSearch(scores.data(), kFrames, path));
}
BENCHMARK(BM_ArcSearch)->Arg(30)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_DoWordToy(benchmark::State& state) {
  Toy toy;
  if (!toy.ok) {
    state.SkipWithError("toy model");
    return;
  }
  addword_fixture::AddwordSetOptions options;
  addword_fixture::AddwordSetLayout layout;
  if (!addword_fixture::WriteAddwordSet(toy.dir.path() + "/addword", options, &layout)) {
    state.SkipWithError("add-word data");
    return;
  }
  toy.resolver = std::make_unique<Resolve>("Addword", 10, 12);
  toy.builder = std::make_unique<AWP_Class>();
  if (toy.resolver->open(layout.addword.c_str(), kStanzaReadOnly) != 0 ||
      toy.builder->Initialize(toy.resolver.get(), &toy.data.trans(), &toy.session, AWP_Class::kPhonetic) != 0) {
    state.SkipWithError("builder");
    return;
  }
  // "cabed" spoken as c a b e d over 80 frames.
  toy.front.planted = toy.Rows({"c", "a", "b", "e", "d"}, 20, 30);
  // Has to agree with the 80 passed to Do_Word, so changing the phones or the silences means
  // changing that number too.
  const int frames = static_cast<int>(toy.front.planted.size()) / toy.options.ranks_per_frame;
  std::vector<float> ceps;
  // Each frame stores its own index as the first value, so the planted front end returns row f for
  // frame f. At 12 bytes a frame, 80 frames make 960 bytes.
  for (int f = 0; f < frames; ++f) ceps.insert(ceps.end(), {static_cast<float>(f), 0.0f, 0.0f});
  const std::string audio = toy.dir.path() + "/cabed.cep";
  if (!fixtures::WriteFile(audio, std::string(reinterpret_cast<const char*>(ceps.data()), ceps.size() * 4))) {
    state.SkipWithError("recording");
    return;
  }
  const short score = 0;
  toy.builder->Set_Boundary(19, 19, 1, &score);
  // An untimed trial build that reports a failure with its code; the loop below does not look at
  // the result.
  if (const int rc = toy.builder->Do_Word("cabed", audio.c_str(), 80, 0, 30, &toy.data.trans()); rc != 0) {
    state.SkipWithError(("Do_Word " + std::to_string(rc)).c_str());
    return;
  }
  for (auto _ : state) {
    // Repeated before every build, as before the trial, so that each one starts from the same
    // boundary.
    toy.builder->Set_Boundary(19, 19, 1, &score);
    benchmark::DoNotOptimize(toy.builder->Do_Word("cabed", audio.c_str(), 80, 0, 30, &toy.data.trans()));
  }
}
BENCHMARK(BM_DoWordToy)->Unit(benchmark::kMillisecond);

}  // namespace

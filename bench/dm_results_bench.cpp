// The detailed match over 500 queued baseforms of the 20k-word benchmark
// lexicon (10 to 40 alloarcs each, neighbours in sorted order so that
// prefixes share), in batches of at most 80, on a 400-frame window of
// planted labels with 50 ranks per frame; and rendering (submitBaseform)
// alone.
// Target: at most 20 us per queued hypothesis on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/phone_translator_files.h"
#include "acoustic_fixture/rank_files.h"
#include "fixtures/bench_vocab_files.h"
#include "fixtures/planted_labels.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "match/rank_data.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"

namespace {

namespace bench = fixtures::bench_vocab;

constexpr int kQueued = 500;
constexpr int kRanks = 50;
constexpr int kWindow = detailedMatch::kMaxWindow;
constexpr int kLead = 4;  // silence before the window

// Members are destroyed in reverse order, so the engine goes before the translator, ranks and
// labels it was built on, and the directory goes last. The constructor returns at the first step
// that fails, leaving ok false and failed naming that step for the benchmarks to report.
struct Setup {
  fixtures::TempDir dir;
  Session session;
  std::unique_ptr<Resolve> resolve;
  std::unique_ptr<BsfTrans> trans;
  std::unique_ptr<RankData> ranks;
  std::unique_ptr<BsfCloud> cloud;
  labelBuffer labels;
  std::unique_ptr<dm> engine;
  std::vector<sel> selections;
  bool ok = false;
  const char* failed = "the model files";

  Setup() {
    // The lexicon's translator with toy rank tables over its arcs.
    const acoustic_fixture::TranslatorFiles files = bench::Translator();
    std::vector<acoustic_fixture::StanzaLine> lines;
    if (!acoustic_fixture::WriteTranslatorFiles(dir.path(), files, "", &lines)) return;
    // Three arcs for each phone except two: a list of 52 phones would give 150 arcs. The toy rank
    // tables are generated for exactly this many.
    const int arcs = 3 * (static_cast<int>(files.phones.size()) - 2);
    const acoustic_fixture::ToyRanks toy = acoustic_fixture::ToyRankFiles(arcs, kRanks);
    if (!fixtures::WriteFile(dir.file("ranks.tls"), acoustic_fixture::RankTailBytes(toy.tails)) ||
        !fixtures::WriteFile(dir.file("ranks.rnk"),
                             acoustic_fixture::RankProbBytes(toy.probabilities)) ||
        !fixtures::WriteFile(dir.file("ranks.trn"), acoustic_fixture::TransProbBytes(toy.trans)))
      return;
    // The rank file entries join the translator's lines in one parameter file, so BsfTrans and
    // RankData are both loaded through the same Resolve.
    const auto rank_lines =
        acoustic_fixture::ToyRanksLines(toy, "ranks.tls", "ranks.rnk", "ranks.trn");
    lines.insert(lines.end(), rank_lines.begin(), rank_lines.end());
    const std::string prm = dir.file("model.prm");
    if (!fixtures::WriteFile(prm, acoustic_fixture::StanzaText(lines))) return;
    failed = "loading the model";
    resolve = std::make_unique<Resolve>("Parameters", 6, 6);
    if (resolve->open(prm.c_str(), kStanzaReadOnly) != 0) return;
    trans = std::make_unique<BsfTrans>(&session);
    if (trans->Initialize(&session, *resolve, prm.c_str()) != 0) return;
    ranks = std::make_unique<RankData>();
    if (ranks->Init(trans.get(), resolve.get()) != 0) return;
    // The session gets raw pointers only; Setup keeps ownership, so both objects must outlive any
    // use through the session.
    session.getProtData().ProtBsfTrans = trans.get();
    session.setRankData(ranks.get());

    failed = "the pool";
    cloud = std::make_unique<BsfCloud>(&session, nullptr);
    cloud->setBsfTrans(trans.get());
    cloud->Add_Pool("", 1);
    const fixtures::StaticPool pool = bench::Pool();
    const int number =
        cloud->Add_Pool(fixtures::WriteStaticPool(dir.path(), "bench", pool).c_str(), 0);
    if (number < 1) return;

    // A run of neighbours in phone order, each rendering 10 .. 40 alloarcs.
    failed = "choosing words";
    // Indices are sorted rather than the baseforms themselves, because MakeId needs each word's
    // entry number in the pool. Baseforms c, a, b would give the order 1, 2, 0.
    std::vector<int> order(pool.baseforms.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return pool.baseforms[static_cast<std::size_t>(a)] <
             pool.baseforms[static_cast<std::size_t>(b)];
    });
    int16_t out[1024];
    std::vector<std::string> chosen;
    // Starts a third of the way into the sorted order (entry 6666 of 20000) and takes suitable
    // words as they come, so the selections stay close neighbours with common prefixes.
    for (std::size_t k = order.size() / 3; k < order.size() && selections.size() < kQueued; ++k) {
      const int entry = order[k];
      const int id = BsfCloud::MakeId(number, entry);
      const int n = cloud->Copy_Baseform(id, out, BaseformView::kAlloarcs, 0);
      // Only the rendered length matters here; the contents of out are overwritten by the next
      // word. Lengths 10 and 40 are both accepted.
      if (n < 10 || n > 40) continue;
      sel s{};
      // The word number is one above the pool entry, while bsf carries the combined pool and entry
      // id that the cloud renders from.
      s.word = entry + 1;
      s.voc = 1;
      s.bsf = id;
      s.mark = 1;
      selections.push_back(s);
      chosen.push_back(pool.baseforms[static_cast<std::size_t>(entry)]);
    }
    // A short list counts as a failure, since the per-hypothesis and per-baseform counters
    // multiply by kQueued and would be wrong with fewer.
    if (static_cast<int>(selections.size()) < kQueued) return;

    // Labels: the chosen words one after another, more than a window.
    failed = "the label buffer";
    if (labels.initBuffer(8, 200, kRanks) != 0) return;
    labels.startUtterance();
    const std::vector<int16_t> fillers = {bench::kFirstSpeechPhone + 40,
                                          bench::kFirstSpeechPhone + 41,
                                          bench::kFirstSpeechPhone + 42};
    fixtures::PlantedLabels planted(*trans, kRanks, fillers);
    planted.Silence(kLead);
    for (const std::string& w : chosen) {
      // The test comes before a word is added, so the last word may run past the limit. With a
      // 400-frame window the limit is 4 + 400 + 50 = 454 frames, which leaves labels beyond the
      // window's end.
      if (planted.frames() > kLead + kWindow + 50) break;
      planted.Phones(std::vector<int16_t>(w.begin(), w.end()));
    }
    std::vector<uint32_t> energies(static_cast<std::size_t>(planted.frames()), 100);
    if (labels.writeLabels(planted.rows().data(), planted.frames(), 0, energies.data()) !=
        planted.frames())
      return;
    session.setlabelBuf(&labels);
    setSessionState(&session);

    failed = "the engine";
    engine = std::make_unique<dm>(nullptr, trans.get(), ranks.get());
    ok = true;
  }
};

// Built on the first call, before either timing loop starts, and then shared by both benchmarks. A
// failed setup is not tried again. Since the engine is shared too, each benchmark has to leave its
// queue empty.
Setup& Shared() {
  static Setup s;
  return s;
}

// Passes the engine pointers into the selections vector, which does not change after Setup, so
// they stay valid while the hypotheses are queued.
void Queue(Setup& s) {
  for (sel& x : s.selections) s.engine->submitBaseform(&x, 0, s.cloud.get());
}

// Records of a batch of n entries (duplicates share one) and the frames
// their models ran.
void CountBatch(const dmResultsStem* out, int n, int64_t* records, int64_t* frames) {
  // Entries pointing at A, A, B and toastRes count as two records: the set drops the repeat, and
  // toastRes is left out because it is no element of the res array.
  std::set<const dmResStruct*> seen;
  for (int i = 0; i < n; ++i)
    if (out[i].res != &detailedMatch::toastRes) seen.insert(out[i].res);
  for (const dmResStruct* r : seen) {
    // A record's position in detailedMatch::res is also the index of its model in dm::match, so
    // the pointer difference finds the frames that model ran.
    const int index = static_cast<int>(r - detailedMatch::res);
    *frames += dm::match[index].lastTime;
  }
  *records += static_cast<int64_t>(seen.size());
}

// Times getResults alone. Clearing and queueing happen with the clock paused, as rendering has its
// own benchmark below.
void BM_DetailedMatchResults(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError(s.failed);
    return;
  }
  // One start boundary, at the first frame after the planted silence.
  bndy b{};
  b.count = 1;
  b.lb = kLead;
  b.mlb = kLead;
  int64_t batches = 0;
  int64_t records = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Drops whatever is still queued, so each iteration matches exactly kQueued hypotheses.
    s.engine->resetMatch();
    Queue(s);
    state.ResumeTiming();
    dmResultsStem* out = nullptr;
    int n = 0;
    // Each positive return is one batch, zero means the queue is drained and a negative value ends
    // the run as an error. With at most 80 to a batch, 500 hypotheses need at least seven.
    while ((n = s.engine->getResults(&b, out, 0)) > 0) {
      ++batches;
      state.PauseTiming();
      CountBatch(out, n, &records, &frames);
      state.ResumeTiming();
    }
    if (n < 0) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("the match wanted labels");
      break;
    }
  }
  // Leaves nothing queued in the shared engine for the benchmark that runs next.
  s.engine->resetMatch();
  const double iterations = static_cast<double>(state.iterations());
  // Rate and invert together give seconds per item: 10 iterations in 0.1 s are 5000 hypotheses, or
  // 20 us each, which is just on target.
  state.counters["per_hypothesis"] = benchmark::Counter(
      iterations * kQueued, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_batch"] = benchmark::Counter(
      static_cast<double>(batches), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_record_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["window_frames"] = detailedMatch::fen_vec_len;
  state.counters["batches"] = iterations > 0 ? static_cast<double>(batches) / iterations : 0;
  state.counters["record_frames"] = iterations > 0 ? static_cast<double>(frames) / iterations : 0;
  // Distinct records per iteration; it falls below kQueued when hypotheses share a record or end
  // in toastRes.
  state.counters["records"] = iterations > 0 ? static_cast<double>(records) / iterations : 0;
}

// The reverse split of the match benchmark: queueing is timed, and the reset is not. Without the
// reset the queue would grow by kQueued with every iteration.
void BM_SubmitBaseform(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError(s.failed);
    return;
  }
  for (auto _ : state) {
    Queue(s);
    state.PauseTiming();
    s.engine->resetMatch();
    state.ResumeTiming();
  }
  state.counters["per_baseform"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kQueued,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_DetailedMatchResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubmitBaseform)->Unit(benchmark::kMicrosecond);

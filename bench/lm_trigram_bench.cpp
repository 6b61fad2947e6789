// Class trigram scoring over a generated version-5 model of 5000 classes
// and about a million list entries: Lookup of 1500 candidate words for
// each of 50 fetched paths, and the Fetch of those paths.
// Target: at least 10 million word lookups per second on one core
// (items_per_second of BM_TrigramLookup); BM_TrigramFetch reports paths
// per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "fixtures/large_trigram.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "lm/fake_search.h"
#include "lm/fake_vocabularies.h"
#include "lm/lm_trigram.h"

namespace {

// Times the two steps of trigram scoring: Fetch, which takes in the search's paths, and Lookup,
// which scores a list of candidate words for one of them. Both benchmarks share one Scene, built
// on first use outside the timed loops: it writes a model to a temporary directory, defines it
// through a Resolve and fills a fake search with two-word histories. The random seed is fixed, so
// each run scores the same words.
constexpr int kPaths = 50;
constexpr int kCandidates = 1500;

struct Scene {
  Scene() {
    keys = fixtures::WriteLargeTrigram(dir.path());
    std::vector<acoustic_fixture::StanzaLine> lines;
    for (const auto& [t, v] : keys) lines.push_back({"Vocabulary", t, v});
    const std::string path = dir.file("vocab.ini");
    acoustic_fixture::WriteFileAtomic(path, acoustic_fixture::StanzaText(lines));
    Resolve resolve("bench", 4, 1);
    resolve.open(path.c_str(), kStanzaReadOnly);
    resolve.SetStanza("Vocabulary");
    // A constructor returns no status, so the outcome is kept here and each benchmark checks it
    // before using the model.
    defined = model.Define_Static(nullptr, 5000, &resolve, "bench") == 0;
    vocabularies.Add(0).type_bits = 0x1;
    model.SetVocabNumber(0);
    std::mt19937 rng(7);
    for (int p = 0; p < kPaths; ++p) {
      sel& older = search.Add(-1, 0);
      // History words lie in 1 to 4999 and leave out 0; the candidates below are drawn from 0 to
      // 4999.
      older.word = 1 + static_cast<int>(rng() % 4999);
      sel& last = search.Add(p, 0);
      last.word = 1 + static_cast<int>(rng() % 4999);
      // Links the two words into one path; the older element must stay at its address while later
      // ones are added.
      last.from = &older;
    }
    for (int i = 0; i < kCandidates; ++i) words.push_back(static_cast<int>(rng() % 5000));
    scores.resize(kCandidates);
  }

  // Declared first, so destroyed last: the directory outlives the model defined from it.
  fixtures::TempDir dir;
  fixtures::StanzaKeys keys;
  lm_fakes::FakeVocabularies vocabularies;
  lm_fakes::FakeSearch search{kPaths};
  LM_Trigram model;
  bool defined = false;
  std::vector<int> words;
  std::vector<short> scores;
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_TrigramLookup(benchmark::State& state) {
  Scene& s = TheScene();
  // Lookup works on fetched paths, so one Fetch comes before the timing; an undefined model is
  // never fetched.
  if (!s.defined || s.model.Fetch(nullptr, s.search.get(), -1, 0) == 0) {
    state.SkipWithError("model not defined");
    return;
  }
  for (auto _ : state) {
    for (int p = 0; p < kPaths; ++p) {
      benchmark::DoNotOptimize(s.model.Lookup(nullptr, 0, static_cast<short>(p), kCandidates,
                                              s.words.data(), -10, s.scores.data()));
    }
    benchmark::ClobberMemory();
  }
  // One iteration is 50 * 1500 = 75,000 lookups, so the target allows it 7.5 ms.
  state.SetItemsProcessed(state.iterations() * kPaths * kCandidates);
}
BENCHMARK(BM_TrigramLookup);

void BM_TrigramFetch(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.defined) {
    state.SkipWithError("model not defined");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.model.Fetch(nullptr, s.search.get(), -1, 0));
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_TrigramFetch);

}  // namespace

// The unsupervised-adaptation store over a written session in a temporary
// directory (tmpfs when /tmp is one).
// Targets:
//   SaveAdaptation of a 20-utterance document (a tag map, 100 KB of
//   cepstra and a baseform file each, every word confirmed)    <= 30 ms
//   DiscardAdaptation of a 1,000-utterance store                <= 200 ms
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "enr_test_util.h"
#include "handlers/wsc_adpt.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/tag_map.h"

namespace {

// Each benchmark builds its own StoreWorld, which defines the session for one user and enrollment,
// then writes the utterance files that the tags refer to. SaveAdaptation is timed on one document
// saved repeatedly; DiscardAdaptation is timed on a store refilled with the clock stopped. The
// session must be defined and the files written before the first save.
constexpr int kUtterances = 20;
constexpr int kWords = 8;
constexpr int kStoreUtterances = 1000;

struct StoreWorld {
  // world is declared before dir, so its tree exists when the path is formed. The session is the
  // shared one from sessionState(), not a member.
  StoreWorld() {
    enr_test::ScriptSpec dictation;
    dictation.type = "u";
    dictation.sentences = 2000;
    world.AddScript("dictation", dictation);
    dir = world.r.w.tree.base() + "/session";
    ::mkdir(dir.c_str(), 0755);
    sessionState()->Define_Session(0, "en_US", "alice", "ea", "dict", nullptr, nullptr, nullptr,
                                   nullptr, dir.c_str(), nullptr);
  }
  // The file names carry n and the tags run from 1 to kWords; AllTags relies on both.
  void Utterance(int n) {
    TagMap map;
    map.Open_For_Update((dir + "/" + std::to_string(n) + ".tag").c_str());
    for (int t = 1; t <= kWords; ++t)
      map.Define_Tag(t, "cab", "text", t, t + 1, 0, 0, 0, 0, 0, 0, 0, 5);
    map.Close_File();
    const std::string cepstra(100 * 1024, 'c');
    for (const char* kind : {"cep", "bsf"}) {
      FILE* f = std::fopen((dir + "/" + std::to_string(n) + "." + kind).c_str(), "wb");
      std::fwrite(cepstra.data(), 1, kind[0] == 'c' ? cepstra.size() : 64, f);
      std::fclose(f);
    }
  }
  // Utterance in the high 16 bits, tag in the low 16: utterance 2, tag 3 is 131075. Twenty
  // utterances give 160 tags.
  std::vector<uint32_t> AllTags(int utterances) const {
    std::vector<uint32_t> tags;
    for (uint32_t u = 1; u <= static_cast<uint32_t>(utterances); ++u)
      for (uint32_t t = 1; t <= kWords; ++t) tags.push_back(u << 16 | t);
    return tags;
  }

  enr_test::EnrollWorld world;
  std::string dir;
};

void BM_SaveAdaptation(benchmark::State& state) {
  StoreWorld w;
  for (int n = 1; n <= kUtterances; ++n) w.Utterance(n);
  const std::vector<uint32_t> tags = w.AllTags(kUtterances);
  for (auto _ : state) {
    // The same document again: its earlier copy is replaced each time.
    if (SaveAdaptation(7, static_cast<int>(tags.size()), tags.data(), 0) != 0) {
      state.SkipWithError("SaveAdaptation failed");
      break;
    }
  }
}
BENCHMARK(BM_SaveAdaptation)->Unit(benchmark::kMillisecond);

void BM_DiscardAdaptation(benchmark::State& state) {
  StoreWorld w;
  for (int n = 1; n <= kUtterances; ++n) w.Utterance(n);
  const std::vector<uint32_t> tags = w.AllTags(kUtterances);
  for (auto _ : state) {
    state.PauseTiming();
    // Refills what the last iteration discarded: 50 documents of 20 utterances, with ids 100 to
    // 149 so that none replaces another.
    for (int d = 0; d < kStoreUtterances / kUtterances; ++d)
      SaveAdaptation(static_cast<uint32_t>(100 + d), static_cast<int>(tags.size()), tags.data(), 0);
    state.ResumeTiming();
    if (DiscardAdaptation("alice", "ea", -1, 0, nullptr, 0) != 0) {
      state.SkipWithError("DiscardAdaptation failed");
      break;
    }
  }
}
// The count is fixed because each iteration hides 50 untimed saves, which the library would ignore
// when choosing one itself.
BENCHMARK(BM_DiscardAdaptation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

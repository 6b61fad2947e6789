// The alternates query reads an utterance's alternates file back.
// Targets: Get_List over a 500-line file with 10 tags at most 2 ms; a
// pathological file (many words sharing start and end frames) stops at the
// retrieval cap within 50 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "decoder/altmap.h"
#include "fixtures/temp_dir.h"
#include "server/tag_map.h"

namespace {

// 500 lines of an utterance of words of 20 frames: per word an N-best
// phrase line and five word-alternates lines of four words around its
// boundaries. The query asks for words 40 to 49.
constexpr int kFirstTag = 40;
std::string OrdinaryFile() {
  std::string text;
  int lines = 0;
  for (int w = 0; lines < 500; ++w) {
    const int s = w * 20;
    const int e = s + 20;
    text += "-99 " + std::to_string(e) + " 2 " + std::to_string(s) + " nb" + std::to_string(w) + " 40 " +
            std::to_string(s + 10) + " nc" + std::to_string(w) + " 30\n";
    ++lines;
    for (int d = -2; d <= 2 && lines < 500; ++d, ++lines) {
      text += std::to_string(s + d) + " " + std::to_string(e + d) + " 4";
      for (int k = 0; k < 4; ++k) text += " w" + std::to_string(w) + "_" + std::to_string(k) + " " + std::to_string(k * 3);
      text += "\n";
    }
  }
  return text;
}

// Three layers of 60 words each over frames 0-10-20-30.
std::string PathologicalFile() {
  std::string text;
  for (int layer = 0; layer < 3; ++layer) {
    text += std::to_string(layer * 10) + " " + std::to_string(layer * 10 + 10) + " 60";
    for (int k = 0; k < 60; ++k) text += " p" + std::to_string(layer) + "_" + std::to_string(k) + " " + std::to_string(k);
    text += "\n";
  }
  return text;
}

void BM_GetListOrdinary(benchmark::State& state) {
  fixtures::TempDir dir;
  const std::string path = dir.file("1.alt");
  fixtures::WriteFile(path, OrdinaryFile());
  TagMap tags;
  tags.Open_For_Update(dir.file("1.tag").c_str());
  std::vector<int> list;
  for (int t = 1; t <= 10; ++t) {
    const int w = kFirstTag + t - 1;
    tags.Define_Tag(t, ("nb" + std::to_string(w)).c_str(), "text", w * 20, w * 20 + 20, 0, 0, 0, w * 20 + 20, 0,
                    0, 0, 40);
    list.push_back(t);
  }
  const int from = kFirstTag * 20;
  const int to = from + 200;
  AltMap map;
  int nphrases = 0;
  int* indices = nullptr;
  int nwords = 0;
  _TQ_WORD* words = nullptr;
  for (auto _ : state) {
    int rc = map.Get_List(path.c_str(), from - 2, from + 2, to - 2, to + 2, &tags, 10, list.data(), &nphrases, &indices, &nwords, &words);
    benchmark::DoNotOptimize(rc);
  }
  state.counters["phrases"] = nphrases;
  state.counters["retrievals"] = map.Retrievals();
  tags.Close_File();
}
BENCHMARK(BM_GetListOrdinary)->Unit(benchmark::kMillisecond);

void BM_GetListPathological(benchmark::State& state) {
  fixtures::TempDir dir;
  const std::string path = dir.file("1.alt");
  fixtures::WriteFile(path, PathologicalFile());
  AltMap map;
  int nphrases = 0;
  int* indices = nullptr;
  int nwords = 0;
  _TQ_WORD* words = nullptr;
  for (auto _ : state) {
    int rc = map.Get_List(path.c_str(), 0, 0, 30, 30, nullptr, 0, nullptr, &nphrases, &indices, &nwords, &words);
    benchmark::DoNotOptimize(rc);
  }
  state.counters["retrievals"] = map.Retrievals();
}
BENCHMARK(BM_GetListPathological)->Unit(benchmark::kMillisecond);

}  // namespace

// Grammar-decoder graph building and loading over a 1,000-word loop graph:
// every word is 6 phones of 3 emitting states in a chain from the loop's
// start to its end (about 18k emitting states), and an epsilon arc closes
// the loop.
// Targets: build_forward_lex_hash <= 20 ms; a checked mapped load <= 1 ms.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "fixtures/temp_dir.h"
#include "vitdec/arc_graph.h"

namespace {

using vitdec::ArcGraph;

constexpr int32_t kWords = 1000;
constexpr int32_t kStatesPerWord = 6 * 3;

void BuildLoop(ArcGraph* g) {
  const int32_t emitting = kWords * kStatesPerWord;
  const int32_t start = emitting;
  const int32_t end = emitting + 1;
  vitdec::LexImageBuilder lex;
  for (int32_t w = 0; w < kWords; ++w) lex.AddWord("WORD" + std::to_string(w), {w});
  const int32_t epsilon = lex.AddWord("<epsilon>", {kWords});
  vitdec::GraphBuilder b(emitting, 2);
  b.Start(start);
  for (int32_t w = 0; w < kWords; ++w) {
    const int32_t first = w * kStatesPerWord;
    b.Arc(start, first, -3.0f, first % 300);
    for (int32_t i = 1; i < kStatesPerWord; ++i)
      b.Arc(first + i - 1, first + i, -0.1f, (first + i) % 300);
    b.Arc(first + kStatesPerWord - 1, end, -0.5f, w);
  }
  b.Arc(end, start, 0.0f, epsilon);
  b.Final(end, 0.0f);
  b.Lexicon(lex.Image());
  b.Build(g);
}

void BM_BuildForwardLexHash(benchmark::State& state) {
  ArcGraph g;
  BuildLoop(&g);
  for (auto _ : state) {
    g.build_forward_lex_hash();
    benchmark::DoNotOptimize(g.flex_table);
  }
}
BENCHMARK(BM_BuildForwardLexHash)->Unit(benchmark::kMillisecond);

void BM_MappedLoad(benchmark::State& state) {
  ArcGraph built;
  BuildLoop(&built);
  built.build_forward_lex_hash();
  std::ostringstream out;
  built.write(out);
  fixtures::TempDir dir;
  const std::string path = dir.file("loop.vit");
  if (!fixtures::WriteFile(path, out.str())) {
    state.SkipWithError("cannot write the graph");
    return;
  }
  for (auto _ : state) {
    ArcGraph g;
    g.read(path.c_str(), 0);
    benchmark::DoNotOptimize(g.arc_table);
  }
}
BENCHMARK(BM_MappedLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

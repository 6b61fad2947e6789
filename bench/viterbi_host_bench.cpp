// The Viterbi host over a 200-command grammar (commands of 2 to 4 words from
// a 300-word lexicon, 4 to 9 alloarcs a word, 120 alloarcs, 20 ranks a frame,
// silence before and after), fed two minutes (12,000 frames of 10 ms) of
// ranked labels planted for commands between silences, with end-of-burst
// firm-ups and merged results after each command.
// Target: the whole feed <= 0.002 x real time on one core (<= 240 ms).
// Last measured (8 cores, loaded): 37 ms, 0.0003 x real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vitdec/arc_graph.h"
#include "vitdec/viterbi_host.h"
#include "vitdec/vite_core.h"

namespace {

constexpr int kAlloarcs = 120;
// No word uses this label: MakeGrammar draws from 1 to 119. It can still turn up at a lower rank
// of a speech frame, as at rank 1 under top label 113.
constexpr int kSilenceLabel = 0;
constexpr int kRanks = 20;
constexpr int kCommands = 200;
constexpr int kLexicon = 300;
constexpr int kFrames = 12000;
constexpr double kFrameSeconds = 0.01;
constexpr int kGap = 30;  // silence frames between commands

struct Ranks : vitdec::HostRankTables {
  const void* session() override { return this; }
  bool Load(Data* out) override {
    out->floor = 1e-5f;
    out->ranks.clear();
    // Falls from 0.5 at rank 0 to 0.025 at rank 19, so every rank stays well above the floor.
    for (int r = 0; r < kRanks; ++r) out->ranks.push_back(0.5f / static_cast<float>(r + 1));
    out->arc_count = kAlloarcs;
    out->transitions.assign(kAlloarcs, 0.6f);
    return true;
  }
};

// Bursts of speech; the silence between them is skipped by the buffer.
struct Frames : vitdec::HostLabelFrames {
  // kRanks labels a frame, best first, gap frames included, so frame n starts at n * kRanks. Read
  // hands out pointers into this vector, so it must not grow once the host is running.
  std::vector<int16_t> rows;
  std::vector<std::pair<int, int>> bursts;  // [start, end)
  // Gives at most 16 frames and never crosses the end of a burst: with 5 frames left, count is 5.
  // A frame in a gap or past the last burst is reported as silence, with both outputs untouched.
  int Read(int from, const int16_t** labels, int* count) override {
    for (const auto& [start, end] : bursts) {
      if (from >= start && from < end) {
        *count = std::min(16, end - from);
        *labels = rows.data() + static_cast<size_t>(from) * kRanks;
        return kRead;
      }
    }
    return kSilence;
  }
  // Moves to the first burst that starts strictly after the frame, which relies on bursts being in
  // time order. With none left it returns 1 and leaves the frame as it was.
  int Skip(int* frame) override {
    for (const auto& burst : bursts) {
      if (burst.first > *frame) {
        *frame = burst.first;
        return 0;
      }
    }
    return 1;
  }
  int ranks_per_frame() override { return kRanks; }
  int utterance_number() override { return 1; }
};

struct Cores : vitdec::HostCores {
  std::vector<vitdec::HostCore> list;
  void Enabled(std::vector<vitdec::HostCore>* out) override { *out = list; }
};

struct Grammar {
  std::vector<std::vector<int16_t>> words;      // alloarcs per lexeme
  std::vector<std::vector<int32_t>> commands;   // lexemes
};

Grammar MakeGrammar() {
  // The fixed seed gives the same grammar, and so the same graph, on every run.
  std::mt19937 rng(56);
  Grammar g;
  for (int w = 0; w < kLexicon; ++w) {
    std::vector<int16_t> a(4 + rng() % 6);
    for (int16_t& l : a) l = static_cast<int16_t>(1 + rng() % (kAlloarcs - 1));
    g.words.push_back(a);
  }
  for (int c = 0; c < kCommands; ++c) {
    std::vector<int32_t> cmd(2 + rng() % 3);
    for (int32_t& w : cmd) w = static_cast<int32_t>(rng() % kLexicon);
    g.commands.push_back(cmd);
  }
  return g;
}

// Start -> ~SIL? -> each command's chain -> end -> ~SIL? -> final.
std::unique_ptr<vitdec::ArcGraph> MakeGraph(const Grammar& g) {
  // Two states for the silence chains at the start and the end; the loop adds one for each label
  // of each word in each command, as commands share no states.
  int32_t emitting = 2;
  for (const auto& cmd : g.commands)
    for (int32_t w : cmd) emitting += static_cast<int32_t>(g.words[static_cast<size_t>(w)].size());
  // Start, end and final, plus the junctions between words: a command of 3 words needs 2, since
  // its last word goes straight to end.
  int32_t nulls = 3;
  for (const auto& cmd : g.commands) nulls += static_cast<int32_t>(cmd.size()) - 1;
  vitdec::LexImageBuilder lex;
  // Added first and in order, because the command arcs below pass the word's own index as the
  // lexeme.
  for (int w = 0; w < kLexicon; ++w) lex.AddWord("w" + std::to_string(w), {w});
  const int32_t sil = lex.AddWord("~SIL", {-1});
  const int32_t eps = lex.AddWord("<epsilon>", {-1});
  vitdec::GraphBuilder b(emitting, nulls);
  const int32_t start = emitting, end = emitting + 1, final_state = emitting + 2;
  int32_t next_null = emitting + 3;
  int32_t next = 0;
  // Lays one emitting state per label from the running counter. The entry cost sits on the first
  // arc alone, and the lexeme on the arc that leaves the last state.
  auto chain = [&](int32_t from, int32_t to, float cost, const std::vector<int16_t>& labels, int32_t lexeme) {
    int32_t at = from;
    for (size_t k = 0; k < labels.size(); ++k) {
      b.Arc(at, next, k == 0 ? cost : 0.0f, labels[k]);
      at = next++;
    }
    b.Arc(at, to, 0.0f, lexeme);
  };
  const float p = -2.3f;  // log10 of 1/200
  for (const auto& cmd : g.commands) {
    int32_t at = start;
    for (size_t i = 0; i < cmd.size(); ++i) {
      const int32_t to = i + 1 == cmd.size() ? end : next_null++;
      chain(at, to, i == 0 ? p : 0.0f, g.words[static_cast<size_t>(cmd[i])], cmd[i]);
      at = to;
    }
  }
  const std::vector<int16_t> silence{kSilenceLabel};
  // A loop on start makes leading silence optional and repeatable; at the end, the silence chain
  // and the epsilon arc are alternatives.
  chain(start, start, 0.0f, silence, sil);
  chain(end, final_state, 0.0f, silence, sil);
  b.Arc(end, final_state, 0.0f, eps);
  b.Start(start);
  b.Final(final_state, 0.0f);
  b.Lexicon(lex.Image());
  auto graph = std::make_unique<vitdec::ArcGraph>();
  b.Build(graph.get());
  return graph;
}

void Plant(const Grammar& g, Frames* f) {
  std::mt19937 rng(7);
  int frames = 0;
  auto frame = [&](int16_t top) {
    f->rows.push_back(top);
    // 7 and 120 share no factor, so the 20 labels of a row are distinct: top 100 gives 107, 114,
    // 1, 8 and so on.
    for (int r = 1; r < kRanks; ++r) f->rows.push_back(static_cast<int16_t>((top + 7 * r) % kAlloarcs));
    ++frames;
  };
  // The longest command takes 5 + 4 * 9 * 2 + 5 + 30 = 112 frames, so the margin of 200 keeps the
  // total under kFrames.
  while (frames < kFrames - 200) {
    const int start = frames;
    for (int k = 0; k < 5; ++k) frame(kSilenceLabel);
    for (int32_t w : g.commands[rng() % kCommands]) {
      for (int16_t l : g.words[static_cast<size_t>(w)]) {
        frame(l);
        frame(l);
      }
    }
    for (int k = 0; k < 5; ++k) frame(kSilenceLabel);
    f->bursts.push_back({start, frames});
    for (int k = 0; k < kGap; ++k) frame(kSilenceLabel);  // skipped, never read
  }
}

void BM_HostTwoMinutes(benchmark::State& state) {
  const Grammar g = MakeGrammar();
  Ranks ranks;
  Frames frames;
  Plant(g, &frames);
  Cores cores;
  vitdec::ViterbiHost host(nullptr, &ranks, &frames, &cores);
  vitdec::ViteCore core(nullptr, 20, 20);
  core.load_vocab(host.shared(), MakeGraph(g));
  cores.list.push_back({&core, &core, "commands", 1});
  const int total = static_cast<int>(frames.rows.size()) / kRanks;
  int phrases = 0;
  for (auto _ : state) {
    int frame = 0;
    host.start_utterance();
    // Bounds the calls, so a host that stops advancing ends the iteration instead of hanging it.
    for (int guard = 0; guard < 4 * total; ++guard) {
      int next = frame;
      const int r = host.match_frame(frame, &next);
      frame = next;
      if (r == vitdec::ViterbiHost::kNeedLabels) continue;
      vitdec::HostResults out;
      // Results are fetched before start_utterance begins the next phrase; the frame position
      // carries on across it.
      host.get_results(&out);
      phrases += out.nphrases;
      if (r == vitdec::ViterbiHost::kEndOfUtterance) break;
      host.start_utterance();
    }
  }
  state.counters["frames"] = total;
  state.counters["phrases"] = benchmark::Counter(phrases, benchmark::Counter::kAvgIterations);
  // The inverted rate is compute time per second of audio: 60 ms for 120 s would show as 0.0005.
  state.counters["xRT"] = benchmark::Counter(static_cast<double>(total) * kFrameSeconds,
                                             benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostTwoMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// BNF grammars compiled through the flat interface, and FSG files read.
// Targets: a generated 1,000-rule grammar (3-6 items with options, groups
// and annotations) compiles in at most 200 ms with a peak heap of at most
// 64 MB (counter peak_rss_mb, the process's peak); a 70,000-word list
// ("fsgFormat" 0, so version 3) compiles in at most 1 s and its file reads
// in at most 100 ms.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"
#include "grammar/zv.h"

namespace {

using namespace grammar;

const std::string& Scratch() {
  static const std::string dir = [] {
    std::string path = "/tmp/grammar_bnf_bench.XXXXXX";
    if (mkdtemp(path.data()) == nullptr) std::abort();
    return path;
  }();
  return dir;
}

void WriteText(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
}

// Rule i: 3 to 6 items mixing words, an optional word, a group and
// numeric annotations; the root offers every rule.
std::string ThousandRules() {
  std::string text = "<<top>> =";
  for (int i = 0; i < 1000; ++i) text += (i == 0 ? " <r" : " | <r") + std::to_string(i) + ">";
  text += " .\n";
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    text += "<r" + n + "> = w" + n + "a:" + n + " w" + n + "b?";
    const int extra = i % 4;  // 3 + extra items
    if (extra >= 1) text += " (x" + n + " | y" + n + ")";
    if (extra >= 2) text += " z" + n + "*";
    if (extra >= 3) text += " v" + n + ":7";
    text += " end .\n";
  }
  return text;
}

std::string WordList(int n) {
  std::string text = "<<words>> = ";
  for (int i = 0; i < n; ++i) text += (i == 0 ? "word" : " | word") + std::to_string(i);
  return text + " .\n";
}

int Compile(const std::string& bnf, const std::string& fsg, int format) {
  ZvArg options[] = {{"bnfFile", reinterpret_cast<intptr_t>(bnf.c_str())},
                     {"fsgFile", reinterpret_cast<intptr_t>(fsg.c_str())},
                     {"codePage", 1252},
                     {"fsgFormat", format}};
  return ZvCompileGrammar(4, options);
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void CompileThousandRules(benchmark::State& state) {
  const std::string bnf = Scratch() + "/rules.bnf";
  const std::string fsg = Scratch() + "/rules.fsg";
  WriteText(bnf, ThousandRules());
  for (auto _ : state) {
    if (Compile(bnf, fsg, 1) == kZvFailed) state.SkipWithError(ZvMsgBuf);
  }
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(CompileThousandRules)->Unit(benchmark::kMillisecond);

void CompileWordList(benchmark::State& state) {
  const std::string bnf = Scratch() + "/words.bnf";
  const std::string fsg = Scratch() + "/words.fsg";
  WriteText(bnf, WordList(70000));
  for (auto _ : state) {
    if (Compile(bnf, fsg, 0) == kZvFailed) state.SkipWithError(ZvMsgBuf);
  }
}
BENCHMARK(CompileWordList)->Unit(benchmark::kMillisecond);

void ReadWordList(benchmark::State& state) {
  const std::string bnf = Scratch() + "/words.bnf";
  const std::string fsg = Scratch() + "/words.fsg";
  WriteText(bnf, WordList(70000));
  if (Compile(bnf, fsg, 0) == kZvFailed) {
    state.SkipWithError(ZvMsgBuf);
    return;
  }
  for (auto _ : state) {
    TFSG g("words", TSubFSG::kEqNone);
    g.ReadFile(fsg.c_str(), 0);
    benchmark::DoNotOptimize(g.words.count());
    if (g.version != 3) state.SkipWithError("expected version 3");
  }
}
BENCHMARK(ReadWordList)->Unit(benchmark::kMillisecond);

}  // namespace

// Save and restore of a speech user whose directory holds 20 MB (text-like
// files and noise that plisk cannot shrink), through a users root in a
// temporary directory.
//
// Target: both run at least at plisk's own speed on the same data
// (plisk_bench: BM_PliskCompress for the save, BM_PliskExpand for the
// restore) less the file I/O: reading the user's files and writing the
// archive for a save; reading the archive, writing and syncing the files
// for a restore.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench_files.h"
#include "foundation/morvind.h"
#include "foundation/sysvars.h"
#include "handlers/user_archive.h"

namespace {

Morvind g_log_holder;

constexpr const char* kUser = "benchuser";
constexpr std::size_t kTextFiles = 12;
constexpr std::size_t kTextFileSize = 1 << 20;  // 12 MB of text
constexpr std::size_t kNoiseFiles = 8;
constexpr std::size_t kNoiseFileSize = 1 << 20;  // 8 MB of noise
constexpr std::size_t kUserBytes = kTextFiles * kTextFileSize + kNoiseFiles * kNoiseFileSize;

std::string Text(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"the",    "speech", "engine", "word",    "session", "client",
                                       "audio",  "frame",  "score",  "model",   "language", "user",
                                       "enroll", "phrase", "topic",  "grammar", "correct",  "a"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    s += rng() % 11 == 0 ? ".\n" : " ";
  }
  s.resize(n);
  return s;
}

using bench_files::Noise;
using bench_files::Write;

// The users root with the user, and the archive path beside it.
struct BenchTree {
  BenchTree() {
    char tmpl[] = "/tmp/user_archive_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    base = tmpl;
    const std::string users = base + "/users";
    const std::string dir = users + "/" + kUser;
    mkdir(users.c_str(), 0775);
    mkdir(dir.c_str(), 0775);
    Write(dir + "/" + kUser + ".uid", "[User]\nName = Bench\n");
    // One data file of each enrollment: the archive takes of a stem only
    // the types the engine writes for it.
    for (std::size_t i = 0; i < kTextFiles; ++i) {
      const std::string id = dir + "/t" + std::to_string(i);
      Write(id + ".eid", "[Enrollment]\nLanguage = en_US\n");
      Write(id + ".mnr", Text(kTextFileSize, static_cast<unsigned>(i)));
    }
    for (std::size_t i = 0; i < kNoiseFiles; ++i) {
      const std::string id = dir + "/n" + std::to_string(i);
      Write(id + ".eid", "[Enrollment]\nLanguage = en_US\n");
      Write(id + ".mnr", Noise(kNoiseFileSize, static_cast<unsigned>(100 + i)));
    }
    archive = base + "/bench.arc";
    setenv("SPCH_USERS", users.c_str(), 1);
    sysvend();
  }
  ~BenchTree() {
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
  std::string base;
  std::string archive;
};

BenchTree& Tree() {
  static BenchTree tree;
  return tree;
}

void BM_SaveSpeechUser(benchmark::State& state) {
  BenchTree& t = Tree();
  uint32_t size = 0;
  for (auto _ : state) {
    if (CreateArchive(kUser, t.archive.c_str(), &size) != 0) {
      state.SkipWithError("CreateArchive failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUserBytes));
  state.counters["archive_ratio"] = static_cast<double>(size) / static_cast<double>(kUserBytes);
}
BENCHMARK(BM_SaveSpeechUser)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreSpeechUser(benchmark::State& state) {
  BenchTree& t = Tree();
  uint32_t size = 0;
  if (CreateArchive(kUser, t.archive.c_str(), &size) != 0) {
    state.SkipWithError("CreateArchive failed");
    return;
  }
  for (auto _ : state) {
    if (ExtractArchive(kUser, t.archive.c_str()) != 0) {
      state.SkipWithError("ExtractArchive failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUserBytes));
}
BENCHMARK(BM_RestoreSpeechUser)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

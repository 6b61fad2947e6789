// Save and restore of a session's speech data holding 100 MB (ten
// utterances of coded audio and the five other files), and the checksum
// pass alone, in a temporary directory on tmpfs (/dev/shm when there is
// one).
//
// Targets: save and restore each at least 150 MB/s; the checksum pass at
// least 500 MB/s.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_files.h"
#include "foundation/morvind.h"
#include "handlers/wsc_sdata_archive.h"
#include "handlers/wsc_sdata_format.h"
#include "server/session.h"

namespace {

Morvind g_log_holder;

constexpr int kUtterances = 10;
constexpr std::size_t kAudioBytes = 8 << 20;
constexpr std::size_t kOtherBytes[] = {1 << 20, 512 << 10, 256 << 10, 128 << 10, 128 << 10};
constexpr const char* kOtherKinds[] = {"cep", "fes", "tag", "alt", "bsf"};
constexpr uint32_t kVersion = 1;

using bench_files::Noise;
using bench_files::Write;

struct BenchSession {
  BenchSession() {
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/sdata_bench.XXXXXX"
                                                                 : "/tmp/sdata_bench.XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    base = tmpl;
    dir = base + "/session";
    archive = base + "/bench.arc";
    mkdir(dir.c_str(), 0775);
    session.setSessionPath(dir.c_str());
    session.setUserId("benchuser");
    session.setEnrollId("bench01");
    for (int u = 1; u <= kUtterances; ++u) {
      // The audio has no WAVE header of a coded kind: copied whole, as an
      // utterance saved with all its words is.
      Write(dir + "/" + std::to_string(u) + ".pcm", Noise(kAudioBytes, u));
      bytes += kAudioBytes;
      for (std::size_t i = 0; i < 5; ++i) {
        Write(dir + "/" + std::to_string(u) + "." + kOtherKinds[i],
              Noise(kOtherBytes[i], 100 * u + i));
        bytes += kOtherBytes[i];
      }
      session.Define_Utterance(u);
    }
  }
  ~BenchSession() {
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
  Session session;
  std::string base;
  std::string dir;
  std::string archive;
  int64_t bytes = 0;
};

BenchSession& Bench() {
  static BenchSession b;
  return b;
}

// The session's archive written before the timed loop, its size in *size;
// false (the run skipped) when it cannot be.
bool SavedOnce(BenchSession& b, benchmark::State& state, uint32_t* size) {
  if (Save_Archive(b.archive, kVersion, sdata::kFlagAllTags, {}, size) == 0) return true;
  state.SkipWithError("save failed");
  return false;
}

void BM_SaveSession(benchmark::State& state) {
  BenchSession& b = Bench();
  CurrentSession current(&b.session);
  uint32_t size = 0;
  for (auto _ : state) {
    if (Save_Archive(b.archive, kVersion, sdata::kFlagAllTags, {}, &size) != 0) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * b.bytes);
}
BENCHMARK(BM_SaveSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreSession(benchmark::State& state) {
  BenchSession& b = Bench();
  CurrentSession current(&b.session);
  uint32_t size = 0;
  if (!SavedOnce(b, state, &size)) return;
  for (auto _ : state) {
    uint32_t version = 0;
    uint32_t offset = 0;
    if (Restore_Archive(b.archive, b.dir, 11, 0, kVersion, &version, &offset) != 0) {
      state.SkipWithError("restore failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * b.bytes);
}
BENCHMARK(BM_RestoreSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArchiveCrc(benchmark::State& state) {
  BenchSession& b = Bench();
  CurrentSession current(&b.session);
  uint32_t size = 0;
  if (!SavedOnce(b, state, &size)) return;
  for (auto _ : state) {
    uint32_t stored = 0;
    uint32_t calculated = 0;
    if (CalcFileCRC(b.archive.c_str(), kVersion, &stored, &calculated, true) != 0 ||
        stored != calculated) {
      state.SkipWithError("checksum failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_ArchiveCrc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

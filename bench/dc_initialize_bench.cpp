// A new decoder session (DC_Direct::Initialize, share 0) opened over a task
// and ended again between iterations: the task and enrollment files, the
// acoustic data, the pools, the static vocabulary with its appendix and the
// label buffer.
// Targets, with a warm page cache:
//   toy task (six words, a "0-gram" vocabulary)                  <= 5 ms
//   20k-word static vocabulary with its class trigram            <= 50 ms
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "decoder/dc_direct.h"
#include "decoder/dc_session_fixture.h"
#include "fixtures/bench_vocab_files.h"
#include "fixtures/large_trigram.h"
#include "fixtures/scoped_env.h"
#include "fixtures/user_tree.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

namespace bench = fixtures::bench_vocab;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

// The 20k-word task: the bench translator and rank tables reach the toy
// model's resolver as its private parameters, which are looked up first.
struct LargeTask {
  ToyTask task;
  fixtures::ScopedEnv env;
  bool ok = false;

  LargeTask() {
    const std::string dir = task.tree.base() + "/bench";
    const std::string prm = bench::WriteAcousticModel(dir);
    const std::string cfg = task.tree.base() + "/kel.cfg";
    if (prm.empty() || !fixtures::WriteStanzaFile(cfg, {{"en_US", "Private-Parameters-File", prm}})) return;
    env.Set("SPCH_CFG", cfg.c_str());
    const fixtures::StaticPool pool = bench::Pool();
    TaskSetup setup;
    setup.pool = [&pool] { return pool; };
    setup.vocabulary = [&pool](const std::string& tasks) {
      fixtures::StaticVocab v = bench::Vocabulary(pool);
      fixtures::LargeTrigramShape shape;
      shape.classes = bench::kWords + 1;
      shape.successors = 20;
      shape.histories = 3;
      shape.trigrams = 10;
      v.trigram = fixtures::WriteLargeTrigram(tasks, shape);
      return v;
    };
    ok = task.Write(setup);
  }
};

// phone (when given) must be known to the session's translator: the run
// measured the model it meant to.
void Run(benchmark::State& state, ToyTask& task, const char* phone) {
  int words = 0;
  for (auto _ : state) {
    if (DC_Dir.Initialize(dc_session_fixture::kClientId, 0, 0) != 0) {
      state.SkipWithError("Initialize failed");
      break;
    }
    state.PauseTiming();
    if (const DC_Vocab* text = Vocab_List.Find("text", 0, 0)) words = text->Total_Words();
    BsfTrans* trans = task.session.getProtData().ProtBsfTrans;
    const bool other_model = phone != nullptr && (trans == nullptr || trans->PhoneNumber(phone) < 0);
    DC_Dir.Close_Session();
    state.ResumeTiming();
    if (other_model) {
      state.SkipWithError("another translator was loaded");
      break;
    }
  }
  state.counters["words"] = words;
}

void BM_InitializeToyTask(benchmark::State& state) {
  ToyTask task;
  if (!task.Write()) {
    state.SkipWithError("toy task not written");
    return;
  }
  Run(state, task, nullptr);
}

void BM_InitializeTask20k(benchmark::State& state) {
  static LargeTask large;  // written once for every run
  if (!large.ok) {
    state.SkipWithError("20k task not written");
    return;
  }
  Run(state, large.task, "p44");
}

}  // namespace

BENCHMARK(BM_InitializeToyTask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitializeTask20k)->Unit(benchmark::kMillisecond);

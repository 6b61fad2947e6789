// DefineStatic of a 20k-word static vocabulary (lexeme tables, spellings,
// a one-model mixture of a class trigram with a class a word, and the FM
// Tree file) over its static pool.
// Target: at most 10 ms per definition with a warm page cache.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "fixtures/bench_vocab_files.h"
#include "fixtures/large_trigram.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"

namespace {

namespace bench = fixtures::bench_vocab;

struct Setup {
  fixtures::TempDir dir;
  Session session;
  std::unique_ptr<BsfTrans> trans;
  std::unique_ptr<BsfCloud> cloud;
  std::string pool_path;
  std::string vocab_path;
  int pool = -1;
  bool ok = false;
  const char* failed = "the translator";

  Setup() {
    setSessionState(&session);
    const std::string prm = bench::WriteAcousticModel(dir.path());
    if (prm.empty()) return;
    trans = std::make_unique<BsfTrans>(nullptr);
    if (trans->Initialize(nullptr, prm.c_str(), nullptr) != 0) return;
    failed = "the pool";
    cloud = std::make_unique<BsfCloud>(&session, nullptr);
    cloud->setBsfTrans(trans.get());
    session.setBaseformCloud(cloud.get());
    session.getProtData().ProtBsfTrans = trans.get();
    cloud->Add_Pool("", 1);  // the static pool gets a number with pool bits
    const fixtures::StaticPool p = bench::Pool();
    pool_path = fixtures::WriteStaticPool(dir.path(), "bench", p);
    pool = cloud->Add_Pool(pool_path.c_str(), 0);
    if (pool < 1) return;
    fixtures::StaticVocab v = bench::Vocabulary(p);
    // Word w in class w, with 400k successor and 600k trigram entries.
    fixtures::LargeTrigramShape shape;
    shape.classes = bench::kWords + 1;
    shape.successors = 20;
    shape.histories = 3;
    shape.trigrams = 10;
    v.trigram = fixtures::WriteLargeTrigram(dir.path(), shape);
    vocab_path = fixtures::WriteStaticVocab(dir.path(), "bench", v);
    ok = true;
  }
};

Setup& Shared() {
  static Setup s;
  return s;
}

void BM_DefineStatic20k(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError(s.failed);
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The vocabulary releases a pool user when it goes.
    s.cloud->Add_Pool(s.pool_path.c_str(), 0);
    auto vocab = std::make_unique<DC_Vocab>("bench", DC_Vocab::kFixedProt | DC_Vocab::kPermanent);
    vocab->SetNumber(1);
    state.ResumeTiming();
    // The vocabulary takes the resolver.
    auto* resolve = new Resolve("Static-Vocab", 6, 20);
    if (resolve->open(s.vocab_path.c_str(), kStanzaReadOnly) != 0) {
      delete resolve;
      state.SkipWithError("open failed");
      break;
    }
    if (vocab->DefineStatic(resolve, nullptr, static_cast<short>(s.pool), 1) != 0) {
      state.SkipWithError("definition failed");
      break;
    }
    state.PauseTiming();
    vocab.reset();
    state.ResumeTiming();
  }
  state.counters["words"] = bench::kWords;
}

}  // namespace

BENCHMARK(BM_DefineStatic20k)->Unit(benchmark::kMillisecond);

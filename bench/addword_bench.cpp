// Add-word builder costs over the add-word fixture's data and toy phones.
// Targets:
// - ruleSystem::matchPhones of a 12-phone string with the fixture's rules
//   (both edge passes) <= 2 us;
// - one enqueue plus one deletemax on a 2,000-node frontier <= 200 ns;
// - AWP_Class::Initialize of the fixture (settings, rules, phone file and
//   letter-to-sound data, read through its resolver) <= 5 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acoustic_fixture/phone_translator_files.h"
#include "addword/awpclass.h"
#include "addword/awqueue.h"
#include "addword/awrules.h"
#include "addword_fixture/addword_set.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

namespace {

// The fixture's files in a temporary directory, and the toy translator.
struct Fixture {
  Fixture() {
    ok = addword_fixture::WriteAddwordSet(dir.path() + "/addword", options, &layout);
    std::string text;
    ok = ok &&
         acoustic_fixture::WriteTranslatorFiles(dir.path() + "/model",
                                                acoustic_fixture::ToyTranslatorFiles(), &text) &&
         fixtures::WriteFile(dir.path() + "/model/model.prm", text);
    trans = std::make_unique<BsfTrans>(nullptr);
    ok = ok && trans->Initialize(nullptr, (dir.path() + "/model/model.prm").c_str(), nullptr) == 0;
  }
  fixtures::TempDir dir;
  addword_fixture::AddwordSetOptions options;
  addword_fixture::AddwordSetLayout layout;
  std::unique_ptr<BsfTrans> trans;
  bool ok = false;
};

void BM_MatchPhones12(benchmark::State& state) {
  Fixture f;
  Resolve resolver("Addword", 10, 12);
  ruleSystem rules;
  if (!f.ok || resolver.open(f.layout.addword.c_str(), kStanzaReadOnly) != 0 ||
      rules.Initialize(&resolver, f.trans->GetPhoneNum()) != 0) {
    state.SkipWithError("cannot load the fixture's rules");
    return;
  }
  // a c e b i d o c u a e i: soft c, vowel hiatus and the edge passes all look.
  const uint8_t src[] = {3, 5, 7, 4, 8, 6, 9, 5, 10, 3, 7, 8, 0};
  uint8_t dst[64];
  short decided = 0, length = 0;
  for (auto _ : state) {
    const int r = rules.matchPhones(src, dst, sizeof dst, 0, decided, length, 3);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(dst);
  }
}
BENCHMARK(BM_MatchPhones12);

void BM_FrontierEnqueueDeletemax(benchmark::State& state) {
  constexpr int kFrontier = 2000;
  std::vector<tree> nodes(kFrontier + 1);
  std::mt19937 rng(61);
  for (tree& n : nodes) n = tree{0, static_cast<int16_t>(rng() % 20000), 0, 0, 0, 0, nullptr};
  AW_Queue frontier(kFrontier + 1);
  for (int i = 0; i < kFrontier; ++i) frontier.enqueue(&nodes[static_cast<std::size_t>(i)]);
  tree* spare = &nodes[kFrontier];
  for (auto _ : state) {
    spare->score = static_cast<int16_t>(rng() % 20000);
    frontier.enqueue(spare);
    spare = frontier.deletemax();
    benchmark::DoNotOptimize(spare);
  }
}
BENCHMARK(BM_FrontierEnqueueDeletemax);

void BM_InitializeFixture(benchmark::State& state) {
  Fixture f;
  if (!f.ok) {
    state.SkipWithError("cannot write the fixture");
    return;
  }
  Session session;
  for (auto _ : state) {
    Resolve resolver("Addword", 10, 12);
    resolver.open(f.layout.addword.c_str(), kStanzaReadOnly);
    auto builder = std::make_unique<AWP_Class>();
    const int rc = builder->Initialize(&resolver, f.trans.get(), &session, AWP_Class::kPhonetic);
    if (rc != 0) {
      state.SkipWithError("initialisation failed");
      return;
    }
    builder.reset();
  }
}
BENCHMARK(BM_InitializeFixture)->Unit(benchmark::kMicrosecond);

}  // namespace

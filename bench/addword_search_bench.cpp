// Add-word builds from spellings alone.
// Targets:
// - AWP_Class::Do_Word_LM_only of a 10-letter word <= 5 ms, on a generated
//   set: the fixture's 27 letter sequences, 60 letter outputs (two to four
//   per letter), trees of depth 8 asking random questions;
// - AWP_Class::Check_Baseform of a three-word spelling of unknown words
//   into scratch pools (per word letter-to-sound building, then the glued
//   whole text) <= 15 ms, on the add-word fixture's data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/phone_translator_files.h"
#include "addword/awpclass.h"
#include "addword_fixture/addword_set.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"

namespace {

constexpr int kOutputs = 60;
constexpr int kDepth = 8;

// A random distribution over n outputs, one of them heavy, as log values.
std::vector<int16_t> RandomDistribution(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(0.05, 1.0);
  std::vector<double> w(n);
  double total = 0.0;
  const std::size_t heavy = rng() % n;
  for (std::size_t i = 0; i < n; ++i) total += w[i] = u(rng) + (i == heavy ? 3.0 : 0.0);
  std::vector<int16_t> out;
  for (double v : w) out.push_back(static_cast<int16_t>(std::trunc(256.0 * std::log10(v / total))));
  return out;
}

// Appends a subtree of the given depth for a letter of n outputs; its
// offset (a leaf's as minus its distribution's offset).
int32_t Subtree(std::string* tree, std::string* prob, std::mt19937& rng, int depth, std::size_t n) {
  if (depth == 0) {
    const auto at = static_cast<int32_t>(prob->size());
    for (int16_t v : RandomDistribution(rng, n)) acoustic_fixture::AppendLe16(prob, static_cast<uint16_t>(v));
    return -at;
  }
  const auto at = static_cast<int32_t>(tree->size());
  tree->append(addword_fixture::kTreeNodeBytes, '\0');
  const int32_t yes = Subtree(tree, prob, rng, depth - 1, n);
  const int32_t no = Subtree(tree, prob, rng, depth - 1, n);
  std::vector<int> values;
  for (int v = 0; v < 40; ++v)
    if (rng() % 2 == 0) values.push_back(v);
  // Questions on letters and phones of the second layout.
  const std::string node = addword_fixture::TreeNodeBytes(yes, no, static_cast<int>(rng() % 15), values);
  tree->replace(static_cast<std::size_t>(at), node.size(), node);
  return at;
}

// The fixture's letters with 60 outputs and deep trees (format 1).
addword_fixture::LtsData GeneratedSet(const addword_fixture::AddwordSetOptions& options) {
  addword_fixture::LtsData d = addword_fixture::ToyLtsData(options);
  std::mt19937 rng(61);
  const int phones = static_cast<int>(d.phone_names.size());
  std::vector<std::vector<uint8_t>> outputs = {{}};  // the null output first
  while (static_cast<int>(outputs.size()) < kOutputs) {
    std::vector<uint8_t> o(1 + rng() % 2);
    for (uint8_t& p : o) p = static_cast<uint8_t>(1 + rng() % static_cast<unsigned>(phones - 1));
    if (std::find(outputs.begin(), outputs.end(), o) == outputs.end()) outputs.push_back(o);
  }
  const std::vector<std::vector<uint8_t>> acronyms(d.outputs.begin() + d.letter_outputs, d.outputs.end());
  d.outputs = outputs;
  d.letter_outputs = kOutputs;
  for (const auto& a : acronyms) d.outputs.push_back(a);
  // Acronym outputs keep their order behind the letter outputs.
  int16_t next = kOutputs + 1;
  for (auto& list : d.acronyms)
    for (auto& [p, o] : list) o = next++;
  d.max_outputs_per_letter = 0;
  for (int s = 0; s < d.map_size; ++s) {
    auto& list = d.lists[static_cast<std::size_t>(s)];
    if (s == 26) continue;  // the separator keeps its null output
    list.clear();
    const std::size_t n = 2 + rng() % 3;
    while (list.size() < n) {
      const auto o = static_cast<int16_t>(2 + rng() % (kOutputs - 1));
      if (std::find(list.begin(), list.end(), o) == list.end()) list.push_back(o);
    }
    d.max_outputs_per_letter = std::max(d.max_outputs_per_letter, static_cast<int>(n));
  }
  d.lists[26] = {1};
  for (int t = 0; t < 2; ++t) {
    std::string tree(4 * static_cast<std::size_t>(d.map_size), '\0');
    std::string prob;
    for (int s = 0; s < d.map_size; ++s) {
      const int32_t root = Subtree(&tree, &prob, rng, kDepth, d.lists[static_cast<std::size_t>(s)].size());
      std::string le;
      acoustic_fixture::AppendI32(&le, root);
      tree.replace(4 * static_cast<std::size_t>(s), 4, le);
    }
    d.tree[t] = tree;
    d.prob[t] = prob;
  }
  return d;
}

// A builder over data written to a temporary directory, with the toy
// translator.
struct Builder {
  explicit Builder(bool generated) {
    options.tree_format = generated ? 1 : 0;
    const addword_fixture::LtsData data =
        generated ? GeneratedSet(options) : addword_fixture::ToyLtsData(options);
    std::string text;
    ok = addword_fixture::WriteAddwordData(dir.path() + "/addword", data, options, &layout) &&
         acoustic_fixture::WriteTranslatorFiles(dir.path() + "/model",
                                                acoustic_fixture::ToyTranslatorFiles(), &text) &&
         fixtures::WriteFile(dir.path() + "/model/model.prm", text);
    trans = std::make_unique<BsfTrans>(nullptr);
    ok = ok && trans->Initialize(nullptr, (dir.path() + "/model/model.prm").c_str(), nullptr) == 0 &&
         resolver.open(layout.addword.c_str(), kStanzaReadOnly) == 0 &&
         builder.Initialize(&resolver, trans.get(), &session, AWP_Class::kPhonetic) == 0;
  }
  fixtures::TempDir dir;
  addword_fixture::AddwordSetOptions options;
  addword_fixture::AddwordSetLayout layout;
  std::unique_ptr<BsfTrans> trans;
  Session session;
  Resolve resolver{"Addword", 10, 12};
  AWP_Class builder;
  bool ok = false;
};

void BM_LtsOnlyTenLetters(benchmark::State& state) {
  Builder b(true);
  if (!b.ok) {
    state.SkipWithError("cannot load the generated set");
    return;
  }
  for (auto _ : state) {
    const int rc = b.builder.Do_Word_LM_only("strawberry");
    if (rc != 0) {
      state.SkipWithError("the search failed");
      return;
    }
    benchmark::DoNotOptimize(b.builder.prons);
  }
  state.counters["prons"] = b.builder.pron_count;
}
BENCHMARK(BM_LtsOnlyTenLetters)->Unit(benchmark::kMillisecond);

void BM_CheckBaseformThreeWords(benchmark::State& state) {
  Builder b(false);
  if (!b.ok) {
    state.SkipWithError("cannot load the fixture");
    return;
  }
  int stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cloud = std::make_unique<BsfCloud>(&b.session, nullptr);
    cloud->setBsfTrans(b.trans.get());
    const int temp = cloud->Add_Pool("", 33);
    state.ResumeTiming();
    b.builder.Check_Baseform("bac cabe dab", temp, BsfCloud::kUseTempPool, 0, cloud.get());
    state.PauseTiming();
    stored = cloud->TempPool()->Count();
    cloud.reset();
    state.ResumeTiming();
  }
  state.counters["stored"] = stored;
}
BENCHMARK(BM_CheckBaseformThreeWords)->Unit(benchmark::kMillisecond);

}  // namespace

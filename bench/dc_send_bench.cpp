// Result delivery of a firm-up.
// Target: dc_send of a firm-up of 10 dictation words, N-best depth 10, with
// the tag map and the alternates and baseform-sequence files open, in at
// most 50 us per delivered word ("per_word").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decoder/dc_nbest.h"
#include "decoder/dc_search.h"
#include "decoder/dc_send.h"
#include "decoder/deco_parms.h"
#include "decoder/iter_fixture.h"
#include "decoder/nbest_fixture.h"
#include "fixtures/temp_dir.h"
#include "server/tag_map.h"

namespace {

using nbest_fixture::NbestScope;

constexpr int kWords = 10;       // delivered per firm-up
constexpr int kPerStack = 5;     // hypotheses at each word end
constexpr int kWordFrames = 20;
constexpr int kVocabularyWords = 30;

// The message goes nowhere: delivery's own work is measured.
class QuietOutlet final : public DeliveryOutlet {
 public:
  int Reply(const char*, int, int, int, uint32_t, const char* const*, const int32_t*, const int32_t*,
            _TQ_EVENT_WORD*, const char* const*, const char* const*) override {
    return 0;
  }
  int SpeechState(int, uint32_t) override { return 0; }
  int AudioSource(int16_t, const char*) override { return 0; }
};

// Ten word ends of five hypotheses each, every one extending a hypothesis
// of the word end before; the best path runs through the first of each.
sel* BuildSearch(int voc, sel* head) {
  std::vector<sel*> before = {head};
  sel* best = nullptr;
  for (int k = 1; k <= kWords; ++k) {
    const int t = k * kWordFrames;
    std::vector<sel*> now;
    for (int i = 0; i < kPerStack; ++i) {
      sel* from = before[static_cast<std::size_t>(i) % before.size()];
      sel* s = NbestScope::AddIn(voc, from, 1 + (k * 7 + i) % kVocabularyWords, t, -t * 50 - i * 120, -200 * i, 0, i);
      if (s == nullptr) continue;
      s->xtns = static_cast<int16_t>(k < kWords ? 1 : -1);
      s->score = 90 - 10 * i;
      now.push_back(s);
    }
    if (now.empty()) return nullptr;
    best = now[0];
    before = now;
  }
  return best;
}

void BM_FirmUpOfTenDictationWords(benchmark::State& state) {
  NbestScope n(DC_Vocab::kDictation | DC_Vocab::kNoHalt);
  std::vector<std::string> spellings;
  for (int w = 1; w <= kVocabularyWords; ++w) spellings.push_back("w" + std::to_string(w));
  dc_vocab_fixture::TestVocab* v = n.AddVocab("words", DC_Vocab::kDictation | DC_Vocab::kNoHalt, spellings);
  if (v == nullptr) {
    state.SkipWithError("no vocabulary");
    return;
  }
  iter_fixture::ArcCloud arcs;
  n.stack.table.session.setBaseformCloud(&arcs);
  n.stack.settings.current_max_stack_depth = kPerStack;
  nBest.setDepth(nbest::kDefaultDepth);
  QuietOutlet outlet;
  DeliveryOutlet* previous = InstallDeliveryOutlet(&outlet);
  fixtures::TempDir dir;
  Tag_Setter.Open_For_Update(dir.file("b.tag").c_str());
  dc_files.altwd_file = std::fopen(dir.file("b.alt").c_str(), "wb");
  dc_files.bsfsq_file = std::fopen(dir.file("b.bsf").c_str(), "wb");
  if (dc_files.altwd_file == nullptr || dc_files.bsfsq_file == nullptr) state.SkipWithError("no result files");

  int delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    nBest.empty();
    dc_free(nullptr);
    sel* head = n.stack.Start();
    deco_parms.dictation = 1;
    sel* last = BuildSearch(v->Number(), head);
    dc_send();
    state.ResumeTiming();
    if (last == nullptr) break;
    dc_send(last, 1, 0);
    delivered = total_words;
  }
  state.counters["words"] = delivered;
  state.counters["per_word"] =
      benchmark::Counter(kWords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);

  CloseResultFiles();
  Tag_Setter.Close_File();
  InstallDeliveryOutlet(previous);
  n.stack.table.session.setBaseformCloud(&n.stack.cloud);
  deco_parms.dictation = 0;
}
BENCHMARK(BM_FirmUpOfTenDictationWords)->Unit(benchmark::kMicrosecond);

}  // namespace

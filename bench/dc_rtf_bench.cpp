// Real-time factor of the whole stack search: microphone on, every step the
// decoder posts to itself, firm-ups and delivery to a client that has gone,
// the end of the utterance. All labels are in the buffer before the first
// step. The time of an utterance is divided by its audio time (10 ms a
// frame); the decoder's own timing categories give microseconds per frame
// of fast match, language model, detailed match and search, and the
// delivered words are scored against the planted ones (word accuracy:
// correct words less insertions, over the planted words).
// Targets, on one core:
//   toy dictation with the toy trigram, continuous speech      rtf <= 0.005
//   20k-word benchmark vocabulary with its generated trigram,
//   2 minutes of labels planted from a word sequence           rtf <= 0.02
//   word accuracy of both                                      >= 99 %
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/dc_clients.h"
#include "decoder/dc_control.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_send.h"
#include "decoder/dc_session_fixture.h"
#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"
#include "decoder/decoder_search_side.h"
#include "fixtures/bench_vocab_files.h"
#include "fixtures/large_trigram.h"
#include "fixtures/planted_labels.h"
#include "fixtures/scoped_env.h"
#include "fixtures/stanza_files.h"
#include "fixtures/static_vocab_files.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "protocol/word_records.h"
#include "server/client_time.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "lm/lm_list.h"
#include "lm/lm_caller.h"
#include "lm/lm_trigram.h"
#include "lm/ngram_file.h"
#include "match/baseform_view.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

namespace bench = fixtures::bench_vocab;
using dc_session_fixture::kClient;
using dc_session_fixture::kClientId;
using dc_session_fixture::SearchSide;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

// Results go to this client, which is not attached: the server drops them.
constexpr char kGoneClient[] = "-1~77~0";
constexpr double kSecondsPerFrame = 0.01;
constexpr int kLeadSilence = 30;
constexpr int kTrailSilence = 40;
// Between two words; the words firm where all live paths meet.
constexpr int kPause = 4;
constexpr int kMostPosts = 1 << 22;
constexpr int kMostNext = 1000;

int64_t Ticks(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 100 + t.tv_nsec / 10000000;
}

// The process clocks in ticks of 1/100 s, as the decoder's timing expects;
// posts are kept for the driver, the alarm is the session buffer's.
class BenchEnv final : public DecoderEnv {
 public:
  explicit BenchEnv(labelBuffer* labels) : labels_(labels), previous_(InstallDecoderEnv(this)) {}
  ~BenchEnv() override { InstallDecoderEnv(previous_); }
  BenchEnv(const BenchEnv&) = delete;
  BenchEnv& operator=(const BenchEnv&) = delete;

  void ReadClock(time_model* reading) override {
    reading->elapsed = static_cast<int32_t>(Ticks(CLOCK_MONOTONIC));
    reading->user = static_cast<int32_t>(Ticks(CLOCK_PROCESS_CPUTIME_ID));
    reading->system = 0;
  }
  uint32_t ClientClockMs() override { return GetCurrentTime(); }
  uint32_t PeakPrivateBytes() override { return 0; }
  uint32_t PeakSharedBytes() override { return 0; }
  int UtteranceFrames() override { return labels_->numFrames(); }
  int LabelAlarm() override { return labels_->queryAlarm() != 0 ? 1 : 0; }
  void PostStartIteration(int) override { ++posts; }

  int64_t posts = 0;

 private:
  labelBuffer* labels_;
  DecoderEnv* previous_;
};

// Notes the firm words of every result, then hands it on to the server.
class WordCounter final : public DeliveryOutlet {
 public:
  WordCounter() : previous_(InstallDeliveryOutlet(this)) {}
  ~WordCounter() override { InstallDeliveryOutlet(previous_); }
  WordCounter(const WordCounter&) = delete;
  WordCounter& operator=(const WordCounter&) = delete;

  int Reply(const char* request_id, int type, int nphrases, int nwords, uint32_t flags, const char* const* vocabs,
            const int32_t* scores, const int32_t* indices, _TQ_EVENT_WORD* words, const char* const* parses,
            const char* const* spellings) override {
    // The first phrase holds the decoded words; the rest are alternatives.
    const int firm = nphrases > 0 && indices != nullptr ? indices[1] : nwords;
    for (int i = 0; i < firm && i < nwords; ++i)
      if (words[i].spelling != nullptr && words[i].spelling[0] != '\0') delivered.emplace_back(words[i].spelling);
    return DeliveryOutlet::Reply(request_id, type, nphrases, nwords, flags, vocabs, scores, indices, words, parses,
                                 spellings);
  }

  std::vector<std::string> delivered;

 private:
  DeliveryOutlet* previous_;
};

// The decoder's timing tables, as its start-up makes them.
class Timing {
 public:
  Timing() {
    dc_timP = new Dc_Times();
    dc_timP->SetTables(1);
  }
  ~Timing() {
    delete dc_timP;
    dc_timP = nullptr;
  }
  Timing(const Timing&) = delete;
  Timing& operator=(const Timing&) = delete;
};

// Correct words less insertions, over the planted words (edit distance).
double WordAccuracy(const std::vector<std::string>& planted, const std::vector<std::string>& got) {
  const std::size_t n = planted.size();
  const std::size_t m = got.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (planted[i - 1] == got[j - 1] ? 0 : 1)});
  return n == 0 ? 0.0 : 1.0 - static_cast<double>(d[n][m]) / static_cast<double>(n);
}

// One utterance planted for a task: the labels and the words.
struct Utterance {
  std::unique_ptr<fixtures::PlantedLabels> labels;
  int frames = 0;
  std::vector<std::string> words;
};
// Frames of silence the speech detector keeps labelled next to speech.
constexpr int kHangover = 5;

// Words spelled a phone a letter (the toy's), or by their pool baseform.
class Planter {
 public:
  Planter(BsfTrans& trans, int ranks, const std::vector<int16_t>& fillers)
      : labels_(std::make_unique<fixtures::PlantedLabels>(trans, ranks, fillers)) {
    labels_->Silence(kLeadSilence);
  }
  void Word(const std::string& spelling, const std::vector<int16_t>& phones, int pause) {
    labels_->Phones(phones);
    labels_->Silence(pause);
    words_.push_back(spelling);
  }
  // A word as the detailed match renders it, contexts included.
  void Rendered(const std::string& spelling, const std::vector<int16_t>& alloarcs, int pause) {
    labels_->Alloarcs(alloarcs);
    labels_->Silence(pause);
    words_.push_back(spelling);
  }
  Utterance Done() {
    labels_->Silence(kTrailSilence);
    const int frames = labels_->frames();
    return Utterance{std::move(labels_), frames, words_};
  }

 private:
  std::unique_ptr<fixtures::PlantedLabels> labels_;
  std::vector<std::string> words_;
};

// The task's session, decoder and counters for one benchmark.
class Rig {
 public:
  explicit Rig(ToyTask& task) : task_(task), env_(&task.labels) {}

  bool Open() {
    if (DC_Dir.Initialize(kClientId, 0, 0) != 0) return false;
    knob_.automatic = 0;
    task_.session.setKnob(&knob_);
    task_.session.setmsecs_per_frame(kSecondsPerFrame * 1000.0);
    if (Clients.Enable(kClient, 0) != 0) return false;
    Clients.Run(kClient);
    return Vocab_List.SetState("text", kClient, 100) >= 0;
  }
  void Close() {
    task_.session.setKnob(nullptr);
    DC_Dir.Close_Session();
  }

  // All of u's labels into the buffer as the audio side stores them:
  // silence runs, a hangover of labelled silence next to speech.
  bool Load(const Utterance& u) {
    labelBuffer& labels = task_.labels;
    labels.startUtterance();
    const uint32_t energy = 100;
    bool whole = true;
    u.labels->ForEachStored(
        kHangover, [&labels](int run) { labels.writeSilence(run); },
        [&](int f) { whole = whole && labels.writeLabels(u.labels->row(f), 1, 0, &energy) == 1; });
    labels.stopUtterance();
    return whole;
  }

  // Decodes the loaded utterance; false when the decoder did not come to
  // the end.
  bool Decode(int utterance) {
    words_.delivered.clear();
    env_.posts = 0;
    DC_Dir.Start_Decoding(kGoneClient, "", "", "", utterance);
    // Every post is one start-iteration message the loop hands back. A
    // rejection halts the client; it asks for the next word at once.
    int64_t served = 0;
    for (int next = 0; served < kMostPosts && next < kMostNext; ++next) {
      for (; served < env_.posts && served < kMostPosts; ++served) Start_Iteration(nullptr);
      if (deco_parms.state == kDecoderIdle || Clients.Running() != 0) break;
      DC_Dir.Recognize_Word(kClientId);
    }
    return deco_parms.state == kDecoderIdle;
  }

  const std::vector<std::string>& delivered() const { return words_.delivered; }

 private:
  ToyTask& task_;
  SearchSide search_;
  BenchEnv env_;
  WordCounter words_;
  Timing timing_;
  Knob knob_;
};

void Measure(benchmark::State& state, ToyTask& task, const Utterance& u) {
  Rig rig(task);
  if (!rig.Open()) {
    state.SkipWithError("no decoder session");
    return;
  }
  int utterance = 1;
  double seconds = 0;
  int64_t runs = 0;
  double accuracy = 1.0;
  // The decoder's clock ticks in 1/100 s: categories are summed over runs.
  const charge_timings kCategories[] = {dct::FM, dct::LM, dct::DM, dct::HypSrch};
  double category_seconds[4] = {};
  for (auto _ : state) {
    state.PauseTiming();
    const bool loaded = rig.Load(u);
    state.ResumeTiming();
    if (!loaded) {
      state.SkipWithError("the labels do not fit the buffer");
      break;
    }
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const bool ended = rig.Decode(utterance++);
    timespec t1{};
    clock_gettime(CLOCK_MONOTONIC, &t1);
    seconds += static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    ++runs;
    for (int c = 0; c < 4; ++c) category_seconds[c] += dc_timP->UtteranceTime(0, kCategories[c], 0);
    accuracy = std::min(accuracy, WordAccuracy(u.words, rig.delivered()));
    if (!ended) {
      state.SkipWithError("the utterance did not end");
      break;
    }
  }
  const double audio = u.frames * kSecondsPerFrame;
  state.counters["rtf"] = runs > 0 ? seconds / (static_cast<double>(runs) * audio) : 0.0;
  state.counters["accuracy"] = accuracy;
  state.counters["words"] = static_cast<double>(u.words.size());
  const double frames = static_cast<double>(u.frames) * static_cast<double>(std::max<int64_t>(runs, 1));
  const char* const kNames[] = {"fm_us/frame", "lm_us/frame", "dm_us/frame", "search_us/frame"};
  for (int c = 0; c < 4; ++c) state.counters[kNames[c]] = category_seconds[c] * 1e6 / frames;
  rig.Close();
}

// The toy task dictating the toy words with the toy trigram.
void BM_ToyDictationRealTime(benchmark::State& state) {
  ToyTask task;
  TaskSetup setup;
  setup.aid_extra = {{"Parameters", "FE-Number-Buffers", "8"},
                     {"Parameters", "FE-Buffer-Length", "500"},
                     {"Parameters", "DC-continuous-speech", "1"},
                     {"Parameters", "DC-bad-dm-score", "-30"},
                     {"Parameters", "DC-good-dm-score", "-25"},
                     {"Parameters", "DC-average-dm-score", "-30"}};
  setup.vocabulary = [](const std::string& dir) { return fixtures::toy_text::TrigramVocabulary(dir); };
  setup.edit_vocab = [](fixtures::StaticVocab& v) { v.flags[1] = DC_Vocab::kInterwordSilence; };
  if (!task.Write(setup)) {
    state.SkipWithError("toy task not written");
    return;
  }
  // Opened once to reach the translator for planting.
  Utterance u;
  {
    if (DC_Dir.Initialize(kClientId, 0, 0) != 0) {
      state.SkipWithError("no decoder session");
      return;
    }
    BsfTrans& trans = *task.session.getProtData().ProtBsfTrans;
    auto phone = [&trans](char c) {
      const char name[2] = {c, '\0'};
      return static_cast<int16_t>(trans.Phone(name));
    };
    std::vector<int16_t> fillers;
    for (char c : std::string("edbiou#")) fillers.push_back(phone(c));
    Planter p(trans, task.labels.numRanks(), fillers);
    const char* const kWords[] = {"cab", "a", "dab", "bad"};
    std::mt19937 rng(7);
    for (int i = 0; i < 60; ++i) {
      const std::string word = kWords[rng() % 4];
      std::vector<int16_t> phones;
      for (char c : word) phones.push_back(phone(c));
      p.Word(word, phones, kPause);
    }
    u = p.Done();
    DC_Dir.Close_Session();
  }
  Measure(state, task, u);
}
BENCHMARK(BM_ToyDictationRealTime)->Unit(benchmark::kMillisecond);

// The 20k-word task: the benchmark translator and rank tables reach the
// toy model's resolver as its private parameters; its static vocabulary
// is scored by a generated class trigram. The pool gains the inter-word
// silence after its words (their entry numbers stay the vocabulary's).
void BM_Task20kRealTime(benchmark::State& state) {
  constexpr int kFrames = 12000;  // two minutes
  constexpr int kWordPause = kPause;
  static constexpr char kSilenceWord[] = "zsil";
  constexpr int kMostTries = 1 << 22;
  constexpr int kLikely = -300;  // 256 log10 p
  ToyTask task;
  fixtures::ScopedEnv env;
  const std::string dir = task.tree.base() + "/bench";
  const std::string prm = bench::WriteAcousticModel(dir);
  const std::string cfg = task.tree.base() + "/kel.cfg";
  if (prm.empty() || !fixtures::WriteStanzaFile(cfg, {{"en_US", "Private-Parameters-File", prm}})) {
    state.SkipWithError("model not written");
    return;
  }
  env.Set("SPCH_CFG", cfg.c_str());
  fixtures::StaticPool pool = bench::Pool();
  const fixtures::StaticPool words = pool;
  pool.spellings.push_back(kSilenceWord);
  pool.baseforms.push_back(std::string(1, static_cast<char>(bench::kFirstSpeechPhone - 1)));
  TaskSetup setup;
  setup.aid_extra = {{"Parameters", "FE-Number-Buffers", "25"},
                     {"Parameters", "FE-Buffer-Length", "500"},
                     {"Parameters", "DC-continuous-speech", "1"},
                     {"Parameters", "DC-Interword-Silence", kSilenceWord}};
  setup.pool = [&pool] { return pool; };
  setup.vocabulary = [&pool, &words](const std::string& tasks) {
    // Dictation's vocabulary holds the inter-word silence too, after its
    // words; the fast match leaves silence out of its tree.
    fixtures::StaticVocab v = bench::Vocabulary(words);
    v.spellings.push_back(kSilenceWord);
    v.words.push_back(bench::kWords + 1);
    v.baseforms.push_back(bench::kWords);
    v.flags.push_back(DC_Vocab::kInterwordSilence);
    std::vector<fixtures::TreeWord> tree;
    for (int w = 1; w <= bench::kWords; ++w) tree.push_back({w, pool.baseforms[static_cast<std::size_t>(w - 1)]});
    v.fm_tree = fixtures::FmTreeFromPhones(tree, bench::kWords + 2, bench::kSpeechPhones + 4, 2);
    fixtures::LargeTrigramShape shape;
    shape.classes = bench::kWords + 2;
    shape.successors = 20;
    shape.histories = 3;
    shape.trigrams = 10;
    v.trigram = fixtures::WriteLargeTrigram(tasks, shape);
    return v;
  };
  if (!task.Write(setup)) {
    state.SkipWithError("20k task not written");
    return;
  }
  Utterance u;
  {
    if (DC_Dir.Initialize(kClientId, 0, 0) != 0) {
      state.SkipWithError("no decoder session");
      return;
    }
    BsfTrans& trans = *task.session.getProtData().ProtBsfTrans;
    if (trans.Phone("p44") < 0) {
      DC_Dir.Close_Session();
      state.SkipWithError("another translator was loaded");
      return;
    }
    std::vector<int16_t> fillers;
    for (int k = 0; k < 6; ++k) fillers.push_back(static_cast<int16_t>(bench::kFirstSpeechPhone + 7 * k + 3));
    Planter p(trans, task.labels.numRanks(), fillers);
    // The words as the detailed match renders them from the vocabulary.
    DC_Vocab* text = Vocab_List.Find("text", kClient, 0);
    BsfCloud* cloud = task.session.getBaseformCloud();
    if (text == nullptr || cloud == nullptr) {
      DC_Dir.Close_Session();
      state.SkipWithError("no vocabulary");
      return;
    }
    // A sequence the trigram likes: each word a likely successor of the one
    // before (word w is class w).
    LM_List* mixture = LM.Mixture(text->Number());
    auto* trigram = mixture != nullptr ? dynamic_cast<LM_Trigram*>(mixture->Model(0)) : nullptr;
    LMOPNG* ngrams = trigram != nullptr ? trigram->Ngrams() : nullptr;
    if (ngrams == nullptr) {
      DC_Dir.Close_Session();
      state.SkipWithError("no trigram");
      return;
    }
    std::mt19937 rng(29);
    int16_t rendered[1024];
    int frames = kLeadSilence;
    int previous = 0;
    while (frames < kFrames - kTrailSilence - 100) {
      int next = 1 + static_cast<int>(rng() % bench::kWords);
      if (previous > 0) {
        const NgramList successors = ngrams->OpenBlock(previous).successors;
        for (int tries = 0; tries < kMostTries; ++tries) {
          const int score = LMOPNG::ListScore(successors, next);
          if (score != kNgramAbsent && score > kLikely) break;
          next = 1 + static_cast<int>(rng() % bench::kWords);
        }
      }
      previous = next;
      const std::string& spelling = words.spellings[static_cast<std::size_t>(next - 1)];
      const int word = text->Wordnum(spelling.c_str());
      const int lexeme = word > 0 ? text->First_Lexeme(word) : -1;
      const int n = lexeme > 0 ? cloud->Copy_Baseform(text->Bsfnum(lexeme), rendered, BaseformView::kAlloarcs, 0) : 0;
      if (n <= 0) continue;
      p.Rendered(spelling, std::vector<int16_t>(rendered, rendered + n), kWordPause);
      frames += 2 * n + kWordPause;
    }
    u = p.Done();
    DC_Dir.Close_Session();
  }
  Measure(state, task, u);
}
BENCHMARK(BM_Task20kRealTime)->Unit(benchmark::kMillisecond);

}  // namespace

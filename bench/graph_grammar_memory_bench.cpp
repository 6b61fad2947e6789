// The engine's peak resident memory with a graph grammar: kelmond over the
// demo tree, a client that defines a 200-command grammar over the toy words
// (packaged by grammarc, commands of 2 to 4 words) and runs 20 recognitions
// of a planted command through it. Counters: VmHWM_MB, the engine's VmHWM
// after the 20th recognition; attached_MB, its VmHWM once the client
// attached, before any session or grammar.
// Target: VmHWM <= 10 MB.
// Last measured (8 cores, loaded): 8.7-8.8 MB, of which 5.7-6.1 MB once the
// client attached; the rest is the recognizer's initialisation (with the
// audio library it loads and that library's C++ runtime), the grammar's
// definition and the 20 recognitions.
// Loopback only; each wait is bounded.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/planted_speech.h"
#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "tqapi_client.h"

namespace {

constexpr int kCommands = 200;
constexpr int kRecognitions = 20;
constexpr int kReplySeconds = 30;
constexpr int kWaitMs = 15000;
const char* const kWords[] = {"a", "bad", "cab", "dab"};


// The first kCommands word sequences of 2 to 4 toy words as one BNF rule.
std::string CommandsBnf() {
  std::string bnf = "<<commands>> =";
  int made = 0;
  for (int length = 2; length <= 4 && made < kCommands; ++length) {
    int combinations = 1;
    for (int k = 0; k < length; ++k) combinations *= 4;
    for (int c = 0; c < combinations && made < kCommands; ++c, ++made) {
      bnf += made == 0 ? "\n   " : "\n | ";
      for (int k = 0, rest = c; k < length; ++k, rest /= 4)
        bnf += std::string(" ") + kWords[rest % 4];
    }
  }
  return bnf + " .\n";
}

// The engine's peak resident set in kB, or -1.
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kb = -1;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// One request and its reply's code; -1 without a reply.
int Rc(tq_connection* c, int32_t type, const tq_request_field* fields, int count) {
  _SPCH_MSG* reply = nullptr;
  if (spch_request(c, type, fields, count, kReplySeconds, &reply) != 0 || reply == nullptr)
    return -1;
  return reply->rc();
}

// Mic on and the next phrase, then mic off as the engine asks; true once
// the utterance completed. Counts the phrases that came in *phrases.
bool Recognize(tq_connection* c, int* phrases) {
  if (Rc(c, TQ_MIC_ON, nullptr, 0) != 0 || Rc(c, TQ_RECOGNIZE_NEXT_WORD, nullptr, 0) != 0)
    return false;
  for (;;) {
    _SPCH_MSG* m = nullptr;
    if (spch_receive_async(c, kWaitMs, &m) != kTqClientOk || m == nullptr) return false;
    m->set_refcount(0);
    const SpchMsgPtr owned(m);
    if (owned->type() == static_cast<uint32_t>(TQ_RECOGNIZED_PHRASE)) ++*phrases;
    if (owned->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) break;
  }
  return Rc(c, TQ_MIC_OFF, nullptr, 0) >= 0;
}

// One engine, its grammar and its recognitions; an error text, or empty.
std::string PeakAfterRecognitions(benchmark::State& state) {
  fixtures::EngineRunner engine(KELMOND_PATH);
  const std::string base = engine.base();
  const std::string langs = base + "/ro/langs/en_US";
  const std::string bnf = base + "/commands.bnf";
  const std::string pkg = base + "/commands.pkg";
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, base})) return "demo tree not written";
  std::ofstream(bnf) << CommandsBnf();
  if (!fixtures::RunToCompletion({GRAMMARC_PATH, "package", "-task", langs + "/tasks/toy.tid", "-aid",
            langs + "/models/vec39.aid", "-o", pkg, bnf}))
    return "grammar not packaged";
  if (!planted_speech::WritePlantedWords(base, {"dab", "a", "bad"}, 4,
                                         base + "/run/audio/command.fes"))
    return "labels not planted";
  setenv("NRANKS", std::to_string(planted_speech::kRanks).c_str(), 1);
  std::string why;
  const bool started = engine.Start({}, &why);
  unsetenv("NRANKS");
  if (!started) return why;

  tq_connection c{};
  c.index = -1;
  std::snprintf(c.engine_address, sizeof c.engine_address, "%d@localhost", engine.port());
  c.application_id = 0x5610;
  if (spch_find_server(&c, 0x203, "graph-memory", "") != kTqClientOk) return "not attached";
  state.counters["attached_MB"] = static_cast<double>(PeakKb(engine.pid())) / 1024.0;
  namespace init = tq_init_recognizer_msg;
  const tq_request_field fields[] = {
      {init::kUserId, kTqFieldText, 0, "demo"},
      {init::kEnrollId, kTqFieldText, 0, "demo01"},
      {init::kTask, kTqFieldText, 0, "toy"},
      {init::kAudioSource, kTqFieldText, 0, "fes;audlinux.so;;command.fes"},
  };
  const tq_request_field define[] = {
      {tq_define_grammar_msg::kVocab, kTqFieldText, 0, "commands"},
      {tq_define_grammar_msg::kGrammar, kTqFieldText, 0, pkg.c_str()},
      {tq_define_grammar_msg::kOptions, kTqFieldI32, 0, nullptr},
  };
  const tq_request_field enable[] = {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, "commands"}};
  const bool ready = Rc(&c, TQ_INIT_RECOGNIZER, fields, 4) == 0 &&
                     Rc(&c, TQ_DEFINE_GRAMMAR, define, 3) == 0 &&
                     Rc(&c, TQ_ENABLE_VOCAB, enable, 1) == 0;
  int done = 0;
  int phrases = 0;
  while (ready && done < kRecognitions && Recognize(&c, &phrases)) ++done;
  state.counters["recognitions"] = done;
  state.counters["phrases"] = phrases;
  state.counters["VmHWM_MB"] = static_cast<double>(PeakKb(engine.pid())) / 1024.0;
  spch_close_server(&c);
  if (!ready) return "the grammar was not defined and enabled";
  return done < kRecognitions ? "recognition " + std::to_string(done + 1) + " did not complete"
                              : "";
}

void BM_GraphGrammarEnginePeak(benchmark::State& state) {
  for (auto _ : state) {
    const std::string error = PeakAfterRecognitions(state);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}
BENCHMARK(BM_GraphGrammarEnginePeak)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

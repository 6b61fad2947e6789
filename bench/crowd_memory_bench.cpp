// A crowd on one running engine (kelmond on the demo tree) for ten minutes:
// one client dictating sentences, eight database clients asking for the
// user list, a database client that adds, describes and removes users, an
// enrollment client reading four sentences per session (a new session on
// one enrollment each time), and a client that attaches and detaches over
// and over. The dictating client plays every fifth recording back and then
// discards its data; the two that record take turns at the microphone.
// Reports the engine's resident memory at minute 2 and at the end, the
// dictation results and the enrollment sentences lost, and what each
// client got done.
// Targets: resident memory grows less than 256 kB from minute 2 to minute
// 10; no result lost (every recording completes); no sentence lost (every
// completed enrollment sentence is listed by its session).
// KEL_CROWD_SECONDS=n runs n seconds instead (the first look then comes at
// a fifth of the run).
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_dictation_client.h"
#include "e2e/busy_clients.h"
#include "e2e/said_sentences.h"
#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "protocol/connection_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/user_msgs.h"
#include "tqapi_client.h"

namespace {

constexpr double kCrowdSeconds = 600;
constexpr double kFirstLookSeconds = 120;
constexpr int kReplySeconds = 15;
constexpr int kResultMs = 15000;
constexpr int kBusyClients = 8;
constexpr int kEnrollSentences = 4;

double CrowdSeconds() {
  const char* v = std::getenv("KEL_CROWD_SECONDS");
  const double s = v != nullptr ? std::strtod(v, nullptr) : 0;
  return s > 0 ? s : kCrowdSeconds;
}

long CrowdResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

tq_request_field TextField(uint32_t at, const char* text) { return {at, kTqFieldText, 0, text}; }
tq_request_field I32Field(uint32_t at, int32_t value) { return {at, kTqFieldI32, value, nullptr}; }
tq_request_field I16Field(uint32_t at, int32_t value) { return {at, kTqFieldI16, value, nullptr}; }

// One attached client of the crowd; detaches when it goes.
class CrowdClient {
 public:
  CrowdClient() { c_.index = -1; }
  ~CrowdClient() { Close(); }
  CrowdClient(const CrowdClient&) = delete;
  CrowdClient& operator=(const CrowdClient&) = delete;

  bool Attach(int port, int appid, const char* program) {
    std::snprintf(c_.engine_address, sizeof c_.engine_address, "%d@localhost", port);
    c_.application_id = appid;
    return spch_find_server(&c_, 0x203, program, "") == kTqClientOk;
  }
  void Close() {
    if (c_.index >= 0) spch_close_server(&c_);
    c_.index = -1;
  }
  // The reply (the connection's until its next one), or null.
  const _SPCH_MSG* Ask(int32_t type, std::initializer_list<tq_request_field> fields = {}) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(&c_, type, fields.size() ? fields.begin() : nullptr,
                     static_cast<int>(fields.size()), kReplySeconds, &reply) != 0)
      return nullptr;
    return reply;
  }
  int Rc(int32_t type, std::initializer_list<tq_request_field> fields = {}) {
    const _SPCH_MSG* reply = Ask(type, fields);
    return reply != nullptr ? TqReturnRc(reply) : -1;
  }
  int SwitchInput(const std::string& wav) {
    const std::string value = "SD:Input_File=" + wav;
    const auto length = static_cast<int32_t>(value.size() + 1);
    return Rc(TQ_SET_BINARY, {I16Field(tq_binary_msg::kItem, TQ_AUDIO_SOURCE),
                              I16Field(tq_binary_msg::kLength, length),
                              {tq_binary_msg::kValue, kTqFieldBytes, length, nullptr,
                               value.c_str()}});
  }
  // Waits for a message of type (skipping others) for up to wait_ms of
  // quiet; false when none came, or when an engine error came first (its
  // code then in *engine_error).
  bool WaitFor(uint32_t type, int wait_ms, int* engine_error) {
    for (;;) {
      _SPCH_MSG* m = nullptr;
      if (spch_receive_async(&c_, wait_ms, &m) != kTqClientOk || m == nullptr) return false;
      m->set_refcount(0);
      SpchMsgPtr owned(m);
      if (owned->type() == static_cast<uint32_t>(TQ_REPORT_ENGINE_ERROR)) {
        *engine_error = owned->rc();
        return false;
      }
      if (owned->type() == type) return true;
    }
  }

 private:
  tq_connection c_{};
};

// What the crowd did, counted by its threads.
struct CrowdTally {
  std::atomic<int> results{0};
  std::atomic<int> results_lost{0};
  std::atomic<int> words_wrong{0};
  std::atomic<int> enroll_sessions{0};
  std::atomic<int> sentences{0};
  std::atomic<int> sentences_lost{0};
  std::atomic<int> mutations{0};
  std::atomic<int> mutations_refused{0};
  std::atomic<int> playbacks{0};
  std::atomic<int> playbacks_lost{0};
  std::atomic<int> attaches{0};
  std::atomic<int> attaches_refused{0};
};

class Crowd {
 public:
  Crowd(int port, std::string base, std::vector<said_sentences::Said> said)
      : port_(port), base_(std::move(base)), said_(std::move(said)) {}
  ~Crowd() { Stop(); }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  bool Start(std::string* why) {
    if (!busy_.Start(port_, kBusyClients, 0x5310, true, why)) return false;
    threads_.emplace_back([this] { Dictate(); });
    threads_.emplace_back([this] { Mutate(); });
    threads_.emplace_back([this] { Enroll(); });
    threads_.emplace_back([this] { ComeAndGo(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    busy_.Stop();
  }
  const CrowdTally& tally() const { return tally_; }
  // The first failure of each kind, for whoever runs the benchmark.
  void Tell(const char* what, int rc) {
    std::lock_guard<std::mutex> hold(told_mutex_);
    const std::string key = std::string(what) + " " + std::to_string(rc);
    for (const std::string& t : told_)
      if (t == key) return;
    told_.push_back(key);
    std::fprintf(stderr, "crowd: %s failed (%d)\n", what, rc);
  }
  const busy_clients::BusyClients& busy() const { return busy_; }

 private:
  void Dictate() {
    DemoDictationClient client;
    std::string why;
    const tq_request_field save_audio[] = {I16Field(tq_item_msg::kItem, TQ_SAVE_AUDIO),
                                           I32Field(tq_item_msg::kValue, 1)};
    if (!client.Open(port_, 0x5300, "crowd_dictation",
                     "pcm;audlinux.so;;file:" + said_[0].wav + ",play=played.wav", &why) ||
        client.Rc(TQ_SET, save_audio, 2) != 0) {
      Tell(why.c_str(), -1);
      ++tally_.results_lost;
      return;
    }
    for (std::size_t i = 0; !stop_; ++i) {
      const said_sentences::Said& s = said_[i % said_.size()];
      double completed_at = -1;
      std::vector<std::string> heard;
      {
        std::lock_guard<std::mutex> mic(mic_);
        const int focus = client.Rc(TQ_REQUEST_FOCUS, nullptr, 0);
        if (focus != 0 && focus != kTqRcAlreadyHasFocus) Tell("dictation focus", focus);
        if (!client.SwitchInput(s.wav)) {
          ++tally_.results_lost;
          continue;
        }
        int utterance = -1;
        heard = client.Words(kResultMs, &completed_at, &utterance);
        // Played back before the enrollment may take the microphone: a
        // playback while another client records is refused (1). Every
        // fifth recording, by the number the engine gave it.
        if (i % 5 == 4) {
          PlayBack(&client, utterance);
          // Heard and played: its data goes, as a dictation client's does.
          if (const int rc = client.Rc(TQ_DISCARD_DATA, nullptr, 0); rc != 0)
            Tell("discard-data", rc);
        }
      }
      if (completed_at < 0)
        ++tally_.results_lost;
      else
        ++tally_.results;
      if (heard != s.words) {
        ++tally_.words_wrong;
        ShowWrong(s.words, heard);
      }
    }
  }

  // The first few wrong results, said against heard, for a look.
  void ShowWrong(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
    std::lock_guard<std::mutex> hold(told_mutex_);
    if (++wrong_shown_ > 3) return;
    std::string line = "crowd: said";
    for (const std::string& w : said) line += " " + w;
    line += " / heard";
    for (const std::string& w : heard) line += " " + w;
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  void PlayBack(DemoDictationClient* client, int utterance) {
    const tq_request_field play[] = {I32Field(tq_play_utterance_msg::kUttno, utterance)};
    if (const int rc = client->Rc(TQ_PLAY_UTTERANCE, play, 1); rc != 0) {
      Tell("play-utterance", rc);
      ++tally_.playbacks_lost;
      return;
    }
    for (;;) {
      SpchMsgPtr m = client->Next(kResultMs);
      if (m == nullptr) {
        Tell("playback status", -1);
        ++tally_.playbacks_lost;
        return;
      }
      if (m->type() != static_cast<uint32_t>(TQ_PLAY_UTTERANCE_STATUS)) continue;
      const int status = m->I16(tq_play_status_msg::kStatus);
      if (status == 100) continue;
      // A playback that failed ends as one that stopped, with its code.
      if (status == 101 && m->rc() == 0) {
        ++tally_.playbacks;
      } else {
        Tell("playback", status == 101 ? m->rc() : status);
        ++tally_.playbacks_lost;
      }
      return;
    }
  }

  void Mutate() {
    CrowdClient c;
    if (!c.Attach(port_, 0x5320, "crowd_mutator") ||
        c.Rc(TQ_INIT_DATABASE, {TextField(tq_init_database_msg::kUserId, "demo")}) != 0) {
      ++tally_.mutations_refused;
      return;
    }
    for (int n = 0; !stop_; ++n) {
      const std::string user = "crowd" + std::to_string(n % 4);
      const std::string value = std::to_string(n);
      const int added = c.Rc(TQ_ADD_USER, {TextField(tq_add_user_msg::kUserId, user.c_str()),
                                           TextField(tq_add_user_msg::kUserName, "Crowd"),
                                           TextField(tq_add_user_msg::kDescription, "member"),
                                           TextField(tq_add_user_msg::kPassword, "")});
      const int info = c.Rc(TQ_SET_USER_INFO, {TextField(tq_user_info_msg::kUserId, "demo"),
                                               TextField(tq_user_info_msg::kEnrollId, "demo01"),
                                               TextField(tq_user_info_msg::kItemName, "crowd"),
                                               TextField(tq_user_info_msg::kItemValue,
                                                         value.c_str())});
      const int removed =
          c.Rc(TQ_REMOVE_USER, {TextField(tq_remove_user_msg::kUserId, user.c_str())});
      if (added == 0 && info == 0 && removed == 0)
        ++tally_.mutations;
      else
        ++tally_.mutations_refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // One enrollment session of four sentences; the sentences completed and
  // then listed by the session count.
  void EnrollOnce() {
    CrowdClient c;
    if (!c.Attach(port_, 0x5330, "crowd_enrollment")) {
      Tell("enrollment attach", -1);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return;
    }
    namespace init = tq_init_enrollment_msg;
    const int rc = c.Rc(
        TQ_INIT_ENROLLMENT,
        {TextField(init::kUserId, "demo"), TextField(init::kDefaultUserid, ""),
         TextField(init::kEnrollId, "demo01"), TextField(init::kScriptName, "demom"),
         TextField(init::kDescription, "Crowd reads"), TextField(init::kDirectory, "crowd"),
         TextField(init::kAudioSource, "pcm;audlinux.so;;file:demo_1.wav"),
         TextField(init::kPassword, ""), TextField(init::kLanguage, "")});
    if (rc != 0) {
      Tell("init-enrollment", rc);
      tally_.sentences_lost += kEnrollSentences;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return;
    }
    ++tally_.enroll_sessions;
    std::vector<int32_t> completed;
    for (int n = 1; n <= kEnrollSentences && !stop_; ++n) {
      std::lock_guard<std::mutex> mic(mic_);
      int rc = c.Rc(TQ_REQUEST_FOCUS);
      if (rc == kTqRcAlreadyHasFocus) rc = 0;
      if (rc == 0) rc = c.Rc(TQ_SET_UTTERANCE_NUMBER, {I32Field(tq_uttno_msg::kUttno, n)});
      if (rc == 0) rc = c.SwitchInput("demo_" + std::to_string(n) + ".wav");
      if (rc == 0) rc = c.Rc(TQ_MIC_ON);
      int error = 0;
      if (rc == 0 && !c.WaitFor(TQ_UTTERANCE_COMPLETED, kResultMs, &error)) rc = error != 0 ? -1000 - error : -2;
      if (rc != 0) {
        Tell("enrollment sentence", rc);
        ++tally_.sentences_lost;
        continue;
      }
      completed.push_back(n);
    }
    // The list is asked with the focus, as every sentence request is.
    std::lock_guard<std::mutex> mic(mic_);
    const int focus = c.Rc(TQ_REQUEST_FOCUS);
    if (focus != 0 && focus != kTqRcAlreadyHasFocus) Tell("enrollment focus", focus);
    const _SPCH_MSG* listed = c.Ask(TQ_QUERY_UTTERANCES);
    if (listed != nullptr && TqReturnRc(listed) != 0) Tell("query-utterances", TqReturnRc(listed));
    int count = 0;
    const int32_t* list = nullptr;
    if (listed == nullptr || TqGetUtteranceList(listed, &count, &list) != 0) count = 0;
    for (int32_t n : completed) {
      bool found = false;
      for (int k = 0; k < count; ++k) found = found || list[k] == n;
      if (found) {
        ++tally_.sentences;
      } else {
        Tell("enrollment sentence listed", n);
        ++tally_.sentences_lost;
      }
    }
  }

  void Enroll() {
    while (!stop_) EnrollOnce();
  }

  void ComeAndGo() {
    for (int n = 0; !stop_; ++n) {
      CrowdClient c;
      if (c.Attach(port_, 0x60000 + n, "crowd_visitor") && c.Rc(TQ_QUERY_TASKS) == 0)
        ++tally_.attaches;
      else
        ++tally_.attaches_refused;
      c.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  const int port_;
  const std::string base_;
  const std::vector<said_sentences::Said> said_;
  busy_clients::BusyClients busy_;
  std::mutex mic_;
  std::mutex told_mutex_;
  std::vector<std::string> told_;
  int wrong_shown_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  CrowdTally tally_;
};

// Another speaker like the demo's: user "to" with enrollment "to01".
bool CopyDemoUser(const std::string& base, const std::string& to) {
  std::error_code ec;
  const std::string dir = base + "/users/" + to;
  std::filesystem::create_directories(dir, ec);
  std::ifstream uid(base + "/users/demo/demo.uid", std::ios::binary);
  std::stringstream text;
  text << uid.rdbuf();
  std::string s = text.str();
  const std::size_t at = s.find("demo01");
  if (ec || at == std::string::npos) return false;
  s.replace(at, 6, to + "01");
  std::ofstream out(dir + "/" + to + ".uid", std::ios::binary);
  out << s;
  out.close();
  std::filesystem::copy_file(base + "/users/demo/demo01.eid", dir + "/" + to + "01.eid", ec);
  return static_cast<bool>(out) && !ec;
}

// The demo script read at the microphone ("demom", type m), so that
// enrollment recordings keep their cepstra.
bool WriteCrowdScript(const std::string& base) {
  const std::string scripts = base + "/ro/langs/en_US/scripts/";
  std::ifstream in(scripts + "demo.scr", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  const std::size_t type = s.find("\ttype\t= c\n");
  if (type == std::string::npos) return false;
  s.replace(type, 11, "\ttype\t= m\n");
  std::ofstream out(scripts + "demom.scr", std::ios::binary);
  out << s;
  out.close();
  return static_cast<bool>(out);
}

void BM_CrowdMemory(benchmark::State& state) {
  fixtures::EngineRunner engine(KELMOND_PATH);
  std::string why;
  if (!fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, engine.base()}) ||
      !WriteCrowdScript(engine.base()) || !CopyDemoUser(engine.base(), "reader")) {
    state.SkipWithError("the demo tree was not written");
    return;
  }
  std::vector<said_sentences::Said> said = said_sentences::Write(
      engine.base() + "/run/audio", "crowd", 40, 2094, said_sentences::DemoWords(4));
  if (said.empty()) {
    state.SkipWithError("the sentences were not written");
    return;
  }
  if (!engine.Start({}, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const double seconds = CrowdSeconds();
  const double first_look = seconds >= kCrowdSeconds ? kFirstLookSeconds : seconds / 5;
  long first_kb = -1;
  long last_kb = -1;
  std::vector<long> samples;
  for (auto _ : state) {
    Crowd crowd(engine.port(), engine.base(), said);
    if (!crowd.Start(&why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double next_sample = 0;
    while (elapsed() < seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (first_kb < 0 && elapsed() >= first_look) first_kb = CrowdResidentKb(engine.pid());
      if (elapsed() >= next_sample) {
        samples.push_back(CrowdResidentKb(engine.pid()));
        next_sample += seconds / 20;
      }
    }
    last_kb = CrowdResidentKb(engine.pid());
    crowd.Stop();
    const CrowdTally& t = crowd.tally();
    state.counters["results"] = t.results.load();
    state.counters["results_lost"] = t.results_lost.load();
    state.counters["words_wrong"] = t.words_wrong.load();
    state.counters["enroll_sessions"] = t.enroll_sessions.load();
    state.counters["sentences"] = t.sentences.load();
    state.counters["sentences_lost"] = t.sentences_lost.load();
    state.counters["mutations"] = t.mutations.load();
    state.counters["mutations_refused"] = t.mutations_refused.load();
    state.counters["playbacks"] = t.playbacks.load();
    state.counters["playbacks_lost"] = t.playbacks_lost.load();
    state.counters["attaches"] = t.attaches.load();
    state.counters["attaches_refused"] = t.attaches_refused.load();
    state.counters["db_answered"] = crowd.busy().answered();
    state.counters["db_refused"] = crowd.busy().refused();
    state.SetIterationTime(elapsed());
  }
  state.counters["rss_first_look_kB"] = static_cast<double>(first_kb);
  state.counters["rss_end_kB"] = static_cast<double>(last_kb);
  state.counters["rss_growth_kB"] = static_cast<double>(last_kb - first_kb);
  std::string trail;
  for (long kb : samples) trail += std::to_string(kb) + " ";
  state.SetLabel("rss kB: " + trail);
}

BENCHMARK(BM_CrowdMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

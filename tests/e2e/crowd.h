#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busy_clients.h"
#include "demo_dictation_client.h"
#include "protocol/connection_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/lang_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/user_msgs.h"
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"
#include "tqapi_client.h"

// A mixed crowd of clients on one running engine (a demo tree), as a shared
// server meets it: a client dictating sentences read at a microphone's pace,
// an enrollment client reading four sentences per session (a new session on
// one enrollment each time), database clients asking for the user list in
// a loop (some with a database session of their own, some without), a
// database client that adds, describes and removes users, and a client
// that attaches and detaches over and over. The dictating client plays
// every few recordings back and then discards its data. The two that
// record share the one microphone and take turns at it (so does a language
// load, which needs the microphone off); nothing else waits for anybody.
//
// Every word, every completion, every playback and every kept sentence is
// checked: a wrong word is a failure like a lost result. Used by the crowd
// benchmark (ten minutes) and an end-to-end test (one minute).
namespace crowd {

constexpr int kReplySeconds = 15;
// Longer than any sentence here read at its own pace.
constexpr int kResultMs = 15000;
constexpr int kEnrollSentences = 4;

struct Options {
  // Database clients looping on the user list with a database session of
  // their own (init-database) and without one.
  int busy_with_session = 4;
  int busy_without_session = 4;
  // Every play_every-th dictation is played back and its data discarded.
  int play_every = 5;
  // A recognizer that joins the running session, loads the second task
  // (toy2, see WriteSecondTask) between recordings and ends, over and over.
  bool second_language = false;
  // A recognizer that joins the running session and ends before it, over
  // and over.
  bool joined = false;
  // A client that starts an enrollment, ends it at once and leaves, over
  // and over (taking turns with the reading enrollment).
  bool enroll_and_leave = false;
  // A client that opens a database session and leaves, over and over.
  bool database_visits = false;
  // Before the others start, a recognizer loads the second task and holds
  // it for the whole run, and an enrollment reads its sentences there:
  // the crowd's recording sessions are then a steady set, each with its
  // speaker adaptation built, before anyone looks at the engine's memory.
  bool warm_up = false;
};

// What the crowd did, counted by its threads.
struct Tally {
  std::atomic<int> results{0};
  std::atomic<int> results_lost{0};
  std::atomic<int> words_wrong{0};
  std::atomic<int> enroll_sessions{0};
  std::atomic<int> enroll_refused{0};
  std::atomic<int> sentences{0};
  std::atomic<int> sentences_lost{0};
  std::atomic<int> mutations{0};
  std::atomic<int> mutations_refused{0};
  std::atomic<int> playbacks{0};
  std::atomic<int> playbacks_lost{0};
  std::atomic<int> attaches{0};
  std::atomic<int> attaches_refused{0};
  std::atomic<int> languages{0};
  std::atomic<int> languages_refused{0};
  std::atomic<int> joins{0};
  std::atomic<int> joins_refused{0};
  std::atomic<int> left_enrollments{0};
  std::atomic<int> left_enrollments_refused{0};
  std::atomic<int> db_visits{0};
  std::atomic<int> db_visits_refused{0};
};

inline tq_request_field TextField(uint32_t at, const char* text) {
  return {at, kTqFieldText, 0, text};
}
inline tq_request_field I32Field(uint32_t at, int32_t value) {
  return {at, kTqFieldI32, value, nullptr};
}
inline tq_request_field I16Field(uint32_t at, int32_t value) {
  return {at, kTqFieldI16, value, nullptr};
}

// One attached client of the crowd; detaches when it goes.
class Client {
 public:
  Client() { c_.index = -1; }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Attach(int port, int appid, const char* program) {
    std::snprintf(c_.engine_address, sizeof c_.engine_address, "%d@localhost", port);
    c_.application_id = appid;
    return spch_find_server(&c_, 0x203, program, "") == kTqClientOk;
  }
  void Close() {
    if (c_.index >= 0) spch_close_server(&c_);
    c_.index = -1;
  }
  // The reply (the connection's until its next one), or null. What the
  // engine sent on its own before is dropped unread: the library's one
  // reader thread would stall every connection of the process behind one
  // whose messages nobody takes.
  const _SPCH_MSG* Ask(int32_t type, std::initializer_list<tq_request_field> fields = {}) {
    busy_clients::DropUnread(&c_);
    _SPCH_MSG* reply = nullptr;
    if (spch_request(&c_, type, fields.size() ? fields.begin() : nullptr,
                     static_cast<int>(fields.size()), kReplySeconds, &reply) != 0)
      return nullptr;
    return reply;
  }
  // The reply's return code; -1 when none came.
  int Rc(int32_t type, std::initializer_list<tq_request_field> fields = {}) {
    const _SPCH_MSG* reply = Ask(type, fields);
    return reply != nullptr ? TqReturnRc(reply) : -1;
  }
  int SwitchInput(const std::string& wav) {
    const std::string value = "SD:Input_File=" + wav;
    const auto length = static_cast<int32_t>(value.size() + 1);
    return Rc(TQ_SET_BINARY,
              {I16Field(tq_binary_msg::kItem, TQ_AUDIO_SOURCE),
               I16Field(tq_binary_msg::kLength, length),
               {tq_binary_msg::kValue, kTqFieldBytes, length, nullptr, value.c_str()}});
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

// The toy task again as "toy2", its static vocabulary named "text2"; a
// second language for a session to load.
inline bool WriteSecondTask(const std::string& base) {
  const std::string tasks = base + "/ro/langs/en_US/tasks/";
  std::ifstream in(tasks + "toy.tid", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  const std::size_t vocab = s.find("\ttext\t= ");
  if (vocab == std::string::npos) return false;
  s.replace(vocab, 6, "\ttext2\t");
  std::ofstream out(tasks + "toy2.tid", std::ios::binary);
  out << s;
  out.close();
  return static_cast<bool>(out);
}

// The demo script read at the microphone ("demom", type m), so that
// enrollment recordings keep their cepstra.
inline bool WriteMicrophoneScript(const std::string& base) {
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

class Crowd {
 public:
  // The dictation reads said (files of the run's audio directory) in turn.
  Crowd(int port, std::vector<said_sentences::Said> said, const Options& options = {})
      : port_(port), said_(std::move(said)), options_(options) {}
  ~Crowd() { Stop(); }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Attaches the database loopers and starts every client; false (with
  // why) when the loopers did not start.
  bool Start(std::string* why) {
    if (!with_session_.Start(port_, options_.busy_with_session, 0x5310, true, why) ||
        !without_session_.Start(port_, options_.busy_without_session, 0x5350, false, why))
      return false;
    // The dictation's session runs before anyone joins it: a recognizer
    // or enrollment that came first would start a session of its own, and
    // the dictation's start of other ids would then be refused.
    // The warm-up's recognizer attaches first: the running session is that
    // of the first attached client taking part, so its second task becomes
    // the one an enrollment joins.
    if (options_.warm_up && !second_task_.Attach(port_, 0x5380, "crowd_second_task")) {
      *why = "warm-up: the recognizer did not attach";
      return false;
    }
    if (!OpenDictation(why)) return false;
    if (options_.warm_up && !WarmUp(&second_task_, why)) return false;
    threads_.emplace_back([this] { Dictate(); });
    threads_.emplace_back([this] { Mutate(); });
    threads_.emplace_back([this] { Enroll(); });
    threads_.emplace_back([this] { ComeAndGo(); });
    if (options_.second_language) threads_.emplace_back([this] { LoadLanguages(); });
    if (options_.joined) threads_.emplace_back([this] { JoinAndLeave(); });
    if (options_.enroll_and_leave) threads_.emplace_back([this] { EnrollAndLeave(); });
    if (options_.database_visits) threads_.emplace_back([this] { VisitDatabase(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    with_session_.Stop();
    without_session_.Stop();
    second_task_.Close();
  }

  const Tally& tally() const { return tally_; }
  int db_answered() const { return with_session_.answered() + without_session_.answered(); }
  int db_refused() const { return with_session_.refused() + without_session_.refused(); }

  // Every count of something lost, wrong or refused that is not 0, as
  // "name=n ..."; empty when the crowd lost nothing.
  std::string Failures() const {
    std::string out;
    auto add = [&out](const char* name, int n) {
      if (n != 0) out += std::string(name) + "=" + std::to_string(n) + " ";
    };
    add("results_lost", tally_.results_lost);
    add("words_wrong", tally_.words_wrong);
    add("enroll_refused", tally_.enroll_refused);
    add("sentences_lost", tally_.sentences_lost);
    add("mutations_refused", tally_.mutations_refused);
    add("playbacks_lost", tally_.playbacks_lost);
    add("attaches_refused", tally_.attaches_refused);
    add("db_refused", db_refused());
    add("languages_refused", tally_.languages_refused);
    add("joins_refused", tally_.joins_refused);
    add("left_enrollments_refused", tally_.left_enrollments_refused);
    add("db_visits_refused", tally_.db_visits_refused);
    return out;
  }

  // The first failure of each kind and the first few wrong results, one a
  // line, for whoever runs the crowd.
  std::string Told() const {
    std::lock_guard<std::mutex> hold(told_mutex_);
    std::string out;
    for (const std::string& t : told_) out += t + "\n";
    return out;
  }

 private:
  void Tell(const std::string& what, int rc) {
    std::lock_guard<std::mutex> hold(told_mutex_);
    const std::string line = what + " failed (" + std::to_string(rc) + ")";
    for (const std::string& t : told_)
      if (t == line) return;
    told_.push_back(line);
  }

  static std::string Source(const std::string& wav) {
    return "pcm;audlinux.so;;file:" + wav + ",realtime";
  }

  bool OpenDictation(std::string* why) {
    const tq_request_field save_audio[] = {I16Field(tq_item_msg::kItem, TQ_SAVE_AUDIO),
                                           I32Field(tq_item_msg::kValue, 1)};
    if (!dictation_.Open(port_, 0x5300, "crowd_dictation",
                         Source(said_[0].wav) + ",play=played.wav", why))
      return false;
    if (const int rc = dictation_.Rc(TQ_SET, save_audio, 2); rc != 0) {
      *why = "dictation: save-audio answered " + std::to_string(rc);
      return false;
    }
    return true;
  }

  void Dictate() {
    DemoDictationClient& client = dictation_;
    for (std::size_t i = 0; !stop_; ++i) {
      const said_sentences::Said& s = said_[i % said_.size()];
      double completed_at = -1;
      std::vector<std::string> heard;
      {
        std::lock_guard<std::mutex> mic(mic_);
        client.DropUnread();
        const int focus = client.Rc(TQ_REQUEST_FOCUS, nullptr, 0);
        if (focus != 0 && focus != kTqRcAlreadyHasFocus) Tell("dictation focus", focus);
        if (!client.SwitchInput(s.wav)) {
          Tell("dictation input", -1);
          ++tally_.results_lost;
          continue;
        }
        int utterance = -1;
        heard = client.Words(kResultMs, &completed_at, &utterance);
        // Played back before the enrollment may take the microphone: a
        // playback while another client records is refused (1).
        const auto every = static_cast<std::size_t>(options_.play_every);
        if (every > 0 && i % every == every - 1) {
          PlayBack(&client, utterance);
          // Heard and played: its data goes, as a dictation client's does.
          if (const int rc = client.Rc(TQ_DISCARD_DATA, nullptr, 0); rc != 0)
            Tell("discard-data", rc);
        }
      }
      if (completed_at < 0) {
        Tell("dictation completion of " + s.wav, -1);
        ++tally_.results_lost;
        // A broken recording is not retried in a tight loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      } else {
        ++tally_.results;
      }
      if (heard != s.words) {
        ++tally_.words_wrong;
        ShowWrong(s, heard);
      }
    }
  }

  // The first few wrong results, said against heard.
  void ShowWrong(const said_sentences::Said& said, const std::vector<std::string>& heard) {
    std::lock_guard<std::mutex> hold(told_mutex_);
    if (++wrong_shown_ > 5) return;
    std::string line = said.wav + ": said";
    for (const std::string& w : said.words) line += " " + w;
    line += " / heard";
    for (const std::string& w : heard) line += " " + w;
    told_.push_back(line);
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
    Client c;
    if (!c.Attach(port_, 0x5320, "crowd_mutator") ||
        c.Rc(TQ_INIT_DATABASE, {TextField(tq_init_database_msg::kUserId, "demo")}) != 0) {
      Tell("mutator start", -1);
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
      const int info =
          c.Rc(TQ_SET_USER_INFO, {TextField(tq_user_info_msg::kUserId, "demo"),
                                  TextField(tq_user_info_msg::kEnrollId, "demo01"),
                                  TextField(tq_user_info_msg::kItemName, "crowd"),
                                  TextField(tq_user_info_msg::kItemValue, value.c_str())});
      const int removed =
          c.Rc(TQ_REMOVE_USER, {TextField(tq_remove_user_msg::kUserId, user.c_str())});
      if (added == 0 && info == 0 && removed == 0) {
        ++tally_.mutations;
      } else {
        Tell("user mutation", added != 0 ? added : info != 0 ? info : removed);
        ++tally_.mutations_refused;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // One enrollment session of four sentences; the sentences completed and
  // then listed by the session count.
  void EnrollOnce() {
    std::lock_guard<std::mutex> turn(enrollment_);
    Client c;
    if (!c.Attach(port_, 0x5330, "crowd_enrollment")) {
      Tell("enrollment attach", -1);
      ++tally_.enroll_refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return;
    }
    namespace init = tq_init_enrollment_msg;
    const std::string source = Source("demo_1.wav");
    const int rc =
        c.Rc(TQ_INIT_ENROLLMENT,
             {TextField(init::kUserId, "demo"), TextField(init::kDefaultUserid, ""),
              TextField(init::kEnrollId, "demo01"), TextField(init::kScriptName, "demom"),
              TextField(init::kDescription, "Crowd reads"), TextField(init::kDirectory, "crowd"),
              TextField(init::kAudioSource, source.c_str()), TextField(init::kPassword, ""),
              TextField(init::kLanguage, "")});
    if (rc != 0) {
      Tell("init-enrollment", rc);
      ++tally_.enroll_refused;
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
      if (rc == 0 && !c.WaitFor(TQ_UTTERANCE_COMPLETED, kResultMs, &error))
        rc = error != 0 ? -1000 - error : -2;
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
      Client c;
      if (c.Attach(port_, 0x60000 + n % 0x10000, "crowd_visitor") && c.Rc(TQ_QUERY_TASKS) == 0) {
        ++tally_.attaches;
      } else {
        Tell("visitor", -1);
        ++tally_.attaches_refused;
      }
      c.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Joins the running session as a recognizer without a lock of its own;
  // the init's code, -1 when it did not attach.
  int Join(Client* c, int appid, const char* program) {
    if (!c->Attach(port_, appid, program)) return -1;
    return JoinAttached(c);
  }
  int JoinAttached(Client* c) {
    namespace init = tq_init_recognizer_msg;
    return c->Rc(TQ_INIT_RECOGNIZER, {TextField(init::kUserId, ""), TextField(init::kEnrollId, ""),
                                      TextField(init::kTask, ""),
                                      TextField(init::kAudioSource, "pcm;audlinux.so;;null"),
                                      I32Field(init::kOverrideLock, -1)});
  }

  // Loads the second task into a joined client's session: 0, or the first
  // refusal.
  int LoadSecondTask(Client* c) {
    // A language loads with the microphone off.
    std::lock_guard<std::mutex> mic(mic_);
    namespace load = tq_load_language_msg;
    int rc = c->Rc(TQ_LOAD_LANGUAGE,
                   {TextField(load::kUserId, "demo"), TextField(load::kEnrollId, "demo01"),
                    TextField(load::kTask, "toy2"), TextField(load::kLanguage, "")});
    if (rc == 0) rc = c->Rc(TQ_ENABLE_VOCAB, {TextField(tq_vocab_name_msg::kVocab, "text2")});
    return rc;
  }

  // See Options::warm_up; language is attached before the dictation, so
  // an enrollment joins its task while it is held.
  bool WarmUp(Client* language, std::string* why) {
    int rc = JoinAttached(language);
    if (rc == 0) rc = LoadSecondTask(language);
    if (rc != 0) {
      *why = "warm-up: the second task answered " + std::to_string(rc);
      return false;
    }
    const int lost = tally_.sentences_lost + tally_.enroll_refused;
    EnrollOnce();
    if (tally_.sentences_lost + tally_.enroll_refused != lost) {
      *why = "warm-up: an enrollment lost sentences: " + Told();
      return false;
    }
    return true;
  }

  void LoadLanguages() {
    while (!stop_) {
      Client c;
      int rc = Join(&c, 0x5340, "crowd_language");
      if (rc == 0) rc = LoadSecondTask(&c);
      if (rc == 0)
        rc = c.Rc(TQ_TERMINATE_RECOGNIZER, {I32Field(tq_terminate_recognizer_msg::kOptions, 0)});
      if (rc == 0) {
        ++tally_.languages;
      } else {
        Tell("second language", rc);
        ++tally_.languages_refused;
      }
      c.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  // An enrollment started and ended at once by a client that then leaves;
  // the enrollments take turns.
  void EnrollAndLeave() {
    for (int n = 0; !stop_; ++n) {
      int rc = -1;
      {
        std::lock_guard<std::mutex> turn(enrollment_);
        Client c;
        if (c.Attach(port_, 0x5360, "crowd_enroll_and_leave")) {
          namespace init = tq_init_enrollment_msg;
          rc = c.Rc(TQ_INIT_ENROLLMENT,
                    {TextField(init::kUserId, "demo"), TextField(init::kDefaultUserid, ""),
                     TextField(init::kEnrollId, "demo01"), TextField(init::kScriptName, "demom"),
                     TextField(init::kDescription, ""), TextField(init::kDirectory, ""),
                     TextField(init::kAudioSource, "pcm;audlinux.so;;null"),
                     TextField(init::kPassword, ""), TextField(init::kLanguage, "")});
          if (rc == 0)
            rc = c.Rc(TQ_TERMINATE_ENROLLMENT, {I32Field(tq_terminate_msg::kOptions, 1)});
        }
      }
      if (rc == 0) {
        ++tally_.left_enrollments;
      } else {
        Tell("enrollment ended at once", rc);
        ++tally_.left_enrollments_refused;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }

  // A database session opened, and its client gone.
  void VisitDatabase() {
    for (int n = 0; !stop_; ++n) {
      Client c;
      const int rc =
          c.Attach(port_, 0x5370, "crowd_database_visit")
              ? c.Rc(TQ_INIT_DATABASE, {TextField(tq_init_database_msg::kUserId, "demo")})
              : -1;
      if (rc == 0) {
        ++tally_.db_visits;
      } else {
        Tell("database visit", rc);
        ++tally_.db_visits_refused;
      }
      c.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Joins, stays a moment while the others record, and ends first.
  void JoinAndLeave() {
    while (!stop_) {
      Client c;
      int rc = Join(&c, 0x5341, "crowd_joined");
      if (rc == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        rc = c.Rc(TQ_TERMINATE_RECOGNIZER, {I32Field(tq_terminate_recognizer_msg::kOptions, 0)});
      }
      if (rc == 0) {
        ++tally_.joins;
      } else {
        Tell("joined recognizer", rc);
        ++tally_.joins_refused;
      }
      c.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }

  const int port_;
  const std::vector<said_sentences::Said> said_;
  const Options options_;
  DemoDictationClient dictation_;
  busy_clients::BusyClients with_session_;
  busy_clients::BusyClients without_session_;
  // With warm_up: the recognizer that holds the second task to the end.
  Client second_task_;
  // The one microphone: the dictation and the enrollment take turns.
  std::mutex mic_;
  // One enrollment at a time.
  std::mutex enrollment_;
  mutable std::mutex told_mutex_;
  std::vector<std::string> told_;
  int wrong_shown_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  Tally tally_;
};

}  // namespace crowd

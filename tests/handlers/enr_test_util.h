#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "frontend/trainer.h"
#include "handlers/wsc_enr.h"
#include "protocol/enroll_msgs.h"
#include "protocol/msg_types.h"
#include "reco_test_util.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"

// Helpers of the enrollment handler tests: the recognizer's world with
// enrollment scripts, requests of an enrollment start, a training program
// that runs while a test needs it and a trainer that reports words.
namespace enr_test {

using handler_test::Request;

// One enrollment script: its stanzas and its sentences "1" .. "sentences",
// each "a bad cab" with comment "sentence <n>", tags "<n>1 <n>2 <n>3" and
// bounces "5 6 70000".
struct ScriptSpec {
  std::string language = "en_US";
  std::string alphabet = "ph";
  std::string description = "Demo script";
  std::string type = "c";
  int sentences = 4;
  int increment = 4;
  std::string monitor = "default_task";  // empty: no monitor task
  std::string recording = "2.5";
  std::string training = "10";
  std::string mic_on = "1";
  int texts = -1;  // sentences that have a text; -1: all
};

inline fixtures::StanzaLines ScriptLines(const ScriptSpec& s) {
  fixtures::StanzaLines lines = {{"script", "version", "1"},
                                 {"script", "language", s.language},
                                 {"script", "alphabet", s.alphabet},
                                 {"script", "description", s.description},
                                 {"script", "type", s.type},
                                 {"script", "sentences", std::to_string(s.sentences)},
                                 {"script", "increment", std::to_string(s.increment)},
                                 {"estimated", "recording_space", s.recording},
                                 {"estimated", "training_space", s.training},
                                 {"estimated", "mic_on_space", s.mic_on}};
  if (!s.monitor.empty()) lines.push_back({"monitor", "taskid", s.monitor});
  const int texts = s.texts < 0 ? s.sentences : s.texts;
  for (int n = 1; n <= texts; ++n) {
    const std::string k = std::to_string(n);
    lines.push_back({k, "text", "a bad cab"});
    lines.push_back({k, "comment", "sentence " + k});
    lines.push_back({k, "tags", k + "1 " + k + "2 " + k + "3"});
    lines.push_back({k, "bounce", "5 6 70000"});
  }
  return lines;
}

// The texts and numbers of a TQ_INIT_ENROLLMENT.
struct InitFields {
  const char* user = "alice";
  const char* default_user = "";
  const char* enrollid = "ea";
  const char* script = "demo";
  const char* description = "Alice reads";
  const char* directory = "client dir";
  const char* audio = "pcm";
  const char* client_language = "fr_FR";
};

constexpr int16_t kInitSynch = 21;

inline Request InitRequest(int appid, const InitFields& i) {
  namespace m = tq_init_enrollment_msg;
  Request q(TQ_INIT_ENROLLMENT, appid, kInitSynch);
  q.Text(m::kUserId, i.user)
      .Text(m::kDefaultUserid, i.default_user)
      .Text(m::kEnrollId, i.enrollid)
      .Text(m::kScriptName, i.script)
      .Text(m::kDescription, i.description)
      .Text(m::kDirectory, i.directory)
      .Text(m::kAudioSource, i.audio)
      .Text(m::kPassword, "secret")
      .Text(m::kLanguage, i.client_language);
  return q;
}

// The recognizer's world (reco_test::RecoWorld) with the script "demo" of
// ScriptSpec's defaults in en_US. Clients attach in state 0 with session
// directory numbers 3, 4, ...
class EnrollWorld {
 public:
  EnrollWorld() { AddScript("demo", {}); }

  bool AddScript(const std::string& name, const ScriptSpec& spec) {
    return r.w.tree.AddScript(spec.language, name, ScriptLines(spec));
  }
  int Attach(int appid, int32_t state = 0, int32_t kind = 0) {
    const int n = r.w.Attach(appid, state, kind);
    if (n >= 0) r.w.Record(n).session_number = 3 + n;
    return n;
  }
  int Init(int n, const InitFields& fields) {
    r.w.Send(n);
    Request q = InitRequest(r.w.Record(n).appid, fields);
    return Init_Enrollment(q.get());
  }
  // Attaches a client, starts the enrollment of fields for it, gives it the
  // speech focus and drops its reply; -1 when the start failed.
  int Enrolled(int appid, const InitFields& fields = {}) {
    const int n = Attach(appid);
    if (n < 0 || Init(n, fields) != 0) return -1;
    r.w.Replies(n);
    Focus(n);
    r.back.calls.clear();
    r.w.log.clear();
    return n;
  }
  void Focus(int n) { wsi_clients.header.focus_owner = r.w.Record(n).appid; }
  Session* Bound(int n) { return r.w.Record(n).connection->getSessionState(); }
  // The training directory of a user's script.
  std::string ScriptTrn(const std::string& user, const std::string& script) const {
    return r.w.tree.base() + "/trn/" + user + "/" + script;
  }

  reco_test::RecoWorld r;
};

// An empty file at path; false when it cannot be made.
inline bool Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

inline bool Exists(const std::string& path) { return reco_test::RecoWorld::Exists(path); }

// A child process that stands for the training program while the object
// lives: it is the server's training child, and is ended and reaped after.
class RunningTraining {
 public:
  RunningTraining() : saved_(wsi_parms.training_pid) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    write_end_ = fds[1];
    if (pid_ > 0) wsi_parms.training_pid = pid_;
  }
  ~RunningTraining() {
    if (write_end_ >= 0) ::close(write_end_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    wsi_parms.training_pid = saved_;
  }
  RunningTraining(const RunningTraining&) = delete;
  RunningTraining& operator=(const RunningTraining&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t saved_;
  pid_t pid_ = -1;
  int write_end_ = -1;
};

// A trainer that adapts (mode 1) and has aligned some words, in a session's
// trainer slot while the object lives.
class AdaptingTrainer {
 public:
  AdaptingTrainer(Session* session, int32_t words) : session_(session) {
    trainer_.mode = Trainer::kFullSetUp;
    trainer_.words = words;
    previous_ = session_->setTrainer(&trainer_);
  }
  ~AdaptingTrainer() { session_->setTrainer(previous_); }
  AdaptingTrainer(const AdaptingTrainer&) = delete;
  AdaptingTrainer& operator=(const AdaptingTrainer&) = delete;

 private:
  Session* session_;
  Trainer trainer_;
  Trainer* previous_ = nullptr;
};

// The engine code page for a scope.
class CodepageScope {
 public:
  explicit CodepageScope(uint32_t codepage) : saved_(zv_get_cp()) { zv_set_cp(codepage); }
  ~CodepageScope() { zv_set_cp(saved_); }
  CodepageScope(const CodepageScope&) = delete;
  CodepageScope& operator=(const CodepageScope&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace enr_test

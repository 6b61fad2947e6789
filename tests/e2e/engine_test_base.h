#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/engine_runner.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tq_test_client.h"
#include "protocol/conn_table.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "tqapi_client.h"

// A client that attaches through the client library, as a client program
// does; it detaches when it goes. Tests that must send what the library
// never sends (foreign headers, broken streams, a stalled reader) use the
// raw fixtures::TqTestClient instead.
class LibraryClient {
 public:
  static constexpr int kReplySeconds = 5;

  LibraryClient() { c_.index = -1; }
  ~LibraryClient() { Detach(); }
  LibraryClient(const LibraryClient&) = delete;
  LibraryClient& operator=(const LibraryClient&) = delete;

  // Attaches to the engine at "port@localhost" with the fields' application
  // id, services, application and run directory (the library always sends
  // its own host name and API version "10.0"). 0 or the library's result.
  int Attach(int port, const fixtures::AttachRequestFields& fields) {
    std::snprintf(c_.engine_address, sizeof c_.engine_address, "%d@localhost", port);
    c_.application_id = fields.appid;
    return spch_find_server(&c_, static_cast<int>(fields.services), fields.app.c_str(),
                            fields.spch_run.c_str());
  }
  // Sends a header-only request and waits for its reply: the reply (owned
  // by the connection until its next reply), or null.
  const _SPCH_MSG* Ask(int32_t type, int seconds = kReplySeconds) {
    _SPCH_MSG* reply = nullptr;
    last_rc_ = spch_request(&c_, type, nullptr, 0, seconds, &reply);
    return reply;
  }
  // The type of the reply to a header-only request, or -1.
  int32_t AskType(int32_t type) {
    int reply_type = -1;
    const _SPCH_MSG* reply = Ask(type);
    return reply && TqGetMsgType(reply, &reply_type) == 0 ? reply_type : -1;
  }
  // The next message the engine sent on its own; the caller owns it.
  SpchMsgPtr Next(int timeout_ms) {
    _SPCH_MSG* m = nullptr;
    if (spch_receive_async(&c_, timeout_ms, &m) != kTqClientOk) return nullptr;
    m->set_refcount(0);  // the SpchMsgPtr holds it now
    return SpchMsgPtr(m);
  }
  // Detaches and closes; true when the connection was open.
  bool Detach() { return c_.index >= 0 && spch_close_server(&c_) == kTqClientOk; }

  int last_rc() const { return last_rc_; }
  int appid() const { return c_.application_id; }
  const _SPCH_CONN_INFO* entry() const { return get_tconn_ptr(c_.index); }
  tq_connection* record() { return &c_; }

 private:
  tq_connection c_{};
  int last_rc_ = 0;
};

// One engine per test, in its own run tree, on its own dynamic port.
// Runs the demo tree writer into dir; true when it succeeded.
// The trained demo model is made once per build and copied after that.
inline bool MakeDemoTree(const std::string& dir) {
  return fixtures::RunToCompletion({MAKE_DEMO_TREE_PATH, dir},
                                   {std::string("KEL_DEMO_MODEL_CACHE=") + DEMO_MODEL_CACHE});
}

// Writes the demo tree's script again as "demom", read at the microphone
// (type m), so that its recordings count for a training.
inline ::testing::AssertionResult WriteMicrophoneScript(const std::string& base) {
  const std::string scripts = base + "/ro/langs/en_US/scripts/";
  std::string text = fixtures::ReadFile(scripts + "demo.scr");
  const std::size_t type = text.find("\ttype\t= c\n");
  if (type == std::string::npos) return ::testing::AssertionFailure() << text;
  text.replace(type, 11, "\ttype\t= m\n");
  std::ofstream out(scripts + "demom.scr", std::ios::binary);
  out << text;
  out.close();
  if (!out) return ::testing::AssertionFailure() << "cannot write demom.scr";
  return ::testing::AssertionSuccess();
}

class EngineTest : public ::testing::Test {
 protected:
  static constexpr int kReplyMs = 5000;
  static constexpr int kSilenceMs = 300;

  // A reply's result code; -1 when no reply came.
  static int Rc(const _SPCH_MSG* reply) { return reply != nullptr ? reply->rc() : -1; }

  void StartEngine(const fixtures::EngineSetup& setup = {}) {
    std::string why;
    ASSERT_TRUE(engine_.Start(setup, &why)) << why << "\n"
                                            << fixtures::ReadFile(engine_.stderr_file());
  }

  fixtures::AttachRequestFields Fields(int appid) const {
    fixtures::AttachRequestFields f;
    f.appid = appid;
    f.services = services_;
    return f;
  }

  // A client attached through the library; null (with a failure) otherwise.
  std::unique_ptr<LibraryClient> Attached(int appid) {
    auto c = std::make_unique<LibraryClient>();
    int rc = c->Attach(engine_.port(), Fields(appid));
    EXPECT_EQ(rc, kTqClientOk) << "attach of 0x" << std::hex << appid;
    return rc == kTqClientOk ? std::move(c) : nullptr;
  }

  // A client attached and initialised as a recognizer of the demo user's toy
  // task over audio, with the engine trace mask when given; the init reply
  // in *init_reply. Null (with a failure) otherwise.
  std::unique_ptr<LibraryClient> DemoRecognizer(int appid, const char* audio,
                                                std::optional<uint32_t> log_mask = std::nullopt,
                                                _SPCH_MSG** init_reply = nullptr) {
    std::unique_ptr<LibraryClient> client = Attached(appid);
    if (client == nullptr) return nullptr;
    const tq_request_field init[] = {
        {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, "demo"},
        {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, "demo01"},
        {tq_init_recognizer_msg::kTask, kTqFieldText, 0, "toy"},
        {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, audio},
        {tq_init_recognizer_msg::kLogLevel, kTqFieldI32, static_cast<int32_t>(log_mask.value_or(0)),
         nullptr},
    };
    const int fields = log_mask ? 5 : 4;
    _SPCH_MSG* reply = nullptr;
    EXPECT_EQ(spch_request(client->record(), TQ_INIT_RECOGNIZER, init, fields, 30, &reply), 0);
    if (reply == nullptr || reply->rc() != 0) {
      ADD_FAILURE() << "init rc " << (reply ? reply->rc() : -1) << "\n" << engine_.LogText();
      return nullptr;
    }
    if (init_reply != nullptr) *init_reply = reply;
    return client;
  }

  // A raw connected and attached client, for traffic the library never
  // sends; null (with a failure) otherwise.
  std::unique_ptr<fixtures::TqTestClient> RawAttached(int appid) {
    auto c = std::make_unique<fixtures::TqTestClient>();
    fixtures::RouterAnswer answer;
    EXPECT_TRUE(c->Connect(engine_.port()));
    EXPECT_TRUE(c->Attach(Fields(appid), &answer, kReplyMs));
    EXPECT_EQ(answer.code, 'Y');
    return c;
  }

  fixtures::EngineRunner engine_{KELMOND_PATH};
  // What Fields asks for.
  uint32_t services_ = 0x203;
};

// An engine started on a demo tree of its own.
class DemoEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }
};

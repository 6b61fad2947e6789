#pragma once

#include <cstdio>
#include <string>

#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "tqapi_client.h"

// A recognizer client of the demo user over one audio source with the
// "text" vocabulary enabled, for the benchmarks that drive the running
// engine; detaches when it goes.
class DemoDictationClient {
 public:
  static constexpr int kReplySeconds = 30;

  DemoDictationClient() { c_.index = -1; }
  ~DemoDictationClient() {
    if (c_.index >= 0) spch_close_server(&c_);
  }
  DemoDictationClient(const DemoDictationClient&) = delete;
  DemoDictationClient& operator=(const DemoDictationClient&) = delete;

  bool Open(int port, int appid, const char* program, const std::string& source, std::string* why) {
    std::snprintf(c_.engine_address, sizeof c_.engine_address, "%d@localhost", port);
    c_.application_id = appid;
    if (spch_find_server(&c_, 1, program, "") != kTqClientOk) {
      *why = "attach failed";
      return false;
    }
    const tq_request_field init[] = {
        {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, "demo"},
        {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, "demo01"},
        {tq_init_recognizer_msg::kTask, kTqFieldText, 0, "toy"},
        {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, source.c_str()},
    };
    if (Rc(TQ_INIT_RECOGNIZER, init, 4) != 0) {
      *why = "init of " + source + " failed";
      return false;
    }
    const tq_request_field text[] = {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, "text"}};
    if (Rc(TQ_ENABLE_VOCAB, text, 1) != 0) {
      *why = "the text vocabulary was not enabled";
      return false;
    }
    return true;
  }

  // The reply's return code; -1 when none came.
  int Rc(int32_t type, const tq_request_field* fields, int count) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(&c_, type, fields, count, kReplySeconds, &reply) != 0 || reply == nullptr)
      return -1;
    return TqReturnRc(reply);
  }

  // The next message the engine sends on its own, owned by the caller; null
  // when none comes within wait_ms.
  SpchMsgPtr Next(int wait_ms) {
    _SPCH_MSG* m = nullptr;
    if (spch_receive_async(&c_, wait_ms, &m) != kTqClientOk || m == nullptr) return nullptr;
    m->set_refcount(0);  // owned here now
    return SpchMsgPtr(m);
  }

 private:
  tq_connection c_{};
};

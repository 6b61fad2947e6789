#pragma once

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/connection_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "tqapi_client.h"

// A recognizer client of the demo user over one audio source with the
// "text" vocabulary enabled, for the benchmarks and tests that drive the running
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

  // The reply (the connection's until its next one), or null.
  _SPCH_MSG* Request(int32_t type, const tq_request_field* fields, int count) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(&c_, type, fields, count, kReplySeconds, &reply) != 0) return nullptr;
    return reply;
  }
  // The reply's return code; -1 when none came.
  int Rc(int32_t type, const tq_request_field* fields, int count) {
    const _SPCH_MSG* reply = Request(type, fields, count);
    return reply != nullptr ? TqReturnRc(reply) : -1;
  }

  // Switches the input to another WAVE file of the audio directory; true
  // when the engine took it.
  bool SwitchInput(const std::string& wav) {
    const std::string value = "SD:Input_File=" + wav;
    const auto length = static_cast<int32_t>(value.size() + 1);
    const tq_request_field fields[] = {
        {tq_binary_msg::kItem, kTqFieldI16, TQ_AUDIO_SOURCE, nullptr},
        {tq_binary_msg::kLength, kTqFieldI16, length, nullptr},
        {tq_binary_msg::kValue, kTqFieldBytes, length, nullptr, value.c_str()},
    };
    return Rc(TQ_SET_BINARY, fields, 3) == 0;
  }

  // The firm words of one recording, a word asked for at a time, until the
  // utterance completes or nothing comes for wait_ms. *completed_at (when
  // given) is the monotonic time in seconds the completion came, or -1;
  // *utterance (when given) the number the engine gave the recording, or -1.
  std::vector<std::string> Words(int wait_ms, double* completed_at = nullptr,
                                 int* utterance = nullptr) {
    std::vector<std::string> words;
    if (completed_at != nullptr) *completed_at = -1;
    if (utterance != nullptr) *utterance = -1;
    const _SPCH_MSG* on = Request(TQ_MIC_ON, nullptr, 0);
    if (on == nullptr || TqReturnRc(on) != 0) return words;
    if (utterance != nullptr) *utterance = on->I32(tq_mic_on_reply_msg::kUttno);
    for (int asked = 0; asked < 20; ++asked) {
      if (Rc(TQ_RECOGNIZE_NEXT_WORD, nullptr, 0) != 0) return words;
      for (;;) {
        SpchMsgPtr msg = Next(wait_ms);
        if (msg == nullptr) return words;
        if (msg->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) {
          if (completed_at != nullptr) *completed_at = MonotonicSeconds();
          return words;
        }
        if (msg->type() != static_cast<uint32_t>(TQ_RECOGNIZED_TEXT)) continue;
        int count = 0;
        const _TQ_WORD* firm = nullptr;
        if (TqGetFirmWords(msg.get(), &count, &firm) == 0)
          for (int i = 0; i < count; ++i) words.push_back(firm[i].spelling ? firm[i].spelling : "");
        break;
      }
    }
    return words;
  }

  // Drops what the engine sent on its own that nobody took yet: a client
  // that stops reading would fill its queue and stall the library's one
  // reader thread, and every connection of the process with it.
  void DropUnread() {
    _SPCH_MSG* m = nullptr;
    while (spch_receive_async(&c_, 0, &m) == kTqClientOk && m != nullptr) {
      TqDecrementRefCount(m);
      m = nullptr;
    }
  }

  static double MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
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

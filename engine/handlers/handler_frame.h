#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "server/clients.h"

class _SPCH_MSG;

// The steps every request handler shares: the entry trace, the header
// fields, the reserved-flags warning, the client and its state, the speech
// focus and the session lock. A handler builds its reply from what these
// give and sends it exactly once, on every path.
//
// Names used by the handlers for the server's client record:
//   client state   WsiClientRecord::session_kind (kState* below)
//   session kind   WsiClientRecord::open_session (kSession* below)
//   user lock      WsiClientRecord::user_lock; current appid: application_id
//   turn           Session::turn; decoding: WsiCurrent::decoding_utterance, decoding_busy
//   next word      wsi_decode.next_word / next_word_result (word delivered)
//   utterance failed  wsi_decode.enrollment_failed
//   reco state     wsi_status.recognizer_initialised
//   session dir number / path  WsiClientRecord::session_number / session_path

// Client states a handler accepts (the record's session_kind).
enum : int32_t {
  kStateAttached = 0,         // no recognition or enrollment session
  kStateRecognition = 1,      // recognizer client
  kStateTrainingStarted = 2,  // enrollment ended, training program started
  kStateEnrollment = 3,       // enrollment client
};

// Session kinds of a client (the record's open_session).
enum : int32_t {
  kSessionNone = 0,
  kSessionDatabase = 1,
  kSessionRecognizer = 2,
  kSessionEnrollment = 3,
};

// A text field the client left out reads as null; the handlers work with "".
inline const char* TextOrEmpty(const char* text) { return text ? text : ""; }
// The first text of a list field; "" when the list is empty.
inline const char* FirstText(int count, const char* const* texts) {
  return count > 0 && texts ? TextOrEmpty(texts[0]) : "";
}

// The user must exist: 0, else TQ_RC_BAD_USERID (90) after KDZAE0087W.
int Known_User(const char* routine, const char* user);
// The enrollment must exist for the user: 0, else TQ_RC_BAD_ENROLLID (91)
// after KDZAE0254W.
int Known_Enrollment(const char* routine, const char* user, const char* enrollment);

// The user's directory when it can be a lock path (ClientUserLock::path);
// false when the user does not map to one or it is too long to hold.
bool User_Lock_Path(const char* user, std::string* directory);

class RequestFrame {
 public:
  // Traces the entry (level 2, the handler's own name) and reads the synch
  // value and the application id.
  RequestFrame(_SPCH_MSG* msg, const char* name);
  RequestFrame(const RequestFrame&) = delete;
  RequestFrame& operator=(const RequestFrame&) = delete;

  _SPCH_MSG* msg() const { return msg_; }
  const char* name() const { return name_; }
  int16_t synch() const { return synch_; }
  int32_t appid() const { return appid_; }

  // Notes a field reader's result; false once any field failed to read.
  bool Read(int result);
  // 0 when every field read; else TQ_RC_BAD_VALUE (111), traced: the
  // handler then replies 111 with empty fields.
  int ReadResult() const;

  // A reserved flags word that is not 0 is logged (KDZAE0274W); the
  // request goes on.
  void ReservedFlags(uint32_t flags) const;

  // The sender's client record when it is attached and its state is one
  // of states: 0 with *record set; else 1 (TQ_RC_NOT_VALID_REQUEST).
  int Client(std::initializer_list<int32_t> states, WsiClientRecord** record = nullptr) const;
  // 0 when the sender holds the speech focus or is handed it now; else 1.
  int Focus() const;

 private:
  _SPCH_MSG* msg_;
  const char* name_;
  int16_t synch_ = 0;
  int32_t appid_ = 0;
  int first_failure_ = 0;
};

// The session lock around a change of the user's permanent data: the
// client must hold a user lock of its own, still carrying its time, and the
// session lock must be free.
// result() is 0 when it was taken (released when the scope ends), else 97
// (TQ_RC_USERID_BUSY) after KDZAE0279W.
class SessionLockScope {
 public:
  SessionLockScope(const char* routine, const WsiClientRecord& client);
  ~SessionLockScope();
  SessionLockScope(const SessionLockScope&) = delete;
  SessionLockScope& operator=(const SessionLockScope&) = delete;

  int result() const { return result_; }

 private:
  int result_;
  ClientUserLock lock_;  // a copy of the client's, for the release
};

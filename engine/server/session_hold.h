#pragma once

#include <cstdint>

class Session;

// What keeps a pooled session alive besides the pool. Each holder takes its
// session when it starts to use it and lets go when it stops; the session
// ends (End_Unused_Sessions) only once nothing holds it.
enum class HoldKind : int32_t {
  Client,     // a live client taking part in it (its record's holds)
  Decoder,    // its decoder session is open (init_dec 0)
  Audio,      // it opened the audio session (init_pap 0)
  Decoding,   // the server waits for the decoder's work on an utterance of it
  Decoded,    // the decoder's own record of whose utterance it decodes
  Utterance,  // the recording in flight is its
  Recording,  // the audio side's recording runs in it
  Playback,   // the audio side plays back for it
};

// One holder's hold on one session (or on none). The session knows each
// hold on it; a session destroyed while held (the pool's end, a request's
// given-up session) detaches its holds, which then hold nothing.
class SessionHold {
 public:
  explicit SessionHold(HoldKind kind) : kind_(kind) {}
  ~SessionHold() { Release(); }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;
  SessionHold(SessionHold&& other) noexcept;
  SessionHold& operator=(SessionHold&& other) noexcept;

  // Holds session from now on (null: none), letting go of the one held
  // before when it is another.
  void Take(const Session* session);
  void Release() { Take(nullptr); }

  Session* get() const { return session_; }
  HoldKind kind() const { return kind_; }

 private:
  friend class Session;
  HoldKind kind_;
  Session* session_ = nullptr;
};

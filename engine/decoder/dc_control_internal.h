#pragma once

#include "server/session.h"

class DecoderSettings;
class labelBuffer;

// Shared by the sources of decoding control.
namespace control_internal {

// Trace level of the control's ENG and SRCH lines.
inline constexpr int kTraceLevel = 1;

// The decoding utterance's session when its decoder is open, else null.
// Never the current session: work outside a request has none.
Session* DecoderSession();
// The decoding utterance's label buffer, or null.
labelBuffer* Labels();
// The current session's settings, or one with every value 0.
const DecoderSettings& Settings();
bool Continuous();
// Infirm words are shown to the client (DC-hide-infirm-words 0).
bool ShowsInfirm();
// Closes the word-tag file of the utterance and marks it closed.
void CloseTagFile();

// The session whose utterance is decoded: current when its client switched
// the microphone on. Null before the first utterance. Held until the next
// utterance or the end of its decoder session.
Session* DecodingSession();
void SetDecodingSession(Session* session);

// Work of the utterance that runs outside its client's request (a label
// alert, a posted step, another client's request) makes the utterance's
// session current for its time, whichever client was served last.
// Without an utterance nothing changes.
class DecodingWork {
 public:
  DecodingWork()
      : session_(DecodingSession()),
        previous_(session_ != nullptr ? setSessionState(session_) : nullptr) {}
  ~DecodingWork() {
    if (session_ != nullptr) setSessionState(previous_);
  }
  DecodingWork(const DecodingWork&) = delete;
  DecodingWork& operator=(const DecodingWork&) = delete;

 private:
  Session* session_;
  Session* previous_;
};

}  // namespace control_internal

#pragma once

#include "server/session.h"

class DecoderSettings;
class labelBuffer;

// Shared by the sources of decoding control.
namespace control_internal {

// Trace level of the control's ENG and SRCH lines.
inline constexpr int kTraceLevel = 1;

// The current session when it has a decoder session, else null.
Session* DecoderSession();
// The current session's label buffer, or null.
labelBuffer* Labels();
// The current session's settings, or one with every value 0.
const DecoderSettings& Settings();
bool Continuous();
// Infirm words are shown to the client (DC-hide-infirm-words 0).
bool ShowsInfirm();
// Closes the word-tag file of the utterance and marks it closed.
void CloseTagFile();

// The session whose utterance is decoded: current when its client switched
// the microphone on. Null before the first utterance. Not owned (sessions
// stay pooled until the process ends).
Session* DecodingSession();
void SetDecodingSession(Session* session);

// Work of the utterance that runs outside its client's request (a label
// alert, a posted step, another client's request) makes the utterance's
// session current for its time, whichever client was served last.
class DecodingWork {
 public:
  DecodingWork() : scope_(DecodingSession() != nullptr ? DecodingSession() : sessionState()) {}
  DecodingWork(const DecodingWork&) = delete;
  DecodingWork& operator=(const DecodingWork&) = delete;

 private:
  CurrentSession scope_;
};

}  // namespace control_internal

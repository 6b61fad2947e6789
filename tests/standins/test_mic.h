#pragma once

#include "server/recording_end.h"
#include "server/utterance_in_flight.h"

class Session;

// A test's microphone: on is a recording in flight (of session, when one is
// given), off is none.
inline void Set_Test_Mic(bool on, Session* session = nullptr) {
  if (!on) {
    End_Utterance();
    return;
  }
  UtteranceInFlight recording;
  recording.session = session;
  Begin_Utterance(recording);
}

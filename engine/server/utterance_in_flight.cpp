#include "server/utterance_in_flight.h"

#include <utility>

namespace {

UtteranceInFlight g_in_flight;
bool g_recording = false;

}  // namespace

const UtteranceInFlight* Utterance_In_Flight() { return g_recording ? &g_in_flight : nullptr; }

void Begin_Utterance(const UtteranceInFlight& utterance) {
  g_in_flight = utterance;
  g_recording = true;
}

UtteranceInFlight End_Utterance() {
  UtteranceInFlight ended = g_recording ? std::move(g_in_flight) : UtteranceInFlight{};
  g_in_flight = UtteranceInFlight{};
  g_recording = false;
  return ended;
}

void Forget_Utterances_Of(const Session* session) {
  if (g_recording && g_in_flight.session == session) End_Utterance();
}

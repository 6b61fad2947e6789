#include "server/utterance_in_flight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "server/server_records.h"
#include "server/session.h"

namespace {

UtteranceInFlight g_in_flight;
bool g_recording = false;
// The sessions of the recording in flight and of the decoder's work.
SessionHold g_in_flight_hold{HoldKind::Utterance};
SessionHold g_decoding_hold{HoldKind::Decoding};
uint64_t g_serial = 0;
std::string g_not_kept_request;
int32_t g_not_kept_utterance = 0;

// The clients whose microphone-on the last recording refused, one entry
// each; kept past its end for the decoder.
struct Refusals {
  const Session* session = nullptr;
  int32_t utterance = 0;
  std::vector<int32_t> appids;
};
Refusals g_refused;

// The decoder's utterance is utterance of session (a live one).
bool IsDecodersUtterance(const Session* session, int utterance) {
  return session != nullptr && session == wsi_current.decoding_session &&
         utterance == wsi_current.decoding_utterance;
}

}  // namespace

const UtteranceInFlight* Utterance_In_Flight() { return g_recording ? &g_in_flight : nullptr; }

void Begin_Utterance(const UtteranceInFlight& utterance) {
  g_in_flight = utterance;
  g_in_flight.serial = ++g_serial;
  g_recording = true;
  g_in_flight_hold.Take(utterance.session);
  g_refused = Refusals{utterance.session, utterance.utterance, {}};
  g_not_kept_request.clear();
  g_not_kept_utterance = 0;
}

UtteranceInFlight End_Utterance() {
  UtteranceInFlight ended = g_recording ? std::move(g_in_flight) : UtteranceInFlight{};
  g_in_flight = UtteranceInFlight{};
  g_recording = false;
  g_in_flight_hold.Release();
  return ended;
}

void Begin_Decoding(const Session* session, int32_t utterance) {
  wsi_current.decoding_utterance = utterance;
  wsi_current.decoding_session = session;
  Set_Decoding_Busy(1);
}

void Set_Decoding_Busy(int32_t busy) {
  wsi_current.decoding_busy = busy;
  g_decoding_hold.Take(busy != 0 ? wsi_current.decoding_session : nullptr);
}

void Forget_Utterances_Of(const Session* session) {
  if (g_recording && g_in_flight.session == session) End_Utterance();
  if (g_refused.session == session) g_refused = Refusals{};
  // The pool may define the session anew: its numbers are not this decode's.
  if (wsi_current.decoding_session == session) {
    wsi_current.decoding_session = nullptr;
    g_decoding_hold.Release();
  }
}

void Note_Mic_On_Refused(int32_t appid) {
  // The recorder asking again is still the speaker.
  if (!g_recording || appid == 0 || appid == g_in_flight.appid) return;
  if (std::find(g_refused.appids.begin(), g_refused.appids.end(), appid) == g_refused.appids.end())
    g_refused.appids.push_back(appid);
}

bool Mic_On_Refused_During(const Session* session, int32_t utterance, int32_t appid) {
  return session != nullptr && session == g_refused.session && utterance == g_refused.utterance &&
         std::find(g_refused.appids.begin(), g_refused.appids.end(), appid) !=
             g_refused.appids.end();
}

bool Is_Being_Decoded(const Session* session, int utterance) {
  return wsi_current.decoding_busy != 0 && IsDecodersUtterance(session, utterance);
}

bool Is_Being_Tagged(const Session* session, int utterance) {
  return wsi_status.tag_setter_closed != 1 && IsDecodersUtterance(session, utterance);
}

void Mark_Not_Kept(const UtteranceInFlight& ended) {
  g_not_kept_request = ended.request_id;
  g_not_kept_utterance = ended.utterance;
}

bool Keep_Sentence_Cepstra(const UtteranceInFlight& ended) {
  if (ended.session == nullptr) return false;
  // The names share the session's one buffer: the first is copied.
  const char* tmp = ended.session->Enrollment("tmp", ended.utterance);
  const std::string from = tmp != nullptr ? tmp : "";
  if (from.empty()) return false;
  // A recording that got no frames (its input was empty, or the microphone
  // went off at once) is no sentence read: training would take it as one.
  struct stat st;
  if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) {
    unlink(from.c_str());
    return false;
  }
  const char* cep = ended.session->Enrollment("cep", ended.utterance);
  return cep != nullptr && std::rename(from.c_str(), cep) == 0;
}

bool Take_Not_Kept(const char* request_id, int32_t utterance) {
  if (g_not_kept_request.empty() || request_id == nullptr || utterance != g_not_kept_utterance ||
      g_not_kept_request != request_id)
    return false;
  g_not_kept_request.clear();
  g_not_kept_utterance = 0;
  return true;
}

#pragma once

#include <cstdint>
#include <string>

class Session;

// The utterance being recorded, as its microphone-on left it: whose it is
// and what it is. Every path that ends a recording (the client's
// microphone-off, the end of a file input, no audio, a recognition or
// no-input time-out, a decoding failure, the focus moving, the client
// leaving) reads it, never the client, session or kind served last.
struct UtteranceInFlight {
  Session* session = nullptr;  // the pool's; held while the recording runs in it
  int32_t handle = -1;         // connection index of the recording client
  int32_t appid = 0;
  std::string request_id;  // the client's at microphone-on
  int32_t utterance = 0;
  int32_t kind = 0;         // kKindRecognition or kKindEnrollment (clients.h)
  int32_t enroll_type = 0;  // the session's enrollment type at microphone-on
  uint64_t serial = 0;      // set by Begin_Utterance: one per recording
};

// The recording in flight; null before the first microphone-on and once
// it ended. Valid until the next Begin_Utterance or End_Utterance.
const UtteranceInFlight* Utterance_In_Flight();
// A microphone-on starts recording utterance.
void Begin_Utterance(const UtteranceInFlight& utterance);
// The recording ended: returns what it was (the empty record when none ran)
// and forgets it.
UtteranceInFlight End_Utterance();
// The decoder works on utterance of session (a microphone-on): busy, and
// that session held until the decoder is done with it.
void Begin_Decoding(const Session* session, int32_t utterance);
// wsi_current.decoding_busy from now on; the decoder's session is held
// while it is 1.
void Set_Decoding_Busy(int32_t busy);
// A leaving session: a recording of session is over (its client is gone)
// and the decoder's utterance, if its, no longer names it.
void Forget_Utterances_Of(const Session* session);
// A client's microphone-on was refused because the recording in flight
// runs: it asked for the microphone while another client spoke, so no word
// of that recording is its. Nothing when no recording runs or appid is
// the recording's own client.
void Note_Mic_On_Refused(int32_t appid);
// True when a microphone-on of appid was refused during the recording of
// utterance of session. Answers until the next recording begins, so the
// decoder can ask while it finishes the utterance after the recording ended.
bool Mic_On_Refused_During(const Session* session, int32_t utterance, int32_t appid);
// The decoder works on utterance of session: its decode has not completed.
bool Is_Being_Decoded(const Session* session, int utterance);
// The decoder's word-tag map of utterance of session is open for writing.
bool Is_Being_Tagged(const Session* session, int utterance);

// An enrollment sentence whose recording ended without its cepstra kept
// (no audio, a time-out, a failed stop, its client leaving): the decoder
// still ends the utterance, but its client is not told it completed, as
// it would then take the sentence as read. Forgotten at the next
// Begin_Utterance, so a sentence read again completes as usual.
void Mark_Not_Kept(const UtteranceInFlight& ended);
// Keeps the sentence's cepstra: its temporary file takes the kept name.
// False when that fails or the recording got no frames (its empty file
// goes); the caller marks the sentence not kept.
bool Keep_Sentence_Cepstra(const UtteranceInFlight& ended);
// True, once, when the completion of utterance for request_id is that of
// the sentence marked.
bool Take_Not_Kept(const char* request_id, int32_t utterance);

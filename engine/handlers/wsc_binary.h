#pragma once

#include <cstdint>
#include <vector>

class _SPCH_MSG;
class Session;
struct WsiClientRecord;

// Binary items (TQ_SET_BINARY, TQ_QUERY_BINARY): audio-library settings,
// the engine state package (item 2, layout in state_package.h), the audio
// sink, the enrollment's signal-noise text, the version, the call and
// request ids that every log line carries, and the trace log's file.
int Set_Binary(_SPCH_MSG* msg);
int Query_Binary(_SPCH_MSG* msg);

// Item 2 of a query: the current session's state package into *package. 0,
// 20 without a front end or with state lengths that cannot be (nothing in
// *package), 61 out of memory.
int Build_Engine_State(std::vector<uint8_t>* package);
// Item 2 of a set: hands a package (or an unpackaged normalisation state)
// back to the sessions. The reply code: 0; 1 when an entry was refused
// (entries before it stay restored); 3 while the microphone is on; 61 out of
// memory; 111 when the data is no whole package or its CRC differs (then
// nothing but the sessions' new-call marks changed).
int Restore_Engine_State(const uint8_t* data, int length);

// The enrollment's signal-noise text of the current session, for a
// recognizer or enrollment client: 0; 1 for another client; 62 when the
// enrollment file cannot be written.
int Set_Signal_Noise(int appid, int length, const char* text);
// Copies the text ("" when none) into buffer of size bytes: 0, or 1 for
// another client or when it cannot be read.
int Query_Signal_Noise(int appid, char* buffer, int size);

// Reopens the trace log at name (a plain file name in the log directory:
// SPCH_LOG, else the run directory; null or "" means "engine.log"),
// appending or truncating as at start. 0, or 62 after KDZAE0004W with the
// old trace log kept.
int Redirect_Engine_Tracing(const char* name);

// Whether the last switch of the input file (item 1, "SD:Input_File=")
// was refused, leaving the device on the file before it; a new audio
// session (an enrollment's start) forgets it.
bool Input_Switch_Refused();
void Forget_Refused_Input_Switch();

// A client's microphone-on in session: the time-outs it set become the
// device's (the engine's where it set none), a no-input time-out another
// client set since the last recording is dropped, and the input it switched
// to (else the one the audio opened with) is what the device reads. false,
// logged, when the device cannot be switched back: the recording would
// hear another client's input.
bool Apply_Client_Audio_Settings(WsiClientRecord* client, Session* session);
// The session's audio opened anew: it reads what it opened with, and no
// client's earlier switch in it counts any more.
void Forget_Input_Switches(Session* session);

#pragma once

#include <cstdint>

class _SPCH_MSG;

// Engine settings by number (TQ_SET, TQ_QUERY) and the audio sink path
// (TQ_SET_DIRECTORY). Each handler replies exactly once; the item's owner
// (decoder, audio driver, front end, baseform service, enrollment file,
// trace log, notification groups) keeps the setting.
//
// The server's records keep their own names for three settings: the idle
// timer's seconds are wsi_parms.autokill_seconds, the engine's exclusive-
// vocabularies state (0 none, 1 the navigator, 2 another client) is
// wsi_parms.exclusive_vocabularies, and the reduced-CPU client is
// wsi_clients.header.reduced_cpu_client.
int Set(_SPCH_MSG* msg);
int Query(_SPCH_MSG* msg);
int Set_Directory(_SPCH_MSG* msg);

// The user lock around a write of the enrollment file by the client in
// that client-table slot. Acquire: true without locking for an attached
// client with no session, false for a client without the user lock, else
// whether the session lock was taken. Release gives back what Acquire took.
// A caller skips its write when Acquire is false.
bool Acquire_Lock(int record);
void Release_Lock(int record);

// Leaves reduced-CPU mode: re-enables the client in the decoder when it
// is the one that entered it, clears the reduced-CPU client, passes item
// and value to the audio driver and tells the engine-state group (state 2).
void Exit_Reduced_CPU_Mode(int appid, int16_t item, int32_t value);

// A client's exclusive vocabularies hold (flag not 0) or none do: the
// engine's state becomes 1 (the navigator's) or 2 (another's) or 0, and a
// change is told to the engine-state group (states 4, 5 and 6).
void Notify_Exclusive_Vocabs(int appid, int flag);

// Leaving reduced-CPU mode reaches the client table and the audio driver
// through the handlers' side of the client table (Install_Recognizer_Side).
// This puts the handlers in front of the focus peers installed before, for
// the focus moves' notice of exclusive vocabularies; false puts them back.
void Install_Settings_Side(bool install);

// A plain file name: not empty, no "/", not "." or "..".
bool Is_Plain_File_Name(const char* name);

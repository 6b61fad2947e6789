#pragma once

class _SPCH_MSG;

// The speech-data requests of a recognition client: size, save, restore
// and discard the session's recorded speech.
int Query_Speech_Data(_SPCH_MSG* msg);
int Save_Speech_Data(_SPCH_MSG* msg);
int Restore_Speech_Data(_SPCH_MSG* msg);
int Discard_Speech_Data(_SPCH_MSG* msg);

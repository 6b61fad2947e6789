#pragma once

class _SPCH_MSG;

// The pronunciation handlers: a recognition client (state 1) adds, removes
// and lists the pronunciations of the current session's pronunciation
// service (handlers/pron_service.h). Each replies once; refusals carry the
// request's spelling and nothing else.

// Options 0x2, 0x4 and 0x10 need neither the focus nor the session lock;
// other requests need both, and 0x8 asks for the lock in every case.
// Engine state 7 goes to the registered clients when the spelling was in
// no vocabulary before.
int Add_Pronunciation(_SPCH_MSG* msg);
// A client without the user lock removes from the temporary pronunciations
// only; others under the session lock. Engine state 8 on success.
int Remove_Pronunciation(_SPCH_MSG* msg);
// At most 500 entries from the start offset.
int Query_Pronunciations(_SPCH_MSG* msg);
int Query_Pronunciation(_SPCH_MSG* msg);

#pragma once

#include <cstdint>

class Session;
struct WsiClientRecord;

// Who writes into a recognition session's directory (./<user>/<n>). A
// joined client writes into the first client's session; one client's
// sessions of one user (a language loaded beside the first) share the
// client's directory. What one of them ends, cleans or numbers must leave
// the others' recordings alone.

// True when a live client other than leaving takes part in a session that
// writes where session does: the directory is still in use, so nothing of
// it may be erased or removed. leaving may be null.
bool Directory_In_Use(const Session& session, const WsiClientRecord* leaving);
// True when a pooled session other than except, with an open decoder
// session or a live client, writes into the directory path (as its session
// path names it): a language loaded beside it must not clean it.
bool Directory_Written_Elsewhere(const char* path, const Session* except);
// The number of the last recording made in session's directory, by session
// or by another session that writes there; a recording that takes a fresh
// number takes the one after it.
int32_t Last_Number_In_Directory(const Session& session);
// session's recording took its turn's number now.
void Number_Taken(Session* session);
// True when another session that writes where session does holds number:
// a recording of it listed, the number its count took last, or one set for
// its next recording.
bool Number_Held_Elsewhere(const Session& session, int32_t number);
// The highest number another session that writes where session does
// holds (as above); 0 when none.
int32_t Highest_Number_Elsewhere(const Session& session);
// The first number after last that no other session writing where session
// does holds, counting past the highest (16 bits) from 1 again; *wraps tells
// whether the count went past it. The others' numbers are read once.
int32_t Next_Free_Number(const Session& session, int32_t last, bool* wraps);

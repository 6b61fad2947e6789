/*
 * Scans the session pile to find who else writes into a session's directory and which recording
 * numbers they hold there. Directories are matched by their path text. The in-use checks tell
 * whether a directory's files must be left alone, and the number queries let sessions that share
 * one avoid each other's numbers. Number_Taken stamps a turn from one engine-wide counter, and
 * Last_Number_In_Directory compares those stamps, so a turn has to be stamped when it takes its
 * number.
 */
#include "server/session_dir_users.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server/clients.h"
#include "server/connection.h"
#include "server/session.h"
#include "server/session_pool.h"

namespace {

// Orders the numbers taken in the engine, so that the last one taken in a
// directory is known whichever session took it (a count that started again
// at 1 is the last too).
uint64_t g_numbers_taken = 0;

// A null or empty path matches nothing, so two sessions without a directory do not count as
// sharing one.
bool SamePath(const char* a, const char* b) {
  return a != nullptr && b != nullptr && a[0] != '\0' && std::strcmp(a, b) == 0;
}

bool SameDirectory(const Session& a, const Session& b) {
  return SamePath(a.getSessionPath(), b.getSessionPath());
}

}  // namespace

bool Directory_In_Use(const Session& session, const WsiClientRecord* leaving) {
  for (int32_t i = 0; i < sessionPile.count(); ++i) {
    const Session* other = sessionPile.getSession(i);
    // The address test covers session itself even while it has no path, when SameDirectory would
    // be false.
    if (other != nullptr && (other == &session || SameDirectory(*other, session)) &&
        Session_Used_By_Others(*other, leaving))
      return true;
  }
  return false;
}

bool Directory_Written_Elsewhere(const char* path, const Session* except) {
  for (int32_t i = 0; i < sessionPile.count(); ++i) {
    const Session* other = sessionPile.getSession(i);
    if (other != nullptr && other != except && SamePath(other->getSessionPath(), path) &&
        (other->getinit_dec() == 0 || Session_Used_By_Others(*other, nullptr)))
      return true;
  }
  return false;
}

namespace {

// Another session writing where session does, that has not ended: what an
// ended one numbered is no one's any more.
bool WritesBeside(const Session& other, const Session& session) {
  return &other != &session && SameDirectory(other, session) && Session_In_Use(other);
}

}  // namespace

// Compares stamps, not numbers: if session took 7 at stamp 12 and another took 1 at stamp 13, the
// result is 1. On equal stamps session's own number stands.
int32_t Last_Number_In_Directory(const Session& session) {
  const Session* last = &session;
  for (int32_t i = 0; i < sessionPile.count(); ++i) {
    const Session* other = sessionPile.getSession(i);
    if (other != nullptr && WritesBeside(*other, session) &&
        other->turn().taken > last->turn().taken)
      last = other;
  }
  return last->turn().utterance;
}

namespace {

// Calls held(n) for every number other, writing into the same directory,
// holds.
template <typename Held>
void ForEachNumberHeld(const Session& other, Held held) {
  int index = -1;
  for (int n = other.Find_NextUtterance(index); n != -1; n = other.Find_NextUtterance(index))
    held(n);
  const Session::Turn& turn = other.turn();
  // A positive number counts only once it is marked to be kept or has been stamped.
  if (turn.utterance > 0 && (turn.keep || turn.taken != 0)) held(turn.utterance);
}

template <typename Held>
void ForEachNumberElsewhere(const Session& session, Held held) {
  for (int32_t i = 0; i < sessionPile.count(); ++i) {
    const Session* other = sessionPile.getSession(i);
    if (other != nullptr && WritesBeside(*other, session)) ForEachNumberHeld(*other, held);
  }
}

}  // namespace

bool Number_Held_Elsewhere(const Session& session, int32_t number) {
  bool held = false;
  ForEachNumberElsewhere(session, [&](int32_t n) { held = held || n == number; });
  return held;
}

int32_t Highest_Number_Elsewhere(const Session& session) {
  int32_t highest = 0;
  ForEachNumberElsewhere(session, [&](int32_t n) { highest = std::max(highest, n); });
  return highest;
}

int32_t Next_Free_Number(const Session& session, int32_t last, bool* wraps) {
  std::vector<bool> held(static_cast<size_t>(Session::kLastUtterance) + 1, false);
  ForEachNumberElsewhere(session, [&](int32_t n) {
    // Numbers outside the table are dropped to keep the index in bounds.
    if (n >= 0 && n <= Session::kLastUtterance) held[static_cast<size_t>(n)] = true;
  });
  int32_t next = last;
  *wraps = false;
  // The bound ends the search after one round even if every number is held. With last at
  // kLastUtterance and 1 held, the first step sets *wraps and tries 1, the second returns 2.
  for (int32_t tried = 0; tried < Session::kLastUtterance; ++tried) {
    *wraps = *wraps || next >= Session::kLastUtterance;
    next = next >= Session::kLastUtterance ? 1 : next + 1;
    if (!held[static_cast<size_t>(next)]) break;
  }
  return next;
}

void Number_Taken(Session* session) {
  // Incrementing first makes the earliest stamp 1, so 0 can mean not taken.
  if (session != nullptr) session->turn().taken = ++g_numbers_taken;
}

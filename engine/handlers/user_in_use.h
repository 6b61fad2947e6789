#pragma once

// True when the speech user is in use: a live session of this engine (one
// that an attached recognition, enrollment or database client is bound to)
// is the user's, its user lock file exists (this engine or another one holds it),
// or a live engine holds its session lock. Removing or replacing such a
// user would pull its files from under the holder. A session that ended,
// even while it is still the engine's current one, holds nothing, nor does
// a session lock that a killed engine left.
bool User_In_Use(const char* user);

// True when a live recognizer or enrollment session of this engine runs on
// this enrollment of the user: its files would go from under that session.
// A database session of the user does not use an enrollment.
bool Enrollment_In_Use(const char* user, const char* enrollment);

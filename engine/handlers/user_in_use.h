#pragma once

// True when the speech user is in use: it is the current session's user,
// or its user lock file exists (this engine or another one holds it).
// Removing or replacing such a user would pull its files from under the
// holder.
bool User_In_Use(const char* user);

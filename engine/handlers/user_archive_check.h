#pragma once

#include <string>

namespace user_archive {

// Reads a restored user directory (still staged) the way the engine reads a
// user when a client starts on it: the user file and each enrollment file
// as stanza files, the defaults the user file names, and each enrollment's
// language and template keys. A flipped bit inside a member's text passes
// every check of the archive's framing; it is caught here, before the
// restored user replaces the stored one. Empty when the engine would take
// the user as it is; else what is wrong, naming the file.
std::string CheckRestoredUser(const std::string& directory, const std::string& user);

}  // namespace user_archive

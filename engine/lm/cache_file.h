#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whole-file reads of the cache files (regular files only); writes go
// through foundation/file_replacement.h.

enum class CacheFileRead { kOk, kMissing, kUnopenable };

// Reads the regular file at path whole into *bytes. A final symlink, a
// non-regular file or a read error is kUnopenable; an absent file kMissing.
CacheFileRead ReadCacheFile(const std::string& path, std::vector<unsigned char>* bytes);

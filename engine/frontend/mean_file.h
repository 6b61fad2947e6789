#pragma once

#include <string>

// A user's mean file, as a session's start reads it.
namespace mean_file {

enum : int { kReadOk = 0, kMissing = 1, kDamaged = 2 };

// Reads count little-endian floats from path into values: a regular file
// of exactly that size whose values speech could give, opened without
// following a link in its place. kMissing when nothing is there; kDamaged
// for anything else, with a warning naming the file (values untouched).
int Read(const std::string& path, float* values, int count);

}  // namespace mean_file

#pragma once

#include <cstdio>

// The library's trace: AudioCreate's stream and level. Lines are written
// only at level 2 and above, each flushed.
namespace audlinux {

void SetTrace(std::FILE* stream, int level);
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace audlinux

#pragma once

#include <cstdio>

// The library's trace: AudioCreate's stream and level. Every line is
// flushed. A refusal's or failure's reason is written at any level: the
// engine logs only the code it got back. Progress lines come at level 2
// and above.
namespace audlinux {

void SetTrace(std::FILE* stream, int level);
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace audlinux

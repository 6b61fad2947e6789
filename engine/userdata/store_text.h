#pragma once

#include <cstddef>

// Helpers shared by the accessors of the store (not part of their
// interface).
namespace userdata {

// printf into buf of size bytes. False (buf then empty) when the result
// does not fit: a cut path would name another file.
bool FormPath(char* buf, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Copies text (null: empty) into buf of size bytes, cutting what does not
// fit; returns buf.
char* CopyValue(char* buf, std::size_t size, const char* text);

// The detail line that follows a warning of the store, then a flush of the
// trace: "    %-24s %s\n", or "    %-24s %s %s\n" when extra is given.
// routine_error is "<routine>: Error!".
void TraceDetail(const char* routine_error, const char* text, const char* extra = nullptr);

}  // namespace userdata

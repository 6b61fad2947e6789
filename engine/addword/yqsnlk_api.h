#pragma once

#include <cstdint>

// The sounds-like library's entry points as the add-word builder loads
// them from libyqsnlk.so in the SPCH_BIN directory. The project's own
// library (tools/yqsnlk) includes this header, so both sides share the
// layout; every integer crossing is 32 bits.
extern "C" {

// One answer: a sounds-like spelling and its score. The library owns the
// list; it stays valid until the library's next call.
struct YqSnlkEntry {
  char* text;
  int32_t score;
};

// (session, 2, "Test", &handle, SPCH_BIN directory, SPCH_RO directory):
// 0 with the handle filled, anything else a failure. The session pointer is
// passed through untouched.
using YqSnlkOpenFn = int32_t (*)(void* session, int32_t kind, const char* name, void** handle,
                                 const char* bin_directory, const char* ro_directory);
// (handle, word, &list, &count): fills list and count; the result is not used.
using YqSnlkGenerateFn = int32_t (*)(void* handle, const char* word, YqSnlkEntry** list,
                                     int32_t* count);
// Releases the handle; the result is not used.
using YqSnlkCloseFn = int32_t (*)(void* handle);
}

inline constexpr char kYqSnlkLibrary[] = "libyqsnlk.so";
inline constexpr char kYqSnlkOpenName[] = "YqSnlkOpen";
inline constexpr char kYqSnlkCloseName[] = "YqSnlkClose";
inline constexpr char kYqSnlkGenerateName[] = "YqSnlkGenerateSoundslike";

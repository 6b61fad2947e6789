#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>

#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/session_context.h"

// Identified warnings, errors and notices. Each goes to the outside library
// (default text "<id>: %s %s: <text>" with the log id and routine first) and,
// with ENG at level 1 or more, to the trace as
// "<id>: Warning: <routine>: <text>\n" ("Error! " for errors, nothing for
// notices).
//
//   LogMessage(KDZAE0099W, "Resolve::File", "Required tag '%s' is missing in file '%s'.",
//              AsText(tag), AsFileName(file));
//
// Arguments: int-like (type 502), float (504), double (505), char (506),
// const char* (507). Integers wider than 32 bits (int64_t, uint64_t, long,
// size_t) reach the library as their decimal text (507), since 502 carries
// 32 bits; the text's conversion must fit the type for the trace ("%lld",
// "%llu", "%ld", "%zu"). Wrap file names in AsFileName and user texts (tags,
// words, user names) in AsText: the library receives them as UTF-8.

struct AsFileName {
  explicit constexpr AsFileName(const char* text) : s(text) {}
  const char* s;
};
struct AsText {
  explicit constexpr AsText(const char* text) : s(text) {}
  const char* s;
};

namespace logreport {

enum : int { kInt = 502, kFloat = 504, kDouble = 505, kChar = 506, kString = 507 };

inline const char* Safe(const char* s) { return s ? s : "(null)"; }

// Value as the trace's printf sees it.
template <class T>
auto Raw(const T& v) {
  if constexpr (std::is_same_v<T, AsFileName> || std::is_same_v<T, AsText>)
    return Safe(v.s);
  else if constexpr (std::is_same_v<T, float>)
    return static_cast<double>(v);
  else if constexpr (std::is_convertible_v<T, const char*> && !std::is_arithmetic_v<T>)
    return Safe(static_cast<const char*>(v));
  else
    return v;
}

// Decimal text of an integer wider than the library's 32-bit type.
struct WideInt {
  char text[24];
};
template <class T>
WideInt Wide(T v) {
  WideInt w;
  if constexpr (std::is_signed_v<T>)
    std::snprintf(w.text, sizeof w.text, "%lld", static_cast<long long>(v));
  else
    std::snprintf(w.text, sizeof w.text, "%llu", static_cast<unsigned long long>(v));
  return w;
}

// Value of a pair as it goes into the variadic call.
template <class T>
const T& Pass(const T& v) {
  return v;
}
inline const char* Pass(const WideInt& w) { return w.text; }

// (type, value) pair as the outside library receives it.
template <class T>
auto Pair(const T& v) {
  if constexpr (std::is_same_v<T, AsFileName>)
    return std::make_tuple(int{kString}, LoggerP->filename_to_utf8(Safe(v.s)));
  else if constexpr (std::is_same_v<T, AsText>)
    return std::make_tuple(int{kString}, LoggerP->text_to_utf8(Safe(v.s)));
  else if constexpr (std::is_same_v<T, char>)
    return std::make_tuple(int{kChar}, static_cast<int>(v));
  else if constexpr (std::is_same_v<T, float>)
    return std::make_tuple(int{kFloat}, static_cast<double>(v));
  else if constexpr (std::is_floating_point_v<T>)
    return std::make_tuple(int{kDouble}, static_cast<double>(v));
  else if constexpr (std::is_integral_v<T> && sizeof(T) > sizeof(int32_t))
    return std::make_tuple(int{kString}, Wide(v));
  else if constexpr (std::is_enum_v<T> && sizeof(T) > sizeof(int32_t))
    return std::make_tuple(int{kString}, Wide(static_cast<std::underlying_type_t<T>>(v)));
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    return std::make_tuple(int{kInt}, static_cast<int>(v));
  else
    return std::make_tuple(int{kString}, Safe(static_cast<const char*>(v)));
}

using LibraryFn = int (*)(void*, const char*, int, int, const char*, ...);
// The outside library's call for the message's severity letter.
LibraryFn LibraryCall(const MessageId& id);
// Builds "<id>: %s %s: <text>" (with_routine) or "<id>: %s <text>".
std::string LibraryText(const MessageId& id, bool with_routine, const char* text);
// Builds the trace form "<id>: Warning: %s: <text>\n", "<id>: Error! %s: ..."
// or, for notices, "<id>: <text>\n"; the routine's "%s: " only where
// TraceHasRoutine says so.
std::string TraceText(const MessageId& id, bool with_routine, const char* text);
bool TraceHasRoutine(const MessageId& id, bool with_routine);

template <class... A>
void Report(const MessageId& id, const char* routine, const char* text, const A&... args) {
  LoggerP->Lock();
  {
    std::string lib = LibraryText(id, routine != nullptr, text);
    auto pairs = std::tuple_cat(Pair(args)...);
    std::apply(
        [&](const auto&... p) {
          LibraryFn fn = LibraryCall(id);
          void* h = *Logfile::getRMLogObj();
          if (routine)
            fn(h, "kelmond_log", 1, id.number, lib.c_str(), int{kString},
               SessionContext::getLogId(), int{kString}, routine, Pass(p)..., 0);
          else
            fn(h, "kelmond_log", 1, id.number, lib.c_str(), int{kString},
               SessionContext::getLogId(), Pass(p)..., 0);
        },
        pairs);
  }
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->SetCategory(Logfile::ENG);
    std::string tr = TraceText(id, routine != nullptr, text);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (TraceHasRoutine(id, routine != nullptr))
      LoggerP->Log(tr.c_str(), routine, Raw(args)...);
    else
      LoggerP->Log(tr.c_str(), Raw(args)...);
#pragma GCC diagnostic pop
  }
  LoggerP->Unlock();
}

}  // namespace logreport

// Identified message with log id and routine before the text.
template <class... A>
void LogMessage(const MessageId& id, const char* routine, const char* text, const A&... args) {
  logreport::Report(id, routine ? routine : "", text, args...);
}

// The few messages that carry only the log id before their text; the trace
// form then has no routine either.
template <class... A>
void LogMessageNoRoutine(const MessageId& id, const char* text, const A&... args) {
  logreport::Report(id, nullptr, text, args...);
}

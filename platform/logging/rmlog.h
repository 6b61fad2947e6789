#pragma once

// Stand-in for the outside logging libraries (the log-object and the
// message calls). Each call writes one line to the output file named by the
// properties file given to QDNLogInitialize:
//
//   output = <path>        (relative paths are taken from the properties
//                           file's directory; default "<identity>_log.txt")
//
// Text lines are buffered until RMgLogFlush, the next identified message or
// QDNLogTerminate; identified messages are written at once.
//
// Line formats (one line per call, text as formatted, newlines kept as "\n"):
//   T <text>
//   W <set>:<number> <channel> <text>      (E for errors, I for notices)
//
// Argument lists are (type, value) pairs ended by a single 0: 502 int,
// 504 and 505 double, 506 char (as int), 507 NUL-terminated text. Each printf
// conversion of the format takes the next pair; a pair whose type does not
// fit the conversion is printed by its own type.

#ifdef __cplusplus
extern "C" {
#endif

void* QDNLogInitialize(const char* identity, const char* properties_utf8);
void QDNLogTerminate(void);

void RMgLogFlush(void* handle);
int RMgLogText(void* handle, const char* format, ...);
int RMgLogWarn(void* handle, const char* channel, int set, int number, const char* format, ...);
int RMgLogError(void* handle, const char* channel, int set, int number, const char* format, ...);
int RMgLogInfo(void* handle, const char* channel, int set, int number, const char* format, ...);

// Test hook: called for every call, handle or not, with kind 'T', 'W', 'E'
// or 'I', the message number (0 for text) and the formatted text. Null
// removes the hook.
typedef void (*RMgLogCaptureFn)(char kind, int number, const char* text, void* ctx);
void RMgLogSetCapture(RMgLogCaptureFn fn, void* ctx);

#ifdef __cplusplus
}
#endif

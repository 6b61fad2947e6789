/*
 * Writes log lines to one process-wide file and offers them to an optional capture hook.
 * QDNLogInitialize finds the path in the properties file and returns the handle that the message
 * calls need for file output. A call turns its (type, value) pairs into text with Format, then
 * Emit passes the text to the hook and, if the handle is the current log object, to the file. One
 * mutex covers the log object, the hook and the writes, while formatting runs outside it.
 */
#include "logging/rmlog.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The stream uses this buffer until it is closed, so fclose must come before the object is
// deleted.
struct LogObject {
  std::FILE* out = nullptr;
  char buffer[1 << 16];
};

std::mutex g_mu;
LogObject* g_obj = nullptr;
RMgLogCaptureFn g_capture = nullptr;
void* g_capture_ctx = nullptr;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Reads "output = path" from the properties file; false when unreadable.
bool ReadOutputPath(const char* props, const char* identity, std::string* out) {
  std::FILE* f = std::fopen(props, "r");
  if (!f) return false;
  // A relative path is joined to the directory of the properties file: "/etc/rm/log.props" with
  // "output = a.txt" gives "/etc/rm/a.txt". A later output line replaces an earlier one.
  std::string dir(props);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  std::string path = std::string(identity && *identity ? identity : "log") + "_log.txt";
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    std::string l = Trim(line);
    if (l.empty() || l[0] == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    if (Trim(l.substr(0, eq)) == "output") path = Trim(l.substr(eq + 1));
  }
  std::fclose(f);
  *out = !path.empty() && path[0] == '/' ? path : dir + "/" + path;
  return true;
}

// Formats into a stack buffer first; snprintf returns the full length even when it cuts the text,
// so a longer result gets a second pass at its exact size.
template <class T>
void Append(std::string* out, const char* spec, T value) {
  char small[256];
  int n = std::snprintf(small, sizeof small, spec, value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, value);
  out->append(big.data(), static_cast<size_t>(n));
}

// Formats with (type, value) pairs.
std::string Format(const char* fmt, va_list ap) {
  std::string out;
  // Set once the argument list can't be read further; from then on conversions are copied out as
  // text with no va_arg call.
  bool ended = false;
  for (const char* p = fmt ? fmt : ""; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    const char* start = p++;
    while (*p && !std::strchr("diouxXeEfFgGaAcsp", *p)) ++p;
    if (!*p) {
      out += start;
      break;
    }
    char conv = *p++;
    // Flags, width and precision only: length modifiers and '*' would make
    // the conversion disagree with the value passed.
    std::string spec = "%";
    // Drops everything but flags, digits and the point: "%-5ld" becomes "%-5d", which matches the
    // int that is passed.
    for (const char* q = start + 1; q < p - 1; ++q)
      if (std::strchr("-+ #0123456789.", *q)) spec += *q;
    spec += conv;
    // With "%d of %d" and the arguments 502, 3, 0 the result is "3 of %d": the closing 0 is read
    // as the second type and ends the list.
    int type = ended ? 0 : va_arg(ap, int);
    if (type == 0) {
      ended = true;
      out += spec;
      continue;
    }
    bool as_int = std::strchr("diouxXc", conv) != nullptr;
    bool as_real = std::strchr("eEfFgGaA", conv) != nullptr;
    switch (type) {
      case 502:
      case 506: {
        int v = va_arg(ap, int);
        // Plain "%d" takes the quicker to_chars path, as does a conversion that doesn't fit an
        // int, such as "%s".
        if (as_int && spec != "%d") {
          Append(&out, spec.c_str(), v);
        } else {
          // The longest int, "-2147483648", takes 11 characters, so to_chars can't run out of
          // room.
          char digits[16];
          auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
          out.append(digits, end);
        }
        break;
      }
      case 504:
      case 505: {
        // A float argument arrives as double through the variadic call, so both types read the
        // same size.
        double v = va_arg(ap, double);
        Append(&out, as_real ? spec.c_str() : "%g", v);
        break;
      }
      case 507: {
        const char* v = va_arg(ap, const char*);
        if (!v) v = "(null)";
        if (conv != 's' || spec.size() == 2)
          out += v;  // the common plain "%s" needs no formatting pass
        else
          Append(&out, spec.c_str(), v);
        break;
      }
      default:
        // Unknown type: the rest of the list cannot be walked safely.
        ended = true;
        out += spec;
        break;
    }
  }
  return out;
}

// The text and its line end, newlines inside kept as "\n".
void WriteEscaped(std::FILE* out, const std::string& text) {
  size_t from = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    std::fwrite(text.data() + from, 1, nl - from, out);
    std::fputs("\\n", out);
    from = nl + 1;
  }
  std::fwrite(text.data() + from, 1, text.size() - from, out);
  std::fputc('\n', out);
}

void Emit(void* handle, char kind, int set, int number, const char* channel,
          const std::string& text) {
  // Held through the hook call as well, so a hook that logs or calls RMgLogSetCapture would
  // deadlock on this mutex.
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_capture) g_capture(kind, number, text.c_str(), g_capture_ctx);
  auto* obj = static_cast<LogObject*>(handle);
  // Compares the handle with the current object before reading through it, so a handle kept after
  // QDNLogTerminate writes nothing.
  if (!obj || obj != g_obj || !obj->out) return;
  // Text lines wait in the buffer for RMgLogFlush (a busy engine writes
  // them in batches); identified messages go out at once, with any text
  // written before them.
  if (kind == 'T') {
    std::fputs("T ", obj->out);
  } else {
    std::fprintf(obj->out, "%c %d:%d %s ", kind, set, number, channel ? channel : "");
  }
  WriteEscaped(obj->out, text);
  if (kind != 'T') std::fflush(obj->out);
}

// Takes a va_list because a variadic function can't hand its "..." on to another one.
int Message(char kind, void* handle, const char* channel, int set, int number, const char* format,
            va_list ap) {
  std::string text = Format(format, ap);
  Emit(handle, kind, set, number, channel, text);
  return 0;
}

}  // namespace

extern "C" {

void* QDNLogInitialize(const char* identity, const char* properties_utf8) {
  std::string path;
  if (!properties_utf8 || !ReadOutputPath(properties_utf8, identity, &path)) return nullptr;
  // Opened before the old log is touched, so a failure here leaves the current log working. "a"
  // keeps existing lines.
  std::FILE* out = std::fopen(path.c_str(), "ae");
  if (!out) return nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_obj) {
    if (g_obj->out) std::fclose(g_obj->out);
    delete g_obj;
  }
  g_obj = new LogObject{};
  g_obj->out = out;
  // setvbuf has to come before any other operation on the stream. Text also reaches the file when
  // these 64 KiB fill up, without a flush call.
  std::setvbuf(out, g_obj->buffer, _IOFBF, sizeof g_obj->buffer);
  return g_obj;
}

void QDNLogTerminate(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_obj) return;
  if (g_obj->out) std::fclose(g_obj->out);
  delete g_obj;
  g_obj = nullptr;
}

void RMgLogFlush(void* handle) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto* obj = static_cast<LogObject*>(handle);
  if (obj && obj == g_obj && obj->out) std::fflush(obj->out);
}

int RMgLogText(void* handle, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = Format(format, ap);
  va_end(ap);
  Emit(handle, 'T', 0, 0, nullptr, text);
  return 0;
}

// Defines the three identified-message calls, which differ in the letter that starts their line.
#define KEL_RMLOG_MESSAGE(fn, kind)                                                         \
  int fn(void* handle, const char* channel, int set, int number, const char* format, ...) { \
    va_list ap;                                                                             \
    va_start(ap, format);                                                                   \
    int rc = Message(kind, handle, channel, set, number, format, ap);                       \
    va_end(ap);                                                                             \
    return rc;                                                                              \
  }
KEL_RMLOG_MESSAGE(RMgLogWarn, 'W')
KEL_RMLOG_MESSAGE(RMgLogError, 'E')
KEL_RMLOG_MESSAGE(RMgLogInfo, 'I')

void RMgLogSetCapture(RMgLogCaptureFn fn, void* ctx) {
  // Emit calls the hook under this lock, so once this returns the previous hook is no longer
  // running and its context can be released.
  std::lock_guard<std::mutex> lock(g_mu);
  g_capture = fn;
  g_capture_ctx = ctx;
}

}  // extern "C"

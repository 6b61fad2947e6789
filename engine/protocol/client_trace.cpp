/*
 * Writes trace lines for the messages the client half sends and receives, provided the API
 * category is enabled at full trace level. spch_log_tqapi_message gets the text from
 * spch_tqapi_trace_line, where an empty string means nothing is to be written, and passes it to
 * the shared logger in pieces. TqDefaultLogger stands apart and prints a formatted message to
 * stderr.
 */
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/logfile.h"
#include "protocol/api_trace.h"
#include "protocol/client_half.h"
#include "protocol/msg_types.h"

namespace {

constexpr char kPrefix[] = "TQAPI: ";
constexpr char kClientSentMark[] = "--> ";
constexpr char kClientReceivedMark[] = "<-- ";
constexpr int kFullTrace = 3;
constexpr std::size_t kClientLogChunk = 1024;
constexpr int kLoggerText = 1024;

// TqLogLock: one client trace line at a time, whole.
std::mutex& log_lock() {
  // Never freed, so a thread still logging while static objects are destroyed finds a live mutex.
  static std::mutex* m = new std::mutex;
  return *m;
}

bool Unwritten(uint32_t type) {
  return type == static_cast<uint32_t>(TQ_AUDIO_LEVEL) ||
         (type >= static_cast<uint32_t>(TQ_ALERT_MSG) &&
          type <= static_cast<uint32_t>(TQ_START_ITERATION_MSG));
}

}  // namespace

std::string spch_tqapi_trace_line(const _SPCH_MSG* msg, int direction) {
  if (msg == nullptr || Unwritten(msg->type())) return std::string();
  std::string line = kPrefix;
  if (msg->type() >= static_cast<uint32_t>(kTqNumMessageTypes)) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%s: %u \n",
                  direction == kClientTraceSent ? kClientSentMark : kClientReceivedMark,
                  "Undefined message type", msg->type());
    return line + text;
  }
  // What this side sends the engine receives: the engine's line for that
  // direction carries the same arrow and rc rule, and masks passwords.
  return line + spch_api_trace_line(
                    msg, direction == kClientTraceSent ? kTraceReceived : kTraceSent, kFullTrace);
}

void spch_log_tqapi_message(const _SPCH_CONN_INFO* entry, const _SPCH_MSG* msg, int direction) {
  (void)entry;
  if (msg == nullptr || !LoggerP->Enabled(Logfile::API, kFullTrace)) return;
  std::string line = spch_tqapi_trace_line(msg, direction);
  if (line.empty()) return;
  std::lock_guard<std::mutex> g(log_lock());
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::API);
  // A line of 2500 bytes goes out as 1024, 1024 and 452; log_lock is held across all the pieces so
  // that no other client line lands between them.
  for (std::size_t at = 0; at < line.size(); at += kClientLogChunk)
    LoggerP->Log("%s", line.substr(at, kClientLogChunk).c_str());
  LoggerP->Unlock();
}

int TqDefaultLogger(const char* format, ...) {
  char text[kLoggerText];
  va_list ap;
  va_start(ap, format);
  // Cuts the text at 1023 characters, which leaves room for the NUL.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::fprintf(stderr, "%s\n", text);
  tq_errno = 0;
  return 0;
}

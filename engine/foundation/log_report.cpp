/*
 * Picks the library call by severity letter and builds the printf formats that Report fills, one
 * for the library and one for the trace; the message text's own conversions stay live in both.
 */
#include "foundation/log_report.h"

#include "logging/rmlog.h"

namespace logreport {

LibraryFn LibraryCall(const MessageId& id) {
  switch (id.severity()) {
    case 'E':
      return RMgLogError;
    case 'I':
      return RMgLogInfo;
    default:
      return RMgLogWarn;
  }
}

std::string LibraryText(const MessageId& id, bool with_routine, const char* text) {
  return std::string(id.id) + (with_routine ? ": %s %s: " : ": %s ") + (text ? text : "");
}

bool TraceHasRoutine(const MessageId& id, bool with_routine) {
  return with_routine && id.severity() != 'I';
}

std::string TraceText(const MessageId& id, bool with_routine, const char* text) {
  std::string s(id.id);
  switch (id.severity()) {
    case 'W':
      s += ": Warning: ";
      break;
    case 'E':
      s += ": Error! ";
      break;
    default:
      s += ": ";
      break;
  }
  // Report asks the same question before passing the routine, so conversions and arguments stay in
  // step.
  if (TraceHasRoutine(id, with_routine)) s += "%s: ";
  return s + (text ? text : "") + "\n";
}

}  // namespace logreport

#pragma once

#include "foundation/logfile.h"

// Engine-log lines the session handlers write around their requests.
namespace eng_trace {

// One "label value" line of a request's summary.
inline void InfoLine(const char* label, const char* value) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", label, value);
}

// A blank line, then the titled header, written as one block.
inline void Header(const char* title) {
  if (!LoggerP->Enabled(Logfile::ENG, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Log("\n");
  LoggerP->Header(title);
  LoggerP->Unlock();
}

}  // namespace eng_trace

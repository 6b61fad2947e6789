/*
 * Writes a trace header under the logger's lock, keeping category and title together.
 */
#include "decoder/dc_log.h"

#include "foundation/logfile.h"

void EngHeader(const char* title, int level) {
  if (!LoggerP->Enabled(Logfile::ENG, level)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Header(title);
  LoggerP->Unlock();
}

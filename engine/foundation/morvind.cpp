/*
 * Defines the process-wide log and tracer and ties their set-up to the Morvind objects alive. Each
 * constructor calls the log's counted Construct, while the tracer is set up for the first object
 * only. Sequence writes routine entries through that log under its lock; errmsg and getreg are
 * independent lookups.
 */
#include "foundation/morvind.h"

#include <cstdlib>

constinit Logfile Morvind::Logger;
constinit Tracer Morvind::Trace;
int Morvind::logger_initialized = 0;
int Morvind::trace_initialized = 0;
const char* Morvind::current_program = "<unknown>";
const char* Morvind::current_routine = "<unknown>";

Logfile* const LoggerP = &Morvind::Logger;
const Tracer& Trace = Morvind::Trace;

Logfile* getLogger() { return &Morvind::Logger; }

Morvind::Morvind() {
  Logger.Construct();
  ++logger_initialized;
  // Only on the step from 0 to 1, since Trace.Construct would put a level set meanwhile back to 0.
  if (trace_initialized++ == 0) Trace.Construct();
}

Morvind::~Morvind() {
  if (--trace_initialized == 0) Trace.Destruct();
  if (--logger_initialized >= 0) Logger.Destruct();
}

void Morvind::Log(int) {}

int Morvind::Sequence(const Tracer&, int level, const char* routine, int) {
  uint32_t mask = Logfile::StaticLogTypes[Logfile::SEQ].mask;
  // Level 0 gives pattern 0, which is never above the right side, so the line is written whatever
  // the mask.
  if ((Logfile::LevelPattern(level) & mask) <= (mask & Logger.LevelMask())) {
    Logger.Lock();
    Logger.SetCategory(Logfile::SEQ);
    Logger.Log("%s %s\n", " --- Sequence --- ", routine);
    Logger.Unlock();
  }
  // Recorded even when the mask drops the line, so the signal report stays current.
  current_routine = routine;
  return 0;
}

void Morvind::CurrentProgram(const char* program) { current_program = program; }

const char* errmsg(re_errors e) {
  static const char* const kFormats[] = {
      "SPCH001 Severe error in %s (%d)",
      "SPCH002 Memory exhausted",
      "SPCH003 Error writing %s ... %s",
      "SPCH101 Failed to open file '%s'",
      "SPCH102 Bad data in file '%s'",
      "SPCH103 Missing tag '%s' in file '%s'",
      "SPCH104 Invalid value '%s' for tag '%s' in file '%s'",
      "SPCH105 Exceeded limit of %d %s",
      "SPCH201 Duplicate use of %s name '%s'",
      "SPCH300 Obsolete enrollment file '%s'",
  };
  int i = static_cast<int>(e);
  return i >= 0 && i < 10 ? kFormats[i] : nullptr;
}

const char* getreg(const char* name) { return std::getenv(name); }

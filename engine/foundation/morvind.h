#pragma once

#include "foundation/logfile.h"

// The shared tracer: a stored level that the trace-level request and the
// decoder set. Output filtering is the log's level mask alone.
class Tracer {
 public:
  constexpr Tracer() = default;
  void Construct() { level_ = 0; }
  void Destruct() {}
  int Set_Log_Level(int level) {
    level_ = level;
    return 0;
  }
  int Level() const { return level_; }

 private:
  int level_ = 0;
};

// Common base of the engine's stateful classes. It holds no data; its
// statics are the process-wide log, the tracer and the names the
// fatal-signal report prints. The first object sets up the log and the
// tracer, the last one tears them down.
class Morvind {
 public:
  Morvind();
  virtual ~Morvind();
  virtual void Log(int level);

  // Routine entry: writes a SEQ line when that category is at level or
  // above (level 0 always) and records routine for the signal report.
  // routine must outlive the process (a literal).
  static int Sequence(const Tracer& tracer, int level, const char* routine, int unused = 0);
  // program must outlive the process.
  static void CurrentProgram(const char* program);

  static Logfile Logger;
  static Tracer Trace;
  static int logger_initialized;
  static int trace_initialized;
  static const char* current_program;
  static const char* current_routine;
};

// The shared tracer, passed to every Morvind::Sequence call.
extern const Tracer& Trace;

// Generic message formats, indexed by re_errors.
enum re_errors {
  RE_SEVERE = 0,
  RE_MEMORY,
  RE_WRITE,
  RE_OPEN,
  RE_BAD_DATA,
  RE_MISSING_TAG,
  RE_BAD_VALUE,
  RE_LIMIT,
  RE_DUPLICATE,
  RE_OBSOLETE,
};
// Format at index e (0..9); null outside that range.
const char* errmsg(re_errors e);

// Value of an environment variable, or null when unset.
const char* getreg(const char* name);

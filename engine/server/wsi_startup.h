#pragma once

#include <string>

class Stanza;

// The pieces of the engine's start-up that do not need the log yet.

inline constexpr char kPortPrefix[] = "SPCH_PORT=";
inline constexpr char kAutostartPortPrefix[] = "SPCH_AUTOSTART_PORT=";
inline constexpr char kConfigFileName[] = "engine.cfg";

// What the command line says: argument 1 the run directory, argument 2 the
// configuration file (when present and not empty), and the last
// "SPCH_AUTOSTART_PORT=" (or, without one, the last "SPCH_PORT=") argument
// from argument 1 on. With an autostart port the listening port is left to
// the system (-1).
struct EngineArgs {
  std::string run_directory;
  std::string config_file;
  int listening_port = -1;
  int autostart_port = -1;
};
EngineArgs Parse_Engine_Args(int argc, const char* const* argv);

// The engine takes no options: an argument beginning with "-" is "--help"
// or "-h" (kHelp, wherever it stands) or unknown (kUnknown, the first such
// argument's index in *at). Either way the engine must not start: a run
// directory named "--help" would be made. A directory whose name begins
// with "-" is written "./-name".
enum class EngineOptions { kNone, kHelp, kUnknown };
EngineOptions Check_Engine_Options(int argc, const char* const* argv, int* at);

// The absolute configuration path: config_file when not empty, else
// "engine.cfg" beside the program (in cwd when the program name has no
// "/"); relative paths are put below cwd.
std::string Configuration_Path(const char* program, const std::string& config_file,
                               const std::string& cwd);

// Why the configuration at path cannot be used, as a line for the starter's
// terminal, or empty when it is a readable file. given: the command line
// named it (else it is the default beside the program). Checked before
// anything is made: an engine without its configuration would derive its
// directories from the program's place and make them there.
std::string Configuration_Problem(const std::string& path, bool given);

// The directory where traced runs keep their utterances' data beside the
// trace (SPCH_LOG); best effort, as a trace setting must not fail a run.
void Make_Log_Directory(const char* log);

// Makes the run directory (0775); when that fails for another reason than
// "exists" or "permission denied", makes rw first and tries again. 0, or
// -1 with *failure holding the text to show.
int Make_Run_Directory(const char* run, const char* rw, std::string* failure);

// The path variables a configuration must give, in its "Variables" stanza
// or the environment. Derived from the program's place they would name
// directories that hold none of the engine's data: an engine started so
// serves no user. The others (SPCH_ROOT, SPCH_RUN, SPCH_LOG ...) may be
// derived.
inline constexpr const char* kRequiredVariables[] = {"SPCH_BIN", "SPCH_RW", "SPCH_USERS",
                                                     "SPCH_RO", "SPCH_TRN"};

// The first required variable that neither the environment nor config's
// "Variables" stanza gives with a value; empty when all are given.
std::string Missing_Variable(Stanza& config);

/*
 * Finds enrollment scripts under the language directories and reads single settings out of them. A
 * lookup turns a language id into its scripts directory through Language, adds the checked script
 * name and tests for the file; the directory it yields is what a caller then hands to the query
 * methods. Each query opens a Stanza of its own and leaves the script held for enrollment alone.
 * What outlives a call is the static buffers, shared by every Script object in the process.
 */
#include "userdata/script.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/str_list.h"
#include "userdata/id_check.h"
#include "userdata/language.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"

using namespace userdata;

namespace {

// Size of the path and text buffers, the null included. OpenScript refuses longer paths by the
// same figure: 511 characters pass, 512 do not.
constexpr std::size_t kScriptTextSize = 512;
constexpr std::size_t kShortTextSize = 128;

char g_script_dir[kScriptTextSize];
char g_path[kScriptTextSize];
char g_exists_dir[kScriptTextSize];
char g_script_language[kScriptTextSize];
char g_script_alphabet[kScriptTextSize];
char g_script_description[kScriptTextSize];
char g_program[kScriptTextSize];
char g_shell[kScriptTextSize];
char g_script_monitor[kShortTextSize];
char g_type[kShortTextSize];

// Opens <directory>/<name>.scr read-only into file; false for a bad name
// or a file that cannot be read.
bool OpenScript(Stanza* file, const char* name, const char* directory, std::string* path) {
  // The name is checked before it becomes part of a path. A refused name still goes to *path, so
  // the caller's warning has something to show.
  if (!IsValidId(name) || directory == nullptr) {
    *path = name ? name : "";
    return false;
  }
  *path = std::string(directory) + "/" + name + ".scr";
  if (path->size() >= kScriptTextSize) return false;
  return file->open(path->c_str(), kStanzaReadOnly) == 0;
}

// Opens the script for a query, warning under routine when it cannot.
bool OpenForQuery(Stanza* file, const char* routine, const char* name, const char* directory) {
  std::string path;
  if (OpenScript(file, name, directory, &path)) return true;
  LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(path.c_str()));
  return false;
}

// Shared body of the text queries. On failure neither buffer nor *text is touched, so a caller
// that promises "" after a failure has to set both beforehand, as Query_Monitor and Query_Type do.
int QueryText(const char* routine, const char* name, const char* directory, const char* stanza,
              const char* tag, char* buffer, std::size_t size, const char** text) {
  Stanza file("Script");
  if (!OpenForQuery(&file, routine, name, directory)) return kFailed;
  CopyValue(buffer, size, file.Get(stanza, tag));
  *text = buffer;
  return kOk;
}

// An absent key gives 0.0, and so does text that does not start with a number; strtod stops at the
// first character it cannot use, so "12.5 MB" gives 12.5.
double Number(Stanza& file, const char* stanza, const char* tag) {
  const char* text = file.Get(stanza, tag);
  return text ? std::strtod(text, nullptr) : 0.0;
}

// strtol works in long, which can be wider than int, so the result is clamped rather than cut:
// with a 64-bit long, "3000000000" gives 2147483647.
int Whole(Stanza& file, const char* stanza, const char* tag) {
  const char* text = file.Get(stanza, tag);
  if (text == nullptr) return 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

}  // namespace

Script::Script() : script_("Script") {}

Script::~Script() = default;

// *directory is cleared first, so it stays null on each failure path. The result is kept in
// g_script_dir, which outlives the local Language object.
int Script::Map_To_Directory(const char* language, const char** directory) {
  *directory = nullptr;
  Language languages;
  const char* dir = nullptr;
  int rc = languages.Map_To_Directory(language, &dir);
  if (rc != kOk) return rc;
  if (!FormPath(g_script_dir, sizeof g_script_dir, "%s/scripts", dir)) return kFailed;
  *directory = g_script_dir;
  return kOk;
}

// The name is checked before the language, so when both are bad the result is kBadScript. On the
// way g_script_dir is filled with the script's directory, which the three-argument Exists relies
// on.
int Script::Map_To_Script_File(const char* name, const char* language, const char** path) {
  *path = nullptr;
  if (!IsValidId(name)) return kBadScript;
  const char* dir = nullptr;
  int rc = Map_To_Directory(language, &dir);
  if (rc != kOk) return rc;
  if (!FormPath(g_path, sizeof g_path, "%s/%s.scr", dir, name)) return kFailed;
  *path = g_path;
  return kOk;
}

int Script::Exists(const char* name, const char* language, const char** directory) {
  Morvind::Sequence(Trace, 3, "Script Exists");
  const char* path = nullptr;
  struct stat st;
  if (Map_To_Script_File(name, language, &path) == kOk && stat(path, &st) == 0) {
    *directory = g_script_dir;
    return 1;
  }
  // The mapping may have filled the buffer although the file is missing. A pointer got earlier
  // from Map_To_Directory reads "" from here on as well.
  g_script_dir[0] = '\0';
  *directory = g_script_dir;
  return 0;
}

int Script::Exists(const char* name, const char** directory) {
  Morvind::Sequence(Trace, 3, "Script Exists");
  StrLst dirs;
  if (dirs.Initialize(10, 100) != 0) return 0;
  Language languages;
  if (languages.List(nullptr, &dirs, nullptr, nullptr) != kOk) return 0;
  // From here on *directory points at the buffer, which stays "" unless a script is found; the
  // returns above leave *directory alone.
  g_exists_dir[0] = '\0';
  *directory = g_exists_dir;
  if (!IsValidId(name)) return 0;
  for (int i = 0; i < dirs.Size(); ++i) {
    std::string scripts = std::string(dirs.Member(i)) + "/scripts";
    std::string path = scripts + "/" + name + ".scr";
    struct stat st;
    // A scripts directory that would not fit with its null is passed over and the search goes on,
    // so a shortened path is never returned.
    if (stat(path.c_str(), &st) == 0 && scripts.size() < sizeof g_exists_dir) {
      CopyValue(g_exists_dir, sizeof g_exists_dir, scripts.c_str());
      return 1;
    }
  }
  return 0;
}

// Opens through OpenScript, so an unreadable script is hidden without a warning.
int Script::Displayable(const char* name, const char* directory) {
  Morvind::Sequence(Trace, 3, "Script Displayable");
  Stanza file("Script");
  std::string path;
  if (!OpenScript(&file, name, directory, &path)) return 0;
  const char* version = file.Get("script", "version");
  // Only the leading whole number counts: "1.2" gives 1 and passes, "0.9" gives 0 and hides the
  // script, as does a missing version.
  if (version == nullptr || std::strtol(version, nullptr, 10) <= 0) return 0;
  const char* display = file.Get("script", "display");
  return display != nullptr && std::strcmp(display, "false") == 0 ? 0 : 1;
}

int Script::Query_Language(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Script Query_Language");
  return QueryText("Script::Query_Language", name, directory, "script", "language", g_script_language,
                   sizeof g_script_language, text);
}

int Script::Query_Alphabet(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Script Query_Alphabet");
  return QueryText("Script::Query_Alphabet", name, directory, "script", "alphabet", g_script_alphabet,
                   sizeof g_script_alphabet, text);
}

int Script::Query_Description(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Script Query_Description");
  return QueryText("Script::Query_Description", name, directory, "script", "description",
                   g_script_description, sizeof g_script_description, text);
}

int Script::Query_Program(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Script Query_Program");
  return QueryText("Script::Query_Program", name, directory, "script", "program", g_program,
                   sizeof g_program, text);
}

int Script::Query_Shell(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Script Query_Shell");
  return QueryText("Script::Query_Shell", name, directory, "script", "shell", g_shell,
                   sizeof g_shell, text);
}

int Script::Query_Monitor(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Script Query_Monitor");
  g_script_monitor[0] = '\0';
  *text = g_script_monitor;
  return QueryText("Script::Query_Monitor", name, directory, "monitor", "taskid", g_script_monitor,
                   sizeof g_script_monitor, text);
}

int Script::Query_Type(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Script Query_Type");
  g_type[0] = '\0';
  *text = g_type;
  return QueryText("Script::Query_Type", name, directory, "script", "type", g_type, sizeof g_type,
                   text);
}

int Script::Query_Size(const char* name, const char* directory, int* sentences, int* increment) {
  Morvind::Sequence(Trace, 3, "Script Query_Size");
  *sentences = 0;
  *increment = 0;
  // The results were zeroed before the open, so a caller that ignores the return code, as the
  // listings do, still reads 0 and 0.
  Stanza file("Script");
  if (!OpenForQuery(&file, "Script::Query_Size", name, directory)) return kFailed;
  *sentences = Whole(file, "script", "sentences");
  *increment = Whole(file, "script", "increment");
  return kOk;
}

int Script::Query_Estimated(const char* name, const char* directory, double* recording,
                            double* training, double* mic_on) {
  Morvind::Sequence(Trace, 3, "Script Query_Estimated");
  *recording = *training = *mic_on = 0.0;
  Stanza file("Script");
  if (!OpenForQuery(&file, "Script::Query_Estimated", name, directory)) return kFailed;
  *recording = Number(file, "estimated", "recording_space");
  *training = Number(file, "estimated", "training_space");
  *mic_on = Number(file, "estimated", "mic_on_space");
  return kOk;
}

int Script::Query_Required(const char* name, const char* directory, double* cep_multiplier,
                           double* bsf_multiplier, double* fixed_space) {
  Morvind::Sequence(Trace, 3, "Script Query_Required");
  *cep_multiplier = *bsf_multiplier = *fixed_space = 0.0;
  Stanza file("Script");
  if (!OpenForQuery(&file, "Script::Query_Required", name, directory)) return kFailed;
  *cep_multiplier = Number(file, "required", "cep_multiplier");
  *bsf_multiplier = Number(file, "required", "bsf_multiplier");
  *fixed_space = Number(file, "required", "fixed_space");
  return kOk;
}

// Whole-text matches come first: "m" and "mb" must be exact, so "mx" gives 0. For b, c, i and u
// the first letter decides, so "basic" gives kTypeB, while "B" gives 0.
int32_t Script::TypeFlags(const char* type) {
  if (type == nullptr || type[0] == '\0') return 0;
  if (std::strcmp(type, "m") == 0) return kTypeM;
  if (std::strcmp(type, "mb") == 0) return kTypeMB;
  switch (type[0]) {
    case 'b':
      return kTypeB;
    case 'c':
      return kTypeC;
    case 'i':
      return kTypeI;
    case 'u':
      return kTypeU;
  }
  return 0;
}

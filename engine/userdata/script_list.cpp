/*
 * Lists scripts as parallel lists, in which the same position describes the same script. Both
 * listings take the directories from Language, collect the script names of each, look every name
 * up again with Exists, drop what Displayable rejects and read the rest through the query methods.
 * Values are gathered before the first Add, so a skipped script leaves no partial entry. Rely on
 * the lists being in step only after a result of 0, since running out of storage can stop between
 * two Adds.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/long_list.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "userdata/language.h"
#include "userdata/result_codes.h"
#include "userdata/script.h"

using namespace userdata;

namespace {

constexpr const char* kScriptListRoutine = "Script::List";
constexpr const char* kRoutineError = "Script::List: Error!";
constexpr int kSizeCap = 32767;

// Detail lines of the listings end in a full stop.
void Detail(const char* text, const char* name = nullptr) {
  // Tested before the lock is taken, so a disabled level costs no locking; the lock then covers
  // category, text and flush as one unit.
  if (!LoggerP->Enabled(Logfile::ENG, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  if (name)
    LoggerP->Log("    %-24s %s %s.\n", kRoutineError, text, name);
  else
    LoggerP->Log("    %-24s %s.\n", kRoutineError, text);
  LoggerP->Flush();
  LoggerP->Unlock();
}

int Full(const char* list, const char* detail) {
  Detail(detail);
  LogMessage(KDZAE0001W, kScriptListRoutine, "Failed to allocate storage for '%s'.", list);
  return kNoStorage;
}

// Gives "?" for null as well as for "", because a failed query may leave its pointer unset. The
// result is a copy, independent of the query's static buffer.
std::string ScriptTextOr(const char* value) {
  return value != nullptr && value[0] != '\0' ? std::string(value) : std::string("?");
}

// The script name of a file name: the text before its first ".".
std::string NameOf(const char* file) {
  // Cuts a copy, so the listing's entry stays as it is. "intro.scr" gives "intro", but
  // "intro.old.scr" gives "intro" too.
  std::string copy = file;
  const char* token = zv_strtok(copy.data(), ".");
  return token ? std::string(token) : std::string();
}

// Directories of the installed languages (only filter when not empty);
// false when the list cannot be set up.
bool LanguageDirectories(const char* filter, StrLst* dirs) {
  if (dirs->Initialize(10, 100) != 0) return false;
  // The result of the listing is dropped: a language that is not installed shows up as an empty
  // dirs, which the callers test. False is kept for a failed Initialize.
  Language languages;
  (void)languages.List(nullptr, dirs, nullptr, filter && filter[0] ? filter : nullptr);
  return true;
}

// Script names of <dir>/scripts; false when that cannot be listed.
bool ScriptFiles(const char* dir, std::vector<std::string>* names) {
  names->clear();
  std::string scripts = std::string(dir) + "/scripts";
  FileList listing("Script");
  if (listing.Open(scripts.c_str(), FILELIST_FILES, "scr") != 0) return false;
  char* entry = nullptr;
  while (listing.Next(&entry) == 0) names->push_back(NameOf(entry));
  return true;
}

// Fits a count into 16 bits by clamping: 40000 gives 32767, where a plain cast would give -25536.
int16_t Capped(int n) {
  if (n > kSizeCap) return kSizeCap;
  if (n < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(n);
}

}  // namespace

int Script::List(const char* language, const char* task, StrLst* names, StrLst* descriptions,
                 StrLst* languages, StrLst* tasks, LongLst* flags, ShortLst* sentences,
                 ShortLst* increments) {
  Morvind::Sequence(Trace, 3, "Script List");
  if (!names || !descriptions || !languages || !tasks || !flags || !sentences || !increments)
    return kNoStorage;
  names->Clear();
  descriptions->Clear();
  languages->Clear();
  tasks->Clear();
  flags->Clear();
  sentences->Clear();
  increments->Clear();
  const bool one_language = language != nullptr && language[0] != '\0';
  const bool by_task = task != nullptr && task[0] != '\0';

  StrLst dirs;
  if (!LanguageDirectories(language, &dirs))
    return Full("lang_list", "Unable to grow language list");
  // No directories is an error only when a language was named; otherwise the loop has nothing to
  // do and the result is kOk with empty lists.
  if (dirs.Size() == 0 && one_language) {
    LogMessage(KDZAE0138W, kScriptListRoutine, "Specified language '%s' is not installed.", AsText(language));
    return kBadLanguage;
  }

  std::vector<std::string> files;
  for (int l = 0; l < dirs.Size(); ++l) {
    if (!ScriptFiles(dirs.Member(l), &files)) return kOk;
    for (const std::string& name : files) {
      const char* found = nullptr;
      // A named language confines the lookup to itself. Without one, Exists searches all of them
      // and gives the first directory with that name, which need not be the one listed here.
      int exists =
          one_language ? Exists(name.c_str(), language, &found) : Exists(name.c_str(), &found);
      // A listed file can still fail here: "intro.old.scr" was cut to "intro", which may not
      // exist. It is logged and skipped, and the listing goes on.
      if (!exists) {
        LogMessage(KDZAE0004W, kScriptListRoutine, "Failed to open file '%s'.", AsFileName(name.c_str()));
        Detail("Unable to open script file:", name.c_str());
        continue;
      }
      // Copied because found points at a static buffer that the lookup of the next name
      // overwrites.
      const std::string dir = found;
      if (!Displayable(name.c_str(), dir.c_str())) continue;

      const char* text = nullptr;
      (void)Query_Monitor(name.c_str(), dir.c_str(), &text);
      const std::string monitor = ScriptTextOr(text);
      // Compared after the "?" is filled in, so a script without a monitor task is left out unless
      // task is itself "?".
      if (by_task && monitor != task) continue;
      // Reset because Query_Description leaves text unset on failure; otherwise the monitor task
      // read above would be taken for the description.
      text = nullptr;
      (void)Query_Description(name.c_str(), dir.c_str(), &text);
      const std::string description = ScriptTextOr(text);
      text = nullptr;
      (void)Query_Language(name.c_str(), dir.c_str(), &text);
      const std::string script_language = ScriptTextOr(text);
      text = nullptr;
      (void)Query_Type(name.c_str(), dir.c_str(), &text);
      const int32_t flag = TypeFlags(ScriptTextOr(text).c_str());
      int count = 0;
      int increment = 0;
      (void)Query_Size(name.c_str(), dir.c_str(), &count, &increment);

      if (names->Add(name.c_str()) != 0) return Full("name_list", "Unable to grow name list");
      if (descriptions->Add(description.c_str()) != 0)
        return Full("desc_list", "Unable to grow description list");
      if (languages->Add(script_language.c_str()) != 0)
        return Full("lang_list", "Unable to grow language list");
      if (tasks->Add(monitor.c_str()) != 0) return Full("task_list", "Unable to grow task list");
      if (flags->Add(flag) != 0) return Full("flag_list", "Unable to grow flag list");
      if (sentences->Add(Capped(count)) != 0) return Full("size_list", "Unable to grow size list");
      if (increments->Add(Capped(increment)) != 0)
        return Full("incr_list", "Unable to grow increment list");
    }
  }
  return kOk;
}

int Script::List(const char* language, StrLst* names, StrLst* languages, StrLst* descriptions,
                 LongLst* sentences) {
  Morvind::Sequence(Trace, 3, "Script List");
  if (!names || !languages || !descriptions || !sentences) return kNoStorage;
  names->Clear();
  languages->Clear();
  descriptions->Clear();
  sentences->Clear();

  StrLst dirs;
  if (!LanguageDirectories(language, &dirs))
    return Full("lang_list", "Unable to grow language list");
  // Same test as in the long form, but silent: the caller gets only the code.
  if (dirs.Size() == 0 && language != nullptr && language[0] != '\0') return kBadLanguage;

  std::vector<std::string> files;
  for (int l = 0; l < dirs.Size(); ++l) {
    if (!ScriptFiles(dirs.Member(l), &files)) return kOk;
    for (const std::string& name : files) {
      const char* found = nullptr;
      if (!Exists(name.c_str(), &found)) {
        LogMessage(KDZAE0004W, kScriptListRoutine, "Failed to open file '%s'.", AsFileName(name.c_str()));
        Detail("Unable to open script file:", name.c_str());
        continue;
      }
      const std::string dir = found;
      if (!Displayable(name.c_str(), dir.c_str())) continue;
      const char* text = nullptr;
      (void)Query_Language(name.c_str(), dir.c_str(), &text);
      const std::string script_language = ScriptTextOr(text);
      text = nullptr;
      (void)Query_Description(name.c_str(), dir.c_str(), &text);
      const std::string description = ScriptTextOr(text);
      int count = 0;
      // Needed only because Query_Size fills both; this form has no increments list.
      int increment = 0;
      (void)Query_Size(name.c_str(), dir.c_str(), &count, &increment);

      if (names->Add(name.c_str()) != 0) return Full("name_list", "Unable to grow name list");
      if (languages->Add(script_language.c_str()) != 0)
        return Full("lang_list", "Unable to grow language list");
      if (descriptions->Add(description.c_str()) != 0)
        return Full("desc_list", "Unable to grow description list");
      // Stored uncapped: 40000 stays 40000 here, while the long form gives 32767.
      if (sentences->Add(count) != 0) return Full("size_list", "Unable to grow size list");
    }
  }
  return kOk;
}

/*
 * Builds a new enrollment from a language's template directory. Ids and settings are checked and a
 * number is chosen before the first file is written; the template files are then copied one by
 * one, and the enrollment file is put in place last. Paths newly made are collected on the way,
 * and a failed copy or final write hands them to Undo, whose result becomes that of Create.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/fd_io.h"
#include "foundation/file_replacement.h"
#include "foundation/held_entries.h"
#include "foundation/log_report.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_files.h"
#include "userdata/id_check.h"
#include "userdata/language.h"
#include "userdata/result_codes.h"

using namespace userdata;
using namespace userdata::enroll_detail;

namespace {

constexpr int kNotCreated = 130;
constexpr const char* kTemplateId = "enrollid";

bool IsEnrollmentTemplate(const std::string& name) {
  return name.find('.') != std::string::npos && IdPart(name) == kTemplateId;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // A link counts as present even when its target is missing.
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes the files this call made, and only those: a failed create over
// an existing enrollment leaves that enrollment's files alone.
int Undo(const std::vector<std::string>& made) {
  for (const std::string& path : made) {
    // A file already gone counts as removed; the first one that cannot be deleted ends the loop
    // and turns the result from 130 into 65.
    if (!RemoveIfPresent(path.c_str())) {
      LogMessage(KDZAE0085W, "Enrollid::Create", "Failed to delete file '%s'.",
                 AsFileName(path.c_str()));
      return kFileCloseError;
    }
  }
  return kNotCreated;
}

}  // namespace

int Enrollid::Create(const char* user, const char* enrollment, const char* language,
                     const std::vector<Setting>& settings) {
  Morvind::Sequence(Trace, 3, "Enrollid Create");
  const char* dir_text = nullptr;
  int rc = UserDirectory(user, enrollment, &dir_text);
  if (rc != kOk) return rc;
  for (const Setting& s : settings)
    if (!IsStanzaSafeTag(s.stanza) || !IsStanzaSafeTag(s.key) || !IsStanzaSafeValue(s.value.c_str()))
      return kBadValue;
  const std::string dir = dir_text;
  Language languages;
  const char* template_dir = nullptr;
  rc = languages.Map_To_New_User(language, &template_dir);
  if (rc != kOk) return rc;
  const std::string from = template_dir;

  std::vector<std::string> templates;
  if (!ListNames(from.c_str(), "*", &templates)) {
    LogMessage(KDZAE0001W, "Enrollid::Create", "Failed to allocate storage for '%s'.", "files");
    return kNoStorage;
  }

  // Numbered before anything is copied: without a free number the user's
  // files stay as they are.
  const std::string edes = dir + "/" + enrollment + ".eid";
  const std::string own = std::string(enrollment) + ".eid";
  // The enrollment's own file is skipped, so creating over an existing one may give it the same
  // number again, unless acoustic files with that number remain. With 1 and 3 taken the result is
  // 2.
  int number = LowestFreeNumber(dir.c_str(), own.c_str());
  if (number <= 0) return kNotCreated;

  std::vector<std::string> made;
  std::string eid_template;
  for (const std::string& name : templates) {
    std::string to;
    if (IsEnrollmentTemplate(name)) {
      // The enrollment file comes last, whole, below.
      if (ExtPart(name) == ".eid") {
        eid_template = from + "/" + name;
        continue;
      }
      to = dir + "/" + enrollment + ExtPart(name);
    } else {
      to = dir + "/" + name;
      if (PathExists(to)) continue;
    }
    // Has to be asked before the copy, which makes the path exist.
    const bool fresh = !PathExists(to);
    std::string source = from + "/" + name;
    if (!CopyFilePreserving(source.c_str(), to.c_str())) {
      LogMessage(KDZAE0140W, "Enrollid::Create", "Failed to copy file '%s'.",
                 AsFileName(source.c_str()));
      return Undo(made);
    }
    if (fresh) made.push_back(to);
  }

  char text[3];
  TwoDigits(number, text);
  const auto fill = [&](Stanza& file) {
    bool ok = file.Set("Enroll", "Version", text) == 0 && file.Set("Info", "Version", "10.0") == 0;
    // After the first Set that fails the rest are skipped, and the false result makes
    // WriteNewEnrollmentFile discard its temporary file.
    for (const Setting& s : settings) ok = ok && file.Set(s.stanza, s.key, s.value.c_str()) == 0;
    return ok;
  };
  // Without an .eid template eid_template is empty and the file starts with no contents. On
  // failure nothing has been put at edes, so it needs no entry in made.
  if (!WriteNewEnrollmentFile(eid_template, edes, fill)) {
    LogMessage(KDZAE0019W, "Enrollid::Create", "Failed to write file '%s'.", AsFileName(edes.c_str()));
    return Undo(made);
  }
  return kOk;
}

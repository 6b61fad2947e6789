#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_files.h"
#include "userdata/id_check.h"
#include "userdata/language.h"
#include "userdata/result_codes.h"

using namespace userdata;
using namespace userdata::enroll_detail;

namespace {

bool Delete(const std::string& path) {
  if (RemoveIfPresent(path.c_str())) return true;
  LogMessage(KDZAE0085W, "Enrollid::Remove", "Failed to delete file '%s'.",
             AsFileName(path.c_str()));
  return false;
}

// True when an enrollment other than own carries the two-digit number.
bool NumberShared(const std::string& dir, const char* own, const std::set<std::string>& enrollments,
                  const char number[3]) {
  for (const std::string& id : enrollments) {
    if (id == own) continue;
    Stanza file("Enrollid");
    if (file.open((dir + "/" + id + ".eid").c_str(), kStanzaReadOnly) != 0) continue;
    const char* v = file.Get("Enroll", "Version");
    char other[3];
    if (TwoDigitNumber(v != nullptr ? v : "1", other) && std::strcmp(other, number) == 0)
      return true;
  }
  return false;
}

}  // namespace

int Enrollid::Remove(const char* user, const char* enrollment) {
  Morvind::Sequence(Trace, 3, "Enrollid Remove");
  const char* dir_text = nullptr;
  int rc = UserDirectory(user, enrollment, &dir_text);
  if (rc != kOk) return rc;
  const std::string dir = dir_text;
  const std::string edes = dir + "/" + enrollment + ".eid";

  std::string version = "1";
  {
    Stanza file("Enrollid");
    if (file.open(edes.c_str(), kStanzaReadOnly) != 0) {
      LogMessage(KDZAE0004W, "Enrollid::Remove", "Failed to open file '%s'.",
                 AsFileName(edes.c_str()));
      return kFileOpenError;
    }
    const char* lang = file.Get("Enroll", "Language");
    if (lang == nullptr) {
      LogMessage(KDZAE0086W, "Enrollid::Remove",
                 "No language specified in enrollid '%s' for userid '%s'.",
                 AsFileName(edes.c_str()), AsText(user));
      return kBadLanguage;
    }
    if (const char* v = file.Get("Enroll", "Version")) version = v;
  }

  std::vector<std::string> names;
  if (!ListNames(dir.c_str(), "*", &names)) {
    LogMessage(KDZAE0001W, "Enrollid::Remove", "Failed to allocate storage for '%s'.", "files");
    return kNoStorage;
  }
  // The acoustic files carry the enrollment's number, trained or not (the
  // adapted means are written by every dictation): a later enrollment given
  // the same number must not find them. Another enrollment's own files are
  // never taken for them, nor are files of a number another enrollment
  // carries as well (a store edited by hand).
  std::set<std::string> enrollments;
  for (const std::string& name : names)
    if (ExtPart(name) == ".eid") enrollments.insert(IdPart(name));
  char number[3];
  if (TwoDigitNumber(version.c_str(), number) && !NumberShared(dir, enrollment, enrollments, number)) {
    const int n = ParseDecimal(number);
    for (const std::string& name : names)
      if (AcousticFileNumber(name) == n && enrollments.count(IdPart(name)) == 0 &&
          !Delete(dir + "/" + name))
        return kFileCloseError;
  }

  // Every file of the enrollment's own, the enrollment file last: until it
  // goes the enrollment is still listed and can be removed again.
  for (const std::string& name : names)
    if (IdPart(name) == enrollment && ExtPart(name) != ".eid" && !Delete(dir + "/" + name))
      return kFileCloseError;
  for (const char* ext : {".mnr", ".nnq", ".log", ".eid"})
    if (!Delete(dir + "/" + enrollment + ext)) return kFileCloseError;
  return kOk;
}

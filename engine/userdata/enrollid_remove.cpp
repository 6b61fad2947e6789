#include <cstring>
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

}  // namespace

int Enrollid::Remove(const char* user, const char* enrollment) {
  Morvind::Sequence(Trace, 3, "Enrollid Remove");
  const char* dir_text = nullptr;
  int rc = UserDirectory(user, enrollment, &dir_text);
  if (rc != kOk) return rc;
  const std::string dir = dir_text;
  const std::string edes = dir + "/" + enrollment + ".eid";

  int16_t rate = 11;
  std::string language;
  std::string version = "1";
  std::vector<std::string> complete_stanzas;
  {
    Stanza file("Enrollid");
    if (file.open(edes.c_str(), kStanzaReadOnly) != 0) {
      LogMessage(KDZAE0004W, "Enrollid::Remove", "Failed to open file '%s'.",
                 AsFileName(edes.c_str()));
      return kFileOpenError;
    }
    rate = SampleRateOf(file);
    const char* lang = file.Get("Enroll", "Language");
    if (lang == nullptr) {
      LogMessage(KDZAE0086W, "Enrollid::Remove",
                 "No language specified in enrollid '%s' for userid '%s'.",
                 AsFileName(edes.c_str()), AsText(user));
      return kBadLanguage;
    }
    language = lang;
    if (const char* v = file.Get("Enroll", "Version")) version = v;

    Language languages;
    const char* models = nullptr;
    rc = languages.Map_To_Models(language.c_str(), &models);
    if (rc != kOk) return rc;
    std::vector<std::string> aids;
    if (!ListNames(models, "aid", &aids)) {
      LogMessage(KDZAE0001W, "Enrollid::Remove", "Failed to allocate storage for '%s'.",
                 "AID_files");
      return kNoStorage;
    }
    for (const std::string& aid : aids) {
      const std::string stanza = IdPart(aid) + std::to_string(rate);
      const char* state = file.Get(stanza.c_str(), "Enrollment");
      if (state != nullptr && std::strcmp(state, "Complete") == 0)
        complete_stanzas.push_back(stanza);
    }
  }

  char number[3];
  if (!complete_stanzas.empty() && TwoDigitNumber(version.c_str(), number)) {
    const std::string pattern = std::string("?") + number;
    for (const std::string& stanza : complete_stanzas) {
      std::vector<std::string> names;
      if (!ListNames(dir.c_str(), pattern.c_str(), &names)) {
        LogMessage(KDZAE0001W, "Enrollid::Remove", "Failed to allocate storage for '%s'.",
                   "Stat_files");
        return kNoStorage;
      }
      for (const std::string& name : names)
        if (IdPart(name) == stanza && !Delete(dir + "/" + stanza + ExtPart(name)))
          return kFileCloseError;
    }
  }

  for (const char* ext : {".mnr", ".nnq", ".log", ".eid"})
    if (!Delete(dir + "/" + enrollment + ext)) return kFileCloseError;
  return kOk;
}

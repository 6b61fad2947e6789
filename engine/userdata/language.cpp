/*
 * Turns language ids into paths below the languages root and reads descriptions and code pages
 * from the language files. The mapping methods only form names and do not look at the disk; Exists
 * adds that look. An id that comes from a caller passes IsValidId before it goes into a path,
 * while List takes its ids from the directory itself and uses the caller's filter only for
 * comparison.
 */
#include "userdata/language.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/file_list.h"
#include "foundation/stanza.h"
#include "foundation/str_list.h"
#include "foundation/sysvars.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"

using namespace userdata;

namespace {

constexpr std::size_t kLanguagePathSize = 4096;
constexpr uint32_t kDefaultCodepage = 850;

char g_dir[kLanguagePathSize];
char g_new_user[kLanguagePathSize];
char g_models[kLanguagePathSize];

// The languages root; the listing and the code-page query spell the
// relative form "./langs", the mapping operations "langs".
std::string Root(bool dotted) {
  const char* ro = sysvget(SPCH_RO);
  if (ro == nullptr || ro[0] == '\0') return dotted ? "./langs" : "langs";
  return std::string(ro) + "/langs";
}

}  // namespace

void Language::Log(int) {}

void Language::Display(int) {}

int Language::Map_To_Directory(const char* language, const char** path) {
  *path = nullptr;
  if (!IsValidId(language)) return kBadLanguage;
  // *path is set only after the whole path was formed, so on failure the caller holds null and not
  // a pointer to a partial path.
  if (!FormPath(g_dir, sizeof g_dir, "%s/%s", Root(false).c_str(), language)) return kFailed;
  *path = g_dir;
  return kOk;
}

int Language::Map_To_New_User(const char* language, const char** path) {
  *path = nullptr;
  if (!IsValidId(language)) return kBadLanguage;
  if (!FormPath(g_new_user, sizeof g_new_user, "%s/%s/newuser", Root(false).c_str(), language))
    return kFailed;
  *path = g_new_user;
  return kOk;
}

int Language::Map_To_Models(const char* language, const char** path) {
  *path = nullptr;
  if (!IsValidId(language)) return kBadLanguage;
  if (!FormPath(g_models, sizeof g_models, "%s/%s/models", Root(false).c_str(), language))
    return kFailed;
  *path = g_models;
  return kOk;
}

// Answers 1 or 0 and not a result code, so a bad id looks the same as a language that is not
// installed. A successful stat is enough: a plain file of that name counts too.
int Language::Exists(const char* language, const char** path) {
  Morvind::Sequence(Trace, 3, "Language Exists");
  const char* dir = nullptr;
  if (Map_To_Directory(language, &dir) != kOk) {
    *path = nullptr;
    return 0;
  }
  struct stat st;
  *path = stat(dir, &st) == 0 ? dir : nullptr;
  return *path ? 1 : 0;
}

int Language::Query_Codepage(const char* language, uint32_t* codepage) {
  Morvind::Sequence(Trace, 3, "Language Query_Codepage");
  *codepage = kDefaultCodepage;
  if (!IsValidId(language)) return kBadLanguage;
  // The id appears twice: "abc" is looked up as "<root>/abc/abc.lid".
  std::string file = Root(true) + "/" + language + "/" + language + ".lid";
  Stanza lid("Language");
  // A language file that cannot be opened is no error: the caller gets kOk with the default set
  // above.
  if (lid.open(file.c_str(), kStanzaReadOnly) != 0) return kOk;
  if (const char* cp = lid.Get("Info", "Codepage"))
    *codepage = static_cast<uint32_t>(std::strtoul(cp, nullptr, 10));
  return kOk;
}

int Language::List(StrLst* ids, StrLst* directories, StrLst* descriptions, const char* filter) {
  Morvind::Sequence(Trace, 3, "Language List");
  if (ids) ids->Clear();
  if (directories) directories->Clear();
  if (descriptions) descriptions->Clear();

  const std::string root = Root(true);
  // All names are copied before any language file is opened, so the directory listing is already
  // closed when the loop below starts.
  std::vector<std::string> names;
  {
    FileList listing("Language");
    // A root that cannot be listed means no languages: the given lists are empty and the result is
    // kOk.
    if (listing.Open(root.c_str(), FILELIST_SUBDIRS, "*") != 0) return kOk;
    char* entry = nullptr;
    while (listing.Next(&entry) == 0) names.emplace_back(entry);
  }

  for (const std::string& id : names) {
    if (filter && id != filter) continue;
    const std::string dir = root + "/" + id;
    if (ids && ids->Add(id.c_str()) != 0) return kNoStorage;
    if (directories && directories->Add(dir.c_str()) != 0) return kNoStorage;
    if (descriptions) {
      // Stays empty when the file or its description is missing, and is added all the same. Entry
      // i of each given list thus belongs to the same language.
      std::string desc;
      Stanza lid("Language");
      if (lid.open((dir + "/" + id + ".lid").c_str(), kStanzaReadOnly) == 0) {
        if (const char* d = lid.Get("Info", "Description")) desc = d;
      }
      if (descriptions->Add(desc.c_str()) != 0) return kNoStorage;
    }
  }
  return kOk;
}

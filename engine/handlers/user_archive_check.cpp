#include "handlers/user_archive_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "userdata/id_check.h"
#include "userdata/language.h"
#include "userdata/taskid.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsf_trans.h"

namespace user_archive {

namespace {

constexpr char kCheckedUserType[] = ".uid";
constexpr char kCheckedEnrollmentType[] = ".eid";
constexpr char kCheckedPoolType[] = ".adp";
constexpr char kCheckedAcousticType[] = ".aid";
// As a recognizer's speaker data opens a model's acoustic-id file.
constexpr int kCheckedResolverSlots = 6;
constexpr int kCheckedResolverKeep = 6;
// A language's enrollment template, the file every enrollment starts from.
constexpr char kCheckedEnrollmentTemplate[] = "/enrollid.eid";

// What the engine's writers put in a user file, and the keys it reads from
// the stanzas whose keys it owns ("Info" takes any key).
constexpr const char* kUserStanzas[] = {"User", "Defaults", "Info", "Topic History"};
constexpr const char* kUserKeys[] = {"Name", "Description", "Password", "Administrator", "Display"};
constexpr const char* kDefaultsKeys[] = {"Default_Enrollid", "Default_Taskid", "Default_Topics"};

struct CheckDirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

template <std::size_t N>
bool IsOneOf(const char* text, const char* const (&set)[N]) {
  for (const char* s : set)
    if (std::strcmp(text, s) == 0) return true;
  return false;
}

bool NameEndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// A name or value the stanza writer could have written: no control
// characters but the tab.
bool IsWriterText(const char* s) {
  if (s == nullptr) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
    if ((*p < 0x20 && *p != '\t') || *p == 0x7f) return false;
  return true;
}

// Named as the archive names it: the staging directory means nothing to
// whoever reads the trace.
std::string Unreadable(const std::string& file, const std::string& why) {
  const std::size_t slash = file.rfind('/');
  return (slash == std::string::npos ? file : file.substr(slash + 1)) + ": " + why;
}

// Opens a stanza file and looks at every name and value in it.
std::string ReadCheckedStanzas(const std::string& file, Stanza* s) {
  if (s->open(file.c_str(), kStanzaReadOnly) != 0) return Unreadable(file, "cannot be read");
  for (int i = 0; i < s->Num_Stanzas(); ++i) {
    const char* name = s->Stanza_Name(i);
    if (name == nullptr || *name == '\0' || !IsWriterText(name))
      return Unreadable(file, "a stanza name no writer makes");
    for (int t = 0; t < s->Num_Tags(name); ++t) {
      if (!IsWriterText(s->Tag_Name(name, t)) || !IsWriterText(s->Get(i, t)))
        return Unreadable(file, std::string("a damaged key or value in stanza '") + name + "'");
    }
  }
  return std::string();
}

// The keys the engine's writers put in an enrollment's "Enroll" stanza;
// the language's template may add its own.
constexpr const char* kEnrollKeys[] = {"Language", "Alphabet",     "Description",
                                       "Display",  "Optimize",     "Sample_Rate",
                                       "Script",   "Signal_Noise", "Version"};

// The enrollment file as the start of a session reads it: "Enroll" holds
// only keys a writer makes, its language (when it names one) is installed
// and its alphabet is that of the language's enrollment template.
std::string CheckRestoredEnrollment(const std::string& file, std::string* language,
                                    std::string* rate) {
  Stanza eid;
  if (std::string why = ReadCheckedStanzas(file, &eid); !why.empty()) return why;
  Stanza model;
  const char* lang = eid.Get("Enroll", "Language");
  if (lang != nullptr) {
    Language languages;
    const char* lang_dir = nullptr;
    const char* templates = nullptr;
    if (!userdata::IsValidId(lang) || languages.Exists(lang, &lang_dir) != 1)
      return Unreadable(file, std::string("language '") + lang + "' is not installed");
    *language = lang;
    if (const char* r = eid.Get("Enroll", "Sample_Rate")) *rate = r;
    if (languages.Map_To_New_User(lang, &templates) == 0 && templates != nullptr)
      (void)model.open((std::string(templates) + kCheckedEnrollmentTemplate).c_str(),
                       kStanzaReadOnly);
  }
  for (int t = 0; t < eid.Num_Tags("Enroll"); ++t) {
    const char* key = eid.Tag_Name("Enroll", t);
    if (!IsOneOf(key, kEnrollKeys) && model.Get("Enroll", key) == nullptr)
      return Unreadable(file, std::string("key '") + key + "' of stanza 'Enroll' no writer makes");
  }
  // A key's name damaged is a key no writer makes (above); a damaged
  // alphabet is one the language's models do not have.
  const char* alphabet = eid.Get("Enroll", "Alphabet");
  const char* model_alphabet = model.Get("Enroll", "Alphabet");
  if (alphabet != nullptr && model_alphabet != nullptr &&
      std::strcmp(alphabet, model_alphabet) != 0)
    return Unreadable(file, std::string("alphabet '") + alphabet + "' is not the language's");
  return std::string();
}

// The user file as the engine reads it: only the stanzas and keys its
// writers make, and defaults that name what is there.
std::string CheckRestoredUserFile(const std::string& file,
                                  const std::map<std::string, std::string>& enrollments) {
  Stanza uid;
  if (std::string why = ReadCheckedStanzas(file, &uid); !why.empty()) return why;
  for (int i = 0; i < uid.Num_Stanzas(); ++i) {
    const char* name = uid.Stanza_Name(i);
    if (!IsOneOf(name, kUserStanzas))
      return Unreadable(file, std::string("stanza '") + name + "' no writer makes");
  }
  for (int t = 0; t < uid.Num_Tags("User"); ++t)
    if (!IsOneOf(uid.Tag_Name("User", t), kUserKeys))
      return Unreadable(file, std::string("key '") + uid.Tag_Name("User", t) +
                                  "' of stanza 'User' no writer makes");
  for (int t = 0; t < uid.Num_Tags("Defaults"); ++t)
    if (!IsOneOf(uid.Tag_Name("Defaults", t), kDefaultsKeys))
      return Unreadable(file, std::string("key '") + uid.Tag_Name("Defaults", t) +
                                  "' of stanza 'Defaults' no writer makes");

  // A session started with the defaults takes the task in the default
  // enrollment's language; without one, any installed language may hold it.
  const char* enrollment = uid.Get("Defaults", "Default_Enrollid");
  std::string language;
  if (enrollment != nullptr && *enrollment != '\0') {
    const auto found = enrollments.find(enrollment);
    if (found == enrollments.end())
      return Unreadable(file,
                        std::string("default enrollment '") + enrollment + "' is not restored");
    language = found->second;
  }
  const char* task = uid.Get("Defaults", "Default_Taskid");
  const char* task_dir = nullptr;
  Taskid tasks;
  if (task != nullptr && *task != '\0' && tasks.Exists(task, language.c_str(), &task_dir, 0) != 1)
    return Unreadable(file, std::string("default task '") + task + "' is not installed" +
                                (language.empty() ? "" : " for language '" + language + "'"));
  return std::string();
}

// The personal pool's language alphabet and phone count as a recognizer of
// that language reads them: one per acoustic model and rate the language's
// models and the user's enrollments name.
struct PoolReader {
  std::string alphabet;
  int phones = 0;
};

std::vector<PoolReader> PoolReaders(const std::string& language,
                                    const std::set<std::string>& rates) {
  std::vector<PoolReader> readers;
  Language languages;
  const char* models = nullptr;
  if (languages.Map_To_Models(language.c_str(), &models) != 0 || models == nullptr) return readers;
  std::unique_ptr<DIR, CheckDirCloser> listing(::opendir(models));
  if (!listing) return readers;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::string name = e->d_name;
    if (name[0] == '.' || !NameEndsWith(name, kCheckedAcousticType)) continue;
    const std::string aid = std::string(models) + "/" + name;
    for (const std::string& rate : rates) {
      Resolve resolver("Parameters", kCheckedResolverSlots, kCheckedResolverKeep);
      if (resolver.open(aid.c_str(), kStanzaReadOnly, rate.c_str()) != 0) continue;
      // No session of this user runs: the engine's code page (null) serves.
      BsfTrans translator(nullptr);
      if (translator.Initialize(nullptr, resolver, aid.c_str()) != 0) continue;
      readers.push_back({translator.PersonalAlphabet(), translator.count()});
    }
  }
  return readers;
}

// The personal pool "<language>.adp" loads, as a recognizer's start loads
// it, under at least one of the language's models (when any loads here).
std::string CheckRestoredPool(const std::string& directory, const std::string& name,
                              const std::set<std::string>& rates) {
  const std::string language = name.substr(0, name.size() - (sizeof kCheckedPoolType - 1));
  const std::vector<PoolReader> readers = PoolReaders(language, rates);
  if (readers.empty()) return std::string();
  const std::string file = directory + "/" + name;
  for (const PoolReader& reader : readers) {
    char lang[kLangAlphaSize] = {};
    std::snprintf(lang, sizeof lang, "%.5s%s", language.c_str(), reader.alphabet.c_str());
    BsfPool pool(reader.phones, nullptr);
    if (pool.Load(file.c_str(), 1, lang) == 0) return std::string();
  }
  return Unreadable(name, "the personal pool does not load for language '" + language + "'");
}

}  // namespace

std::string CheckRestoredUser(const std::string& directory, const std::string& user) {
  std::unique_ptr<DIR, CheckDirCloser> listing(::opendir(directory.c_str()));
  if (!listing) return Unreadable(directory, "cannot be listed");
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing.get())) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (::fstatat(::dirfd(listing.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    names.emplace_back(e->d_name);
  }
  std::map<std::string, std::string> enrollments;      // id -> language
  std::map<std::string, std::set<std::string>> rates;  // language -> rates
  for (const std::string& name : names) {
    if (!NameEndsWith(name, kCheckedEnrollmentType)) continue;
    std::string language;
    std::string rate;
    if (std::string why = CheckRestoredEnrollment(directory + "/" + name, &language, &rate);
        !why.empty())
      return why;
    enrollments[name.substr(0, name.size() - (sizeof kCheckedEnrollmentType - 1))] = language;
    if (!language.empty() && !rate.empty()) rates[language].insert(rate);
  }
  for (const std::string& name : names) {
    if (!NameEndsWith(name, kCheckedPoolType)) continue;
    const std::string language = name.substr(0, name.size() - (sizeof kCheckedPoolType - 1));
    if (std::string why = CheckRestoredPool(directory, name, rates[language]); !why.empty())
      return why;
  }
  return CheckRestoredUserFile(directory + "/" + user + kCheckedUserType, enrollments);
}

}  // namespace user_archive

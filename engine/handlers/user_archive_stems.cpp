#include "handlers/user_archive_stems.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/stanza.h"
#include "foundation/str_list.h"
#include "userdata/id_check.h"
#include "userdata/language.h"

namespace user_archive {

namespace {

constexpr char kEnrollmentType[] = "eid";
// What the engine and its training program write beside an enrollment file.
constexpr const char* kEnrollmentDataTypes[] = {"sta", "mnr", "nnq", "log"};
constexpr const char* kLanguageTypes[] = {"adp", "adw"};
constexpr const char* kVocabularyTypes[] = {"add", "nuw"};
constexpr char kTemplateStem[] = "enrollid";
constexpr char kAcousticIdSuffix[] = ".aid";
constexpr char kPrototypesStanza[] = "Prototypes";
constexpr char kPrototypesName[] = "Name";
constexpr char kTaskSuffix[] = ".tid";
constexpr char kStaticVocabularies[] = "Static Vocabularies";
constexpr char kVocabularyStanza[] = "Vocabulary";
constexpr char kVocabularyName[] = "Vocabulary-Name";

struct StemDirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::string StemOf(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot ? std::string(name, static_cast<std::size_t>(dot - name)) : std::string(name);
}

const char* TypeOf(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : "";
}

// The acoustic ids of one models directory: its regular "<id>.aid" files.
void AddAcousticIds(const char* models, std::set<std::string>* ids) {
  std::unique_ptr<DIR, StemDirCloser> listing(::opendir(models));
  if (!listing) return;
  const std::size_t suffix = sizeof kAcousticIdSuffix - 1;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::size_t n = std::strlen(e->d_name);
    if (e->d_name[0] == '.' || n <= suffix ||
        std::strcmp(e->d_name + n - suffix, kAcousticIdSuffix) != 0)
      continue;
    struct stat st;
    if (::fstatat(::dirfd(listing.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    ids->emplace(e->d_name, n - suffix);
    // The model's files in a user directory carry its prototypes' name
    // (a clustered model's differs from the file's).
    Stanza aid;
    const std::string path = std::string(models) + "/" + e->d_name;
    if (aid.open(path.c_str(), kStanzaReadOnly) != 0) continue;
    const char* name = aid.Get(kPrototypesStanza, kPrototypesName);
    if (name != nullptr && name[0] != '\0') ids->emplace(name);
  }
}

// The names of the static vocabularies the tasks of one language directory
// define ("Vocabulary" "Vocabulary-Name" of each file a task's "Static
// Vocabularies" names): a user's added words live in "<name>.add" and
// "<name>.nuw".
void AddVocabularyNames(const std::string& language_dir, std::set<std::string>* names) {
  const std::string tasks = language_dir + "/tasks";
  std::unique_ptr<DIR, StemDirCloser> listing(::opendir(tasks.c_str()));
  if (!listing) return;
  const std::size_t suffix = sizeof kTaskSuffix - 1;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::size_t n = std::strlen(e->d_name);
    if (e->d_name[0] == '.' || n <= suffix || std::strcmp(e->d_name + n - suffix, kTaskSuffix) != 0)
      continue;
    Stanza task;
    if (task.open((tasks + "/" + e->d_name).c_str(), kStanzaReadOnly) != 0) continue;
    const int count = task.Num_Tags(kStaticVocabularies);
    for (int i = 0; i < count; ++i) {
      const char* tag = task.Tag_Name(kStaticVocabularies, i);
      const char* file = tag != nullptr ? task.Get(kStaticVocabularies, tag) : nullptr;
      if (file == nullptr || file[0] == '\0') continue;
      Stanza vocabulary;
      const std::string path = file[0] == '/' ? std::string(file) : tasks + "/" + file;
      if (vocabulary.open(path.c_str(), kStanzaReadOnly) != 0) continue;
      const char* name = vocabulary.Get(kVocabularyStanza, kVocabularyName);
      if (name != nullptr && name[0] != '\0') names->emplace(name);
    }
  }
}

// The types of a language's enrollment templates ("enrollid.<type>" in its
// new-user directory).
void AddTemplateTypes(const char* template_dir, std::set<std::string>* types) {
  std::unique_ptr<DIR, StemDirCloser> listing(::opendir(template_dir));
  if (!listing) return;
  const std::size_t stem = sizeof kTemplateStem - 1;
  while (const dirent* e = ::readdir(listing.get())) {
    if (std::strncmp(e->d_name, kTemplateStem, stem) != 0 || e->d_name[stem] != '.') continue;
    const char* type = TypeOf(e->d_name);
    if (*type != '\0' && std::strcmp(type, kEnrollmentType) != 0) types->insert(type);
  }
}

// The enrollment number of an acoustic file's type: a letter and two
// digits from 01 to 99; 0 for any other type.
int AcousticTypeNumber(const char* type) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char l = type[0];
  if (!((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) || !digit(type[1]) || !digit(type[2]) ||
      type[3] != '\0')
    return 0;
  return (type[1] - '0') * 10 + (type[2] - '0');
}

// An acoustic id followed by one or more digits (the stanza of one rate).
bool IsAcousticStanzaName(const std::string& stem, const std::set<std::string>& ids) {
  std::size_t digits = stem.size();
  while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
  // An id may end in digits itself: every split that leaves a rate counts.
  for (std::size_t cut = digits; cut < stem.size(); ++cut)
    if (cut > 0 && ids.count(stem.substr(0, cut)) != 0) return true;
  return false;
}

}  // namespace

MemberStems::MemberStems() {
  StrLst ids;
  StrLst directories;
  if (ids.Initialize(10, 20) != 0 || directories.Initialize(10, 100) != 0) return;
  Language languages;
  (void)languages.List(&ids, &directories, nullptr, nullptr);
  for (int i = 0; i < ids.Size(); ++i) {
    const char* id = ids.Member(i);
    if (id == nullptr) continue;
    languages_.insert(id);
    const char* models = nullptr;
    if (languages.Map_To_Models(id, &models) == 0 && models != nullptr)
      AddAcousticIds(models, &acoustic_ids_);
    if (const char* dir = directories.Member(i)) AddVocabularyNames(dir, &vocabularies_);
    const char* templates = nullptr;
    if (languages.Map_To_New_User(id, &templates) == 0 && templates != nullptr)
      AddTemplateTypes(templates, &template_types_);
  }
}

void MemberStems::Note(const char* name, const std::string& directory) {
  if (name == nullptr || std::strcmp(TypeOf(name), kEnrollmentType) != 0) return;
  const std::string stem = StemOf(name);
  if (!userdata::IsNewEnrollmentId(stem.c_str())) return;
  enrollments_.insert(stem);
  if (directory.empty()) return;
  Stanza file;
  if (file.open((directory + "/" + name).c_str(), kStanzaReadOnly) != 0) return;
  // No "Version" counts as 1, as the store numbers enrollments.
  const char* version = file.Get("Enroll", "Version");
  const long n = version != nullptr ? std::strtol(version, nullptr, 10) : 1;
  if (n >= 1 && n <= 99) numbers_.insert(static_cast<int>(n));
}

bool MemberStems::Fits(const Header& h, const char* name) const {
  if (!IsMemberName(name)) return false;
  const char* type = TypeOf(name);
  const std::string stem = StemOf(name);
  if (std::strcmp(type, kUserFileType) == 0) return IsArchivedUserFile(h, name);
  if (std::strcmp(type, kEnrollmentType) == 0) return enrollments_.count(stem) != 0;
  for (const char* language_type : kLanguageTypes)
    if (std::strcmp(type, language_type) == 0) return languages_.count(stem) != 0;
  if (enrollments_.count(stem) != 0) {
    for (const char* data_type : kEnrollmentDataTypes)
      if (std::strcmp(type, data_type) == 0) return true;
    return template_types_.count(type) != 0;
  }
  if (vocabularies_.count(stem) != 0)
    return std::strcmp(type, kVocabularyTypes[0]) == 0 || std::strcmp(type, kVocabularyTypes[1]) == 0;
  const int number = AcousticTypeNumber(type);
  return number != 0 && numbers_.count(number) != 0 && IsAcousticStanzaName(stem, acoustic_ids_);
}

}  // namespace user_archive

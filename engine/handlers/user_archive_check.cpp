#include "handlers/user_archive_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/cdcn_records.h"
#include "frontend/log_fft.h"
#include "frontend/mean_file.h"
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
constexpr char kCheckedStatusType[] = ".sta";
constexpr char kCheckedNoiseType[] = ".nnq";
constexpr char kCheckedOldMeansType[] = ".mnr";
constexpr char kCheckedAddwordType[] = ".adw";
// The training program's status file always holds this stanza.
constexpr char kCheckedStatusStanza[] = "Status";
// The front end's cepstra per frame, and the energy beside them.
constexpr char kCepstraParameter[] = "SigPro_Num_Cepstra";
constexpr int kDefaultCepstra = 12;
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
  // A start reads the enrollment's language first: without one (no
  // "Enroll" stanza at all, as in an emptied or garbled file) nothing of
  // the enrollment starts.
  const char* lang = eid.Get("Enroll", "Language");
  if (eid.Num_Tags("Enroll") < 0) return Unreadable(file, "no stanza 'Enroll'");
  if (lang == nullptr || *lang == '\0')
    return Unreadable(file, "stanza 'Enroll' names no language");
  {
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

// What a language's models make of a user's files: the pool readers, and
// the values per mean vector their front ends keep.
struct ModelReaders {
  std::vector<PoolReader> pools;
  std::set<int> mean_widths;
};

ModelReaders ReadersOf(const std::string& language, const std::set<std::string>& rates) {
  ModelReaders readers;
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
      int cepstra = kDefaultCepstra;
      resolver.Parameter(kCepstraParameter, cepstra, kDefaultCepstra, 0,
                         LogFFTAnalysis::kMaxCepstra);
      readers.mean_widths.insert(cepstra + 1);
      // No session of this user runs: the engine's code page (null) serves.
      BsfTrans translator(nullptr);
      if (translator.Initialize(nullptr, resolver, aid.c_str()) != 0) continue;
      readers.pools.push_back({translator.PersonalAlphabet(), translator.count()});
    }
  }
  return readers;
}

// The personal pool "<language>.adp" loads, as a recognizer's start loads
// it, under at least one of the language's models (when any loads here).
std::string CheckRestoredPool(const std::string& directory, const std::string& name,
                              const std::vector<PoolReader>& readers) {
  const std::string language = name.substr(0, name.size() - (sizeof kCheckedPoolType - 1));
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

// A mean file (the older "<enrollment>.mnr" or "<model><rate>.eNN") as the
// front end reads it at a session's start: one vector of a width the
// models give (any width up to the front end's largest when no model of
// the user's languages reads here), every value one speech could give.
// The front end sets a damaged one aside and starts from the model's
// means: the user's adaptation would be lost without a word.
std::string CheckRestoredMeans(const std::string& directory, const std::string& name,
                               const std::set<int>& widths) {
  const std::string file = directory + "/" + name;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return Unreadable(name, "cannot be read");
  const bool whole_floats = st.st_size > 0 && st.st_size % 4 == 0;
  const long long count = st.st_size / 4;
  const bool fits = widths.empty() ? count <= LogFFTAnalysis::kMaxCepstra + 1
                                   : widths.count(static_cast<int>(count)) != 0;
  if (!whole_floats || !fits)
    return Unreadable(name,
                      "no mean vector of the front end (" + std::to_string(st.st_size) + " bytes)");
  std::vector<float> values(static_cast<std::size_t>(count));
  if (mean_file::Read(file, values.data(), static_cast<int>(count)) != mean_file::kReadOk)
    return Unreadable(name, "a mean no front end gives");
  return std::string();
}

// The noise normaliser's initial environment "<enrollment>.nnq": two
// vectors of the same width, as its start reads them.
std::string CheckRestoredEnvironment(const std::string& directory, const std::string& name) {
  const std::string file = directory + "/" + name;
  cdcn_records::FileBytes bytes;
  if (cdcn_records::LoadFile(file.c_str(), &bytes) != cdcn_records::kLoaded)
    return Unreadable(name, "cannot be read");
  cdcn_records::Reader reader(bytes.data.get(), bytes.size);
  int32_t width = 0;
  const bool sized = reader.ReadInt(&width) && width >= 1 && width <= cdcn_records::kMaxDim;
  std::vector<float> noise(cdcn_records::kMaxDim);
  std::vector<float> tilt(cdcn_records::kMaxDim);
  if (!sized || !cdcn_records::ParseEnvironment(bytes.data.get(), bytes.size, width, noise.data(),
                                                tilt.data())
                     .ok)
    return Unreadable(name, "no noise and tilt vectors of one width");
  return std::string();
}

// A stanza file the engine or its training program writes: readable, and
// holding the stanza named (any stanza when null).
std::string CheckRestoredStanzaFile(const std::string& directory, const std::string& name,
                                    const char* stanza) {
  Stanza file;
  if (std::string why = ReadCheckedStanzas(directory + "/" + name, &file); !why.empty()) return why;
  if (stanza == nullptr && file.Num_Stanzas() < 1) return Unreadable(name, "holds no stanza");
  if (stanza != nullptr && file.Num_Tags(stanza) < 0)
    return Unreadable(name, std::string("no stanza '") + stanza + "'");
  return std::string();
}

// "<model><rate>.eNN": a mean file of an enrollment's version NN.
bool IsVersionedMeansName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && name.size() == dot + 4 && name[dot + 1] == 'e' &&
         std::isdigit(static_cast<unsigned char>(name[dot + 2])) &&
         std::isdigit(static_cast<unsigned char>(name[dot + 3]));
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
  std::map<std::string, ModelReaders> readers;  // language -> its models' readers
  std::set<int> mean_widths;
  for (const auto& [language, language_rates] : rates) {
    readers[language] = ReadersOf(language, language_rates);
    mean_widths.insert(readers[language].mean_widths.begin(), readers[language].mean_widths.end());
  }
  for (const std::string& name : names) {
    std::string why;
    if (NameEndsWith(name, kCheckedPoolType)) {
      const std::string language = name.substr(0, name.size() - (sizeof kCheckedPoolType - 1));
      why = CheckRestoredPool(directory, name, readers[language].pools);
    } else if (NameEndsWith(name, kCheckedStatusType)) {
      why = CheckRestoredStanzaFile(directory, name, kCheckedStatusStanza);
    } else if (NameEndsWith(name, kCheckedAddwordType)) {
      why = CheckRestoredStanzaFile(directory, name, nullptr);
    } else if (NameEndsWith(name, kCheckedNoiseType)) {
      why = CheckRestoredEnvironment(directory, name);
    } else if (NameEndsWith(name, kCheckedOldMeansType) || IsVersionedMeansName(name)) {
      why = CheckRestoredMeans(directory, name, mean_widths);
    }
    if (!why.empty()) return why;
  }
  return CheckRestoredUserFile(directory + "/" + user + kCheckedUserType, enrollments);
}

}  // namespace user_archive

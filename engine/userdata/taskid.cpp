/*
 * Finds the .tid files of tasks and topics and reads single values out of them. Map_To_Directory
 * turns a language into a task or topic directory, Exists searches the installed languages for a
 * name, and the queries take such a directory, open the file afresh and copy out what they need.
 * Text results are pointers into the static buffers at the top, which the next call of the same
 * operation overwrites, so a caller that needs a text for longer must copy it.
 */
#include "userdata/taskid.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/stanza.h"
#include "foundation/stored_file.h"
#include "foundation/str_list.h"
#include "userdata/id_check.h"
#include "userdata/language.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"
#include "userdata/taskid_files.h"

using namespace userdata;

namespace {

constexpr std::size_t kTaskPathSize = 4096;
constexpr std::size_t kTaskValueSize = 512;

char g_directory[kTaskPathSize];  // Map_To_Directory, Map_To_Tdes_File
// Separate from g_directory because Map_To_Tdes_File formats into it from a path that lies in
// g_directory; source and target of one printf must not overlap.
char g_tdes_file[kTaskPathSize];
// Holds the file path being probed while Exists searches, and the found directory or ""
// afterwards.
char g_exists[kTaskPathSize];
char g_task_language[kTaskValueSize];
char g_task_description[kTaskValueSize];
char g_task_alphabet[kTaskValueSize];
char g_preferred[kTaskValueSize];
char g_acoustic_id[kTaskValueSize];

const char* Subdirectory(int topics) { return topics ? "topics" : "tasks"; }

// One "stanza" "key" value of a task file into buf; 0, 93 or -1 (with
// KDZAE0004W under routine when the file cannot be read).
int QueryValue(const char* routine, const char* name, const char* directory, const char* stanza,
               const char* key, char* buf, const char** text) {
  // TaskFilePath tests the name again, but answers "" to whatever is wrong; the test here gives a
  // bad name its own code.
  if (!IsValidId(name)) return kBadTaskid;
  std::string path = taskid::TaskFilePath(name, directory);
  if (path.empty()) return kFailed;
  Stanza file("Taskid");
  if (file.open(path.c_str(), kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(path.c_str()));
    return kFailed;
  }
  // An absent key arrives as null and becomes "" with result 0. The copy outlives the local
  // Stanza; a value of more than 511 bytes is cut.
  CopyValue(buf, kTaskValueSize, file.Get(stanza, key));
  *text = buf;
  return kOk;
}

}  // namespace

namespace userdata::taskid {

std::string TaskFilePath(const char* name, const char* directory) {
  if (!IsValidId(name) || directory == nullptr) return {};
  std::string path = std::string(directory) + "/" + name + ".tid";
  // One byte is left for a terminator: 4095 characters pass, 4096 give "".
  return path.size() < kTaskPathSize ? path : std::string();
}

bool FirstLine(const char* path, int max_chars, std::string* line) {
  line->clear();
  std::FILE* f = OpenStoredStream(path, StoredLinks::kFollow);
  if (f == nullptr) return false;
  std::string buf(static_cast<std::size_t>(max_chars) + 1, '\0');
  // fgets reads one character less than the count it is given, hence max_chars + 1 here and in the
  // buffer. An empty file gives null and so counts as unreadable.
  bool got = std::fgets(buf.data(), max_chars + 1, f) != nullptr;
  std::fclose(f);
  if (got) *line = buf.c_str();
  return got;
}

}  // namespace userdata::taskid

int Taskid::Map_To_Directory(const char* language, const char** directory, int topics) {
  *directory = nullptr;
  Language languages;
  const char* dir = nullptr;
  int rc = languages.Map_To_Directory(language, &dir);
  if (rc != kOk) return rc;
  if (!FormPath(g_directory, sizeof g_directory, "%s/%s", dir, Subdirectory(topics)))
    return kFailed;
  *directory = g_directory;
  return kOk;
}

int Taskid::Map_To_Tdes_File(const char* name, const char* language, const char** path,
                             int topics) {
  *path = nullptr;
  if (!IsValidId(name)) return kBadTaskid;
  const char* dir = nullptr;
  int rc = Map_To_Directory(language, &dir, topics);
  if (rc != kOk) return rc;
  if (!FormPath(g_tdes_file, sizeof g_tdes_file, "%s/%s.tid", dir, name)) return kFailed;
  *path = g_tdes_file;
  return kOk;
}

int Taskid::Exists(const char* name, const char* language, const char** directory, int topics) {
  Morvind::Sequence(Trace, 3, "Taskid Exists");
  // An empty language is let past the id check below, since it stands for all languages and is not
  // a bad id.
  bool all = language == nullptr || language[0] == '\0';
  if (!IsValidId(name) || (!all && !IsValidId(language))) {
    g_exists[0] = '\0';
    *directory = g_exists;
    return 0;
  }
  StrLst dirs;
  if (dirs.Initialize(10, 100) != 0) return 0;
  Language languages;
  if (languages.List(nullptr, &dirs, nullptr, all ? nullptr : language) != kOk) return 0;

  for (int i = 0; i < dirs.Size(); ++i) {
    const char* dir = dirs.Member(i);
    struct stat st;
    // A language whose path does not fit is passed over like one that lacks the file, and the
    // search goes on.
    if (FormPath(g_exists, sizeof g_exists, "%s/%s/%s.tid", dir, Subdirectory(topics), name) &&
        stat(g_exists, &st) == 0) {
      // Formatted anew from dir to drop the file name. This fits, because the longer path just
      // did.
      FormPath(g_exists, sizeof g_exists, "%s/%s", dir, Subdirectory(topics));
      *directory = g_exists;
      return 1;
    }
  }
  g_exists[0] = '\0';
  *directory = g_exists;
  return 0;
}

int Taskid::Displayable(const char* name, const char* directory) {
  std::string path = taskid::TaskFilePath(name, directory);
  if (path.empty()) return 0;
  Stanza file("Taskid");
  if (file.open(path.c_str(), kStanzaReadOnly) != 0) return 0;
  const char* display = file.Get("Info", "Display");
  // A missing key or another spelling, such as "false", leaves the task shown.
  return display != nullptr && std::strcmp(display, "False") == 0 ? 0 : 1;
}

int Taskid::Query_Language(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Taskid Query_Language");
  return QueryValue("Taskid::Query_Language", name, directory, "Info", "Language", g_task_language,
                    text);
}

int Taskid::Query_Description(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Taskid Query_Description");
  return QueryValue("Taskid::Query_Description", name, directory, "Info", "Description",
                    g_task_description, text);
}

int Taskid::Query_Preferred(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Taskid Query_Preferred");
  return QueryValue("Taskid::Query_Preferred", name, directory, "Info", "Preferred", g_preferred,
                    text);
}

int Taskid::Query_AcousticID(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Taskid Query_AcousticID");
  return QueryValue("Taskid::Query_AcousticID", name, directory, "Files", "Acoustic-ID",
                    g_acoustic_id, text);
}

int Taskid::Query_Alphabet(const char* name, const char* directory, const char** text) {
  Morvind::Sequence(Trace, 3, "Taskid Query_Alphabet");
  // Set before the first check, unlike in the other queries, so the caller has a valid text even
  // when the result is not 0.
  g_task_alphabet[0] = '\0';
  *text = g_task_alphabet;
  if (!IsValidId(name)) return kBadTaskid;
  std::string path = taskid::TaskFilePath(name, directory);
  if (path.empty()) return kFailed;
  Stanza file("Taskid");
  if (file.open(path.c_str(), kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, "Taskid::Query_Alphabet", "Failed to open file '%s'.",
               AsFileName(path.c_str()));
    return kFailed;
  }
  // Stored as the fallback; the model's alphabet, if there is one, overwrites it at the end.
  if (const char* alphabet = file.Get("Info", "Alphabet"))
    CopyValue(g_task_alphabet, sizeof g_task_alphabet, alphabet);

  std::string id;
  if (const char* aid = file.Get("Files", "Acoustic-ID")) {
    id = aid;
  } else if (const char* trans = file.Get("Files", "Translations")) {
    // The id follows the line's first character, up to a blank or the
    // line end.
    std::string line;
    // A first line "#M1 x" has its blank at index 3, so substr(1, 2) gives "M1". Without a blank
    // or line end the count is huge and substr stops at the end of the line. With 19 characters
    // read, an id has at most 18.
    if (taskid::FirstLine((std::string(directory) + "/" + trans).c_str(), 19, &line) &&
        line.size() > 1)
      id = line.substr(1, line.find_first_of(" \r\n", 1) - 1);
    if (id.empty()) return kFailed;
  } else {
    return kFailed;
  }

  Stanza aid_file("Taskid");
  // The ".." climbs from the task directory to the language directory, so directory must lie
  // directly below the latter.
  std::string aid_path = std::string(directory) + "/../models/" + id + ".aid";
  // A model file that does not open is no failure: the id was found, and the task's own alphabet
  // stands.
  if (aid_file.open(aid_path.c_str(), kStanzaReadOnly) == 0) {
    if (const char* alphabet = aid_file.Get("Prototypes", "Alphabet"))
      CopyValue(g_task_alphabet, sizeof g_task_alphabet, alphabet);
  }
  return kOk;
}

int Taskid::Query_Attributes(const char* name, const char* directory, uint32_t* word) {
  Morvind::Sequence(Trace, 3, "Taskid Query_Attributes");
  if (!IsValidId(name)) return kBadTaskid;
  std::string path = taskid::TaskFilePath(name, directory);
  if (path.empty()) return kFailed;
  Stanza file("Taskid");
  if (file.open(path.c_str(), kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, "Taskid::Query_Attributes", "Failed to open file '%s'.",
               AsFileName(path.c_str()));
    return kFailed;
  }
  uint32_t bits = 0;
  // The mere presence of the key is enough, whatever its value, and so is a name that starts with
  // a small c.
  if (file.Get("Attributes", "Continuous") != nullptr || name[0] == 'c') bits |= kContinuous;
  if (file.Get("Attributes", "Number_Formatting") != nullptr) bits |= kNumberFormatting;
  // When the key is there it decides alone: "true" or "FALSE" leaves the bit off even if a "text"
  // vocabulary exists. Only without the key does the vocabulary count.
  if (const char* dictation = file.Get("Attributes", "Dictation")) {
    if (std::strcmp(dictation, "TRUE") == 0) bits |= kDictation;
  } else if (file.Get("Static Vocabularies", "text") != nullptr) {
    bits |= kDictation;
  }
  *word = bits;
  return kOk;
}

/*
 * Reads and changes single values of an enrollment file, or of a stanza file given by its path.
 * Setters turn the value into text and pass it to SetKey, except Set_Script_Status, which puts
 * several tags during one open. Calls that take a user and an enrollment let FormEdes fill the
 * shared g_edes_path, then open it through Access, so a file the owner holds is used and stays
 * open. Queries with an output, Query_Status aside, give it a default or an empty text before
 * opening the file, and a failure leaves that in place.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_files.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"

using namespace userdata;
using namespace userdata::enroll_detail;

namespace {

// Open mode of both write paths here, SetKey and Set_Script_Status.
constexpr int kUpdateThroughTemp = kStanzaReadWrite | kStanzaSafeWrite;
// Counts characters of the text without its NUL.
constexpr std::size_t kSignalNoiseMax = 79;
constexpr std::size_t kAliasSize = 22;
constexpr int kDefaultRejection = 5;
constexpr int kDefaultOptimize = 3;
constexpr int kDefaultTimeout = -1;
constexpr int16_t kDefaultRate = 11;

// One buffer for each text query, so a language stays valid while the script is queried. A second
// Query_Language overwrites the first result, even when asked of another Enrollid object.
char g_language[kTextSize];
char g_description[kTextSize];
char g_script[kTextSize];
char g_alphabet[kTextSize];
char g_signal_noise[kTextSize];
char g_alias[kAliasSize];

// Setter and query share this mapping and so agree on the tag. Null for another selector makes
// both return kFailed before any file is opened.
const char* RejectionKey(int selector) {
  switch (selector) {
    case Enrollid::kRejectionThreshold:
      return "Rejection_Threshold";
    case Enrollid::kBackgroundNoiseRejection:
      return "Background_Noise_Rejection";
  }
  return nullptr;
}

// As RejectionKey, for the three timeouts.
const char* TimeoutKey(int selector) {
  switch (selector) {
    case Enrollid::kUnambigCmdTimeout:
      return "UnambigCmd-Timeout";
    case Enrollid::kCommandTimeout:
      return "Command-Timeout";
    case Enrollid::kTextTimeout:
      return "Text-Timeout";
  }
  return nullptr;
}

void OpenWarning(const char* routine, const char* path) {
  LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(path));
}

}  // namespace

// Changes one tag for the setters. A bad user or enrollment returns FormEdes's code; routine only
// names the caller in the warning.
int Enrollid::SetKey(const char* routine, const char* user, const char* enrollment,
                     const char* stanza, const char* tag, const char* value) {
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  // The stanza and the value are checked before the file is opened. The tag is not: callers pass
  // fixed tags, and Set_Info checks the name it is given.
  if (!IsStanzaSafeTag(stanza) || !IsStanzaSafeValue(value)) return kBadValue;
  Access file(this);
  if (file.Direct(g_edes_path, kUpdateThroughTemp) != kOk) {
    OpenWarning(routine, g_edes_path);
    return kFileOpenError;
  }
  if (file.file()->Set(stanza, tag, value) != 0) return kFailed;
  // Finish is called here for its result, which the destructor of Access would drop, and a failed
  // write would pass for kOk. While the file is held nothing is closed and Finish returns 0, so
  // kOk then means only that the held object has the value.
  return file.Finish() == 0 ? kOk : kFileWriteError;
}

int Enrollid::Set_Language(const char* user, const char* enrollment, const char* text) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Language");
  return SetKey("Enrollid::Set_Language", user, enrollment, "Enroll", "Language", text);
}

int Enrollid::Set_Description(const char* user, const char* enrollment, const char* text) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Description");
  return SetKey("Enrollid::Set_Description", user, enrollment, "Enroll", "Description", text);
}

int Enrollid::Set_Script(const char* user, const char* enrollment, const char* text) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Script");
  return SetKey("Enrollid::Set_Script", user, enrollment, "Enroll", "Script", text);
}

int Enrollid::Set_Alphabet(const char* user, const char* enrollment, const char* text) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Alphabet");
  return SetKey("Enrollid::Set_Alphabet", user, enrollment, "Enroll", "Alphabet", text);
}

int Enrollid::Set_SamplingRate(const char* user, const char* enrollment, int16_t rate) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_SamplingRate");
  char text[16];
  // 16 bytes hold any 32-bit int: "-2147483648" takes 12 with its NUL.
  std::snprintf(text, sizeof text, "%d", rate);
  return SetKey("Enrollid::Set_SamplingRate", user, enrollment, "Enroll", "Sample_Rate", text);
}

int Enrollid::Set_Optimize(const char* user, const char* enrollment, int mode) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Optimize");
  char text[16];
  std::snprintf(text, sizeof text, "%d", mode);
  return SetKey("Enrollid::Set_Optimize", user, enrollment, "Enroll", "Optimize", text);
}

int Enrollid::Set_SignalNoise(const char* user, const char* enrollment, int16_t length,
                              const char* text) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_SignalNoise");
  // A zero or negative length gives an empty text, and one above 79 is cut: 200 keeps the first 79
  // characters. A length beyond the end of the text takes all of it, and a null text counts as
  // empty.
  std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (n > kSignalNoiseMax) n = kSignalNoiseMax;
  std::string cut = text ? std::string(text).substr(0, n) : std::string();
  return SetKey("Enrollid::Set_SignalNoise", user, enrollment, "Enroll", "Signal_Noise",
                cut.c_str());
}

int Enrollid::Set_Rejection_Threshold(const char* user, const char* enrollment, int16_t selector,
                                      int value) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Rejection_Threshold");
  // Settled before the user is looked at, so a wrong selector gives kFailed even with a bad user
  // id.
  const char* key = RejectionKey(selector);
  if (key == nullptr) return kFailed;
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return SetKey("Enrollid::Set_Rejection_Threshold", user, enrollment, "Enroll", key, text);
}

int Enrollid::Set_Command_Timeout(const char* user, const char* enrollment, int16_t selector,
                                  int value) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Command_Timeout");
  const char* key = TimeoutKey(selector);
  if (key == nullptr) return kFailed;
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return SetKey("Enrollid::Set_Command_Timeout", user, enrollment, "Enroll", key, text);
}

// The caller chooses the stanza, so the count can belong to the whole enrollment or to one script;
// SetKey refuses an unsafe stanza name with kBadValue.
int Enrollid::Set_Processed(const char* user, const char* enrollment, const char* stanza,
                            int count) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Processed");
  char text[16];
  std::snprintf(text, sizeof text, "%d", count);
  return SetKey("Enrollid::Set_Processed", user, enrollment, stanza, "Processed", text);
}

int Enrollid::Set_Info(const char* user, const char* enrollment, const char* name,
                       const char* value) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Info");
  // SetKey does not check tags, and this one comes from the caller.
  if (!IsStanzaSafeTag(name)) return kFailed;
  int rc = SetKey("Enrollid::Set_Info", user, enrollment, "Info", name, value);
  // Only these codes pass through unchanged. A failed write becomes kNotWritten, and the rest,
  // such as kBadValue for an unsafe value, become kFailed.
  if (rc == kOk || rc == kBadUserid || rc == kBadEnrollid || rc == kFileOpenError) return rc;
  return rc == kFileWriteError ? kNotWritten : kFailed;
}

int Enrollid::Set_Status(const char* user, const char* enrollment, int status, const char* stanza) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Status");
  // Only 1 to 4 have a word; any other number fails with the file untouched.
  const char* word = StatusWord(status);
  if (word == nullptr) return kFailed;
  return SetKey("Enrollid::Set_Status", user, enrollment, stanza, "Enrollment", word);
}

// Writes the progress of one script into its stanza "script.<name>", all tags in one open and one
// close. A recorded or iterations of -1 leaves that tag as it is; processed and percent are
// written whatever their value.
int Enrollid::Set_Script_Status(const char* user, const char* enrollment, const char* script,
                                int status, int processed, int percent, int recorded,
                                int iterations) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Script_Status");
  const char* word = StatusWord(status);
  if (word == nullptr) return kFailed;
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  // A std::string must not be built from a null pointer, so null is replaced here and refused on
  // the next line.
  std::string stanza = std::string("script.") + (script ? script : "");
  if (script == nullptr || !IsStanzaSafeTag(stanza.c_str())) return kBadValue;

  Access file(this);
  if (file.Direct(g_edes_path, kUpdateThroughTemp) != kOk) {
    OpenWarning("Enrollid::Set_Script_Status", g_edes_path);
    return kFileOpenError;
  }
  Stanza* f = file.file();
  // Sets one number in the script's stanza; false when Set fails.
  auto put = [&](const char* tag, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return f->Set(stanza.c_str(), tag, text) == 0;
  };
  // The && chain stops at the first failed Set, and ok keeps the later tags from being tried.
  bool ok = f->Set(stanza.c_str(), "Enrollment", word) == 0 && put("Processed", processed) &&
            put("Percent", percent);
  if (ok && recorded != -1) ok = put("Recorded", recorded);
  if (ok && iterations != -1) ok = put("Iterations", iterations);
  if (!ok) return kFailed;
  // As in SetKey, the close is checked here because the destructor would ignore its failure.
  return file.Finish() == 0 ? kOk : kFileWriteError;
}

// Reads one "Enroll" text for the text queries. A persistent call makes up to three attempts and
// re-reads a held file from disk; a direct call makes one and takes the held object as it is, with
// values set but not yet written.
int Enrollid::QueryText(const char* routine, bool persistent, const char* user,
                        const char* enrollment, const char* tag, char* buffer, const char** text) {
  // Done before any return, so on failure the caller has a valid empty string and not the text of
  // an earlier query.
  buffer[0] = '\0';
  *text = buffer;
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  Access file(this);
  rc = persistent ? file.Persistent(g_edes_path, kStanzaReadOnly, kAttempts)
                  : file.Direct(g_edes_path, kStanzaReadOnly);
  if (rc != kOk) {
    OpenWarning(routine, g_edes_path);
    return kFileOpenError;
  }
  const char* value = file.file()->Get("Enroll", tag);
  if (value == nullptr) return kFailed;
  // The caller gets a copy because the file is closed on return unless held. buffer must have room
  // for kTextSize bytes.
  CopyValue(buffer, kTextSize, value);
  return kOk;
}

int Enrollid::Query_Language(const char* user, const char* enrollment, const char** text) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Language");
  return QueryText("Enrollid::Query_Language", true, user, enrollment, "Language", g_language,
                   text);
}

int Enrollid::Query_Description(const char* user, const char* enrollment, const char** text) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Description");
  return QueryText("Enrollid::Query_Description", true, user, enrollment, "Description",
                   g_description, text);
}

int Enrollid::Query_Script(const char* user, const char* enrollment, const char** text) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Script");
  return QueryText("Enrollid::Query_Script", true, user, enrollment, "Script", g_script, text);
}

int Enrollid::Query_Alphabet(const char* user, const char* enrollment, const char** text) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Alphabet");
  return QueryText("Enrollid::Query_Alphabet", true, user, enrollment, "Alphabet", g_alphabet,
                   text);
}

// Reads directly, unlike the four text queries above, so during a hold it sees what
// Set_SignalNoise has just set.
int Enrollid::Query_SignalNoise(const char* user, const char* enrollment, const char** text) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_SignalNoise");
  return QueryText("Enrollid::Query_SignalNoise", false, user, enrollment, "Signal_Noise",
                   g_signal_noise, text);
}

// The number counterpart of QueryText, with the stanza chosen by the caller. *value is written
// only on success, so callers put their default there first.
int Enrollid::QueryNumber(const char* routine, bool persistent, const char* user,
                          const char* enrollment, const char* stanza, const char* tag, int* value) {
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  Access file(this);
  rc = persistent ? file.Persistent(g_edes_path, kStanzaReadOnly, kAttempts)
                  : file.Direct(g_edes_path, kStanzaReadOnly);
  if (rc != kOk) {
    OpenWarning(routine, g_edes_path);
    return kFileOpenError;
  }
  const char* text = file.file()->Get(stanza, tag);
  // An absent tag is a failure and keeps the default. A tag that is there but has no digits
  // succeeds with 0.
  if (text == nullptr) return kFailed;
  *value = ParseDecimal(text);
  return kOk;
}

int Enrollid::Query_Percent(const char* user, const char* enrollment, int* value) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Percent");
  *value = 0;
  // A stored "12.5" gives 12, since parsing ends at the first non-digit.
  return QueryNumber("Enrollid::Query_Percent", true, user, enrollment, "Status", "Percent", value);
}

int Enrollid::Query_Optimize(const char* user, const char* enrollment, int* mode) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Optimize");
  *mode = kDefaultOptimize;
  int rc =
      QueryNumber("Enrollid::Query_Optimize", false, user, enrollment, "Enroll", "Optimize", mode);
  // A file that cannot be opened is reported as kFailed, the same as an absent tag; *mode is then
  // still 3. A bad user or enrollment keeps its own code.
  return rc == kFileOpenError ? kFailed : rc;
}

int Enrollid::Query_Rejection_Threshold(const char* user, const char* enrollment, short which,
                                        int* value) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Rejection_Threshold");
  *value = kDefaultRejection;
  // An unknown selector returns kFailed with *value at the default of 5.
  const char* key = RejectionKey(which);
  if (key == nullptr) return kFailed;
  return QueryNumber("Enrollid::Query_Rejection_Threshold", true, user, enrollment, "Enroll", key,
                     value);
}

int Enrollid::Query_Command_Timeout(const char* user, const char* enrollment, short selector,
                                    int* value) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Command_Timeout");
  *value = kDefaultTimeout;
  const char* key = TimeoutKey(selector);
  if (key == nullptr) return kFailed;
  int rc =
      QueryNumber("Enrollid::Query_Command_Timeout", false, user, enrollment, "Enroll", key, value);
  // Open failures are folded into kFailed as in Query_Optimize, with *value left at -1.
  return rc == kFileOpenError ? kFailed : rc;
}

int Enrollid::Query_Processed(const char* user, const char* enrollment, const char* stanza,
                              int* value) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Processed");
  *value = 0;
  return QueryNumber("Enrollid::Query_Processed", true, user, enrollment, stanza, "Processed",
                     value);
}

int Enrollid::Query_Cluster(const char* user, const char* enrollment, const char* stanza,
                            int* value) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Cluster");
  *value = 0;
  // Direct, while Query_Processed is persistent: one attempt, and a held file is not read again.
  return QueryNumber("Enrollid::Query_Cluster", false, user, enrollment, stanza, "Cluster", value);
}

// Works on any stanza file by path, without FormEdes, so g_edes_path is left alone. The held file
// is still used when its path is the same.
int Enrollid::Query_AliasName(const char* path, const char* stanza, const char** text) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_AliasName");
  g_alias[0] = '\0';
  *text = g_alias;
  if (path == nullptr) return kFileOpenError;
  Access file(this);
  if (file.Direct(path, kStanzaReadOnly) != kOk) {
    OpenWarning("Enrollid::Query_AliasName", path);
    return kFileOpenError;
  }
  const char* value = file.file()->Get(stanza, "AliasName");
  if (value == nullptr) return kFailed;
  // g_alias has only 22 bytes, not kTextSize, so the limit comes from the array itself.
  CopyValue(g_alias, sizeof g_alias, value);
  return kOk;
}

int Enrollid::Query_Version(const char* user, const char* enrollment, char* buffer,
                            std::size_t size, const char* stanza) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Version");
  // Checked first, because the default is written to the buffer on the next line.
  if (buffer == nullptr || size == 0) return kFailed;
  // An enrollment without a version counts as 1, and the buffer says so on every later failure
  // too.
  CopyValue(buffer, size, "1");
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  Access file(this);
  if (file.Direct(g_edes_path, kStanzaReadOnly) != kOk) {
    OpenWarning("Enrollid::Query_Version", g_edes_path);
    return kFileOpenError;
  }
  const char* value = file.file()->Get(stanza, "Version");
  // Tells the caller that the file was read but has no version; the buffer still holds "1".
  if (value == nullptr) return -2;
  CopyValue(buffer, size, value);
  return kOk;
}

// The default of 11 answers for a file that cannot be opened; once it is open, SampleRateOf
// chooses the rate and its own fallback.
int Enrollid::Query_SamplingRate(const char* path, int16_t* rate) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_SamplingRate");
  *rate = kDefaultRate;
  if (path == nullptr) return kFileOpenError;
  Access file(this);
  if (file.Persistent(path, kStanzaReadOnly, kAttempts) != kOk) {
    OpenWarning("Enrollid::Query_SamplingRate", path);
    return kFileOpenError;
  }
  *rate = SampleRateOf(*file.file());
  return kOk;
}

// Unlike the other queries it sets no default: *status is untouched when the ids are bad or the
// file cannot be opened.
int Enrollid::Query_Status(const char* user, const char* enrollment, int* status,
                           const char* stanza) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Status");
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  Access file(this);
  if (file.Persistent(g_edes_path, kStanzaReadOnly, kAttempts) != kOk) {
    OpenWarning("Enrollid::Query_Status", g_edes_path);
    return kFileOpenError;
  }
  const char* word = file.file()->Get(stanza, "Enrollment");
  // Both failures below return kFailed but differ in *status: kListUnknown when the tag is absent,
  // -1 when its word is none of the four.
  if (word == nullptr) {
    *status = kListUnknown;
    return kFailed;
  }
  *status = StatusNumber(word);
  return *status < 0 ? kFailed : kOk;
}

// Answers 1 or 0, not a result code, so bad ids and a file that cannot be opened also read as "do
// not show".
int Enrollid::Displayable(const char* user, const char* enrollment) {
  Morvind::Sequence(Trace, 3, "Enrollid Displayable");
  if (FormEdes(user, enrollment) != kOk) return 0;
  Access file(this);
  if (file.Direct(g_edes_path, kStanzaReadOnly) != kOk) {
    OpenWarning("Enrollid::Displayable", g_edes_path);
    return 0;
  }
  const char* display = file.file()->Get("Enroll", "Display");
  // Only the exact text "False" hides an enrollment, the same test as in List; an absent tag or
  // "false" shows it.
  return display != nullptr && std::strcmp(display, "False") == 0 ? 0 : 1;
}

/*
 * Checks what a client names when it starts or joins a session (user, enrollment, task, audio
 * string) and fills the session definition from the answers. CheckInitRequest works on the session
 * already current: it parses the audio string, validates the ids when a definition is needed, then
 * makes the directory and calls Define_Session. Create_New_Session instead takes a session from
 * the pool, makes it current and defines it. SetRecoParms applies an enrollment's stored
 * preferences to the current session, so it has an effect only once that session has its
 * recognition parameters or knob. Refusals return a kInit code, and wsi_current holds the audio
 * type and library that later requests must match.
 */
#include "server/session_checks.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/str_list.h"
#include "foundation/sysvars.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dir_users.h"
#include "server/session_dirs.h"
#include "server/session_pool.h"
#include "userdata/defaults.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "userdata/taskid.h"
#include "userdata/userid.h"

namespace {

// Messages logged by the helpers, ParseAudioString and ValidateUser carry this name too, not their
// own.
constexpr const char* kRoutine = "CheckInitRequest";
constexpr const char* kDefaultType = "pcm";
constexpr const char* kDefaultLibrary = "audlinux.so";
constexpr const char* kTaskFileSuffix = ".tid";
constexpr const char* kTaskLanguageKey = "Language";

// ParseAudioString hands out pointers into these two buffers, so its results last only until its
// next call. A caller that needs them longer must copy them, as CheckInitRequest does into
// wsi_current.
char g_split[256];
char g_library[4097];

// Writes and flushes the trace line only; logging the numbered message and returning the code are
// left to the caller.
void Rejected(const char* why) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Rejected!", why);
  LoggerP->Flush();
}

int RejectUser(const char* user) {
  LogMessage(KDZAE0087W, kRoutine, "Specified userid '%s' does not exist.", AsText(user));
  Rejected("User id does not exist");
  return kInitBadUser;
}

// The reply's 14 names no field: the trace stream says which and why.
void TraceRefusedAudio(const char* audio, const char* why, const char* given) {
  // An empty given means there is no single field to quote, as for an overlong string, so the
  // quotes are left out as well.
  const std::string named = *given ? std::string(" '") + given + "'" : std::string();
  LoggerP->Print(
      "%s: refused audio string '%.300s': %s%.300s; an audio string is "
      "TYPE;LIBRARY;OPTIONS;CONNECTION, e.g. \"pcm;audlinux.so;;file:demo_1.wav\"",
      kRoutine, audio ? audio : "", why, named.c_str());
  LoggerP->Flush();
}

int RefuseLibrary(const char* given) {
  LogMessage(KDZAE0264W, kRoutine,
             "Specified audio library '%s' does not match currently initialized audio library "
             "'%s'.",
             AsFileName(given), AsFileName(wsi_current.audio_library));
  return kInitAudioMismatch;
}

int RefuseType(const char* given) {
  LogMessage(KDZAE0263W, kRoutine,
             "Specified audio type '%s' does not match currently initialized audio type '%s'.",
             AsText(given), AsText(wsi_current.audio_type));
  return kInitAudioMismatch;
}

// A field of the audio string that names no type or library at all.
int RefuseField(const char* audio, const char* why, const char* given, int (*refuse)(const char*)) {
  // Both refuse functions return kInitAudioMismatch and differ only in the message they log. The
  // trace is therefore what tells a malformed field from a plain mismatch.
  TraceRefusedAudio(audio, why, given);
  return refuse(given);
}

// A client never chooses which shared object the engine loads: only a bare
// file name, taken from SPCH_BIN.
bool IsBareLibraryName(const char* name) {
  // Two dots in a row are refused anywhere in the name, so "a..so" fails as well as "../a.so".
  if (std::strcmp(name, ".") == 0 || std::strstr(name, "..")) return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    // The ranges are spelled out, so the answer does not depend on the locale. A slash is not
    // among them, which keeps out every path, relative or absolute.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  // An empty name passes the loop untouched and is turned down here; ParseAudioString has already
  // put the default in its place.
  return name[0] != '\0';
}

template <std::size_t N>
void CopyText(char (&dst)[N], const char* src) {
  // Text longer than the array is cut, and the result is still terminated.
  std::snprintf(dst, N, "%s", src);
}

}  // namespace

// Splits TYPE;LIBRARY;OPTIONS;CONNECTION and turns the library into a full path under SPCH_BIN. A
// null or empty string gives both defaults. The output pointers are written only on success, and
// options1 and options2 may be null when the caller does not want them.
int ParseAudioString(const char* audio, const char** type, const char** library,
                     const char** options1, const char** options2) {
  const char* src = audio ? audio : "";
  std::size_t n = std::strlen(src);
  // The terminator needs a byte too, so 255 characters is the longest string accepted.
  if (n >= sizeof g_split)
    return RefuseField(src, "it is longer than the engine takes", "", RefuseLibrary);
  std::memcpy(g_split, src, n + 1);

  char* field[4] = {g_split, nullptr, nullptr, nullptr};
  // Each semicolon becomes a terminator and the next field starts behind it.
  // "pcm;audlinux.so;;file:demo_1.wav" gives "pcm", "audlinux.so", "" and "file:demo_1.wav". The
  // fourth pass opens no field: it only cuts the connection at a further semicolon, dropping the
  // rest. Fields never reached stay null.
  for (int i = 1; i <= 4; ++i) {
    char* semi = zv_strchr(field[i - 1], ';');
    if (!semi) break;
    *semi = '\0';
    if (i < 4) field[i] = semi + 1;
  }

  const char* t = field[0][0] ? field[0] : kDefaultType;
  if (std::strlen(t) >= WsiCurrent::kAudioTypeSize)
    return RefuseField(audio, "its TYPE (the first field) is too long,", t, RefuseType);
  const char* lib = field[1] && field[1][0] ? field[1] : kDefaultLibrary;
  if (!IsBareLibraryName(lib))
    return RefuseField(audio, "its LIBRARY (the second field) must be a file name of SPCH_BIN, not",
                       lib, RefuseLibrary);
  const char* bin = sysvget(SPCH_BIN);
  std::size_t bl = std::strlen(bin);
  // A slash is added only when SPCH_BIN does not end in one. The path is later compared byte for
  // byte with the running library's, so a doubled slash would count as a mismatch.
  const char* sep = bl > 0 && bin[bl - 1] == '/' ? "" : "/";
  int len = std::snprintf(g_library, sizeof g_library, "%s%s%s", bin, sep, lib);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof g_library) {
    // Clears the cut-off path, so that no partial library name stays in the buffer.
    g_library[0] = '\0';
    return RefuseField(audio, "its LIBRARY's path is too long,", lib, RefuseLibrary);
  }

  *type = t;
  *library = g_library;
  if (options1) *options1 = field[2] ? field[2] : "";
  if (options2) *options2 = field[3] ? field[3] : "";
  return kInitOk;
}

// Looks up the user, then the enrollment, then the task in the enrollment's language, and stops at
// the first that fails. The three outputs are set only when everything agrees; on a refusal the
// caller's values are unchanged.
int ValidateUser(const char* user, const char* enrollid, const char* task, const char** language,
                 const char** alphabet, const char** taskpath) {
  {
    Userid users;
    if (!users.Exists(user)) return RejectUser(user);
  }
  Enrollid enrollments;
  if (!enrollments.Exists(user, enrollid)) {
    LogMessage(KDZAE0254W, kRoutine, "Specified enrollid '%s' does not exist for userid '%s'.",
               AsText(enrollid), AsText(user));
    Rejected("Enrollment id does not exist");
    LoggerP->Print(
        "%s: refused enrollment '%s' of user '%s': the user has no such enrollment "
        "(tqcli enrollids %s lists them)",
        kRoutine, enrollid, user, user);
    LoggerP->Flush();
    return kInitBadEnrollment;
  }
  const char* text = nullptr;
  std::string enroll_language;
  if (enrollments.Query_Language(user, enrollid, &text) == 0 && text) enroll_language = text;

  // An enrollment without a language has no task in it.
  Taskid tasks;
  const char* dir = nullptr;
  // The empty test comes first, so no task lookup is made without a language. On success dir is
  // the task's directory, which the queries below need.
  if (enroll_language.empty() || !tasks.Exists(task, enroll_language.c_str(), &dir, 0)) {
    LogMessage(KDZAE0258W, kRoutine, "Specified taskid '%s' does not exist in language '%s'.",
               AsText(task), AsText(enroll_language.c_str()));
    // The code says "task"; the trace stream says which file is at fault.
    if (enroll_language.empty())
      LoggerP->Print("%s: refused enrollment '%s' of user '%s': %s", kRoutine, enrollid, user,
                     Enrollment_File_Fault(user, enrollid).c_str());
    else
      LoggerP->Print(
          "%s: refused task '%s' for user '%s': no such task is installed in "
          "language '%s', the language of enrollment '%s'",
          kRoutine, task, user, enroll_language.c_str(), enrollid);
    LoggerP->Flush();
    return kInitBadTask;
  }
  const char* task_language = "";
  // A failed query and a null answer both become an empty text, so the one test below covers a
  // file that cannot be read and one without the tag.
  if (tasks.Query_Language(task, dir, &task_language) != 0 || !task_language) task_language = "";
  const char* task_alphabet = "";
  tasks.Query_Alphabet(task, dir, &task_alphabet);
  if (!task_alphabet) task_alphabet = "";
  if (task_language[0] == '\0') {
    // An emptied or damaged task file: say which file and what it lacks,
    // not a mismatch with a language nobody named.
    const std::string file = std::string(dir) + "/" + task + kTaskFileSuffix;
    LogMessage(KDZAE0099W, kRoutine, "Required tag '%s' is missing in file '%s'.", kTaskLanguageKey,
               AsFileName(file.c_str()));
    Rejected("Task file names no language");
    return kInitLanguageMismatch;
  }
  // The task was found by the enrollment's language, but its own file may still name another one;
  // the two must agree before the session takes the task's language.
  if (zv_stricmp(task_language, enroll_language.c_str()) != 0) {
    LogMessage(KDZAE0259W, kRoutine, "Taskid language '%s' does not match enrollid language '%s'.",
               AsText(task_language), AsText(enroll_language.c_str()));
    return kInitLanguageMismatch;
  }
  *language = task_language;
  *alphabet = task_alphabet;
  *taskpath = dir;
  return kInitOk;
}

// Names the likeliest fault of an enrollment that yielded no language. It does not read the file:
// the last answer is reached by elimination, so it holds only when the caller has already failed
// to get a language.
std::string Enrollment_File_Fault(const char* user, const char* enrollid) {
  Enrollid enrollments;
  const char* path = nullptr;
  if (enrollments.Map_To_Edes_File(user, enrollid, &path) != 0 || path == nullptr)
    return "its enrollment file cannot be named";
  const std::string file = path;
  const std::string damaged = "its enrollment file " + file + " is damaged: ";
  struct stat st;
  // stat follows symbolic links, so a link whose target was removed is reported as gone.
  if (::stat(file.c_str(), &st) != 0) return "its enrollment file " + file + " is gone";
  if (S_ISDIR(st.st_mode)) return damaged + "it is a directory";
  if (S_ISFIFO(st.st_mode)) return damaged + "it is a FIFO";
  if (S_ISSOCK(st.st_mode)) return damaged + "it is a socket";
  if (!S_ISREG(st.st_mode)) return damaged + "it is not a regular file";
  if (st.st_size == 0) return damaged + "it is empty";
  return damaged + "it names no language (no 'Language' in stanza 'Enroll')";
}

// Acts only on a path of the form "./user/name". For user "ann" and path "./ann/7" it makes
// directory "7" again; a session without a path or user, or with a path elsewhere, is left alone.
void Remake_Session_Directory(const Session& session) {
  const char* path = session.getSessionPath();
  const char* user = session.getUserId();
  if (path == nullptr || user == nullptr) return;
  const std::string prefix = std::string("./") + user + "/";
  const std::string whole = path;
  if (whole.compare(0, prefix.size(), prefix) != 0) return;
  struct stat st;
  // lstat does not follow links, so anything already at the path, even a dangling link, counts as
  // present and nothing is made.
  if (::lstat(path, &st) == 0) return;
  char made[WsiCurrent::kPathSize];
  (void)Create_Session_Directory(user, whole.substr(prefix.size()).c_str(), made, sizeof made,
                                 true);
}

// A nonzero full starts afresh and sets the engine's audio; zero means audio is already running
// and the request must match it. A session must be current before the call. Returns kInitOk, a
// kInit code, or what Define_Session answers.
int CheckInitRequest(const char* user, const char* enrollid, const char* task, const char* topics,
                     const char* audio, int dirnum, int kind, int full) {
  Session* session = sessionState();
  if (!session) return kInitNoSession;
  if (!userdata::IsValidId(user)) return RejectUser(user);

  std::string user_dir;
  {
    Userid users;
    const char* dir = nullptr;
    if (users.Map_To_Directory(user, &dir) == 0 && dir) user_dir = dir;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%d", dirnum);
  session->setSessionDir(dirnum);

  const char* type = nullptr;
  const char* library = nullptr;
  if (!full) {
    // A null audio string is not skipped here: it parses to the default type and library, and
    // those must match what is running.
    if (int rc = ParseAudioString(audio, &type, &library, nullptr, nullptr)) return rc;
    if (std::strcmp(type, wsi_current.audio_type) != 0)
      return RefuseField(audio, "the running session's TYPE is not", type, RefuseType);
    if (std::strcmp(library, wsi_current.audio_library) != 0)
      return RefuseField(audio, "the running session's LIBRARY is not", library, RefuseLibrary);
  }

  const char* language = nullptr;
  const char* alphabet = nullptr;
  const char* taskpath = nullptr;
  // A session without a user id was never defined, so it needs a definition even when the request
  // is not a full one. Otherwise this is a join, and the ids the session already holds stay.
  const bool define = full || !session->getUserId();
  if (define) {
    if (int rc = ValidateUser(user, enrollid, task, &language, &alphabet, &taskpath)) return rc;
  }
  // Comes after ValidateUser, so a request refused for its user, enrollment or task leaves the
  // running audio type and library as they were. Without an audio string they also stay.
  if (full && audio) {
    if (int rc = ParseAudioString(audio, &type, &library, nullptr, nullptr)) return rc;
    CopyText(wsi_current.audio_type, type);
    CopyText(wsi_current.audio_library, library);
  }

  // A join writes into the directory of the session it joins: it makes
  // none of its own, which nothing would ever remove. One that a terminate
  // of the session's first client removed is made again, nothing in it
  // cleaned.
  if (!define) {
    Remake_Session_Directory(*session);
    return kInitOk;
  }
  char path[WsiCurrent::kPathSize];
  // A language loaded beside an open session of the same user writes into
  // its directory: that session's recordings stay.
  const std::string dir = std::string("./") + user + "/" + name;
  // A directory that cannot be made does not refuse the request: the session is then defined with
  // a null path, which leaves it without a session path.
  bool made = Create_Session_Directory(user, name, path, sizeof path,
                                       Directory_Written_Elsewhere(dir.c_str(), session)) == 0;
  return session->Define_Session(kind, language, user, enrollid, task, topics, alphabet,
                                 user_dir.empty() ? nullptr : user_dir.c_str(), taskpath,
                                 made ? path : nullptr, audio);
}

// Returns 0 on success, -1 for a client number out of range or a directory that cannot be made,
// else a refusal code. Unlike ValidateUser it does not refuse an unknown enrollment or task; the
// language or task path is then simply missing from the definition.
int Create_New_Session(const char* user, const char* enrollid, const char* task, const char* topics,
                       const char* audio, int client, int kind, const char* acousticid,
                       BsfCloud* pools) {
  if (client < 0 || client >= kMaxClients) return -1;
  if (!userdata::IsValidId(user)) return kInitBadUser;
  if (!userdata::IsValidId(enrollid)) return kInitBadEnrollment;
  if (!userdata::IsValidId(task)) return kInitBadTask;

  WsiClientRecord& record = wsi_clients.records[client];
  // The directory is named for the client's own session number, not for
  // whichever session happens to be current.
  char name[16];
  // Every nonzero kind shares the one name "enroll" under the user, while recognition sessions get
  // a numbered directory each.
  if (kind != 0)
    std::snprintf(name, sizeof name, "%s", "enroll");
  else
    std::snprintf(name, sizeof name, "%d", record.session_number);
  if (Create_Session_Directory(user, name, record.session_path, sizeof record.session_path) != 0)
    return -1;

  // The copy outlives the lookup object, which is destroyed at the end of the block; the
  // definition below still needs the text.
  std::string user_dir;
  {
    Userid users;
    const char* dir = nullptr;
    if (users.Map_To_Directory(user, &dir) == 0 && dir) user_dir = dir;
  }
  std::string language;
  {
    Enrollid enrollments;
    const char* text = nullptr;
    if (enrollments.Query_Language(user, enrollid, &text) == 0 && text) language = text;
  }
  Taskid tasks;
  const char* taskpath = nullptr;
  const char* alphabet = nullptr;
  if (!language.empty() && tasks.Exists(task, language.c_str(), &taskpath, 0))
    tasks.Query_Alphabet(task, taskpath, &alphabet);

  const char* userpath = user_dir.empty() ? nullptr : user_dir.c_str();
  // An empty audio string is treated as none given, so the session's audio source stays null.
  const char* audiosource = audio && *audio ? audio : nullptr;
  // Refused before the pool is searched, so that no session is added for it.
  if (Session::Check_Definition(language.c_str(), user, enrollid, task, topics, alphabet, userpath,
                                taskpath, record.session_path, audiosource) != 0 ||
      (acousticid && !SessionStringPool::Fits(std::strlen(acousticid))))
    return kInitTextTooLong;

  // The pool takes the task first, unlike Define_Session, which takes it after the enrollment id.
  // The session becomes current before it is defined and stays so if the definition fails.
  Session* session = sessionPile.getSession(task, user, enrollid);
  setSessionState(session);
  if (int rc =
          session->Define_Session(kind, language.c_str(), user, enrollid, task, topics, alphabet,
                                  userpath, taskpath, record.session_path, audiosource))
    return rc;
  session->setBaseformCloud(pools);
  // Must follow Define_Session, which clears every text field. A null acoustic id stores nothing
  // and returns 0.
  return session->setAcousticId(acousticid);
}

void SetRecoParms(const char* user, const char* enrollid) {
  Session* session = sessionState();
  Enrollid enrollments;
  int threshold = 5;
  // The default is assigned again on failure, so whatever the query left in threshold is not used.
  if (enrollments.Query_Rejection_Threshold(user, enrollid, 11, &threshold) != 0) threshold = 5;
  if (session && session->getRecoParms()) session->getRecoParms()->SetRejectionThreshold(threshold);

  int mode = 3;
  if (enrollments.Query_Optimize(user, enrollid, &mode) != 0) mode = 3;
  SessionKnob* knob = session ? session->getKnob() : nullptr;
  if (!knob) return;

  // Only decides whether to trace. A knob in dynamic mode counts as changed for any fixed mode,
  // even if its stored mode number is the same.
  bool changed = mode == 3 ? !knob->IsDynamic() : (knob->IsDynamic() || knob->Mode() != mode);
  if (changed) {
    // A negative mode carries a percentage as its bitwise complement: -1 stands for 0, -51 for 50
    // and -101 for 100. Plain negation would be one too high.
    if (mode < 0)
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s\n", "Optimization changed to:", "Variable",
                ~mode, "(out of 100)");
    else
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Optimization changed to:",
                mode == 3   ? "Dynamic"
                : mode == 1 ? "Balanced"
                : mode == 2 ? "Accurate"
                            : "Speed");
  }
  // Mode 3 is never passed to SetMode: it only switches the knob to dynamic. Any other mode,
  // negative ones included, is stored and dynamic is switched off.
  if (mode == 3) {
    knob->SetDynamic(true);
  } else {
    knob->SetMode(mode);
    knob->SetDynamic(false);
  }
}

// Gives the first listed user that has a default enrollment, so the order of the list decides
// between several. When there is none, user is left unchanged and kInitBadUser is returned.
int Find_Default_Userid(std::string* user) {
  static StrLst ids, names, descriptions;
  static bool ready = false;
  if (!ready) {
    // The lists are static and set up once. If one of them fails, ready stays false and the next
    // call tries all three again.
    if (ids.Initialize(10, 40) != 0 || names.Initialize(10, 80) != 0 ||
        descriptions.Initialize(10, 100) != 0)
      return kInitNoStorage;
    ready = true;
  }
  {
    Userid users;
    users.List(&ids, &names, &descriptions);
  }
  Defaults defaults;
  for (int i = 0; i < ids.Size(); ++i) {
    const char* enrollment = nullptr;
    if (defaults.Query_Enrollid(ids.Member(i), &enrollment) == 0) {
      *user = ids.Member(i);
      return kInitOk;
    }
  }
  return kInitBadUser;
}

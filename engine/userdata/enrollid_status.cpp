/*
 * Answers status questions about an enrollment from its stored stanza files and makes the few
 * state changes that go with them. A method first forms a path with FormEdes or FormTrn, then
 * opens the file named by g_edes_path or g_trn_path, so the forming call must have succeeded
 * before the open. While a script is in training its progress is read from the trn file and copied
 * into the edes file; in other states the edes file alone answers. Work on the edes file goes
 * through an Access, and the writing methods end with Finish, whose result decides whether they
 * report success.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/long_list.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "userdata/defaults.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_files.h"
#include "userdata/enrollid_hooks.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/script.h"
#include "userdata/store_text.h"
#include "userdata/taskid.h"

using namespace userdata;
using namespace userdata::enroll_detail;

namespace {

// Holds the answer of Query_Info, which hands out a pointer to it. A text therefore lasts only
// until the next Query_Info call, on whichever object, and two threads must not query at once.
char g_status_info[kTextSize];

void StatusOpenWarning(const char* routine, const char* path) {
  LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(path));
}

// Works on its own copy, so the caller keeps the original spelling. Script names pass through here
// before they become stanza or tag names: "script.Abc" is looked up as "script.abc".
std::string Lowered(std::string text) {
  zv_strlwr(text.data());
  return text;
}

}  // namespace

// Cancelling is only a mark in the trn file: the edes file, and with it the enrollment's own
// status, is not changed here.
int Enrollid::Set_Cancel_Training(const char* user, const char* enrollment) {
  Morvind::Sequence(Trace, 3, "Enrollid Set_Cancel_Training");
  int rc = FormTrn(user, enrollment);
  if (rc != kOk) return rc;
  Stanza status("Enrollid");
  if (status.open(g_trn_path, kStanzaReadWrite) != 0) {
    StatusOpenWarning("Enrollid::Set_Cancel_Training", g_trn_path);
    return kFileOpenError;
  }
  if (status.Set("Status", "Train Pgm State", "Cancelled") != 0) return kFailed;
  // The close is checked as well as the Set, so a mark that could not be written out is reported
  // as a write error and not as a cancelled training.
  return status.close() == 0 ? kOk : kFileWriteError;
}

// Gives the outputs their fallback values before the first check, so each early return leaves them
// defined. status, processed and percent must not be null; recorded and iterations may be.
int Enrollid::Query_Script_Status(const char* user, const char* enrollment, const char* script,
                                  int* status, int* processed, int* percent, int* recorded,
                                  int* iterations) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Script_Status");
  *status = -1;
  *processed = 0;
  *percent = 0;
  if (recorded) *recorded = 0;
  if (iterations) *iterations = -1;
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  if (script == nullptr) return kFailed;
  const std::string stanza = Lowered(std::string("script.") + script);

  Access access(this);
  // Opened for writing although this is a query, because progress found in the trn file is stored
  // back into the edes file below.
  if (access.Persistent(g_edes_path, kStanzaReadWrite, kAttempts) != kOk) {
    StatusOpenWarning("Enrollid::Query_Script_Status", g_edes_path);
    return kFileOpenError;
  }
  Stanza& edes = *access.file();
  const char* s = stanza.c_str();
  *status = StatusNumber(edes.Get(s, "Enrollment"));
  // A status word that StatusNumber maps below zero ends the query here; processed and percent are
  // then still 0.
  if (*status < 0) return kFailed;

  int result = kOk;
  // During training the edes values may lag behind, so the trn file is the source and each value
  // found there is also written to the edes file. A missing value leaves both the output and the
  // stored copy as they were.
  if (*status == kTraining) {
    if (FormTrn(user, enrollment) != kOk) return kFailed;
    Stanza trn("Enrollid");
    BeforeStatusRead(g_trn_path);
    if (Persistent_Open_File(&trn, g_trn_path, kStanzaReadOnly, 0, kAttempts) != kOk) {
      StatusOpenWarning("Enrollid::Query_Script_Status", g_trn_path);
      return kFailed;
    }
    if (const char* pct = trn.Get(s, "Percent")) {
      *percent = ParseDecimal(pct);
      (void)edes.Set(s, "Percent", pct);
    }
    const char* word = trn.Get(s, "Enrollment");
    bool readable = true;
    if (word != nullptr && std::strcmp(word, "Failed") == 0) {
      // The training program may be rewriting the file: believe a failure
      // only when a second reading confirms it.
      (void)trn.close();
      BeforeStatusRead(g_trn_path);
      // The same Stanza object is opened again, so the second look reads the file afresh. If this
      // open fails, the status stays at training, Processed is skipped and the result is still
      // kOk.
      readable = Persistent_Open_File(&trn, g_trn_path, kStanzaReadOnly, 0, kAttempts) == kOk;
      const char* again = readable ? trn.Get(s, "Enrollment") : nullptr;
      // Only here does a failure reach the caller and the edes file. Once it is stored there, the
      // next query finds a status other than training and no longer reads the trn file.
      if (again != nullptr && std::strcmp(again, "Failed") == 0) {
        *status = kFailedStatus;
        (void)edes.Set(s, "Enrollment", "Failed");
      }
    }
    if (readable) {
      if (const char* done = trn.Get(s, "Processed")) {
        *processed = ParseDecimal(done);
        (void)edes.Set(s, "Processed", done);
      }
    }
  } else {
    // Outside training both stored values are expected. If one is missing the result is kFailed,
    // but the one that was found is still delivered and the remaining outputs are still filled.
    const char* done = edes.Get(s, "Processed");
    const char* pct = edes.Get(s, "Percent");
    if (done) *processed = ParseDecimal(done);
    if (pct) *percent = ParseDecimal(pct);
    if (done == nullptr || pct == nullptr) result = kFailed;
  }
  if (recorded) *recorded = ParseDecimal(edes.Get(s, "Recorded"));
  // A missing count gives -1, which keeps it apart from a stored 0.
  if (iterations) {
    const char* it = edes.Get(s, "Iterations");
    *iterations = it ? ParseDecimal(it) : -1;
  }
  // A failed Finish outranks the result collected so far, so kFileWriteError can replace kFailed
  // as well as kOk.
  if (access.Finish() != 0) return kFileWriteError;
  return result;
}

// Most names are plain lookups in the "Info" stanza. kTrainedInfo is worked out instead: the task
// and the enrollment's language lead to an acoustic id, that id and the sample rate name a stanza,
// and its "Processed" count decides the answer.
int Enrollid::Query_Info(const char* user, const char* enrollment, const char* name,
                         const char** text) {
  Morvind::Sequence(Trace, 3, "Enrollid Query_Info");
  // Emptied first, so that after a failure *text points to an empty string and not to the previous
  // answer.
  g_status_info[0] = '\0';
  *text = g_status_info;
  if (name == nullptr) return kFailed;
  const bool trained = std::strcmp(name, kTrainedInfo) == 0;

  std::string task;
  if (trained) {
    // The task of a running training session comes first; the user's default task is asked for
    // only when there is no monitor or it has no task.
    TrainingMonitor* monitor = CurrentTrainingMonitor();
    const char* session_task = monitor ? monitor->SessionTask() : nullptr;
    if (session_task != nullptr) {
      task = session_task;
    } else {
      Defaults defaults;
      const char* value = nullptr;
      if (defaults.Query_Taskid(user, &value) != kOk || value == nullptr) return kFailed;
      task = value;
    }
  }

  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  std::string language;
  int16_t rate = 11;
  {
    Access access(this);
    if (access.Persistent(g_edes_path, kStanzaReadOnly, kAttempts) != kOk) {
      StatusOpenWarning("Enrollid::Query_Info", g_edes_path);
      // The computed item reports every failed open as kFailed, while a plain lookup passes on
      // kFileOpenError.
      return trained ? kFailed : kFileOpenError;
    }
    Stanza& edes = *access.file();
    if (!trained) {
      const char* value = edes.Get("Info", name);
      if (value == nullptr) return kFailed;
      CopyValue(g_status_info, sizeof g_status_info, value);
      return kOk;
    }
    // Copied into a string because the language is needed after this block, when the Access and
    // its file are gone.
    const char* lang = edes.Get("Enroll", "Language");
    language = lang ? lang : "";
    rate = SampleRateOf(edes);
  }

  Taskid tasks;
  const char* task_dir = nullptr;
  const char* acoustic = nullptr;
  if (tasks.Map_To_Directory(language.c_str(), &task_dir, 0) != kOk || task_dir == nullptr)
    return kFailed;
  const std::string dir = task_dir;
  if (tasks.Query_AcousticID(task.c_str(), dir.c_str(), &acoustic) != kOk) return kFailed;
  char stanza[kTextSize];
  // The stanza name is the acoustic id followed directly by the rate: "ID" and 11 give "ID11".
  // Without an acoustic id the name is the rate alone.
  std::snprintf(stanza, sizeof stanza, "%s%hd", acoustic ? acoustic : "", rate);

  int processed = 0;
  {
    Access access(this);
    if (access.Persistent(g_edes_path, kStanzaReadOnly, kAttempts) != kOk) {
      StatusOpenWarning("Enrollid::Query_Info", g_edes_path);
      return kFailed;
    }
    processed = ParseDecimal(access.file()->Get(stanza, "Processed"));
  }
  // One processed item is enough: a count of 1 gives "TRUE", 0 gives "FALSE".
  CopyValue(g_status_info, sizeof g_status_info, processed > 0 ? "TRUE" : "FALSE");
  return kOk;
}

// Strips the enrollment of the given acoustic stanza and of the per-script records for its
// language, then marks it complete. The language must be stored in the edes file, since it selects
// the scripts whose records are dropped.
int Enrollid::Convert_to_SIP(const char* user, const char* enrollment,
                             const char* acoustic_stanza) {
  Morvind::Sequence(Trace, 3, "Enrollid Convert_to_SIP");
  int rc = FormEdes(user, enrollment);
  if (rc != kOk) return rc;
  Access access(this);
  if (access.Persistent(g_edes_path, kStanzaReadWrite, kAttempts) != kOk) {
    StatusOpenWarning("Enrollid::Convert_to_SIP", g_edes_path);
    return kFileOpenError;
  }
  Stanza& edes = *access.file();
  if (acoustic_stanza == nullptr || acoustic_stanza[0] == '\0') return kFailed;
  (void)edes.Delete_Stanza(acoustic_stanza);
  const char* lang = edes.Get("Enroll", "Language");
  if (lang == nullptr) return kFailed;
  const std::string language = lang;

  StrLst names, descriptions, languages, tasks;
  LongLst flags;
  ShortLst sentences, increments;
  if (names.Initialize(25, 40) != 0 || tasks.Initialize(25, 40) != 0 ||
      descriptions.Initialize(25, 100) != 0 || languages.Initialize(25, 40) != 0 ||
      flags.Initialize(25) != 0 || sentences.Initialize(25) != 0 || increments.Initialize(25) != 0)
    return kFailed;
  Script scripts;
  (void)scripts.List(language.c_str(), "", &names, &descriptions, &languages, &tasks, &flags,
                     &sentences, &increments);
  // For a script "Abc" this drops the stanza "script.abc" and the "Info" tags "recorded.abc" and
  // "trained.abc". Results are ignored because a script that was never recorded has nothing to
  // delete.
  for (int i = 0; i < names.Size(); ++i) {
    const std::string script = names.Member(i);
    (void)edes.Delete_Stanza(Lowered("script." + script).c_str());
    (void)edes.Delete_Tag("Info", Lowered("recorded." + script).c_str());
    (void)edes.Delete_Tag("Info", Lowered("trained." + script).c_str());
  }
  // Written after the deletions; the first Set that fails stops the chain and returns before
  // Finish.
  if (edes.Set("Info", "Version", "10.0") != 0 ||
      edes.Set("Status", "Enrollment", "Complete") != 0 ||
      edes.Set("Info", "quicktrainingcompletions", "0") != 0)
    return kFailed;
  return access.Finish() == 0 ? kOk : kFileWriteError;
}

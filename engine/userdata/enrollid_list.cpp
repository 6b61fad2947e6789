/*
 * Lists a user's enrollments into eight parallel lists and, on the way, settles the ones whose
 * training has ended. List walks the ".eid" files of the user's directory, filters them, copies
 * their texts and then hands each to SettleStatus. That step reads the training status file where
 * needed and writes a finished or failed outcome back into the enrollment file, so a listing can
 * change files. Both work on the shared edes_ object and on the paths in g_edes_path and
 * g_trn_path, so the path must be formed before each open.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_files.h"
#include "userdata/enrollid_hooks.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"

using namespace userdata;
using namespace userdata::enroll_detail;

namespace {

// Result of List when the one enrollment asked for is there but cannot be opened; without a filter
// such a file is skipped.
constexpr int kFilterNotOpened = 98;

std::string TextOr(const char* value, const char* fallback) {
  return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback);
}

// The lists hold 16-bit values, so 40000 becomes 32767 instead of wrapping to a negative number.
int16_t ClampShort(int v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Copies every stanza that "ChangeEID" of status names into edes, tag by
// tag.
void TakeChangedStanzas(Stanza& status, Stanza& edes) {
  // Each value under "ChangeEID" is itself a stanza name: a value "Info" copies all "Info" tags of
  // status. Tags that only edes has stay as they are.
  int n = status.Num_Tags("ChangeEID");
  for (int i = 0; i < n; ++i) {
    const char* name = status.Get("ChangeEID", i);
    if (name == nullptr || name[0] == '\0') continue;
    int tags = status.Num_Tags(name);
    for (int j = 0; j < tags; ++j) {
      const char* tag = status.Tag_Name(name, j);
      const char* value = status.Get(name, j);
      if (tag && value) (void)edes.Set(name, tag, value);
    }
  }
}

}  // namespace

// Needs edes_ open on the enrollment and g_edes_path still naming it, because the file is closed
// here and may be reopened for writing. edes_ is closed on return.
void Enrollid::SettleStatus(const char* user, const char* enrollment, int16_t* code,
                            int16_t* percent) {
  const char* word_text = edes_.Get("Status", "Enrollment");
  // Copied, since the word is still needed after edes_ is closed.
  const std::string word = word_text ? word_text : "?";
  *percent = ClampShort(ParseDecimal(edes_.Get("Status", "Percent")));
  (void)edes_.close();

  TrainingMonitor* monitor = CurrentTrainingMonitor();
  bool in_progress = monitor != nullptr && monitor->TrainingInProgress();
  // The enrollment file alone decides only when no training is in question. "Recording" with the
  // flag off gives kListRecording and 0; with the flag on, the status file is consulted whatever
  // the word.
  if (word != "Training" && word != "Failed" && !in_progress) {
    if (word == "Complete") {
      *code = kListComplete;
      *percent = 100;
    } else {
      *code = word == "Recording" ? kListRecording : kListUnknown;
      *percent = 0;
    }
    return;
  }

  *code = kListTraining;
  if (FormTrn(user, enrollment) != kOk) {
    *code = kListUnknown;
    return;
  }
  Stanza status("Enrollid");
  BeforeStatusRead(g_trn_path);
  if (Persistent_Open_File(&status, g_trn_path, kStanzaReadOnly, 0, kAttempts) != kOk) {
    LogMessage(KDZAE0004W, "Enrollid::List", "Failed to open file '%s'.", AsFileName(g_trn_path));
    *code = kListUnknown;
    return;
  }
  // Any other word, or none, leaves the code at kListTraining.
  const char* status_word = status.Get("Status", "Enrollment");
  if (status_word != nullptr && std::strcmp(status_word, "Failed") == 0) *code = kListFailed;
  if (status_word != nullptr && std::strcmp(status_word, "Complete") == 0) *code = kListComplete;
  // The status file's percentage replaces the enrollment file's; "42.7" is reported as 42, as
  // parsing stops at the point.
  const char* status_percent = status.Get("Status", "Percent");
  if (status_percent != nullptr) *percent = ClampShort(ParseDecimal(status_percent));

  if (Persistent_Open_File(&edes_, g_edes_path, kStanzaReadWrite, 0, kAttempts) != kOk) {
    *code = kListUnknown;
    return;
  }
  if (*code == kListFailed) {
    // "Failed" is not taken as the outcome while the training program is still alive: the code is
    // unknown and the enrollment file keeps its words.
    if (monitor != nullptr && monitor->TrainingIsRunning(user)) {
      *code = kListUnknown;
    } else {
      if (status_percent != nullptr) (void)edes_.Set("Status", "Percent", status_percent);
      (void)edes_.Set("Status", "Enrollment", "Failed");
    }
  } else if (*code == kListComplete) {
    (void)edes_.Set("Status", "Percent", "0.0");
    // The copy comes before "Complete" is set, so a copied "Status" stanza cannot leave another
    // word there.
    TakeChangedStanzas(status, edes_);
    (void)edes_.Set("Status", "Enrollment", "Complete");
    // The status file goes only once its outcome is safely recorded.
    if (edes_.close() == 0) {
      (void)status.close();
      (void)RemoveIfPresent(g_trn_path);
    }
  }
  (void)edes_.close();
}

int Enrollid::List(const char* user, const char* enrollment_filter, const char* language_filter,
                   StrLst* ids, StrLst* languages, StrLst* descriptions, StrLst* scripts,
                   StrLst* alphabets, ShortLst* status, ShortLst* percent, ShortLst* rates) {
  Morvind::Sequence(Trace, 3, "Enrollid List");
  if (!ids || !languages || !descriptions || !scripts || !alphabets || !status || !percent ||
      !rates)
    return kNoStorage;
  ids->Clear();
  languages->Clear();
  descriptions->Clear();
  scripts->Clear();
  alphabets->Clear();
  status->Clear();
  percent->Clear();
  rates->Clear();
  // List needs edes_ for every file in turn, so a hold from an earlier call ends here.
  hold_ = 0;
  (void)edes_.close();

  const bool filtered = enrollment_filter != nullptr && enrollment_filter[0] != '\0';
  if (filtered && !IsValidId(IdKind::kEnrollment, enrollment_filter)) return kBadEnrollid;
  const char* dir_text = nullptr;
  int rc = UserDirectory(user, nullptr, &dir_text);
  if (rc != kOk) return rc;
  const std::string dir = dir_text;

  std::vector<std::string> names;
  // A directory that cannot be listed counts as one without enrollments: kOk with empty lists.
  if (!ListNames(dir.c_str(), "eid", &names)) return kOk;

  for (const std::string& name : names) {
    // The listing gives names ending in ".eid"; one with another "." in
    // front (a.b.eid) belongs to no enrollment.
    const std::string id = name.substr(0, name.size() - 4);
    if (filtered && id != enrollment_filter) continue;
    if (!IsValidId(IdKind::kEnrollment, id.c_str()) || FormEdes(user, id.c_str()) != kOk) continue;
    if (Persistent_Open_File(&edes_, g_edes_path, kStanzaReadOnly, 0, kAttempts) != kOk) {
      if (!filtered) continue;
      LogMessage(KDZAE0004W, "Enrollid::List", "Failed to open file '%s'.",
                 AsFileName(g_edes_path));
      return kFilterNotOpened;
    }
    const char* display = edes_.Get("Enroll", "Display");
    if (display != nullptr && std::strcmp(display, "False") == 0) {
      (void)edes_.close();
      continue;
    }
    // Strings of our own, because SettleStatus closes and may reopen edes_ before the entry is
    // finished.
    const std::string language = TextOr(edes_.Get("Enroll", "Language"), "?");
    if (language_filter != nullptr && language_filter[0] != '\0' && language != language_filter) {
      (void)edes_.close();
      continue;
    }
    const std::string description = TextOr(edes_.Get("Enroll", "Description"), "?");
    const std::string script = TextOr(edes_.Get("Enroll", "Script"), "?");
    const std::string alphabet = TextOr(edes_.Get("Enroll", "Alphabet"), "?");
    const int16_t rate = SampleRateOf(edes_);

    const char* full = nullptr;
    // One index stands for one enrollment in all eight lists, so each gets one element. When an
    // add fails, the lists before it are one longer: if languages is full, rates and ids already
    // have the new entry.
    if (rates->Add(rate) != 0)
      full = "rate_list";
    else if (ids->Add(id.c_str()) != 0)
      full = "id_list";
    else if (languages->Add(language.c_str()) != 0)
      full = "lang_list";
    else if (descriptions->Add(description.c_str()) != 0)
      full = "desc_list";
    else if (scripts->Add(script.c_str()) != 0)
      full = "script_list";
    else if (alphabets->Add(alphabet.c_str()) != 0)
      full = "alphabet_list";
    if (full == nullptr) {
      int16_t code = kListUnknown;
      int16_t pct = 0;
      SettleStatus(user, id.c_str(), &code, &pct);
      if (status->Add(code) != 0)
        full = "status_list";
      else if (percent->Add(pct) != 0)
        full = "percent_list";
    }
    (void)edes_.close();
    if (full != nullptr) {
      LogMessage(KDZAE0001W, "Enrollid::List", "Failed to allocate storage for '%s'.", full);
      return kNoStorage;
    }
  }
  return kOk;
}

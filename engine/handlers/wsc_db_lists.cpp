// The list handlers of the database requests: languages, users,
// enrollments and tasks. Any attached client may ask; the lists are made
// per request.
#include "foundation/growable_array.h"
#include "foundation/log_report.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "handlers/cp850_descriptions.h"
#include "handlers/handler_frame.h"
#include "handlers/reply_lists.h"
#include "handlers/wsc_db.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/user_msgs.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "userdata/enrollid.h"
#include "userdata/language.h"
#include "userdata/taskid.h"
#include "userdata/userid.h"

namespace {

constexpr int kAttributeRoom = 10;
constexpr int kAttributeStep = 10;
// Percent and iterations the repair of a dead training leaves unknown.
constexpr int kUnknownCount = -1;


// A listed enrollment still "training" while no training program runs was
// left by a program that died: it is marked failed in the enrollment file
// and in the listing.
void RepairDeadTrainings(const char* user, const StrLst& ids, const StrLst& scripts,
                         ShortLst* status) {
  Enrollid enrollments;
  // The lists run in parallel, so one index names the same enrollment in ids, scripts and status.
  // Entries with a state other than training are passed over untouched.
  for (int i = 0; i < status->Size(); ++i) {
    if (status->Member(i) != Enrollid::kListTraining) continue;
    const char* id = ids.Member(i);
    const char* script = scripts.Member(i);
    // The enrollment's own status and the status of its script are stored separately. Both are set
    // to failed, so that a later reading of either one agrees with the other.
    enrollments.Set_Status(user, id, Enrollid::kFailedStatus, "Status");
    int state = 0;
    int processed = 0;
    int percent = 0;
    int recorded = 0;
    // The stored counts are read first because the write below replaces the whole script status.
    // The state and percent that come back are not used.
    if (enrollments.Query_Script_Status(user, id, script, &state, &processed, &percent, &recorded,
                                        nullptr) != 0) {
      // After a failed query the counts are set to 0, so that nothing half read is written back.
      processed = 0;
      recorded = 0;
    }
    // Only the counts that still mean something survive. A training stored with processed 40,
    // percent 60 and recorded 100 is written back as failed with 40, -1, 100 and -1.
    enrollments.Set_Script_Status(user, id, script, Enrollid::kFailedStatus, processed,
                                  kUnknownCount, recorded, kUnknownCount);
    // The listing was made before the repair, so its entry is changed in place; the reply then
    // tells the client failed, as the file now does.
    status->Set(i, Enrollid::kListFailed);
  }
}

}  // namespace

// Works as a chain in which each step runs only while rc is 0, and then sends one reply on success
// and failure alike. The lists are locals whose memory the reply reads, so it has to be sent
// before the function returns.
int Query_Languages(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_Languages";
  RequestFrame frame(msg, kName);
  StrLst names;
  StrLst descriptions;
  int rc = frame.ReadResult();
  if (rc == 0)
    rc = Make_Reply_Lists(kName, {{&names, 5, 10, "lang_list"}, {&descriptions, 5, 10, "desc_list"}});
  if (rc == 0) {
    Language languages;
    rc = languages.List(&names, nullptr, &descriptions, nullptr);
  }
  // A language's own descriptions are in its code page.
  Cp850Descriptions converted;
  // The names serve as the language of each description here, because the listed items are
  // themselves languages. Query_Tasks passes a separate language list instead.
  if (rc == 0) converted.AddAll(names.Size(), names.List(), descriptions.List());
  // The count decides what is sent: at 0, after a failure or for an empty listing, the list
  // pointers go out as null.
  const int16_t n = rc == 0 ? Reply_Count(names.Size()) : 0;
  return spch_query_languages_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), n,
                                    n ? names.List() : nullptr, n ? converted.List() : nullptr,
                                    frame.synch());
}

// Follows the same chain as Query_Languages, but sends the descriptions as they are stored,
// without a code page conversion.
int Query_Users(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_Users";
  RequestFrame frame(msg, kName);
  StrLst ids;
  StrLst names;
  StrLst descriptions;
  int rc = frame.ReadResult();
  if (rc == 0)
    rc = Make_Reply_Lists(kName, {{&ids, 10, 40, "id_list"},
                                  {&names, 10, 80, "name_list"},
                                  {&descriptions, 10, 100, "desc_list"}});
  if (rc == 0) {
    Userid users;
    rc = users.List(&ids, &names, &descriptions);
  }
  const int16_t n = rc == 0 ? Reply_Count(ids.Size()) : 0;
  return spch_query_users_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), n,
                                n ? ids.List() : nullptr, n ? names.List() : nullptr,
                                n ? descriptions.List() : nullptr, frame.synch());
}

int Query_Enrollids(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_Enrollids";
  RequestFrame frame(msg, kName);
  const char* user = nullptr;
  const char* enrollment = nullptr;
  int language_count = 0;
  const char* const* languages_asked = nullptr;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetEnrollId(msg, &enrollment));
  frame.Read(TqGetLanguages(msg, &language_count, &languages_asked));
  // Absent texts become empty ones, since the first character of enrollment is read below without
  // a null test.
  user = TextOrEmpty(user);
  enrollment = TextOrEmpty(enrollment);

  StrLst ids, languages, descriptions, scripts, alphabets;
  ShortLst status, percent, rates;
  int rc = frame.ReadResult();
  if (rc == 0)
    rc = Make_Reply_Lists(kName,
                          {{&ids, 10, 40, "id_list"},
                           {&languages, 10, 40, "lang_list"},
                           {&descriptions, 10, 100, "desc_list"},
                           {&scripts, 10, 40, "script_list"},
                           {&alphabets, 10, 40, "alphabet_list"}},
                          {{&status, 10, "status_list"},
                           {&percent, 10, "percent_list"},
                           {&rates, 10, "rate_list"}});
  Enrollid enrollments;
  if (rc == 0) {
    // The user is checked before the enrollment, which is looked up under that user. An empty
    // enrollment skips its check and goes to the listing as it is.
    rc = Known_User(kName, user);
    if (rc == 0 && enrollment[0] != '\0') rc = Known_Enrollment(kName, user, enrollment);
  }
  // A program that ends while the list is made may have been read as still
  // training: only a program gone before the listing left a dead training.
  const bool ran = rc == 0 && Training_Is_Running(user) != 0;
  // Only the first of the languages asked for reaches the listing; further ones have no effect.
  if (rc == 0)
    rc = enrollments.List(user, enrollment, FirstText(language_count, languages_asked), &ids,
                          &languages, &descriptions, &scripts, &alphabets, &status, &percent,
                          &rates);
  // Asking again after the listing covers a training that began meanwhile: its entry may rightly
  // say training, and marking it failed would spoil a live run.
  if (rc == 0 && !ran && Training_Is_Running(user) == 0)
    RepairDeadTrainings(user, ids, scripts, &status);

  const int16_t n = rc == 0 ? Reply_Count(ids.Size()) : 0;
  // The reply takes the alphabets before the descriptions, while List above fills them after. The
  // text lists share one type, so a swapped pair would still compile.
  return spch_query_enrollids_reply(
      wsi_current.reply_handle, static_cast<int16_t>(rc), n, n ? ids.List() : nullptr,
      n ? languages.List() : nullptr, n ? alphabets.List() : nullptr,
      n ? descriptions.List() : nullptr, n ? scripts.List() : nullptr, n ? status.List() : nullptr,
      n ? percent.List() : nullptr, n ? rates.List() : nullptr, frame.synch());
}

int Query_Tasks(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_Tasks";
  RequestFrame frame(msg, kName);
  int language_count = 0;
  const char* const* languages_asked = nullptr;
  frame.Read(TqGetLanguages(msg, &language_count, &languages_asked));

  StrLst names, languages, descriptions, alphabets;
  ShortLst rates;
  // The attribute words are no text or short list, so they stay outside Make_Reply_Lists and get
  // their room here.
  growable_array<uint32_t> attributes(kAttributeRoom, kAttributeStep);
  int rc = frame.ReadResult();
  if (rc == 0)
    rc = Make_Reply_Lists(kName,
                          {{&names, 5, 40, "task_list"},
                           {&languages, 5, 40, "lang_list"},
                           {&descriptions, 5, 100, "desc_list"},
                           {&alphabets, 10, 40, "alphabet_list"}},
                          {{&rates, 10, "srate_list"}});
  if (rc == 0) {
    Taskid tasks;
    // List hands back a preferred count, but the task reply has no place for it. The closing 0
    // asks for tasks; Query_Topics passes kTopicFiles there.
    int preferred = 0;
    rc = tasks.List(FirstText(language_count, languages_asked), &names, &languages, &descriptions,
                    &alphabets, &rates, &attributes, &preferred, 0);
  }
  Cp850Descriptions converted;
  // Each description is converted by the language of its own task, so languages and descriptions
  // must keep the same order and length.
  if (rc == 0) converted.AddAll(names.Size(), languages.List(), descriptions.List());
  int16_t n = rc == 0 ? Reply_Count(names.Size()) : 0;
  // Every listed task has its attribute word and rate.
  if (attributes.size() < n || rates.Size() < n) n = 0;
  // A shortfall in attributes or rates empties the reply but leaves rc alone: 12 names with 11
  // rates go out as a success with count 0 and null lists.
  return spch_query_tasks_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), n,
                                n ? attributes.data() : nullptr, n ? rates.List() : nullptr,
                                n ? names.List() : nullptr, n ? languages.List() : nullptr,
                                n ? alphabets.List() : nullptr, n ? converted.List() : nullptr,
                                frame.synch());
}

/*
 * Answers two requests about the clients whose open session is a recognizer or an enrollment.
 * Query_Sessions turns the client table into seven parallel lists, where entry i of each list
 * describes the same client, and sends them in one reply. Detach_Sessions replies first and then
 * asks the recognizer clients to detach. Both take their read result from a RequestFrame and still
 * reply when it is an error.
 */
#include "handlers/wsc_sess.h"

#include <string>

#include "foundation/str_list.h"
#include "handlers/handler_frame.h"
#include "handlers/reply_lists.h"
#include "protocol/db_msgs.h"
#include "protocol/notify_msgs.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

constexpr int kListRoom = 50;
constexpr char kRecognizerType[] = "recognize";
constexpr char kEnrollmentType[] = "enrollment";


// The in_use test comes first, so the open_session of a free slot is not looked at.
bool TakesPart(const WsiClientRecord& r) {
  return r.in_use && (r.open_session == kSessionRecognizer || r.open_session == kSessionEnrollment);
}

// The client's session directory below the run directory: its session path
// is "./<user>/<number>", relative to the run directory.
std::string SessionDirectory(const WsiClientRecord& r) {
  std::string directory = TextOrEmpty(wsi_parms.run_directory);
  // The + 1 drops the leading dot: with run directory "/run" the path "./ann/2" gives
  // "/run/ann/2". A client with no session path gets the run directory itself.
  if (r.session_path[0] != '\0') directory += r.session_path + 1;
  return directory;
}

}  // namespace

int Query_Sessions(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_Sessions";
  RequestFrame frame(msg, kName);
  StrLst names, types, users, enrollments, tasks, languages, directories;
  int rc = frame.ReadResult();
  if (rc == 0)
    rc = Make_Reply_Lists(kName, {{&names, kListRoom, 80, "AppNames"},
                                  {&types, kListRoom, 40, "AppTypes"},
                                  {&users, kListRoom, 40, "UserIds"},
                                  {&enrollments, kListRoom, 40, "EnrollIds"},
                                  {&tasks, kListRoom, 40, "TaskIds"},
                                  {&languages, kListRoom, 40, "Languages"},
                                  {&directories, kListRoom, 80, "Directories"}});
  if (rc == 0) {
    // Every client shows the session current for this request.
    const Session* s = sessionState();
    for (const WsiClientRecord& r : wsi_clients.records) {
      if (!TakesPart(r)) continue;
      const std::string directory = SessionDirectory(r);
      // The && chain stops at the first failed Add and can leave the lists with different lengths.
      // That is acceptable because the failure sets rc, and a nonzero rc makes the reply carry no
      // lists.
      const bool added =
          names.Add(r.app_name) == 0 &&
          types.Add(r.open_session == kSessionRecognizer ? kRecognizerType : kEnrollmentType) ==
              0 &&
          users.Add(TextOrEmpty(s ? s->getUserId() : nullptr)) == 0 &&
          enrollments.Add(TextOrEmpty(s ? s->getEnrollId() : nullptr)) == 0 &&
          tasks.Add(TextOrEmpty(s ? s->getTaskId() : nullptr)) == 0 &&
          languages.Add(TextOrEmpty(s ? s->getLanguage() : nullptr)) == 0 &&
          directories.Add(directory.c_str()) == 0;
      if (!added) {
        rc = TQ_RC_SERVER_MALLOC_ERROR;
        break;
      }
    }
  }
  // The names list can stand for all seven, since a successful pass adds one entry to each. With
  // no matching client n is 0 too, and the lists go out as null.
  const int16_t n = rc == 0 ? Reply_Count(names.Size()) : 0;
  return spch_query_sessions_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), n,
                                   n ? names.List() : nullptr, n ? types.List() : nullptr,
                                   n ? users.List() : nullptr, n ? enrollments.List() : nullptr,
                                   n ? tasks.List() : nullptr, n ? languages.List() : nullptr,
                                   n ? directories.List() : nullptr, frame.synch());
}

int Detach_Sessions(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Detach_Sessions");
  const int rc = frame.ReadResult();
  // This result is what the function returns, whatever the detach requests below give.
  const int sent =
      spch_detach_sessions_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), frame.synch());
  if (rc != 0) return sent;
  // Enrollment clients finish their recording; only recognizers are asked.
  for (const WsiClientRecord& r : wsi_clients.records)
    if (r.in_use && r.open_session == kSessionRecognizer) spch_request_detach(r.handle, TQ_RC_OK);
  return sent;
}

// The Info items of a user or of one of its enrollments. Any attached
// client may ask.
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "handlers/handler_frame.h"
#include "handlers/wsc_db.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/user_msgs.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "userdata/defaults.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/userid.h"

namespace {

// The user or enrollment id a client sends to address the user's own
// items (or, as the user, to name nobody).
constexpr char kNullId[] = "(null)";


struct InfoRequest {
  std::string user;
  std::string enrollment;
  std::string name;  // without leading blanks, lower-cased
  const char* value = nullptr;
};

// Reads the request's fields: 0 or 111.
int ReadInfo(RequestFrame& frame, bool with_value, InfoRequest* q) {
  const char* user = nullptr;
  const char* enrollment = nullptr;
  const char* name = nullptr;
  const char* value = nullptr;
  frame.Read(TqGetUserId(frame.msg(), &user));
  frame.Read(TqGetEnrollId(frame.msg(), &enrollment));
  frame.Read(TqGetNameValue(frame.msg(), &name, &value));
  q->user = TextOrEmpty(user);
  q->enrollment = TextOrEmpty(enrollment);
  q->value = with_value ? value : nullptr;
  std::string buffer = TextOrEmpty(name);
  char* stripped = buffer.data();
  StripLower(&stripped);
  q->name = stripped;
  return frame.ReadResult();
}

// Whose item it is: fills an empty user from the session, an empty
// enrollment from the session or the user's default enrollment. 0 or the
// reply's code.
int ResolveOwner(const char* routine, InfoRequest* q) {
  Session* session = sessionState();
  if (q->user.empty()) {
    const char* user = session ? session->getUserId() : nullptr;
    if (!user || !*user) return TQ_RC_BAD_USERID;
    q->user = user;
  }
  if (q->enrollment.empty()) {
    const char* enrollment = session ? session->getEnrollId() : nullptr;
    if (enrollment && *enrollment) {
      q->enrollment = enrollment;
    } else {
      Defaults defaults;
      const char* text = nullptr;
      if (defaults.Query_Enrollid(q->user.c_str(), &text) != 0 || !text || !*text) {
        LogMessage(KDZAE0272W, routine, "No default enrollid exists for userid '%s'.",
                   AsText(q->user.c_str()));
        return TQ_RC_BAD_ENROLLID;
      }
      q->enrollment = text;
    }
  }
  if (q->user == kNullId) {
    LogMessage(KDZAE0273W, routine, "No userid has been specified.");
    return TQ_RC_BAD_USERID;
  }
  return 0;
}

}  // namespace

int Set_User_Info(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Set_User_Info";
  RequestFrame frame(msg, kName);
  InfoRequest q;
  const bool read = ReadInfo(frame, true, &q) == 0;
  int rc = read ? 0 : TQ_RC_BAD_VALUE;
  // "name=value" is the stored form; a name holding "=" cannot be stored.
  if (rc == 0 && q.name.find('=') != std::string::npos) rc = TQ_RC_BAD_ITEM;
  // Nor can the store keep what it could not give back whole.
  if (rc == 0 && q.name.size() > userdata::kMaxStoredText) rc = TQ_RC_BAD_ITEM;
  if (rc == 0 && !userdata::IsStanzaSafeValue(q.value)) rc = TQ_RC_BAD_VALUE;
  if (rc == 0) rc = ResolveOwner(kName, &q);
  if (rc == 0 && q.enrollment != kNullId) {
    Enrollid enrollments;
    const int set = enrollments.Set_Info(q.user.c_str(), q.enrollment.c_str(), q.name.c_str(), q.value);
    // A write the disk refused is no bad id: the client may try again.
    if (set != 0) rc = set == userdata::kNotWritten ? TQ_RC_NO_SPACE : TQ_RC_BAD_ENROLLID;
  } else if (rc == 0) {
    Userid users;
    const int set = users.Set_Info(q.user.c_str(), q.name.c_str(), q.value);
    if (set != 0) rc = set == userdata::kNotWritten ? TQ_RC_NO_SPACE : TQ_RC_BAD_USERID;
  }
  return spch_set_user_info_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                  read ? q.user.c_str() : nullptr,
                                  read ? q.enrollment.c_str() : nullptr, frame.synch());
}

int Query_User_Info(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_User_Info";
  RequestFrame frame(msg, kName);
  InfoRequest q;
  const bool read = ReadInfo(frame, false, &q) == 0;
  int rc = read ? 0 : TQ_RC_BAD_VALUE;
  if (rc == 0) rc = ResolveOwner(kName, &q);
  std::string value;
  if (rc == 0 && q.enrollment != kNullId) {
    Enrollid enrollments;
    const char* text = nullptr;
    rc = Known_Enrollment(kName, q.user.c_str(), q.enrollment.c_str());
    if (rc == 0 &&
        enrollments.Query_Info(q.user.c_str(), q.enrollment.c_str(), q.name.c_str(), &text) != 0)
      rc = TQ_RC_BAD_ITEM;
    if (rc == 0) value = TextOrEmpty(text);
  } else if (rc == 0 && q.name == Userid::kTrainedInfo) {
    // Whether a user is trained is a question about an enrollment.
    rc = TQ_RC_NOT_VALID_REQUEST;
  } else if (rc == 0) {
    Userid users;
    const char* text = nullptr;
    rc = Known_User(kName, q.user.c_str());
    if (rc == 0 && users.Query_Info(q.user.c_str(), q.name.c_str(), &text) != 0)
      rc = TQ_RC_BAD_ITEM;
    if (rc == 0) value = TextOrEmpty(text);
  }
  return spch_query_user_info_reply(
      wsi_current.reply_handle, static_cast<int16_t>(rc), read ? q.user.c_str() : nullptr,
      read ? q.enrollment.c_str() : nullptr, read ? q.name.c_str() : nullptr,
      rc == 0 ? value.c_str() : nullptr, frame.synch());
}

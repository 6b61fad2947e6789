/*
 * Stores and reports a user's defaults on request. Both handlers read the message fields through a
 * RequestFrame, answer at once when a read failed or the message already carries a return code,
 * and otherwise do the work and send one reply. A set request goes through SetDefault, which
 * checks the user and picks a helper by item; the helpers check the value before they store it
 * through Defaults. Enrollment and topics may also be passed to the running session, whose state
 * decides whether that happens.
 */
#include "handlers/ws_defaults.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/tokenizer.h"
#include "handlers/handler_frame.h"
#include "handlers/topic_side.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/user_msgs.h"
#include "server/clients.h"
#include "server/notify_side.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "userdata/defaults.h"
#include "userdata/enrollid.h"
#include "userdata/taskid.h"

namespace {

constexpr char kSetName[] = "Set_User_Default";
constexpr char kQueryName[] = "Query_User_Default";
constexpr int kDefaultsDetailLevel = 3;

// Engine-state notice: the session's topics changed.
constexpr uint32_t kEngineStateTopics = 9;

// The topic names are split from a work copy of the text; a longer text is
// refused as a bad topics value rather than cut.
constexpr std::size_t kTopicsTextMax = 1023;
constexpr char kTopicSeparators[] = " \t";
constexpr char kTopicQuote[] = "'";

constexpr int kTask = 0;
constexpr int kTopic = 1;
constexpr char kAnyLanguage[] = "";

// Shared by the set and the query path; routine only tells the log which of them met the unknown
// item.
int BadItem(const char* routine) {
  LogMessage(KDZAE0003W, routine, "Received invalid parameter for '%s'.", "item");
  return TQ_RC_NOT_VALID_REQUEST;
}

// Item 0: the database session works on another user from now on. Only the
// database client itself may move its session.
int RetargetDatabaseSession(const RequestFrame& frame, const char* user) {
  WsiClientRecord* record = nullptr;
  // The state list only says which clients may ask; the open_session test then narrows them to
  // database clients. The order matters, since record is read only after Client returned 0.
  if (frame.Client({kStateAttached, kStateRecognition, kStateTrainingStarted, kStateEnrollment},
                   &record) != 0 ||
      record->open_session != kSessionDatabase) {
    KEL_TRACE(Logfile::ENG, kDefaultsDetailLevel, "    %-24s %s\n", "Set_User_Default Error!",
              "Not a database client");
    return TQ_RC_NOT_VALID_REQUEST;
  }
  Session* session = sessionState();
  // With no session to move, the request counts as done and changes nothing, record->database_user
  // included.
  if (wsi_status.init_state != kInitClients || !session) return TQ_RC_OK;

  Defaults defaults;
  const char* text = nullptr;
  // No default enrollment leaves the session without one.
  defaults.Query_Enrollid(user, &text);
  const std::string enrollment = TextOrEmpty(text);
  std::string directory;
  // Serves as a check only, as the path is not used afterwards. It stands before the first setter
  // so that a user without a lock path leaves the session as it was.
  if (!User_Lock_Path(user, &directory)) return TQ_RC_BAD_USERID;

  int rc = session->setUserId(user);
  if (rc == 0) rc = session->setEnrollId(enrollment.c_str());
  if (rc != 0) return rc;
  // Written last, so the record names the new user only once the session has accepted both user
  // and enrollment. User_In_Use compares this field to find the user a database client holds.
  std::snprintf(record->database_user, sizeof record->database_user, "%s", user);
  return TQ_RC_OK;
}

// The enrollment must be known for this user before session or store is touched. The client gets
// the result of the store; the session is updated only in the kInitClients state.
int SetEnrollment(const char* user, const char* enrollment) {
  if (int rc = Known_Enrollment(kSetName, user, enrollment); rc != 0) return rc;
  if (wsi_status.init_state == kInitClients)
    if (Session* session = sessionState()) session->setEnrollId(enrollment);
  Defaults defaults;
  return defaults.Set_Enrollid(user, enrollment);
}

// Changes the stored default alone; unlike an enrollment or topics, a new task is not passed to
// the running session.
int SetTask(const char* user, const char* task) {
  Taskid tasks;
  const char* directory = nullptr;
  if (!tasks.Exists(task, kAnyLanguage, &directory, kTask)) {
    LogMessage(KDZAE0255W, kSetName, "Specified taskid '%s' does not exist.", AsText(task));
    return TQ_RC_BAD_TASKID;
  }
  Defaults defaults;
  return defaults.Set_Taskid(user, task);
}

// Every name of topics is checked (each missing one reported) before
// anything is stored.
bool TopicsExist(const char* topics) {
  char work[kTopicsTextMax + 1];
  std::memcpy(work, topics, std::strlen(topics) + 1);
  Taskid tasks;
  // Stays true when the text yields no name, so such a text passes and is stored as the user's
  // topics.
  bool all = true;
  char* cursor = work;
  while (char* name = stretok(cursor, kTopicSeparators, kTopicQuote)) {
    const char* directory = nullptr;
    if (tasks.Exists(name, kAnyLanguage, &directory, kTopic)) continue;
    LogMessage(KDZAE0256W, kSetName, "Specified topic '%s' does not exist.", AsText(name));
    KEL_TRACE(Logfile::ENG, kDefaultsDetailLevel, "    %-24s %s %s\n", "Set_User_Default Error!",
              "Can't find topic file:", name);
    all = false;
  }
  return all;
}

// *reply_user becomes the user id as the session keeps it; *loaded tells
// whether the running session took the topics up.
int SetTopics(const char* user, const char* topics, std::string* reply_user, bool* loaded) {
  // Must come before TopicsExist, which copies the text into a fixed buffer without checking its
  // length again: 1023 characters and the terminator fill its 1024 bytes, and a text of 1024
  // characters is refused here.
  if (std::strlen(topics) > kTopicsTextMax) {
    KEL_TRACE(Logfile::ENG, kDefaultsDetailLevel, "    %-24s %s\n", "Set_User_Default Error!",
              "Topics text too long");
    return TQ_RC_BAD_TASKID;
  }
  if (!TopicsExist(topics)) return TQ_RC_BAD_TASKID;

  std::string lowered = user;
  // StripLower gets the address of this pointer and may move it past the start of the buffer, so
  // the result is read from folded, not from lowered.
  char* folded = lowered.data();
  StripLower(&folded);
  *reply_user = folded;

  Defaults defaults;
  // rc reports the store alone. Whether the session took the topics is told separately through
  // *loaded, which stays false unless every condition below holds.
  const int rc = defaults.Set_Topics(user, topics);
  Session* session = sessionState();
  // Only a session in recognition that belongs to this same user is touched. The null tests have
  // to precede the comparison, and the topics are loaded only after setTopics has accepted them.
  if (wsi_status.init_state == kInitRecognition && session && session->getUserId() &&
      *reply_user == session->getUserId() && session->setTopics(topics) == 0)
    *loaded = Topic_Side().Load_User_Topics(session, topics);
  return rc;
}

int SetDefault(const RequestFrame& frame, const char* user, int item, const char* value,
               std::string* reply_user, bool* loaded) {
  // Runs ahead of the switch, so an unknown user is reported even when the item is invalid too.
  if (int rc = Known_User(kSetName, user); rc != 0) return rc;
  switch (item) {
    case kUserDefaultUserId:
      return RetargetDatabaseSession(frame, user);
    case kUserDefaultEnrollId:
      return SetEnrollment(user, value);
    case kUserDefaultTask:
      return SetTask(user, value);
    case kUserDefaultTopics:
      return SetTopics(user, value, reply_user, loaded);
    default:
      return BadItem(kSetName);
  }
}

}  // namespace

int Set_User_Default(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kSetName);
  const char* user = nullptr;
  int item = 0;
  const char* value = nullptr;
  int preset = 0;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetItemString(msg, &item, &value));
  frame.Read(TqGetRc(msg, &preset));
  KEL_TRACE(Logfile::ENG, kDefaultsDetailLevel, "    WsInt - received Set_User_Default message.\n");
  // This trace precedes the check of the reads, so user and value may still be null; TextOrEmpty
  // keeps a null from reaching %s.
  KEL_TRACE(Logfile::ENG, kDefaultsDetailLevel,
            "    WsInt - userid is: %s item is: %d item_value is: <%s>\n", TextOrEmpty(user), item,
            TextOrEmpty(value));

  const int16_t synch = frame.synch();
  // Taken before any work is done, so the reply goes to the handle that was current on entry.
  const int32_t handle = wsi_current.reply_handle;
  if (int bad = frame.ReadResult(); bad != 0)
    return spch_set_user_default_reply(handle, static_cast<int16_t>(bad), nullptr, 0, nullptr,
                                       synch);
  // A code already set in the message is returned with the request's own fields, and nothing is
  // stored.
  if (preset != 0)
    return spch_set_user_default_reply(handle, static_cast<int16_t>(preset), user, item, value,
                                       synch);

  // Starts as the id the client sent; only SetTopics replaces it, and only once the topics have
  // passed their checks.
  std::string reply_user = TextOrEmpty(user);
  bool loaded = false;
  const int rc = SetDefault(frame, TextOrEmpty(user), item, TextOrEmpty(value), &reply_user, &loaded);
  const int sent = spch_set_user_default_reply(handle, static_cast<int16_t>(rc), reply_user.c_str(),
                                               item, value, synch);
  // The notice follows the reply and goes out only when the session loaded the topics, not when
  // they were merely stored. The handler returns the result of sending the reply, not rc.
  if (loaded) Notify_Side().Notify_Engine_State(0, kEngineStateTopics, 0);
  return sent;
}

int Query_User_Default(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kQueryName);
  const char* user = nullptr;
  int item = 0;
  int preset = 0;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetItem(msg, &item));
  frame.Read(TqGetRc(msg, &preset));
  KEL_TRACE(Logfile::ENG, kDefaultsDetailLevel, "    WsInt - received Query_User_Default message\n");
  KEL_TRACE(Logfile::ENG, kDefaultsDetailLevel, "    WsInt - userid is: %s item is: %d\n", TextOrEmpty(user),
            item);

  const int16_t synch = frame.synch();
  const int32_t handle = wsi_current.reply_handle;
  int rc = frame.ReadResult();
  if (rc != 0)
    return spch_query_user_default_reply(handle, static_cast<int16_t>(rc), nullptr, 0, nullptr,
                                         synch);
  if (preset != 0)
    return spch_query_user_default_reply(handle, static_cast<int16_t>(preset), user, item, nullptr,
                                         synch);

  const char* value = nullptr;
  rc = Known_User(kQueryName, TextOrEmpty(user));
  if (rc == 0) {
    Defaults defaults;
    // A missing default or user file reads as an empty value.
    switch (item) {
      case kUserDefaultUserId:
        // Needs no lookup: the user has just passed Known_User, so the id is echoed as the client
        // wrote it.
        value = user;
        break;
      case kUserDefaultEnrollId:
        defaults.Query_Enrollid(user, &value);
        break;
      case kUserDefaultTask:
        defaults.Query_Taskid(user, &value);
        break;
      case kUserDefaultTopics:
        defaults.Query_Topics(user, &value);
        break;
      default:
        rc = BadItem(kQueryName);
    }
  }
  // Lets the client tell the two cases apart: an unset default comes back as an empty text with
  // code 0, a failed query as a null value with its error code.
  return spch_query_user_default_reply(handle, static_cast<int16_t>(rc), user, item,
                                       rc == 0 ? TextOrEmpty(value) : nullptr, synch);
}

/*
 * Gives request handlers their common opening steps and the lock around user data changes. A
 * RequestFrame takes in the header fields on construction, gathers the results of later field
 * reads, and then answers whether the client, its state and the speech focus allow the request.
 * Apart from User_Lock_Path, the checks give 0 to go on or a TQ return code that the handler can
 * put in its reply. SessionLockScope holds the session lock for as long as it lives, so it must
 * enclose the whole change.
 */
#include "handlers/handler_frame.h"

#include <cstring>

#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/focus.h"
#include "server/request_fields.h"
#include "server/server_records.h"
#include "server/session.h"
#include "userdata/enrollid.h"
#include "userdata/locks.h"
#include "userdata/userid.h"

namespace {

constexpr int kEntryLevel = 2;
constexpr int kLockCheckUser = 1;
constexpr int kNoTemporaryLock = 0;

}  // namespace

int Known_User(const char* routine, const char* user) {
  Userid users;
  if (users.Exists(user)) return 0;
  LogMessage(KDZAE0087W, routine, "Specified userid '%s' does not exist.", AsText(user));
  return TQ_RC_BAD_USERID;
}

int Known_Enrollment(const char* routine, const char* user, const char* enrollment) {
  Enrollid enrollments;
  if (enrollments.Exists(user, enrollment)) return 0;
  LogMessage(KDZAE0254W, routine, "Specified enrollid '%s' does not exist for userid '%s'.",
             AsText(enrollment), AsText(user));
  return TQ_RC_BAD_ENROLLID;
}

bool User_Lock_Path(const char* user, std::string* directory) {
  Userid users;
  const char* mapped = nullptr;
  // A path exactly as long as the array is refused too, because its terminating zero would not
  // fit. On false, directory keeps its old value.
  if (users.Map_To_Directory(user, &mapped) != 0 || !mapped ||
      std::strlen(mapped) >= sizeof ClientUserLock::path)
    return false;
  *directory = mapped;
  return true;
}

RequestFrame::RequestFrame(_SPCH_MSG* msg, const char* name) : msg_(msg), name_(name) {
  Morvind::Sequence(Trace, kEntryLevel, name);
  int synch = 0;
  int appid = 0;
  // The header reads count like any body field, so a bad synch or application id also makes
  // ReadResult answer 111.
  Read(TqGetMsgSynch(msg, &synch));
  Read(TqGetMsgAppid(msg, &appid));
  synch_ = static_cast<int16_t>(synch);
  appid_ = appid;
}

bool RequestFrame::Read(int result) {
  // Only the first non-zero result is kept; a later success does not clear it, so results 0, 5, 0
  // leave 5 to be traced.
  if (first_failure_ == 0) first_failure_ = result;
  return first_failure_ == 0;
}

int RequestFrame::ReadResult() const {
  if (first_failure_ == 0) return 0;
  TraceBadField(name_, msg_ ? static_cast<int32_t>(msg_->type()) : 0, first_failure_);
  return TQ_RC_BAD_VALUE;
}

void RequestFrame::ReservedFlags(uint32_t flags) const {
  if (flags == 0) return;
  LogMessage(KDZAE0274W, name_, "Reserved flags have been set to 0x%x by client 0x%x.", flags,
             appid_);
}

int RequestFrame::Client(std::initializer_list<int32_t> states, WsiClientRecord** record) const {
  if (record) *record = nullptr;
  int index = Find_Client(appid_);
  if (index < 0) return TQ_RC_NOT_VALID_REQUEST;
  WsiClientRecord& r = wsi_clients.records[index];
  for (int32_t state : states) {
    if (r.session_kind != state) continue;
    if (record) *record = &r;
    return 0;
  }
  return TQ_RC_NOT_VALID_REQUEST;
}

int RequestFrame::Focus() const {
  int32_t appid = wsi_current.application_id;
  // Application id 0 never passes as the owner, even when focus_owner is 0 as well; it goes to
  // Switch_Focus, where only the result 1 counts as success.
  if (appid != 0 && wsi_clients.header.focus_owner == appid) return 0;
  return Switch_Focus(appid) == 1 ? 0 : TQ_RC_NOT_VALID_REQUEST;
}

SessionLockScope::SessionLockScope(const char* routine, const WsiClientRecord& client)
    : result_(TQ_RC_USERID_BUSY), lock_(client.user_lock) {
  // The order matters: LockSession runs only for a client that holds a lock of its own. It works
  // on the copy's time, which the destructor hands back to UnlockSession.
  if (client.no_user_lock == 0 && lock_.held &&
      LockSession(lock_.path, kLockCheckUser, &lock_.time, kNoTemporaryLock) == 0) {
    result_ = 0;
    return;
  }
  Session* s = sessionState();
  LogMessage(KDZAE0279W, routine,
             "Requested userid '%s' is currently being used exclusively by another application.",
             AsText(s ? s->getUserId() : ""));
}

SessionLockScope::~SessionLockScope() {
  if (result_ == 0) UnlockSession(lock_.path, lock_.time);
}

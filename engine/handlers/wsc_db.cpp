#include "handlers/wsc_db.h"

#include "foundation/morvind.h"
#include "foundation/str_list.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/user_msgs.h"
#include "server/absent_handlers.h"
#include "server/server_records.h"
#include "userdata/language.h"
#include "userdata/userid.h"

namespace {

constexpr int kListCapacity = 32;
constexpr int kAverageText = 32;
constexpr int16_t kAllocationError = 61;

// 0, or the reader's result when the synch value does not read.
int RequestSynch(const _SPCH_MSG* msg, int16_t* synch) {
  int value = 0;
  int rc = TqGetMsgSynch(msg, &value);
  *synch = static_cast<int16_t>(value);
  return rc;
}

// Replies carry 16-bit counts.
int16_t Count(const StrLst& list) {
  return static_cast<int16_t>(list.Size() > 32767 ? 32767 : list.Size());
}

}  // namespace

int Query_Users(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Query_Users");
  int16_t synch = 0;
  if (int rc = RequestSynch(msg, &synch); rc != 0) return rc;
  StrLst ids, names, descriptions;
  int rc = 0;
  if (ids.Initialize(kListCapacity, kAverageText) != 0 ||
      names.Initialize(kListCapacity, kAverageText) != 0 ||
      descriptions.Initialize(kListCapacity, kAverageText) != 0) {
    rc = kAllocationError;
  } else {
    Userid users;
    rc = users.List(&ids, &names, &descriptions);
  }
  int16_t n = rc == 0 ? Count(ids) : 0;
  return spch_query_users_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), n,
                                n ? ids.List() : nullptr, n ? names.List() : nullptr,
                                n ? descriptions.List() : nullptr, synch);
}

int Query_Languages(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 1, "WSI Query_Languages");
  int16_t synch = 0;
  if (int rc = RequestSynch(msg, &synch); rc != 0) return rc;
  StrLst ids, descriptions;
  int rc = 0;
  if (ids.Initialize(kListCapacity, kAverageText) != 0 ||
      descriptions.Initialize(kListCapacity, kAverageText) != 0) {
    rc = kAllocationError;
  } else {
    Language languages;
    rc = languages.List(&ids, nullptr, &descriptions, nullptr);
  }
  int16_t n = rc == 0 ? Count(ids) : 0;
  return spch_query_languages_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), n,
                                    n ? ids.List() : nullptr, n ? descriptions.List() : nullptr,
                                    synch);
}

// Placeholders until the handlers are built.
int Init_Database(_SPCH_MSG*) { return TQ_RC_NOT_YET; }
int Terminate_Database(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Query_Enrollids(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Query_Tasks(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Set_User_Info(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Query_User_Info(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Set_Topics(_SPCH_MSG* msg) { return Absent_Request(msg); }
int Query_Topics(_SPCH_MSG* msg) { return Absent_Request(msg); }

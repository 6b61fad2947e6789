/*
 * Serves the requests that save a speech user into an archive, restore one from it and report the
 * size of a user's files. The handlers share one path: ReadRequest fills an ArchiveRequest, the
 * work runs only while rc is 0, and a single reply at the end echoes the request's fields with the
 * result. The handlers themselves return 0 whatever happened, so a failure reaches the client
 * through the rc in the reply.
 */
#include "handlers/wsc_uarc.h"

#include <cstdint>
#include <string>

#include "foundation/log_report.h"
#include "handlers/archive_path.h"
#include "handlers/handler_frame.h"
#include "handlers/user_archive.h"
#include "handlers/user_in_use.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "userdata/id_check.h"
#include "userdata/userid.h"

namespace {

// The request's fields; texts point into the message.
struct ArchiveRequest {
  // The empty defaults are what a reply echoes when reading fails, so it has texts to send and no
  // null pointers.
  const char* archive = "";
  const char* user = "";
  const char* enrollment = "";
  const char* language = "";  // the first of the list; "" when it is empty
  const char* script = "";
  uint32_t flags = 0;
};


// Reads the fields of 206, 208 (with_archive) or 210. On 111 every field is
// left empty for the reply.
int ReadRequest(RequestFrame& frame, bool with_archive, ArchiveRequest* r) {
  _SPCH_MSG* msg = frame.msg();
  // The fields are gathered here and copied to *r only after the whole read succeeded, so a
  // failure halfway leaves the caller's defaults untouched.
  ArchiveRequest got;
  int languages = 0;
  int scripts = 0;
  const char* const* language_list = nullptr;
  const char* const* script_list = nullptr;
  // 210 carries no archive name, so the field is skipped for it and stays empty.
  if (with_archive) frame.Read(TqGetSpeechDataArchive(msg, &got.archive));
  frame.Read(TqGetUserId(msg, &got.user));
  frame.Read(TqGetEnrollId(msg, &got.enrollment));
  frame.Read(TqGetLanguages(msg, &languages, &language_list));
  frame.Read(TqGetScripts(msg, &scripts, &script_list));
  frame.Read(TqGetFlags(msg, &got.flags));
  int rc = frame.ReadResult();
  if (rc != 0) return rc;
  got.archive = TextOrEmpty(got.archive);
  got.user = TextOrEmpty(got.user);
  got.enrollment = TextOrEmpty(got.enrollment);
  got.language = FirstText(languages, language_list);
  got.script = FirstText(scripts, script_list);
  *r = got;
  return 0;
}

}  // namespace

int Save_Speech_User(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Save_Speech_User");
  ArchiveRequest r;
  // Stays 0 in the reply when the read or the path fails before CreateArchive is reached.
  uint32_t size = 0;
  int rc = ReadRequest(frame, true, &r);
  if (rc == 0) {
    frame.ReservedFlags(r.flags);
    std::string path;
    rc = Resolve_Archive_Path("CreateArchive", r.archive, true, &path);
    if (rc == 0) rc = CreateArchive(r.user, path.c_str(), &size);
  }
  spch_save_speech_user_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), r.archive, r.user,
                              r.enrollment, r.language, r.script, r.flags, size, frame.synch());
  return 0;
}

// Checks for use of the userid before the archive path is resolved, so a busy user is refused
// whatever the archive name is.
int Restore_Speech_User(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Restore_Speech_User");
  ArchiveRequest r;
  int rc = ReadRequest(frame, true, &r);
  if (rc == 0) {
    frame.ReservedFlags(r.flags);
    // Replacing a user that a session or another engine holds would pull
    // its files from under it.
    if (User_In_Use(r.user)) {
      LogMessage(KDZAE0279W, frame.name(),
                 "Requested userid '%s' is currently being used exclusively by another application.",
                 AsText(r.user));
      Log_Archive_Refusal("ExtractArchive", r.archive ? r.archive : "",
                          std::string("user '") + r.user +
                              "' is in use (a session or another engine holds it); restore "
                              "once it is free");
      // A nonzero rc here skips both steps below: the path is not resolved and nothing is
      // extracted.
      rc = TQ_RC_USERID_BUSY;
    }
    std::string path;
    if (rc == 0) rc = Resolve_Archive_Path("ExtractArchive", r.archive, false, &path);
    if (rc == 0) rc = ExtractArchive(r.user, path.c_str());
  }
  spch_restore_speech_user_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), r.archive,
                                 r.user, r.enrollment, r.language, r.script, r.flags,
                                 frame.synch());
  return 0;
}

int Query_Speech_User_Size(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Speech_User_Size");
  ArchiveRequest r;
  // Sent as 0 with every refusal below, since only the last branch measures a directory.
  uint32_t total = 0;
  int rc = ReadRequest(frame, false, &r);
  if (rc == 0) {
    frame.ReservedFlags(r.flags);
    Userid users;
    const char* directory = nullptr;
    // "0 bytes" would read as an empty user: an id that is no user, or no
    // id at all, says so instead.
    if (userdata::CheckId(userdata::IdKind::kUser, r.user) != 0) {
      rc = TQ_RC_BAD_USERID;
    } else if (!users.Exists(r.user)) {
      LogMessage(KDZAE0087W, frame.name(), "Specified userid '%s' does not exist.", AsText(r.user));
      rc = TQ_RC_BAD_USERID;
    } else if (users.Map_To_Directory(r.user, &directory) == 0 && directory &&
               Get_Directory_Size(directory, &total) != 0) {
      // Drops whatever a failed count left behind. The rc stays 0 in this case, as it does when
      // the userid maps to no directory.
      total = 0;
    }
  }
  spch_query_speech_user_size_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), r.user,
                                    r.enrollment, r.language, r.script, r.flags, total,
                                    frame.synch());
  return 0;
}

#include <cstdint>
#include <string>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "handlers/handler_frame.h"
#include "handlers/reco_back_end.h"
#include "handlers/session_objects.h"
#include "handlers/session_switch.h"
#include "handlers/wsc_reco.h"
#include "protocol/conn_table.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/recording_end.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_checks.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "userdata/language.h"

namespace {

constexpr const char* kLanguageRoutine = "Load_Language";

uint32_t CodepageOf(const Session* session) {
  uint32_t codepage = 0;
  Language languages;
  languages.Query_Codepage(TextOrEmpty(session->getLanguage()), &codepage);
  return codepage;
}

// A language the client names must be the one its ids load: the session
// would otherwise go on in the enrollment's own and answer as if loaded.
// 0, else 103 with the trace stream saying which language the ids load.
// Ids that load nothing are left to the session's definition to refuse.
int RefusedLanguage(const std::string& user, const std::string& enrollid, const std::string& task,
                    const char* asked) {
  if (asked == nullptr || *asked == '\0') return 0;
  Enrollid enrollments;
  const char* text = nullptr;
  if (!enrollments.Exists(user.c_str(), enrollid.c_str()) ||
      enrollments.Query_Language(user.c_str(), enrollid.c_str(), &text) != 0 || text == nullptr ||
      *text == '\0' || zv_stricmp(asked, text) == 0)
    return 0;
  Language languages;
  const char* directory = nullptr;
  const bool installed = userdata::IsValidId(userdata::IdKind::kLanguage, asked) &&
                         languages.Exists(asked, &directory) != 0;
  LoggerP->Print(
      "%s: refused language '%s' for user '%s' (enrollment '%s', task '%s'): %s; that "
      "enrollment loads '%s', and another language loads with an enrollment and a task of "
      "that language",
      kLanguageRoutine, asked, user.c_str(), enrollid.c_str(), task.c_str(),
      installed ? "the enrollment is of another language" : "no such language is installed", text);
  LoggerP->Flush();
  return TQ_RC_MISMATCHED_LANGUAGE;
}

int LanguageFailed(int rc, int16_t synch) {
  return spch_load_language_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), "", "", "", 0,
                                  synch);
}

}  // namespace

int Load_Language(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kLanguageRoutine);
  const char* user = nullptr;
  const char* enrollid = nullptr;
  const char* task = nullptr;
  uint32_t connection_handle = 0;
  const char* client_language = nullptr;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetEnrollId(msg, &enrollid));
  frame.Read(TqGetTask(msg, &task));
  frame.Read(TqGetConnectionHandle(msg, &connection_handle));
  frame.Read(TqGetClientLanguage(msg, &client_language));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = frame.Client({kStateRecognition, kStateEnrollment}, &client);
  if (rc == 0 && Mic_On()) rc = TQ_RC_NOT_WHILE_MIC_ON;
  if (rc == 0 && (sessionState() == nullptr || sessionState()->getinit_dec() == 1))
    rc = TQ_RC_NOT_VALID_REQUEST;
  const std::string u = TextOrEmpty(user);
  const std::string e = TextOrEmpty(enrollid);
  const std::string t = TextOrEmpty(task);
  // Ids become directory names: checked before any path is formed.
  if (rc == 0) rc = Check_Session_Ids(kLanguageRoutine, u, e, t);
  if (rc == 0) rc = RefusedLanguage(u, e, t, client_language);
  if (rc != 0) return LanguageFailed(rc, frame.synch());

  SessionSwitch moved(client, t.c_str(), u.c_str(), e.c_str());
  Session* session = moved.session();
  // A session an earlier client ended keeps its definition but no decoder
  // session: it loads again.
  const bool defined = Session_Defined(session);
  if (defined && session->getinit_dec() == 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s (%s)\n",
              "Load_Language: Ignored duplicate request for: ", TextOrEmpty(session->getLanguage()),
              TextOrEmpty(session->getTaskId()));
    moved.Commit();
    return spch_load_language_reply(wsi_current.reply_handle, TQ_RC_OK, u.c_str(), e.c_str(),
                                    t.c_str(), CodepageOf(session), frame.synch());
  }

  // A language that fails to load leaves no session behind; one defined
  // before stays pooled, as every defined session does.
  if (!defined) moved.DiscardOnRollBack();
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s\n", "Load_Language: Loading", u.c_str(), e.c_str(),
            t.c_str());
  rc = CheckInitRequest(u.c_str(), e.c_str(), t.c_str(), nullptr, nullptr, client->session_number,
                        0, 1);
  if (rc != 0) {
    return LanguageFailed(rc, frame.synch());
  }

  const uint32_t codepage = CodepageOf(session);
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %ld\n",
            "Alphabet/Language/Codepage:", TextOrEmpty(session->getAlphabet()),
            TextOrEmpty(session->getLanguage()), static_cast<long>(codepage));
  spch_set_codepage(wsi_current.reply_handle, static_cast<int>(codepage));
  wsi_current.reco_session_used = 1;
  // Its recordings follow those made in the directory it shares.
  session->turn() = Session::Turn{};
  Make_Session_Objects(session);

  RecoBackEnd& back = Reco_Back_End();
  const char* request_id = client->connection ? client->connection->getRequestId() : "";
  if (int dc = back.Decoder_Initialize(request_id, 0, 0); dc != 0) {
    LogMessage(KDZAE0280W, kLanguageRoutine, "Failed to initialize decoder, return code %d.", dc);
    Destroy_Session_Objects(session);
    return LanguageFailed(dc, frame.synch());
  }
  session->setinit_dec(0);
  // The audio session of the language loaded first is shared: 13 is the
  // expected answer.
  double ms_per_frame = 0.0;
  if (int pap = back.Audio_Open_Session(request_id, &ms_per_frame); pap != TQ_RC_AUDIO_IN_USE) {
    // Its own decoder session only: the first language's stays open.
    back.Decoder_End_Session();
    session->setinit_dec(1);
    LogMessage(KDZAE0281W, kLanguageRoutine,
               "Failed to initialize acoustic processor, return code %d.", pap);
    Destroy_Session_Objects(session);
    return LanguageFailed(TQ_RC_AUDIO_IN_USE, frame.synch());
  }
  session->setmsecs_per_frame(ms_per_frame);
  session->setClientLanguage(client_language);
  moved.Commit();
  return spch_load_language_reply(wsi_current.reply_handle, TQ_RC_OK, u.c_str(), e.c_str(),
                                  t.c_str(), codepage, frame.synch());
}

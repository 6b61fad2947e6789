/*
 * Starts an enrollment, in which a user records the sentences of a script, either as a session of
 * its own or joined to a running recognition. StartEnrollment reads the request, settles user,
 * enrollment, script, status and task, and opens the decoder and, for a session of its own, the
 * audio. Only when nothing can refuse the start any more does it write the enrollment file, commit
 * the session switch and send the reply. A refused start sends no reply here but returns its code,
 * and Init_Enrollment then tidies the shared recording state. That state, wsi_status and
 * wsi_current, is common to all requests, which is why the order of steps matters.
 */
#include "handlers/wsc_enr.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/long_list.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "handlers/eng_trace.h"
#include "handlers/handler_frame.h"
#include "handlers/reco_back_end.h"
#include "handlers/session_objects.h"
#include "handlers/session_switch.h"
#include "handlers/wsc_binary.h"
#include "handlers/wsc_enr_internal.h"
#include "handlers/wsc_reco.h"
#include "protocol/conn_table.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/request_id.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "server/session_checks.h"
#include "server/session_dirs.h"
#include "server/wsi_direct.h"
#include "userdata/defaults.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "userdata/language.h"
#include "userdata/result_codes.h"
#include "userdata/script.h"
#include "userdata/userid.h"

namespace {

constexpr const char* kEnrollInit = "Init_Enrollment";
constexpr char kEnrollDefaultTask[] = "default_task";
constexpr char kStatusKey[] = "Status";
constexpr const char* kUnknownText = "?";
using enr::kKeepCount;
// Enrollment type bits.
constexpr int kTypeContinuous = 0x1;
constexpr int kTypeBatch = 0x2;
constexpr int kTypeMonitoredText = 0x8;
// This bit does not come from the script's type text; StartEnrollment adds it when a first session
// runs under the task its script names.
constexpr int kTypeMonitored = 0x1000;
// The enrollment directories are made for the session, no document.
constexpr int kNoDocument = -1;

// Filled field by field by the message readers. Texts may stay null when the request lacks them,
// so user, enrollment, password and directory go through TextOrEmpty, and the lists through
// FirstText.
struct EnrollInitRequest {
  const char* user = nullptr;
  const char* default_user = nullptr;
  const char* enrollid = nullptr;
  int descriptions = 0;
  const char* const* description = nullptr;
  const char* directory = nullptr;
  const char* audio = nullptr;
  const char* password = nullptr;
  int scripts = 0;
  const char* const* script = nullptr;
  uint32_t connection_handle = 0;
  const char* client_language = nullptr;
};

// An empty type text counts as "c".
int EnrollmentType(const std::string& type) {
  // A "c" anywhere wins over the other letters: "cmb" gives 0x1 alone, "mb" gives 0x8 | 0x2 = 0xA,
  // and a text with none of the three letters gives 0.
  if (type.empty() || type.find('c') != std::string::npos) return kTypeContinuous;
  int bits = 0;
  if (type.find('m') != std::string::npos) bits |= kTypeMonitoredText;
  if (type.find('b') != std::string::npos) bits |= kTypeBatch;
  return bits;
}

// A text query of the script accessor: its value, "" when it failed.
std::string ScriptText(Script& scripts,
                       int (Script::*query)(const char*, const char*, const char**),
                       const std::string& script, const std::string& directory) {
  // The query is passed as a pointer to member, so that one function serves the language,
  // alphabet, type and monitor texts. The answer is copied into a string, which keeps it whole
  // while the same accessor is asked further.
  const char* text = nullptr;
  if ((scripts.*query)(script.c_str(), directory.c_str(), &text) != 0 || text == nullptr) return "";
  return text;
}

// What a start writes into the enrollment file once it succeeds: a
// refused start leaves the file as it was.
struct StatusRepair {
  // While this is false the other fields mean nothing, and WriteStartedEnrollment leaves both
  // stored statuses alone.
  bool write = false;  // else the stored status stands
  int status = 0;
  int processed = 0;
  int percent = 0;
};

// The script's stored status, repaired: none yet becomes Recording, a
// Training left by a program that is gone becomes Failed. 0 with *status
// and the repair to write at the start's success, else the start's code.
int SettleScriptStatus(const std::string& user, const std::string& enrollid,
                       const std::string& script, int* status, StatusRepair* repair) {
  Enrollid enrollments;
  int processed = 0;
  int percent = 0;
  int rc = enrollments.Query_Script_Status(user.c_str(), enrollid.c_str(), script.c_str(), status,
                                           &processed, &percent, nullptr, nullptr);
  // The code -1 means that the script has no status in this enrollment yet, which is normal for a
  // first recording and therefore no failure.
  if (rc == -1) {
    *repair = {true, Enrollid::kRecording, 0, 0};
    *status = Enrollid::kRecording;
    return 0;
  }
  // Other codes mean that the status could not be read at all. Going on could record over a state
  // nobody knows, so the start is refused.
  if (rc != 0) {
    LogMessage(KDZAE0292W, kEnrollInit, "Failed to query script '%s' status.",
               AsText(script.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %s\n", "Init_Enrollment: Error!",
              "Unable to query script status for script", script.c_str(), "in enrollid",
              enrollid.c_str());
    return TQ_RC_BAD_ENROLLID;
  }
  if (*status == Enrollid::kTraining) {
    // StartEnrollment has already asked this for the user; asking again catches a training that
    // began since. Without a running program the stored training is dead, and its processed and
    // percent values are carried into the repair.
    if (Training_Is_Running(user.c_str())) return TQ_RC_ENROLLID_RUNNING;
    *repair = {true, Enrollid::kFailedStatus, processed, percent};
    *status = Enrollid::kFailedStatus;
  }
  return 0;
}

// The started enrollment's file: the repaired status, then description,
// script, language and alphabet. Its writes are not checked; the file is
// held across them, so that it is written (and synced) once.
void WriteStartedEnrollment(const std::string& user, const std::string& enrollid,
                            const std::string& script, const std::string& description,
                            const std::string& language, const std::string& alphabet,
                            const StatusRepair& repair) {
  Enrollid enrollments;
  // Opening the file for reading and writing holds it for the calls below, which would otherwise
  // each work on the file by themselves.
  enrollments.Open(user.c_str(), enrollid.c_str(), kStanzaReadWrite | kStanzaSafeWrite, 1);
  if (repair.write) {
    // The repair knows only processed and percent; kKeepCount leaves the other two stored counts
    // as they are.
    enrollments.Set_Script_Status(user.c_str(), enrollid.c_str(), script.c_str(), repair.status,
                                  repair.processed, repair.percent, kKeepCount, kKeepCount);
    enrollments.Set_Status(user.c_str(), enrollid.c_str(), repair.status, kStatusKey);
  }
  // A request without a description keeps the stored one instead of blanking it.
  if (!description.empty())
    enrollments.Set_Description(user.c_str(), enrollid.c_str(), description.c_str());
  enrollments.Set_Script(user.c_str(), enrollid.c_str(), script.c_str());
  enrollments.Set_Language(user.c_str(), enrollid.c_str(), language.c_str());
  enrollments.Set_Alphabet(user.c_str(), enrollid.c_str(), alphabet.c_str());
  // The result of Open is not looked at, so the file is closed only if it is really held.
  if (enrollments.Holding()) enrollments.Close();
}

// The enrollment's space estimates in bytes and the free space for training.
struct EnrollSpace {
  uint32_t recording = 0;
  uint32_t training = 0;
  uint32_t mic_on = 0;
  uint32_t free = 0;
  // Counts utterances, not bytes. It stays 0 when the recordings cannot be read, and the estimate
  // then covers the whole script.
  int recorded = 0;
};

// Turns the script's estimates from megabytes into bytes and reduces the recording part to what is
// still to be read. It takes the script length from the session and the closed flag from
// wsi_current, so both must be set before the call.
EnrollSpace EstimateSpace(const std::string& script, const std::string& directory,
                          const Session& session) {
  EnrollSpace space;
  double recording = 0.0;
  double training = 0.0;
  double mic_on = 0.0;
  Script scripts;
  // The three values start at 0.0, so an estimate the query does not fill counts as no space
  // needed.
  scripts.Query_Estimated(script.c_str(), directory.c_str(), &recording, &training, &mic_on);
  const int length = session.getScriptLength();
  // A closed recording takes no more sentences, so its recording space stays 0, and a length below
  // 1 has nothing to share out.
  if (!wsi_current.recording_closed && length >= 1) {
    LongLst recorded;
    if (recorded.Initialize(length) == 0 &&
        scripts.Query_Recorded(script.c_str(), TextOrEmpty(session.getEnrollId()),
                               session.getCepDirectory(), length, &recorded, nullptr) == 0)
      space.recorded = recorded.Size();
    // With 30 megabytes for 100 sentences and 40 recorded, 18 megabytes remain, which is 18874368
    // bytes.
    space.recording = Megabytes_To_Bytes(Prorated_Recording(recording, length, space.recorded));
  }
  space.training = Megabytes_To_Bytes(training);
  space.mic_on = Megabytes_To_Bytes(mic_on);
  // Free space is measured where SPCH_TRN points, as that is where the training needs it.
  space.free = GetFreeDiskSpace(sysvget(SPCH_TRN));

  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    eng_trace::Header("WsInt - Enrollment Space Estimates");
    const struct {
      const char* label;
      int32_t value;
    } lines[] = {{"Utterances Recorded", space.recorded},
                 {"Prorated Recording", static_cast<int32_t>(space.recording)},
                 {"Training", static_cast<int32_t>(space.training)},
                 {"Mic On", static_cast<int32_t>(space.mic_on)},
                 {"Free Disk Space", static_cast<int32_t>(space.free)}};
    for (const auto& l : lines) KEL_TRACE(Logfile::ENG, 1, "    %-24s %d\n", l.label, l.value);
    KEL_TRACE(Logfile::ENG, 1, "\n");
  }
  return space;
}

}  // namespace

// Scales the estimate by the share of sentences still to be recorded. A length below 1 gives 0,
// which also keeps the division from a zero divisor. More recordings than sentences make the
// result negative, and Megabytes_To_Bytes turns that into 0.
long double Prorated_Recording(long double megabytes, int length, int recorded) {
  if (length < 1) return 0.0L;
  return megabytes * static_cast<long double>(length - recorded) / static_cast<long double>(length);
}

// Converts with limits at both ends, because casting a floating value outside the range of
// uint32_t is undefined. 1.5 megabytes give 1572864 bytes; 4096 megabytes would be 4294967296, one
// more than fits, and give UINT32_MAX.
uint32_t Megabytes_To_Bytes(long double megabytes) {
  constexpr long double kBytesPerMegabyte = 1048576.0L;
  constexpr long double kMost = 4294967295.0L;
  const long double bytes = megabytes * kBytesPerMegabyte;
  // Not a number, or below 0: nothing.
  if (!(bytes > 0.0L)) return 0;
  if (bytes >= kMost) return UINT32_MAX;
  return static_cast<uint32_t>(bytes);
}

namespace {

// Each refusal returns a code at once, so what a step has opened must be undone before a later
// step returns. The variable first, settled early, separates a start of its own from a join all
// the way down.
int StartEnrollment(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kEnrollInit);
  EnrollInitRequest q;
  frame.Read(TqGetUserId(msg, &q.user));
  frame.Read(TqGetDefaultUserid(msg, &q.default_user));
  frame.Read(TqGetEnrollId(msg, &q.enrollid));
  frame.Read(TqGetDescriptions(msg, &q.descriptions, &q.description));
  frame.Read(TqGetDirectory(msg, &q.directory));
  frame.Read(TqGetAudioSource(msg, &q.audio));
  frame.Read(TqGetPassword(msg, &q.password));
  frame.Read(TqGetScripts(msg, &q.scripts, &q.script));
  frame.Read(TqGetConnectionHandle(msg, &q.connection_handle));
  frame.Read(TqGetClientLanguage(msg, &q.client_language));
  // An unreadable request leaves before shared state is touched.
  if (int rc = frame.ReadResult(); rc != 0) return rc;

  // The enrollment state lives in single global records, so a second enrollment would overwrite
  // that of the running one.
  if (wsi_status.init_state == kInitEnrollment) {
    LogMessage(KDZAE0285W, kEnrollInit, "Concurrent enrollment sessions not supported.");
    LoggerP->Print("%s: refused the enrollment: another enrollment runs; one runs at a time",
                   kEnrollInit);
    LoggerP->Flush();
    return TQ_RC_NOT_VALID_REQUEST;
  }
  // True unless a recognition is running. It is taken now because init_state changes at the end,
  // and the later steps must keep to one view.
  const bool first = wsi_status.init_state != kInitRecognition;
  const int index = Find_Client(frame.appid());
  // The index is tested first because a client that was not found has no record to look at. The
  // state must be exactly attached: a client with a session open has another one.
  const bool attached = index >= 0 && wsi_clients.records[index].session_kind == kStateAttached;
  if (!attached || (wsi_parms.services_mask & kServiceEnroll) == 0) {
    LoggerP->Print("%s: refused the enrollment: %s", kEnrollInit,
                   index < 0   ? "the client is not attached"
                   : !attached ? "the client has a session open already; end it first"
                               : "the engine's configuration leaves the enrollment service out");
    LoggerP->Flush();
    return TQ_RC_NOT_VALID_REQUEST;
  }
  WsiClientRecord& client = wsi_clients.records[index];

  // Only the first script and the first description of the request are used.
  const std::string script = FirstText(q.scripts, q.script);
  const std::string description = FirstText(q.descriptions, q.description);
  if (script.empty()) {
    LogMessage(KDZAE0286W, kEnrollInit, "No script has been specified.");
    return TQ_RC_BAD_SCRIPT;
  }

  // The ids are settled before the session is taken from the pool: a
  // joining client with empty ids joins the running session itself.
  std::string user = TextOrEmpty(q.user);
  std::string enrollid = TextOrEmpty(q.enrollid);
  std::string running_task;
  // For a start of its own the user is the first text that is not empty among the request's user,
  // the request's default user and the engine's stored default. An enrollment id that is still
  // empty after the defaults is refused further down.
  if (first) {
    if (user.empty()) user = TextOrEmpty(q.default_user);
    if (user.empty()) {
      if (int rc = Find_Default_Userid(&user); rc != 0) {
        LogMessage(KDZAE0273W, kEnrollInit, "No userid has been specified.");
        return rc;
      }
    }
    if (enrollid.empty()) {
      Defaults defaults;
      const char* text = nullptr;
      if (defaults.Query_Enrollid(user.c_str(), &text) == 0 && text) enrollid = text;
    }
  } else {
    // A join fills empty ids from the running session. The running task is kept as well, since a
    // script that asks for the default task will record under it.
    const Session* running = Running_Session();
    if (running) {
      if (user.empty()) user = TextOrEmpty(running->getUserId());
      if (enrollid.empty()) enrollid = TextOrEmpty(running->getEnrollId());
      running_task = TextOrEmpty(running->getTaskId());
    }
  }
  // Asked only now, because the user may have come from a default or from the running session.
  if (Training_Is_Running(user.c_str())) {
    LogMessage(KDZAE0287W, kEnrollInit,
               "Enrollment session not supported while training is running.");
    LoggerP->Print(
        "%s: refused the enrollment of user '%s': a training of that user runs; "
        "enroll once it ended",
        kEnrollInit, user.c_str());
    LoggerP->Flush();
    return TQ_RC_USERID_BUSY;
  }

  // Ids become directory and file names: checked before any path is formed.
  // An empty enrollment id is refused below, with its own message.
  using userdata::IdKind;
  if (!userdata::IsValidId(IdKind::kUser, user.c_str())) {
    LogMessage(KDZAE0087W, kEnrollInit, "Specified userid '%s' does not exist.",
               AsText(user.c_str()));
    return TQ_RC_BAD_USERID;
  }
  if (!enrollid.empty() && !userdata::IsValidId(IdKind::kEnrollment, enrollid.c_str())) {
    LogMessage(KDZAE0254W, kEnrollInit, "Specified enrollid '%s' does not exist for userid '%s'.",
               AsText(enrollid.c_str()), AsText(user.c_str()));
    return TQ_RC_BAD_ENROLLID;
  }
  if (!userdata::IsValidId(IdKind::kScript, script.c_str())) {
    LogMessage(KDZAE0289W, kEnrollInit, "Specified script '%s' does not exist.",
               AsText(script.c_str()));
    return TQ_RC_BAD_SCRIPT;
  }

  // Moves the client to the session it will enroll in. The move is confirmed by Commit near the
  // end, so a return before that leaves it unconfirmed. A first start passes no task, as that is
  // settled only later.
  SessionSwitch moved(&client, first ? "" : running_task.c_str(), user.c_str(), enrollid.c_str(),
                      first ? nullptr : Running_Session());
  Session* session = moved.session();
  session->setSessionDir(client.session_number);
  // Must come before the id is read from the connection just below; a client without a connection
  // works with an empty id.
  SetRequestId(client.connection, frame.appid(), frame.synch());
  const char* request_id = client.connection ? client.connection->getRequestId() : "";

  eng_trace::Header("WsInt - Enrollment Request");
  eng_trace::InfoLine("Userid", user.c_str());
  eng_trace::InfoLine("Enrollid", enrollid.c_str());
  eng_trace::InfoLine("Description", description.c_str());
  eng_trace::InfoLine("Script", script.c_str());
  KEL_TRACE(Logfile::ENG, 1, "\n");

  RecoBackEnd& back = Reco_Back_End();
  if (first) {
    // A session of its own starts from a closed back end: a recording still open is ended first,
    // then the decoder and the audio are closed.
    RecoStops stops(back);
    End_Recording(RecordingEnd::kSessionEnds, stops);
    // These flags read the other way round: 0 stands for an open decoder or audio session and 1
    // for a closed one, as the settings after each open and close show.
    if (session->getinit_dec() != 1) {
      back.Decoder_Close_Session();
      Destroy_Session_Objects(session);
    }
    if (session->getinit_pap() != 1) back.Audio_Close_Session();
    // Both flags now say closed, so a refusal further down does not leave them claiming sessions
    // that were just ended.
    session->setinit_pap(1);
    session->setinit_dec(1);
    wsi_status.recognizer_initialised = 0;
    if (int rc = Known_User(kEnrollInit, user.c_str()); rc != 0) {
      return rc;
    }
    // A join is not checked here; an empty enrollment id there fails at the query for its
    // language.
    if (enrollid.empty()) {
      LogMessage(KDZAE0288W, kEnrollInit, "No enrollid has been specified.");
      return TQ_RC_BAD_ENROLLID;
    }
  }

  {
    Userid users;
    // Applies to joins too. An absent password is checked as an empty one, so whether that will do
    // is up to Verify_Password.
    if (!users.Verify_Password(user.c_str(), TextOrEmpty(q.password))) {
      LogMessage(KDZAE0257W, kEnrollInit, "Specified password is not valid.");
      return TQ_RC_BAD_PASSWORD;
    }
  }
  // A description of more than one line is refused before anything is written.
  if (description.find('\n') != std::string::npos) {
    return TQ_RC_BAD_DESCRIPTION;
  }

  // The enrollment's language names the script's directory.
  std::string enroll_language;
  {
    Enrollid enrollments;
    const char* text = nullptr;
    // A missing enrollment file is not waited for as the store's reads
    // would: it fails the same way at once.
    const bool exists = enrollments.Exists(user.c_str(), enrollid.c_str()) != 0;
    const int rc = exists ? enrollments.Query_Language(user.c_str(), enrollid.c_str(), &text)
                          : userdata::kFileOpenError;
    if (rc != 0) {
      LogMessage(KDZAE0086W, kEnrollInit, "No language specified in enrollid '%s' for userid '%s'.",
                 AsText(enrollid.c_str()), AsText(user.c_str()));
      // The code is that of a request out of place: the trace stream says
      // what is wrong with the enrollment.
      if (exists)
        LoggerP->Print("%s: refused the enrollment of user '%s': enrollment '%s': %s", kEnrollInit,
                       user.c_str(), enrollid.c_str(),
                       Enrollment_File_Fault(user.c_str(), enrollid.c_str()).c_str());
      else
        LoggerP->Print(
            "%s: refused the enrollment of user '%s': the user has no enrollment "
            "'%s' (tqcli enrollids %s lists them; add-enrollid adds one)",
            kEnrollInit, user.c_str(), enrollid.c_str(), user.c_str());
      LoggerP->Flush();
      return TQ_RC_NOT_VALID_REQUEST;
    }
    enroll_language = TextOrEmpty(text);
  }
  // This language was read from a file, not from the request, so it gets the same check as the ids
  // before it helps to find the script.
  if (!userdata::IsValidId(IdKind::kLanguage, enroll_language.c_str())) {
    LogMessage(KDZAE0138W, kEnrollInit, "Specified language '%s' is not installed.",
               AsText(enroll_language.c_str()));
    // An empty language points to a fault in the enrollment file, which is looked up for the
    // trace; a filled one is reported by its name.
    if (enroll_language.empty())
      LoggerP->Print("%s: refused the enrollment of user '%s': enrollment '%s': %s", kEnrollInit,
                     user.c_str(), enrollid.c_str(),
                     Enrollment_File_Fault(user.c_str(), enrollid.c_str()).c_str());
    else
      LoggerP->Print(
          "%s: refused the enrollment of user '%s': enrollment '%s' names language "
          "'%s', which is not installed",
          kEnrollInit, user.c_str(), enrollid.c_str(), enroll_language.c_str());
    LoggerP->Flush();
    return TQ_RC_BAD_LANGUAGE;
  }
  std::string script_dir;
  Script scripts;
  {
    const char* dir = nullptr;
    if (!scripts.Exists(script.c_str(), enroll_language.c_str(), &dir)) {
      LogMessage(KDZAE0289W, kEnrollInit, "Specified script '%s' does not exist.",
                 AsText(script.c_str()));
      return TQ_RC_BAD_SCRIPT;
    }
    // Copied, because the directory is used for the queries that follow and again when the script
    // is opened.
    script_dir = TextOrEmpty(dir);
  }

  // The enrollment's language found the script, but from here on the script's own language and
  // alphabet count: they choose the code page and are written into the enrollment file, as "?"
  // when the script gives none.
  std::string language = ScriptText(scripts, &Script::Query_Language, script, script_dir);
  std::string alphabet = ScriptText(scripts, &Script::Query_Alphabet, script, script_dir);
  if (language.empty()) language = kUnknownText;
  if (alphabet.empty()) alphabet = kUnknownText;
  int sentences = 0;
  int increment = 0;
  // A size that cannot be read is treated like an empty script and refused with the same message.
  if (scripts.Query_Size(script.c_str(), script_dir.c_str(), &sentences, &increment) != 0)
    sentences = 0;
  if (sentences < 1) {
    LogMessage(KDZAE0290W, kEnrollInit, "Specified script '%s' contains no sentences.",
               AsText(script.c_str()));
    return TQ_RC_BAD_SCRIPT;
  }
  int type = EnrollmentType(ScriptText(scripts, &Script::Query_Type, script, script_dir));
  // Cleared before the status is looked at, so that a closed recording from an earlier enrollment
  // does not carry over.
  wsi_current.recording_closed = 0;

  int status = 0;
  StatusRepair repair;
  // Nothing is written yet; the repair is only kept until the start has succeeded.
  if (int rc = SettleScriptStatus(user, enrollid, script, &status, &repair); rc != 0) {
    return rc;
  }
  // A failed training means that the script was recorded already, so recording stays closed and
  // EstimateSpace asks no recording space for it.
  if (status == Enrollid::kFailedStatus) wsi_current.recording_closed = 1;

  // The store answers an absent monitor task with an empty text.
  const std::string monitor = ScriptText(scripts, &Script::Query_Monitor, script, script_dir);
  if (monitor.empty()) {
    LogMessage(KDZAE0293W, kEnrollInit, "No task specified in script '%s'.",
               AsText(script.c_str()));
    LoggerP->Print("%s: refused the enrollment of user '%s': script '%s' names no task",
                   kEnrollInit, user.c_str(), script.c_str());
    LoggerP->Flush();
    return TQ_RC_SERVER_ERROR;
  }
  std::string task;
  // The text "default_task" stands for no particular task. A first start then takes the user's
  // default and is refused without one, while a join takes the task that is running.
  if (monitor == kEnrollDefaultTask) {
    if (first) {
      Defaults defaults;
      const char* default_task = nullptr;
      if (defaults.Query_Taskid(user.c_str(), &default_task) == 0 && default_task)
        task = default_task;
      // A new user has no default task: say what is missing and how to
      // set it, not only that the session was refused.
      if (task.empty()) {
        LoggerP->Print(
            "%s: refused the enrollment of user '%s': script '%s' records under the user's "
            "default task, and user '%s' has none; set one (e.g. tqcli set-default %s task "
            "TASK, a task of language '%s') and start again",
            kEnrollInit, user.c_str(), script.c_str(), user.c_str(), user.c_str(),
            enroll_language.c_str());
        LoggerP->Flush();
        return TQ_RC_SERVER_ERROR;
      }
    } else {
      task = running_task;
    }
  } else {
    // A monitored enrollment runs under its script's task, alone.
    task = monitor;
    // A join keeps its type without this bit, so it does not shut recognizers out.
    if (first) type |= kTypeMonitored;
  }
  // An empty task can get here only from a join whose running session names none; it skips this
  // check and is left to CheckInitRequest.
  if (!task.empty() && !userdata::IsValidId(IdKind::kTask, task.c_str())) {
    LogMessage(KDZAE0258W, kEnrollInit, "Specified taskid '%s' does not exist in language '%s'.",
               AsText(task.c_str()), AsText(enroll_language.c_str()));
    return TQ_RC_BAD_TASKID;
  }

  // Defines the session from the settled ids. It needs the final type and task, so it has to
  // follow the choices above.
  if (int rc = CheckInitRequest(user.c_str(), enrollid.c_str(), task.c_str(), nullptr, q.audio,
                                client.session_number, type, first ? 1 : 0);
      rc != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "Init_Enrollment: Error!",
              "Invalid taskid specified", task.empty() ? "<Undefined>" : task.c_str());
    LoggerP->Print(
        "%s: refused the enrollment of user '%s' (enrollment '%s', task '%s'): its session "
        "could not be defined (code %d); the message log says why",
        kEnrollInit, user.c_str(), enrollid.c_str(), task.empty() ? "<Undefined>" : task.c_str(),
        rc);
    LoggerP->Flush();
    // The code is translated for the client. A bad task id, for instance, becomes
    // TQ_RC_NOT_VALID_REQUEST for a join but TQ_RC_SERVER_ERROR for a first start; failures of
    // other kinds give the server error in both cases.
    const bool unknown_id =
        rc == TQ_RC_BAD_USERID || rc == TQ_RC_BAD_ENROLLID || rc == TQ_RC_BAD_TASKID;
    return !first && unknown_id ? TQ_RC_NOT_VALID_REQUEST : TQ_RC_SERVER_ERROR;
  }

  eng_trace::Header("WsInt - Monitored Enrollment");
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n\n", "Taskid", task.c_str());
  // The type decides what a recording keeps (flag 8: its cepstra); the
  // front end may raise it when the trainer cannot adapt online.
  session->setenroll_type(type);
  // EstimateSpace reads the length back from the session, so it must be set before that call.
  session->setScriptId(script.c_str());
  session->setScriptLength(sentences);
  uint32_t codepage = 0;
  {
    Language languages;
    // The result is not checked: the code page stays 0 if the query does not fill it.
    languages.Query_Codepage(language.c_str(), &codepage);
  }
  KEL_TRACE(Logfile::ENG, 1, "\n    %-24s %s %s %d\n\n",
            "Init_Enrollment: Alphabet/Language/Codepage:", TextOrEmpty(session->getAlphabet()),
            language.c_str(), static_cast<int>(codepage));
  // Sets the code page on the reply handle before the reply is made there.
  spch_set_codepage(wsi_current.reply_handle, static_cast<int>(codepage));

  // Each enrollment reads from its own start; a recognizer it joined goes
  // on counting its own.
  session->turn().sentence = 0;
  session->turn().last_completed = 0;
  if (first) {
    wsi_parms.save_all = 1;
    // The directories are made before the decoder opens, so this failure has no decoder session to
    // undo.
    if (Make_Enroll_Directory(user.c_str(), script.c_str(), type, kNoDocument) != 0) {
      return TQ_RC_SERVER_FILE_OPEN_ERROR;
    }
    Make_Enrollment_Objects(session);
    // The second argument tells a session of its own (0) from a join (1).
    if (int dc = back.Decoder_Initialize(request_id, 0, type); dc != 0) {
      LogMessage(KDZAE0280W, kEnrollInit, "Failed to initialize decoder, return code %d.", dc);
      LoggerP->Print(
          "%s: refused the enrollment of user '%s': the decoder could not open its "
          "session with task '%s' (code %d); the message log says why",
          kEnrollInit, user.c_str(), task.c_str(), dc);
      LoggerP->Flush();
      // The decoder flag still says closed, and the cleanup of a later first start skips the
      // objects of such a session, so they are destroyed here.
      Destroy_Session_Objects(session);
      return TQ_RC_BAD_DECO;
    }
    session->setinit_dec(0);
    SetRecoParms(user.c_str(), enrollid.c_str());
    double ms_per_frame = 0.0;
    // When the audio fails, the decoder opened just before is closed again and its flag set back
    // to 1. The client gets the audio's own code.
    if (int pap = back.Audio_Open_Session(request_id, &ms_per_frame); pap != 0) {
      back.Decoder_Close_Session();
      session->setinit_dec(1);
      LogMessage(KDZAE0281W, kEnrollInit,
                 "Failed to initialize acoustic processor, return code %d.", pap);
      return pap;
    }
    session->setinit_pap(0);
    session->setmsecs_per_frame(ms_per_frame);
    Forget_Refused_Input_Switch();
    Forget_Input_Switches(session);
  } else {
    if (int rc = Make_Enroll_Directory(user.c_str(), script.c_str(), type, kNoDocument); rc != 0) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d\n", "Init_Enrollment: Error!",
                "Failed creating enrollment directory, rc = ", rc);
      return TQ_RC_SERVER_FILE_OPEN_ERROR;
    }
    // A join opens only the decoder side; the audio session and its frame time remain those of the
    // running recognition.
    if (int dc = back.Decoder_Initialize(request_id, 1, type); dc != 0) {
      LogMessage(KDZAE0280W, kEnrollInit, "Failed to initialize decoder, return code %d.", dc);
      Log_Refused_Join(kEnrollInit, "enrollment", user, enrollid, task, dc);
      return TQ_RC_BAD_DECO;
    }
    // A recognizer's session has no script accessor of its own yet.
    if (session->getScript() == nullptr) session->setScript(new Script());
  }

  // The accessor is used without a null test: a join has made sure of one just above, and a first
  // start relies on Make_Enrollment_Objects for it.
  if (session->getScript()->Open_For_Enroll(script.c_str(), script_dir.c_str()) != 0) {
    LogMessage(KDZAE0004W, kEnrollInit, "Failed to open file '%s'.", AsFileName(script.c_str()));
    return TQ_RC_BAD_SCRIPT;
  }

  // Comes after the script length and the closed flag are settled. Its estimate for an open
  // microphone becomes the least free space the engine works with.
  const EnrollSpace space = EstimateSpace(script, script_dir, *session);
  wsi_parms.min_free_space = space.mic_on;

  // Nothing below refuses the start, so the file is changed only for an enrollment that really
  // runs.
  WriteStartedEnrollment(user, enrollid, script, description, language, alphabet, repair);
  moved.Commit();
  Set_Open_Session(&client, kSessionEnrollment);
  client.session_kind = kStateEnrollment;
  // Recognizers stay out of it while this client runs it.
  client.monitored = (type & kTypeMonitored) != 0 ? 1 : 0;
  // From here on a further enrollment is refused at the top, and Init_Enrollment knows that the
  // recording state belongs to this one.
  wsi_status.init_state = kInitEnrollment;
  session->setClientLanguage(q.client_language);
  // The microphone estimate is not part of the reply; it stays in the engine as min_free_space.
  spch_init_enrollment_reply(wsi_current.reply_handle, TQ_RC_OK, session->getSessionPath(),
                             session->getLanguage(), TextOrEmpty(q.directory), sentences,
                             static_cast<int32_t>(space.recording),
                             static_cast<int32_t>(space.training), static_cast<int32_t>(space.free),
                             codepage, frame.synch());
  // A join leaves this out, because the session it entered is in use already.
  if (first) {
    Begin_Session_Use(client, *session);
  }
  return 0;
}

}  // namespace

// Wraps StartEnrollment so that its many refusals share one cleanup, and passes its code on
// unchanged.
int Init_Enrollment(_SPCH_MSG* msg) {
  const int rc = StartEnrollment(msg);
  // A start that failed opened no enrollment: a closed recording it found
  // belongs to none (a refused second enrollment leaves the running one's).
  if (rc != 0 && wsi_status.init_state != kInitEnrollment) wsi_current.recording_closed = 0;
  return rc;
}

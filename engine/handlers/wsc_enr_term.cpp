// The end of an enrollment's recording (TQ_TERMINATE_ENROLLMENT, reached
// through the server's termination frame): the script's counts, the
// normalisation state, the checks before training, and the start of the
// training program.
#include <sys/statvfs.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/long_list.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/trainer.h"
#include "handlers/eng_trace.h"
#include "handlers/handler_frame.h"
#include "handlers/reco_back_end.h"
#include "handlers/training_launch.h"
#include "handlers/wsc_enr.h"
#include "handlers/wsc_enr_internal.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/notify_side.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "server/session_hooks.h"
#include "server/trainer_record.h"
#include "server/utterance_in_flight.h"
#include "userdata/enrollid.h"
#include "userdata/script.h"

namespace {

constexpr const char* kTerminate = "Terminate_Enrollment";
constexpr char kStatusStanza[] = "Status";
constexpr char kDefaultProgram[] = "train";
constexpr char kCleanupScript[] = "cleantrn.scr";
constexpr char kTrainingOutput[] = "train.log";
constexpr int kInitialRecorded = 50;
using enr::kKeepCount;
constexpr long double kBytesPerMegabyte = 1048576.0L;
// The launch pipe answers at the exec; this only bounds the wait.
constexpr int kStartWaitMs = 5000;
// Recognition and the database, no enrollment, while training runs.
constexpr uint32_t kServicesWhileTraining = kServiceRecognize | kServiceDatabase;

int Reply(int rc, uint32_t required, uint32_t free_space, int16_t synch) {
  return spch_terminate_enrollment_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                         static_cast<int32_t>(required),
                                         static_cast<int32_t>(free_space), synch);
}

uint32_t Saturate32(long double bytes) {
  if (!(bytes > 0.0L)) return 0;
  if (bytes >= 4294967295.0L) return UINT32_MAX;
  return static_cast<uint32_t>(bytes);
}

// Free bytes of the file system holding path, in 64 bits (0 when it cannot
// be queried).
uint64_t FreeBytes(const char* path) {
  struct statvfs st;
  if (::statvfs(path && *path ? path : ".", &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_frsize) * static_cast<uint64_t>(st.f_bfree);
}

// The recorded sentences <enrollment>.NNN of directory, 1 <= NNN <= limit,
// with the sum of their sizes; false when the lists cannot be had.
struct Recorded {
  LongLst numbers;
  LongLst sizes;
  int64_t bytes = 0;
};

bool ListRecorded(const char* script, const char* enrollment, const char* directory, int limit,
                  Recorded* out) {
  if (out->numbers.Initialize(kInitialRecorded) != 0 ||
      out->sizes.Initialize(kInitialRecorded) != 0)
    return false;
  out->bytes = 0;
  if (directory == nullptr || limit < 1) return true;
  Script scripts;
  if (scripts.Query_Recorded(script, enrollment, directory, limit, &out->numbers, &out->sizes) != 0)
    return false;
  for (int i = 0; i < out->sizes.Size(); ++i)
    if (out->sizes.Member(i) > 0) out->bytes += out->sizes.Member(i);
  return true;
}

// What the script's status held before the end, for the status writes
// around the launch.
struct ScriptProgress {
  int processed = 0;
  int percent = 0;
};

// The script's counts after the recording: the trainer's words while it
// adapts (its count then starts again), else the sentences on disk.
ScriptProgress UpdateScriptCounts(Session& session, int sentences_on_disk) {
  const char* user = TextOrEmpty(session.getUserId());
  const char* enrollment = TextOrEmpty(session.getEnrollId());
  const char* script = TextOrEmpty(session.getScriptId());
  Enrollid enrollments;
  int status = 0;
  ScriptProgress progress;
  int count = 0;
  const bool read = enrollments.Query_Script_Status(user, enrollment, script, &status,
                                                    &progress.processed, &progress.percent, &count,
                                                    nullptr) == 0;
  int64_t recorded = sentences_on_disk;
  if (Trainer* trainer = session.getTrainer(); trainer != nullptr && trainer->mode != Trainer::kOff) {
    recorded = static_cast<int64_t>(read ? count : 0) + trainer->words;
    trainer->words = 0;
  }
  if (!read) {
    status = Enrollid::kRecording;
    progress = {};
  }
  if (recorded > INT32_MAX) recorded = INT32_MAX;
  if (recorded < 0) recorded = 0;
  enrollments.Set_Script_Status(user, enrollment, script, status, progress.processed,
                                progress.percent, static_cast<int>(recorded), kKeepCount);
  return progress;
}

void Disengage(WsiClientRecord& client) {
  Notify_Side().Remove_Client_From_Notify(client.appid);
}

// The client's enrollment is over; a recording it found closed is no
// later client's business. It leaves the enrollment's session as a detach
// would: the last client's leaving ends the session, so that nothing counts
// it as running any more.
void LeaveEnrollment(WsiClientRecord& client, int32_t state) {
  client.session_kind = state;
  wsi_current.recording_closed = 0;
  Enrollment_Left(static_cast<int>(&client - wsi_clients.records));
}

int InvalidOptions(WsiClientRecord& client, int16_t synch) {
  LogMessage(KDZAE0003W, kTerminate, "Received invalid parameter for '%s'.", "options");
  LeaveEnrollment(client, kStateAttached);
  return Reply(TQ_RC_BAD_VALUE, 0, 0, synch);
}

// The enrollment and its script fail after a start that did not happen.
// A script just put into training has no status file to read yet: it
// keeps the progress read before the end.
void MarkFailed(const Session& session, const ScriptProgress& before) {
  const char* user = TextOrEmpty(session.getUserId());
  const char* enrollment = TextOrEmpty(session.getEnrollId());
  const char* script = TextOrEmpty(session.getScriptId());
  Enrollid enrollments;
  enrollments.Set_Status(user, enrollment, Enrollid::kFailedStatus, kStatusStanza);
  int status = 0;
  int processed = 0;
  int percent = 0;
  if (enrollments.Query_Script_Status(user, enrollment, script, &status, &processed, &percent,
                                      nullptr, nullptr) != 0) {
    processed = before.processed;
    percent = before.percent;
  }
  enrollments.Set_Script_Status(user, enrollment, script, Enrollid::kFailedStatus, processed,
                                percent, kKeepCount, kKeepCount);
}

// A program key names a file of SPCH_BIN, nothing else.
bool IsBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void TraceSpace(int64_t count_space, int64_t cep_bytes, int64_t bsf_bytes, double cep_multiplier,
                double bsf_multiplier, double fixed_space, long double required,
                uint64_t free_space) {
  if (!LoggerP->Enabled(Logfile::ENG, 1)) return;
  const struct {
    const char* label;
    int64_t value;
  } counts[] = {{"Count Space", count_space}, {"Cep Space", cep_bytes}, {"Baseform Space", bsf_bytes}};
  for (const auto& c : counts)
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %lld\n", c.label, static_cast<long long>(c.value));
  const struct {
    const char* label;
    double value;
  } factors[] = {{"Cep Multiplier", cep_multiplier},
                 {"Baseform Multiplier", bsf_multiplier},
                 {"Fixed Space", fixed_space}};
  for (const auto& f : factors) KEL_TRACE(Logfile::ENG, 1, "    %-24s %f\n", f.label, f.value);
  const long double most = 9.0e18L;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %lld\n", "Required Space",
            static_cast<long long>(required < most ? required : most));
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %llu\n", "Free Space",
            static_cast<unsigned long long>(free_space));
}

}  // namespace

long double Training_Required_Space(double fixed_megabytes, double cep_multiplier,
                                    int64_t cep_bytes, double bsf_multiplier, int64_t bsf_bytes,
                                    int64_t count_space) {
  return static_cast<long double>(fixed_megabytes) * kBytesPerMegabyte +
         static_cast<long double>(bsf_multiplier) * static_cast<long double>(bsf_bytes) +
         static_cast<long double>(cep_multiplier) * static_cast<long double>(cep_bytes) +
         static_cast<long double>(count_space);
}

std::vector<std::string> Training_Arguments(const TrainingCommand& c) {
  std::vector<std::string> argv = {c.bin + "/" + c.program,
                                   c.user,
                                   c.enrollment,
                                   c.script,
                                   c.enrollment,
                                   std::to_string(c.first),
                                   std::to_string(c.last),
                                   c.language};
  // The plain form has no clean-up argument at all: the program tells its
  // forms apart by their count.
  if (!c.cleanup.empty()) argv.push_back(c.cleanup);
  return argv;
}

int Terminate_Enrollment(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kTerminate);
  uint32_t options = 0;
  frame.Read(TqGetOptions(msg, &options));
  if (int rc = frame.ReadResult(); rc != 0) return Reply(rc, 0, 0, frame.synch());
  const int16_t synch = frame.synch();

  // Only a client in its enrollment.
  const int index = Find_Client(frame.appid());
  Session* session = sessionState();
  if (index < 0 || session == nullptr) return Reply(TQ_RC_NOT_VALID_REQUEST, 0, 0, synch);
  WsiClientRecord& client = wsi_clients.records[index];
  if (client.session_kind != kStateEnrollment) return Reply(TQ_RC_NOT_VALID_REQUEST, 0, 0, synch);

  // Its recording ends; a recognizer's in the session it joined goes on.
  RecoBackEnd& back = Reco_Back_End();
  const UtteranceInFlight* recording = Utterance_In_Flight();
  const bool anothers = recording != nullptr &&
                        (recording->appid != client.appid || recording->handle != client.handle);
  if (!anothers) {
    RecoStops stops(back);
    End_Recording(RecordingEnd::kSessionEnds, stops);
  }
  if (Script* open = session->getScript()) open->Close_For_Enroll();

  // The script's counts, written whatever the options.
  const std::string user = TextOrEmpty(session->getUserId());
  const std::string enrollment = TextOrEmpty(session->getEnrollId());
  Recorded cep;
  const bool listed = ListRecorded(TextOrEmpty(session->getScriptId()), enrollment.c_str(),
                                   session->getCepDirectory(), session->getScriptLength(), &cep);
  const ScriptProgress progress = UpdateScriptCounts(*session, listed ? cep.numbers.Size() : 0);

  // The normalisation state.
  if (!client.no_user_lock)
    if (LabelSource* source = session->getLabel_Source()) source->Write_Mnr();

  // Ending without training, or a word that asks for nothing.
  if (options & kTerminateEnd) {
    Disengage(client);
    LeaveEnrollment(client, kStateAttached);
    return Reply(TQ_RC_OK, 0, 0, synch);
  }
  if ((options & (kTerminateTrain | kTerminateCleanUp)) == 0) return InvalidOptions(client, synch);

  // The enrollment may not be training already.
  {
    Enrollid enrollments;
    int status = 0;
    if (enrollments.Query_Status(user.c_str(), enrollment.c_str(), &status, kStatusStanza) != 0) {
      LogMessage(KDZAE0295W, kTerminate,
                 "Failed to query status of enrollid '%s' for userid '%s'.",
                 AsText(enrollment.c_str()), AsText(user.c_str()));
      return Reply(TQ_RC_BAD_ENROLLID, 0, 0, synch);
    }
    if (status == Enrollid::kTraining) {
      LogMessage(KDZAE0296W, kTerminate,
                 "Starting training while training is running is not supported.");
      return Reply(TQ_RC_ENROLLID_RUNNING, 0, 0, synch);
    }
  }

  // Its script.
  std::string script;
  std::string script_dir;
  {
    Enrollid enrollments;
    const char* text = nullptr;
    if (enrollments.Query_Script(user.c_str(), enrollment.c_str(), &text) != 0 || text == nullptr ||
        *text == '\0') {
      LogMessage(KDZAE0286W, kTerminate, "No script has been specified.");
      return Reply(TQ_RC_BAD_SCRIPT, 0, 0, synch);
    }
    script = text;
  }
  Script scripts;
  {
    const char* dir = nullptr;
    if (!scripts.Exists(script.c_str(), TextOrEmpty(session->getLanguage()), &dir) ||
        dir == nullptr) {
      LogMessage(KDZAE0289W, kTerminate, "Specified script '%s' does not exist.",
                 AsText(script.c_str()));
      return Reply(TQ_RC_BAD_SCRIPT, 0, 0, synch);
    }
    script_dir = dir;
  }
  session->setScriptId(script.c_str());
  int size = 0;
  int increment = 0;
  if (scripts.Query_Size(script.c_str(), script_dir.c_str(), &size, &increment) != 0) size = 0;
  std::string program;
  {
    const char* text = nullptr;
    if (scripts.Query_Program(script.c_str(), script_dir.c_str(), &text) == 0 && text) program = text;
  }
  if (program.empty()) program = kDefaultProgram;

  const bool train = (options & kTerminateTrain) != 0;
  eng_trace::Header(train ? "WsInt - Complete Enrollment Request"
                          : "WsInt - Discard Enrollment Request");
  eng_trace::InfoLine("Script", script.c_str());
  eng_trace::InfoLine("Corpus", enrollment.c_str());
  eng_trace::InfoLine("Program", program.c_str());
  KEL_TRACE(Logfile::ENG, 1, "\n");

  // Room for the training.
  Trainer* trainer = session->getTrainer();
  const bool adapting = trainer != nullptr && trainer->mode != Trainer::kOff;
  int first = 0;
  int last = 0;
  uint32_t required_reply = 0;
  uint32_t free_reply = 0;
  if (train) {
    double cep_multiplier = 0.0;
    double bsf_multiplier = 0.0;
    double fixed_space = 0.0;
    scripts.Query_Required(script.c_str(), script_dir.c_str(), &cep_multiplier, &bsf_multiplier,
                           &fixed_space);
    const uint64_t free_space = FreeBytes(sysvget(SPCH_TRN));
    int64_t cep_bytes = 0;
    int64_t bsf_bytes = 0;
    int64_t count_space = 0;
    if (!adapting) {
      if (listed && cep.numbers.Size() > 0) {
        first = cep.numbers.Member(0);
        last = cep.numbers.Member(cep.numbers.Size() - 1);
      }
      cep_bytes = listed ? cep.bytes : 0;
      Recorded bsf;
      if (ListRecorded(script.c_str(), enrollment.c_str(), session->getBsfDirectory(), size, &bsf))
        bsf_bytes = bsf.bytes;
    } else {
      count_space = trainer->queryRequiredSpace();
    }
    const long double required = Training_Required_Space(fixed_space, cep_multiplier, cep_bytes,
                                                         bsf_multiplier, bsf_bytes, count_space);
    TraceSpace(count_space, cep_bytes, bsf_bytes, cep_multiplier, bsf_multiplier, fixed_space,
               required, free_space);
    required_reply = Saturate32(required);
    free_reply = Saturate32(static_cast<long double>(free_space));
    if (static_cast<long double>(free_space) < required) {
      LogMessage(KDZAE0309W, kTerminate,
                 "Disk space required for training (%4.1f), exceeds available disk space (%4.1f).",
                 static_cast<double>(required), static_cast<double>(free_space));
      return Reply(TQ_RC_NO_SPACE_TERM_ENROLL, required_reply, free_reply, synch);
    }
  }

  // The program starts and the reply is 0 all the same; the program's
  // status tells the outcome, and this line the reason.
  if (train && listed && cep.numbers.Size() == 0) {
    LoggerP->Print(
        "%s: enrollment '%s' of user '%s' has no recorded sentence of script '%s': "
        "its training finds nothing to train and the enrollment ends Failed (make "
        "it anew to record); record sentences (mic-on) before terminate-enrollment 2",
        kTerminate, enrollment.c_str(), user.c_str(), script.c_str());
    LoggerP->Flush();
  }
  if (adapting) trainer->FlushCounts();

  const char* bin = sysvget(SPCH_BIN);
  std::string cleanup;
  if (options & kTerminateCleanUp) {
    if (train) return InvalidOptions(client, synch);
    cleanup = std::string(bin) + "/" + kCleanupScript;
  }

  // The enrollment goes into training.
  if (train) {
    Enrollid enrollments;
    enrollments.Open(user.c_str(), enrollment.c_str(), kStanzaReadWrite | kStanzaSafeWrite, 1);
    enrollments.Set_Status(user.c_str(), enrollment.c_str(), Enrollid::kTraining, kStatusStanza);
    enrollments.Set_Language(user.c_str(), enrollment.c_str(), TextOrEmpty(session->getLanguage()));
    enrollments.Set_Alphabet(user.c_str(), enrollment.c_str(), TextOrEmpty(session->getAlphabet()));
    enrollments.Set_Script(user.c_str(), enrollment.c_str(), script.c_str());
    enrollments.Set_Script_Status(user.c_str(), enrollment.c_str(), script.c_str(),
                                  Enrollid::kTraining, progress.processed, progress.percent,
                                  kKeepCount, kKeepCount);
    if (enrollments.Holding()) enrollments.Close();
  }

  // The program, from SPCH_BIN only.
  TrainingStart start;
  if (IsBareFileName(program)) {
    TrainingCommand command;
    command.bin = bin;
    command.program = program;
    command.user = user;
    command.enrollment = enrollment;
    command.script = script;
    command.first = first;
    command.last = last;
    command.language = TextOrEmpty(session->getLanguage());
    command.cleanup = cleanup;
    start = Start_Training_Program(Training_Arguments(command), kTrainingOutput, kStartWaitMs);
  }

  if (!start.started) {
    LogMessage(KDZAE0297W, kTerminate, "Failed to launch training program.");
    wsi_parms.training = 0;
    MarkFailed(*session, progress);
    return Reply(TQ_RC_SERVER_ERROR, 0, 0, synch);
  }

  wsi_parms.training_pid = start.pid;
  // The program holds what the enrolling client held, nobody else's lock.
  ClientUserLock held;
  if (Take_Client_Lock(&client, &held)) {
    wsi_parms.training_lock_path = held.path;
    wsi_parms.training_lock_time = held.time;
  } else {
    wsi_parms.training_lock_path.clear();
    wsi_parms.training_lock_time = LockTime{};
  }
  // An engine started after this one is killed finds the program by it.
  if (!Record_Trainer(start.pid))
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Terminate_Enrollment: Info:",
              "Unable to record the training program.");
  Disengage(client);
  Reply(TQ_RC_OK, required_reply, free_reply, synch);
  wsi_parms.training = 1;
  LeaveEnrollment(client, kStateTrainingStarted);
  wsi_parms.active_services = kServicesWhileTraining;
  return 0;
}

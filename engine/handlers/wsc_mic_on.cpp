// Microphone on: where an utterance begins. It is numbered, its files
// named and chosen, then the audio side starts before the decoder does.
#include <strings.h>

#include <cstdlib>
#include <string>

#include "foundation/logfile.h"
#include "foundation/sysvars.h"
#include "handlers/handler_frame.h"
#include "handlers/wsc_binary.h"
#include "handlers/wsc_mic.h"
#include "handlers/wsc_mic_util.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/notify_groups.h"
#include "server/recording_end.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "server/session_dir_users.h"
#include "server/session_dirs.h"
#include "server/utterance_in_flight.h"
#include "server/wsi_direct.h"

namespace {

// Bits of the session's save word (which per-utterance files are kept).
enum : uint32_t {
  kSavePcm = 0x2,
  kSaveAlternates = 0x4,
  kSaveCepstra = 0x8,
  kSaveBaseforms = 0x10,
  kSavePcmByPath = 0x10000000,
  kSaveLabels = 0x40000000,
  kSaveTags = 0x80000000u,
};
constexpr uint32_t kEnrollmentSaves = kSaveTags | kSaveBaseforms | kSaveCepstra;

// The utterance's file names, copied out of the session's one buffer.
struct UtteranceFiles {
  std::string pcm, labels, cepstra, alternates, tags, baseforms;
};

UtteranceFiles RecognitionFiles(Session& session, int turn, bool compressed) {
  auto name = [&](const char* type) {
    return std::string(TextOrEmpty(session.Recognition(type, turn)));
  };
  UtteranceFiles f;
  f.pcm = name("pcm");
  f.labels = name("fes");
  f.cepstra = name(compressed ? "ccp" : "cep");
  f.alternates = name("alt");
  f.tags = name("tag");
  f.baseforms = name("bsf");
  return f;
}

// Enrollment cepstra are recorded into "tmp" and become "cep" at a clean
// microphone-off; the "cep" name itself is not needed here.
UtteranceFiles EnrollmentFiles(Session& session, int turn) {
  auto name = [&](const char* type) {
    return std::string(TextOrEmpty(session.Enrollment(type, turn)));
  };
  UtteranceFiles f;
  f.pcm = name("pcm");
  f.labels = name("fes");
  f.cepstra = name("tmp");
  f.alternates = name("alt");
  f.tags = name("tag");
  f.baseforms = name("bsf");
  return f;
}

// What the environment and the trace levels add to the save word.
uint32_t SavesAsked() {
  uint32_t add = 0;
  if (std::getenv("SAVE_LABELS") != nullptr) add |= kSaveLabels;
  if (strcasecmp(TextOrEmpty(sysvget(SPCH_PCMSAV)), "true") == 0) add |= kSavePcmByPath | kSavePcm;
  if (LoggerP->Enabled(Logfile::API, 2)) add |= kSaveTags;
  if (LoggerP->Enabled(Logfile::AUD, 2)) add |= kSaveTags | kSavePcm;
  if (LoggerP->Enabled(Logfile::TRN, 1)) add |= kSaveTags | kSaveBaseforms | kSaveCepstra;
  return add;
}

void LogFiles(int turn, const UtteranceFiles& f) {
  KEL_TRACE(Logfile::API, 2, "    %-24s %d\n", "LogApi audio files for utterance", turn);
  KEL_TRACE(Logfile::API, 2, "    %-24s %s\n", "   TAG file:", f.tags.c_str());
  KEL_TRACE(Logfile::AUD, 2, "    %-24s %d\n", "LogAud audio files for utterance", turn);
  KEL_TRACE(Logfile::AUD, 2, "    %-24s %s\n", "   PCM file:", f.pcm.c_str());
  KEL_TRACE(Logfile::AUD, 2, "    %-24s %s\n", "   TAG file:", f.tags.c_str());
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %d\n", "LogTrain audio files for utterance", turn);
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s\n", "   BSF file:", f.baseforms.c_str());
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s\n", "   CEP file:", f.cepstra.c_str());
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s\n", "   TAG file:", f.tags.c_str());
}

int Reply(const RequestFrame& frame, int rc, int32_t utterance) {
  return spch_mic_on_reply(wsi_current.reply_handle, mic_util::Rc(rc), utterance, frame.synch());
}

const char* OrNull(bool wanted, const std::string& name) {
  return wanted && !name.empty() ? name.c_str() : nullptr;
}
const char* OrEmpty(bool wanted, const std::string& name) { return wanted ? name.c_str() : ""; }

}  // namespace

int Mic_On(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Mic_On");
  MicBackEnd& back = Mic_Back_End();
  if (frame.Focus() != 0) {
    const int sent = Reply(frame, TQ_RC_NOT_VALID_REQUEST, 0);
    back.Microphone(1);
    return sent;
  }
  WsiClientRecord* client = nullptr;
  if (int rc = frame.Client(mic_util::kMicClients, &client); rc != 0) return Reply(frame, rc, 0);
  const bool compressed = back.Compressed_Cepstra() != 0;
  Session* session = sessionState();
  if (session == nullptr || session->getinit_dec() != 0)
    return Reply(frame, TQ_RC_NOT_VALID_REQUEST, 0);
  if (Mic_On()) {
    Note_Mic_On_Refused(client->appid);
    return Reply(frame, TQ_RC_MIC_ALREADY_ON, 0);
  }
  // Clients of one session share its device: this recording hears what
  // this client set, never what another did.
  if (!Apply_Client_Audio_Settings(client, session)) return Reply(frame, TQ_RC_BAD_AUDIO, 0);
  // The last utterance's labels go when the driver starts this one.
  back.Finish_Decoding();

  const bool recognition = client->session_kind == kStateRecognition;
  bool advanced = false;
  Session::Turn& numbering = session->turn();
  const Session::Turn previous_turn = numbering;
  UtteranceFiles files;
  bool unkept_sentence = false;
  if (recognition) {
    // An enrollment joined to this session may have saved otherwise since.
    uint32_t save = static_cast<uint32_t>(session->getasked_save_audio());
    if (save != 0) save |= kSaveTags;
    if (save & kSaveBaseforms) save |= kSaveCepstra;
    session->setsave_audio(static_cast<int>(save));
    if (!numbering.keep) {
      // Another session of the client's user writes into the same
      // directory: the number follows the last one recorded there, so
      // neither overwrites the other's files, and passes over any number
      // the other holds (set, restored or counted after a set-utterance).
      // A word's tag holds the number in 16 bits: past the highest the
      // count starts again at 1.
      bool wraps = false;
      numbering.utterance =
          Next_Free_Number(*session, Last_Number_In_Directory(*session), &wraps);
      advanced = true;
      // The number's old recording gives way to the new one, files and
      // place in the list alike.
      if (wraps) {
        Erase_Recognition_Files(numbering.utterance);
        session->DiscardThisUtterance(numbering.utterance);
      }
    }
    numbering.keep = false;
    files = RecognitionFiles(*session, numbering.utterance, compressed);
  } else {
    const bool keeps_cepstra = (session->getenroll_type() & mic_util::kEnrollSavesCepstra) != 0;
    unkept_sentence = !keeps_cepstra;
    if (keeps_cepstra) {
      session->setsave_audio(static_cast<int>(kEnrollmentSaves));
      files = EnrollmentFiles(*session, numbering.sentence);
    } else {
      // Without enrollment cepstra any asked for land under the
      // recognition names.
      session->setsave_audio(0);
      files = RecognitionFiles(*session, numbering.sentence, compressed);
    }
    if (wsi_current.recording_closed != 0) return Reply(frame, TQ_RC_ENROLLMENT_NOT_COMPLETE, 0);
    // Recording now would take the file of the sentence before for this one.
    if (Input_Switch_Refused()) {
      LoggerP->Print(
          "Mic_On: refused sentence %d of enrollment '%s': the last switch of the input file "
          "was refused, so the device still reads the file before it; switch to this "
          "sentence's file (set-binary TQ_AUDIO_SOURCE SD:Input_File=NAME), then mic-on",
          numbering.sentence, session->getEnrollId() ? session->getEnrollId() : "");
      LoggerP->Flush();
      return Reply(frame, TQ_RC_BAD_AUDIO, 0);
    }
    if (GetFreeDiskSpace(session->getSessionPath()) < wsi_parms.min_free_space)
      return Reply(frame, TQ_RC_NO_SPACE_MIC_ON, 0);
    if (keeps_cepstra) Erase_Enrollment_Files(numbering.sentence);
  }

  session->setsave_audio(
      static_cast<int>(static_cast<uint32_t>(session->getsave_audio()) | SavesAsked()));
  VerifyAudioSaving();
  back.Audio_Level_Wanted(audio_level_group.get_number_of_members() > 0 ? 1 : 0);
  const uint32_t save = static_cast<uint32_t>(session->getsave_audio());
  const int turn = recognition ? numbering.utterance : numbering.sentence;
  const char* request_id = mic_util::RequestIdOf(client);

  unsigned int start_time = 0;
  const int rc = back.Start_Processing(
      request_id, OrNull(save & kSavePcm, files.pcm), OrNull(save & kSaveCepstra, files.cepstra),
      OrNull(save & kSaveLabels, files.labels), static_cast<int>(save), turn, &start_time);
  if (rc != 0) {
    const int sent = Reply(frame, rc, 0);
    if (recognition && advanced) numbering = previous_turn;
    return sent;
  }

  if (recognition) Number_Taken(session);

  // The sentence counts for nothing in a training, and no reply says so.
  if (unkept_sentence) {
    LoggerP->Print(
        "Mic_On: sentence %d of enrollment '%s' is recorded but not kept: script '%s' "
        "is of a type that keeps no recordings for training; record the sentences "
        "with a script of type m to train on them",
        numbering.sentence, session->getEnrollId() ? session->getEnrollId() : "",
        session->getScriptId() ? session->getScriptId() : "");
    LoggerP->Flush();
  }

  UtteranceInFlight recording;
  recording.session = session;
  recording.handle = client->handle;
  recording.appid = client->appid;
  recording.request_id = request_id;
  recording.utterance = turn;
  recording.kind = recognition ? kKindRecognition : kKindEnrollment;
  recording.enroll_type = session->getenroll_type();
  Begin_Utterance(recording);

  // Client times and result times count from here.
  wsi_parms.client_time_base = start_time;
  Begin_Decoding(session, turn);
  wsi_decode.enrollment_failed = 0;
  const int sent = Reply(frame, 0, turn);
  back.Notify_Mic_State(0, 0);
  back.Start_Decoding(request_id, OrEmpty(save & kSaveBaseforms, files.baseforms),
                      OrEmpty(save & kSaveAlternates, files.alternates),
                      OrEmpty(save & kSaveTags, files.tags), turn);
  if (save != 0) session->Define_Utterance(turn);
  LogFiles(turn, files);
  return sent;
}

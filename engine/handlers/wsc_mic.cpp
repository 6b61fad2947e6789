/*
 * Answers the client requests that switch the microphone off, play recorded words or utterances,
 * cancel or pace playback, and ask for the microphone to be switched. A typical handler wraps the
 * message in a RequestFrame, lets the first failing check decide the return code, calls the
 * installed MicBackEnd, and sends a reply to wsi_current.reply_handle. The handlers reach the
 * audio and decoder drivers only through Mic_Back_End(), so replacing the back end redirects them
 * all. Ending a recording goes through End_Recording, which works on the back end by way of
 * MicStops.
 */
#include "handlers/wsc_mic.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/pap_direct.h"
#include "decoder/dc_direct.h"
#include "foundation/logfile.h"
#include "handlers/handler_frame.h"
#include "handlers/wsc_mic_util.h"
#include "protocol/field_readers.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/notify_groups.h"
#include "server/recording_end.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dirs.h"
#include "server/utterance_in_flight.h"
#include "server/wsi_direct.h"

namespace {

// Stateless bridge to the process-wide drivers: audio and playback go to PAP_Dir, decoding to
// DC_Dir, and the microphone switch to WSI_Dir.
class EngineMicBackEnd final : public MicBackEnd {
 public:
  int Start_Processing(const char* request_id, const char* pcm, const char* cep, const char* labels,
                       int save_flags, int utterance, unsigned int* start_time) override {
    return PAP_Dir.Start_Processing(request_id, pcm, cep, labels, save_flags, utterance,
                                    start_time);
  }
  int Start_Decoding(const char* request_id, const char* bsf, const char* alt, const char* tag,
                     int utterance) override {
    return DC_Dir.Start_Decoding(request_id, bsf, alt, tag, utterance);
  }
  void Finish_Decoding() override { DC_Dir.Finish_Utterance(); }
  int Compressed_Cepstra() override { return PAP_Dir.get_compress(); }
  void Audio_Level_Wanted(int wanted) override { PAP_Dir.Set(kNotifyAudioLevel, wanted); }
  int Play_Message(const char* request_id, const char* name, const char* path) override {
    return PAP_Dir.Play_Message(request_id, name, path);
  }
  int Stop_Processing(unsigned int* end_time) override { return PAP_Dir.Stop_Processing(end_time); }
  void Stop_Decoding(const char* request_id) override { DC_Dir.Stop_Decoding(request_id); }
  int Play_Words(const char* request_id, int count, int* tags, int options) override {
    return PAP_Dir.Play_Words(request_id, count, tags, options);
  }
  int Play_Utterance(const char* request_id, const char* path, int utterance) override {
    return PAP_Dir.Play_Utterance(request_id, path, utterance);
  }
  int Stop_Playback(const char* request_id) override { return PAP_Dir.Stop_Playback(request_id); }
  void Pace_Playback() override { PAP_Dir.Pace_Playback(); }
  int Microphone(int on) override { return WSI_Dir.Microphone(on); }
  // The leading :: in the body picks the free function. Without it the name would resolve to this
  // member, which would call itself without end.
  void Notify_Mic_State(int rc, int state) override {
    ::Notify_Mic_State(static_cast<int16_t>(rc), static_cast<uint32_t>(state));
  }
};

EngineMicBackEnd g_engine_mic;
// Null means no replacement is installed and g_engine_mic serves.
MicBackEnd* g_mic = nullptr;

// True for whatever stat can reach, regardless of its type; a null path counts as absent.
bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

// A microphone-off stops the recording through the installed back end.
class MicStops final : public RecordingStops {
 public:
  // Keeps a reference only, so the back end must outlive this object; Mic_Off uses it as a local
  // for a single End_Recording call.
  explicit MicStops(MicBackEnd& back) : back_(back) {}
  int Stop_Audio(unsigned* end_time) override { return back_.Stop_Processing(end_time); }
  void Stop_Decoder(const char* request_id) override { back_.Stop_Decoding(request_id); }
  void Notify_Off() override { back_.Notify_Mic_State(0, 1); }

 private:
  MicBackEnd& back_;
};

}  // namespace

namespace mic_util {

// Shared gate of Play_Words and Play_Utterance. The order fixes which code a request with several
// problems gets: focus first, then the client lookup, then the open microphone. Callers use
// *client only after a 0 return.
int PlaybackChecks(const RequestFrame& frame, WsiClientRecord** client) {
  if (frame.Focus() != 0) return TQ_RC_NOT_VALID_REQUEST;
  if (int rc = frame.Client(kMicClients, client); rc != 0) return rc;
  if (Mic_On()) return TQ_RC_NOT_WHILE_MIC_ON;
  return 0;
}

}  // namespace mic_util

MicBackEnd& Mic_Back_End() { return g_mic ? *g_mic : g_engine_mic; }

// Returns the earlier pointer, null if the engine's own back end was serving; passing that value
// back in restores the former state. Ownership stays with the caller, as nothing here deletes
// either one.
MicBackEnd* InstallMicBackEnd(MicBackEnd* back_end) {
  MicBackEnd* previous = g_mic;
  g_mic = back_end;
  return previous;
}

int Mic_Off(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Mic_Off");
  MicBackEnd& back = Mic_Back_End();
  // A non-zero focus value gets the refusal first and the Microphone(0) call after it. The handler
  // returns the result of sending the reply, and the result of the switch is dropped.
  if (frame.Focus() != 0) {
    const int sent = spch_mic_off_reply(wsi_current.reply_handle,
                                        mic_util::Rc(TQ_RC_NOT_VALID_REQUEST), frame.synch());
    back.Microphone(0);
    return sent;
  }
  WsiClientRecord* client = nullptr;
  int rc = frame.Client(mic_util::kMicClients, &client);
  // Tested after the client lookup, so a sender that fails the lookup gets that error even when
  // the microphone is already off.
  if (rc == 0 && !Mic_On()) rc = TQ_RC_MIC_ALREADY_OFF;
  if (rc != 0) return spch_mic_off_reply(wsi_current.reply_handle, mic_util::Rc(rc), frame.synch());

  // The recording's utterance stays its speaker's, whoever switches the
  // microphone off: its completion goes to nobody else.
  MicStops stops(back);
  int sent = 0;
  // The reply goes out from inside End_Recording, through the callback, because the code it
  // carries, stop_rc, is known only once the audio has been stopped. If the callback is not run,
  // sent stays 0.
  End_Recording(RecordingEnd::kClientOff, stops, [&](const RecordingEnded& ended) {
    sent = spch_mic_off_reply(wsi_current.reply_handle, mic_util::Rc(ended.stop_rc),
                              frame.synch());
  });
  return sent;
}

// Unlike Play_Utterance, puts the driver's own return code into the reply.
int Play_Words(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Play_Words");
  int count = 0;
  const int32_t* tags = nullptr;
  uint32_t options = 0;
  frame.Read(TqGetEngineTags(msg, &count, &tags));
  frame.Read(TqGetOptions(msg, &options));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = mic_util::PlaybackChecks(frame, &client);
  // Also guards the copy below: the range tags to tags + count needs a real pointer and a positive
  // count. With count 3 the vector holds three tags; with count 0 the driver is not called.
  if (rc == 0 && (count <= 0 || tags == nullptr)) rc = TQ_RC_BAD_TAG;
  if (rc == 0) {
    // The driver may reorder what it is given; the message's view stays.
    std::vector<int> copy(tags, tags + count);
    rc = Mic_Back_End().Play_Words(mic_util::RequestIdOf(client), count, copy.data(),
                                   static_cast<int>(options));
  }
  return spch_play_words_reply(wsi_current.reply_handle, mic_util::Rc(rc), frame.synch());
}

// Tries the "pcm" file, then the "ccp" one. When neither exists, the second path still goes to the
// driver, so that the failure reaches the client as a playback status.
int Play_Utterance(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Play_Utterance");
  int utterance = 0;
  frame.Read(TqGetUtteranceNumber(msg, &utterance));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = mic_util::PlaybackChecks(frame, &client);
  Session* session = sessionState();
  if (rc == 0 && session == nullptr) rc = TQ_RC_NOT_VALID_REQUEST;
  if (rc == 0) {
    // The name is copied before the next one is built over it.
    std::string path = TextOrEmpty(session->Recognition("pcm", utterance));
    // Without the PCM file the driver rebuilds speech from the cepstra.
    if (!FileExists(path.c_str())) path = TextOrEmpty(session->Recognition("ccp", utterance));
    // The reply cannot refuse (clients wait for the status), so the
    // reason the playback will fail goes to the trace stream.
    if (!FileExists(path.c_str())) {
      bool listed = false;
      int index = -1;
      // Runs only to choose the wording of the trace line. The walk starts from index -1, relies
      // on Find_NextUtterance to advance index, and ends at -1 or after a match. With utterances
      // 4, 7 and 9 and a request for 7, it compares 4, then 7, fetches 9 and stops because listed
      // is set.
      for (int u = session->Find_NextUtterance(index); u != -1 && !listed;
           u = session->Find_NextUtterance(index))
        listed = u == utterance;
      LoggerP->Print("%s: utterance %d has nothing to play: %s; its playback ends in failure",
                     frame.name(), utterance,
                     listed ? "neither its audio nor its cepstra were kept (TQ_SAVE_AUDIO)"
                            : "the session has no such utterance");
      LoggerP->Flush();
    }
    // The reply is 0 whatever the driver answers; it reports by status.
    Mic_Back_End().Play_Utterance(mic_util::RequestIdOf(client), path.c_str(), utterance);
  }
  return spch_play_utterance_reply(wsi_current.reply_handle, mic_util::Rc(rc), frame.synch());
}

// Checks neither focus nor Mic_On(), unlike the play requests, so a cancel is still passed on
// while the microphone is on.
int Cancel_Playback(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Cancel_Playback");
  WsiClientRecord* client = nullptr;
  int rc = frame.Client(mic_util::kMicClients, &client);
  if (rc == 0) rc = Mic_Back_End().Stop_Playback(mic_util::RequestIdOf(client));
  return spch_cancel_playback_reply(wsi_current.reply_handle, mic_util::Rc(rc), frame.synch());
}

namespace {

// Common body of the two microphone requests; on is 1 or 0 and reply is the matching reply
// function. The sender is not looked up: all that counts is whether some client holds the focus,
// with focus_handle -1 standing for none.
int AskFocusClient(_SPCH_MSG* msg, const char* name, int on, int (*reply)(int, int16_t, int16_t)) {
  RequestFrame frame(msg, name);
  if (wsi_clients.header.focus_handle == -1)
    return reply(wsi_current.reply_handle, mic_util::Rc(TQ_RC_NO_FOCUS_APP), frame.synch());
  // The requester is answered before the switch is attempted, so its 0 means the request was
  // accepted, not that the microphone has changed state.
  const int sent = reply(wsi_current.reply_handle, 0, frame.synch());
  Mic_Back_End().Microphone(on);
  return sent;
}

}  // namespace

int Request_Mic_On(_SPCH_MSG* msg) {
  return AskFocusClient(msg, "Request_Mic_On", 1, spch_request_mic_on_reply);
}

int Request_Mic_Off(_SPCH_MSG* msg) {
  return AskFocusClient(msg, "Request_Mic_Off", 0, spch_request_mic_off_reply);
}

// Sends no reply and does not read the message; it just passes the call to the back end.
int Pace_Playback(_SPCH_MSG*) {
  Mic_Back_End().Pace_Playback();
  return 0;
}

// Decoding control: microphone on, recognise-next, halt, the N-best depth
// and the end of saving.
#include "decoder/dc_control.h"

#include <cstdio>
#include <cstring>

#include "audio/barge_in.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_control_internal.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_nbest.h"
#include "decoder/dc_search.h"
#include "decoder/dc_send.h"
#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"
#include "decoder/decoder_settings.h"
#include "decoder/viterbi_host_link.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/stanza.h"
#include "foundation/stored_file.h"
#include "frontend/label_buffer.h"
#include "lm/lm_caller.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/tag_map.h"
#include "server/wsi_direct.h"
#include "vocab/bsf_cloud.h"

namespace ci = control_internal;

namespace {

constexpr char kCtStartRoutine[] = "DC_Direct::Start_Decoding";
// Viterbi host parameter of the N-best depth.
constexpr int kCtHostNbestDepth = 40;
// The tag file is written and read back during the utterance, from empty.
constexpr int kCtTagFileMode = kStanzaReadWrite | kStanzaCreate | kStanzaTruncate;

// A null name and an empty one both mean that no such file is wanted, so the callers skip the open
// without a warning.
bool CtFilled(const char* name) { return name != nullptr && *name != '\0'; }

// Opens a result file anew; null after a warning when it does not open
// (the door has traced what lies there).
FILE* CtOpenResult(const char* name) {
  FILE* f = OpenStoredWriteStream(name);
  if (f == nullptr) LogMessage(KDZAE0004W, kCtStartRoutine, "Failed to open file '%s'.", AsFileName(name));
  return f;
}

// Adopts a changed noise-rejection value as the phrase bias: the four
// averages of the confidence curve move with it and its lines follow.
void CtAdoptNoiseRejection(DecoderSettings& s) {
  // The phrase bias remembers the value last adopted. Without this test every microphone-on would
  // shift the curve again.
  if (static_cast<float>(s.noise_rejection) == s.phrase_bias) return;
  // The shift is measured from 6: a setting of 8 raises the four averages by 2, 4 lowers them by
  // 2, and 6 leaves them where they are. The setting -1 is a case of its own and lowers them by 50
  // instead of 7.
  const float shift = s.noise_rejection == -1 ? -50.0f : static_cast<float>(s.noise_rejection - 6);
  s.phrase_bias = static_cast<float>(s.noise_rejection);
  for (float& y : s.curve_y) y += shift;
  for (int i = 1; i <= 3; ++i) {
    // Each line runs through two neighbouring points. With points (10, 20) and (20, 40) the slope
    // is 2 and the intercept 20 - 2 * 10 = 0. Two points with the same x would divide by zero, so
    // their line is flat at the left point's y.
    const float dx = s.curve_x[i] - s.curve_x[i - 1];
    const float slope = dx != 0.0f ? (s.curve_y[i] - s.curve_y[i - 1]) / dx : 0.0f;
    s.curve_slope[i - 1] = slope;
    s.curve_intercept[i - 1] = s.curve_y[i - 1] - slope * s.curve_x[i - 1];
  }
}

// Closes the result files of the utterance before, then opens the ones named for this one. A file
// that does not open costs only a warning: the utterance is decoded without it.
void CtOpenFiles(const char* bsfsq, const char* alt, const char* tag, int utterance) {
  CloseResultFiles();
  if (CtFilled(alt)) dc_files.altwd_file = CtOpenResult(alt);
  // Utterance numbers taken from tags lie in 0 to 65535, so -1 matches none. Until the new tag
  // file is open, an alternates query therefore cannot mistake the old map for this utterance's.
  Tag_Setter.Set_Open_Uttno(-1);
  if (CtFilled(tag)) {
    Tag_Setter.Close_File();
    // Set before the open and cleared only on success, so a failed open leaves the status at
    // closed.
    wsi_status.tag_setter_closed = 1;
    if (Tag_Setter.Open_For_Query(tag, kCtTagFileMode) == 0) {
      Tag_Setter.Set_Open_Uttno(utterance);
      wsi_status.tag_setter_closed = 0;
    } else {
      LogMessage(KDZAE0004W, kCtStartRoutine, "Failed to open file '%s'.", AsFileName(tag));
    }
  }
  if (CtFilled(bsfsq)) dc_files.bsfsq_file = CtOpenResult(bsfsq);
}

}  // namespace

namespace control_internal {

namespace {
// The session whose utterance is being decoded. It is held apart from the session being served,
// which may change between two decoding steps.
SessionHold g_decoding_session{HoldKind::Decoded};
}  // namespace

Session* DecodingSession() { return g_decoding_session.get(); }
void SetDecodingSession(Session* session) { g_decoding_session.Take(session); }

// The decoding session, but only when its decoder is initialized (getinit_dec returns 0). Null
// otherwise, so callers must test the result.
Session* DecoderSession() {
  Session* s = g_decoding_session.get();
  return s != nullptr && s->getinit_dec() == 0 ? s : nullptr;
}

labelBuffer* Labels() {
  Session* s = g_decoding_session.get();
  return s != nullptr ? static_cast<labelBuffer*>(s->getlabelBuf()) : nullptr;
}

// Falls back to default-constructed settings when there are none, so readers need no null test.
// Code that changes settings, as Start_Decoding does, has to take the pointer from
// CurrentDecoderSettings instead.
const DecoderSettings& Settings() {
  static const DecoderSettings kNoSettings;
  const DecoderSettings* s = CurrentDecoderSettings();
  return s != nullptr ? *s : kNoSettings;
}

bool Continuous() { return Settings().continuous_speech != 0; }
bool ShowsInfirm() { return Settings().hide_infirm_words == 0; }

// The file, the open utterance number and the status flag change together. A number left behind
// would still name a map that is closed.
void CloseTagFile() {
  Tag_Setter.Close_File();
  Tag_Setter.Set_Open_Uttno(-1);
  wsi_status.tag_setter_closed = 1;
}

}  // namespace control_internal

// Ends whatever utterance is still open, binds the new one to the requesting session, opens its
// files, seeds the search and posts the first request. No search step for the new utterance is
// called here. The return value is 0 even when the start is refused; the client learns of that
// through Decoding_Failed.
int DC_Direct::Start_Decoding(const char* client, const char* bsfsq_file, const char* alt_file, const char* tag_file,
                              int utterance) {
  Morvind::Sequence(Trace, 3, "DC_Direct Start_Decoding");
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "!MSG<-WS %s mic-on %d\n", client != nullptr ? client : "(null)",
            utterance);
  // The previous utterance must be ended first, while its number, request id and session are still
  // in place. All three are overwritten below.
  if (deco_parms.state != kDecoderIdle) {
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Mic-on: flush previous uttn %d\n", deco_parms.utterance);
    dc_driver.waiting_for_iteration = 0;
    ci::DecodingWork previous;
    Send_EOU();
  }
  // Events left after the flush belong to utterances that are over, so they are freed without
  // being run. The loop stops at the first later one: after utterance 5, a list of 4, 5, 7 keeps
  // only 7. The list head moves on before the delete because the link lies in the event itself.
  while (deco_parms.events != nullptr && deco_parms.events->utterance <= deco_parms.utterance) {
    sync_event* e = deco_parms.events;
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "ORPHAN EVENT: id 0x%x  uttno %d  time %d  halt %d\n", e->id,
              e->utterance, e->time, e->halt);
    deco_parms.events = e->next;
    delete e;
  }
  // Copied into the fixed buffer, cut if too long, and empty for a null client. Id and number are
  // set before the session check because the refusal reports them.
  std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "%s", client != nullptr ? client : "");
  deco_parms.utterance = utterance;
  deco_parms.vit_frame = 0;
  deco_parms.vit_tag = 0;

  // The microphone-on's own session: from here on the utterance is this
  // session's, whoever is served next; without a decoder no utterance starts.
  Session* requester = sessionState();
  Session* session = requester != nullptr && requester->getinit_dec() == 0 ? requester : nullptr;
  ci::SetDecodingSession(session);
  // The refusal comes before the state becomes decoding and before any file is opened, so nothing
  // has to be undone.
  if (session == nullptr) {
    LogMessage(KDZAE0068W, kCtStartRoutine, "Decoded has not been initialized.");
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, ">>> Ignoring Start_Decoding as not init'd ?\n");
    WSI_Dir.Decoding_Failed(deco_parms.request_id, deco_parms.utterance, -1);
    return 0;
  }
  deco_parms.more_labels = 1;
  deco_parms.state = kDecoderDecoding;
  LM.SetRecoParms(session->getRecoParms());

  if (DecoderSettings* s = CurrentDecoderSettings()) {
    // The score mapping is rebuilt only when the requested type differs, and after score_type has
    // its new value.
    if (s->requested_score_type != s->score_type) {
      s->score_type = s->requested_score_type;
      nBest.setupMapping();
    }
    CtAdoptNoiseRejection(*s);
  }
  if (dc_timP != nullptr) dc_timP->dc_times(0, 0);
  CtOpenFiles(bsfsq_file, alt_file, tag_file, utterance);

  // A fresh search from the context words.
  pathx* px = &dc_path_record;
  px->time = 0;
  if (BsfCloud* cloud = session->getBaseformCloud()) cloud->Set_Context(0, 0);
  dc_iter(-1);
  if (deco_parms.stack_head != nullptr) dc_free(nullptr);
  deco_parms.deferred_stack = nullptr;
  deco_parms.iteration = 0;
  deco_parms.after_firmup = 0;
  dc_send();
  // Seeds the path record from dc_context, which holds the words Change_Context left there. The
  // stacks of the old search are released before this.
  dc_istack(&dc_context, px);
  pathxp = px;
  LoggerP->Flush();

  // Continuous speech starts directly in the search, otherwise the utterance starts in silence.
  dc_driver.in_silence = ci::Continuous() ? 0 : 1;
  dc_driver.incomplete_iteration = 0;
  BargeIn = 0;
  // Posted last: the request must find state, session, files and first path complete.
  PostRequest(kTagMicOn);
  return 0;
}

// Marks the client as running and, if that leaves the decoder free to run, posts a request for the
// next step. The mark stays even when nothing is posted, and the return value is 0 in each case.
int DC_Direct::Recognize_Word(const char* client) {
  Morvind::Sequence(Trace, 3, "DC_Direct Recognize_Word");
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "!MSG<-WS %s next\n", client != nullptr ? client : "(null)");
  Clients.Run(client);
  // The run flag is still 0 when another client holds the decoder. Without an open utterance there
  // is nothing to continue.
  if (Clients.Running() == 0 || deco_parms.state == kDecoderIdle) return 0;
  // With an iteration pending or labels awaited, the search will be resumed by that message, so a
  // further post would ask for the same step twice.
  if (dc_driver.waiting_for_iteration != 0 || decoderEnv().LabelAlarm() != 0) {
    KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "GET-NEXT - pending iteration or waiting for labels\n");
    return 0;
  }
  PostRequest(kTagGetNext);
  return 0;
}

int DC_Direct::Halt_Recognizer(int client) {
  Morvind::Sequence(Trace, 3, "DC_Direct Halt_Recognizer");
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "!MSG<-WS 0x%x halt-recognizer\n", client);
  ci::DecodingWork work;
  // Stop comes first in the condition so that the client is marked halted even when the decoder is
  // idle. Only the stop that brings the decoder to a halt goes on to firm up the path; a later one
  // finds it already halted.
  if (Clients.Stop(client) == 1 && deco_parms.state != kDecoderIdle) {
    dc_iter(-1);
    dc_firmup(&dc_path_record, 1, 0);
  }
  return 0;
}

int DC_Direct::Set_Nbest_Depth(int depth) {
  Morvind::Sequence(Trace, 3, "DC_Direct Set_Nbest_Depth");
  nBest.setDepth(depth);
  // The depth is kept in two places, the local N-best and the Viterbi host, and the host is told
  // only when one is active.
  if (ViterbiHostLink* host = ActiveViterbiHost()) host->Set(kCtHostNbestDepth, depth);
  return 0;
}

int DC_Direct::Query_Nbest_Depth(int* depth) {
  Morvind::Sequence(Trace, 3, "DC_Direct Query_Nbest_Depth");
  if (depth != nullptr) nBest.queryDepth(depth);
  return 0;
}

int DC_Direct::Stop_Saving() {
  Morvind::Sequence(Trace, 3, "DC_Direct Stop_Saving");
  // The tag file is not among the result files and needs its own close, as in CtOpenFiles.
  CloseResultFiles();
  ci::CloseTagFile();
  return 0;
}

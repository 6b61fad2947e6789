// The iteration driver: label alerts, self-posted start-iteration
// messages, one step per Iterate and the end of an utterance.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "audio/barge_in.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_control.h"
#include "decoder/dc_control_internal.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_focus_hold.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/dc_send.h"
#include "decoder/dc_silence.h"
#include "decoder/dc_speaker_data.h"
#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"
#include "decoder/decoder_settings.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "frontend/label_buffer.h"
#include "lm/lm_caller.h"
#include "protocol/internal_msgs.h"
#include "protocol/message.h"
#include "server/search_records.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/utterance_in_flight.h"
#include "server/wsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace ci = control_internal;

namespace {

// Bit 0 of a label alert's flags: all labels of the utterance are there.
constexpr uint32_t kIdAllLabels = 1;
// Labels read past a mumble that found nothing to extend.
constexpr int kIdMumbleSkip = 400;
// Frames of the two end-of-utterance event runs: those before the end,
// then all.
constexpr int kIdBeforeEnd = 0x7FFFFFFE;
constexpr int kIdAll = 0x7FFFFFFF;
// Steps the rest of an utterance may take when a microphone on finishes
// it: a few a frame left and some to spare, so a search that would run
// on forever still ends.
constexpr int kIdFinishStepsPerFrame = 8;
constexpr int kIdFinishSteps = 200;

int IdFrames() {
  labelBuffer* labels = ci::Labels();
  return labels != nullptr ? labels->numFrames() : 0;
}

void IdReportSilence() { WSI_Dir.Speech_State(kSpeechStateSilence, static_cast<uint32_t>(IdFrames())); }

// The decision of the next step after a firm-up.
void IdAfterFirmup() {
  if (ci::Continuous() || deco_parms.dictation == 0) deco_parms.after_firmup = 1;
}

// Saves the end context of a dictation: the last two text words of the
// path, the sentence boundary in the places left.
void IdSaveEndContext(sel* s) {
  DC_Vocab* text = Vocab_List.Find("text", 0, 0);
  const int16_t boundary_voc = static_cast<int16_t>(text != nullptr ? text->Number() : 0);
  const int32_t boundary = LM.Sent_Bndy(boundary_voc);
  const sel* taken[2] = {nullptr, nullptr};
  int n = 0;
  constexpr int kOpenText = DC_Vocab::kDictation | DC_Vocab::kNoHalt;
  while (s != nullptr && n < 2) {
    sel* e = s;
    const bool owned = e->owner != nullptr;
    while (e->owner != nullptr) e = e->owner;
    DC_Vocab* v = Vocab_List.Get(e->voc);
    if ((e->flags & sel::kTransparentWord) == 0 && v != nullptr && v->Type(kOpenText) == kOpenText &&
        (!owned || n == 0))
      taken[n++] = e;
    s = e->from;
  }
  dc_context.word = taken[0] != nullptr ? taken[0]->word : boundary;
  dc_context.flags = taken[0] != nullptr ? taken[0]->flags : 0;
  dc_context.voc = taken[0] != nullptr ? taken[0]->voc : boundary_voc;
  dc_context.word0 = taken[1] != nullptr ? taken[1]->word : boundary;
  dc_context.flags0 = taken[1] != nullptr ? taken[1]->flags : 0;
  dc_context.voc0 = taken[1] != nullptr ? taken[1]->voc : boundary_voc;
  if (!LoggerP->Enabled(Logfile::ENG, ci::kTraceLevel)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Log("Saving end context of");
  for (const sel* w : taken) {
    if (w == nullptr) continue;
    DC_Vocab* v = Vocab_List.Get(w->voc);
    if (v != nullptr)
      LoggerP->Log(" '%s' (%s)", v->Spelling(w->word), v->Get_Id());
    else
      LoggerP->Log(" %d (#%d)", w->word, w->voc);
  }
  LoggerP->Log("\n");
  LoggerP->Unlock();
}

void IdOnOk(pathx* px) {
  const int halted = Check_Events(deco_parms.utterance, px->stk->bndy.mlb);
  dc_firmup(px, halted != 0 ? 1 : 0, 0);
  IdAfterFirmup();
  dc_driver.in_silence = px->stk->bndy.silence != 0 && !ci::Continuous() ? 1 : 0;
  if (dc_driver.in_silence != 0)
    PostRequest(kTagInSilence);
  else if (Clients.Running() != 0)
    PostRequest(kTagIterate);
}

// The speaker whose focus was taken while its microphone was on has
// stopped speaking: what it said is firmed for it and it gets its
// completion here; the held moves apply and the rest of the recording is
// decoded for the client they leave focused (for nobody when none).
void IdEndSpeakersTurn(pathx* px, int target) {
  dc_firmup(px, 1, target);
  const int owner = Held_Focus_Owner();
  WSI_Dir.Decoding_Completed(deco_parms.request_id, deco_parms.utterance);
  Speaker_Told_At_Pause(deco_parms.utterance);
  // The recording goes on: the server still has an utterance decoded, and
  // a later focus move waits for the decoder as this one did.
  Set_Decoding_Busy(1);
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "!MSG->WS %s uttn-complete at its end of speech %d\n",
            deco_parms.request_id, target);
  Apply_Held_Focus_Moves();
  std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "%s", owner != 0 ? Clients.SessId(owner) : "");
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Uttn %d goes on for %s\n", deco_parms.utterance,
            owner != 0 ? deco_parms.request_id : "nobody");
}

// Whether the speaker's turn ends at an end of speech at frame at: only
// after speech of its own in the utterance (the silence before its first
// word is no pause), and never for a new owner whose microphone-on this
// recording refused: that client gets no word of it, the speaker keeps all.
bool IdSpeakersTurnEnds(int at) {
  if (!Focus_Held_To_Pause()) return false;
  const labelBuffer* labels = ci::Labels();
  const int spoke = labels != nullptr ? labels->firstSpeechFrame() : -1;
  if (spoke < 0 || spoke >= at) return false;
  const int owner = Held_Focus_Owner();
  if (owner == 0 || !Mic_On_Refused_During(ci::DecodingSession(), deco_parms.utterance, owner)) return true;
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Uttn %d stays %s's to its end: 0x%x asked for the microphone during it\n",
            deco_parms.utterance, deco_parms.request_id, owner);
  return false;
}

// silence_step: the code came from the silence step, whose end of labels
// at the boundary may only be a silence run; in graph mode only the
// grammar decoder's own end has consumed every label.
void IdOnEou(pathx* px, bool silence_step) {
  labelBuffer* labels = ci::Labels();
  const int mlb = px->stk->bndy.mlb;
  int target = mlb;
  const bool graph = deco_parms.graph_mode != 0 && !silence_step;
  const int end = graph || labels == nullptr ? 1 : labels->skipLabels(&target);
  if (end == 1) {
    Send_EOU();
    if (!graph && labels != nullptr) labels->freeLabels(target);
    return;
  }
  KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "Wrong mode labels: jump from %d to %d\n", mlb, target);
  if (Check_Events(deco_parms.utterance, mlb) == 0) {
    const int firmed = dc_firmup(px, 0, target);
    if (firmed != 1 && deco_parms.dictation != 0 && ci::ShowsInfirm()) dc_send(nullptr, 1, 0);
    const int64_t stopped = wsi_parms.end_of_speech_frame;
    if (firmed < 0 && int64_t{target} >= stopped + CurrentTimeouts().command) {
      KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "deco_dc: Decoded only silence to %d, speech stopped at %d, so reject\n",
                target, wsi_parms.end_of_speech_frame);
      dc_send(nullptr, -1, 0);
    }
  } else {
    dc_firmup(px, 1, 0);
  }
  if (IdSpeakersTurnEnds(mlb)) IdEndSpeakersTurn(px, target);
  deco_parms.after_firmup = 0;
  dc_driver.in_silence = 1;
  if (decoderEnv().LabelAlarm() != 0) return;
  if (Clients.Running() == 0 && ci::Continuous()) return;
  PostRequest(kTagOmbaJump);
}

void IdOnNeedFes() {
  if (dc_driver.in_silence != 0 && !ci::Continuous() && Check_Events(deco_parms.utterance, dc_path_record.stk->bndy.mlb))
    dc_firmup(&dc_path_record, 1, 0);
  if (deco_parms.dictation != 0 && ci::Continuous() && ci::ShowsInfirm()) deco_parms.infirm_update = 1;
  if (decoderEnv().LabelAlarm() == 0) {
    PostRequest(kTagNeedFes);
    return;
  }
  if (deco_parms.more_labels == 0)
    KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "deco_dc: Alarm is set but label file closed??\n");
}

void IdOnTrouble(pathx* px) {
  if (px->nopaths != 0) {
    bndy& b = px->stk->bndy;
    labelBuffer* labels = ci::Labels();
    int16_t* read = nullptr;
    int count = 0;
    const int rc = labels != nullptr ? labels->readLabels(kIdMumbleSkip, 1, 1, b.mlb, &read, &count)
                                     : labelBuffer::kNoLabels;
    if (rc != labelBuffer::kRead && rc != labelBuffer::kReadEnd) count = 0;
    const int to = b.mlb + count;
    b.lb = b.mlb = to;
    b.count = 1;
    b.silence = 1;
    b.score[0] = 0;
    dc_driver.in_silence = 0;
    KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "Mumble trouble: skipped %d labels to %d\n", count, to);
  }
  Check_Events(deco_parms.utterance, px->stk->bndy.mlb);
  dc_firmup(px, 1, 0);
  IdAfterFirmup();
  if (Clients.Running() != 0) PostRequest(kTagTrouble);
}

// An enrollment's client never asks for words: once its decoder has
// stopped for good (microphone off, every label in, no step posted or
// awaited and no client running), nothing else would end the utterance, so
// the end of its labels does. Without this the sentence completes only
// when the next microphone on flushes it, and the last one never.
void IdEndEnrollmentAtLastLabel() {
  const Session* session = ci::DecoderSession();
  if (session == nullptr || session->isEnrollment() == 0) return;
  if (deco_parms.state != kDecoderStopping || deco_parms.more_labels != 0) return;
  if (dc_driver.waiting_for_iteration != 0 || decoderEnv().LabelAlarm() != 0) return;
  if (Clients.Running() != 0) return;
  KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "Labels of enrollment uttn %d ended\n", deco_parms.utterance);
  Send_EOU();
}

}  // namespace

int Label_Alert(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 3, "Label_Alert");
  if (msg == nullptr) return 0;
  const int32_t utterance = msg->I32(tq_alert_msg::kUttno);
  const int32_t frames = msg->I32(tq_alert_msg::kLabelsWritten);
  const uint32_t flags = msg->U32(tq_alert_msg::kFlags);
  // The alert is the decoding utterance's, whichever client was served last.
  ci::DecodingWork work;
  labelBuffer* labels = ci::Labels();
  // "All labels in" is posted once the buffer's utterance has ended. A late
  // one, read after the next recording restarted the buffer, speaks of the
  // utterance before and must not end this one early.
  const bool all_in = (flags & kIdAllLabels) != 0 && (labels == nullptr || labels->utteranceEnded());
  deco_parms.more_labels = all_in ? 0 : 1;
  if (labels == nullptr) return 0;
  const int alarm = labels->queryAlarm();
  if (alarm > 0 && (flags != 0 || frames > alarm || utterance > deco_parms.utterance)) {
    KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "Alerted that have%s %d labels for uttn %d (alarm %d)\n",
              (flags & kIdAllLabels) != 0 ? " ALL" : "", frames, utterance, alarm);
    labels->clearAlarm();
    Iterate();
  } else {
    KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "Ignoring alert for %d labels for uttn %d flags %d (alarm %d)\n", frames,
              utterance, static_cast<int>(flags), alarm);
  }
  IdEndEnrollmentAtLastLabel();
  return 0;
}

int Start_Iteration(_SPCH_MSG* msg) {
  Morvind::Sequence(Trace, 3, "Start_Iteration");
  KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "Servicing Start-Iteration msg %d\n",
            msg != nullptr ? msg->I32(tq_start_iteration_msg::kTime) : -1);
  if (dc_driver.waiting_for_iteration != 0) {
    dc_driver.waiting_for_iteration = 0;
    ci::DecodingWork work;
    Iterate();
    IdEndEnrollmentAtLastLabel();
  } else {
    KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "Cancelled Start-Iteration msg\n");
  }
  return 0;
}

int DC_Direct::Finish_Utterance() {
  Morvind::Sequence(Trace, 3, "DC_Direct Finish_Utterance");
  if (deco_parms.state == kDecoderIdle) return 0;
  ci::DecodingWork work;
  labelBuffer* labels = ci::Labels();
  if (ci::DecoderSession() == nullptr || labels == nullptr || labels->utteranceEnded() == 0) return 0;
  // The alert that says so may still wait in the mailbox.
  deco_parms.more_labels = 0;
  const int left = std::max(labels->numFrames() - dc_path_record.time, 0);
  const int most = kIdFinishStepsPerFrame * left + kIdFinishSteps;
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Mic-on: decoding the %d frames left of uttn %d for %s\n", left,
            deco_parms.utterance, deco_parms.request_id);
  int steps = 0;
  while (deco_parms.state != kDecoderIdle && steps < most) {
    const bool silence_step = dc_driver.in_silence != 0 && !ci::Continuous();
    if (!silence_step && Clients.Running() == 0) break;
    // Every label is in: nothing to wait for, each step goes on at once.
    dc_driver.waiting_for_iteration = 0;
    labels->clearAlarm();
    ++steps;
    Iterate();
    IdEndEnrollmentAtLastLabel();
  }
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "Mic-on: %d steps, uttn %d %s\n", steps, deco_parms.utterance,
            deco_parms.state == kDecoderIdle ? "ended" : "left to the flush");
  return 0;
}

void Iterate() {
  Morvind::Sequence(Trace, 3, "Iterate");
  if (deco_parms.state == kDecoderIdle) {
    LogMessage(KDZAE0069W, "Iterate", "Request to iterate made with mike off.");
    KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, ">>> ERROR Iterate%s called when mike off ??\n",
              dc_driver.incomplete_iteration != 0 ? " (continue)" : "");
    return;
  }
  Session* session = ci::DecoderSession();
  if (session == nullptr) return;
  pathx* px = &dc_path_record;
  if (px->stk == nullptr) return;
  pathxp = px;

  // The speaker stopped before anything could be firmed.
  labelBuffer* labels = ci::Labels();
  if (labels != nullptr && labels->inLastSilence(px->stk->bndy.mlb) != 0 && px->nofirm != 0) {
    if (BargeIn != 0) {
      dc_firmup(px, -1, 0);
      BargeIn = 0;
    }
    IdReportSilence();
  }

  const bool continuous = ci::Continuous();
  int code = kIterOk;
  const bool silence_step = dc_driver.in_silence != 0 && !continuous;
  if (!silence_step) {
    if (Clients.Running() == 0) return;
    code = dc_iter(px, session->getProtData().ProtBsfTrans);
    dc_driver.incomplete_iteration = code == kIterNeedFes ? 1 : 0;
  } else {
    code = dc_silence(px, 0);
    dc_driver.incomplete_iteration = 0;
    if (code == kSilenceWait && deco_parms.dictation != 0 && ci::ShowsInfirm() && px->time < px->stk->bndy.mlb) {
      KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "deco_dc: NEEDFES in silence\n");
      dc_send(nullptr, 1, 0);
    }
  }
  if (dc_timP != nullptr) dc_timP->dc_timechrg(dct::Misc, 0, 0);

  switch (code) {
    case kIterOk:
      IdOnOk(px);
      break;
    case kIterEou:
      IdOnEou(px, silence_step);
      break;
    case kIterNeedFes:
      IdOnNeedFes();
      break;
    case kIterTrouble:
      IdOnTrouble(px);
      break;
    default:
      LogMessage(KDZAE0070W, "Iterate", "Error return code %d from dc_iter, forcing microphone off.", code);
      KEL_TRACE(Logfile::SRCH, ci::kTraceLevel, "!! ERROR %d from dc_iter ... mic forced off\n", code);
      WSI_Dir.Decoding_Failed(deco_parms.request_id, deco_parms.utterance, -1);
      Send_EOU();
      break;
  }
}

void Send_EOU() {
  Morvind::Sequence(Trace, 3, "Send_EOU");
  pathx* px = &dc_path_record;
  Session* session = sessionState();
  if (px->stk != nullptr && deco_parms.stack_head != nullptr)
    dc_firmup(px, 1, deco_parms.stack_head->time);
  dc_context.state = 0;
  if (deco_parms.dictation != 0 && px->count > 0) IdSaveEndContext(px->paths[0]);
  if (LoggerP->Enabled(Logfile::ENG, 2)) {
    if (px->count > 0 && px->paths[0] != nullptr) dc_print(px->paths[0], deco_parms.utterance);
    if (dc_timP != nullptr && session != nullptr) dc_timP->dc_timeprt(total_words, FramesPerSecond(*session));
  }
  if (labelBuffer* labels = ci::Labels()) labels->clearAlarm();
  deco_parms.state = kDecoderIdle;

  Check_Events(deco_parms.utterance, kIdBeforeEnd);
  // The speaker had its completion at its pause, and the new owner heard
  // nothing of the rest: nobody is told again.
  const bool told = Take_End_Told_Already(deco_parms.utterance);
  WSI_Dir.Decoding_Completed(told ? "" : deco_parms.request_id, deco_parms.utterance);
  KEL_TRACE(Logfile::ENG, ci::kTraceLevel, "!MSG->WS %s uttn-complete\n",
            told ? "(its speaker's, told already)" : deco_parms.request_id);
  Check_Events(deco_parms.utterance, kIdAll);
  // The speaker has its completion: focus moves of the utterance apply.
  Apply_Held_Focus_Moves();
  IdReportSilence();

  CloseResultFiles();
  ci::CloseTagFile();
  LoggerP->Flush();
}

/*
 * Holds the trace descriptions for the recognizer session: start and stop, microphone, focus,
 * events, playback, results and notifications. The runs combine plain fields, repeated groups over
 * arrays, pieces that depend on a field's value, and two special kinds whose output is chosen by
 * the kind alone. AddFamily reads the list once, after the connection list, so a type already
 * described there would keep that earlier description. The password argument stands for a fixed
 * mask, which keeps the text of that field out of the trace while its label still appears.
 */
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "protocol/playback_msgs.h"
#include "protocol/result_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/trace_fields.h"

namespace trace_fields {

namespace {

// With every bit in the mask, When tests whether the whole u32 is nonzero. A spelling offset of
// 0x60 gives 0x60 & kAnyBit = 0x60, so the piece with set true is printed; an offset of 0 selects
// the piece with set false. Word results use such a pair, so exactly one of the two word pieces
// appears. The pair must test the same field and mask, or both or neither could print.
constexpr uint32_t kAnyBit = 0xFFFFFFFFu;

namespace ir = tq_init_recognizer_msg;
namespace irr = tq_init_recognizer_reply_msg;
namespace nc = tq_new_context_msg;
namespace en = tq_event_notify_msg;
namespace et = tq_event_time_msg;
namespace es = tq_event_synch_notice;
namespace pw = tq_play_words_msg;
namespace pu = tq_play_utterance_msg;
namespace pm = tq_play_message_msg;
namespace ps = tq_play_status_msg;
namespace rw = tq_recognized_word_msg;
namespace rt = tq_recognized_text_msg;
namespace rp = tq_recognized_phrase_msg;
namespace re = tq_recognized_event_msg;
namespace cw = tq_command_word_msg;
namespace ee = tq_engine_error_msg;
namespace al = tq_audio_level_msg;
namespace ms = tq_mic_state_msg;
namespace fs = tq_focus_state_msg;
namespace est = tq_engine_state_msg;
namespace ae = tq_audio_echo_msg;
namespace ph = tq_phonetics_msg;

}  // namespace

// Recognizer session, microphone, focus, event, playback, result and
// notification messages.
std::span<const Piece> session_trace_fields() {
  // A list is printed by two pieces: a plain one with the count and the opening bracket, then a
  // Group that prints the elements and the closing bracket. Both must read the same count field
  // with its proper width, which is I16 for most lists here and I32 for the alternatives of a
  // phrase. TQ_PLAY_WORDS with tags 5 and 9 and options 1 prints "tags: (2) < <5><9> > options: x1
  // "; with no tags, the Group adds just its " > ". One element can draw on several arrays at the
  // same index: a firm word takes its spelling from a record but its times from separate arrays,
  // so each array needs as many elements as the count says.
  static constexpr Piece kPieces[] = {
      Type(TQ_INIT_RECOGNIZER),
      P("user_id: <%s> ", Text(ir::kUserId)),
      P("default userid: <%s> ", Text(ir::kDefaultUserid)),
      P("enrollid: <%s> ", Text(ir::kEnrollId)),
      P("task: <%s> ", Text(ir::kTask)),
      P("audio_source: <%s> ", Text(ir::kAudioSource)),
      P("password: <%s> ", Password()),
      P("language: <%s> ", Text(ir::kLanguage)),
      P("connection_id: %d ", I32(ir::kConnectionId)),
      P("win_sys_enable: %d ", I32(ir::kWinSysEnable)),
      P("navigator_flag: %d ", I32(ir::kNavigatorFlag)),
      P("override_lock: %d ", I32(ir::kOverrideLock)),
      P("log_level: 0x%x ", U32(ir::kLogLevel)),

      Type(TQ_INIT_RECOGNIZER_REPLY),
      P("sessid: <%s> ", Text(irr::kSessionId)),
      P("language: <%s> ", Text(irr::kLanguage)),
      P("user_id: <%s> ", Text(irr::kUserId)),
      P("enrollid: <%s> ", Text(irr::kEnrollId)),
      P("task: <%s> ", Text(irr::kTask)),
      P("override_lock: %ld ", I32(irr::kOverrideLock)),
      P("codepage: %ld ", U32(irr::kCodepage)),
      P("task flags: x%lX ", U32(irr::kTaskFlags)),

      Type(TQ_TERMINATE_RECOGNIZER),
      P("options: x%X ", U32(tq_terminate_recognizer_msg::kOptions)),

      Type(TQ_HALT_RECOGNIZER_REPLY),
      P("nwords: %ld ", I32(tq_halt_recognizer_reply_msg::kWords)),

      Type(TQ_MIC_ON_REPLY),
      P("uttno: %ld ", I32(tq_mic_on_reply_msg::kUttno)),

      Type(TQ_NEW_CONTEXT),
      P("vocab: (%s) < ", Text(nc::kVocab)),
      Special(PieceKind::kNewContext),

      Type(TQ_EVENT_NOTIFY),
      P("event_id: %ld ", I32(en::kEventId)),
      P("time: %u ", U32(en::kTime)),
      P("flags: 0x%X ", U32(en::kFlags)),

      Type(TQ_EVENT_NOTIFY_REPLY),
      P("event_id: %ld ", I32(en::kEventId)),
      P("time: %lu ", U32(en::kTime)),
      P("flags: 0x%lX ", U32(en::kFlags)),

      Type(TQ_EVENT_TIME),
      P("flags: 0x%X ", U32(et::kFlags)),

      Type(TQ_EVENT_TIME_REPLY),
      P("time: %lu ", U32(et::kTime)),
      P("flags: 0x%lX ", U32(et::kFlags)),

      Type(TQ_EVENT_SYNCH),
      P("event_id: %ld ", I32(es::kEventId)),
      P("options: x%lX ", U32(es::kOptions)),

      Type(TQ_FOCUS_GRANTED),
      P("mic_state: %ld ", I32(tq_focus_granted_msg::kMicState)),

      Type(TQ_MIC_ON),
      Type(TQ_MIC_OFF),
      Type(TQ_RECOGNIZE_NEXT_WORD),
      Type(TQ_HALT_RECOGNIZER),
      Type(TQ_REQUEST_FOCUS),
      Type(TQ_RELEASE_FOCUS),
      Type(TQ_MIC_OFF_REPLY),
      Type(TQ_REQUEST_MIC_ON_REPLY),
      Type(TQ_REQUEST_MIC_OFF_REPLY),
      Type(TQ_RECOGNIZE_NEXT_WORD_REPLY),
      Type(TQ_NEW_CONTEXT_REPLY),
      Type(TQ_TERMINATE_RECOGNIZER_REPLY),
      Type(TQ_REQUEST_FOCUS_REPLY),
      Type(TQ_RELEASE_FOCUS_REPLY),
      Type(TQ_FOCUS_LOST),
      Type(TQ_REQUEST_MIC_ON),
      Type(TQ_REQUEST_MIC_OFF),

      // Playback.
      Type(TQ_PLAY_WORDS),
      P("tags: (%d) < ", I16(pw::kTagCount)),
      Group(I16(pw::kTagCount), "<%d>", " > ", I32Of(pw::kTags)),
      P("options: x%X ", U32(pw::kOptions)),

      Type(TQ_PLAY_UTTERANCE),
      P("uttno: %d ", I32(pu::kUttno)),
      P("begtime: %d ", I32(pu::kBeginTime)),
      P("endtime: %d ", I32(pu::kEndTime)),

      Type(TQ_PLAY_MESSAGE),
      P("msg_name: <%s> ", Text(pm::kName)),
      P("language: <%s> ", Text(pm::kLanguage)),

      Type(TQ_PLAY_WORDS_STATUS),
      P("tag: %ld ", I32(ps::kSubject)),
      P("status: %d ", I16(ps::kStatus)),

      Type(TQ_PLAY_UTTERANCE_STATUS),
      P("uttno: %ld ", I32(ps::kSubject)),
      P("status: %d ", I16(ps::kStatus)),

      Type(TQ_PLAY_MESSAGE_STATUS),
      P("message_name: <%s> ", Text(ps::kSubject)),
      P("status: %d ", I16(ps::kStatus)),

      Type(TQ_CANCEL_PLAYBACK),
      Type(TQ_PLAY_WORDS_REPLY),
      Type(TQ_PLAY_UTTERANCE_REPLY),
      Type(TQ_PLAY_MESSAGE_REPLY),
      Type(TQ_CANCEL_PLAYBACK_REPLY),

      // Results. A word record whose spelling offset is 0 is no word.
      Type(TQ_RECOGNIZED_WORD),
      When(rw::kWordSpelling, kAnyBit, true,
           P("word: <%s,%s,%ld,%lu,%lu,%s> ", Text(rw::kWordSpelling), Text(rw::kWordVocab),
             U32(rw::kWordTag), U32(rw::kBeginTime), U32(rw::kEndTime), Text(rw::kPronunciation))),
      When(rw::kWordSpelling, kAnyBit, false, P("word: < NULL > ")),
      P("alternates: (%d) < ", I16(rw::kAlternateCount)),
      Group(I16(rw::kAlternateCount), "<%s,%s,%ld>", " > ", WordSpelling(rw::kAlternates),
            WordVocab(rw::kAlternates), WordTag(rw::kAlternates)),

      Type(TQ_RECOGNIZED_TEXT),
      P("flags: x%lX fw: (%d) < ", U32(rt::kFlags), I16(rt::kFirmCount)),
      Group(I16(rt::kFirmCount), "<%s,%s,%ld,%lu,%lu,%ld,%d,%s>", " > ",
            WordSpelling(rt::kFirmWords), WordVocab(rt::kFirmWords), WordTag(rt::kFirmWords),
            U32Of(rt::kBeginTimes), U32Of(rt::kEndTimes), WordFlags(rt::kFirmWords),
            WordScore(rt::kFirmWords), TextOf(rt::kPronunciations)),
      P("iw: (%d) < ", I16(rt::kInfirmCount)),
      Group(I16(rt::kInfirmCount), "<%s,%s,%ld>", " > ", WordSpelling(rt::kInfirmWords),
            WordVocab(rt::kInfirmWords), WordTag(rt::kInfirmWords)),

      Type(TQ_RECOGNIZED_PHRASE),
      P("vocab: <%s>  words: (%d) < ", Text(rp::kVocab), I16(rp::kWordCount)),
      Group(I16(rp::kWordCount), "<%s,%s,%ld,%lu,%lu,%ld,%d,%s>", " > ", WordSpelling(rp::kWords),
            WordVocab(rp::kWords), WordTag(rp::kWords), U32Of(rp::kBeginTimes),
            U32Of(rp::kEndTimes), WordFlags(rp::kWords), WordScore(rp::kWords),
            TextOf(rp::kPronunciations)),
      P("flags: x%lX score: (%hd) ", U32(rp::kFlags), I16(rp::kScore)),
      P("alt words: (%d) < ", I32(rp::kAltWordCount)),
      Group(I32(rp::kAltWordCount), "<%s,%s,%ld,%lu,%lu,%ld,%d>", " > ",
            WordSpelling(rp::kAltWords), WordVocab(rp::kAltWords), WordTag(rp::kAltWords),
            U32Of(rp::kAltBeginTimes), U32Of(rp::kAltEndTimes), WordFlags(rp::kAltWords),
            WordScore(rp::kAltWords)),
      P("alternatives: (%d) < ", I32(rp::kAlternatives)),
      Group(I32(rp::kAlternatives), "<vocab: %s score: %hd index: %d>", " > ",
            TextOf(rp::kAltVocabs), I16Of(rp::kAltScores), I32Of(rp::kAltIndex)),

      Type(TQ_RECOGNIZED_EVENT),
      P("flags: x%X phrases: (%d)", U32(re::kFlags), I32(re::kPhrases)),
      Special(PieceKind::kEvent),

      Type(TQ_UTTERANCE_COMPLETED),
      P("uttno: %ld ", I32(tq_utterance_completed_msg::kUttno)),

      Type(TQ_COMMAND_WORD),
      When(cw::kWordSpelling, kAnyBit, true,
           P("word: <%s,%s,%ld,%lu,%lu> ", Text(cw::kWordSpelling), Text(cw::kWordVocab),
             U32(cw::kWordTag), U32(cw::kBeginTime), U32(cw::kEndTime))),
      When(cw::kWordSpelling, kAnyBit, false, P("word: < NULL >")),
      P("application_name: <%s> ", Text(cw::kApplication)),

      // Notifications.
      Type(TQ_REPORT_ENGINE_ERROR),
      P("mic_state: %ld ", I32(ee::kMicState)),
      P("severity: %ld ", I32(ee::kSeverity)),

      Type(TQ_AUDIO_LEVEL),
      P("volume: %d time: %lu", I16(al::kVolume), U32(al::kTime)),

      Type(TQ_MIC_STATE),
      P("mic_state: %ld, time: %lu", U32(ms::kState), U32(ms::kTime)),

      Type(TQ_FOCUS_STATE),
      P("state: %ld ", U16(fs::kState)),
      P("change: %ld ", U16(fs::kChange)),
      P("application_name: <%s> ", Text(fs::kApplication)),

      Type(TQ_ENGINE_STATE),
      P("engine_state: %ld time: %lu", U32(est::kState), U32(est::kTime)),

      Type(TQ_AUDIO_ECHO),
      P("samples: %d", I32(ae::kSamples)),

      Type(TQ_PHONETICS),
      P("frames: %d < ", I32(ph::kFrames)),
      Group(I32(ph::kFrames), "<%hd,%hd,%hd,%hd>", " > ", I16Of(ph::kFirst), I16Of(ph::kSecond),
            I16Of(ph::kThird), I16Of(ph::kFourth)),

      Type(TQ_REQUEST_DETACH),
  };
  // The final entry, TQ_REQUEST_DETACH, has no Type behind it, so its run ends with the array and
  // is empty. Pieces appended after it would become its description; a new message must therefore
  // begin with its own Type, and a type that shares the text of another needs an Also placed
  // directly behind that Type.
  return kPieces;
}

}  // namespace trace_fields

#include "protocol/msg_types.h"
#include "protocol/trace_fields.h"

namespace trace_fields {

namespace {
constexpr uint32_t kAnyBit = 0xFFFFFFFFu;
}  // namespace

// Recognizer session, microphone, focus, event, playback, result and
// notification messages.
std::span<const Piece> session_trace_fields() {
  static constexpr Piece kPieces[] = {
      Type(TQ_INIT_RECOGNIZER),
      P("user_id: <%s> ", Text(40)),
      P("default userid: <%s> ", Text(44)),
      P("enrollid: <%s> ", Text(48)),
      P("task: <%s> ", Text(52)),
      P("audio_source: <%s> ", Text(56)),
      P("password: <%s> ", Password()),
      P("language: <%s> ", Text(64)),
      P("connection_id: %d ", I32(68)),
      P("win_sys_enable: %d ", I32(72)),
      P("navigator_flag: %d ", I32(76)),
      P("override_lock: %d ", I32(80)),
      P("log_level: 0x%x ", U32(88)),

      Type(TQ_INIT_RECOGNIZER_REPLY),
      P("sessid: <%s> ", Text(40)),
      P("language: <%s> ", Text(44)),
      P("user_id: <%s> ", Text(48)),
      P("enrollid: <%s> ", Text(52)),
      P("task: <%s> ", Text(56)),
      P("override_lock: %ld ", I32(60)),
      P("codepage: %ld ", U32(64)),
      P("task flags: x%lX ", U32(68)),

      Type(TQ_TERMINATE_RECOGNIZER),
      P("options: x%X ", U32(40)),

      Type(TQ_HALT_RECOGNIZER_REPLY),
      P("nwords: %ld ", I32(40)),

      Type(TQ_MIC_ON_REPLY),
      P("uttno: %ld ", I32(40)),

      Type(TQ_NEW_CONTEXT),
      P("vocab: (%s) < ", Text(40)),
      Special(PieceKind::kNewContext),

      Type(TQ_EVENT_NOTIFY),
      P("event_id: %ld ", I32(40)),
      P("time: %u ", U32(44)),
      P("flags: 0x%X ", U32(48)),

      Type(TQ_EVENT_NOTIFY_REPLY),
      P("event_id: %ld ", I32(40)),
      P("time: %lu ", U32(44)),
      P("flags: 0x%lX ", U32(48)),

      Type(TQ_EVENT_TIME),
      P("flags: 0x%X ", U32(44)),

      Type(TQ_EVENT_TIME_REPLY),
      P("time: %lu ", U32(40)),
      P("flags: 0x%lX ", U32(44)),

      Type(TQ_EVENT_SYNCH),
      P("event_id: %ld ", I32(40)),
      P("options: x%lX ", U32(44)),

      Type(TQ_FOCUS_GRANTED),
      P("mic_state: %ld ", I32(40)),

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
      P("tags: (%d) < ", I16(40)),
      Group(I16(40), "<%d>", " > ", I32Of(44)),
      P("options: x%X ", U32(48)),

      Type(TQ_PLAY_UTTERANCE),
      P("uttno: %d ", I32(40)),
      P("begtime: %d ", I32(44)),
      P("endtime: %d ", I32(48)),

      Type(TQ_PLAY_MESSAGE),
      P("msg_name: <%s> ", Text(40)),
      P("language: <%s> ", Text(44)),

      Type(TQ_PLAY_WORDS_STATUS),
      P("tag: %ld ", I32(40)),
      P("status: %d ", I16(44)),

      Type(TQ_PLAY_UTTERANCE_STATUS),
      P("uttno: %ld ", I32(40)),
      P("status: %d ", I16(44)),

      Type(TQ_PLAY_MESSAGE_STATUS),
      P("message_name: <%s> ", Text(40)),
      P("status: %d ", I16(44)),

      Type(TQ_CANCEL_PLAYBACK),
      Type(TQ_PLAY_WORDS_REPLY),
      Type(TQ_PLAY_UTTERANCE_REPLY),
      Type(TQ_PLAY_MESSAGE_REPLY),
      Type(TQ_CANCEL_PLAYBACK_REPLY),

      // Results. A word record whose spelling offset is 0 is no word.
      Type(TQ_RECOGNIZED_WORD),
      When(52, kAnyBit, true,
           P("word: <%s,%s,%ld,%lu,%lu,%s> ", Text(52), Text(60), U32(40), U32(76), U32(72),
             Text(80))),
      When(52, kAnyBit, false, P("word: < NULL > ")),
      P("alternates: (%d) < ", I16(64)),
      Group(I16(64), "<%s,%s,%ld>", " > ", WordSpelling(68), WordVocab(68), WordTag(68)),

      Type(TQ_RECOGNIZED_TEXT),
      P("flags: x%lX fw: (%d) < ", U32(64), I16(40)),
      Group(I16(40), "<%s,%s,%ld,%lu,%lu,%ld,%d,%s>", " > ", WordSpelling(44), WordVocab(44),
            WordTag(44), U32Of(56), U32Of(52), WordFlags(44), WordScore(44), TextOf(60)),
      P("iw: (%d) < ", I16(42)),
      Group(I16(42), "<%s,%s,%ld>", " > ", WordSpelling(48), WordVocab(48), WordTag(48)),

      Type(TQ_RECOGNIZED_PHRASE),
      P("vocab: <%s>  words: (%d) < ", Text(52), I16(40)),
      Group(I16(40), "<%s,%s,%ld,%lu,%lu,%ld,%d,%s>", " > ", WordSpelling(44), WordVocab(44),
            WordTag(44), U32Of(60), U32Of(56), WordFlags(44), WordScore(44), TextOf(64)),
      P("flags: x%lX score: (%hd) ", U32(48), I16(42)),
      P("alt words: (%d) < ", I32(72)),
      Group(I32(72), "<%s,%s,%ld,%lu,%lu,%ld,%d>", " > ", WordSpelling(92), WordVocab(92),
            WordTag(92), U32Of(104), U32Of(100), WordFlags(92), WordScore(92)),
      P("alternatives: (%d) < ", I32(76)),
      Group(I32(76), "<vocab: %s score: %hd index: %d>", " > ", TextOf(96), I16Of(84), I32Of(88)),

      Type(TQ_RECOGNIZED_EVENT),
      P("flags: x%X phrases: (%d)", U32(44), I32(48)),
      Special(PieceKind::kEvent),

      Type(TQ_UTTERANCE_COMPLETED),
      P("uttno: %ld ", I32(40)),

      Type(TQ_COMMAND_WORD),
      When(52, kAnyBit, true,
           P("word: <%s,%s,%ld,%lu,%lu> ", Text(52), Text(60), U32(40), U32(68), U32(72))),
      When(52, kAnyBit, false, P("word: < NULL >")),
      P("application_name: <%s> ", Text(64)),

      // Notifications.
      Type(TQ_REPORT_ENGINE_ERROR),
      P("mic_state: %ld ", I32(40)),
      P("severity: %ld ", I32(44)),

      Type(TQ_AUDIO_LEVEL),
      P("volume: %d time: %lu", I16(40), U32(44)),

      Type(TQ_MIC_STATE),
      P("mic_state: %ld, time: %lu", U32(40), U32(44)),

      Type(TQ_FOCUS_STATE),
      P("state: %ld ", U16(40)),
      P("change: %ld ", U16(42)),
      P("application_name: <%s> ", Text(44)),

      Type(TQ_ENGINE_STATE),
      P("engine_state: %ld time: %lu", U32(40), U32(44)),

      Type(TQ_AUDIO_ECHO),
      P("samples: %d", I32(40)),

      Type(TQ_PHONETICS),
      P("frames: %d < ", I32(40)),
      Group(I32(40), "<%hd,%hd,%hd,%hd>", " > ", I16Of(44), I16Of(48), I16Of(52), I16Of(56)),

      Type(TQ_REQUEST_DETACH),
  };
  return kPieces;
}

}  // namespace trace_fields

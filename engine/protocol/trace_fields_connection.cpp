#include "protocol/msg_types.h"
#include "protocol/trace_fields.h"

namespace trace_fields {

// Attach, parameter and default-item messages, the internal messages and
// the numbers no type uses.
std::span<const Piece> connection_trace_fields() {
  static constexpr Piece kPieces[] = {
      Type(TQ_ROUTER),
      P("code: %c ", U8(40)),
      P("host: <%s> ", Text(44)),
      P("app: <%s> ", Text(48)),

      Type(TQ_SERVER),
      P("services: %ld ", I32(40)),
      P("host: <%s> ", Text(44)),
      P("app: <%s> ", Text(48)),
      P("api: <%s> ", Text(52)),

      Type(TQ_CLIENT),
      P("services: %ld ", I32(40)),
      P("host: <%s> ", Text(48)),
      P("app: <%s> ", Text(52)),
      P("api: <%s> ", Text(56)),
      P("spch_run: <%s> ", Text(60)),

      Type(TQ_SET),
      P("item: %s (%d) ", ItemName(40), I16(40)),
      P("value: 0x%x ", U32(44)),

      Type(TQ_SET_REPLY),
      P("item: %s (%d) ", ItemName(40), I16(40)),
      P("value: 0x%lx ", U32(44)),

      Type(TQ_QUERY),
      P("item: %d ", I16(40)),

      Type(TQ_QUERY_REPLY),
      P("item: %d ", I16(40)),
      P("value: 0x%lx ", U32(44)),

      Type(TQ_SET_BINARY),
      Also(TQ_SET_BINARY_REPLY),
      P("item: %s (%d) ", BinaryItemName(40), I16(40)),
      P("length: %d ", I16(42)),
      Special(PieceKind::kBinaryValue),

      Type(TQ_QUERY_BINARY),
      P("item: %d ", I16(40)),

      Type(TQ_QUERY_BINARY_REPLY),
      P("item: %d ", I16(40)),
      P("length: %d ", I16(42)),
      Special(PieceKind::kBinaryValue),

      Type(TQ_SET_DEFAULT),
      P("item: <%d> ", I32(40)),
      P("item_value: <%s> ", Text(44)),

      Type(TQ_QUERY_DEFAULT),
      P("item: <%d> ", I32(40)),

      Type(TQ_QUERY_DEFAULT_REPLY),
      P("item: <%ld> ", I32(40)),
      P("item_value: <%s> ", Text(44)),

      Type(TQ_SET_DEFAULT_REPLY),
      Type(TQ_CLIENT_DETACH),

      Type(TQ_ALERT_MSG),
      P("uttno: %d labels written: %d flags: X%x", I32(40), I32(44), U32(48)),

      Type(TQ_EVENT_SYNCH_MSG),
      P("session_id: %s event_id: %d rc: %d flags: X%x", InlineText(40, 64), I32(108), I32(104),
        U32(112)),

      Type(TQ_PLAY_MESSAGE_REPLY_MSG),
      P("session_id: %s message: %s status: %d", InlineText(40, 64), Text(104), I32(108)),

      Type(TQ_PLAY_UTTERANCE_REPLY_MSG),
      P("session_id: %s uttno: %d status: %d", InlineText(40, 64), I32(104), I32(108)),

      Type(TQ_PLAY_WORDS_REPLY_MSG),
      P("session_id: %s tag: %d status: %d", InlineText(40, 64), I32(104), I32(108)),

      Type(TQ_START_ITERATION_MSG),
      P("time: %d", I32(40)),

      Type(TQ_AUDIO_CONDITION_MSG),
      Type(TQ_PACE_PLAYBACK_MSG),

      // Numbers without a type, and the folded reply numbers.
      Type(111),
      Type(kTqFoldedInitReply),
      Type(kTqFoldedTermReply),
      Type(159),
      Type(160),
      Type(165),
      Type(166),
      Type(182),
      Type(183),
  };
  return kPieces;
}

}  // namespace trace_fields

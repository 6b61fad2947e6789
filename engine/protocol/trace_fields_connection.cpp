/*
 * Holds the trace descriptions for attach, parameter, default-item and internal messages as one
 * constant list. The list is pure data: AddFamily cuts it into runs at each Type, and a lookup
 * returns the run of one message number. Field positions come from the message layout headers, so
 * the list follows a layout change by itself, but a changed field width needs a different reader
 * here, such as I32 in place of I16.
 */
#include "protocol/connection_msgs.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/trace_fields.h"

namespace trace_fields {

namespace {

namespace router = tq_router_msg;
namespace sv = tq_server_msg;
namespace cl = tq_client_msg;
namespace it = tq_item_msg;
namespace bin = tq_binary_msg;
namespace df = tq_default_msg;
namespace alert = tq_alert_msg;
namespace sync = tq_event_synch_msg;
namespace play = tq_play_reply_msg;

// The session id lies in the message itself, so kPosition is where its characters start and not
// where an offset to them is stored, as it would be with Text. An Arg keeps the length in a
// uint8_t, so kSize must not exceed 255.
constexpr Arg SessionId() { return InlineText(tq_session_id::kPosition, tq_session_id::kSize); }

}  // namespace

// Attach, parameter and default-item messages, the internal messages and
// the numbers no type uses.
std::span<const Piece> connection_trace_fields() {
  // The order of pieces is the order of the printed text, and each format brings its own spacing.
  // Every conversion needs one argument, in the same order; P checks at compile time just that
  // there are at most kMaxArgs, not that they match the format. In the TQ_SET run, ItemName and
  // I16 read the same field to print both name and number. An alert with uttno 7, 1 label and
  // flags 16 prints "uttno: 7 labels written: 1 flags: X10". A Type followed at once by another
  // Type, like the bare numbers at the end, has an empty run but still counts as described.
  static constexpr Piece kPieces[] = {
      Type(TQ_ROUTER),
      P("code: %c ", U8(router::kCode)),
      P("host: <%s> ", Text(router::kHost)),
      P("app: <%s> ", Text(router::kApp)),

      Type(TQ_SERVER),
      P("services: %ld ", I32(sv::kServices)),
      P("host: <%s> ", Text(sv::kHost)),
      P("app: <%s> ", Text(sv::kApp)),
      P("api: <%s> ", Text(sv::kApi)),

      Type(TQ_CLIENT),
      P("services: %ld ", I32(cl::kServices)),
      P("host: <%s> ", Text(cl::kHost)),
      P("app: <%s> ", Text(cl::kApp)),
      P("api: <%s> ", Text(cl::kApi)),
      P("spch_run: <%s> ", Text(cl::kSpchRun)),

      Type(TQ_SET),
      P("item: %s (%d) ", ItemName(it::kItem), I16(it::kItem)),
      P("value: 0x%x ", U32(it::kValue)),

      Type(TQ_SET_REPLY),
      P("item: %s (%d) ", ItemName(it::kItem), I16(it::kItem)),
      P("value: 0x%lx ", U32(it::kValue)),

      Type(TQ_QUERY),
      P("item: %d ", I16(it::kItem)),

      Type(TQ_QUERY_REPLY),
      P("item: %d ", I16(it::kItem)),
      P("value: 0x%lx ", U32(it::kValue)),

      Type(TQ_SET_BINARY),
      Also(TQ_SET_BINARY_REPLY),
      P("item: %s (%d) ", BinaryItemName(bin::kItem), I16(bin::kItem)),
      P("length: %d ", I16(bin::kLength)),
      Special(PieceKind::kBinaryValue),

      Type(TQ_QUERY_BINARY),
      P("item: %d ", I16(bin::kItem)),

      Type(TQ_QUERY_BINARY_REPLY),
      P("item: %d ", I16(bin::kItem)),
      P("length: %d ", I16(bin::kLength)),
      Special(PieceKind::kBinaryValue),

      Type(TQ_SET_DEFAULT),
      P("item: <%d> ", I32(df::kItem)),
      P("item_value: <%s> ", Text(df::kItemValue)),

      Type(TQ_QUERY_DEFAULT),
      P("item: <%d> ", I32(df::kItem)),

      Type(TQ_QUERY_DEFAULT_REPLY),
      P("item: <%ld> ", I32(df::kItem)),
      P("item_value: <%s> ", Text(df::kItemValue)),

      Type(TQ_SET_DEFAULT_REPLY),
      Type(TQ_CLIENT_DETACH),

      Type(TQ_ALERT_MSG),
      P("uttno: %d labels written: %d flags: X%x", I32(alert::kUttno), I32(alert::kLabelsWritten),
        U32(alert::kFlags)),

      Type(TQ_EVENT_SYNCH_MSG),
      P("session_id: %s event_id: %d rc: %d flags: X%x", SessionId(), I32(sync::kEventId),
        I32(sync::kRc), U32(sync::kFlags)),

      Type(TQ_PLAY_MESSAGE_REPLY_MSG),
      P("session_id: %s message: %s status: %d", SessionId(), Text(play::kValue),
        I32(play::kStatus)),

      Type(TQ_PLAY_UTTERANCE_REPLY_MSG),
      P("session_id: %s uttno: %d status: %d", SessionId(), I32(play::kValue), I32(play::kStatus)),

      Type(TQ_PLAY_WORDS_REPLY_MSG),
      P("session_id: %s tag: %d status: %d", SessionId(), I32(play::kValue), I32(play::kStatus)),

      Type(TQ_START_ITERATION_MSG),
      P("time: %d", I32(tq_start_iteration_msg::kTime)),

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
  // The array converts to a span that takes its length from the array type, so adding pieces needs
  // no count to be updated. The array must stay static, because the span and the index built from
  // it keep pointing at its elements after this function returns.
  return kPieces;
}

}  // namespace trace_fields

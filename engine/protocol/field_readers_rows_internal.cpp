// Reader rows of the internal messages the engine posts to itself.
#include "protocol/field_table.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"

namespace {

using R = FieldReader;
using K = FieldKind;

namespace play = tq_play_reply_msg;

// A row with last_type covers every type number between its two ends, so the session and status
// rows depend on how the play replies are numbered. The field at play::kValue changes meaning with
// the type: the offset of a text, a plain number, or one tag handed out as a list of 1. Each form
// therefore has its own row and reader.
constexpr FieldRow kInternalRows[] = {
    {.reader = R::kSessionId,
     .type = TQ_EVENT_SYNCH_MSG,
     .kind = K::kInlineText,
     .offset = tq_session_id::kPosition,
     .size = tq_session_id::kSize},
    {.reader = R::kSessionId,
     .type = TQ_PLAY_MESSAGE_REPLY_MSG,
     .last_type = TQ_PLAY_WORDS_REPLY_MSG,
     .kind = K::kInlineText,
     .offset = tq_session_id::kPosition,
     .size = tq_session_id::kSize},
    {.reader = R::kEventId,
     .type = TQ_EVENT_SYNCH_MSG,
     .kind = K::kI32,
     .offset = tq_event_synch_msg::kEventId},
    {.reader = R::kOptions,
     .type = TQ_EVENT_SYNCH_MSG,
     .kind = K::kU32,
     .offset = tq_event_synch_msg::kFlags},
    {.reader = R::kMsgName,
     .type = TQ_PLAY_MESSAGE_REPLY_MSG,
     .kind = K::kText,
     .offset = play::kValue},
    {.reader = R::kUtteranceNumber,
     .type = TQ_PLAY_UTTERANCE_REPLY_MSG,
     .kind = K::kI32,
     .offset = play::kValue},
    {.reader = R::kEngineTags,
     .type = TQ_PLAY_WORDS_REPLY_MSG,
     .kind = K::kI32AsList,
     .offset = play::kValue},
    {.reader = R::kMsgStatus,
     .type = TQ_PLAY_MESSAGE_REPLY_MSG,
     .last_type = TQ_PLAY_WORDS_REPLY_MSG,
     .kind = K::kI32,
     .offset = play::kStatus},
};

}  // namespace

// The array name differs from those of the other row files, since files compiled as one unit share
// their unnamed namespace.
FieldRowSpan field_readers_rows_internal() { return kInternalRows; }

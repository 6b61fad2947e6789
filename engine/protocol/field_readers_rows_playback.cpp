// Reader rows of the playback messages.
#include "protocol/field_table.h"
#include "protocol/msg_types.h"
#include "protocol/playback_msgs.h"

namespace {

using R = FieldReader;
using K = FieldKind;

namespace words = tq_play_words_msg;
namespace putt = tq_play_utterance_msg;
namespace status = tq_play_status_msg;

// The three status messages share one layout, and status::kSubject is read as a tag, an utterance
// number or a text offset depending on the type. The status row spans the whole range, so it
// relies on the words status having the lowest number and the message status the highest. In
// TQ_PLAY_WORDS the tags are a counted list reached through an offset; in its status message one
// tag lies in place.
constexpr FieldRow kPlaybackRows[] = {
    {.reader = R::kEngineTags,
     .type = TQ_PLAY_WORDS,
     .kind = K::kI32List,
     .offset = words::kTags,
     .count_at = words::kTagCount},
    {.reader = R::kOptions, .type = TQ_PLAY_WORDS, .kind = K::kU32, .offset = words::kOptions},
    {.reader = R::kUtteranceNumber,
     .type = TQ_PLAY_UTTERANCE,
     .kind = K::kI32,
     .offset = putt::kUttno},
    {.reader = R::kBeginTime,
     .type = TQ_PLAY_UTTERANCE,
     .kind = K::kI32,
     .offset = putt::kBeginTime},
    {.reader = R::kEndTime, .type = TQ_PLAY_UTTERANCE, .kind = K::kI32, .offset = putt::kEndTime},
    {.reader = R::kMsgName,
     .type = TQ_PLAY_MESSAGE,
     .kind = K::kText,
     .offset = tq_play_message_msg::kName},
    {.reader = R::kLanguages,
     .type = TQ_PLAY_MESSAGE,
     .kind = K::kTextAsList,
     .offset = tq_play_message_msg::kLanguage},
    {.reader = R::kTags,
     .type = TQ_PLAY_WORDS_STATUS,
     .kind = K::kI32AsList,
     .offset = status::kSubject},
    {.reader = R::kUtteranceNumber,
     .type = TQ_PLAY_UTTERANCE_STATUS,
     .kind = K::kI32,
     .offset = status::kSubject},
    {.reader = R::kMsgName,
     .type = TQ_PLAY_MESSAGE_STATUS,
     .kind = K::kText,
     .offset = status::kSubject},
    {.reader = R::kStatus,
     .type = TQ_PLAY_WORDS_STATUS,
     .last_type = TQ_PLAY_MESSAGE_STATUS,
     .kind = K::kI16,
     .offset = status::kStatus},
};

}  // namespace

// The returned span carries the array's length, so a row added above is registered without a count
// to update.
FieldRowSpan field_readers_rows_playback() { return kPlaybackRows; }

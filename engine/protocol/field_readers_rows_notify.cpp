// Reader rows of the notifications.
#include "protocol/field_table.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"

namespace {

using R = FieldReader;
using K = FieldKind;

namespace focus = tq_focus_state_msg;
namespace phon = tq_phonetics_msg;

// The low half of the focus state word, where the state lives.
constexpr uint32_t kFocusStateMask = 0xFFFFu;

// The reason row applies only while the masked state equals focus::kLost. The condition reads 32
// bits, so the mask is needed to drop the upper half: a word of 0x00050000 plus kLost still
// matches, but would fail with the default whole-item mask. The four phonetics rows differ in
// offset and slot and share the count at phon::kFrames, so the arrays have equal length. Their
// counts, like that of the audio samples, are 32 bits wide and must say so, because the default
// width would read just two bytes. Times are single values held in place, given as lists of 1.
constexpr FieldRow kNotifyRows[] = {
    {.reader = R::kMicState,
     .type = TQ_REPORT_ENGINE_ERROR,
     .kind = K::kI32,
     .offset = tq_engine_error_msg::kMicState},
    {.reader = R::kSeverity,
     .type = TQ_REPORT_ENGINE_ERROR,
     .kind = K::kI32,
     .offset = tq_engine_error_msg::kSeverity},
    {.reader = R::kAudioLevel,
     .type = TQ_AUDIO_LEVEL,
     .kind = K::kI16,
     .offset = tq_audio_level_msg::kVolume},
    {.reader = R::kTimes,
     .type = TQ_AUDIO_LEVEL,
     .kind = K::kU32AsList,
     .offset = tq_audio_level_msg::kTime},
    {.reader = R::kMicState,
     .type = TQ_MIC_STATE,
     .kind = K::kU32,
     .offset = tq_mic_state_msg::kState},
    {.reader = R::kTimes,
     .type = TQ_MIC_STATE,
     .kind = K::kU32AsList,
     .offset = tq_mic_state_msg::kTime},
    {.reader = R::kFocusState, .type = TQ_FOCUS_STATE, .kind = K::kU16, .offset = focus::kState},
    {.reader = R::kFocusChangeReason,
     .type = TQ_FOCUS_STATE,
     .kind = K::kU16,
     .offset = focus::kChange,
     .when_at = focus::kState,
     .when_mask = kFocusStateMask,
     .when_equals = focus::kLost},
    {.reader = R::kApplication,
     .type = TQ_FOCUS_STATE,
     .kind = K::kText,
     .offset = focus::kApplication},
    {.reader = R::kEngineState,
     .type = TQ_ENGINE_STATE,
     .kind = K::kU32,
     .offset = tq_engine_state_msg::kState},
    {.reader = R::kTimes,
     .type = TQ_ENGINE_STATE,
     .kind = K::kU32AsList,
     .offset = tq_engine_state_msg::kTime},
    {.reader = R::kAudio,
     .type = TQ_AUDIO_ECHO,
     .kind = K::kI16List,
     .offset = tq_audio_echo_msg::kData,
     .count_at = tq_audio_echo_msg::kSamples,
     .count_width = kCount32},
    {.reader = R::kPhonetics,
     .type = TQ_PHONETICS,
     .kind = K::kI16List,
     .offset = phon::kFirst,
     .count_at = phon::kFrames,
     .count_width = kCount32},
    {.reader = R::kPhonetics,
     .type = TQ_PHONETICS,
     .kind = K::kI16List,
     .offset = phon::kSecond,
     .count_at = phon::kFrames,
     .count_width = kCount32,
     .slot = 1},
    {.reader = R::kPhonetics,
     .type = TQ_PHONETICS,
     .kind = K::kI16List,
     .offset = phon::kThird,
     .count_at = phon::kFrames,
     .count_width = kCount32,
     .slot = 2},
    {.reader = R::kPhonetics,
     .type = TQ_PHONETICS,
     .kind = K::kI16List,
     .offset = phon::kFourth,
     .count_at = phon::kFrames,
     .count_width = kCount32,
     .slot = 3},
};

}  // namespace

// Registration needs no more than this function: the registry walks the returned span once and
// files each row under its reader and type. The rows must not move afterwards, as lookups return
// pointers into this array.
FieldRowSpan field_readers_rows_notify() { return kNotifyRows; }

// Reader rows of the speech-data and speech-user messages.
#include "protocol/field_row_builders.h"
#include "protocol/field_table.h"
#include "protocol/msg_types.h"
#include "protocol/speech_data_msgs.h"

namespace {

using R = FieldReader;
using K = FieldKind;

namespace qsd = tq_query_speech_data_msg;
namespace qsdr = tq_query_speech_data_reply_msg;
namespace sd = tq_speech_data_msg;
namespace disc = tq_discard_speech_data_msg;
namespace su = tq_speech_user_msg;
namespace sz = tq_speech_user_size_msg;

using field_row_builders::Row;
// A list whose count is 32-bit.
constexpr FieldRow List32(R reader, int16_t type, K kind, uint32_t offset, uint32_t count_at) {
  // Setting count_width is the point of this helper. The kI32List rows of TQ_DISCARD_SPEECH_DATA
  // below are written out without it and so keep FieldRow's default width. Choose between the two
  // forms by the width of the count field in the message layout, since a wrong choice would take
  // the count from the wrong number of bytes. The offset parameter is the position of the list
  // field, count_at that of its count.
  return {.reader = reader,
          .type = type,
          .kind = kind,
          .offset = offset,
          .count_at = count_at,
          .count_width = kCount32};
}

// Rows with last_type cover a run of consecutive type numbers, from type to last_type inclusive:
// the kFlags row from 171 to 174 also serves 172 and 173. This relies on all messages in the run
// keeping the field at the same position, and a message that differs needs its own rows.
// Single-type rows add what only one message offers, such as kTagOffset for 174. Some give a
// second reader to a field already covered: in the reply 172, kSpeechDataOptions reads the same
// sd::kFlags as kFlags. The tag list is read through kEngineTags in the save request but through
// kTags in its reply.
constexpr FieldRow kSpeechDataRows[] = {
    Row(R::kFlags, TQ_QUERY_SPEECH_DATA, K::kU32, qsd::kFlags),
    List32(R::kEngineTags, TQ_QUERY_SPEECH_DATA, K::kU32List, qsd::kTags, qsd::kCount),
    Row(R::kFlags, TQ_QUERY_SPEECH_DATA_REPLY, K::kU32, qsdr::kFlags),
    Row(R::kSpeechDataSize, TQ_QUERY_SPEECH_DATA_REPLY, K::kU32, qsdr::kSize),
    List32(R::kTags, TQ_QUERY_SPEECH_DATA_REPLY, K::kU32List, qsdr::kTags, qsdr::kCount),

    // Save (171, 172) and restore (173, 174) of speech data.
    {.reader = R::kSpeechDataArchive,
     .type = TQ_SAVE_SPEECH_DATA,
     .last_type = TQ_RESTORE_SPEECH_DATA_REPLY,
     .kind = K::kText,
     .offset = sd::kArchive},
    {.reader = R::kSpeechDataVersion,
     .type = TQ_SAVE_SPEECH_DATA,
     .last_type = TQ_RESTORE_SPEECH_DATA_REPLY,
     .kind = K::kI32,
     .offset = sd::kVersion},
    {.reader = R::kFlags,
     .type = TQ_SAVE_SPEECH_DATA,
     .last_type = TQ_RESTORE_SPEECH_DATA_REPLY,
     .kind = K::kU32,
     .offset = sd::kFlags},
    List32(R::kEngineTags, TQ_SAVE_SPEECH_DATA, K::kU32List, sd::kTags, sd::kCount),
    Row(R::kSpeechDataOptions, TQ_SAVE_SPEECH_DATA_REPLY, K::kU32, sd::kFlags),
    List32(R::kTags, TQ_SAVE_SPEECH_DATA_REPLY, K::kU32List, sd::kTags, sd::kCount),
    Row(R::kSpeechDataSize, TQ_SAVE_SPEECH_DATA_REPLY, K::kU32, sd::kSize),
    Row(R::kTagOffset, TQ_RESTORE_SPEECH_DATA_REPLY, K::kU32, sd::kTagOffset),

    Row(R::kFlags, TQ_DISCARD_SPEECH_DATA, K::kU32, disc::kFlags),
    {.reader = R::kStartTags,
     .type = TQ_DISCARD_SPEECH_DATA,
     .kind = K::kI32List,
     .offset = disc::kStartTags,
     .count_at = disc::kCount},
    {.reader = R::kEndTags,
     .type = TQ_DISCARD_SPEECH_DATA,
     .kind = K::kI32List,
     .offset = disc::kEndTags,
     .count_at = disc::kCount},
    Row(R::kFlags, TQ_DISCARD_SPEECH_DATA_REPLY, K::kU32, tq_discard_speech_data_reply_msg::kFlags),
    Row(R::kStatus, TQ_DISCARD_SPEECH_DATA_REPLY, K::kI16,
        tq_discard_speech_data_reply_msg::kStatus),

    // Speech user archives, 206 to 209; only the replies carry the script
    // for TqGetScript.
    {.reader = R::kSpeechDataArchive,
     .type = TQ_SAVE_SPEECH_USER,
     .last_type = TQ_RESTORE_SPEECH_USER_REPLY,
     .kind = K::kText,
     .offset = su::kArchive},
    {.reader = R::kUserId,
     .type = TQ_SAVE_SPEECH_USER,
     .last_type = TQ_RESTORE_SPEECH_USER_REPLY,
     .kind = K::kText,
     .offset = su::kUserId},
    {.reader = R::kEnrollId,
     .type = TQ_SAVE_SPEECH_USER,
     .last_type = TQ_RESTORE_SPEECH_USER_REPLY,
     .kind = K::kText,
     .offset = su::kEnrollId},
    {.reader = R::kLanguages,
     .type = TQ_SAVE_SPEECH_USER,
     .last_type = TQ_RESTORE_SPEECH_USER_REPLY,
     .kind = K::kTextAsList,
     .offset = su::kLanguage},
    {.reader = R::kScripts,
     .type = TQ_SAVE_SPEECH_USER,
     .last_type = TQ_RESTORE_SPEECH_USER_REPLY,
     .kind = K::kTextAsList,
     .offset = su::kScript},
    {.reader = R::kFlags,
     .type = TQ_SAVE_SPEECH_USER,
     .last_type = TQ_RESTORE_SPEECH_USER_REPLY,
     .kind = K::kU32,
     .offset = su::kFlags},
    Row(R::kUserIds, TQ_SAVE_SPEECH_USER_REPLY, K::kTextAsList, su::kUserId),
    Row(R::kEnrollIds, TQ_SAVE_SPEECH_USER_REPLY, K::kTextAsList, su::kEnrollId),
    Row(R::kScript, TQ_SAVE_SPEECH_USER_REPLY, K::kText, su::kScript),
    Row(R::kSpeechDataSize, TQ_SAVE_SPEECH_USER_REPLY, K::kU32, su::kSize),
    Row(R::kUserIds, TQ_RESTORE_SPEECH_USER_REPLY, K::kTextAsList, su::kUserId),
    Row(R::kEnrollIds, TQ_RESTORE_SPEECH_USER_REPLY, K::kTextAsList, su::kEnrollId),
    Row(R::kScript, TQ_RESTORE_SPEECH_USER_REPLY, K::kText, su::kScript),

    // The size query (210) and its reply (211).
    {.reader = R::kUserId,
     .type = TQ_QUERY_SPEECH_USER_SIZE,
     .last_type = TQ_QUERY_SPEECH_USER_SIZE_REPLY,
     .kind = K::kText,
     .offset = sz::kUserId},
    {.reader = R::kEnrollId,
     .type = TQ_QUERY_SPEECH_USER_SIZE,
     .last_type = TQ_QUERY_SPEECH_USER_SIZE_REPLY,
     .kind = K::kText,
     .offset = sz::kEnrollId},
    {.reader = R::kLanguages,
     .type = TQ_QUERY_SPEECH_USER_SIZE,
     .last_type = TQ_QUERY_SPEECH_USER_SIZE_REPLY,
     .kind = K::kTextAsList,
     .offset = sz::kLanguage},
    {.reader = R::kScripts,
     .type = TQ_QUERY_SPEECH_USER_SIZE,
     .last_type = TQ_QUERY_SPEECH_USER_SIZE_REPLY,
     .kind = K::kTextAsList,
     .offset = sz::kScript},
    {.reader = R::kFlags,
     .type = TQ_QUERY_SPEECH_USER_SIZE,
     .last_type = TQ_QUERY_SPEECH_USER_SIZE_REPLY,
     .kind = K::kU32,
     .offset = sz::kFlags},
    Row(R::kUserIds, TQ_QUERY_SPEECH_USER_SIZE_REPLY, K::kTextAsList, sz::kUserId),
    Row(R::kEnrollIds, TQ_QUERY_SPEECH_USER_SIZE_REPLY, K::kTextAsList, sz::kEnrollId),
    Row(R::kScript, TQ_QUERY_SPEECH_USER_SIZE_REPLY, K::kText, sz::kScript),
    Row(R::kSpeechDataSize, TQ_QUERY_SPEECH_USER_SIZE_REPLY, K::kU32, sz::kSize),
};

}  // namespace

// Gives other source files access to the table, which the unnamed namespace hides from them. The
// rows are compile-time constants in static storage, so nothing has to run before the first call
// and they are never released. Rows that name last_type, count_at or count_width must list them in
// the member order of FieldRow: last_type between type and kind, the two count members after
// offset. Members a row does not name keep their defaults, which is how a single-type row leaves
// out last_type.
FieldRowSpan reader_rows_speech_data() { return kSpeechDataRows; }

/*
 * Builds the engine's replies about speech data and speech users. Each function pairs its
 * arguments with the positions from the message's layout namespace and passes them to a shared
 * builder, whose result it returns unchanged: spch_lists_reply when a tag array follows,
 * spch_fields_reply otherwise. The reply type and the layout must match, as one layout can serve
 * several messages.
 */
#include "protocol/speech_data_msgs.h"

#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"

namespace {

// The save reply's tags follow the path: 3 bytes reserved for alignment.
std::size_t SavedTagsReserve(int n) { return 4 * static_cast<std::size_t>(n) + 3; }

}  // namespace

int spch_query_speech_data_reply(int connection, int16_t rc, uint32_t flags, uint32_t size,
                                 int32_t count, const uint32_t* tags, int16_t synch) {
  namespace m = tq_query_speech_data_reply_msg;
  // A negative count becomes 0, and the same n goes into the count field and the list length, so
  // the two agree.
  int n = count > 0 ? count : 0;
  return spch_lists_reply(connection, rc, TQ_QUERY_SPEECH_DATA_REPLY, synch, n,
                          {ReplyField::U32(m::kFlags, flags), ReplyField::U32(m::kSize, size),
                           ReplyField::I32(m::kCount, n)},
                          {ReplyList::U32s(m::kTags, tags)}, kListsExact);
}

int spch_save_speech_data_reply(int connection, int16_t rc, const char* archive, int32_t version,
                                uint32_t flags, uint32_t size, int32_t count, const uint32_t* tags,
                                int16_t synch) {
  namespace m = tq_speech_data_msg;
  // The clamped n also feeds SavedTagsReserve, where a negative value would turn into a huge
  // size_t.
  int n = count > 0 ? count : 0;
  return spch_lists_reply(connection, rc, TQ_SAVE_SPEECH_DATA_REPLY, synch, n,
                          {ReplyField::Name(m::kArchive, archive),
                           ReplyField::I32(m::kVersion, version), ReplyField::U32(m::kFlags, flags),
                           ReplyField::U32(m::kSize, size), ReplyField::I32(m::kCount, n)},
                          {ReplyList::U32s(m::kTags, tags)}, SavedTagsReserve(n));
}

int spch_restore_speech_data_reply(int connection, int16_t rc, const char* archive, int32_t version,
                                   uint32_t flags, uint32_t tag_offset, int16_t synch) {
  namespace m = tq_speech_data_msg;
  // The tag offset sits at 52, the position that holds the tag count in the save messages, so the
  // reply type decides how those bytes are read.
  return spch_fields_reply(
      connection, rc, TQ_RESTORE_SPEECH_DATA_REPLY, synch,
      {ReplyField::Name(m::kArchive, archive), ReplyField::I32(m::kVersion, version),
       ReplyField::U32(m::kFlags, flags), ReplyField::U32(m::kTagOffset, tag_offset)});
}

int spch_discard_speech_data_reply(int connection, int16_t rc, uint32_t flags, int16_t status,
                                   int16_t synch) {
  namespace m = tq_discard_speech_data_reply_msg;
  return spch_fields_reply(
      connection, rc, TQ_DISCARD_SPEECH_DATA_REPLY, synch,
      {ReplyField::U32(m::kFlags, flags), ReplyField::I16(m::kStatus, status)});
}

int spch_save_speech_user_reply(int connection, int16_t rc, const char* archive,
                                const char* user_id, const char* enroll_id, const char* language,
                                const char* script, uint32_t flags, uint32_t size, int16_t synch) {
  namespace m = tq_speech_user_msg;
  // Shares its layout with the restore reply below; the size at 64 belongs to this one alone.
  return spch_fields_reply(
      connection, rc, TQ_SAVE_SPEECH_USER_REPLY, synch,
      {ReplyField::Name(m::kArchive, archive), ReplyField::Name(m::kUserId, user_id),
       ReplyField::Name(m::kEnrollId, enroll_id), ReplyField::Name(m::kLanguage, language),
       ReplyField::Name(m::kScript, script), ReplyField::U32(m::kFlags, flags),
       ReplyField::U32(m::kSize, size)});
}

int spch_restore_speech_user_reply(int connection, int16_t rc, const char* archive,
                                   const char* user_id, const char* enroll_id, const char* language,
                                   const char* script, uint32_t flags, int16_t synch) {
  namespace m = tq_speech_user_msg;
  return spch_fields_reply(
      connection, rc, TQ_RESTORE_SPEECH_USER_REPLY, synch,
      {ReplyField::Name(m::kArchive, archive), ReplyField::Name(m::kUserId, user_id),
       ReplyField::Name(m::kEnrollId, enroll_id), ReplyField::Name(m::kLanguage, language),
       ReplyField::Name(m::kScript, script), ReplyField::U32(m::kFlags, flags)});
}

int spch_query_speech_user_size_reply(int connection, int16_t rc, const char* user_id,
                                      const char* enroll_id, const char* language,
                                      const char* script, uint32_t flags, uint32_t size,
                                      int16_t synch) {
  namespace m = tq_speech_user_size_msg;
  // This layout has no archive, so each field lies 4 bytes earlier than in tq_speech_user_msg: the
  // user id at 40 instead of 44, the size at 60 instead of 64. The constants of the two are not
  // interchangeable.
  return spch_fields_reply(
      connection, rc, TQ_QUERY_SPEECH_USER_SIZE_REPLY, synch,
      {ReplyField::Name(m::kUserId, user_id), ReplyField::Name(m::kEnrollId, enroll_id),
       ReplyField::Name(m::kLanguage, language), ReplyField::Name(m::kScript, script),
       ReplyField::U32(m::kFlags, flags), ReplyField::U32(m::kSize, size)});
}

/*
 * Checks the byte layout of replies about saved, restored, queried and discarded speech data. A
 * test calls a reply builder with the fixture's connection index, takes the resulting message with
 * Take and compares lengths, offsets and field values. Variable parts follow the 116-byte header,
 * and the header fields hold their offsets from the start of the message.
 */
#include "protocol/speech_data_msgs.h"

#include <gtest/gtest.h>

#include "layout_test_util.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"

namespace {

using layouttest::DataOf;
using layouttest::IntsOf;
using layouttest::TextOf;

class SpeechDataMsgs : public layouttest::ReplyTest {};

TEST_F(SpeechDataMsgs, SavedTagsFollowThePathOnAFourByteBoundary) {
  namespace m = tq_speech_data_msg;
  const uint32_t tags[] = {7, 0x80000001u};
  // The path takes 6 bytes with its terminator and ends at 122, so two zero bytes bring the tags
  // to 124. Two tags end at 132, and one more reserved byte gives the length 133.
  ASSERT_EQ(spch_save_speech_data_reply(index(), TQ_RC_OK, "abcde", 3, 0x10, 999, 2, tags, 4), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 133u);
  EXPECT_EQ(msg->U32(m::kArchive), 116u);
  EXPECT_EQ(msg->U32(m::kTags), 124u);
  EXPECT_EQ(msg->I32(m::kVersion), 3);
  EXPECT_EQ(msg->U32(m::kFlags), 0x10u);
  EXPECT_EQ(msg->I32(m::kCount), 2);
  EXPECT_EQ(msg->U32(m::kSize), 999u);
  // Path, terminator and two padding bytes, then the tags in little-endian order and the spare
  // zero byte.
  std::vector<uint8_t> expected = {'a', 'b', 'c', 'd', 'e', 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0x80, 0};
  EXPECT_EQ(DataOf(*msg), expected);
}

TEST_F(SpeechDataMsgs, QueryReplyIsTheTagArray) {
  namespace m = tq_query_speech_data_reply_msg;
  // With no tags the array may be null. Its offset is still set and equals the message length, so
  // it points just past the header.
  ASSERT_EQ(spch_query_speech_data_reply(index(), TQ_RC_OK, 1, 2, 0, nullptr, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u);
  EXPECT_EQ(msg->U32(m::kTags), 116u);

  const uint32_t tags[] = {65537, 65538, 131073};
  ASSERT_EQ(spch_query_speech_data_reply(index(), TQ_RC_OK, 0x2, 4096, 3, tags, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  // Three tags of four bytes start right at 116, with neither padding nor a spare byte.
  EXPECT_EQ(msg->length(), 128u);
  EXPECT_EQ(msg->U32(m::kFlags), 2u);
  EXPECT_EQ(msg->U32(m::kSize), 4096u);
  EXPECT_EQ(msg->I32(m::kCount), 3);
  EXPECT_EQ(IntsOf(*msg, m::kTags, 3), (std::vector<int32_t>{65537, 65538, 131073}));
}

TEST_F(SpeechDataMsgs, RestoreAndDiscardReplies) {
  namespace m = tq_speech_data_msg;
  ASSERT_EQ(spch_restore_speech_data_reply(index(), TQ_RC_OK, "/tmp/a.sd", -2, 0x4, 0x30000, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Nine characters and the terminator; no tag array follows, as this reply carries only a tag
  // offset.
  EXPECT_EQ(msg->length(), 116u + 10);
  EXPECT_EQ(TextOf(*msg, m::kArchive), "/tmp/a.sd");
  EXPECT_EQ(msg->I32(m::kVersion), -2);
  EXPECT_EQ(msg->U32(m::kTagOffset), 0x30000u);

  ASSERT_EQ(spch_discard_speech_data_reply(index(), TQ_RC_OK, 0x9, 0, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u);
  EXPECT_EQ(msg->U32(tq_discard_speech_data_reply_msg::kFlags), 9u);
}

TEST_F(SpeechDataMsgs, SpeechUserReplies) {
  namespace m = tq_speech_user_msg;
  ASSERT_EQ(spch_save_speech_user_reply(index(), TQ_RC_OK, "/a", "ann", "e1", "En_US", nullptr, 0x1,
                                        77777, 2),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 207u);
  // Archive, user, enrollment, language and script with their terminators; the null script still
  // takes one byte and arrives as an empty text.
  EXPECT_EQ(msg->length(), 116u + 3 + 4 + 3 + 6 + 1);
  EXPECT_EQ(TextOf(*msg, m::kUserId), "ann");
  EXPECT_EQ(TextOf(*msg, m::kScript), "");
  EXPECT_EQ(msg->U32(m::kSize), 77777u);

  ASSERT_EQ(
      spch_restore_speech_user_reply(index(), TQ_RC_OK, "/a", "ann", "e1", "En_US", "s", 0x1, 2),
      0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 209u);
  // The restore builder takes no size argument, and the field it shares with the save reply stays
  // zero.
  EXPECT_EQ(msg->U32(m::kSize), 0u);
  EXPECT_EQ(TextOf(*msg, m::kScript), "s");

  namespace z = tq_speech_user_size_msg;
  ASSERT_EQ(
      spch_query_speech_user_size_reply(index(), TQ_RC_OK, "ann", "e1", "En_US", "s", 0, 123, 2),
      0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 211u);
  EXPECT_EQ(TextOf(*msg, z::kUserId), "ann");
  EXPECT_EQ(TextOf(*msg, z::kScript), "s");
  EXPECT_EQ(msg->U32(z::kSize), 123u);
}

}  // namespace

/*
 * Checks replies about users, enrollments, sessions, databases and text correction at the level of
 * bytes. A builder is called with the fixture's connection index, Take fetches the message it
 * produced, and the test compares type, length, offsets and texts. Lists are stored as arrays of
 * offsets with their texts, and null texts become empty ones. The connection entry also remembers
 * the type of the last reply.
 */
#include "protocol/user_msgs.h"

#include <gtest/gtest.h>

#include "layout_test_util.h"
#include "protocol/correction_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"

namespace {

using layouttest::DataOf;
using layouttest::TextOf;
using layouttest::TextsOf;

class UserMsgs : public layouttest::ReplyTest {};

TEST_F(UserMsgs, EmptyUserListReservesNineBytesAndValidOffsets) {
  namespace m = tq_query_users_reply_msg;
  ASSERT_EQ(spch_query_users_reply(index(), TQ_RC_OK, 0, nullptr, nullptr, nullptr, 4), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // 116 header bytes and 9 reserved ones, which are present even without users. The three list
  // offsets all point to 116, so a reader never meets a zero offset here.
  EXPECT_EQ(msg->length(), 125u);
  EXPECT_EQ(msg->type(), 56u);
  EXPECT_EQ(msg->synch(), 4);
  EXPECT_EQ(msg->I16(m::kCount), 0);
  for (uint32_t field : {m::kUserIds, m::kUserNames, m::kDescriptions})
    EXPECT_EQ(msg->U32(field), 116u) << field;
  EXPECT_EQ(DataOf(*msg), std::vector<uint8_t>(9, 0));
}

TEST_F(UserMsgs, UserListBytes) {
  const char* ids[] = {"u"};
  const char* names[] = {"n"};
  const char* descriptions[] = {nullptr};
  ASSERT_EQ(spch_query_users_reply(index(), TQ_RC_OK, 1, ids, names, descriptions, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Three arrays of one offset each, their texts after them: 12 + 9
  // reserved bytes and 5 text bytes.
  EXPECT_EQ(msg->length(), 116u + 21 + 5);
  // 44, 48 and 52 are the header positions of the three array offsets, written as plain numbers so
  // that a moved field is noticed.
  EXPECT_EQ(msg->U32(44), 116u);
  EXPECT_EQ(msg->U32(48), 124u);
  EXPECT_EQ(msg->U32(52), 132u);
  // The array at 116 holds 120, where "u" lies; two padding bytes bring the next array to 124,
  // which holds 128 for "n". The array at 132 holds 136, the empty text of the null description.
  // The remaining bytes up to 142 are zero.
  std::vector<uint8_t> expected = {120, 0, 0, 0,   'u', 0, 0, 0, 128, 0, 0, 0, 'n',
                                   0,   0, 0, 136, 0,   0, 0, 0, 0,   0, 0, 0, 0};
  EXPECT_EQ(DataOf(*msg), expected);
}

TEST_F(UserMsgs, NullTextsArriveEmpty) {
  ASSERT_EQ(spch_init_database_reply(index(), TQ_RC_NOT_VALID_REQUEST, nullptr, 2), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 117u);
  EXPECT_EQ(msg->rc(), TQ_RC_NOT_VALID_REQUEST);
  // A null text still gets a real offset and one terminator byte, hence the length 117.
  EXPECT_EQ(msg->U32(tq_init_database_reply_msg::kUserId), 116u);
  EXPECT_EQ(TextOf(*msg, tq_init_database_reply_msg::kUserId), "");
}

TEST_F(UserMsgs, InfoRepliesCarryTheirTextsInFieldOrder) {
  namespace m = tq_user_info_msg;
  ASSERT_EQ(spch_set_user_info_reply(index(), TQ_RC_OK, "ann", "e1", 3), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 4 + 3);
  EXPECT_EQ(msg->U32(m::kUserId), 116u);
  EXPECT_EQ(msg->U32(m::kEnrollId), 120u);
  // This reply has no item, and the offset stays 0. That differs from a null text passed to a
  // builder, which has an offset and arrives empty.
  EXPECT_EQ(msg->U32(m::kItemName), 0u);

  ASSERT_EQ(spch_query_user_info_reply(index(), TQ_RC_OK, "ann", "e1", "color", "blue", 3), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 90u);
  EXPECT_EQ(msg->length(), 116u + 4 + 3 + 6 + 5);
  EXPECT_EQ(TextOf(*msg, m::kItemName), "color");
  EXPECT_EQ(TextOf(*msg, m::kItemValue), "blue");
  // The value follows "ann", "e1" and "color", which take 4 + 3 + 6 = 13 bytes with their
  // terminators, so it starts at 129.
  EXPECT_EQ(msg->U32(m::kItemValue), 116u + 13);
}

TEST_F(UserMsgs, DefaultRepliesCarryUserItemAndValue) {
  namespace m = tq_user_default_msg;
  struct Case {
    int (*build)(int, int16_t, const char*, int32_t, const char*, int16_t);
    uint32_t type;
  } cases[] = {{spch_set_user_default_reply, 195}, {spch_query_user_default_reply, 197}};
  // Both builders share one signature and one layout, so only the message type differs between the
  // rounds.
  for (const Case& c : cases) {
    ASSERT_EQ(c.build(index(), TQ_RC_OK, "ann", kUserDefaultTopics, "news sport", 9), 0);
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type(), c.type);
    EXPECT_EQ(msg->length(), 116u + 4 + 11);
    EXPECT_EQ(TextOf(*msg, m::kUserId), "ann");
    EXPECT_EQ(msg->I32(m::kItem), 3);
    EXPECT_EQ(TextOf(*msg, m::kItemValue), "news sport");
  }
}

TEST_F(UserMsgs, SessionListReservesTwentyOneBytes) {
  namespace m = tq_query_sessions_reply_msg;
  ASSERT_EQ(spch_query_sessions_reply(index(), TQ_RC_OK, 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, 1),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Seven lists reserve 21 bytes, three per list, the same rate as the 9 bytes for the three lists
  // of a user reply.
  EXPECT_EQ(msg->length(), 137u);

  const char* apps[] = {"dict", "enr"};
  const char* types[] = {"recognize", "enrollment"};
  const char* users[] = {"ann", "bob"};
  const char* enrolls[] = {"e1", "e2"};
  const char* tasks[] = {"t1", "t2"};
  const char* langs[] = {"En_US", "De_DE"};
  const char* dirs[] = {"/a", "/b"};
  ASSERT_EQ(spch_query_sessions_reply(index(), TQ_RC_OK, 2, apps, types, users, enrolls, tasks,
                                      langs, dirs, 1),
            0);
  msg = Take();
  ASSERT_TRUE(msg);
  std::size_t texts = 0;
  for (auto* list : {apps, types, users, enrolls, tasks, langs, dirs})
    for (int i = 0; i < 2; ++i) texts += std::strlen(list[i]) + 1;
  // Seven offsets of four bytes for each of two sessions make 56. The texts take 68 bytes with
  // their terminators, so the whole message is 116 + 56 + 21 + 68 = 261 bytes.
  EXPECT_EQ(msg->length(), 116u + 28 * 2 + 21 + texts);
  EXPECT_EQ(TextsOf(*msg, m::kApplicationTypes, 2),
            (std::vector<std::string>{"recognize", "enrollment"}));
  EXPECT_EQ(TextsOf(*msg, m::kDirectories, 2), (std::vector<std::string>{"/a", "/b"}));
}

// The replies without fields of their own.
TEST_F(UserMsgs, HeaderOnlyRepliesAre116Bytes) {
  struct Case {
    int (*build)(int, int16_t, int16_t);
    uint32_t type;
  } cases[] = {
      {spch_terminate_database_reply, 97}, {spch_init_admin_reply, 167},
      {spch_terminate_admin_reply, 168},   {spch_add_user_reply, 135},
      {spch_remove_user_reply, 199},       {spch_set_directory_reply, 151},
      {spch_detach_sessions_reply, 102},   {spch_copy_enrollid_reply, 149},
      {spch_add_enrollid_reply, 177},      {spch_remove_enrollid_reply, 201},
      {spch_discard_data_reply, 91},       {spch_discard_utterance_reply, 142},
      {spch_correct_text_reply, 74},       {spch_correct_text_cancel_reply, 75},
  };
  // A nonzero return code is passed so that the test also sees it, and the synch value, copied
  // into the header. Take runs in each round, so a reply is checked before the next one is built.
  for (const Case& c : cases) {
    ASSERT_EQ(c.build(index(), TQ_RC_NOT_VALID_REQUEST, 6), 0) << c.type;
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg) << c.type;
    EXPECT_EQ(msg->type(), c.type);
    EXPECT_EQ(msg->length(), 116u);
    EXPECT_EQ(msg->rc(), TQ_RC_NOT_VALID_REQUEST);
    EXPECT_EQ(msg->synch(), 6);
  }
  // 75 is the type of the last row in the table, so a row added after it changes this number.
  EXPECT_EQ(entry()->last_type, 75);
  spch_terminate_admin_reply(index(), 0, 1);
  ASSERT_TRUE(Take());
  // The terminate-admin message itself carries type 168, as the table shows, but the connection
  // entry records the folded value instead.
  EXPECT_EQ(entry()->last_type, kTqFoldedTermReply);
}

TEST_F(UserMsgs, InvalidConnectionSendsNothing) {
  // kSpchMaxConnections is the first index past the valid range and -1 lies below it. Both are
  // turned down with TQ_RC_EBADHANDLES before a message goes out.
  EXPECT_EQ(spch_query_users_reply(kSpchMaxConnections, 0, 0, nullptr, nullptr, nullptr, 1),
            TQ_RC_EBADHANDLES);
  EXPECT_EQ(spch_set_user_info_reply(-1, 0, "a", "b", 1), TQ_RC_EBADHANDLES);
  EXPECT_EQ(spch_terminate_database_reply(-1, 0, 1), TQ_RC_EBADHANDLES);
}

}  // namespace

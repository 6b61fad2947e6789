/*
 * Checks how the enrollment and training-script replies are laid out. Each builder is called with
 * the fixture's entry index, and Take() returns the resulting message, whose length is compared
 * with a sum worked out by hand before fields, arrays and texts are read through the offsets
 * stored in it. The enrollment, script and utterance lists are each built once empty with null
 * arrays and once filled, which separates the fixed space from the space used per entry.
 */
#include "protocol/enroll_msgs.h"

#include <gtest/gtest.h>

#include "foundation/codepage.h"
#include "layout_test_util.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"

namespace {

using layouttest::DataOf;
using layouttest::IntsOf;
using layouttest::ShortsOf;
using layouttest::TextOf;
using layouttest::TextsOf;

class EnrollMsgs : public layouttest::ReplyTest {};

// Byte 0x80 of code page 850 is 0xC7 in code page 1252.
constexpr char kMapped850[] = "\x80";

TEST_F(EnrollMsgs, EnrollmentListReservesItsArrays) {
  namespace m = tq_query_enrollids_reply_msg;
  // With a count of 0 the array pointers may be null, since no element is read.
  ASSERT_EQ(spch_query_enrollids_reply(index(), TQ_RC_OK, 0, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, 1),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // An empty list is still 116 + 21 bytes long, and the 21 reserved bytes are all zero.
  EXPECT_EQ(msg->length(), 137u);
  EXPECT_EQ(DataOf(*msg), std::vector<uint8_t>(21, 0));

  const char* ids[] = {"e1", "e2"};
  const char* langs[] = {"En_US", "De_DE"};
  const char* alphabets[] = {"a", "b"};
  const char* descriptions[] = {"first", nullptr};
  const char* scripts[] = {"s1", "s2"};
  const int16_t states[] = {1, 2};
  const int16_t percentages[] = {50, 100};
  const int16_t rates[] = {11025, 22050};
  ASSERT_EQ(spch_query_enrollids_reply(index(), TQ_RC_OK, 2, ids, langs, alphabets, descriptions,
                                       scripts, states, percentages, rates, 1),
            0);
  msg = Take();
  ASSERT_TRUE(msg);
  // Each text counts with its terminator, so "e1" takes 3 bytes and the null description takes 1.
  // The sum is 35.
  std::size_t texts = 3 + 3 + 6 + 6 + 2 + 2 + 6 + 1 + 3 + 3;
  // An entry takes 26 bytes in the arrays: five text offsets of 4 bytes and three numbers of 2.
  // The total is 116 + 52 + 21 + 35 = 224.
  EXPECT_EQ(msg->length(), 116u + 26 * 2 + 21 + texts);
  EXPECT_EQ(msg->I16(m::kCount), 2);
  // The null description comes back as an empty string, so each entry has a readable text.
  EXPECT_EQ(TextsOf(*msg, m::kDescriptions, 2), (std::vector<std::string>{"first", ""}));
  EXPECT_EQ(TextsOf(*msg, m::kScripts, 2), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(ShortsOf(*msg, m::kStates, 2), (std::vector<int16_t>{1, 2}));
  EXPECT_EQ(ShortsOf(*msg, m::kSampleRates, 2), (std::vector<int16_t>{11025, 22050}));
}

TEST_F(EnrollMsgs, InitReplyMapsOnlyTheSessionId) {
  namespace m = tq_init_enrollment_reply_msg;
  entry()->codepage = static_cast<int>(kCodePage850);
  // The same byte goes in as session id, language and directory, so the results show which of them
  // is converted: only the session id turns into 0xC7.
  ASSERT_EQ(spch_init_enrollment_reply(index(), TQ_RC_OK, kMapped850, kMapped850, kMapped850, 40,
                                       -1, 2000000, 3000000, 850, 8),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 94u);
  // Three texts of one character and a terminator make the 6 bytes.
  EXPECT_EQ(msg->length(), 116u + 6);
  EXPECT_EQ(TextOf(*msg, m::kSessionId), "\xC7");
  EXPECT_EQ(TextOf(*msg, m::kLanguage), kMapped850);
  EXPECT_EQ(TextOf(*msg, m::kDirectory), kMapped850);
  EXPECT_EQ(msg->U32(m::kUserId), 0u) << "the engine never fills the user id";
  // An offset of 0 marks a text that is not there, as no text can start inside the header.
  EXPECT_EQ(msg->U32(m::kScript), 0u);
  EXPECT_EQ(msg->I32(m::kUtterances), 40);
  // The expected recording space of -1 is passed on as it is and not cut to 0.
  EXPECT_EQ(msg->I32(m::kExpectedRecordingSpace), -1);
  EXPECT_EQ(msg->I32(m::kExpectedTrainingSpace), 2000000);
  EXPECT_EQ(msg->I32(m::kFreeSpace), 3000000);
  EXPECT_EQ(msg->U32(m::kCodepage), 850u);
  EXPECT_EQ(entry()->last_type, kTqFoldedInitReply);
}

TEST_F(EnrollMsgs, NumberReplies) {
  ASSERT_EQ(spch_terminate_enrollment_reply(index(), TQ_RC_OK, 123456, -7, 2), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // These replies hold plain numbers in the fixed part, so the length is the header alone.
  EXPECT_EQ(msg->length(), 116u);
  EXPECT_EQ(msg->I32(tq_terminate_enrollment_reply_msg::kRequiredTrainingSpace), 123456);
  EXPECT_EQ(msg->I32(tq_terminate_enrollment_reply_msg::kFreeSpace), -7);

  ASSERT_EQ(spch_select_script_reply(index(), TQ_RC_OK, 87, 2), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 139u);
  EXPECT_EQ(msg->I32(tq_select_script_reply_msg::kSentences), 87);

  ASSERT_EQ(spch_set_utterance_number_reply(index(), TQ_RC_OK, 12, 2), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 141u);
  EXPECT_EQ(msg->I32(tq_uttno_msg::kUttno), 12);

  ASSERT_EQ(spch_request_new_enrollid_reply(index(), TQ_RC_OK, "ann", "e7", 2), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  // The user name "ann" is passed ahead of the id, so reading "e7" here shows that the two texts
  // are not swapped.
  EXPECT_EQ(TextOf(*msg, tq_request_new_enrollid_reply_msg::kEnrollId), "e7");
}

TEST_F(EnrollMsgs, ScriptListReservesItsArrays) {
  namespace m = tq_query_scripts_reply_msg;
  ASSERT_EQ(spch_query_scripts_reply(index(), TQ_RC_OK, 0, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, 1),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // The empty script list reserves 22 bytes after the header, one more than the enrollment list.
  EXPECT_EQ(msg->length(), 138u);

  const char* names[] = {"intro", "news", "story"};
  const char* descriptions[] = {"d1", "d2", "d3"};
  const char* tasks[] = {"t", "t", "t"};
  // 0x10000 does not fit in 16 bits and -1 needs its sign, so these values show that the flags are
  // stored as full 4-byte integers.
  const int32_t flags[] = {1, -1, 0x10000};
  const int16_t states[] = {0, 1, 2};
  const int16_t trained[] = {3, 4, 5};
  const int16_t sizes[] = {100, 200, 300};
  const int16_t increments[] = {7, 8, 9};
  const int16_t recorded[] = {10, 0, 99};
  ASSERT_EQ(spch_query_scripts_reply(index(), TQ_RC_OK, 3, names, descriptions, tasks, flags,
                                     states, trained, sizes, increments, recorded, 1),
            0);
  msg = Take();
  ASSERT_TRUE(msg);
  std::size_t texts = 6 + 5 + 6 + 3 * 3 + 3 * 2;
  // Again 26 bytes per entry, here three text offsets and one flag of 4 bytes and five numbers of
  // 2. With 32 bytes of text the total is 116 + 78 + 22 + 32 = 248.
  EXPECT_EQ(msg->length(), 116u + 26 * 3 + 22 + texts);
  EXPECT_EQ(IntsOf(*msg, m::kFlags, 3), (std::vector<int32_t>{1, -1, 0x10000}));
  EXPECT_EQ(ShortsOf(*msg, m::kTrained, 3), (std::vector<int16_t>{3, 4, 5}));
  EXPECT_EQ(ShortsOf(*msg, m::kRecorded, 3), (std::vector<int16_t>{10, 0, 99}));
  EXPECT_EQ(TextsOf(*msg, m::kNames, 3), (std::vector<std::string>{"intro", "news", "story"}));
}

TEST_F(EnrollMsgs, ScriptTextPutsWordsFirstAndMapsEveryText) {
  namespace m = tq_request_script_text_reply_msg;
  entry()->codepage = static_cast<int>(kCodePage850);
  _TQ_WORD words[2] = {};
  words[0].spelling = "ab\x80";
  // One vocab is empty and the other null; both take a single terminator byte in the message.
  words[0].vocab = "";
  words[1].spelling = "c";
  words[1].vocab = nullptr;
  ASSERT_EQ(spch_request_script_text_reply(index(), TQ_RC_OK, "note\x80", 2, words, 5), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // 24 * 2 + 3 reserved, word texts 4 + 1 + 2 + 1, comment 6.
  EXPECT_EQ(msg->length(), 116u + 48 + 3 + 8 + 6);
  EXPECT_EQ(msg->I16(m::kCount), 2);
  EXPECT_EQ(msg->U32(m::kWords), 116u);
  // The comment follows the word array and the word texts directly, at 116 + 48 + 8 = 172. It ends
  // at 178, so the 3 reserved bytes are left over at the end of the 181-byte message.
  EXPECT_EQ(msg->U32(m::kComment), 116u + 48 + 8);
  EXPECT_EQ(TextOf(*msg, m::kComment), "note\xC7");
  const _TQ_WORD* got = nullptr;
  ASSERT_TRUE(spch_resolve_word_array(msg.get(), m::kWords, 2, &got));
  EXPECT_STREQ(got[0].spelling, "ab\xC7");
  // The stored length includes the terminator: three characters give 4, and the missing vocab
  // gives 1.
  EXPECT_EQ(got[0].spelling_len, 4);
  EXPECT_STREQ(got[1].vocab, "");
  EXPECT_EQ(got[1].vocab_len, 1);
}

TEST_F(EnrollMsgs, UtteranceListIsItsFourByteEntries) {
  namespace m = tq_query_utterances_reply_msg;
  ASSERT_EQ(spch_query_utterances_reply(index(), TQ_RC_OK, 1, 2, 3, 0, nullptr, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u);
  // The offset equals the message length here, so it may be used only together with the count.
  EXPECT_EQ(msg->U32(m::kList), 116u) << "an empty list still has a valid offset";
  EXPECT_EQ(msg->I16(m::kProcessed), 1);
  EXPECT_EQ(msg->I16(m::kRequired), 2);
  EXPECT_EQ(msg->I16(m::kRecorded), 3);

  const int32_t list[] = {4, 9, 17};
  ASSERT_EQ(spch_query_utterances_reply(index(), TQ_RC_OK, 5, 40, 3, 3, list, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  // Three entries of 4 bytes make 116 + 12 = 128. Unlike the other two lists, this one reserves
  // nothing extra.
  EXPECT_EQ(msg->length(), 128u);
  EXPECT_EQ(msg->I16(m::kCount), 3);
  EXPECT_EQ(IntsOf(*msg, m::kList, 3), (std::vector<int32_t>{4, 9, 17}));
}

}  // namespace

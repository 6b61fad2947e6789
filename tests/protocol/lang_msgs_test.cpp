/*
 * Pins down the exact size and layout of the replies about languages, tasks and topics. Each test
 * sends a reply on the fixture's connection, takes the message that arrives, and compares its
 * length and columns with values worked out by hand. The expected lengths are sums of the 116-byte
 * header, a fixed amount per list entry, a reserve that some replies add, and the texts with their
 * NULs. Readers of these messages depend on those numbers, so a change in a sender's space
 * calculation shows up here first.
 */
#include "protocol/lang_msgs.h"

#include <gtest/gtest.h>

#include "layout_test_util.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/topic_msgs.h"

namespace {

using layouttest::DataOf;
using layouttest::IntsOf;
using layouttest::ShortsOf;
using layouttest::TextOf;
using layouttest::TextsOf;

class LangMsgs : public layouttest::ReplyTest {};

// With no entries and no texts, only the header and the reserve are left: 6 bytes for languages
// and topics, 14 for tasks, and none for the missing topics, whose reply is the bare 116 bytes.
TEST_F(LangMsgs, EmptyListsHaveTheirReservedLengths) {
  // The table holds functions and not results, so each reply is sent inside the loop and taken
  // before the next one goes out.
  struct Case {
    const char* name;
    int (*send)(int connection);
    uint32_t length;
  } cases[] = {
      {"languages",
       [](int c) { return spch_query_languages_reply(c, TQ_RC_OK, 0, nullptr, nullptr, 1); }, 122},
      {"tasks",
       [](int c) {
         return spch_query_tasks_reply(c, TQ_RC_OK, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, 1);
       },
       130},
      {"missing topics", [](int c) { return spch_set_topics_reply(c, TQ_RC_OK, 0, 0, nullptr, 1); },
       116},
      {"topics",
       [](int c) { return spch_query_topics_reply(c, TQ_RC_OK, 0, 0, 0, nullptr, nullptr, 1); },
       122},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.send(index()), 0) << c.name;
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg) << c.name;
    EXPECT_EQ(msg->length(), c.length) << c.name;
  }
}

// Null texts are sent as empty ones of a single NUL each. The length is 116 for the header, 40 for
// the one task, 14 of reserve and 4 for the four NULs, 174 in all, which leaves 58 bytes of data.
TEST_F(LangMsgs, OneTaskOfNullTextsLeavesTheReserveZero) {
  namespace m = tq_query_tasks_reply_msg;
  const uint32_t flags[] = {0x80000001u};
  const int16_t rates[] = {22050};
  const char* none[] = {nullptr};
  ASSERT_EQ(spch_query_tasks_reply(index(), TQ_RC_OK, 1, flags, rates, none, none, none, none, 3),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 174u);
  std::vector<uint8_t> data = DataOf(*msg);
  ASSERT_EQ(data.size(), 58u);
  // flags 0..3, rate 4..5, then four one-entry offset arrays, each with its
  // empty text, on 4-byte boundaries: 37 bytes used.
  std::vector<uint8_t> used = {0x01, 0, 0, 0x80, 0x22, 0x56, 0,   0, 128, 0, 0, 0,   0,
                               0,    0, 0, 136,  0,    0,    0,   0, 0,   0, 0, 144, 0,
                               0,    0, 0, 0,    0,    0,    152, 0, 0,   0, 0};
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 37), used);
  // The space that was reserved but not used is still sent, so it has to be zero and not leftover
  // memory.
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 37, data.end()), std::vector<uint8_t>(21, 0));
  EXPECT_EQ(msg->U32(m::kFlags), 116u);
  EXPECT_EQ(msg->U32(m::kSampleRates), 120u);
  EXPECT_EQ(msg->U32(m::kDescriptions), 116u + 32);
}

TEST_F(LangMsgs, TaskListCarriesEveryColumn) {
  namespace m = tq_query_tasks_reply_msg;
  const uint32_t flags[] = {1, 2};
  const int16_t rates[] = {11025, 22050};
  const char* ids[] = {"dict", "cmd"};
  const char* langs[] = {"En_US", "En_US"};
  const char* alphabets[] = {"x", "y"};
  const char* descriptions[] = {"Dictation", "Commands"};
  ASSERT_EQ(spch_query_tasks_reply(index(), TQ_RC_OK, 2, flags, rates, ids, langs, alphabets,
                                   descriptions, 3),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // One term for each text, NUL included: the ids, the languages, the alphabets and then the
  // descriptions, 46 bytes together. With 80 bytes for two tasks and 14 of reserve the message
  // comes to 256. The languages and alphabets are checked only through this sum.
  std::size_t texts = 5 + 4 + 6 + 6 + 2 + 2 + 10 + 9;
  EXPECT_EQ(msg->length(), 116u + 40 * 2 + 14 + texts);
  EXPECT_EQ(IntsOf(*msg, m::kFlags, 2), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ShortsOf(*msg, m::kSampleRates, 2), (std::vector<int16_t>{11025, 22050}));
  EXPECT_EQ(TextsOf(*msg, m::kTaskIds, 2), (std::vector<std::string>{"dict", "cmd"}));
  EXPECT_EQ(TextsOf(*msg, m::kDescriptions, 2),
            (std::vector<std::string>{"Dictation", "Commands"}));
}

TEST_F(LangMsgs, LanguagesAndLoadedLanguage) {
  namespace m = tq_query_languages_reply_msg;
  const char* langs[] = {"En_US", "Fr_FR"};
  const char* descriptions[] = {"English", "French"};
  ASSERT_EQ(spch_query_languages_reply(index(), TQ_RC_OK, 2, langs, descriptions, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Two entries at 8 bytes, one offset for each of the two columns, plus the reserve of 6, then 12
  // bytes of language names and 15 of descriptions: 165 in all.
  EXPECT_EQ(msg->length(), 116u + 8 * 2 + 6 + 12 + 15);
  EXPECT_EQ(TextsOf(*msg, m::kDescriptions, 2), (std::vector<std::string>{"English", "French"}));

  ASSERT_EQ(spch_load_language_reply(index(), TQ_RC_OK, "ann", "e1", "dict", 850, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  // Single texts need neither offset arrays nor a reserve, so only "ann", "e1" and "dict" with
  // their NULs are added to the header. The code page is a plain field and adds nothing to the
  // length.
  EXPECT_EQ(msg->length(), 116u + 4 + 3 + 5);
  EXPECT_EQ(TextOf(*msg, tq_load_language_msg::kTask), "dict");
  EXPECT_EQ(msg->U32(tq_load_language_msg::kCodepage), 850u);
}

TEST_F(LangMsgs, TopicReplies) {
  const char* missing[] = {"law", "medicine"};
  ASSERT_EQ(spch_set_topics_reply(index(), TQ_RC_OK, 0x5, 2, missing, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // There is one column of offsets here, so an entry takes 4 bytes and not 8, and no reserve is
  // added: 116 + 8 + 4 + 9 = 137.
  EXPECT_EQ(msg->length(), 116u + 8 + 4 + 9);
  EXPECT_EQ(msg->U32(tq_set_topics_msg::kFlags), 5u);
  EXPECT_EQ(TextsOf(*msg, tq_set_topics_msg::kTopics, 2),
            (std::vector<std::string>{"law", "medicine"}));

  namespace m = tq_query_topics_reply_msg;
  const char* topics[] = {"news"};
  const char* descriptions[] = {"News of the day"};
  ASSERT_EQ(spch_query_topics_reply(index(), TQ_RC_OK, 0x8, 1, 1, topics, descriptions, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  // This reply has two columns again, so its single topic takes 8 bytes and the reserve of 6
  // returns, followed by texts of 5 and 16 bytes, 151 in all.
  EXPECT_EQ(msg->length(), 116u + 8 + 6 + 5 + 16);
  EXPECT_EQ(msg->I16(m::kPreferred), 1);
  EXPECT_EQ(TextsOf(*msg, m::kDescriptions, 1), (std::vector<std::string>{"News of the day"}));
}

}  // namespace

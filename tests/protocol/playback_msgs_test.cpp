/*
 * Checks playback messages in both directions. The fixture tests call the builders with a
 * connection index and fetch what was sent with Take(), in sending order. The plain tests compose
 * requests field by field and run the same family of TqGet readers on them. Readers return 0 on
 * success and hand the value back through a pointer.
 */
#include "protocol/playback_msgs.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "readers_test_util.h"

namespace {

using readertest::Composer;
using readertest::Str;

class PlaybackMsgs : public readertest::SentTest {};

TEST_F(PlaybackMsgs, RepliesAreHeaderOnly) {
  struct Reply {
    // The four reply builders share one signature of connection index, return code and synch
    // number, so a single loop can check them.
    int (*build)(int, int16_t, int16_t);
    int32_t type;
  };
  const Reply replies[] = {{spch_play_words_reply, TQ_PLAY_WORDS_REPLY},
                           {spch_play_utterance_reply, TQ_PLAY_UTTERANCE_REPLY},
                           {spch_play_message_reply, TQ_PLAY_MESSAGE_REPLY},
                           {spch_cancel_playback_reply, TQ_CANCEL_PLAYBACK_REPLY}};
  for (const Reply& r : replies) {
    ASSERT_EQ(r.build(index(), TQ_RC_NOT_WHILE_PLAYING, 6), 0);
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg);
    // 116 is the length of a message with nothing after its header; the status tests below add
    // their text bytes to it.
    EXPECT_EQ(msg->length(), 116u);
    EXPECT_EQ(msg->type(), static_cast<uint32_t>(r.type));
    EXPECT_EQ(msg->rc(), TQ_RC_NOT_WHILE_PLAYING);
    EXPECT_EQ(msg->synch(), 6);
  }
}

TEST_F(PlaybackMsgs, StatusMessagesReadBack) {
  ASSERT_EQ(spch_play_words_status(index(), 0, 0x00030002, 101), 0);
  ASSERT_EQ(spch_play_utterance_status(index(), TQ_RC_BAD_AUDIO, 3, 100), 0);
  ASSERT_EQ(spch_play_message_status(index(), 0, "hello", 100), 0);
  // Declarators are initialised from left to right, so the three Take() calls pair up with the
  // three sends above.
  SpchMsgPtr words = Take(), utt = Take(), message = Take();
  ASSERT_TRUE(words && utt && message);
  // The status builders have no synch parameter, and their messages carry 0.
  for (const _SPCH_MSG* m : {words.get(), utt.get(), message.get()}) EXPECT_EQ(m->synch(), 0);

  int n = 0, status = 0, uttno = 0;
  const int32_t* tags = nullptr;
  ASSERT_EQ(TqGetTags(words.get(), &n, &tags), 0);
  // The builder was given one plain tag, which reads back as an array of one.
  ASSERT_EQ(n, 1);
  EXPECT_EQ(tags[0], 0x00030002);
  EXPECT_EQ(TqGetStatus(words.get(), &status), 0);
  EXPECT_EQ(status, 101);

  EXPECT_EQ(utt->rc(), TQ_RC_BAD_AUDIO);
  EXPECT_EQ(TqGetUtteranceNumber(utt.get(), &uttno), 0);
  EXPECT_EQ(uttno, 3);
  EXPECT_EQ(TqGetStatus(utt.get(), &status), 0);
  EXPECT_EQ(status, 100);

  // The name adds five letters and a terminating zero, hence 6.
  EXPECT_EQ(message->length(), 116u + 6);
  const char* name = nullptr;
  EXPECT_EQ(TqGetMsgName(message.get(), &name), 0);
  EXPECT_EQ(Str(name), "hello");
}

TEST_F(PlaybackMsgs, AbsentMessageNameIsAnEmptyText) {
  // This must precede the sends. Byte 0x82 is e-acute in code page 850 and 0xE9 in Latin-1, which
  // is what the last check expects after conversion.
  entry()->codepage = 850;
  ASSERT_EQ(spch_play_message_status(index(), 0, nullptr, 0), 0);
  ASSERT_EQ(spch_play_message_status(index(), 0, "\x82", 0), 0);
  SpchMsgPtr absent = Take(), mapped = Take();
  ASSERT_TRUE(absent && mapped);
  // A null name still occupies one byte, the terminating zero: 116 + 1 = 117, with the text offset
  // pointing at that byte.
  EXPECT_EQ(absent->length(), 117u);
  EXPECT_EQ(absent->U32(tq_play_status_msg::kSubject), 116u);
  const char* name = nullptr;
  EXPECT_EQ(TqGetMsgName(absent.get(), &name), 0);
  EXPECT_EQ(Str(name), "");
  EXPECT_EQ(mapped->U8(116), 0xE9);  // the name is a text
}

TEST(PlaybackRequests, PlayWordsWithoutTagsHasAnEmptyArray) {
  namespace m = tq_play_words_msg;
  SpchMsgPtr msg =
      Composer(TQ_PLAY_WORDS, 0).I16(m::kTagCount, 0).Ints(m::kTags, 0, nullptr).Take();
  // Starting at -1 makes the 0 below proof that the reader stored a count.
  int n = -1;
  const int32_t* tags = nullptr;
  ASSERT_EQ(TqGetEngineTags(msg.get(), &n, &tags), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tags, nullptr);

  const int32_t two[] = {0x10001, 0x10002};
  msg = Composer(TQ_PLAY_WORDS, 8)
            .I16(m::kTagCount, 2)
            .Ints(m::kTags, 2, two)
            .I32(m::kOptions, 4)
            .Take();
  ASSERT_EQ(TqGetEngineTags(msg.get(), &n, &tags), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(tags[1], 0x10002);
  uint32_t options = 0;
  EXPECT_EQ(TqGetOptions(msg.get(), &options), 0);
  EXPECT_EQ(options, 4u);
}

TEST(PlaybackRequests, PlayUtteranceAndMessageFieldsReadBack) {
  namespace u = tq_play_utterance_msg;
  SpchMsgPtr utt = Composer(TQ_PLAY_UTTERANCE, 0)
                       .I32(u::kUttno, 4)
                       .I32(u::kBeginTime, 250)
                       .I32(u::kEndTime, 900)
                       .Take();
  int uttno = 0, begin = 0, end = 0;
  EXPECT_EQ(TqGetUtteranceNumber(utt.get(), &uttno), 0);
  EXPECT_EQ(TqGetBeginTime(utt.get(), &begin), 0);
  EXPECT_EQ(TqGetEndTime(utt.get(), &end), 0);
  // One sum covers all three fields: 4 * 10000 + 250 + 900 = 41150.
  EXPECT_EQ(uttno * 10000 + begin + end, 41150);
  // The end time is a field of this type only.
  SpchMsgPtr other = Composer(TQ_PLAY_WORDS, 0).Take();
  // A value other than 0 shows that the failing reader resets its output.
  end = 5;
  EXPECT_EQ(TqGetEndTime(other.get(), &end), TQ_RC_TQ_EINVAL_MSG_TYPE);
  EXPECT_EQ(end, 0);

  namespace p = tq_play_message_msg;
  SpchMsgPtr play =
      Composer(TQ_PLAY_MESSAGE, 16).Text(p::kName, "greet").Text(p::kLanguage, "De_DE").Take();
  const char* name = nullptr;
  int n = 0;
  const char* const* languages = nullptr;
  EXPECT_EQ(TqGetMsgName(play.get(), &name), 0);
  EXPECT_EQ(Str(name), "greet");
  ASSERT_EQ(TqGetLanguages(play.get(), &n, &languages), 0);
  // The request holds a single language text, which the reader presents as a list of one.
  ASSERT_EQ(n, 1);
  EXPECT_EQ(Str(languages[0]), "De_DE");
}

}  // namespace

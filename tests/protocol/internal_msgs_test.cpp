/*
 * Posts each internal message through the engine's own loop-back connection and checks the bytes
 * that come out at the other end. The fixture puts the two ends of a socket pair into one
 * connection entry, the posters write to the connecting end, and Posted() reads one message from
 * the accepted end. Messages come out in the order they were posted, so each post needs its
 * matching read. The last tests cover texts that are converted, missing or too long, and
 * connections that cannot be written to.
 */
#include "protocol/internal_msgs.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/msg_types.h"
#include "protocol/resolve.h"
#include "protocol/return_codes.h"
#include "protocol_test_util.h"

namespace {

using prototest::Conn;
using prototest::SocketPair;

// The engine's loop-back connection: internal messages are written to the
// connecting end and read from the accepted end.
class LoopBack : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.entry()->connecting_socket = pair_.a();
    conn_.entry()->accepted_socket = pair_.b();
    conn_.entry()->application_id = 0x51;
  }
  // The entry gives up both sockets before the members are destroyed. Members go in reverse order,
  // conn_ first and then pair_, so the connection no longer refers to the sockets when its turn
  // comes, and pair_ is left as their only holder.
  void TearDown() override {
    conn_.entry()->connecting_socket = kSpchNoSocket;
    conn_.entry()->accepted_socket = kSpchNoSocket;
  }
  SpchMsgPtr Posted() { return prototest::ReadOne(pair_.b()); }
  int index() const { return conn_.index(); }

  SocketPair pair_;
  Conn conn_{"mailbox"};
};

// A failed lookup returns a text that no test expects, so a bad id shows up as an ordinary
// mismatch in the comparison.
std::string SessionId(const _SPCH_MSG& msg) {
  const char* text = nullptr;
  return spch_resolve_inline_text(&msg, tq_session_id::kPosition, tq_session_id::kSize, &text)
             ? text
             : "<bad>";
}

TEST_F(LoopBack, EveryInternalMessageHasRcZeroAndSynchOne) {
  // Building this array already posts all eight messages, in the order written, before the loop
  // reads the first one. The reads therefore follow the same order, and moving a row moves its
  // message with it.
  struct Case {
    int32_t type;
    int rc;
  } cases[] = {
      {TQ_ALERT_MSG, spch_alert_msg(index(), 1, 2, 3)},
      {TQ_AUDIO_CONDITION_MSG, spch_audio_condition_msg(index())},
      {TQ_EVENT_SYNCH_MSG, spch_event_synch_msg(index(), "r1", 0, 4, 5)},
      {TQ_PACE_PLAYBACK_MSG, spch_pace_playback_msg(index())},
      {TQ_PLAY_MESSAGE_REPLY_MSG, spch_play_message_reply_msg(index(), "r2", "hello", 6)},
      {TQ_PLAY_UTTERANCE_REPLY_MSG, spch_play_utterance_reply_msg(index(), "r3", 7, 8)},
      {TQ_PLAY_WORDS_REPLY_MSG, spch_play_words_reply_msg(index(), "r4", 9, 10)},
      {TQ_START_ITERATION_MSG, spch_start_iteration_msg(index(), 11)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rc, 0) << c.type;
    SpchMsgPtr msg = Posted();
    ASSERT_TRUE(msg) << c.type;
    EXPECT_EQ(msg->type(), static_cast<uint32_t>(c.type));
    EXPECT_EQ(msg->rc(), 0) << c.type;
    EXPECT_EQ(msg->synch(), 1) << c.type;
    EXPECT_EQ(msg->appid(), 0x51u) << c.type;
    EXPECT_EQ(msg->U8(msg_hdr::kLanguage), 0) << c.type;
    // Seven of the messages are just the 116-byte header area with their fields inside it. The
    // play message reply also carries "hello" and its NUL, which makes 116 + 6 = 122.
    EXPECT_EQ(msg->length(), c.type == TQ_PLAY_MESSAGE_REPLY_MSG ? 122u : 116u) << c.type;
  }
  EXPECT_EQ(conn_.entry()->last_type, 0) << "posts are not replies";
}

TEST_F(LoopBack, FieldsOfEachInternalMessage) {
  // The flags have their top bit set, so they must travel as a full unsigned 32-bit value.
  ASSERT_EQ(spch_alert_msg(index(), 12, 340, 0x80000001u), 0);
  SpchMsgPtr alert = Posted();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->I32(tq_alert_msg::kUttno), 12);
  EXPECT_EQ(alert->I32(tq_alert_msg::kLabelsWritten), 340);
  EXPECT_EQ(alert->U32(tq_alert_msg::kFlags), 0x80000001u);

  ASSERT_EQ(spch_event_synch_msg(index(), "3:17", -4, 99, 0x10), 0);
  SpchMsgPtr synch = Posted();
  ASSERT_TRUE(synch);
  EXPECT_EQ(SessionId(*synch), "3:17");
  EXPECT_EQ(synch->I32(tq_event_synch_msg::kRc), -4);
  EXPECT_EQ(synch->I32(tq_event_synch_msg::kEventId), 99);
  EXPECT_EQ(synch->U32(tq_event_synch_msg::kFlags), 0x10u);
  int rc = 0;
  // The general reader has to report the same -4 that was posted and that the field itself shows.
  TqGetRc(synch.get(), &rc);
  EXPECT_EQ(rc, -4);

  ASSERT_EQ(spch_play_utterance_reply_msg(index(), "u", 21, -1), 0);
  SpchMsgPtr utt = Posted();
  ASSERT_TRUE(utt);
  EXPECT_EQ(utt->I32(tq_play_reply_msg::kValue), 21);
  EXPECT_EQ(utt->I32(tq_play_reply_msg::kStatus), -1);

  ASSERT_EQ(spch_start_iteration_msg(index(), 123456), 0);
  SpchMsgPtr iter = Posted();
  ASSERT_TRUE(iter);
  EXPECT_EQ(iter->I32(tq_start_iteration_msg::kTime), 123456);
}

TEST_F(LoopBack, PlayMessageReplyCarriesItsNameAsText) {
  // In code page 850 the byte 0x80 is a capital C with cedilla, which is 0xC7 in Latin-1. The name
  // is thus converted from the connection's code page on its way into the message and stays one
  // byte long, giving 116 + 1 + 1 = 118.
  conn_.entry()->codepage = 850;
  ASSERT_EQ(spch_play_message_reply_msg(index(), "id", "\x80", 2), 0);
  SpchMsgPtr named = Posted();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->length(), 118u);
  const char* name = nullptr;
  ASSERT_TRUE(spch_resolve_string(named.get(), tq_play_reply_msg::kValue, &name));
  EXPECT_STREQ(name, "\xC7");

  // A null name is sent as an empty text: its NUL alone brings the length to 117, and a reader
  // gets "" and not a failure.
  ASSERT_EQ(spch_play_message_reply_msg(index(), "id", nullptr, 2), 0);
  SpchMsgPtr absent = Posted();
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->length(), 117u);
  ASSERT_TRUE(spch_resolve_string(absent.get(), tq_play_reply_msg::kValue, &name));
  EXPECT_STREQ(name, "");
  EXPECT_EQ(SessionId(*absent), "id");
}

TEST_F(LoopBack, OverlongRequestIdIsCutToItsArea) {
  // An id that is too long is not an error. Of the 100 characters 63 are kept, which leaves room
  // for the NUL in the 64-byte area, and the value 5 read afterwards shows that the long id did
  // not spill into that field.
  std::string id(100, 'q');
  ASSERT_EQ(spch_play_words_reply_msg(index(), id.c_str(), 5, 0), 0);
  SpchMsgPtr msg = Posted();
  ASSERT_TRUE(msg);
  EXPECT_EQ(SessionId(*msg), std::string(63, 'q'));
  EXPECT_EQ(msg->I32(tq_play_reply_msg::kValue), 5);
}

TEST_F(LoopBack, FailuresOfThePosters) {
  // Valid indexes end at kSpchMaxConnections - 1, so this is the first one past the end; the next
  // line tries the first one below zero.
  EXPECT_EQ(spch_start_iteration_msg(kSpchMaxConnections, 0), TQ_RC_EBADHANDLES);
  EXPECT_EQ(spch_alert_msg(-1, 0, 0, 0), TQ_RC_EBADHANDLES);
  // A peer that has closed its end and a connection that never had a socket give the same return
  // code, so a caller cannot tell the two apart by it.
  pair_.CloseB();
  EXPECT_EQ(spch_pace_playback_msg(index()), TQ_RC_ENOCONN);
  conn_.entry()->connecting_socket = kSpchNoSocket;
  EXPECT_EQ(spch_audio_condition_msg(index()), TQ_RC_ENOCONN);
}

}  // namespace

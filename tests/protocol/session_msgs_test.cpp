/*
 * Checks the session, microphone, focus and event messages in both directions. Replies and notices
 * are sent by spch_ builders on a test connection, taken back with Take(), and compared as raw
 * bytes or through the TqGet readers. Requests are put together field by field with Composer,
 * since there it is the readers that are under test and no connection is needed. Most readers
 * return a code and store the value through a pointer, so many tests start the variable at a value
 * that the right answer could not be.
 */
#include "protocol/session_msgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "readers_test_util.h"

namespace {

using readertest::Composer;
using readertest::Str;
using readertest::Strs;

// Fixture for the tests that send; the SessionRequests tests below do without it.
class SessionMsgs : public readertest::SentTest {};

// The reply header as the frame writes it without a current session.
std::vector<uint8_t> Header(uint32_t length, uint32_t type, uint32_t appid, int16_t rc,
                            int16_t synch) {
  // Bytes without a store stay zero and are compared too. The synch number sits right after the
  // return code, at 34.
  std::vector<uint8_t> v(length, 0);
  v[0] = 'Y', v[1] = 'Q', v[2] = '8', v[3] = '0';
  wire::StoreU32(&v[4], length);
  wire::StoreU32(&v[8], type);
  wire::StoreU32(&v[20], appid);
  wire::StoreI16(&v[32], rc);
  wire::StoreI16(&v[34], synch);
  return v;
}

TEST_F(SessionMsgs, InitRecognizerReplyBytesAreExact) {
  entry()->application_id = 0x2A;
  ASSERT_EQ(
      spch_init_recognizer_reply(index(), 0, "sess", "En_US", "bob", "e1", "t1", 1, 850, 0x10, 7),
      0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // The five texts take 5 + 6 + 4 + 3 + 3 = 21 bytes with their terminators, so the length is 116
  // + 21 = 137.
  std::vector<uint8_t> expected = Header(137, TQ_INIT_RECOGNIZER_REPLY, 0x2A, 0, 7);
  // The first five values are text offsets. Texts are packed without padding: "sess" at 116 takes
  // five bytes, so "En_US" starts at 121, an odd offset. The last three are plain numbers passed
  // by the caller.
  const uint32_t fields[] = {116, 121, 127, 131, 134, 1, 850, 0x10};
  for (int i = 0; i < 8; ++i) wire::StoreU32(&expected[40 + 4 * i], fields[i]);
  // The terminators are appended as single characters because a string built from one literal
  // would stop at its first zero byte.
  const std::string data =
      std::string("sess") + '\0' + "En_US" + '\0' + "bob" + '\0' + "e1" + '\0' + "t1" + '\0';
  std::copy(data.begin(), data.end(), expected.begin() + 116);
  EXPECT_EQ(readertest::Bytes(*msg), expected);
}

TEST_F(SessionMsgs, InitRecognizerReplyReadsBack) {
  ASSERT_EQ(
      spch_init_recognizer_reply(index(), 0, "sess", "En_US", "bob", "e1", "t1", 1, 850, 0x10, 7),
      0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  const char* text = nullptr;
  EXPECT_EQ(TqGetSessionId(msg.get(), &text), 0);
  EXPECT_EQ(Str(text), "sess");
  EXPECT_EQ(TqGetUserId(msg.get(), &text), 0);
  EXPECT_EQ(Str(text), "bob");
  EXPECT_EQ(TqGetEnrollId(msg.get(), &text), 0);
  EXPECT_EQ(Str(text), "e1");
  EXPECT_EQ(TqGetTask(msg.get(), &text), 0);
  EXPECT_EQ(Str(text), "t1");
  // The service name was not passed to the builder; the reader supplies it for this message type.
  EXPECT_EQ(TqGetService(msg.get(), &text), 0);
  EXPECT_EQ(Str(text), "recognize");

  struct ListCase {
    int (*read)(const _SPCH_MSG*, int*, const char* const**);
    const char* expected;
  };
  // The message holds one text per field, and the list readers present it as a list with a single
  // entry.
  const ListCase lists[] = {
      {TqGetLanguages, "En_US"}, {TqGetUserIds, "bob"}, {TqGetEnrollIds, "e1"}, {TqGetTasks, "t1"}};
  for (const ListCase& c : lists) {
    int n = -1;
    const char* const* texts = nullptr;
    ASSERT_EQ(c.read(msg.get(), &n, &texts), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(Str(texts[0]), c.expected);
  }

  uint32_t value = 0;
  EXPECT_EQ(TqGetFlags(msg.get(), &value), 0);
  EXPECT_EQ(value, 0x10u);
  int n = 0;
  // The same stored number answers both flag readers, once as a value and once as a list of one.
  const uint32_t* task_flags = nullptr;
  EXPECT_EQ(TqGetTaskFlags(msg.get(), &n, &task_flags), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(task_flags[0], 0x10u);
  int type = 0;
  // The expected type here is kTqFoldedInitReply, while the header carries
  // TQ_INIT_RECOGNIZER_REPLY.
  EXPECT_EQ(TqGetMsgType(msg.get(), &type), 0);
  EXPECT_EQ(type, kTqFoldedInitReply);
}

TEST_F(SessionMsgs, CodePage850IsReportedAs1252) {
  // Only 850 is changed on reading. 437 and 0 show that other values, also an unset one, pass
  // through as they are.
  const struct { uint32_t sent, read; } cases[] = {{850, 1252}, {1252, 1252}, {437, 437}, {0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(spch_init_recognizer_reply(index(), 0, "", "", "", "", "", 0, c.sent, 0, 1), 0);
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg);
    // The message keeps the number that was sent; the change to 1252 is made by the reader, so
    // code that looks at the raw field still sees 850.
    EXPECT_EQ(msg->U32(tq_init_recognizer_reply_msg::kCodepage), c.sent);
    uint32_t cp = 99;
    EXPECT_EQ(TqGetCodepage(msg.get(), &cp), 0);
    EXPECT_EQ(cp, c.read) << c.sent;
  }
}

TEST_F(SessionMsgs, FailedInitReplyCarriesFiveEmptyStrings) {
  ASSERT_EQ(spch_init_recognizer_reply(index(), TQ_RC_BAD_USERID, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, 0, 0, 0, 3),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 5);
  EXPECT_EQ(msg->rc(), TQ_RC_BAD_USERID);
  namespace m = tq_init_recognizer_reply_msg;
  const uint32_t texts[] = {m::kSessionId, m::kLanguage, m::kUserId, m::kEnrollId, m::kTask};
  // A null text becomes a lone terminator and not a zero offset, so the five fields point at 116,
  // 117, 118, 119 and 120, and a reader finds a valid text even after a failure.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(msg->U32(texts[i]), 116u + i);
  for (uint32_t pos = 116; pos < 121; ++pos) EXPECT_EQ(msg->U8(pos), 0);
  EXPECT_EQ(msg->U32(m::kOverrideLock), 0u);
  EXPECT_EQ(msg->U32(m::kCodepage), 0u);
  EXPECT_EQ(msg->U32(m::kTaskFlags), 0u);
}

TEST_F(SessionMsgs, SessionIdFollowsTheCodePageNamesDoNot) {
  entry()->codepage = 850;
  ASSERT_EQ(spch_init_recognizer_reply(index(), 0, "\x80", "\x80", "\x80", "", "", 0, 0, 0, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  namespace m = tq_init_recognizer_reply_msg;
  // The field holds the offset of the text, hence the double lookup for its first byte. In code
  // page 850, 0x80 is C-cedilla, which is 0xC7 in 1252; the language and the user id keep their
  // bytes.
  EXPECT_EQ(msg->U8(msg->U32(m::kSessionId)), 0xC7);
  EXPECT_EQ(msg->U8(msg->U32(m::kLanguage)), 0x80);
  EXPECT_EQ(msg->U8(msg->U32(m::kUserId)), 0x80);
}

TEST_F(SessionMsgs, HeaderOnlyMessagesCarryTypeCodeAndSynch) {
  // These builders share one signature, connection, return code and synch number, so a table can
  // run them through the same checks. To cover another reply of this shape, add a row.
  struct Reply {
    int (*build)(int, int16_t, int16_t);
    int32_t type;
  };
  const Reply replies[] = {
      {spch_terminate_recognizer_reply, TQ_TERMINATE_RECOGNIZER_REPLY},
      {spch_mic_off_reply, TQ_MIC_OFF_REPLY},
      {spch_request_mic_on_reply, TQ_REQUEST_MIC_ON_REPLY},
      {spch_request_mic_off_reply, TQ_REQUEST_MIC_OFF_REPLY},
      {spch_recognize_next_word_reply, TQ_RECOGNIZE_NEXT_WORD_REPLY},
      {spch_new_context_reply, TQ_NEW_CONTEXT_REPLY},
      {spch_request_focus_reply, TQ_REQUEST_FOCUS_REPLY},
      {spch_release_focus_reply, TQ_RELEASE_FOCUS_REPLY},
  };
  for (const Reply& r : replies) {
    // Return code and synch number have the same type; 5 and 9 differ so that swapping them would
    // fail.
    ASSERT_EQ(r.build(index(), 5, 9), 0);
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->length(), 116u);
    EXPECT_EQ(msg->type(), static_cast<uint32_t>(r.type));
    EXPECT_EQ(msg->rc(), 5);
    EXPECT_EQ(msg->synch(), 9);
  }
  // Notices take no synch number because they do not answer a request; the field must then read 0.
  struct Notice {
    int (*build)(int, int16_t);
    int32_t type;
  };
  const Notice notices[] = {{spch_focus_lost, TQ_FOCUS_LOST},
                            {spch_mic_on_request, TQ_REQUEST_MIC_ON},
                            {spch_mic_off_request, TQ_REQUEST_MIC_OFF}};
  for (const Notice& n : notices) {
    ASSERT_EQ(n.build(index(), TQ_RC_NO_FOCUS_APP), 0);
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->length(), 116u);
    EXPECT_EQ(msg->type(), static_cast<uint32_t>(n.type));
    EXPECT_EQ(msg->rc(), TQ_RC_NO_FOCUS_APP);
    EXPECT_EQ(msg->synch(), 0);
  }
}

TEST_F(SessionMsgs, InvalidConnectionSendsNothing) {
  // Valid connections run from 0 to kSpchMaxConnections - 1, so the limit itself is the first bad
  // index, and -1 covers the other side.
  EXPECT_EQ(spch_mic_on_reply(kSpchMaxConnections, 0, 1, 1), TQ_RC_EBADHANDLES);
  EXPECT_EQ(spch_init_recognizer_reply(-1, 0, "", "", "", "", "", 0, 0, 0, 1), TQ_RC_EBADHANDLES);
  EXPECT_EQ(spch_mic_on_request(kSpchMaxConnections, 0), TQ_RC_EBADHANDLES);
  // The error code alone would not show that no message left, so the connection is checked as
  // well.
  EXPECT_TRUE(Quiet());
}

TEST_F(SessionMsgs, EventNotifyReplyEchoesTheRequestEvenOnFailure) {
  // The outer 0 means that the reply was sent; the error travels inside it as its return code. The
  // event id, time and flags must survive that error, so that the receiver can tell which request
  // failed.
  ASSERT_EQ(spch_event_notify_reply(index(), TQ_RC_NOT_IN_NOTIFY, 17, 4000, 0x81, 4), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u);
  EXPECT_EQ(msg->rc(), TQ_RC_NOT_IN_NOTIFY);
  int id = 0, n = 0;
  uint32_t flags = 0;
  const uint32_t* times = nullptr;
  EXPECT_EQ(TqGetEventId(msg.get(), &id), 0);
  EXPECT_EQ(id, 17);
  ASSERT_EQ(TqGetTimes(msg.get(), &n, &times), 0);
  // The message has a single time, which the reader presents as an array of one.
  ASSERT_EQ(n, 1);
  EXPECT_EQ(times[0], 4000u);
  EXPECT_EQ(TqGetFlags(msg.get(), &flags), 0);
  EXPECT_EQ(flags, 0x81u);
}

TEST_F(SessionMsgs, NumberFieldsReadBack) {
  // Sends five messages before any is taken; the declarations further down must name them in this
  // same order.
  ASSERT_EQ(spch_event_time_reply(index(), 0, 1234, 0x3, 2), 0);
  ASSERT_EQ(spch_event_synch(index(), 0, 8, 0x40), 0);
  ASSERT_EQ(spch_focus_granted(index(), 0, 1), 0);
  ASSERT_EQ(spch_halt_recognizer_reply(index(), 0, 6, 2), 0);
  ASSERT_EQ(spch_mic_on_reply(index(), 0, 12, 2), 0);

  SpchMsgPtr time = Take(), synch = Take(), granted = Take(), halt = Take(), mic = Take();
  ASSERT_TRUE(time && synch && granted && halt && mic);
  int n = 0, v = 0;
  uint32_t u = 0;
  const uint32_t* times = nullptr;
  EXPECT_EQ(TqGetTimes(time.get(), &n, &times), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(times[0], 1234u);
  EXPECT_EQ(TqGetFlags(time.get(), &u), 0);
  EXPECT_EQ(u, 3u);

  // Like the granted focus below, this is a notice without a request behind it, so its synch
  // number is 0.
  EXPECT_EQ(synch->synch(), 0);
  EXPECT_EQ(TqGetEventId(synch.get(), &v), 0);
  EXPECT_EQ(v, 8);
  EXPECT_EQ(TqGetEventOptions(synch.get(), &u), 0);
  EXPECT_EQ(u, 0x40u);

  EXPECT_EQ(granted->synch(), 0);
  EXPECT_EQ(TqGetMicState(granted.get(), &v), 0);
  EXPECT_EQ(v, 1);
  // The word message count 6 and the trailing synch number 2 differ, so reading the wrong one
  // would fail.
  EXPECT_EQ(TqGetNumberWordMsgs(halt.get(), &v), 0);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(TqGetUtteranceNumber(mic.get(), &v), 0);
  EXPECT_EQ(v, 12);
}

TEST(SessionRequests, InitRecognizerFieldsReadBack) {
  namespace m = tq_init_recognizer_msg;
  // Gives each text field its own letter, and each number field its own value, so a reader that
  // looks at a neighbouring field returns something visibly wrong.
  Composer c(TQ_INIT_RECOGNIZER, 64);
  c.Text(m::kUserId, "u").Text(m::kDefaultUserid, "d").Text(m::kEnrollId, "e");
  c.Text(m::kTask, "t").Text(m::kAudioSource, "a").Text(m::kPassword, "p").Text(m::kLanguage, "l");
  c.I32(m::kConnectionId, 3).I32(m::kWinSysEnable, 4).I32(m::kNavigatorFlag, 5);
  c.I32(m::kOverrideLock, 6).I32(m::kResultMode, 7).I32(m::kLogLevel, 0x55);
  SpchMsgPtr msg = c.Take();

  const struct {
    int (*read)(const _SPCH_MSG*, const char**);
    const char* expected;
  } texts[] = {{TqGetUserId, "u"},        {TqGetDefaultUserid, "d"}, {TqGetEnrollId, "e"},
               {TqGetTask, "t"},          {TqGetAudioSource, "a"},   {TqGetPassword, "p"},
               {TqGetClientLanguage, "l"}};
  for (const auto& t : texts) {
    const char* s = nullptr;
    ASSERT_EQ(t.read(msg.get(), &s), 0) << t.expected;
    EXPECT_EQ(Str(s), t.expected);
  }
  const struct {
    int (*read)(const _SPCH_MSG*, int*);
    int expected;
  } ints[] = {{TqGetConnectionId, 3},
              {TqGetWindowEnable, 4},
              {TqGetNavFlag, 5},
              {TqGetLockOverride, 6},
              {TqGetResultMode, 7}};
  for (const auto& t : ints) {
    int v = -1;
    ASSERT_EQ(t.read(msg.get(), &v), 0);
    EXPECT_EQ(v, t.expected);
  }
  uint32_t level = 0;
  EXPECT_EQ(TqGetLogLevel(msg.get(), &level), 0);
  EXPECT_EQ(level, 0x55u);
}

TEST(SessionRequests, NewContextGivesTheThreeGroupsInOrder) {
  namespace m = tq_new_context_msg;
  // The three groups lie back to back in one array: one left word, one excluded word and two right
  // words. The counts are what separates them.
  const char* const words[] = {"left", "skip", "r1", "r2"};
  SpchMsgPtr msg = Composer(TQ_NEW_CONTEXT, 64)
                       .Text(m::kVocab, "v")
                       .I32(m::kLeft, 1)
                       .I32(m::kExclude, 1)
                       .I32(m::kRight, 2)
                       .Texts(m::kContext, 4, words)
                       .Take();
  int n = 0;
  const char* const* texts = nullptr;
  ASSERT_EQ(TqGetContext(msg.get(), &n, &texts), 0);
  EXPECT_EQ(Strs(n, texts), (std::vector<std::string>{"left", "skip", "r1", "r2"}));
  // Reading again must give the same array and not a new one, so pointers from the first call stay
  // usable after the second.
  const char* const* again = nullptr;
  ASSERT_EQ(TqGetContext(msg.get(), &n, &again), 0);
  EXPECT_EQ(again, texts);
  int left = 0, exclude = 0, right = 0;
  EXPECT_EQ(TqGetNumLeftContext(msg.get(), &left), 0);
  EXPECT_EQ(TqGetNumExcludeContext(msg.get(), &exclude), 0);
  EXPECT_EQ(TqGetNumRightContext(msg.get(), &right), 0);
  // Packs the three counts into one number with a decimal digit each: 1 + 1 * 10 + 2 * 100 = 211.
  EXPECT_EQ(left + exclude * 10 + right * 100, 211);
  const char* vocab = nullptr;
  EXPECT_EQ(TqGetVocabName(msg.get(), &vocab), 0);
  EXPECT_EQ(Str(vocab), "v");
}

TEST(SessionRequests, EmptyContextAndBadCounts) {
  namespace m = tq_new_context_msg;
  SpchMsgPtr empty = Composer(TQ_NEW_CONTEXT, 8).Texts(m::kContext, 0, nullptr).Take();
  // A pointer that is not null, so the null expected below can only have been stored by the
  // reader.
  static const char* const kMark[] = {"mark"};
  int n = -1;
  const char* const* texts = kMark;
  ASSERT_EQ(TqGetContext(empty.get(), &n, &texts), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(texts, nullptr);

  // Counts that add up beyond the array, or one negative count.
  const char* const one[] = {"only"};
  // The array has one text. The first row asks for two. The second adds up to exactly 1, so only a
  // check of each count on its own catches the -1. The third adds up to 2147483649, more than a
  // signed 32-bit sum can hold, so a wrapped total must not slip under the limit.
  const struct {
    int32_t left, exclude, right;
  } bad[] = {{1, 1, 0}, {2, -1, 0}, {0x7FFFFFFF, 1, 1}};
  for (const auto& b : bad) {
    SpchMsgPtr msg = Composer(TQ_NEW_CONTEXT, 16)
                         .I32(m::kLeft, b.left)
                         .I32(m::kExclude, b.exclude)
                         .I32(m::kRight, b.right)
                         .Texts(m::kContext, 1, one)
                         .Take();
    // Puts back a wrong value on each round, so the 0 expected after a failure has to come from
    // this call.
    n = -1;
    EXPECT_EQ(TqGetContext(msg.get(), &n, &texts), TQ_RC_BAD_VALUE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(texts, nullptr);
  }
}

TEST(SessionRequests, EventNotifyRequestAndHeaderReaders) {
  SpchMsgPtr msg = Composer(TQ_EVENT_NOTIFY, 0).I32(tq_event_notify_msg::kEventId, 9).Take();
  // Composer was given only the event id; the two header fields are set directly, with different
  // values so the readers cannot be confused.
  msg->SetU32(msg_hdr::kConnectionHandle, 0x4455);
  msg->SetU32(msg_hdr::kAppid, 77);
  uint32_t handle = 0;
  int id = 0, appid = 0, synch = -1;
  EXPECT_EQ(TqGetConnectionHandle(msg.get(), &handle), 0);
  EXPECT_EQ(handle, 0x4455u);
  EXPECT_EQ(TqGetEventId(msg.get(), &id), 0);
  EXPECT_EQ(id, 9);
  EXPECT_EQ(TqGetMsgAppid(msg.get(), &appid), 0);
  EXPECT_EQ(appid, 77);
  EXPECT_EQ(TqGetMsgSynch(msg.get(), &synch), 0);
  // The test does not set this number: a request from Composer reads as synch 1.
  EXPECT_EQ(synch, 1);
  uint32_t options = 0;
  // The options field is checked on a second request because it belongs to the terminate message
  // and not to the event one.
  SpchMsgPtr term =
      Composer(TQ_TERMINATE_RECOGNIZER, 0).I32(tq_terminate_recognizer_msg::kOptions, 5).Take();
  EXPECT_EQ(TqGetOptions(term.get(), &options), 0);
  EXPECT_EQ(options, 5u);
}

}  // namespace

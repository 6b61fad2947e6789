/*
 * Checks two things that depend on the current session: the request id text, which joins session
 * directory, application id and synch with tildes and can be parsed back, and the conversion of
 * frame counts to client milliseconds. CurrentSession makes a session, or none, current for a
 * test, and it has to be in place before the function under test is called. The tests that change
 * wsi_parms.client_time_base create a SavedRecords first.
 */
#include "server/request_id.h"

#include <sys/times.h>

#include <gtest/gtest.h>

#include "protocol/word_records.h"
#include "server/client_time.h"
#include "server/connection.h"
#include "server/session.h"
#include "server_test_util.h"

namespace {

using server_test::CurrentSession;
using server_test::SavedRecords;

TEST(RequestId, NamesSessionDirectoryHexApplicationIdAndSynch) {
  Session s;
  s.setSessionDir(3);
  CurrentSession cur(&s);
  Connection conn;
  EXPECT_EQ(SetRequestId(&conn, 0xFF, 7), 0);
  EXPECT_STREQ(conn.getRequestId(), "3~ff~7");

  struct Case {
    int dir, appid;
    short synch;
    const char* text;
  };
  // The rows cover zeros, negative numbers and the limits of the types. Directory and synch are
  // decimal with a sign, the application id is lower-case hex without prefix or padding, and
  // parsing must return the same three numbers.
  for (Case c : {Case{0, 0x1a2b, -5, "0~1a2b~-5"}, Case{12, 0, 32767, "12~0~32767"},
                 Case{-1, 0x7fffffff, -32768, "-1~7fffffff~-32768"}}) {
    s.setSessionDir(c.dir);
    SetRequestId(&conn, c.appid, c.synch);
    EXPECT_STREQ(conn.getRequestId(), c.text);
    int dir = 0, appid = 0;
    short synch = 0;
    ASSERT_TRUE(ParseRequestId(conn.getRequestId(), &dir, &appid, &synch));
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(appid, c.appid);
    EXPECT_EQ(synch, c.synch);
  }
}

TEST(RequestId, WithoutASessionTheDirectoryIsMinusOne) {
  CurrentSession none(nullptr);
  Connection conn;
  SetRequestId(&conn, 0x20, 1);
  EXPECT_STREQ(conn.getRequestId(), "-1~20~1");
  // A null connection is accepted and still gives 0.
  EXPECT_EQ(SetRequestId(nullptr, 1, 1), 0);
}

TEST(RequestId, ParseRefusesTextWithoutTheThreeNumbers) {
  // The nines show whether a refused text writes anything. Even 3~ff, whose first two numbers are
  // readable, must leave all three outputs alone.
  int dir = 9, appid = 9;
  short synch = 9;
  for (const char* bad : {"", "3", "3~", "3~ff", "x~ff~7", "3-ff-7"})
    EXPECT_FALSE(ParseRequestId(bad, &dir, &appid, &synch)) << bad;
  EXPECT_FALSE(ParseRequestId(nullptr, &dir, &appid, &synch));
  EXPECT_EQ(dir, 9);
  EXPECT_EQ(appid, 9);
  EXPECT_EQ(synch, 9);
}

TEST(RequestId, FormatRefusesABufferTooSmall) {
  // The text 3~ff~7 has six characters and needs a seventh for the terminating zero, so a size of
  // 6 is refused and 7 is just enough.
  char buf[7];
  EXPECT_FALSE(FormatRequestId(buf, sizeof buf - 1, 3, 0xff, 7));
  EXPECT_TRUE(FormatRequestId(buf, sizeof buf, 3, 0xff, 7));
  EXPECT_STREQ(buf, "3~ff~7");
}

TEST(ClientTime, FramesTimesMsecsPlusTimeBaseRounded) {
  SavedRecords saved;
  Session s;
  s.setmsecs_per_frame(10.0);
  CurrentSession cur(&s);
  wsi_parms.client_time_base = 1000;

  uint32_t begin[] = {25, 0};
  // The largest frame count overflows 32 bits: the product plus 1000 is worked out in 64 bits and
  // then cut, which gives 990.
  uint32_t end[] = {30, 4294967295u};
  ExportTimes(begin, end, 2);
  EXPECT_EQ(begin[0], 1250u);
  EXPECT_EQ(end[0], 1300u);
  EXPECT_EQ(begin[1], 1000u);
  EXPECT_EQ(end[1], static_cast<uint32_t>(4294967295ull * 10 + 1000));

  // Frames2Msec leaves out the time base: 25 frames give 250, not 1250.
  EXPECT_EQ(Frames2Msec(25), 250u);
  s.setmsecs_per_frame(10.0 / 3);
  EXPECT_EQ(Frames2Msec(1), 3u);   // 3.33 + 0.5
  EXPECT_EQ(Frames2Msec(2), 7u);   // 6.67 + 0.5
  EXPECT_EQ(Frames2Msec(3), 10u);  // 10.0 + 0.5
}

TEST(ClientTime, EventWordFramesAreSigned) {
  SavedRecords saved;
  Session s;
  s.setmsecs_per_frame(10.0);
  CurrentSession cur(&s);
  wsi_parms.client_time_base = 1000;
  _TQ_EVENT_WORD words[2] = {};
  words[0].begin_time = 25;
  words[0].end_time = 40;
  // Stored in an unsigned field, -3 reads as 4294967293. Taken as signed it gives -30 + 1000 =
  // 970, a time before the base.
  words[1].begin_time = static_cast<uint32_t>(-3);
  words[1].end_time = 0;
  ExportEventTimes(words, 2);
  EXPECT_EQ(words[0].begin_time, 1250u);
  EXPECT_EQ(words[0].end_time, 1400u);
  EXPECT_EQ(words[1].begin_time, 970u);
  EXPECT_EQ(words[1].end_time, 1000u);
}

TEST(ClientTime, WithoutASessionOnlyTheTimeBaseCounts) {
  SavedRecords saved;
  CurrentSession none(nullptr);
  wsi_parms.client_time_base = 500;
  // Without a session a frame lasts 0 milliseconds, so 25 frames add nothing to the base of 500.
  uint32_t begin = 25, end = 30;
  ExportTimes(&begin, &end, 1);
  EXPECT_EQ(begin, 500u);
  EXPECT_EQ(Frames2Msec(25), 0u);
}

TEST(ClientTime, CurrentTimeIsTicksTimesTen) {
  struct tms t;
  const uint32_t before = static_cast<uint32_t>(static_cast<uint64_t>(times(&t)) * 10);
  const uint32_t now = GetCurrentTime();
  const uint32_t after = static_cast<uint32_t>(static_cast<uint64_t>(times(&t)) * 10);
  // Differences are compared instead of the times themselves, so the check holds when the 32-bit
  // value wraps: from 4294967290 to 4 is still 10.
  EXPECT_LE(now - before, after - before);
}

}  // namespace

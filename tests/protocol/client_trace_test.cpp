/*
 * Builds protocol messages by hand and checks the text line that spch_tqapi_trace_line returns for
 * each direction. The first three tests compare that string directly. The last one passes a
 * message through spch_log_tqapi_message and searches captured log output instead, because the log
 * level is applied there and not by the formatter.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures/log_capture.h"
#include "layout_test_util.h"
#include "protocol/client_half.h"
#include "protocol/msg_types.h"
#include "protocol/user_msgs.h"

namespace {

using layouttest::HandMsg;

std::string Sent(const HandMsg& m) {
  return spch_tqapi_trace_line(m.Build().get(), kClientTraceSent);
}
std::string Received(const HandMsg& m) {
  return spch_tqapi_trace_line(m.Build().get(), kClientTraceReceived);
}

TEST(ClientTrace, LinesForSentAndReceivedMessages) {
  HandMsg attach(TQ_CLIENT);
  attach.U32(msg_hdr::kAppid, 0x2a).I16(msg_hdr::kSynch, 1).I32(40, 512).Text(48, "h");
  // rfind with position 0 can match only at the very start, so this is a prefix test for the arrow
  // and type name.
  EXPECT_EQ(Sent(attach).rfind("TQAPI: --> TQ_CLIENT ", 0), 0u) << Sent(attach);
  EXPECT_EQ(Sent(attach).find("rc:"), std::string::npos) << "a sent message shows no rc";
  // Appid 0x2a prints as upper-case hex and the synch number 1 follows it directly.
  EXPECT_NE(Sent(attach).find("x2A 1 "), std::string::npos) << Sent(attach);

  HandMsg reply(TQ_QUERY_REPLY, "En_US");
  reply.I16(msg_hdr::kRc, 1000).I16(msg_hdr::kSynch, 1);
  EXPECT_EQ(Received(reply).rfind("TQAPI: <-- TQ_QUERY_REPLY ", 0), 0u) << Received(reply);
  EXPECT_NE(Received(reply).find("rc:1000 "), std::string::npos) << Received(reply);

  HandMsg router(TQ_ROUTER);
  router.U32(40, 'Y');
  EXPECT_EQ(Received(router).find("rc:"), std::string::npos) << "type 0 shows no rc";
  EXPECT_EQ(Received(router).back(), '\n');
}

TEST(ClientTrace, PasswordsAreMasked) {
  HandMsg add(TQ_ADD_USER);
  add.Text(tq_add_user_msg::kUserId, "u1")
      .Text(tq_add_user_msg::kUserName, "U")
      .Text(tq_add_user_msg::kDescription, "d")
      .Text(tq_add_user_msg::kPassword, "hunter2");
  std::string line = Sent(add);
  EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  // The mask is checked as well as the missing password, since a line without the field would also
  // pass the first check.
  EXPECT_NE(line.find("********"), std::string::npos) << line;
}

TEST(ClientTrace, AudioLevelsAndInternalTypesAreNotWrittenAndUnknownTypesAreNamed) {
  for (int32_t type : {TQ_AUDIO_LEVEL, TQ_ALERT_MSG, TQ_START_ITERATION_MSG})
    EXPECT_EQ(Received(HandMsg(static_cast<uint32_t>(type))), "") << type;
  EXPECT_EQ(Received(HandMsg(230)), "TQAPI: <-- Undefined message type: 230 \n");
  EXPECT_EQ(Sent(HandMsg(230)), "TQAPI: --> Undefined message type: 230 \n");
  // A null message gives an empty line, the same result as the types that are not traced.
  EXPECT_EQ(spch_tqapi_trace_line(nullptr, kClientTraceSent), "");
}

TEST(ClientTrace, WrittenToTheLogOnlyAtApiLevel3) {
  prototest::ScopedLogLevels levels;
  fixtures::LogCapture capture;
  SpchMsgPtr msg = HandMsg(TQ_QUERY_USERS).Build();
  for (int level : {1, 2}) {
    LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::API].mask, level);
    spch_log_tqapi_message(nullptr, msg.get(), kClientTraceSent);
  }
  // This must come before the level 3 call, which writes the very line that has to be absent here.
  EXPECT_FALSE(fixtures::Traced(capture, "TQAPI: -->"));
  LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::API].mask, 3);
  spch_log_tqapi_message(nullptr, msg.get(), kClientTraceSent);
  EXPECT_TRUE(fixtures::Traced(capture, "TQAPI: --> TQ_QUERY_USERS ")) << capture.texts().size();
}

}  // namespace

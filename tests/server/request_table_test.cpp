#include "server/request_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "server/absent_handlers.h"
#include "server/attach.h"
#include "server/server_records.h"
#include "wsi_test_util.h"

namespace {

// The types the table serves: client requests and internal messages.
const std::set<int32_t> kServed = {
    2,   3,   4,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,
    21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,
    40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  122, 123, 126, 127, 128, 129, 130, 131,
    132, 133, 134, 143, 144, 145, 146, 148, 153, 155, 157, 158, 161, 162, 169, 171, 173, 176, 178,
    180, 184, 186, 188, 190, 192, 194, 196, 198, 200, 202, 206, 208, 210, 213, 214, 215, 216, 217,
    218, 219, 220};

TEST(RequestTable, HoldsExactlyTheServedTypes) {
  ASSERT_EQ(kServed.size(), 96u);
  Load_Request_Handlers();
  EXPECT_EQ(Count_Request_Handlers(), 96);
  for (int32_t type = 0; type < kRequestTableSize; ++type)
    EXPECT_EQ(Find_Request_Handler(type) != nullptr, kServed.count(type) == 1) << type;
  EXPECT_EQ(Find_Request_Handler(TQ_CLIENT), &Client_Attach);
  EXPECT_EQ(Find_Request_Handler(TQ_CLIENT_DETACH), &Client_Detach);
  EXPECT_EQ(Find_Request_Handler(-1), nullptr);
  EXPECT_EQ(Find_Request_Handler(221), nullptr);
}

TEST(RequestTable, EveryStubAnswersWithTheReplyOfItsOwnName) {
  int count = 0;
  const AbsentRequest* stubs = Absent_Requests(&count);
  ASSERT_EQ(count, 75);
  for (int i = 0; i < count; ++i) {
    const char* request = spch_message_name(stubs[i].request);
    const char* reply = spch_message_name(stubs[i].reply);
    ASSERT_NE(request, nullptr) << stubs[i].request;
    ASSERT_NE(reply, nullptr) << stubs[i].reply;
    EXPECT_EQ(std::string(reply), std::string(request) + "_REPLY");
    EXPECT_EQ(Absent_Reply_Type(stubs[i].request), stubs[i].reply);
  }
  EXPECT_EQ(Absent_Reply_Type(TQ_CLIENT), -1);
  EXPECT_EQ(Absent_Reply_Type(TQ_SET_DEFAULT), -1);
}

TEST(RequestTable, RegisteredHandlerReplacesAStub) {
  Load_Request_Handlers();
  RequestHandler mine = [](_SPCH_MSG*) { return 7; };
  EXPECT_EQ(Register_Request_Handler(TQ_QUERY_TASKS, mine), 0);
  EXPECT_EQ(Find_Request_Handler(TQ_QUERY_TASKS), mine);
  EXPECT_EQ(Register_Request_Handler(221, mine), -1);
  Load_Request_Handlers();
  EXPECT_EQ(Find_Request_Handler(TQ_QUERY_TASKS), &Absent_Request);
}

TEST(RequestTable, StubRepliesOnTheCurrentReplyHandleWithRc1000) {
  wsi_test::FreshServer server;
  wsi_test::Harness harness;
  int peer = -1;
  int record = harness.AddClient(0x77, &peer);
  ASSERT_GE(record, 0);
  wsi_current.reply_handle = wsi_clients.records[record].handle;
  SpchMsgPtr request = make_spch_msg_with_data_area(0);
  request->SetU32(msg_hdr::kType, TQ_ADD_USER);
  request->SetU32(msg_hdr::kLength, 116);
  request->SetI16(msg_hdr::kSynch, 42);
  EXPECT_EQ(Absent_Request(request.get()), 0);
  SpchMsgPtr reply = wsi_test::Harness::Read(peer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_ADD_USER_REPLY);
  EXPECT_EQ(reply->rc(), TQ_RC_NOT_YET);
  EXPECT_EQ(reply->synch(), 42);
  EXPECT_EQ(reply->length(), 116u);
}

}  // namespace

/*
 * Checks the request table shared by the whole server: which entries Load_Request_Handlers
 * installs, how lookup and registration treat a type, and how the stub handler answers requests
 * that are not served yet. The table outlives a single test, so the tests that inspect it load it
 * first. The stub tests go from the list of request and reply pairs to a real reply read from a
 * client's peer.
 */
#include "server/request_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "server/attach.h"
#include "server/server_records.h"
#include "standins/request_stubs.h"
#include "wsi_test_util.h"

namespace {

// The server's own entries: attach, detach, the session frame, focus and
// the event bridge's internal messages. The request handlers and the
// subsystems' internal messages fill the rest at start-up.
const std::set<int32_t> kServersOwn = {
    TQ_CLIENT,           TQ_CLIENT_DETACH,        TQ_INIT_RECOGNIZER,          TQ_INIT_ENROLLMENT,
    TQ_INIT_DATABASE,    TQ_INIT_ADMIN,           TQ_TERMINATE_RECOGNIZER,     TQ_TERMINATE_ENROLLMENT,
    TQ_TERMINATE_DATABASE, TQ_TERMINATE_ADMIN,    TQ_DISCARD_DATA,             TQ_REQUEST_FOCUS,
    TQ_RELEASE_FOCUS,    TQ_AUDIO_CONDITION_MSG,  TQ_EVENT_SYNCH_MSG,          TQ_PLAY_MESSAGE_REPLY_MSG,
    TQ_PLAY_UTTERANCE_REPLY_MSG, TQ_PLAY_WORDS_REPLY_MSG};

TEST(RequestTable, HoldsExactlyTheServersOwnEntries) {
  Load_Request_Handlers();
  EXPECT_EQ(Count_Request_Handlers(), static_cast<int>(kServersOwn.size()));
  // Both sides are compared as booleans, so a missing entry and an unexpected one fail alike, and
  // the message names the type.
  for (int32_t type = 0; type < kRequestTableSize; ++type)
    EXPECT_EQ(Find_Request_Handler(type) != nullptr, kServersOwn.count(type) == 1) << type;
  EXPECT_EQ(Find_Request_Handler(TQ_CLIENT), &Client_Attach);
  EXPECT_EQ(Find_Request_Handler(TQ_CLIENT_DETACH), &Client_Detach);
  EXPECT_EQ(Find_Request_Handler(TQ_QUERY_TASKS), nullptr) << "no reply-1000 default";
  // Types that cannot be registered give null, just as an empty slot does.
  EXPECT_EQ(Find_Request_Handler(-1), nullptr);
  EXPECT_EQ(Find_Request_Handler(221), nullptr);
}

TEST(RequestTable, EveryStubAnswersWithTheReplyOfItsOwnName) {
  int count = 0;
  const StubRequest* stubs = Stub_Requests(&count);
  // The number is fixed on purpose of the check: adding or removing a stub means changing it here
  // too.
  ASSERT_EQ(count, 75);
  for (int i = 0; i < count; ++i) {
    const char* request = spch_message_name(stubs[i].request);
    const char* reply = spch_message_name(stubs[i].reply);
    // The names are asserted first because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(request, nullptr) << stubs[i].request;
    ASSERT_NE(reply, nullptr) << stubs[i].reply;
    // Comparing names catches a row that pairs a request with the reply of another one, which the
    // numbers alone would not show.
    EXPECT_EQ(std::string(reply), std::string(request) + "_REPLY");
    EXPECT_EQ(Stub_Reply_Type(stubs[i].request), stubs[i].reply);
  }
  EXPECT_EQ(Stub_Reply_Type(TQ_CLIENT), -1);
  EXPECT_EQ(Stub_Reply_Type(TQ_SET_DEFAULT), -1);
}

TEST(RequestTable, ReloadDropsARegisteredHandler) {
  Load_Request_Handlers();
  // A lambda without captures converts to a plain function pointer, so the lookup below can be
  // compared with it.
  RequestHandler mine = [](_SPCH_MSG*) { return 7; };
  EXPECT_EQ(Register_Request_Handler(TQ_QUERY_TASKS, mine), 0);
  EXPECT_EQ(Find_Request_Handler(TQ_QUERY_TASKS), mine);
  EXPECT_EQ(Register_Request_Handler(221, mine), -1);
  // Loading empties the table before filling it, so handlers registered from outside have to be
  // registered again after every load.
  Load_Request_Handlers();
  EXPECT_EQ(Find_Request_Handler(TQ_QUERY_TASKS), nullptr);
}

TEST(RequestTable, StubRepliesOnTheCurrentReplyHandleWithRc1000) {
  wsi_test::FreshServer server;
  wsi_test::Harness harness;
  int peer = -1;
  int record = harness.AddClient(0x77, &peer);
  ASSERT_GE(record, 0);
  // The stub sends to the current reply handle. The request built below names no application id or
  // connection handle, so the reply cannot have been addressed from its header.
  wsi_current.reply_handle = wsi_clients.records[record].handle;
  SpchMsgPtr request = make_spch_msg_with_data_area(0);
  request->SetU32(msg_hdr::kType, TQ_ADD_USER);
  request->SetU32(msg_hdr::kLength, 116);
  request->SetI16(msg_hdr::kSynch, 42);
  EXPECT_EQ(Stub_Request(request.get()), 0);
  SpchMsgPtr reply = wsi_test::Harness::Read(peer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_ADD_USER_REPLY);
  EXPECT_EQ(reply->rc(), TQ_RC_NOT_YET);
  // The synch is copied from the request, which lets a client match the reply to what it asked.
  EXPECT_EQ(reply->synch(), 42);
  EXPECT_EQ(reply->length(), 116u);
}

}  // namespace

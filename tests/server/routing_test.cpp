/*
 * Sends messages through Dispatch_Workstation_Messages, as a client or as the internal mailbox,
 * and checks whether a handler runs and in what context. The handlers are replaced by Recording,
 * which copies the message header and the current records into g_seen during the call, because the
 * dispatcher puts the earlier context back afterwards. The sender is passed separately from the
 * message, so a test can make the header claim something else. Refused messages are recognised by
 * a call count of 0, the log and whatever reply reaches the peer.
 */
#include "server/routing.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "protocol/conn_table.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/request_table.h"
#include "server/server_records.h"
#include "server/session.h"
#include "wsi_test_util.h"

namespace {

// Most fields start at values that a served request would replace, so a handler that never ran is
// easy to tell from one that ran with a wrong context. A null session is also a valid result, so
// it means something only together with calls.
struct Seen {
  int calls = 0;
  int internal_flag = -1;
  int reply_handle = -1;
  int appid = -1;
  int header_appid = -1;
  uint32_t header_handle = 0;
  Session* session = nullptr;
};
Seen g_seen;

int Recording(_SPCH_MSG* msg) {
  ++g_seen.calls;
  TqGetMsgAppid(msg, &g_seen.header_appid);
  TqGetConnectionHandle(msg, &g_seen.header_handle);
  g_seen.internal_flag = wsi_clients.header.internal_dispatch;
  g_seen.reply_handle = wsi_current.reply_handle;
  g_seen.appid = wsi_current.application_id;
  g_seen.session = sessionState();
  return 0;
}

// Fills in the header only, with no data area. The application id and handle are taken as given,
// even when they do not belong to the sender.
SpchMsgPtr Request(int32_t type, int appid, uint32_t handle, int16_t synch) {
  SpchMsgPtr m = make_spch_msg_with_data_area(0);
  m->SetU32(msg_hdr::kLength, 116);
  m->SetU32(msg_hdr::kType, static_cast<uint32_t>(type));
  m->SetU32(msg_hdr::kAppid, static_cast<uint32_t>(appid));
  m->SetU32(msg_hdr::kConnectionHandle, handle);
  m->SetI16(msg_hdr::kSynch, synch);
  return m;
}

// Client 0x42 is the usual sender and 0x43 the one it can be confused with. The fixture's own
// session is current but bound to neither, which shows whether a dispatch disturbs a session that
// is not the sender's.
class RequestRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    // With the table emptied, only the three types registered below have a handler. TearDown loads
    // the server's entries again, since the table is shared with tests that run later.
    for (RequestHandler& h : WS_Request) h = nullptr;
    Register_Request_Handler(TQ_QUERY_USERS, Recording);
    Register_Request_Handler(TQ_CLIENT_DETACH, Recording);
    Register_Request_Handler(TQ_START_ITERATION_MSG, Recording);
    setSessionState(&session_);
    record_ = harness_.AddClient(0x42, &peer_);
    other_ = harness_.AddClient(0x43, &other_peer_);
    ASSERT_GE(record_, 0);
  }
  void TearDown() override {
    // session_ is destroyed after this, so it must not stay behind as the current session.
    setSessionState(nullptr);
    Load_Request_Handlers();
  }
  MessageSender From(int record) { return MessageSender{MessageSender::Kind::kClient, -1, record}; }
  // Turns the record's own handle into the form that the message header carries.
  uint32_t HandleOf(int record) {
    return spch_connection_handle(wsi_clients.records[record].handle);
  }

  // Declared before the harness, so it is built first and destroyed last, after the harness that
  // works on its records.
  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  Session session_;
  int record_ = -1;
  int other_ = -1;
  int peer_ = -1;
  int other_peer_ = -1;
};

TEST_F(RequestRouting, ClientRequestRunsWithTheSendersContext) {
  wsi_clients.records[record_].session_number = 5;
  auto m = Request(TQ_QUERY_USERS, 0x42, HandleOf(record_), 3);
  Dispatch_Workstation_Messages(m.get(), From(record_));
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.internal_flag, 0);
  EXPECT_EQ(g_seen.reply_handle, wsi_clients.records[record_].handle);
  EXPECT_EQ(g_seen.appid, 0x42);
  // The sender has no session of its own: the current one is another
  // client's and keeps its number.
  EXPECT_EQ(session_.getSessionDir(), -1);
}

// A request id names the sender's own session number, whichever client
// was served before it: one without a session, one in another session, or
// one sharing the same session object.
TEST_F(RequestRouting, RequestIdNamesTheSendersOwnSessionWhoeverWasServedBefore) {
  Session recognizer;
  Session other;
  Connection* c = wsi_clients.records[record_].connection;
  c->setSessionState(&recognizer);
  wsi_clients.records[record_].session_number = 3;
  wsi_clients.records[other_].session_number = 8;
  struct Case {
    const char* before;
    Session* others_session;
  } cases[] = {{"a client without a session", nullptr},
               {"a client of another session", &other},
               {"a client of the same session", &recognizer}};
  // The synch rises with every request, so an id left over from an earlier one cannot pass. In the
  // first round the three requests use 10, 11 and 12, the expected id is 3~42~12, and the next
  // round starts at 13.
  int16_t synch = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.before);
    // In the last case both clients share one session although their records hold 3 and 8. After
    // 0x43 has been served, the next request from 0x42 must again find directory 3.
    wsi_clients.records[other_].connection->setSessionState(k.others_session);
    auto first = Request(TQ_QUERY_USERS, 0x42, HandleOf(record_), synch++);
    Dispatch_Workstation_Messages(first.get(), From(record_));
    auto between = Request(TQ_QUERY_USERS, 0x43, HandleOf(other_), synch++);
    Dispatch_Workstation_Messages(between.get(), From(other_));
    auto again = Request(TQ_QUERY_USERS, 0x42, HandleOf(record_), synch);
    Dispatch_Workstation_Messages(again.get(), From(record_));
    EXPECT_EQ(c->getRequestId(), "3~42~" + std::to_string(synch++));
    EXPECT_EQ(recognizer.getSessionDir(), 3);
  }
  // Both sessions are local to this test, while the connections live until the fixture is gone, so
  // the pointers are cleared before they dangle.
  wsi_clients.records[other_].connection->setSessionState(nullptr);
  c->setSessionState(nullptr);
}

TEST_F(RequestRouting, HeaderThatNamesAnotherClientIsOverriddenBySender) {
  fixtures::LogCapture cap;
  // The id and the handle both belong to 0x43, so the header is consistent in itself and only the
  // separate sender contradicts it. The request still runs, for the real sender, and the mismatch
  // is traced.
  auto m = Request(TQ_QUERY_USERS, 0x43, HandleOf(other_), 3);
  Dispatch_Workstation_Messages(m.get(), From(record_));
  EXPECT_EQ(g_seen.reply_handle, wsi_clients.records[record_].handle);
  EXPECT_EQ(g_seen.appid, 0x42);
  EXPECT_TRUE(fixtures::Traced(cap, "sender is application"));
}

// Handlers read the header themselves; what they read must be the sender.
TEST_F(RequestRouting, HandlerReadsTheSendersOwnIdAndHandleWhateverTheHeaderSaid) {
  struct Case {
    const char* what;
    int appid;
    uint32_t handle;
  };
  const Case cases[] = {
      {"another client", 0x43, HandleOf(other_)},
      {"another id, own handle", 0x43, HandleOf(record_)},
      {"own id, another handle", 0x42, HandleOf(other_)},
      {"id 0, handle 0", 0, 0},
      {"own id, handle 0", 0x42, 0},
      {"nobody", 0x7777, 0xdead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = Seen{};
    auto m = Request(TQ_QUERY_USERS, c.appid, c.handle, 3);
    Dispatch_Workstation_Messages(m.get(), From(record_));
    EXPECT_EQ(g_seen.calls, 1);
    // Recording reads these from the message itself, so the dispatcher must have written the
    // sender's values into the header before the call.
    EXPECT_EQ(g_seen.header_appid, 0x42);
    EXPECT_EQ(g_seen.header_handle, HandleOf(record_));
    EXPECT_EQ(g_seen.appid, 0x42);
  }
}

TEST_F(RequestRouting, MessageFromASocketWhoseRecordIsGoneIsDropped) {
  int gone_peer = -1;
  int gone = harness_.AddClient(0x44, &gone_peer);
  ASSERT_GE(gone, 0);
  // The handle is read while the record still exists. The message then names the live client 0x42
  // with the removed client's handle, and must not be served for either of them.
  uint32_t handle = HandleOf(gone);
  ASSERT_EQ(Remove_Client(gone), 0);
  auto m = Request(TQ_QUERY_USERS, 0x42, handle, 3);
  Dispatch_Workstation_Messages(m.get(), From(gone));
  EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(RequestRouting, BoundSessionIsCurrentForItsRequestOnlyAndGetsTheRequestId) {
  Session bound;
  bound.setSessionDir(3);
  Connection* c = wsi_clients.records[record_].connection;
  c->setSessionState(&bound);
  wsi_clients.records[record_].session_number = 3;
  // Kept from before the dispatch, to check below that the reply handle is put back together with
  // the session.
  const int reply_before = wsi_current.reply_handle;
  auto m = Request(TQ_QUERY_USERS, 0x42, HandleOf(record_), 7);
  Dispatch_Workstation_Messages(m.get(), From(record_));
  EXPECT_EQ(g_seen.session, &bound);
  EXPECT_EQ(g_seen.reply_handle, wsi_clients.records[record_].handle);
  EXPECT_STREQ(c->getRequestId(), "3~42~7");
  // What the request made current goes with it.
  EXPECT_EQ(sessionState(), &session_);
  EXPECT_EQ(wsi_current.reply_handle, reply_before);

  // A handle of 0 asks for no switch: the request runs with no session, and
  // never with the one current before it.
  auto zero = Request(TQ_QUERY_USERS, 0x42, 0, 8);
  Dispatch_Workstation_Messages(zero.get(), From(record_));
  EXPECT_EQ(g_seen.session, nullptr);
  EXPECT_EQ(sessionState(), &session_);
  // Going without a session does not affect the answer's destination: replies still go to the
  // sender.
  EXPECT_EQ(g_seen.reply_handle, wsi_clients.records[record_].handle);
  c->setSessionState(nullptr);
}

TEST_F(RequestRouting, SaveOrRestoreRefusesWithRcOneAndFailedInitKeepsOnlyDetach) {
  wsi_clients.records[record_].save_restore = 1;
  fixtures::LogCapture cap;
  auto m = Request(TQ_QUERY_USERS, 0x42, HandleOf(record_), 9);
  Dispatch_Workstation_Messages(m.get(), From(record_));
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0303W).size(), 1u);
  SpchMsgPtr reply = wsi_test::Harness::Read(peer_);
  ASSERT_TRUE(reply);
  // The refusal carries the request's own type, not a reply type, so the client has to recognise
  // it by rc and synch.
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_QUERY_USERS);
  EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(reply->synch(), 9);

  // The first flag is cleared so that only init_failed can stop the same message now. This time
  // the client gets no reply at all.
  wsi_clients.records[record_].save_restore = 0;
  wsi_clients.records[record_].init_failed = 1;
  Dispatch_Workstation_Messages(m.get(), From(record_));
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_FALSE(wsi_test::Harness::Read(peer_, 100));
  // Detaching stays possible, so a client whose initialisation failed can still leave.
  auto detach = Request(TQ_CLIENT_DETACH, 0x42, HandleOf(record_), 1);
  Dispatch_Workstation_Messages(detach.get(), From(record_));
  EXPECT_EQ(g_seen.calls, 1);
}

TEST_F(RequestRouting, TypesWithoutHandlerAndInternalTypesFromClientsAreLogged) {
  fixtures::LogCapture cap;
  // There are two reasons to refuse here. TQ_SET_DEFAULT, 230 and -5 have no handler, while
  // TQ_START_ITERATION_MSG has one from SetUp but is internal, so a client may not send it. Each
  // gives one warning and no reply.
  for (int32_t type : {TQ_SET_DEFAULT, 230, -5, TQ_START_ITERATION_MSG}) {
    auto m = Request(type, 0x42, HandleOf(record_), 1);
    Dispatch_Workstation_Messages(m.get(), From(record_));
  }
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0302W).size(), 4u);
  EXPECT_FALSE(wsi_test::Harness::Read(peer_, 100));
}

TEST_F(RequestRouting, InternalMessageFromTheMailboxRunsWithTheInternalFlag) {
  auto m = Request(TQ_START_ITERATION_MSG, 0, 0, 1);
  // The type that was refused from a client runs here, because this sender is the mailbox and not
  // a client record.
  Dispatch_Workstation_Messages(m.get(), MessageSender{});
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.internal_flag, 1);
  // The flag is set only during the call; if it stayed at 1, the next client request would look
  // internal to its handler.
  EXPECT_EQ(wsi_clients.header.internal_dispatch, 0);

  fixtures::LogCapture cap;
  // This internal type has no handler in the emptied table. It gets the same warning as a client's
  // request, plus a trace that gives the type number.
  auto none = Request(TQ_ALERT_MSG, 0, 0, 1);
  Dispatch_Workstation_Messages(none.get(), MessageSender{});
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0302W).size(), 1u);
  EXPECT_TRUE(fixtures::Traced(cap, "No handler defined for internal message: 213"));
}

}  // namespace

/*
 * Runs the client side against a scripted engine and checks how unrequested messages reach the
 * caller. Each script sends notifications, replies or closes; the test then takes messages one at
 * a time through Next, which wraps spch_receive_async. Together the tests cover order around a
 * reply, the pollable handle, a lost connection, messages never taken, and bad arguments.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <vector>

#include "client_fake_engine.h"
#include "protocol/field_readers.h"
#include "protocol/notify_msgs.h"
#include "protocol/return_codes.h"

namespace {

using clienttest::FakeEngine;
using clienttest::Peer;

// The units differ: spch_request gets seconds, while the receive and poll calls get milliseconds.
constexpr int kSeconds = 30;
constexpr int kWaitMs = 5000;

class ClientAsync : public clienttest::AttachedClient {
 protected:
  // The next asynchronous message, owned by the test.
  SpchMsgPtr Next(int timeout_ms = kWaitMs) {
    // Any result other than success gives a null pointer, so a timeout and an error look alike to
    // the caller.
    _SPCH_MSG* m = nullptr;
    if (spch_receive_async(&c_, timeout_ms, &m) != kTqClientOk) return nullptr;
    EXPECT_EQ(m->refcount(), 1);
    m->set_refcount(0);  // the SpchMsgPtr owns it now
    return SpchMsgPtr(m);
  }
};

TEST_F(ClientAsync, MessagesArriveInOrderAroundASynchronousReply) {
  constexpr int kBefore = 40;
  constexpr int kAfter = 10;
  Start([](Peer& peer) {
    // Waiting for the request first puts the 40 notifications ahead of the reply in the stream, so
    // spch_request has to queue them while it looks for its answer. The rc field carries the
    // sequence number checked below.
    SpchMsgPtr request = peer.Receive();
    for (int i = 0; i < kBefore; ++i) peer.Notify(TQ_ENGINE_STATE, static_cast<int16_t>(i));
    peer.Reply(TQ_QUERY_USERS_REPLY, 0);
    for (int i = kBefore; i < kBefore + kAfter; ++i)
      peer.Notify(TQ_MIC_STATE, static_cast<int16_t>(i));
  });
  _SPCH_MSG* reply = nullptr;
  ASSERT_EQ(spch_request(&c_, TQ_QUERY_USERS, nullptr, 0, kSeconds, &reply), kTqClientOk);
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_QUERY_USERS_REPLY);
  for (int i = 0; i < kBefore + kAfter; ++i) {
    SpchMsgPtr m = Next();
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(m->rc(), i);
    EXPECT_EQ(static_cast<int32_t>(m->type()), i < kBefore ? TQ_ENGINE_STATE : TQ_MIC_STATE);
  }
  EXPECT_FALSE(Next(0));
  EXPECT_TRUE(get_tconn_ptr(c_.index)->message_queue.empty()) << "every message was taken";
}

TEST_F(ClientAsync, TheCommHandleTurnsReadableWhenAMessageWaits) {
  Start([](Peer& peer) { peer.Notify(TQ_FOCUS_STATE, 0); });
  int socket = 0;
  ASSERT_EQ(spch_query_comm_handle(c_.index, &socket), 0);
  ASSERT_GT(socket, 0);
  pollfd p{socket, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
  SpchMsgPtr m = Next(0);
  ASSERT_TRUE(m);
  EXPECT_EQ(static_cast<int32_t>(m->type()), TQ_FOCUS_STATE);
  // Taking the only message must also make the handle unreadable again, or a caller's poll loop
  // would spin.
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(ClientAsync, DropWithoutAWaiterQueuesAnEngineErrorAfterWhatCameBefore) {
  Start([](Peer& peer) {
    peer.Notify(TQ_ENGINE_STATE, 5);
    peer.Close();
  });
  SpchMsgPtr first = Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(static_cast<int32_t>(first->type()), TQ_ENGINE_STATE);
  SpchMsgPtr lost = Next();
  ASSERT_TRUE(lost);
  EXPECT_EQ(static_cast<int32_t>(lost->type()), TQ_REPORT_ENGINE_ERROR);
  EXPECT_EQ(lost->length(), kMsgHeaderSize);
  EXPECT_EQ(lost->rc(), TQ_RC_ENOCONN) << "the read's end of stream";
  EXPECT_EQ(lost->synch(), kSynchUnasked);
  EXPECT_EQ(lost->appid(), 0x77u);
  EXPECT_EQ(lost->I32(msg_hdr::kRefcnt), 1);
  int mic = 0;
  int severity = 0;
  // Both getters work on a report that is just a header, with no data area.
  EXPECT_EQ(TqGetMicState(lost.get(), &mic), 0);
  EXPECT_EQ(TqGetSeverity(lost.get(), &severity), 0);
  EXPECT_EQ(mic, 1);
  EXPECT_EQ(severity, 3);
  EXPECT_FALSE(Next(0));
}

TEST_F(ClientAsync, UntakenMessagesAreFreedWithTheConnection) {
  Start([](Peer& peer) {
    for (int i = 0; i < 5; ++i) peer.Notify(TQ_ENGINE_STATE, 0);
  });
  SpchMsgPtr first = Next();
  ASSERT_TRUE(first);
  // Close while the rest sit in the queue: the leak checker sees them go.
}

TEST(ClientAsyncArguments, BadRecordOrMissingOutput) {
  tq_connection none{};
  none.index = -1;
  _SPCH_MSG* m = nullptr;
  EXPECT_EQ(spch_receive_async(&none, 0, &m), kTqClientBadHandle);
  EXPECT_EQ(spch_receive_async(nullptr, 0, &m), kTqClientBadHandle);
  // The index is bad here too, so this result shows that the missing output is checked before the
  // handle.
  EXPECT_EQ(spch_receive_async(&none, 0, nullptr), kTqClientBadArgument);
}

}  // namespace

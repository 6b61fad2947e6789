/*
 * Sends replies from an engine-side connection and checks what reaches the client's end of a
 * socket pair, and what the connection remembers afterwards. A reply normally goes straight to the
 * socket; when that is full it waits in the connection's output queue until a flush, and when the
 * client is gone or the queue passes its bound the connection is marked failed and a hook is told.
 * The later tests cover the recording hook for phrases, the choice of socket in spch_put_msg, and
 * the mutex it leaves locked. Options and hooks are set through free functions and outlive a test,
 * so tests that change them have to put them back.
 */
#include "fixtures/socket_fill.h"
#include "protocol/reply_frame.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "foundation/morvind.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/spch_mutex.h"
#include "protocol_test_util.h"

namespace {

using prototest::Conn;
using prototest::SocketPair;

// An engine-side connection whose accepted end is a, with the client's end b.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.entry()->accepted_socket = pair_.a();
    // Drops whatever was logged while the members were being constructed, so that a test sees only
    // its own messages.
    cap_.clear();
  }
  int index() const { return conn_.index(); }

  // Members are destroyed in reverse order, so the connection goes first, then the sockets it
  // refers to, and the log capture only after both.
  Morvind holder_;
  prototest::ScopedLogLevels levels_;
  fixtures::LogCapture cap_;
  SocketPair pair_;
  Conn conn_;
};

TEST_F(Frame, BareReplyIsAHeaderWithRcAndSynch) {
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_MIC_OFF_REPLY, 5), 0);
  SpchMsgPtr msg = prototest::ReadOne(pair_.b());
  ASSERT_TRUE(msg);
  // A bare reply has no data area, so its length is just the 116-byte header.
  EXPECT_EQ(msg->length(), 116u);
  EXPECT_EQ(msg->type(), 62u);
  EXPECT_EQ(msg->rc(), 0);
  EXPECT_EQ(msg->synch(), 5);
  EXPECT_EQ(conn_.entry()->last_type, 62);

  EXPECT_EQ(spch_all_reply(index(), TQ_RC_NOT_VALID_REQUEST, TQ_SET, 2), 0);
  msg = prototest::ReadOne(pair_.b());
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 3u);
  EXPECT_EQ(msg->rc(), 1);
}

// The type on the wire and the one remembered on the connection can differ: this reply leaves as
// 59 but is recorded as 124. Code that compares last_type has to use the folded number.
TEST_F(Frame, LastTypeIsTheFoldedType) {
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_INIT_RECOGNIZER_REPLY, 1), 0);
  SpchMsgPtr msg = prototest::ReadOne(pair_.b());
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 59u);
  EXPECT_EQ(conn_.entry()->last_type, 124);
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_TERMINATE_ADMIN_REPLY, 1), 0);
  EXPECT_EQ(conn_.entry()->last_type, 125);
}

TEST_F(Frame, InvalidConnectionSendsNothing) {
  EXPECT_EQ(spch_all_reply(kSpchMaxConnections, 0, 62, 5), TQ_RC_EBADHANDLES);
  // Taking an index and releasing it gives one that is within range but no longer in use, which a
  // plain bounds check would let through. The other two cases lie just past the last index and
  // below zero.
  int freed = spch_init_connect("gone");
  spch_term_connect(freed, 0);
  EXPECT_EQ(spch_all_reply(freed, 0, 62, 5), TQ_RC_EBADHANDLES);
  ReplyFrame f(-1);
  EXPECT_EQ(f.Start(0, 62, 0, 0), TQ_RC_EBADHANDLES);
  EXPECT_EQ(f.StartPlain(62, 0, 0), TQ_RC_EBADHANDLES);
  EXPECT_EQ(f.Send(), TQ_RC_EBADHANDLES);
  SpchMsgPtr none;
  // Reads the fixture's own pair to show that none of the refused calls wrote to the live
  // connection.
  EXPECT_EQ(spch_socket_read(pair_.b(), &none, kSockFramed), TQ_RC_ENOMSG);
}

// A return of 0 does not mean delivered. The failed write is reported through the log, with EPIPE
// as the error, so the process must also survive writing to a closed peer.
TEST_F(Frame, SendToAGoneClientStillReturnsZeroAndIsLogged) {
  pair_.CloseB();
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_MIC_ON_REPLY, 3), 0);
  EXPECT_TRUE(cap_.Contains("reply: message 61 not sent on connection " + std::to_string(index()) +
                            ", errno " + std::to_string(EPIPE) + "."))
      << "send failures must reach the log";
}



struct FailureNote {
  int connection = -1;
  int why = 0;
  int count = 0;
};
// Global because the hook is installed as a plain function, which has no object to keep its
// results in.
FailureNote g_note;

void Note(int connection, int why) {
  g_note.connection = connection;
  g_note.why = why;
  ++g_note.count;
}

// Restores the transport options and the failure hook.
class QueuedFrame : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    saved_ = spch_transport_options();
    TransportOptions quick = saved_;
    quick.write_timeout_ms = 100;  // a blocking writer would give up soon
    spch_set_transport_options(quick);
    // Cleared before the hook goes in, so counts from an earlier test cannot carry over.
    g_note = FailureNote{};
    spch_set_send_failure_hook(Note);
  }
  void TearDown() override {
    spch_set_send_failure_hook(nullptr);
    spch_set_transport_options(saved_);
  }
  TransportOptions saved_;
};

TEST_F(QueuedFrame, RepliesToAFullSocketWaitAndGoOutInOrder) {
  // With the socket full, each reply has to wait in the queue: three headers of 116 bytes make
  // 348. Waiting is not a failure, so the hook stays silent.
  std::size_t junk = fixtures::FillSocket(pair_.a());
  for (int16_t synch = 1; synch <= 3; ++synch)
    EXPECT_EQ(spch_all_reply(index(), 0, TQ_MIC_OFF_REPLY, synch), 0);
  EXPECT_EQ(conn_.entry()->output.size(), 3u * 116u);
  EXPECT_EQ(conn_.entry()->send_failed, 0);
  EXPECT_EQ(g_note.count, 0);

  // The filler lies ahead of the replies in the stream. Skipping it makes room for the flush and
  // lets the next read start at a message header.
  fixtures::SkipBytes(pair_.b(), junk);
  EXPECT_EQ(spch_flush_output(index()), OutputQueue::Flush::kEmptied);
  for (int16_t synch = 1; synch <= 3; ++synch) {
    SpchMsgPtr msg = prototest::ReadOne(pair_.b());
    ASSERT_TRUE(msg) << synch;
    EXPECT_EQ(msg->synch(), synch);
  }
}

TEST_F(QueuedFrame, QueuePastItsBoundStopsSendingAndTellsTheServerAtOnce) {
  TransportOptions small = spch_transport_options();
  small.max_output_queue_bytes = TransportOptions::kMaxOutputQueueLow;
  spch_set_transport_options(small);
  fixtures::FillSocket(pair_.a());
  uint32_t sent = 0;
  // Ends when the hook fires. The second condition stops the loop once more bytes than the bound
  // were offered, so a missing notification fails the checks below instead of looping forever.
  while (g_note.count == 0 && sent <= small.max_output_queue_bytes) {
    EXPECT_EQ(spch_all_reply(index(), 0, TQ_MIC_OFF_REPLY, 1), 0);
    sent += 116;
  }
  EXPECT_EQ(g_note.count, 1);
  EXPECT_EQ(g_note.connection, index());
  EXPECT_EQ(g_note.why, kSendQueueFull);
  EXPECT_EQ(conn_.entry()->send_failed, kSendQueueFull);
  EXPECT_TRUE(conn_.entry()->output.empty()) << "what waited is thrown away";
  // After the failure a reply still returns 0 but is dropped without being queued, and the hook is
  // not called again. Only the lower-level spch_send_queued reports the lost connection.
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_MIC_OFF_REPLY, 2), 0);
  EXPECT_TRUE(conn_.entry()->output.empty());
  EXPECT_EQ(g_note.count, 1) << "told once";
  EXPECT_EQ(spch_send_queued(index(), nullptr, 0), TQ_RC_ENOCONN);
}

TEST_F(QueuedFrame, SendToAGoneClientTellsTheServerAtOnce) {
  pair_.CloseB();
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_MIC_ON_REPLY, 3), 0);
  EXPECT_EQ(g_note.count, 1);
  EXPECT_EQ(g_note.why, kSendPeerGone);
  EXPECT_EQ(conn_.entry()->send_failed, kSendPeerGone);
}

TEST_F(QueuedFrame, PeerThatGoesWhileBytesWaitFailsTheFlush) {
  fixtures::FillSocket(pair_.a());
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_MIC_OFF_REPLY, 1), 0);
  // The reply must really be waiting, or the flush would have nothing to write and could not
  // notice the closed peer.
  ASSERT_FALSE(conn_.entry()->output.empty());
  pair_.CloseB();
  EXPECT_EQ(spch_flush_output(index()), OutputQueue::Flush::kFailed);
  EXPECT_EQ(g_note.why, kSendPeerGone);
  EXPECT_EQ(spch_flush_output(kSpchMaxConnections), OutputQueue::Flush::kFailed);
}

class KeepPhrases : public ReplyServerHooks {
 public:
  bool RecordsPhraseResults() const override { return true; }
  // The message is moved in, so the hook owns it and can keep it after the send has finished.
  void RecordPhraseResult(SpchMsgPtr msg) override { kept.push_back(std::move(msg)); }
  std::vector<SpchMsgPtr> kept;
};

TEST_F(Frame, RecordedPhrasesGoToTheServerWhenItKeepsThem) {
  KeepPhrases hooks;
  spch_set_reply_hooks(&hooks);
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_RECOGNIZED_PHRASE, 0), 0);
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_RECOGNIZED_TEXT, 0), 0);
  // The hooks object is local and must be unregistered before it goes out of scope. Doing it here
  // also shows that the third reply is not kept: of three sent, only the first is, since the
  // second is not a phrase. The client still receives all three.
  spch_set_reply_hooks(nullptr);
  EXPECT_EQ(spch_all_reply(index(), 0, TQ_RECOGNIZED_PHRASE, 0), 0);
  ASSERT_EQ(hooks.kept.size(), 1u);
  EXPECT_EQ(hooks.kept[0]->type(), 175u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(prototest::ReadOne(pair_.b())) << i;
}

// The message is consumed as soon as a known mode has been accepted, whether or not the write
// works. It stays with the caller only when the call is turned down earlier, for a null entry or
// an unknown mode.
TEST_F(Frame, PutMsgChoosesTheSocketByMode) {
  SocketPair loop;
  conn_.entry()->connecting_socket = loop.a();
  struct Case {
    int mode;
    int reader;
  } cases[] = {{kPutAccepted, pair_.b()}, {kPutConnecting, loop.b()}};
  for (const auto& c : cases) {
    SpchMsgPtr msg = make_spch_msg_with_data_area(0);
    build_spch_msg_hdr(msg.get(), conn_.entry(), TQ_ALERT_MSG, 116, 1);
    EXPECT_EQ(spch_put_msg(conn_.entry(), &msg, c.mode), 0);
    EXPECT_FALSE(msg);
    EXPECT_TRUE(prototest::ReadOne(c.reader)) << c.mode;
  }
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  build_spch_msg_hdr(msg.get(), conn_.entry(), TQ_ALERT_MSG, 116, 1);
  EXPECT_EQ(spch_put_msg(conn_.entry(), &msg, 2), TQ_RC_ENOCONN);
  EXPECT_TRUE(msg) << "an unknown mode leaves the message with its caller";
  EXPECT_EQ(spch_put_msg(nullptr, &msg, kPutAccepted), TQ_RC_EBADHANDLES);
  EXPECT_TRUE(msg);
  conn_.entry()->connecting_socket = kSpchNoSocket;
  EXPECT_EQ(spch_put_msg(conn_.entry(), &msg, kPutConnecting), TQ_RC_ENOCONN);
  EXPECT_FALSE(msg) << "a failed write still frees the message";
}

// Probes from a new thread, so a lock held by the calling thread counts as held even if the mutex
// would let its owner lock it again. A successful probe unlocks at once, and the join makes the
// result ready to read.
bool HeldByAnother(pthread_mutex_t* m) {
  bool held = false;
  pthread_t t;
  struct Arg {
    pthread_mutex_t* m;
    bool* held;
  } arg{m, &held};
  pthread_create(
      &t, nullptr,
      [](void* p) -> void* {
        auto* a = static_cast<Arg*>(p);
        int rc = pthread_mutex_trylock(a->m);
        *a->held = rc == EBUSY;
        if (rc == 0) pthread_mutex_unlock(a->m);
        return nullptr;
      },
      &arg);
  pthread_join(t, nullptr);
  return held;
}

// For a request that expects an answer, spch_put_msg returns with sync_mutex still locked, and the
// caller has to release it. An unasked request, or one whose write fails, leaves it free. The
// socket mutex is released in both successful cases.
TEST_F(Frame, LockedModeKeepsTheSyncMutexForASynchronousRequest) {
  SocketPair server;
  _SPCH_CONN_INFO* e = conn_.entry();
  e->client_side = 1;
  e->connecting_socket = server.a();

  SpchMsgPtr async = make_spch_msg_with_data_area(0);
  build_spch_msg_hdr(async.get(), e, TQ_SET, 116, kSynchUnasked);
  EXPECT_EQ(spch_put_msg(e, &async, kPutClientLocked), 0);
  EXPECT_FALSE(HeldByAnother(&e->sync_mutex));
  EXPECT_FALSE(HeldByAnother(&e->socket_mutex));

  SpchMsgPtr sync = make_spch_msg_with_data_area(0);
  build_spch_msg_hdr(sync.get(), e, TQ_SET, 116, 7);
  EXPECT_EQ(spch_put_msg(e, &sync, kPutClientLocked), 0);
  EXPECT_TRUE(HeldByAnother(&e->sync_mutex));
  EXPECT_FALSE(HeldByAnother(&e->socket_mutex));
  // Releases the lock kept by the successful send; the failing send below needs it free.
  EXPECT_EQ(spch_mutex_clear(&e->sync_mutex), 0);

  e->connecting_socket = kSpchNoSocket;
  SpchMsgPtr failed = make_spch_msg_with_data_area(0);
  build_spch_msg_hdr(failed.get(), e, TQ_SET, 116, 7);
  EXPECT_EQ(spch_put_msg(e, &failed, kPutClientLocked), TQ_RC_ENOCONN);
  EXPECT_FALSE(HeldByAnother(&e->sync_mutex));
  e->client_side = 0;
}

}  // namespace

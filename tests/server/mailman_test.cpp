/*
 * Drives the server's message loop one turn at a time and checks what a turn serves, whom it drops
 * and when. Peers write requests into sockets, Turn() calls Mailman::Dispatch once, and stub
 * handlers record the application ids in g_served, answering where a test needs a reply. Time
 * comes from a fake clock that the tests move by hand, so deadlines are checked to the millisecond
 * without sleeping. The handler table, wsi_parms and the transport options are global, so the
 * fixture sets them before a test and restores the handlers and options afterwards.
 */
#include "server/mailman.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/socket_fill.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tq_test_client.h"
#include "foundation/message_ids.h"
#include "foundation/stanza.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/socket.h"
#include "protocol/wire.h"
#include "server/clients.h"
#include "server/mailman_reader.h"
#include "server/request_table.h"
#include "server/routing.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/utterance_in_flight.h"
#include "standins/test_mic.h"
#include "userdata/locks.h"
#include "wsi_test_util.h"

namespace {

std::vector<int> g_served;  // application ids (or -1 for internal) in order

// Sends no reply. A message from the mailbox is told from a client's by internal_dispatch and is
// noted as -1, so one vector shows the order across both sources.
int Serve(_SPCH_MSG* msg) {
  g_served.push_back(wsi_clients.header.internal_dispatch ? -1 : static_cast<int>(msg->appid()));
  return 0;
}

// Answers with a bare reply on the sender's connection.
int AnswerSmall(_SPCH_MSG* msg) {
  g_served.push_back(static_cast<int>(msg->appid()));
  // The request's synch number is echoed, which lets a test match replies to requests. The result
  // of the send is the handler's own result.
  return spch_all_reply(wsi_current.reply_handle, 0, TQ_QUERY_TASKS_REPLY, msg->synch());
}

constexpr std::size_t kBigAnswerData = 40000;

// Answers with a reply of kBigAnswerData data bytes.
int AnswerBig(_SPCH_MSG* msg) {
  g_served.push_back(static_cast<int>(msg->appid()));
  // The reply goes through a frame because its data size has to be declared at Start. When Start
  // fails, its code is returned and nothing is sent.
  ReplyFrame f(wsi_current.reply_handle);
  if (int rc = f.Start(0, TQ_QUERY_ENROLLIDS_REPLY, kBigAnswerData, msg->synch()); rc != 0)
    return rc;
  return f.Send();
}

std::vector<int> g_attached;  // sockets whose attach request was routed

// Notes the socket but creates no client, so a test can see that an attach request was routed
// without a session being opened.
int NoteAttach(_SPCH_MSG*) {
  g_attached.push_back(Current_Sender().socket);
  return 0;
}



// Writes a request that is a bare header. The synch number comes back in the reply of AnswerSmall
// or AnswerBig, and true means the write reported success.
bool Ask(int peer, int32_t type, int appid, int16_t synch) {
  SpchMsgPtr m = fixtures::MakeHeaderOnly(type, appid, 0, synch);
  return spch_socket_write(peer, m.get(), kSockFramed) == 0;
}

// Shared set-up for the loop tests. Handlers are plain functions without access to the fixture, so
// what they saw goes through the globals g_served and g_attached, which SetUp empties.
class MailmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Stanza empty;
    Process_Config_File(empty);  // the server's default tunables
    wsi_parms.autokill_seconds = 10;
    g_served.clear();
    // The table is emptied first, so that a request type with no stub registered below cannot
    // reach one of the server's real handlers.
    for (RequestHandler& h : WS_Request) h = nullptr;
    Register_Request_Handler(TQ_QUERY_USERS, Serve);
    Register_Request_Handler(TQ_START_ITERATION_MSG, Serve);
    Register_Request_Handler(TQ_QUERY_TASKS, AnswerSmall);
    Register_Request_Handler(TQ_QUERY_ENROLLIDS, AnswerBig);
    Register_Request_Handler(TQ_CLIENT, NoteAttach);
    g_attached.clear();
  }
  void TearDown() override {
    // Tests that shrink the message or queue limits change process-wide options. Putting the saved
    // ones back keeps the limits from leaking into the next test.
    spch_set_transport_options(saved_transport_);
    if (listening_ >= 0) spch_socket_close(listening_);
    wsi_parms.listening_socket = -1;
    // Refills the global table, which SetUp emptied and replaced with stubs.
    Load_Request_Handlers();
  }
  // Opens the listening socket on a dynamic port; spch_socket_create writes the real port back
  // through the pointer, and clients connect to that. The loop finds the socket through wsi_parms,
  // so a test that never calls this has no listener.
  int Listen() {
    int port = kSpchDynamicPort;
    listening_ = spch_socket_create(&port);
    wsi_parms.listening_socket = listening_;
    return port;
  }
  // Runs one pass of the loop. The flag is cleared first, so timed_out_ afterwards speaks for this
  // turn alone.
  int Turn() {
    timed_out_ = 0;
    return mailman_.Dispatch(&timed_out_);
  }

  // Members are built in this order and destroyed in reverse, so the server state, harness and
  // clock exist before mailman_ is constructed and outlive it.
  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  wsi_test::FakeClock clock_;
  // The server's side of a client's connection. Tests fill this socket to make the engine's
  // replies find no room while the peer reads nothing.
  int EngineEnd(int record) {
    return get_tconn_ptr(wsi_clients.records[record].handle)->accepted_socket;
  }
  // Looks the connection up through the record's handle at each call, so tests hold no pointer
  // across a turn that may drop the client.
  const _SPCH_CONN_INFO* Entry(int record) {
    return get_tconn_ptr(wsi_clients.records[record].handle);
  }

  // Read when the fixture is constructed, before a test body can change the options, so TearDown
  // has the original values.
  TransportOptions saved_transport_ = spch_transport_options();
  Mailman mailman_;
  int listening_ = -1;
  int timed_out_ = 0;
};

// Start_Idle_Timer leaves the timer off while training is set and arms it once training is
// cleared. With zero seconds the deadline is reached without moving the clock. The end is reported
// through timed_out_, while Dispatch still returns 0.
TEST_F(MailmanTest, IdleTimerOfZeroSecondsEndsAtTheFirstQuietTurn) {
  wsi_parms.autokill_seconds = 0;
  EXPECT_EQ(wsi_parms.idle, 0) << "not armed at start";
  wsi_parms.training = 1;
  Start_Idle_Timer();
  EXPECT_EQ(wsi_parms.idle, 0) << "not while training runs";
  wsi_parms.training = 0;
  Start_Idle_Timer();
  ASSERT_EQ(wsi_parms.idle, 1);
  EXPECT_EQ(Turn(), 0);
  EXPECT_EQ(timed_out_, 1);
}

TEST_F(MailmanTest, ConnectingSocketThatStaysSilentIsClosedAtItsDeadline) {
  int port = Listen();
  fixtures::TqTestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_EQ(Turn(), 0);  // accepted, now pending
  fixtures::LogCapture cap;
  // The clock counts milliseconds, hence the factor 1000. It moves by exactly the time-out, so the
  // socket must go at the deadline itself and not one tick later.
  wsi_test::FakeClock::now += Server_Config().attach_timeout_seconds * 1000;
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0105W).size(), 1u);
  EXPECT_TRUE(client.WaitClosed(2000));
  EXPECT_EQ(wsi_parms.idle, 1) << "no session is open";
}

// TQ_QUERY_USERS has a handler registered, so an empty g_served shows that the message was refused
// before routing and not merely left without a handler.
TEST_F(MailmanTest, FirstMessageThatIsNotAnAttachClosesTheSocket) {
  int port = Listen();
  fixtures::TqTestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_EQ(Turn(), 0);
  ASSERT_TRUE(client.SendRequestAs(TQ_QUERY_USERS, 1, 0x5, 0));
  fixtures::LogCapture cap;
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0106W).size(), 1u);
  EXPECT_TRUE(g_served.empty());
  EXPECT_TRUE(client.WaitClosed(2000));
}

TEST_F(MailmanTest, ClientsAreServedOnePerTurnInTableOrderBeforeTheMailbox) {
  int p1 = -1;
  int p2 = -1;
  harness_.AddClient(0x71, &p1);
  harness_.AddClient(0x72, &p2);
  // The second client writes first, so serving by arrival would give 0x72 before 0x71. The
  // expected order can only come from the table.
  for (auto [peer, appid] : {std::pair{p2, 0x72}, std::pair{p1, 0x71}}) {
    SpchMsgPtr m = fixtures::MakeHeaderOnly(TQ_QUERY_USERS, appid, 0, 1);
    ASSERT_EQ(spch_socket_write(peer, m.get(), kSockFramed), 0);
  }
  // The mailbox message is already waiting at the first turn, yet it must be served third, after
  // both clients.
  ASSERT_EQ(spch_start_iteration_msg(harness_.mailbox, 5), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(g_served, (std::vector<int>{0x71, 0x72, -1}));
}

TEST_F(MailmanTest, LostMailboxEndsTheLoop) {
  _SPCH_CONN_INFO* mailbox = get_tconn_ptr(harness_.mailbox);
  // Ending the writing side gives the mailbox's reader an end of stream. No more internal messages
  // can arrive, so the turn must return -1 instead of 0.
  shutdown(mailbox->connecting_socket, SHUT_WR);
  fixtures::LogCapture cap;
  EXPECT_EQ(Turn(), -1);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0108E).size(), 1u);
}

TEST_F(MailmanTest, ClientThatStopsReadingDoesNotHoldUpOthersAndKeepsItsRepliesInOrder) {
  int stuck_peer = -1;
  int other_peer = -1;
  int stuck = harness_.AddClient(0xA1, &stuck_peer);
  harness_.AddClient(0xB1, &other_peer);
  // With the socket full, replies to this client have to wait in its output queue. The count of
  // filler bytes is kept because they lie ahead of the replies in the stream.
  std::size_t junk = fixtures::FillSocket(EngineEnd(stuck));
  for (int16_t synch = 1; synch <= 3; ++synch)
    ASSERT_TRUE(Ask(stuck_peer, TQ_QUERY_TASKS, 0xA1, synch));
  ASSERT_TRUE(Ask(other_peer, TQ_QUERY_TASKS, 0xB1, 9));
  // Four requests wait and a turn serves one, so four turns serve them all, the stalled client's
  // three included.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(g_served.size(), 4u);

  SpchMsgPtr reply = wsi_test::Harness::Read(other_peer, 0);
  ASSERT_TRUE(reply) << "served while the other client's replies wait";
  EXPECT_EQ(reply->synch(), 9);
  ASSERT_NE(Client_Record(stuck), nullptr) << "a reader that stalls is not dropped at once";
  // A bare reply takes 116 bytes, so three waiting replies make 348. None was lost or partly
  // written.
  EXPECT_EQ(Entry(stuck)->output.size(), 3u * 116u);

  // The filler must be read first: that makes room for the queue, and leaves the peer at the first
  // byte of the first reply.
  fixtures::SkipBytes(stuck_peer, junk);
  ASSERT_EQ(Turn(), 0);  // the socket is writable again: the queue goes out
  EXPECT_TRUE(Entry(stuck)->output.empty());
  for (int16_t synch = 1; synch <= 3; ++synch) {
    SpchMsgPtr m = wsi_test::Harness::Read(stuck_peer, 0);
    ASSERT_TRUE(m) << synch;
    EXPECT_EQ(m->synch(), synch);
  }
}

TEST_F(MailmanTest, ClientWhoseQueueMakesNoProgressIsDroppedAtTheWriteDeadline) {
  int stuck_peer = -1;
  int other_peer = -1;
  int stuck = harness_.AddClient(0xA2, &stuck_peer);
  harness_.AddClient(0xB2, &other_peer);
  int64_t timeout_ms = Server_Config().write_timeout_seconds * 1000;
  // A reply waits, and a turn later the write clock runs.
  auto stall = [&](int16_t synch) {
    // The socket is filled before the request is served; otherwise the small reply would go
    // straight to the kernel and nothing would be queued.
    std::size_t junk = fixtures::FillSocket(EngineEnd(stuck));
    EXPECT_TRUE(Ask(stuck_peer, TQ_QUERY_TASKS, 0xA2, synch));
    EXPECT_EQ(Turn(), 0);
    EXPECT_FALSE(Entry(stuck)->output.empty());
    // Gives the second turn a request to serve, so the clock check happens in a turn that has
    // other work. Reading the answer keeps the other client from stalling too.
    EXPECT_TRUE(Ask(other_peer, TQ_QUERY_TASKS, 0xB2, synch));
    EXPECT_EQ(Turn(), 0);
    EXPECT_TRUE(wsi_test::Harness::Read(other_peer, 0));
    return junk;
  };

  // A peer that catches up before the time-out stays.
  std::size_t junk = stall(1);
  // One millisecond short of the write time-out. The peer then makes room, the queue empties in
  // the next turn, and the clock must stop.
  wsi_test::FakeClock::now += timeout_ms - 1;
  fixtures::SkipBytes(stuck_peer, junk);
  ASSERT_EQ(Turn(), 0);
  ASSERT_NE(Client_Record(stuck), nullptr);
  EXPECT_TRUE(Entry(stuck)->output.empty());
  wsi_test::FakeClock::now += timeout_ms;
  ASSERT_TRUE(Ask(other_peer, TQ_QUERY_TASKS, 0xB2, 2));
  ASSERT_EQ(Turn(), 0);
  ASSERT_NE(Client_Record(stuck), nullptr) << "no output waits: no clock runs";

  // One that takes nothing for the time-out goes, even while another
  // client keeps the loop busy.
  stall(3);
  // The boundary from both sides: at the time-out less 1 ms the client stays, and the further 1 ms
  // below makes it exactly the time-out, when it goes.
  wsi_test::FakeClock::now += timeout_ms - 1;
  ASSERT_TRUE(Ask(other_peer, TQ_QUERY_TASKS, 0xB2, 4));
  ASSERT_EQ(Turn(), 0);
  ASSERT_NE(Client_Record(stuck), nullptr) << "not before the time-out";
  wsi_test::FakeClock::now += 1;
  ASSERT_TRUE(Ask(other_peer, TQ_QUERY_TASKS, 0xB2, 5));
  fixtures::LogCapture cap;
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(Client_Record(stuck), nullptr);
  EXPECT_TRUE(cap.Contains("within the write time-out; dropping it."));
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(g_served.back(), 0xB2) << "the busy client is served on";
}

// Here the output queue is empty, because the kernel took the reply, so the loop has to look at
// what the peer has left unread in the socket. It does so at intervals of half a time-out.
TEST_F(MailmanTest, ClientThatLeavesRepliesUnreadInTheKernelIsDroppedAtTheWriteDeadline) {
  int quiet_peer = -1;
  int other_peer = -1;
  int quiet = harness_.AddClient(0xA5, &quiet_peer);
  harness_.AddClient(0xB5, &other_peer);
  int64_t timeout_ms = Server_Config().write_timeout_seconds * 1000;
  // Each turn below has the other client's request to serve, so none waits.
  auto turn_after = [&](int64_t ms) {
    wsi_test::FakeClock::now += ms;
    EXPECT_TRUE(Ask(other_peer, TQ_QUERY_TASKS, 0xB5, 1));
    EXPECT_EQ(Turn(), 0);
    EXPECT_TRUE(wsi_test::Harness::Read(other_peer, 0));
  };
  ASSERT_TRUE(Ask(quiet_peer, TQ_QUERY_TASKS, 0xA5, 1));
  ASSERT_EQ(Turn(), 0);  // the reply went straight to the kernel
  ASSERT_TRUE(Entry(quiet)->output.empty());
  fixtures::FillSocket(EngineEnd(quiet));  // and the peer reads nothing more

  turn_after(0);               // a look is planned, half a time-out ahead
  turn_after(timeout_ms / 2);  // the look: data waits
  ASSERT_NE(Client_Record(quiet), nullptr);
  // The clock now stands at one whole time-out, but the wait is counted from the look at one half,
  // so only half has passed. The next step, at one and a half, completes it.
  turn_after(timeout_ms / 2);
  ASSERT_NE(Client_Record(quiet), nullptr) << "not before the time-out";
  fixtures::LogCapture cap;
  turn_after(timeout_ms / 2);  // waiting for a whole time-out now
  EXPECT_EQ(Client_Record(quiet), nullptr);
  EXPECT_TRUE(cap.Contains("within the write time-out; dropping it."));
}

TEST_F(MailmanTest, ClientWhoseQueuePassesItsBoundIsDroppedInTheSameTurn) {
  TransportOptions small = spch_transport_options();
  small.max_output_queue_bytes = TransportOptions::kMaxOutputQueueLow;
  spch_set_transport_options(small);
  int stuck_peer = -1;
  int other_peer = -1;
  int stuck = harness_.AddClient(0xA3, &stuck_peer);
  harness_.AddClient(0xB3, &other_peer);
  fixtures::FillSocket(EngineEnd(stuck));
  // The smallest number of answers whose data alone exceeds the bound. If the bound were 100000,
  // this would give 100000 / 40000 + 1 = 3 answers, or 120000 bytes.
  std::size_t asks = small.max_output_queue_bytes / kBigAnswerData + 1;
  for (std::size_t i = 0; i < asks; ++i)
    ASSERT_TRUE(Ask(stuck_peer, TQ_QUERY_ENROLLIDS, 0xA3, static_cast<int16_t>(i + 1)));
  fixtures::LogCapture cap;
  // Stops as soon as the record is gone. A client dropped too early would leave g_served shorter
  // than asks, and the count below would show it.
  for (std::size_t i = 0; i < asks && Client_Record(stuck); ++i) ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(Client_Record(stuck), nullptr);
  EXPECT_EQ(g_served.size(), asks) << "dropped right after the answer that passed the bound";
  EXPECT_TRUE(cap.Contains("while its output queue passed the bound; dropping it."));
  ASSERT_TRUE(Ask(other_peer, TQ_QUERY_TASKS, 0xB3, 4));
  ASSERT_EQ(Turn(), 0);
  EXPECT_TRUE(wsi_test::Harness::Read(other_peer, 0));
}

TEST_F(MailmanTest, ClientWhoseSocketFailsOnAReplyIsDroppedInThatTurn) {
  int gone_peer = -1;
  int gone = harness_.AddClient(0xA4, &gone_peer);
  ASSERT_TRUE(Ask(gone_peer, TQ_QUERY_TASKS, 0xA4, 1));
  // Done after the request was written, so the request still reaches the engine and it is the
  // write of the reply that fails.
  ASSERT_EQ(shutdown(gone_peer, SHUT_RD), 0);  // the reply cannot arrive
  fixtures::LogCapture cap;
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(g_served, (std::vector<int>{0xA4}));
  EXPECT_EQ(Client_Record(gone), nullptr) << "dropped at once, not at its next read";
  EXPECT_TRUE(cap.Contains("while the engine was sending; dropping it."));
}

// The first count bytes of a TQ_QUERY_USERS request of appid declared at
// declared bytes (count 0: all of them), from byte from.
bool SendPartOfLarge(int peer, int appid, uint32_t declared, uint32_t from, uint32_t to) {
  SpchMsgPtr head = fixtures::MakeHeaderOnly(TQ_QUERY_USERS, appid, 0, 1);
  // The whole message is built at each call, with zeros behind the header, so calls with adjoining
  // ranges give the peer's socket one continuous message. The byte at to is not sent.
  std::vector<uint8_t> bytes(declared, 0);
  std::memcpy(bytes.data(), head->bytes(), kMsgHeaderSize);
  // Replaces the length copied from the bare header; the reader then expects declared bytes and
  // treats a shorter piece as unfinished.
  wire::StoreU32(bytes.data() + msg_hdr::kLength, declared);
  // A partial write counts as failure, because a test relies on knowing exactly how many bytes are
  // still missing.
  return write(peer, bytes.data() + from, to - from) == static_cast<ssize_t>(to - from);
}

// Three stalled peers hold all the room for unfinished messages: the next
// one that needs room is not read and not dropped, its piece time-out
// stands still while the holders' runs out, and once let in it is timed
// from then and served.
TEST_F(MailmanTest, PeerWaitingForRoomIsNotDroppedAndItsPieceTimeOutStandsStill) {
  constexpr uint32_t kLargest = 64u << 10;
  // 65536 - 100 = 65436 bytes, so a message stays 100 bytes short of complete and its sender keeps
  // its share of the room.
  constexpr uint32_t kMost = kLargest - 100;
  TransportOptions small = spch_transport_options();
  small.max_message_bytes = kLargest;
  spch_set_transport_options(small);
  const int64_t piece_ms = small.piece_timeout_ms;
  int holder_peer[3] = {-1, -1, -1};
  int holder[3] = {-1, -1, -1};
  for (int k = 0; k < 3; ++k) {
    holder[k] = harness_.AddClient(0xC0 + k, &holder_peer[k]);
    ASSERT_TRUE(SendPartOfLarge(holder_peer[k], 0xC0 + k, kLargest, 0, kMost));
    ASSERT_EQ(Turn(), 0);
  }
  int waiter_peer = -1;
  int waiter = harness_.AddClient(0xC8, &waiter_peer);
  ASSERT_TRUE(SendPartOfLarge(waiter_peer, 0xC8, kLargest, 0, kMost));
  fixtures::LogCapture cap;
  ASSERT_EQ(Turn(), 0);
  EXPECT_TRUE(cap.Contains("bytes; not read until others finish."));
  EXPECT_TRUE(cap.Contains("Client 0xc8 on socket"));
  EXPECT_EQ(MessageReader::SharedWaiting(), 1u);

  // The holders' pieces are awaited for the piece time-out; the waiter
  // has been idle as long, but it was not read.
  wsi_test::FakeClock::now += piece_ms;
  // After turn k holder k must be gone, so three turns are enough to clear all three. The room
  // they give back lets the waiter in.
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(Turn(), 0);
    EXPECT_EQ(Client_Record(holder[k]), nullptr) << k;
  }
  ASSERT_NE(Client_Record(waiter), nullptr) << "timed only since it was let in";
  EXPECT_EQ(MessageReader::SharedWaiting(), 0u);
  ASSERT_EQ(Turn(), 0);  // reads what waited in its socket
  // The waiter was let in at the present clock value, so this puts it 1 ms short of its own
  // time-out. Counted from when it first sent, it would be long overdue.
  wsi_test::FakeClock::now += piece_ms - 1;
  ASSERT_EQ(Turn(), 0);
  ASSERT_NE(Client_Record(waiter), nullptr);
  ASSERT_TRUE(SendPartOfLarge(waiter_peer, 0xC8, kLargest, kMost, kLargest));
  // Reading the last 100 bytes and serving the request may take more than one turn, so up to three
  // are allowed.
  for (int i = 0; i < 3 && g_served.empty(); ++i) ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(g_served, (std::vector<int>{0xC8}));
}

// A waiting peer that hangs up is dropped at once: it can never finish.
TEST_F(MailmanTest, PeerWaitingForRoomThatHangsUpIsDropped) {
  constexpr uint32_t kLargest = 64u << 10;
  TransportOptions small = spch_transport_options();
  small.max_message_bytes = kLargest;
  spch_set_transport_options(small);
  int peer[4] = {-1, -1, -1, -1};
  int record[4] = {-1, -1, -1, -1};
  for (int k = 0; k < 4; ++k) {
    record[k] = harness_.AddClient(0xD0 + k, &peer[k]);
    ASSERT_TRUE(SendPartOfLarge(peer[k], 0xD0 + k, kLargest, 0, kLargest - 100));
    ASSERT_EQ(Turn(), 0);
  }
  ASSERT_EQ(MessageReader::SharedWaiting(), 1u);
  // The peer's bytes still lie unread in its socket, so the hang-up has to be noticed without
  // first reading them. The clock has not moved, which is why the three holders must remain.
  ASSERT_EQ(shutdown(peer[3], SHUT_RDWR), 0);
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(Client_Record(record[3]), nullptr);
  EXPECT_EQ(MessageReader::SharedWaiting(), 0u);
  for (int k = 0; k < 3; ++k) EXPECT_NE(Client_Record(record[k]), nullptr) << k;
}

TEST_F(MailmanTest, BusyClientsTakeTurnsSoEveryOneIsServedWithinOneSweep) {
  constexpr int kClients = 8;
  constexpr int kSweeps = 50;
  int peers[kClients];
  for (int c = 0; c < kClients; ++c) {
    harness_.AddClient(0xC0 + c, &peers[c]);
    ASSERT_TRUE(Ask(peers[c], TQ_QUERY_TASKS, 0xC0 + c, 1));
  }
  // Each client keeps one request outstanding: a reply brings the next.
  for (int turn = 0; turn < kClients * kSweeps; ++turn) {
    ASSERT_EQ(Turn(), 0);
    // Looks at all the peers without waiting, and a peer that got its answer asks again at once.
    // So all eight have a request pending at the start of each turn.
    for (int c = 0; c < kClients; ++c)
      if (wsi_test::Harness::Read(peers[c], 0)) {
        ASSERT_TRUE(Ask(peers[c], TQ_QUERY_TASKS, 0xC0 + c, 1));
      }
  }
  std::vector<int> count(kClients, 0);
  for (int appid : g_served) ++count[appid - 0xC0];
  int slowest = *std::min_element(count.begin(), count.end());
  // 8 * 50 = 400 turns give a mean of 50 for each client, so the slowest must reach 25.
  EXPECT_GE(2 * slowest, kSweeps) << "the slowest gets at least half the mean";
  // The window of eight starts at each turn and not just at multiples of eight. Eight entries
  // without a repeat, from eight clients, mean that each was served once in it.
  for (std::size_t at = 0; at + kClients <= g_served.size(); ++at) {
    std::vector<int> sweep(g_served.begin() + static_cast<std::ptrdiff_t>(at),
                           g_served.begin() + static_cast<std::ptrdiff_t>(at + kClients));
    std::sort(sweep.begin(), sweep.end());
    ASSERT_EQ(std::unique(sweep.begin(), sweep.end()), sweep.end())
        << "every ready client within one sweep, from turn " << at;
  }
}

TEST_F(MailmanTest, EightSilentConnectorsMakeRoomForANewOne) {
  int port = Listen();
  std::vector<std::unique_ptr<fixtures::TqTestClient>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<fixtures::TqTestClient>());
    ASSERT_TRUE(silent.back()->Connect(port));
    // A turn after each connection makes the order of acceptance certain, so silent[0] is known to
    // be the oldest.
    ASSERT_EQ(Turn(), 0);  // accepted
  }
  fixtures::TqTestClient late;
  ASSERT_TRUE(late.Connect(port));
  ASSERT_EQ(Turn(), 0);  // accepted: the oldest silent one goes
  ASSERT_TRUE(late.SendRequestAs(TQ_CLIENT, 1, 0x99, 0));
  ASSERT_EQ(Turn(), 0);
  ASSERT_EQ(g_attached.size(), 1u) << "the late connector's attach request was read";
  EXPECT_TRUE(silent[0]->WaitClosed(2000));
  // Only the oldest may be closed to make room. A wait of 0 just looks, as the closing would
  // already have happened.
  for (int i = 1; i < 8; ++i) EXPECT_FALSE(silent[static_cast<std::size_t>(i)]->WaitClosed(0)) << i;
}

TEST_F(MailmanTest, RequestSentRightBehindTheAttachGoesToTheNewClient) {
  int port = Listen();
  // Does the least an attach needs: a connection entry is created, takes over the pending socket
  // and gets a client record. It adds nothing to g_served, so the one entry expected below is the
  // query's.
  Register_Request_Handler(TQ_CLIENT, [](_SPCH_MSG* msg) {
    int socket = Current_Sender().socket;
    int index = spch_create_client(wsi_current.mailbox_handle);
    get_tconn_ptr(index)->accepted_socket = socket;
    spch_set_application(index, static_cast<int>(msg->appid()));
    Add_Client(index, static_cast<int>(msg->appid()), "app", "host", nullptr);
    return 0;
  });
  fixtures::TqTestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_EQ(Turn(), 0);
  SpchMsgPtr attach = fixtures::MakeHeaderOnly(TQ_CLIENT, 0x98, 0, 1);
  SpchMsgPtr ask = fixtures::MakeHeaderOnly(TQ_QUERY_TASKS, 0x98, 0, 5);
  // Both messages go out in one write, so the request can already have been read along with the
  // attach. It must then pass to the client that the attach creates, and not be lost with the
  // pending connection.
  std::vector<uint8_t> both(attach->bytes(), attach->bytes() + attach->length());
  both.insert(both.end(), ask->bytes(), ask->bytes() + ask->length());
  ASSERT_TRUE(client.SendBytes(both.data(), both.size()));
  ASSERT_EQ(Turn(), 0);  // the attach; the request came with it
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(g_served, (std::vector<int>{0x98}));
  SpchMsgPtr reply = client.Receive(2000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->synch(), 5);
}

TEST_F(MailmanTest, ForcedMicrophoneOffStopsAudioAndDecodingAndNotifies) {
  wsi_test::Recorder recorder;
  // With the microphone off the call must do nothing at all; the recorder would show an audio stop
  // or a notice.
  Force_Mic_Off(0);
  EXPECT_TRUE(recorder.calls.empty()) << "the microphone is off";

  int peer = -1;
  int r = harness_.AddClient(0x91, &peer);
  wsi_clients.records[r].session_kind = kKindRecognition;
  UtteranceInFlight recording;
  recording.appid = 0x91;
  recording.kind = kKindRecognition;
  Begin_Utterance(recording);
  Set_Test_Mic(true);
  // The time reported by the audio stop must end up in mic_off_time, so a distinctive value is
  // used.
  recorder.stop_time = 4321;
  Force_Mic_Off(0);
  EXPECT_EQ(Utterance_In_Flight(), nullptr);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"audio stop timed", "decoder stop -",
                                                      "mic state 0 1"}));
  EXPECT_EQ(wsi_parms.mic_off_time, 4321u);
  EXPECT_FALSE(Mic_On());
}

// A live device's recording with no audio: the loop ends it 10 s after it
// began or after its last audio, however busy other clients keep it.
class SilentDevice : public MailmanTest {
 protected:
  void SetUp() override {
    MailmanTest::SetUp();
    // A pipe plays the audio device: the loop watches the reading end and the test writes to the
    // other. It does not block, so a read with nothing there fails instead of hanging the test.
    ASSERT_EQ(pipe2(device_, O_NONBLOCK | O_CLOEXEC), 0);
    wsi_parms.audio_descriptor = device_[0];
    wsi_parms.audio_wait = 1;
    asker_ = harness_.AddClient(0xC1, &peer_);
    ASSERT_GE(asker_, 0);
  }
  void TearDown() override {
    // The global descriptor is cleared before the pipe is closed, so wsi_parms never names a
    // closed descriptor.
    wsi_parms.audio_descriptor = -1;
    for (int fd : device_) close(fd);
    MailmanTest::TearDown();
  }
  void Record() {
    UtteranceInFlight recording;
    recording.session = &recorded_;  // the stop works for it, none current
    recording.appid = 0x91;
    recording.kind = kKindRecognition;
    Begin_Utterance(recording);
    Set_Test_Mic(true);
  }
  // At ms after start, the other client asks and one turn serves what is
  // due; true while the microphone stays on.
  bool AskedAt(int64_t start, int64_t ms) {
    // Times are set from start and not added up, so a test's numbers are the exact milliseconds of
    // the recording.
    FakeClock::now = start + ms;
    EXPECT_TRUE(Ask(peer_, TQ_QUERY_TASKS, 0xC1, 1));
    EXPECT_EQ(Turn(), 0);
    // Replies are drained because the tests move the clock far ahead, and a client with unread
    // replies would be dropped at the write deadline.
    while (wsi_test::Harness::Read(peer_, 0)) {
    }
    return Mic_On();
  }
  // The device delivers at ms after start and the turn serves it.
  void AudioAt(int64_t start, int64_t ms) {
    FakeClock::now = start + ms;
    ASSERT_EQ(write(device_[1], "a", 1), 1);
    ASSERT_EQ(Turn(), 0);
    char drained;
    // The turn leaves the byte in the pipe, so it is taken out here; otherwise the device would
    // look ready again in the next turn and restart the wait.
    ASSERT_EQ(read(device_[0], &drained, 1), 1);
  }
  using FakeClock = wsi_test::FakeClock;
  wsi_test::Recorder recorder_;
  Session recorded_;
  int device_[2] = {-1, -1};
  int asker_ = -1;
  int peer_ = -1;
};

TEST_F(SilentDevice, RequestsOfOtherClientsDoNotPutOffTheStop) {
  Record();
  const int64_t start = FakeClock::now;
  // Asks at 0, 1000 and so on to 9000 ms, then at 9999. None of these may move the stop, which
  // falls at exactly 10000.
  for (int64_t ms = 0; ms < 10000; ms += 1000) ASSERT_TRUE(AskedAt(start, ms)) << ms;
  ASSERT_TRUE(AskedAt(start, 9999));
  EXPECT_FALSE(AskedAt(start, 10000));
  EXPECT_EQ(Utterance_In_Flight(), nullptr);
  EXPECT_TRUE(recorder_.Called("audio stop timed"));
  EXPECT_TRUE(recorder_.Called("mic state 0 1"));
}

TEST_F(SilentDevice, AudioRestartsTheWaitAndANewRecordingStartsItsOwn) {
  Record();
  const int64_t start = FakeClock::now;
  ASSERT_TRUE(AskedAt(start, 0));
  // Audio at 4000 moves the stop to 4000 + 10000 = 14000. The macro is needed because a failed
  // ASSERT inside AudioAt leaves only that helper.
  ASSERT_NO_FATAL_FAILURE(AudioAt(start, 4000));
  EXPECT_TRUE(recorder_.Called("audio pass"));
  ASSERT_TRUE(AskedAt(start, 13999));
  EXPECT_FALSE(AskedAt(start, 14000));

  // The next recording is timed from its own start, not the one before.
  Record();
  // Record() ran with the clock at 14000, but the first turn that sees the recording is this one,
  // so its ten seconds end at 30000. That is also why the tests ask at 0 right after recording.
  ASSERT_TRUE(AskedAt(start, 20000));
  ASSERT_TRUE(AskedAt(start, 29999));
  EXPECT_FALSE(AskedAt(start, 30000));
}

TEST_F(SilentDevice, AudioThatComesWithTheDeadlineIsServed) {
  Record();
  const int64_t start = FakeClock::now;
  ASSERT_TRUE(AskedAt(start, 0));
  // Audio and deadline fall due in the same turn. The audio must win, which starts a new wait and
  // puts the stop at 20000.
  ASSERT_NO_FATAL_FAILURE(AudioAt(start, 10000));
  EXPECT_TRUE(Mic_On());
  EXPECT_TRUE(recorder_.Called("audio pass"));
  ASSERT_TRUE(AskedAt(start, 19999));
  EXPECT_FALSE(AskedAt(start, 20000));
}

TEST_F(SilentDevice, ADeviceThatIsNotWaitedOnOrATrainingIsNeverStopped) {
  struct Case {
    int audio_wait;
    int training;
  };
  // The first case has a device that is not waited on, the second a waited one during training.
  // Either alone must keep the microphone on at 60000 ms, six times the limit.
  for (const Case c : {Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.audio_wait * 10 + c.training);
    wsi_parms.audio_wait = c.audio_wait;
    wsi_parms.training = c.training;
    Record();
    const int64_t start = FakeClock::now;
    ASSERT_TRUE(AskedAt(start, 0));
    EXPECT_TRUE(AskedAt(start, 60000));
    FakeClock::now = start + 60000;
  }
  wsi_parms.training = 0;
}

// A child that has ended and is not reaped yet, as the training program is
// when the child check looks; -1 when it could not be made.
pid_t EndedUnreapedChild() {
  const pid_t child = fork();
  // The child leaves with _exit so that it does not run the test program's exit handlers or flush
  // its copied output buffers.
  if (child == 0) _exit(0);
  // WEXITED waits until the child has ended, and WNOWAIT leaves it unreaped, so the code under
  // test can still collect it.
  siginfo_t info{};
  if (child < 0 || waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0)
    return -1;
  return child;
}

TEST_F(MailmanTest, EndedTrainingChildRestoresServicesAndArmsTheIdleTimer) {
  const pid_t child = EndedUnreapedChild();
  ASSERT_GT(child, 0);
  wsi_parms.training = 1;
  wsi_parms.training_pid = child;
  wsi_parms.services_mask = 0x203;
  wsi_parms.active_services = 0x200;
  // One check must do it all: clear the training state, bring the active services from 0x200 back
  // to the full mask 0x203, and arm the idle timer, since no session is open.
  EXPECT_EQ(Check_On_Children(1), 0);
  EXPECT_EQ(wsi_parms.training, 0);
  EXPECT_EQ(wsi_parms.training_pid, 0);
  EXPECT_EQ(wsi_parms.active_services, 0x203u);
  EXPECT_EQ(wsi_parms.idle, 1);
  // A child still waiting to be reaped would give its process id here; -1 means there is no such
  // child any more.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "reaped";
}

// A recognizer of another user started while the enrollment trains holds
// its own lock by the time the trainer ends; only the enrollment's own
// locks go.
TEST_F(MailmanTest, EndedTrainingChildReleasesTheEnrollmentsLocksNotTheLatestSessions) {
  fixtures::TempDir trained_user, later_user;
  LockTime trained_time, later_time;
  // LockUserid fills in the time, and path and time together identify the lock in the queries and
  // the unlock below.
  ASSERT_EQ(LockUserid(trained_user.path().c_str(), &trained_time, 0), 0);
  ASSERT_EQ(LockUserid(later_user.path().c_str(), &later_time, 0), 0);
  wsi_parms.training_lock_path = trained_user.path();
  wsi_parms.training_lock_time = trained_time;
  WsiClientRecord& recognizer = wsi_clients.records[0];
  // The later user's lock is kept in a client record, while the enrollment's is in wsi_parms. The
  // release must go by the latter.
  ASSERT_TRUE(Keep_Client_Lock(&recognizer, later_user.path().c_str(), later_time));

  const pid_t child = EndedUnreapedChild();
  ASSERT_GT(child, 0);
  wsi_parms.training = 1;
  wsi_parms.training_pid = child;
  EXPECT_EQ(Check_On_Children(1), 0);
  EXPECT_EQ(QueryUseridLock(trained_user.path().c_str(), trained_time), -1) << "released";
  EXPECT_EQ(QueryUseridLock(later_user.path().c_str(), later_time), 0) << "still the session's";
  EXPECT_TRUE(wsi_parms.training_lock_path.empty());
  EXPECT_TRUE(recognizer.user_lock.held);
  // The record gives up its claim before the lock is released by hand. The successful unlock then
  // confirms that the lock was still there.
  recognizer.user_lock = ClientUserLock{};
  EXPECT_EQ(UnlockUserid(later_user.path().c_str(), later_time), 0);
}

}  // namespace

/*
 * Drives the socket transport through listening, connecting, accepting, framed reads and writes,
 * partial sends and option parsing, over TCP or a connected socket pair. A test usually builds a
 * message with Sample, puts it or hand-made bytes in at one end and checks the return code, the
 * message and the API trace at the other. Transport options are shared by the whole process, so a
 * test copies the current ones, changes a field and sets them before the call under test; the
 * fixture puts the old ones back. Descriptors handed to the fixture are closed in its destructor.
 */
#include "protocol/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/log_capture.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"
#include "protocol/return_codes.h"
#include "protocol_test_util.h"

namespace {

using prototest::SocketPair;
using prototest::WriteRaw;

// Restores the transport options and gives the API trace at level 1.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be taken before a test body changes the options, since TearDown restores exactly this
    // copy for the tests that follow.
    saved_ = spch_transport_options();
    LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::API].mask, 1);
    cap_.clear();
  }
  void TearDown() override { spch_set_transport_options(saved_); }

  // A listening socket on a dynamic port, with the port.
  int Listen(int* port) {
    *port = kSpchDynamicPort;
    int s = spch_socket_create(port);
    if (s >= 0) fds_.push_back(s);
    return s;
  }
  // Takes ownership of a valid descriptor and passes any value through, so a caller can still
  // assert on a negative result. A descriptor kept here must not be closed by the test as well, or
  // the destructor would close that number a second time.
  int Keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  ~Transport() override {
    for (int fd : fds_) close(fd);
  }

  // Members are built in this order and destroyed in reverse, so holder_ exists before the log
  // helpers and outlives them.
  Morvind holder_;
  prototest::ScopedLogLevels levels_;
  fixtures::LogCapture cap_;
  std::vector<int> fds_;

 private:
  TransportOptions saved_;
};

// Builds a well-formed message of kMsgHeaderSize + data_size bytes; with the 116-byte header,
// Sample(300) declares a length of 416. Only the magic, the length and the type of the header are
// filled in here.
SpchMsgPtr Sample(uint32_t data_size, int32_t type = 62) {
  SpchMsgPtr msg = make_spch_msg_with_data_area(data_size);
  std::memcpy(msg->bytes(), kMsgMagic, 4);
  msg->SetU32(msg_hdr::kLength, kMsgHeaderSize + data_size);
  msg->SetU32(msg_hdr::kType, static_cast<uint32_t>(type));
  // The pattern wraps after 255, so data byte 256 is 0 again; bytes lost or shifted by less than
  // 256 places show up in a comparison.
  for (uint32_t i = 0; i < data_size; ++i) msg->SetU8(kMsgHeaderSize + i, static_cast<uint8_t>(i));
  return msg;
}

std::string LocalAddress(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return text;
}

// Close-on-exec is a descriptor flag and non-blocking a file status flag, hence the two different
// fcntl queries. nodelay starts at 0, so a getsockopt that stores nothing fails the check.
void ExpectTransportFlags(int fd) {
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK) << fd;
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
  EXPECT_NE(nodelay, 0) << fd;
}

TEST_F(Transport, DynamicPortOnTheLoopbackAddressByDefault) {
  int port = 0;
  int s = Listen(&port);
  ASSERT_GE(s, 0);
  EXPECT_GT(port, 0);
  EXPECT_EQ(LocalAddress(s), "127.0.0.1");
  ExpectTransportFlags(s);
  int reuse = 0;
  socklen_t len = sizeof reuse;
  getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
  EXPECT_NE(reuse, 0);

  // Changes one field of a copy, so the other options keep their values. The new setting applies
  // to the socket created after it; the first listener is still open, and the second asks for a
  // dynamic port of its own.
  TransportOptions all = spch_transport_options();
  all.listen_all_addresses = true;
  spch_set_transport_options(all);
  int port2 = 0;
  int s2 = Listen(&port2);
  ASSERT_GE(s2, 0);
  EXPECT_EQ(LocalAddress(s2), "0.0.0.0");
}

TEST_F(Transport, MessagesTravelBothWaysOverTcp) {
  int port = 0;
  int listener = Listen(&port);
  ASSERT_GE(listener, 0);
  std::string path = std::to_string(port) + "@localhost";
  int client = Keep(spch_socket_connect(path.c_str()));
  ASSERT_GE(client, 0);
  // One thread can play both ends because the kernel completes the handshake from the listen queue
  // before accept is called. Waiting for the listener to become readable ensures that accept finds
  // the connection.
  ASSERT_TRUE(prototest::Readable(listener));
  int server = Keep(spch_socket_accept(listener));
  ASSERT_GE(server, 0);
  ExpectTransportFlags(client);
  // The accepted socket is checked separately because on Linux accept does not pass on the
  // listener's non-blocking flag.
  ExpectTransportFlags(server);

  SpchMsgPtr out = Sample(300);
  EXPECT_EQ(spch_socket_write(client, out.get(), kSockFramed), 0);
  SpchMsgPtr in = prototest::ReadOne(server);
  ASSERT_TRUE(in);
  EXPECT_EQ(prototest::Wire(*in), prototest::Wire(*out));
  // 116 header bytes and 300 data bytes: the block that was read into is exactly as large as the
  // message.
  EXPECT_EQ(in->capacity(), 416u);

  // No data area, so the smallest message, a bare header of 116 bytes, also makes the trip, this
  // time from server to client and with the alternative framing argument.
  SpchMsgPtr back = Sample(0, 54);
  EXPECT_EQ(spch_socket_write(server, back.get(), kSockFramedAlt), 0);
  SpchMsgPtr reply = prototest::ReadOne(client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->length(), 116u);
  EXPECT_EQ(reply->type(), 54u);
}

// The refusals cover a missing '@', a null path, an empty host, a port that is not a number and a
// port above 65535. They share one return code, so the logged text tells which path was reported.
TEST_F(Transport, MalformedConnectPathsAreRefused) {
  struct Case {
    const char* path;
    const char* logged;
  } cases[] = {
      {"localhost", "specified path 'localhost' is not of form port@host."},
      {nullptr, "specified path '<null>' is not of form port@host."},
      {"4000@", "specified path '4000@' is not of form port@host."},
      {"x@localhost", "specified path 'x@localhost' is not of form port@host."},
      {"99999@localhost", "specified path '99999@localhost' is not of form port@host."},
  };
  for (const auto& c : cases) {
    // Without this, a line logged for an earlier case could satisfy the check of a later one.
    cap_.clear();
    EXPECT_EQ(spch_socket_connect(c.path), TQ_RC_ENOCONN) << (c.path ? c.path : "null");
    EXPECT_TRUE(cap_.Contains(c.logged)) << c.logged;
  }
  std::string long_host = "4000@" + std::string(80, 'h');
  EXPECT_EQ(spch_socket_connect(long_host.c_str()), TQ_RC_ENOCONN);
}

TEST_F(Transport, ConnectToAClosedPortFails) {
  int port = kSpchDynamicPort;
  // Created directly and not through Listen, because the fixture would close the descriptor again
  // at the end. The bind yields a port number that no longer has a listener once the socket is
  // closed.
  int s = spch_socket_create(&port);
  ASSERT_GE(s, 0);
  close(s);
  std::string path = std::to_string(port) + "@127.0.0.1";
  EXPECT_EQ(spch_socket_connect(path.c_str()), TQ_RC_ENOCONN);
  EXPECT_TRUE(cap_.Contains("Failed to connect on path " + path));
}

TEST_F(Transport, NothingPendingReturnsNoMessageAtOnce) {
  SocketPair pair;
  // Starts out non-null on purpose: the read has to clear the pointer when it has no message to
  // give.
  SpchMsgPtr msg = Sample(0);
  EXPECT_EQ(spch_socket_read(pair.b(), &msg, kSockFramed), TQ_RC_ENOMSG);
  EXPECT_FALSE(msg);
  EXPECT_TRUE(cap_.Contains("recv_select: recv on socket " + std::to_string(pair.b()) +
                            " would block, returning no message."));
  // An invalid descriptor is reported as a lost connection, which keeps it apart from a live
  // socket that is merely idle.
  EXPECT_EQ(spch_socket_read(-1, &msg, kSockFramed), TQ_RC_ENOCONN);
}

TEST_F(Transport, BadMagicIsRefusedAndLogged) {
  SocketPair pair;
  // 0x74 is 116, a valid length for a bare header, so the magic is the only thing wrong with these
  // eight bytes.
  ASSERT_TRUE(WriteRaw(pair.a(), "ABCD\x74\0\0\0", 8));
  SpchMsgPtr msg;
  EXPECT_EQ(spch_socket_read(pair.b(), &msg, kSockFramed), TQ_RC_EUNKMSG);
  EXPECT_FALSE(msg);
  EXPECT_TRUE(cap_.Contains("sock_read: Read invalid message id ABCD from socket"));
}

TEST_F(Transport, PeerClosingMidMessageGivesNoConnection) {
  SocketPair pair;
  // Four magic bytes, the length 200 in little-endian order and two more bytes. After the
  // eight-byte prefix 192 bytes are due and 2 arrive, which gives the "2 of 192" in the log.
  uint8_t head[10] = {'Y', 'Q', '8', '0', 200, 0, 0, 0, 1, 2};
  ASSERT_TRUE(WriteRaw(pair.a(), head, sizeof head));
  pair.CloseA();
  SpchMsgPtr msg;
  EXPECT_EQ(spch_socket_read(pair.b(), &msg, kSockFramed), TQ_RC_ENOCONN);
  EXPECT_FALSE(msg);
  EXPECT_TRUE(cap_.Contains("not connected after reading 2 of 192 bytes."));
  EXPECT_TRUE(cap_.Contains("sock_read: Unable to read rest of message from socket"));
}

TEST_F(Transport, DeclaredLengthsOutsideTheBoundsAreRefused) {
  TransportOptions small = spch_transport_options();
  small.max_message_bytes = 4096;
  spch_set_transport_options(small);
  // 115 is one below the header size and 4097 one above the limit set here; the other values lie
  // further out. Eight bytes are enough for the refusal, so the length is judged before the rest
  // is awaited.
  for (uint32_t length : {0u, 8u, 115u, 4097u, 0xFFFFFFFFu}) {
    SocketPair pair;
    uint8_t head[8] = {'Y', 'Q', '8', '0'};
    wire::StoreU32(head + 4, length);
    ASSERT_TRUE(WriteRaw(pair.a(), head, sizeof head));
    SpchMsgPtr msg;
    EXPECT_EQ(spch_socket_read(pair.b(), &msg, kSockFramed), TQ_RC_EMSGSIZE) << length;
    EXPECT_FALSE(msg);
  }
  EXPECT_TRUE(cap_.Contains("sock_read: Invalid message length 115 from socket"));
  SocketPair pair;
  // 3980 data bytes plus the header make exactly 4096, showing that the limit itself is still
  // accepted.
  SpchMsgPtr ok = Sample(4096 - 116);
  ASSERT_EQ(spch_socket_write(pair.a(), ok.get(), kSockFramed), 0);
  SpchMsgPtr msg;
  EXPECT_EQ(spch_socket_read(pair.b(), &msg, kSockFramed), 0);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 4096u);
}

TEST_F(Transport, MessageThatHasBegunIsAwaitedPieceByPiece) {
  SocketPair pair;
  SpchMsgPtr out = Sample(1000);
  std::vector<uint8_t> bytes = prototest::Wire(*out);
  // These four bytes make the message count as begun, so the read waits for the remainder instead
  // of returning TQ_RC_ENOMSG.
  ASSERT_TRUE(WriteRaw(pair.a(), bytes.data(), 4));  // only the magic so far
  std::thread writer([&] {
    WriteRaw(pair.a(), bytes.data() + 4, 100);
    // The second cut falls at byte 104, inside the 116-byte header, so the reader has to join
    // pieces in the header as well as in the data.
    WriteRaw(pair.a(), bytes.data() + 104, bytes.size() - 104);
  });
  SpchMsgPtr in;
  int rc = spch_socket_read(pair.b(), &in, kSockFramed);
  // The join comes before the assertions: a failing ASSERT leaves the function, and destroying a
  // thread that is still joinable ends the process.
  writer.join();
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(in);
  EXPECT_EQ(prototest::Wire(*in), bytes);
}

TEST_F(Transport, LargeMessageComesWholeThroughTheGrowingBuffer) {
  SocketPair pair;
  SpchMsgPtr out = Sample(300000);
  std::vector<uint8_t> bytes = prototest::Wire(*out);
  int written = -1;
  // The writer has its own thread because 300116 bytes may not fit in the socket's buffers, and it
  // then needs a reader at work to finish. written is read only after the join, so the two threads
  // never touch it at once.
  std::thread writer([&] { written = spch_socket_write(pair.a(), out.get(), kSockFramed); });
  SpchMsgPtr in;
  int rc = prototest::Readable(pair.b()) ? spch_socket_read(pair.b(), &in, kSockFramed) : -1;
  writer.join();
  EXPECT_EQ(written, 0);
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(in);
  EXPECT_EQ(prototest::Wire(*in), bytes);
}

// The arguments are the present capacity and the declared length, and the result is the smaller of
// the doubled capacity and the length. From 2^23 with a length of 2^23 + 5 it is the length.
// Doubling 0x90000000 would not fit in 32 bits, so that case must also end at the length and not
// wrap to 0x20000000.
TEST_F(Transport, ReadCapacityDoublesFromTheFirstSizeUpToTheLength) {
  EXPECT_EQ(spch_read_capacity(0, 1u << 24), kReadFirstBytes);
  EXPECT_EQ(spch_read_capacity(kReadFirstBytes, 1u << 24), 2 * kReadFirstBytes);
  EXPECT_EQ(spch_read_capacity(1u << 23, 1u << 24), 1u << 24);
  EXPECT_EQ(spch_read_capacity(1u << 23, (1u << 23) + 5), (1u << 23) + 5);
  EXPECT_EQ(spch_read_capacity(0, 200), 200u);
  EXPECT_EQ(spch_read_capacity(0x90000000u, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

// A partial send is a success: the call returns 0 and reports the amount in sent, even when that
// amount is 0. Callers therefore have to look at sent, and only a dead or invalid socket gives
// kSockFailed.
TEST_F(Transport, SendSomeTakesWhatFitsWithoutWaiting) {
  SocketPair pair;
  std::vector<uint8_t> big(4u << 20, 0x33);
  uint32_t sent = 0;
  EXPECT_EQ(spch_socket_send_some(pair.a(), big.data(), static_cast<uint32_t>(big.size()), &sent),
            0);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, big.size());
  EXPECT_EQ(spch_socket_send_some(pair.a(), big.data(), 100, &sent), 0);
  EXPECT_EQ(sent, 0u) << "a full socket takes nothing";
  pair.CloseB();
  EXPECT_EQ(spch_socket_send_some(pair.a(), big.data(), 100, &sent), kSockFailed);
  EXPECT_EQ(spch_socket_send_some(-1, big.data(), 100, &sent), kSockFailed);
}

TEST_F(Transport, RestOfAMessageThatNeverComesTimesOut) {
  TransportOptions quick = spch_transport_options();
  // With no time allowed for the next piece, the wait ends at once and the test needs no sleep.
  quick.piece_timeout_ms = 0;
  spch_set_transport_options(quick);
  SocketPair pair;
  // Declares 0x80 = 128 bytes and delivers 8. The peer stays open, so the result is TQ_RC_ENOMSG
  // and not the TQ_RC_ENOCONN of a closed connection.
  ASSERT_TRUE(WriteRaw(pair.a(), "YQ80\x80\0\0\0", 8));
  SpchMsgPtr msg;
  EXPECT_EQ(spch_socket_read(pair.b(), &msg, kSockFramed), TQ_RC_ENOMSG);
  EXPECT_FALSE(msg);
  EXPECT_TRUE(cap_.Contains("timed out, returning no message."));
}

TEST_F(Transport, WriteToAGonePeerFailsWithoutKillingTheProcess) {
  SocketPair pair;
  pair.CloseB();
  SpchMsgPtr msg = Sample(10);
  // Sending to a closed peer normally raises SIGPIPE, whose default action ends the process;
  // getting a return value at all is part of what is checked.
  EXPECT_EQ(spch_socket_write(pair.a(), msg.get(), kSockFramed), kSockFailed);
  EXPECT_TRUE(cap_.Contains("sock_write: send error"));
  EXPECT_EQ(spch_socket_write(-1, msg.get(), kSockFramed), kSockFailed);
}

TEST_F(Transport, WriteRefusesAMessageWhoseLengthDoesNotFitItsBlock) {
  SocketPair pair;
  SpchMsgPtr msg = Sample(4);
  // The block holds 116 + 4 = 120 bytes, so a length of 500 reaches past its end, while the 0
  // below is smaller than the header.
  msg->SetU32(msg_hdr::kLength, 500);
  EXPECT_EQ(spch_socket_write(pair.a(), msg.get(), kSockFramed), kSockFailed);
  msg->SetU32(msg_hdr::kLength, 0);
  EXPECT_EQ(spch_socket_write(pair.a(), msg.get(), kSockFramed), kSockFailed);
  SpchMsgPtr none;
  // The empty peer proves that both messages were refused before a single byte was sent.
  EXPECT_EQ(spch_socket_read(pair.b(), &none, kSockFramed), TQ_RC_ENOMSG);
}

TEST_F(Transport, WriteToAPeerThatStopsReadingGivesUpAfterTheTimeout) {
  TransportOptions quick = spch_transport_options();
  quick.write_timeout_ms = 0;
  spch_set_transport_options(quick);
  SocketPair pair;
  // Nobody reads from the other end, so 8 MiB fills the buffers, and a write timeout of 0 then
  // gives up without delay.
  SpchMsgPtr big = Sample(8u << 20);
  EXPECT_EQ(spch_socket_write(pair.a(), big.get(), kSockFramed), kSockFailed);
  EXPECT_TRUE(cap_.Contains("sock_write: timed out on socket"));
}

// Only "true" switches the flag on; "yes" leaves it off. Numbers are clamped: a message limit of
// 10 rises to 4096 and 99999999999, too large for 32 bits, drops to 2^30, while the queue stays
// between 64 KiB and 2 GiB. Text that is not a number, or a missing stanza, gives the defaults of
// 16 MiB and 64 MiB.
TEST_F(Transport, OptionsComeFromTheServicesStanza) {
  constexpr uint32_t kQueue = 64u << 20;
  struct Case {
    const char* text;
    bool all;
    uint32_t max;
    uint32_t queue;
  } cases[] = {
      {"services:\n\tlisten_all_addresses = true\n\tmax_message_bytes = 65536\n", true, 65536,
       kQueue},
      {"services:\n\tlisten_all_addresses = yes\n", false, 16u << 20, kQueue},
      {"services:\n\tmax_message_bytes = 10\n", false, 4096, kQueue},
      {"services:\n\tmax_message_bytes = 99999999999\n", false, 1u << 30, kQueue},
      {"services:\n\tmax_message_bytes = many\n", false, 16u << 20, kQueue},
      {"services:\n\tmax_output_queue_bytes = 1000000\n", false, 16u << 20, 1000000},
      {"services:\n\tmax_output_queue_bytes = 1\n", false, 16u << 20, 64u << 10},
      {"services:\n\tmax_output_queue_bytes = 99999999999\n", false, 16u << 20, 1u << 31},
      {"services:\n\tmax_output_queue_bytes = lots\n", false, 16u << 20, kQueue},
      {"defaults:\n\tx = 1\n", false, 16u << 20, kQueue},
  };
  for (const auto& c : cases) {
    Stanza config;
    // open gets a modifiable copy, since c.text points to a string literal.
    std::string image = c.text;
    ASSERT_EQ(config.open("engine.cfg", static_cast<int>(image.size()), image.data()), 0);
    TransportOptions o = LoadTransportOptions(config);
    EXPECT_EQ(o.listen_all_addresses, c.all) << c.text;
    EXPECT_EQ(o.max_message_bytes, c.max) << c.text;
    EXPECT_EQ(o.max_output_queue_bytes, c.queue) << c.text;
  }
}

}  // namespace

#include "server/mailman_reader.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <vector>

#include "protocol/return_codes.h"
#include "protocol/socket.h"

namespace {

class MessageReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_), 0);
  }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  void Put(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t count) {
    ASSERT_EQ(write(fds_[1], bytes.data() + from, count), static_cast<ssize_t>(count));
  }
  MessageReader::Step Read(SpchMsgPtr* out) { return reader_.Read(fds_[0], out, &code_, &errno_); }

  // A message of type with data_bytes of pattern after the header.
  static std::vector<uint8_t> Message(uint32_t type, uint32_t data_bytes) {
    std::vector<uint8_t> m(116 + data_bytes, 0xAB);
    std::memcpy(m.data(), "YQ80", 4);
    wire::StoreU32(m.data() + 4, static_cast<uint32_t>(m.size()));
    wire::StoreU32(m.data() + 8, type);
    return m;
  }

  int fds_[2] = {-1, -1};
  MessageReader reader_;
  int code_ = 0;
  int errno_ = 0;
};

TEST_F(MessageReaderTest, PiecesAreAssembledAndOnlyOneMessageIsTakenPerRead) {
  std::vector<uint8_t> first = Message(6, 20);
  std::vector<uint8_t> second = Message(7, 0);
  SpchMsgPtr msg;
  EXPECT_EQ(Read(&msg), MessageReader::Step::kNothing);
  EXPECT_FALSE(reader_.Begun());

  const std::size_t cuts[] = {2, 6, 60, first.size()};
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    Put(first, at, cut - at);
    at = cut;
    if (cut < first.size()) {
      EXPECT_EQ(Read(&msg), MessageReader::Step::kProgress) << cut;
      EXPECT_TRUE(reader_.Begun());
    }
  }
  Put(second, 0, second.size());
  ASSERT_EQ(Read(&msg), MessageReader::Step::kMessage);
  EXPECT_EQ(msg->type(), 6u);
  EXPECT_EQ(msg->length(), first.size());
  EXPECT_EQ(msg->bytes()[116], 0xAB);
  ASSERT_EQ(Read(&msg), MessageReader::Step::kMessage);
  EXPECT_EQ(msg->type(), 7u);
  EXPECT_EQ(Read(&msg), MessageReader::Step::kNothing);
}

TEST_F(MessageReaderTest, BrokenStreamsFailWithTheirCodes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  };
  std::vector<uint8_t> short_length = Message(6, 0);
  wire::StoreU32(short_length.data() + 4, 100);
  std::vector<uint8_t> huge = Message(6, 0);
  wire::StoreU32(huge.data() + 4, spch_transport_options().max_message_bytes + 1);
  const std::vector<Case> cases = {
      {"bad magic", {'X', 'Q', '8', '0', 0, 0, 0, 0}, TQ_RC_EUNKMSG},
      {"length below the header", short_length, TQ_RC_EMSGSIZE},
      {"length above the maximum", huge, TQ_RC_EMSGSIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.bytes, 0, 8);
    SpchMsgPtr msg;
    EXPECT_EQ(Read(&msg), MessageReader::Step::kFailed);
    EXPECT_EQ(code_, c.code);
    EXPECT_FALSE(reader_.Begun());
    // Drain what is left for the next case.
    char junk[256];
    while (read(fds_[0], junk, sizeof junk) > 0) {
    }
  }
  Put(Message(6, 0), 0, 50);
  SpchMsgPtr msg;
  EXPECT_EQ(Read(&msg), MessageReader::Step::kProgress);
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(Read(&msg), MessageReader::Step::kFailed);
  EXPECT_EQ(code_, TQ_RC_ENOCONN);
}

TEST_F(MessageReaderTest, MessagesThatCameTogetherAreHandedOutOneByOne) {
  std::vector<uint8_t> all;
  for (uint32_t type : {6u, 7u, 8u}) {
    std::vector<uint8_t> m = Message(type, type * 3);
    all.insert(all.end(), m.begin(), m.end());
  }
  std::vector<uint8_t> tail = Message(9, 40);
  all.insert(all.end(), tail.begin(), tail.begin() + 20);  // a piece of a fourth
  Put(all, 0, all.size());
  for (uint32_t type : {6u, 7u, 8u}) {
    SpchMsgPtr msg;
    ASSERT_EQ(Read(&msg), MessageReader::Step::kMessage) << type;
    EXPECT_EQ(msg->type(), type);
    EXPECT_EQ(msg->length(), 116 + type * 3);
    EXPECT_EQ(reader_.Ready(), type != 8u) << "the next whole one is held";
  }
  EXPECT_TRUE(reader_.Begun());
  SpchMsgPtr msg;
  EXPECT_EQ(Read(&msg), MessageReader::Step::kNothing);
  Put(tail, 20, tail.size() - 20);
  ASSERT_EQ(Read(&msg), MessageReader::Step::kMessage);
  EXPECT_EQ(msg->type(), 9u);
  EXPECT_FALSE(reader_.Begun());
  EXPECT_FALSE(reader_.Ready());
}

TEST_F(MessageReaderTest, HugeDeclaredLengthCostsMemoryOnlyAsItsBytesCome) {
  uint32_t declared = spch_transport_options().max_message_bytes;
  std::vector<uint8_t> head = Message(6, 0);
  wire::StoreU32(head.data() + 4, declared);
  Put(head, 0, head.size());
  SpchMsgPtr msg;
  EXPECT_EQ(Read(&msg), MessageReader::Step::kProgress);
  EXPECT_LE(reader_.Reserved(), kReadFirstBytes) << "nothing near the declared length yet";

  // Feed a writer's worth at a time: the buffer stays within twice what
  // came (and the first size).
  std::vector<uint8_t> chunk(64u << 10, 0xCD);
  uint64_t came = head.size();
  for (int i = 0; i < 8; ++i) {
    ssize_t n = write(fds_[1], chunk.data(), chunk.size());
    ASSERT_GT(n, 0);
    came += static_cast<uint64_t>(n);
    while (Read(&msg) == MessageReader::Step::kProgress) {
    }
    EXPECT_LE(reader_.Reserved(), std::max<uint64_t>(2 * came, kReadFirstBytes)) << came;
  }
  reader_.Reset();
  EXPECT_EQ(reader_.Reserved(), 0u);
}

TEST_F(MessageReaderTest, LargeMessageIsWholeAndItsBufferGoesWithIt) {
  std::vector<uint8_t> big = Message(6, 200000);
  for (std::size_t i = 116; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  std::size_t at = 0;
  SpchMsgPtr msg;
  MessageReader::Step step = MessageReader::Step::kNothing;
  while (step != MessageReader::Step::kMessage && step != MessageReader::Step::kFailed) {
    if (at < big.size()) {
      ssize_t n = write(fds_[1], big.data() + at, big.size() - at);
      if (n > 0) at += static_cast<std::size_t>(n);
    }
    step = Read(&msg);
  }
  ASSERT_EQ(step, MessageReader::Step::kMessage);
  EXPECT_EQ(std::vector<uint8_t>(msg->bytes(), msg->bytes() + msg->length()), big);
  EXPECT_EQ(reader_.Reserved(), 0u) << "a large buffer is not kept";
}

// A peer on a socket pair whose reader is bounded (or the mailbox's,
// which is not).
struct BoundPeer {
  explicit BoundPeer(MessageReader::Bound bound = MessageReader::Bound::kShared) : reader(bound) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    int big = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  }
  ~BoundPeer() {
    close(fds[0]);
    close(fds[1]);
  }
  BoundPeer(const BoundPeer&) = delete;
  BoundPeer& operator=(const BoundPeer&) = delete;

  // Sends the first count bytes of a message declared at declared bytes
  // (count 0: the rest of it after what went before), and reads them; the
  // last step.
  MessageReader::Step Send(uint32_t declared, uint32_t count) {
    std::vector<uint8_t> m(declared, 0x5A);
    std::memcpy(m.data(), "YQ80", 4);
    wire::StoreU32(m.data() + 4, declared);
    const uint32_t from = count == 0 ? sent : 0;
    const uint32_t to = count == 0 ? declared : count;
    EXPECT_EQ(write(fds[1], m.data() + from, to - from), static_cast<ssize_t>(to - from));
    sent = to;
    return Read();
  }
  MessageReader::Step Read() {
    MessageReader::Step step;
    do {
      step = reader.Read(fds[0], &msg, &code, &error_number);
    } while (step == MessageReader::Step::kProgress);
    return step;
  }
  // Bytes the peer sent that the reader has not taken.
  int Unread() const {
    int n = 0;
    EXPECT_EQ(ioctl(fds[0], FIONREAD, &n), 0);
    return n;
  }
  int fds[2] = {-1, -1};
  MessageReader reader;
  SpchMsgPtr msg;
  uint32_t sent = 0;
  int code = 0;
  int error_number = 0;
};

class MessageReaderBound : public ::testing::Test {
 protected:
  static constexpr uint32_t kLargest = 64u << 10;
  static constexpr uint32_t kMost = kLargest - 100;
  void SetUp() override {
    TransportOptions small = saved_;
    small.max_message_bytes = kLargest;
    spch_set_transport_options(small);
    before_ = MessageReader::SharedHeld();
  }
  void TearDown() override {
    EXPECT_EQ(MessageReader::SharedHeld(), before_) << "every reservation was given back";
    EXPECT_EQ(MessageReader::SharedWaiting(), 0u);
    spch_set_transport_options(saved_);
  }
  uint64_t Held() const { return MessageReader::SharedHeld() - before_; }

  const TransportOptions saved_ = spch_transport_options();
  uint64_t before_ = 0;
};

// Three times the largest message: one of the largest size, and smaller
// ones past the first buffer, get through while two peers hold unfinished
// messages of the largest size; what needs more waits (nothing is read
// and nothing is dropped) until a reservation comes back.
TEST_F(MessageReaderBound, TwoUnfinishedLargestMessagesLeaveRoomAndTheNextPeerWaits) {
  ASSERT_EQ(MessageReader::SharedBound(), 3u * kLargest);
  BoundPeer a;
  BoundPeer b;
  EXPECT_EQ(a.Send(kLargest, kMost), MessageReader::Step::kNothing);
  EXPECT_EQ(b.Send(kLargest, kMost), MessageReader::Step::kNothing);
  EXPECT_EQ(Held(), 2u * kLargest) << "each holds its declared length";

  BoundPeer third;
  ASSERT_EQ(third.Send(20u << 10, 20u << 10), MessageReader::Step::kMessage);
  EXPECT_EQ(third.msg->length(), 20u << 10);
  ASSERT_EQ(third.Send(kLargest, kLargest), MessageReader::Step::kMessage);
  EXPECT_EQ(Held(), 2u * kLargest) << "a finished message gives its room back";

  BoundPeer c;
  EXPECT_EQ(c.Send(kLargest, kMost), MessageReader::Step::kNothing);
  EXPECT_EQ(Held(), 3u * kLargest);

  // Full: the next peer that must grow waits with its first buffer.
  BoundPeer d;
  EXPECT_EQ(d.Send(kLargest, kMost), MessageReader::Step::kPaused);
  EXPECT_TRUE(d.reader.Paused());
  EXPECT_TRUE(d.reader.Begun());
  EXPECT_LE(d.reader.Reserved(), kReadFirstBytes);
  EXPECT_EQ(MessageReader::SharedWaiting(), 1u);
  const int unread = d.Unread();
  EXPECT_GT(unread, 0);
  EXPECT_EQ(d.Read(), MessageReader::Step::kPaused);
  EXPECT_EQ(d.Unread(), unread) << "a waiting reader reads nothing";

  // The mailbox's reader takes a message of the largest size regardless.
  BoundPeer mailbox(MessageReader::Bound::kNone);
  EXPECT_EQ(mailbox.Send(kLargest, kLargest), MessageReader::Step::kMessage);

  // A finishes: D is let in at once and reads on.
  EXPECT_EQ(a.Send(kLargest, 0), MessageReader::Step::kMessage);
  EXPECT_FALSE(d.reader.Paused());
  EXPECT_EQ(Held(), 3u * kLargest);
  EXPECT_EQ(d.Read(), MessageReader::Step::kNothing);
  EXPECT_EQ(d.Unread(), 0);
  EXPECT_EQ(d.Send(kLargest, 0), MessageReader::Step::kMessage);
  EXPECT_EQ(d.msg->length(), kLargest);
  b.reader.Reset();
  c.reader.Reset();
}

// Readers are let in in the order they came to wait: a small message that
// would fit does not pass a large one that waits, so no waiter starves.
TEST_F(MessageReaderBound, WaitersAreLetInInTheOrderTheyCame) {
  BoundPeer a;
  BoundPeer b;
  BoundPeer c;
  for (BoundPeer* p : {&a, &b}) EXPECT_EQ(p->Send(kLargest, kMost), MessageReader::Step::kNothing);
  EXPECT_EQ(c.Send(40u << 10, 30u << 10), MessageReader::Step::kNothing);
  BoundPeer large;
  EXPECT_EQ(large.Send(kLargest, kMost), MessageReader::Step::kPaused);
  BoundPeer small;
  EXPECT_EQ(small.Send(20u << 10, 20u << 10), MessageReader::Step::kPaused)
      << "room for it, but the large one came first";
  EXPECT_EQ(MessageReader::SharedWaiting(), 2u);

  // C gives back 40 KiB: the large one fits and takes it all.
  EXPECT_EQ(c.Send(40u << 10, 0), MessageReader::Step::kMessage);
  EXPECT_FALSE(large.reader.Paused());
  EXPECT_TRUE(small.reader.Paused());
  EXPECT_EQ(Held(), 3u * kLargest);
  // A gives back its 64 KiB: the small one's turn.
  a.reader.Reset();
  EXPECT_FALSE(small.reader.Paused());
  EXPECT_EQ(small.Read(), MessageReader::Step::kMessage);
  EXPECT_EQ(large.Send(kLargest, 0), MessageReader::Step::kMessage);
  b.reader.Reset();
}

// A waiting reader keeps its place when moved (a connecting peer's reader
// goes to its client), and leaves the queue when reset or destroyed, which
// lets the next one in.
TEST_F(MessageReaderBound, AWaitingReaderKeepsItsPlaceWhenMovedAndLeavesWhenItGoes) {
  auto a = std::make_unique<BoundPeer>();
  auto b = std::make_unique<BoundPeer>();
  BoundPeer c;
  for (BoundPeer* p : {a.get(), b.get(), &c})
    EXPECT_EQ(p->Send(kLargest, kMost), MessageReader::Step::kNothing);
  BoundPeer first;
  BoundPeer second;
  BoundPeer third;
  for (BoundPeer* p : {&first, &second, &third})
    EXPECT_EQ(p->Send(kLargest, kMost), MessageReader::Step::kPaused);

  MessageReader moved = std::move(first.reader);
  EXPECT_FALSE(first.reader.Paused());
  EXPECT_TRUE(moved.Paused());
  EXPECT_EQ(MessageReader::SharedWaiting(), 3u);
  second.reader.Reset();  // leaves the queue; nothing else changes
  EXPECT_EQ(MessageReader::SharedWaiting(), 2u);

  a.reset();  // destroyed with its reservation
  EXPECT_FALSE(moved.Paused()) << "the moved reader was first";
  EXPECT_TRUE(third.reader.Paused());
  moved = MessageReader();  // gives back what it was let in with
  EXPECT_FALSE(third.reader.Paused());
  EXPECT_EQ(Held(), 3u * kLargest);
  b.reset();
  c.reader.Reset();
  third.reader.Reset();
}

}  // namespace

#include "server/mailman_reader.h"

#include <gtest/gtest.h>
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

// Readers of outside peers share one bound, twice the largest message:
// two peers may each hold an unfinished message of the largest size, a
// third that needs more than its first buffer is refused and reset, and
// what a reader gives back (a message completed, a reader reset, moved or
// destroyed) is free for the others. The mailbox's reader is not bounded.
TEST(MessageReaderBound, UnfinishedMessagesShareTwiceTheLargestMessage) {
  const TransportOptions saved = spch_transport_options();
  TransportOptions small = saved;
  small.max_message_bytes = 64u << 10;
  spch_set_transport_options(small);
  ASSERT_EQ(MessageReader::SharedBound(), 128u << 10);
  const uint64_t before = MessageReader::SharedHeld();

  struct Peer {
    explicit Peer(MessageReader::Bound bound = MessageReader::Bound::kShared) : reader(bound) {
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
      int big = 1 << 20;
      setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
      setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
    ~Peer() {
      close(fds[0]);
      close(fds[1]);
    }
    // Sends count bytes of a message declared at the largest size, and
    // reads them; the last step.
    MessageReader::Step Send(uint32_t count) {
      std::vector<uint8_t> m(count, 0x5A);
      std::memcpy(m.data(), "YQ80", 4);
      wire::StoreU32(m.data() + 4, spch_transport_options().max_message_bytes);
      EXPECT_EQ(write(fds[1], m.data(), m.size()), static_cast<ssize_t>(m.size()));
      return Read();
    }
    MessageReader::Step Read() {
      MessageReader::Step step;
      do {
        step = reader.Read(fds[0], &msg, &code, &error_number);
      } while (step == MessageReader::Step::kProgress);
      return step;
    }
    int fds[2] = {-1, -1};
    MessageReader reader;
    SpchMsgPtr msg;
    int code = 0;
    int error_number = 0;
  };

  const uint32_t most = (64u << 10) - 100;  // past half: the whole size is held
  auto a = std::make_unique<Peer>();
  Peer b;
  EXPECT_EQ(a->Send(most), MessageReader::Step::kNothing);
  EXPECT_EQ(b.Send(most), MessageReader::Step::kNothing);
  EXPECT_EQ(MessageReader::SharedHeld() - before, 128u << 10);

  Peer c;
  EXPECT_EQ(c.Send(20u << 10), MessageReader::Step::kOverBound);
  EXPECT_EQ(c.code, TQ_RC_ENOMEM);
  EXPECT_EQ(c.reader.Reserved(), 0u);
  EXPECT_FALSE(c.reader.Begun());
  EXPECT_EQ(MessageReader::SharedHeld() - before, 128u << 10);

  // The mailbox's reader takes a message of the largest size regardless.
  Peer mailbox(MessageReader::Bound::kNone);
  EXPECT_EQ(mailbox.Send(64u << 10), MessageReader::Step::kMessage);

  // A completes its message: its buffer goes, and another may grow.
  std::vector<uint8_t> rest(100, 0x5A);
  ASSERT_EQ(write(a->fds[1], rest.data(), rest.size()), 100);
  EXPECT_EQ(a->Read(), MessageReader::Step::kMessage);
  EXPECT_EQ(MessageReader::SharedHeld() - before, 64u << 10);
  Peer d;
  EXPECT_EQ(d.Send(most), MessageReader::Step::kNothing);
  EXPECT_EQ(MessageReader::SharedHeld() - before, 128u << 10);

  // The charge follows a moved reader and ends with it.
  MessageReader moved = std::move(d.reader);
  EXPECT_EQ(d.reader.Reserved(), 0u);
  EXPECT_EQ(MessageReader::SharedHeld() - before, 128u << 10);
  moved = MessageReader();
  EXPECT_EQ(MessageReader::SharedHeld() - before, 64u << 10);
  b.reader.Reset();
  a.reset();
  EXPECT_EQ(MessageReader::SharedHeld(), before);
  spch_set_transport_options(saved);
}

}  // namespace

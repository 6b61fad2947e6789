#include "server/mailman_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

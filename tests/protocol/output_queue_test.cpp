/*
 * Exercises an output queue against a real non-blocking socket pair. Each test brings the pair
 * into one state (full, partly drained or closed at the far end) and then compares the result of
 * SendTo with what is left in the queue. The bytes that filled the socket must be drained from the
 * other end before queued bytes can move.
 */
#include "fixtures/socket_fill.h"
#include "protocol/output_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <vector>

#include "protocol_test_util.h"

namespace {

using prototest::SocketPair;


// A short result means that read() met end of stream or an error before count bytes came, so
// callers check the size.
std::vector<uint8_t> Drain(int b, std::size_t count) {
  std::vector<uint8_t> got(count);
  std::size_t at = 0;
  while (at < count) {
    ssize_t n = read(b, got.data() + at, count - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  got.resize(at);
  return got;
}

TEST(OutputQueue, WaitingBytesGoOutInOrderOnceTheSocketTakesThem) {
  SocketPair pair;
  std::size_t junk = fixtures::FillSocket(pair.a());
  OutputQueue q;
  std::vector<uint8_t> bytes(10000);
  // The values wrap at 256, so the second piece starts with 6000 mod 256 = 112 and swapped pieces
  // would not compare equal.
  std::iota(bytes.begin(), bytes.end(), 0);
  ASSERT_TRUE(q.Append(bytes.data(), 6000));
  ASSERT_TRUE(q.Append(bytes.data() + 6000, 4000));
  EXPECT_EQ(q.size(), 10000u);
  int error_number = 0;
  EXPECT_EQ(q.SendTo(pair.a(), &error_number), OutputQueue::Flush::kNoProgress);
  EXPECT_EQ(q.size(), 10000u);

  ASSERT_EQ(Drain(pair.b(), junk).size(), junk);
  EXPECT_EQ(q.SendTo(pair.a(), &error_number), OutputQueue::Flush::kEmptied);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.reserved(), 0u) << "an emptied queue gives its memory back";
  EXPECT_EQ(Drain(pair.b(), bytes.size()), bytes);
}

TEST(OutputQueue, PartlyTakenBytesAreProgressAndTheRestStays) {
  SocketPair pair;
  std::size_t junk = fixtures::FillSocket(pair.a());
  OutputQueue q;
  // Sized well beyond what the socket held when full, so that one send cannot empty the queue.
  std::vector<uint8_t> bytes(4 * junk + (1u << 20), 0x11);
  ASSERT_TRUE(q.Append(bytes.data(), bytes.size()));
  ASSERT_EQ(Drain(pair.b(), junk).size(), junk);
  int error_number = 0;
  EXPECT_EQ(q.SendTo(pair.a(), &error_number), OutputQueue::Flush::kProgress);
  EXPECT_FALSE(q.empty());
  EXPECT_LT(q.size(), bytes.size());
}

TEST(OutputQueue, DeadPeerFailsWithItsErrorAndClearForgetsAll) {
  SocketPair pair;
  OutputQueue q;
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(q.Append(bytes, sizeof bytes));
  pair.CloseB();
  int error_number = 0;
  EXPECT_EQ(q.SendTo(pair.a(), &error_number), OutputQueue::Flush::kFailed);
  EXPECT_EQ(error_number, EPIPE);
  q.Clear();
  EXPECT_TRUE(q.empty());
  // The peer is still closed, so kEmptied here shows that an empty queue does not report the old
  // failure again.
  EXPECT_EQ(q.SendTo(pair.a(), &error_number), OutputQueue::Flush::kEmptied);
}

}  // namespace

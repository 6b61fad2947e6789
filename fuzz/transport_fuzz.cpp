// Bytes from the fuzzer written into one end of a stream pair and read
// back message by message, as the engine's loop (MessageReader) and the
// client's select thread (spch_socket_read) read their sockets. The first
// byte picks how much is written before the first reads (the rest follows,
// then the end of the stream), so messages also arrive in two pieces. Every read must end in a message or a
// named failure, with nothing left allocated.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "protocol/message.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"
#include "server/mailman_reader.h"

namespace {

// More than any input the fuzzer makes; the pair's buffer holds it whole.
constexpr std::size_t kMaxInput = 64 * 1024;
constexpr int kMaxReads = 4096;

bool WriteAll(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads until the stream has nothing more to give; true when it ended
// cleanly out of step or at its end (the peer would be dropped).
bool Drain(int fd, int mode) {
  for (int i = 0; i < kMaxReads; ++i) {
    SpchMsgPtr msg;
    int rc = spch_socket_read(fd, &msg, mode);
    if (rc != TQ_RC_OK) {
      if (msg) __builtin_trap();
      return rc != TQ_RC_ENOMSG;
    }
    if (!msg || msg->length() < kMsgHeaderSize || msg->length() > msg->capacity()) __builtin_trap();
    volatile uint32_t sink = msg->type() + msg->appid() + static_cast<uint32_t>(msg->synch());
    (void)sink;
  }
  return true;
}

// The engine loop's reader over the same stream: whole messages within
// the bounds, a buffer that never runs ahead of the bytes that came, and
// nothing held after a failure. True when the stream ended or broke.
bool DrainLoopReader(int fd, MessageReader* reader, std::size_t came) {
  for (int i = 0; i < kMaxReads; ++i) {
    SpchMsgPtr msg;
    int code = 0;
    int error_number = 0;
    MessageReader::Step step = reader->Read(fd, &msg, &code, &error_number);
    if (reader->Reserved() > std::max<std::size_t>(kReadFirstBytes, 2 * came)) __builtin_trap();
    switch (step) {
      case MessageReader::Step::kMessage:
        if (!msg || msg->length() < kMsgHeaderSize || msg->length() > msg->capacity() ||
            msg->length() > spch_transport_options().max_message_bytes)
          __builtin_trap();
        continue;
      case MessageReader::Step::kProgress:
        continue;
      case MessageReader::Step::kNothing:
      case MessageReader::Step::kPaused:  // waits for room another peer frees
        return false;
      case MessageReader::Step::kFailed:
        if (msg || reader->Reserved() != 0 || reader->Begun()) __builtin_trap();
        return true;
    }
  }
  return true;
}

void FeedLoopReader(const uint8_t* bytes, std::size_t count, std::size_t first) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return;
  MessageReader reader;
  bool ended = false;
  if (WriteAll(fds[1], bytes, first)) ended = DrainLoopReader(fds[0], &reader, first);
  if (!ended && WriteAll(fds[1], bytes + first, count - first)) {
    shutdown(fds[1], SHUT_WR);
    DrainLoopReader(fds[0], &reader, count);
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    TransportOptions o;
    o.max_message_bytes = TransportOptions::kMaxMessageLow;
    o.piece_timeout_ms = 0;  // a message cut short is "no message", never a wait
    spch_set_transport_options(o);
    return true;
  }();
  (void)configured;
  if (size < 1 || size > kMaxInput) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const uint8_t* bytes = data + 1;
  std::size_t count = size - 1;
  std::size_t first = count * data[0] / 255;
  int mode = data[0] & 1 ? kSockFramedAlt : kSockFramed;
  bool ended = false;
  if (WriteAll(fds[1], bytes, first)) ended = Drain(fds[0], mode);
  if (!ended && WriteAll(fds[1], bytes + first, count - first)) {
    shutdown(fds[1], SHUT_WR);
    Drain(fds[0], mode);
  }
  close(fds[0]);
  close(fds[1]);
  FeedLoopReader(bytes, count, first);
  return 0;
}

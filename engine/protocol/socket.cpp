/*
 * Moves length-prefixed messages over IPv4 TCP sockets. Listening, connecting and accepting each
 * yield a non-blocking descriptor, so waiting is done with poll under a time limit. A read takes
 * the 4-byte magic, then the 4-byte length, checks both, and only then allocates and receives the
 * rest; a blocking write checks the message's length and loops until it has all gone out. The
 * limits and time-outs come from one process-wide options object, which LoadTransportOptions fills
 * in a copy and spch_set_transport_options puts in force. The caller owns each descriptor returned
 * and ends it with spch_socket_close.
 */
#include "protocol/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"
#include "protocol/return_codes.h"

namespace {

// Shared by the whole process with no lock around it, so set it before other threads use the
// sockets. The address choice is read when a listening socket is made; the message limit and
// time-outs are read at each use.
TransportOptions g_options;

constexpr int kListenBacklog = 2;
constexpr std::size_t kHostBufferSize = 80;
constexpr char kLocalhost[] = "localhost";
constexpr char kLoopbackAddress[] = "127.0.0.1";

#define SOCK_TRACE(...) KEL_TRACE(Logfile::API, 1, __VA_ARGS__)

bool SetNonBlocking(int s) {
  int on = 1;
  return ioctl(s, FIONBIO, &on) == 0;
}

bool SetNoDelay(int s) {
  int on = 1;
  return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// Used on failure paths: close may overwrite errno, and the value of the call that failed has to
// survive for the caller.
void CloseQuietly(int s) {
  int saved = errno;
  close(s);
  errno = saved;
}

// POSIX lets the two codes differ, so both are tested.
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Exactly count bytes. Until the message has begun, an empty socket means
// "no message"; after that every piece is awaited.
int RecvExact(int s, uint8_t* buf, uint32_t count, bool begun) {
  uint32_t got = 0;
  bool after_wait = false;
  while (got < count) {
    ssize_t n = recv(s, buf + got, count - got, 0);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      // The first byte commits the call to the whole count. With count 4 and 2 bytes there, the
      // next recv finds the socket empty, but the code now goes on to poll instead of reporting no
      // message.
      begun = true;
      after_wait = false;
      continue;
    }
    // Zero from recv means the peer closed its side; count - got is above 0 here, so it cannot
    // stand for an empty request.
    if (n == 0) {
      if (after_wait)
        SOCK_TRACE(
            "    recv_select: recv after select socket %d not connected after reading %u of %u "
            "bytes.\n",
            s, got, count);
      else
        SOCK_TRACE(
            "    recv_select: recv error, socket %d not connected after reading %u of %u bytes.\n",
            s, got, count);
      return TQ_RC_ENOCONN;
    }
    // Saved at once, because the tracing below could change errno.
    int e = errno;
    if (e == EINTR) continue;
    if (!WouldBlock(e)) {
      if (after_wait)
        SOCK_TRACE(
            "    recv_select: recv after select error %d on socket %d after reading %u of %u "
            "bytes.\n",
            e, s, got, count);
      else
        SOCK_TRACE("    recv_select: recv error %d on socket %d after reading %u of %u bytes.\n", e,
                   s, got, count);
      return kSockRecvFailed;
    }
    if (!begun) {
      SOCK_TRACE("    recv_select: recv on socket %d would block, returning no message.\n", s);
      return TQ_RC_ENOMSG;
    }
    // The inner loop repeats only when a signal interrupts poll. The time-out covers one gap
    // between pieces, not the whole message, so a slow but steady sender is not cut off.
    for (;;) {
      pollfd p{s, POLLIN | POLLPRI, 0};
      int r = poll(&p, 1, g_options.piece_timeout_ms);
      if (r == 0) {
        SOCK_TRACE("    recv_select: select on socket %d timed out, returning no message.\n", s);
        return TQ_RC_ENOMSG;
      }
      if (r < 0) {
        if (errno == EINTR) continue;
        SOCK_TRACE("    recv_select: select on socket %d error %d(%d).\n", s, r, errno);
        return kSockSelectFailed;
      }
      // POLLHUP and POLLERR count as ready: the next recv then reports the end of stream or the
      // actual error. What remains, such as POLLPRI alone or POLLNVAL, ends the read, since
      // another recv might find nothing and loop.
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        SOCK_TRACE("    recv_select: select on socket %d woke on wrong socket.\n", s);
        return kSockSelectWrongSocket;
      }
      break;
    }
    // Only selects the wording of a later trace; the result code is the same either way.
    after_wait = true;
  }
  return TQ_RC_OK;
}

constexpr uint32_t kHeadBytes = 8;  // magic and length

// The body of a message of length bytes into *block, in a buffer that grows
// as the bytes arrive; the block is made once all have come.
int RecvStaged(int s, uint32_t length, SpchMsgPtr* block) {
  std::unique_ptr<uint8_t[]> staged;
  uint32_t capacity = 0;
  // Positions are those of the finished message. The caller has already consumed the first 8
  // bytes, so they stay unset in the staging buffer and are filled in by spch_socket_read.
  uint32_t got = kHeadBytes;
  while (got < length) {
    // For a length of 40000 the capacities are 16384, 32768 and 40000, and the reads take 16376,
    // 16384 and 7232 bytes. Each capacity exceeds the last while got is below length, so the loop
    // advances.
    uint32_t next = spch_read_capacity(capacity, length);
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[next]);
    if (!grown) return TQ_RC_ENOMEM;
    // On the first pass there is no old buffer to copy from.
    if (got > kHeadBytes) std::memcpy(grown.get(), staged.get(), got);
    staged = std::move(grown);
    capacity = next;
    // Passing true makes an empty socket a wait, since the magic and length have already arrived.
    int rc = RecvExact(s, staged.get() + got, capacity - got, true);
    if (rc != TQ_RC_OK) return rc;
    got = capacity;
  }
  *block = make_spch_msg_with_data_area(length - kMsgHeaderSize);
  if (!*block) return TQ_RC_ENOMEM;
  std::memcpy((*block)->bytes() + kHeadBytes, staged.get() + kHeadBytes, length - kHeadBytes);
  return TQ_RC_OK;
}

// Sends first and waits only when the socket is full: a peer that reads
// costs one call per message.
int SendAll(int s, const uint8_t* data, uint32_t size, uint32_t type) {
  uint32_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the process.
    ssize_t n = send(s, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is tested first because errno means something only after a negative result.
    if (n == 0 || !WouldBlock(errno)) {
      int e = n < 0 ? errno : 0;
      SOCK_TRACE(
          "    sock_write: send error %d on socket %d after sending %u of %u bytes for message "
          "%u.\n",
          e, s, sent, size, type);
      // Set again after the trace so that the caller sees the error of send, or 0 when send
      // returned 0.
      errno = e;
      return kSockFailed;
    }
    pollfd p{s, POLLOUT, 0};
    // The limit applies to each wait for room, not to the message as a whole. A wake-up for an
    // error also returns to send, which reports it.
    int r = poll(&p, 1, g_options.write_timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      SOCK_TRACE("    sock_write: timed out on socket %d for message %u.\n", s, type);
      errno = ETIMEDOUT;
      return kSockFailed;
    }
    if (r < 0) {
      int e = errno;
      SOCK_TRACE("    sock_write: select error %d on socket %d for message %u.\n", e, s, type);
      errno = e;
      return kSockFailed;
    }
  }
  return TQ_RC_OK;
}

// "%d@%s" with the host cut at the first blank; false when malformed.
bool ParsePath(const char* path, int* port, char* host) {
  char* end = nullptr;
  errno = 0;
  long p = std::strtol(path, &end, 10);
  // strtol signals overflow only through errno, hence the reset above. The '@' must follow the
  // digits directly, so "5000 @alpha" is refused while "5000@alpha beta" gives port 5000 and host
  // "alpha".
  if (end == path || errno != 0 || *end != '@' || p < 0 || p > 65535) return false;
  const char* h = end + 1;
  while (*h == ' ' || *h == '\t' || *h == '\n') ++h;
  std::size_t n = std::strcspn(h, " \t\n");
  // An empty host is refused, and so is one of 80 characters or more, as the terminating NUL needs
  // the last byte of the buffer.
  if (n == 0 || n >= kHostBufferSize) return false;
  std::memcpy(host, h, n);
  host[n] = '\0';
  *port = static_cast<int>(p);
  return true;
}

bool ResolveHost(const char* host, in_addr* out) {
  // A dotted address is taken as it is, without asking the resolver. For a name, the first IPv4
  // result is used and the list is freed after its address is copied.
  if (inet_pton(AF_INET, host, out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

uint32_t ClampSize(const char* key, const char* text, uint32_t fallback, uint32_t lo,
                   uint32_t hi) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  // Text that is not wholly a number, such as "10k", or that overflows unsigned long long gives
  // the fallback. Only a value that parses is moved to a bound: with lo 4096, "100" becomes 4096.
  if (end == text || *end != '\0' || errno != 0) return fallback;
  if (v < lo || v > hi) {
    uint32_t bound = v < lo ? lo : hi;
    KEL_TRACE(Logfile::ENG, 1, "    %s %s out of range, using %u\n", key, text, bound);
    return bound;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

// Returns a reference to the live object, so a later spch_set_transport_options shows through it.
const TransportOptions& spch_transport_options() { return g_options; }

uint32_t spch_read_capacity(uint32_t current, uint32_t length) {
  // Doubling stops at UINT32_MAX instead of wrapping round to a small number; the result is then
  // cut to length.
  uint32_t next = current < kReadFirstBytes ? kReadFirstBytes
                  : current > UINT32_MAX / 2 ? UINT32_MAX
                                             : current * 2;
  return next < length ? next : length;
}

void spch_set_transport_options(const TransportOptions& options) { g_options = options; }

// Returns a copy and changes nothing in force. The time-outs have no key here and keep their
// defaults, and a listen value other than exactly "true" or "false" leaves the default.
TransportOptions LoadTransportOptions(Stanza& config) {
  TransportOptions o;
  if (const char* v = config.Get("services", TransportOptions::kListenAllKey)) {
    if (std::strcmp(v, "true") == 0) o.listen_all_addresses = true;
    if (std::strcmp(v, "false") == 0) o.listen_all_addresses = false;
  }
  if (const char* v = config.Get("services", TransportOptions::kMaxMessageKey))
    o.max_message_bytes =
        ClampSize(TransportOptions::kMaxMessageKey, v, o.max_message_bytes,
                  TransportOptions::kMaxMessageLow, TransportOptions::kMaxMessageHigh);
  if (const char* v = config.Get("services", TransportOptions::kMaxOutputQueueKey))
    o.max_output_queue_bytes =
        ClampSize(TransportOptions::kMaxOutputQueueKey, v, o.max_output_queue_bytes,
                  TransportOptions::kMaxOutputQueueLow, TransportOptions::kMaxOutputQueueHigh);
  return o;
}

int spch_socket_create(int* port) {
  Morvind::Sequence(Trace, 2, "TQ spch_socket_create");
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    SOCK_TRACE("    socket_create: Failed to create listen socket, errno %d.\n", errno);
    *port = kSpchDynamicPort;
    return kSockFailed;
  }
  // Lets a restarted engine bind its port while old connections linger in TIME_WAIT. The socket
  // works without it, so a failure is only traced.
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    SOCK_TRACE("    socket_create: Failed to setsockopt SO_REUSEADDR on socket %d, errno %d.\n", s,
               errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(g_options.listen_all_addresses ? INADDR_ANY : INADDR_LOOPBACK);
  if (*port == kSpchDynamicPort) {
    // Port 0 asks the kernel to choose a free port; getsockname then tells which one, so that it
    // can be written back.
    addr.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      SOCK_TRACE("    socket_create: Failed to bind dynamic port, errno %d.\n", errno);
      *port = kSpchDynamicPort;
      CloseQuietly(s);
      return kSockBindFailed;
    }
    socklen_t len = sizeof addr;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      SOCK_TRACE("    socket_create: Failed to getsockname, errno %d.\n", errno);
      *port = kSpchDynamicPort;
      CloseQuietly(s);
      return kSockBindFailed;
    }
    *port = ntohs(addr.sin_port);
  } else {
    // Checked before the cast to 16 bits: 70000 would otherwise become port 4464. An out-of-range
    // port skips bind and is traced as EINVAL.
    bool in_range = *port >= 0 && *port <= 65535;
    addr.sin_port = htons(static_cast<uint16_t>(in_range ? *port : 0));
    if (!in_range || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      SOCK_TRACE("    socket_create: Failed to bind port %d, errno %d.\n", *port,
                 in_range ? errno : EINVAL);
      CloseQuietly(s);
      return kSockBindFailed;
    }
  }
  if (listen(s, kListenBacklog) != 0) {
    SOCK_TRACE("    socket_create: Failed to listen on socket %d, errno %d.\n", s, errno);
    CloseQuietly(s);
    return kSockListenFailed;
  }
  // Makes accept return at once when no connection is waiting.
  if (!SetNonBlocking(s)) {
    SOCK_TRACE("    socket_create: Failed to ioctl nonblocking on socket %d, errno %d.\n", s,
               errno);
    CloseQuietly(s);
    return kSockNonBlockFailed;
  }
  if (!SetNoDelay(s))
    SOCK_TRACE("    socket_create: Failed to setsockopt TCP_NODELAY on socket %d, errno %d.\n", s,
               errno);
  return s;
}

int spch_socket_connect(const char* path) {
  Morvind::Sequence(Trace, 2, "TQ spch_socket_connect");
  int port = 0;
  char host[kHostBufferSize];
  if (path == nullptr || !ParsePath(path, &port, host)) {
    SOCK_TRACE("    socket_connect: specified path '%s' is not of form port@host.\n",
               path ? path : "<null>");
    return TQ_RC_ENOCONN;
  }
  // Spares the resolver for this exact, case-sensitive name. The copy includes the NUL: 10 bytes
  // into an 80-byte buffer.
  if (std::strcmp(host, kLocalhost) == 0)
    std::memcpy(host, kLoopbackAddress, sizeof kLoopbackAddress);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    SOCK_TRACE("    socket_connect: Failed to create listen socket, errno %d.\n", errno);
    return TQ_RC_ENOCONN;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (!ResolveHost(host, &addr.sin_addr)) {
    SOCK_TRACE("    socket_connect: Failed to gethostbyname for host %s, errno %d.\n", host, errno);
    CloseQuietly(s);
    return kSockFailed;
  }
  // Has to come before connect, which would otherwise block for as long as the system allows
  // instead of being bounded by poll.
  if (!SetNonBlocking(s)) {
    SOCK_TRACE("    socket_connect: Failed to ioctl nonblocking on socket %d, errno %d.\n", s,
               errno);
    CloseQuietly(s);
    return kSockFailed;
  }
  // A non-blocking connect bounded by poll replaces the alarm signal.
  int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = rc == 0 ? 0 : errno;
  // After EINTR the connection attempt goes on in the background, so it is awaited like
  // EINPROGRESS rather than started again.
  if (err == EINPROGRESS || err == EINTR) {
    pollfd p{s, POLLOUT, 0};
    int r;
    do {
      r = poll(&p, 1, TransportOptions::kConnectTimeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      SOCK_TRACE("    socket_connect: Timed out in connect on path %s.\n", path);
      CloseQuietly(s);
      return TQ_RC_ETIMEOUT;
    }
    // A socket also turns writable when the attempt fails. SO_ERROR holds the outcome and
    // overwrites err: 0 once connected, or a code such as ECONNREFUSED.
    socklen_t len = sizeof err;
    if (r < 0)
      err = errno;
    else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      err = errno;
  }
  if (err != 0) {
    SOCK_TRACE("    socket_connect: Failed to connect on path %s, errno %d.\n", path, err);
    CloseQuietly(s);
    return TQ_RC_ENOCONN;
  }
  if (!SetNoDelay(s))
    SOCK_TRACE("    socket_connect: Failed to setsockopt TCP_NODELAY on socket %d, errno %d.\n", s,
               errno);
  return s;
}

// With a non-blocking listening socket, kSockFailed also covers the plain case that nobody is
// waiting to connect; errno is then EAGAIN.
int spch_socket_accept(int listen_socket) {
  Morvind::Sequence(Trace, 2, "TQ spch_socket_accept");
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int s = accept4(listen_socket, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (s < 0) {
    SOCK_TRACE("    socket_accept: Failed to accept on socket %d, errno %d.\n", listen_socket,
               errno);
    return kSockFailed;
  }
  // On Linux an accepted socket does not inherit the non-blocking flag of the listening one.
  if (!SetNonBlocking(s)) {
    SOCK_TRACE("    socket_accept: Failed to ioctl nonblocking on socket %d, errno %d.\n", s,
               errno);
    CloseQuietly(s);
    return kSockBindFailed;
  }
  if (!SetNoDelay(s))
    SOCK_TRACE("    socket_accept: Failed to setsockopt TCP_NODELAY on socket %d, errno %d.\n", s,
               errno);
  return s;
}

int spch_recv_select(int socket, uint8_t* buffer, uint32_t count, int mode) {
  (void)mode;
  // Each call starts as if no message had begun. Splitting one message over several calls
  // therefore gives TQ_RC_ENOMSG whenever the socket is empty between them.
  return RecvExact(socket, buffer, count, false);
}

int spch_socket_read(int socket, SpchMsgPtr* msg, int /*mode*/) {
  Morvind::Sequence(Trace, 2, "TQ spch_socket_read");
  // Cleared first so that each early return leaves the caller with a null message.
  msg->reset();
  if (socket < 0) return TQ_RC_ENOCONN;

  uint8_t magic[sizeof kMsgMagic];
  int rc = RecvExact(socket, magic, sizeof magic, false);
  if (rc != TQ_RC_OK) {
    SOCK_TRACE("    sock_read: Unable to read valid message id from socket %d.\n", socket);
    return rc;
  }
  if (std::memcmp(magic, kMsgMagic, sizeof magic) != 0) {
    SOCK_TRACE("    sock_read: Read invalid message id %.4s from socket %d.\n",
               reinterpret_cast<const char*>(magic), socket);
    return TQ_RC_EUNKMSG;
  }
  uint8_t length_bytes[4];
  rc = RecvExact(socket, length_bytes, sizeof length_bytes, true);
  if (rc != TQ_RC_OK) {
    SOCK_TRACE("    sock_read: Unable to read message length from socket %d.\n", socket);
    return rc;
  }
  uint32_t length = wire::LoadU32(length_bytes);
  // The lower bound also keeps length - kMsgHeaderSize from wrapping below zero. A length of 116
  // is the smallest accepted: no data area and 108 bytes still to read.
  if (length < kMsgHeaderSize || length > g_options.max_message_bytes) {
    SOCK_TRACE("    sock_read: Invalid message length %u from socket %d.\n", length, socket);
    return TQ_RC_EMSGSIZE;
  }
  SpchMsgPtr block;
  if (length <= kReadFirstBytes) {
    block = make_spch_msg_with_data_area(length - kMsgHeaderSize);
    if (!block) return TQ_RC_ENOMEM;
    rc = RecvExact(socket, block->bytes() + kHeadBytes, length - kHeadBytes, true);
  } else {
    // A large declared length costs memory only as its bytes come.
    rc = RecvStaged(socket, length, &block);
  }
  if (rc != TQ_RC_OK) {
    if (rc != TQ_RC_ENOMEM)
      SOCK_TRACE("    sock_read: Unable to read rest of message from socket %d.\n", socket);
    return rc;
  }
  // Both ways of reading start at byte 8, so the magic and length taken from the stream earlier
  // are put back here.
  std::memcpy(block->bytes(), kMsgMagic, sizeof kMsgMagic);
  block->SetU32(msg_hdr::kLength, length);
  *msg = std::move(block);
  return TQ_RC_OK;
}

int spch_socket_send_some(int socket, const uint8_t* bytes, uint32_t count, uint32_t* sent) {
  *sent = 0;
  if (socket < 0) {
    errno = EBADF;
    return kSockFailed;
  }
  for (;;) {
    // MSG_DONTWAIT keeps the call from waiting even if the descriptor itself is a blocking one.
    ssize_t n = send(socket, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      *sent = static_cast<uint32_t>(n);
      return TQ_RC_OK;
    }
    int e = errno;
    if (e == EINTR) continue;
    // A full socket counts as success with *sent at 0, so the caller has to look at *sent and keep
    // the unsent bytes.
    if (WouldBlock(e)) return TQ_RC_OK;
    SOCK_TRACE("    sock_write: send error %d on socket %d with %u bytes waiting.\n", e, socket,
               count);
    errno = e;
    return kSockFailed;
  }
}

int spch_socket_write(int socket, const _SPCH_MSG* msg, int /*mode*/) {
  if (socket < 0 || msg == nullptr) return kSockFailed;
  uint32_t length = msg->length();
  // Checked against the capacity so that a wrong length field cannot make the send run past the
  // message's buffer.
  if (length < kMsgHeaderSize || length > msg->capacity()) {
    SOCK_TRACE("    sock_write: message %u on socket %d has invalid length %u.\n", msg->type(),
               socket, length);
    return kSockFailed;
  }
  return SendAll(socket, msg->bytes(), length, msg->type());
}

int spch_socket_close(int socket) {
  if (socket >= 0) {
    // shutdown ends the connection itself, even if another descriptor still refers to it; close
    // then releases this one.
    shutdown(socket, SHUT_RDWR);
    close(socket);
  }
  return TQ_RC_OK;
}

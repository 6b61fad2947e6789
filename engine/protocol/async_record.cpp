/*
 * Sends and receives a fixed-size record over a stream socket, so that one thread can tell another
 * which queued message to fetch. The writer fills a zeroed buffer with the type and the address
 * and loops until the last byte is out, waiting for room when the socket is full. The reader
 * collects the same number of bytes and hands back the address alone, without touching what it
 * points to.
 */
#include "protocol/async_record.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "foundation/logfile.h"
#include "protocol/message.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"
#include "protocol/wire.h"

// With 8-byte pointers the address takes bytes 8 to 15, inside the 28.
static_assert(async_record::kAddress + sizeof(uintptr_t) <= async_record::kSize);

#define RECORD_TRACE(...) KEL_TRACE(Logfile::API, 1, __VA_ARGS__)

int spch_write_async_record(int socket, const _SPCH_MSG* msg) {
  if (socket < 0 || msg == nullptr) return kSockFailed;
  uint8_t record[async_record::kSize] = {};
  wire::StoreU32(record + async_record::kType, msg->type());
  uintptr_t address = reinterpret_cast<uintptr_t>(msg);
  std::memcpy(record + async_record::kAddress, &address, sizeof address);
  uint32_t sent = 0;
  while (sent < sizeof record) {
    ssize_t n = send(socket, record + sent, sizeof record - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{socket, POLLOUT, 0};
      // A time-out gives r of 0 and ends in the failure below; otherwise send goes on from sent,
      // with a fresh time-out should it block again.
      int r = poll(&p, 1, spch_transport_options().write_timeout_ms);
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
    }
    RECORD_TRACE("    async record: write on socket %d failed after %u of %u bytes, errno %d.\n",
                 socket, sent, async_record::kSize, errno);
    return kSockFailed;
  }
  return TQ_RC_OK;
}

int spch_read_async_record(int socket, const void** named) {
  *named = nullptr;
  if (socket < 0) return TQ_RC_ENOCONN;
  uint8_t record[async_record::kSize];
  uint32_t got = 0;
  while (got < sizeof record) {
    ssize_t n = recv(socket, record + got, sizeof record - got, 0);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      continue;
    }
    if (n == 0) return TQ_RC_ENOCONN;  // the record never completes
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TQ_RC_ENOMSG;
    RECORD_TRACE("    async record: recv error %d on socket %d after %u of %u bytes.\n", errno,
                 socket, got, async_record::kSize);
    return kSockRecvFailed;
  }
  uintptr_t address = 0;
  std::memcpy(&address, record + async_record::kAddress, sizeof address);
  if (address == 0) return TQ_RC_ENOMSG;
  *named = reinterpret_cast<const void*>(address);
  return TQ_RC_OK;
}

#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/logfile.h"
#include "protocol/conn_table.h"
#include "protocol/message.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"

namespace prototest {

// A connected, non-blocking stream pair; both ends closed at the end.
class SocketPair {
 public:
  SocketPair() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      a_ = fds[0];
      b_ = fds[1];
    }
  }
  ~SocketPair() {
    CloseA();
    CloseB();
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  int a() const { return a_; }
  int b() const { return b_; }
  void CloseA() {
    if (a_ >= 0) close(a_);
    a_ = -1;
  }
  void CloseB() {
    if (b_ >= 0) close(b_);
    b_ = -1;
  }

 private:
  int a_ = -1;
  int b_ = -1;
};

// A connection-table entry for the test's life. Engine-side entries get
// their sockets from the test; the table never closes the accepted one.
class Conn {
 public:
  explicit Conn(const char* name = "test") : index_(spch_init_connect(name)) {}
  ~Conn() {
    if (get_tconn_ptr(index_) != nullptr) spch_remove_client(index_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int index() const { return index_; }
  _SPCH_CONN_INFO* entry() const { return get_tconn_ptr(index_); }

 private:
  int index_;
};

// Puts every log category back at its level when the object goes.
class ScopedLogLevels {
 public:
  ScopedLogLevels() : saved_(LoggerP->LevelMask()) {}
  ~ScopedLogLevels() {
    for (const Logfile::LogType& t : Logfile::StaticLogTypes) {
      uint32_t bits = saved_ & t.mask;
      int level = bits == 0                        ? 0
                  : bits == (t.mask & 0x55555555u) ? 1
                  : bits == (t.mask & 0xAAAAAAAAu) ? 2
                                                   : 3;
      LoggerP->Set_Log_Level(t.mask, level);
    }
  }
  ScopedLogLevels(const ScopedLogLevels&) = delete;
  ScopedLogLevels& operator=(const ScopedLogLevels&) = delete;

 private:
  uint32_t saved_;
};

// Waits up to timeout_ms for fd to become readable.
inline bool Readable(int fd, int timeout_ms = 5000) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

// Reads one framed message, waiting for it to start.
inline SpchMsgPtr ReadOne(int fd, int* rc = nullptr) {
  SpchMsgPtr msg;
  int r = Readable(fd) ? spch_socket_read(fd, &msg, kSockFramed) : TQ_RC_ENOMSG;
  if (rc) *rc = r;
  return msg;
}

inline std::vector<uint8_t> Wire(const _SPCH_MSG& msg) {
  return std::vector<uint8_t>(msg.bytes(), msg.bytes() + msg.length());
}

inline std::string TextAt(const _SPCH_MSG& msg, uint32_t offset) {
  return std::string(reinterpret_cast<const char*>(msg.bytes() + offset));
}

// Writes raw bytes to fd completely (fd is a test's own end).
inline bool WriteRaw(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace prototest

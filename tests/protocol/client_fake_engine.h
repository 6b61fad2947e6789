#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "layout_test_util.h"
#include "protocol/client_half.h"
#include "protocol/client_registry.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/socket.h"

// A scripted engine for the client half's tests: a loopback listener whose
// one accepted connection a script serves on its own thread, built from the
// protocol library's own socket layer and hand-laid messages.
namespace clienttest {

inline constexpr int kWaitMs = 5000;
inline constexpr uint32_t kHandle = 0x1234;

// The engine's end of one client connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next message, or null when none came within timeout_ms or the
  // client closed.
  SpchMsgPtr Receive(int timeout_ms = kWaitMs) {
    SpchMsgPtr msg;
    if (fd_ >= 0 && prototest::Readable(fd_, timeout_ms)) spch_socket_read(fd_, &msg, kSockFramed);
    return msg;
  }
  bool Send(const layouttest::HandMsg& m) {
    SpchMsgPtr msg = m.Build();
    return spch_socket_write(fd_, msg.get(), kSockFramed) == 0;
  }
  // A header-only message of type with rc and synch.
  bool Send(int32_t type, int16_t rc, int16_t synch) {
    layouttest::HandMsg m(static_cast<uint32_t>(type));
    m.I16(msg_hdr::kRc, rc).I16(msg_hdr::kSynch, synch);
    return Send(m);
  }
  bool Reply(int32_t type, int16_t rc) { return Send(type, rc, kSynchInternal); }
  bool Notify(int32_t type, int16_t rc) { return Send(type, rc, kSynchUnasked); }
  bool Router(char code, uint32_t handle = kHandle) {
    layouttest::HandMsg m(TQ_ROUTER);
    m.U32(tq_router_msg::kCode, static_cast<uint8_t>(code))
        .Text(tq_router_msg::kHost, "SPCHMCOM")
        .Text(tq_router_msg::kApp, kEngineProductText)
        .U32(tq_router_msg::kHandle, code == tq_router_msg::kAccepted ? handle : 0)
        .I16(msg_hdr::kSynch, kSynchInternal);
    return Send(m);
  }
  // Reads the attach request and answers it.
  SpchMsgPtr Attach(char code = tq_router_msg::kAccepted) {
    SpchMsgPtr request = Receive();
    if (request && static_cast<int32_t>(request->type()) == TQ_CLIENT) Router(code);
    return request;
  }
  // True once the client closed its end (what arrives meanwhile is read
  // and dropped).
  bool WaitClosed(int timeout_ms = kWaitMs) {
    if (fd_ < 0) return true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (!prototest::Readable(fd_, 50)) continue;
      char buffer[512];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }
  // Serves until the client's detach (or its end), then closes as the
  // engine does after a detach.
  void FinishOnDetach(int timeout_ms = kWaitMs) {
    while (SpchMsgPtr m = Receive(timeout_ms))
      if (static_cast<int32_t>(m->type()) == TQ_CLIENT_DETACH) break;
    Close();
  }
  void Close() {
    spch_socket_close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class FakeEngine {
 public:
  FakeEngine() { listen_ = spch_socket_create(&port_); }
  ~FakeEngine() {
    Join();
    spch_socket_close(listen_);
  }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  std::string address() const { return std::to_string(port_) + "@localhost"; }
  // Accepts one client and runs script with it on a thread of its own.
  void Run(std::function<void(Peer&)> script) {
    thread_ = std::thread([this, script] {
      if (!prototest::Readable(listen_, kWaitMs)) {
        ADD_FAILURE() << "no client came";
        return;
      }
      Peer peer(spch_socket_accept(listen_));
      script(peer);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int port_ = kSpchDynamicPort;
  int listen_ = -1;
  std::thread thread_;
};

// A zeroed record for the fake engine's address.
inline tq_connection Record(const FakeEngine& engine, int appid = 0x77) {
  tq_connection c{};
  std::snprintf(c.engine_address, sizeof c.engine_address, "%s", engine.address().c_str());
  c.application_id = appid;
  c.index = -1;
  return c;
}

// Open client connections of the process.
inline int OpenConnections() {
  std::lock_guard<std::mutex> g(client_select_lock());
  return client_count();
}

// An attached record; the script must answer the attach first.
inline bool Attach(tq_connection* c) {
  return spch_find_server(c, kTqServiceDatabase, "client-test", "") == kTqClientOk;
}

// The record c_ attached to a fake engine that first runs serve and then
// takes the detach; c_ detaches when the test ends.
class AttachedClient : public ::testing::Test {
 protected:
  void Start(std::function<void(Peer&)> serve) {
    engine_.Run([serve](Peer& peer) {
      peer.Attach();
      serve(peer);
      peer.FinishOnDetach();
    });
    c_ = Record(engine_);
    ASSERT_TRUE(Attach(&c_));
  }
  void TearDown() override {
    if (c_.index >= 0) {
      EXPECT_EQ(spch_close_server(&c_), kTqClientOk);
    }
    engine_.Join();
  }

  FakeEngine engine_;
  tq_connection c_{};
};

}  // namespace clienttest

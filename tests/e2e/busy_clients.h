#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol/db_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "tqapi_client.h"

// Database clients that keep the engine busy while another client works:
// each on its own thread and connection, asking for the user list over and
// over until stopped. With open_database each first opens the demo user's
// database, so it has a session of its own that becomes current with each
// of its requests. Bounded: every client stops after max_requests. A pause
// between requests makes each one ask at a person's pace instead.
namespace busy_clients {

// Drops the messages the engine sent c on its own that are waiting: a
// client that never reads them would fill its queue, and the library's one
// reader thread then stalls every connection of the process.
inline void DropUnread(tq_connection* c) {
  _SPCH_MSG* m = nullptr;
  while (spch_receive_async(c, 0, &m) == kTqClientOk && m != nullptr) {
    TqDecrementRefCount(m);
    m = nullptr;
  }
}

class BusyClients {
 public:
  static constexpr int kReplySeconds = 10;
  static constexpr int kMaxRequests = 200000;

  BusyClients() = default;
  ~BusyClients() { Stop(); }
  BusyClients(const BusyClients&) = delete;
  BusyClients& operator=(const BusyClients&) = delete;

  // Attaches count clients (application ids first_appid, first_appid + 1,
  // ...) and starts their loops, each waiting pause_ms after every reply;
  // false (with why) when one did not attach or open its database. Returns
  // once every client has sent its first request.
  bool Start(int port, int count, int first_appid, bool open_database, std::string* why,
             int pause_ms = 0) {
    ready_ = 0;
    failed_ = 0;
    stop_ = false;
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([=, this] { Loop(port, first_appid + i, open_database, pause_ms); });
    while (ready_.load() + failed_.load() < count)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (failed_.load() != 0) {
      *why = "a busy client did not start";
      Stop();
      return false;
    }
    return true;
  }

  // Stops the loops and detaches the clients.
  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Requests answered and requests that got no reply or a bad code so far.
  int answered() const { return answered_.load(); }
  int refused() const { return refused_.load(); }

 private:
  static int Rc(tq_connection* c, int32_t type, const tq_request_field* fields, int count) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c, type, fields, count, kReplySeconds, &reply) != 0 || reply == nullptr)
      return -1;
    return TqReturnRc(reply);
  }

  void Loop(int port, int appid, bool open_database, int pause_ms) {
    tq_connection c{};
    c.index = -1;
    std::snprintf(c.engine_address, sizeof c.engine_address, "%d@localhost", port);
    c.application_id = appid;
    if (spch_find_server(&c, 0x203, "busy_client", "") != kTqClientOk) {
      ++failed_;
      return;
    }
    const tq_request_field db[] = {{tq_init_database_msg::kUserId, kTqFieldText, 0, "demo"}};
    if (open_database && Rc(&c, TQ_INIT_DATABASE, db, 1) != 0) {
      ++failed_;
      spch_close_server(&c);
      return;
    }
    bool first = true;
    for (int n = 0; n < kMaxRequests && !stop_.load(); ++n) {
      DropUnread(&c);
      if (Rc(&c, TQ_QUERY_USERS, nullptr, 0) == 0)
        ++answered_;
      else
        ++refused_;
      if (first) ++ready_;
      first = false;
      // In short steps, so that a stop is seen soon.
      for (int waited = 0; waited < pause_ms && !stop_.load(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    spch_close_server(&c);
  }

  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> ready_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> refused_{0};
};

}  // namespace busy_clients

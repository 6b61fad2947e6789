#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/logfile.h"
#include "protocol/async_record.h"
#include "protocol/client_half.h"
#include "protocol/client_registry.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"

namespace {

constexpr char kAdded = 'C';
constexpr char kGoing = 'D';
constexpr char kTerminate = 'T';
constexpr int kStopWaitMs = 10 * 1000;
constexpr char kLabel[] = "TQAPI::TqSelectThread:";
// The engine-error message the thread makes when a connection drops.
constexpr int32_t kLostMicState = 1;
constexpr int32_t kLostSeverity = 3;

// Never destroyed: a thread that did not stop in time is left running.
struct SelectState {
  bool running = false;
  int control = -1;  // TqSelectSock: the application's end
  std::thread thread;
  std::atomic<bool> done{false};
};

SelectState& state() {
  static SelectState* s = new SelectState;
  return *s;
}

void Note(const char* what) { KEL_TRACE(Logfile::API, 1, "    %-24s %s.\n", kLabel, what); }

// Queues msg as the newest asynchronous message and writes the record that
// names it. The record is written under the queue mutex so that the
// message cannot be taken (and freed) before its record has gone.
void PassAsync(ClientConnection* c, SpchMsgPtr msg) {
  _SPCH_CONN_INFO* e = c->entry;
  QueueLock lock(e);
  const _SPCH_MSG* raw = msg.get();
  e->message_queue.push_front(std::move(msg));
  spch_write_async_record(e->async_write_socket, raw);
}

SpchMsgPtr LostMessage(const _SPCH_CONN_INFO* e, int read_result) {
  SpchMsgPtr m = make_spch_msg_with_data_area(0);
  if (!m) return m;
  build_spch_msg_hdr(m.get(), e, TQ_REPORT_ENGINE_ERROR, kMsgHeaderSize, kSynchUnasked);
  m->SetI32(msg_hdr::kRefcnt, 1);
  m->SetI16(msg_hdr::kRc, static_cast<int16_t>(read_result));
  m->SetI32(tq_engine_error_msg::kMicState, kLostMicState);
  m->SetI32(tq_engine_error_msg::kSeverity, kLostSeverity);
  return m;
}

// The engine's socket failed: shut it down (its owner closes it), then wake
// a waiting request, or tell the application through its queue.
void Lost(ClientConnection* c, int read_result) {
  _SPCH_CONN_INFO* e = c->entry;
  shutdown(e->connecting_socket, SHUT_RDWR);
  c->broken.store(true);
  SpchMsgPtr note;
  {
    // The header takes the handle, which the attach stores under this lock.
    QueueLock lock(e);
    if (c->outstanding == 0) note = LostMessage(e, read_result);
  }
  if (note) PassAsync(c, std::move(note));
  spch_sync_sem_clear(e);
}

void Serve(ClientConnection* c) {
  _SPCH_CONN_INFO* e = c->entry;
  SpchMsgPtr msg;
  int rc = spch_socket_read(e->connecting_socket, &msg, kSockFramedAlt);
  if (rc == TQ_RC_ENOMSG) return;
  if (rc != TQ_RC_OK) {
    Lost(c, rc);
    return;
  }
  if (msg->synch() != kSynchInternal) {
    PassAsync(c, std::move(msg));
    return;
  }
  {
    QueueLock lock(e);
    c->arrived.push_back(std::move(msg));
    if (c->outstanding > 0) --c->outstanding;
  }
  spch_sync_sem_clear(e);
}

// The watched descriptors: the control connection first, then each live
// connection's socket with its serial.
void Watch(int control, std::vector<pollfd>* fds, std::vector<uint64_t>* serials) {
  fds->assign(1, pollfd{control, POLLIN, 0});
  serials->assign(1, 0);
  std::lock_guard<std::mutex> g(client_select_lock());
  client_for_each([&](ClientConnection* c) {
    if (c->broken.load() || c->entry->connecting_socket < 0) return;
    fds->push_back(pollfd{c->entry->connecting_socket, POLLIN | POLLPRI, 0});
    serials->push_back(c->serial);
  });
}

void TqSelectThread(int control) {
  std::vector<pollfd> fds;
  std::vector<uint64_t> serials;
  for (;;) {
    Watch(control, &fds, &serials);
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno != EINTR)
        KEL_TRACE(Logfile::API, 1, "    %-24s %s %d.\n", kLabel, "Select failed, errno =", errno);
      continue;
    }
    if (fds[0].revents != 0) {
      char byte = 0;
      ssize_t r = recv(control, &byte, 1, 0);
      if (r == 1 && byte == kTerminate) {
        Note("Received termination notification");
        break;
      }
      if (r == 1) {
        Note("Received connect/disconnect notification");
        continue;
      }
      if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    std::lock_guard<std::mutex> g(client_select_lock());
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      ClientConnection* c = client_find_serial(serials[i]);
      if (c != nullptr && !c->broken.load()) Serve(c);
    }
  }
  close(control);
  Note("Exiting");
  state().done.store(true);
}

void Reap(SelectState& s, bool stopped) {
  if (s.thread.joinable()) {
    if (stopped)
      s.thread.join();
    else
      s.thread.detach();
  }
  if (s.control >= 0) close(s.control);
  s.control = -1;
  s.running = false;
}

// Waits up to kStopWaitMs for the thread's end of the control connection
// to close.
bool WaitClosed(int control) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{control, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char byte;
    ssize_t got = recv(control, &byte, 1, 0);
    if (got == 0) return true;
    if (got < 0 && errno != EAGAIN && errno != EINTR) return true;
  }
}

void Send(int control, char byte) { send(control, &byte, 1, MSG_NOSIGNAL); }

}  // namespace

int TqInitSelect(tq_connection* connection) {
  (void)connection;
  SelectState& s = state();
  if (s.running && !s.done.load()) return TQ_RC_OK;
  if (s.running) Reap(s, true);  // it ended on its own
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return TQ_RC_ENOACCEPT;
  s.done.store(false);
  try {
    s.thread = std::thread(TqSelectThread, fds[1]);
  } catch (const std::system_error&) {
    close(fds[0]);
    close(fds[1]);
    return TQ_RC_OPEN_QUEUE_FAILED;
  }
  s.control = fds[0];
  s.running = true;
  return TQ_RC_OK;
}

int TqTermSelect() {
  SelectState& s = state();
  if (!s.running) return TQ_RC_OK;
  Send(s.control, kTerminate);
  bool stopped = WaitClosed(s.control);
  Reap(s, stopped || s.done.load());
  return TQ_RC_OK;
}

bool spch_select_running() {
  SelectState& s = state();
  return s.running && !s.done.load();
}

// The open connections changed: the thread rebuilds what it watches.
void spch_select_notify(bool added) {
  SelectState& s = state();
  if (s.running) Send(s.control, added ? kAdded : kGoing);
}

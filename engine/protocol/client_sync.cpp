/*
 * Pairs synchronous requests with their replies on the client side. spch_put_sync counts a request
 * as outstanding and writes it; the select thread puts the reply in the connection's arrived list,
 * lowers the count and calls spch_sync_sem_clear. check_synch_reply sleeps on that signal, moves
 * the arrived replies into the entry and returns the newest once the count is zero. reply_lock
 * guards the signal, QueueLock the count and the list, and the two are never held together here.
 */
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

#include "protocol/client_half.h"
#include "protocol/client_registry.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"
#include "protocol/spch_mutex.h"

namespace {

std::atomic<int> user_timeout{0};

constexpr int kSemIdle = -1;
constexpr int kSemWaiting = 0;
constexpr int kSemSignalled = 1;
constexpr int kSemFailed = -1;
constexpr int kWaitForever = -1;

using Clock = std::chrono::steady_clock;

// An absolute time on the condition's clock (the entry's condition uses
// the default, CLOCK_REALTIME), or nothing for an unlimited wait.
struct Deadline {
  bool unlimited;
  Clock::time_point at;
};

Deadline DeadlineIn(int seconds) {
  if (seconds < 0) return {true, {}};
  return {false, Clock::now() + std::chrono::seconds(seconds)};
}

// Worked out anew before each timed wait, because the deadline is kept on the steady clock and a
// step of the wall clock would otherwise stretch or cut the rest. With 2.7 s left and tv_nsec at
// 500000000, ns is 3200000000: three seconds are added and tv_nsec becomes 200000000.
timespec RealtimeFor(const Deadline& d) {
  auto left = d.at - Clock::now();
  if (left < Clock::duration::zero()) left = Clock::duration::zero();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + now.tv_nsec;
  timespec t{};
  t.tv_sec = now.tv_sec + static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

int SemWaitUntil(_SPCH_CONN_INFO* e, const Deadline& d) {
  if (e == nullptr || !e->client_mutexes_made) return kSemFailed;
  if (pthread_mutex_lock(&e->reply_lock) != 0) return kSemFailed;
  // A signal given before the wait began is kept, so a reply that beats the caller here is not
  // slept through.
  if (e->reply_state != kSemSignalled) e->reply_state = kSemWaiting;
  int result = TQ_RC_OK;
  while (e->reply_state != kSemSignalled) {
    int rc;
    if (d.unlimited) {
      rc = pthread_cond_wait(&e->reply_condition, &e->reply_lock);
    } else {
      timespec t = RealtimeFor(d);
      rc = pthread_cond_timedwait(&e->reply_condition, &e->reply_lock, &t);
    }
    // A timeout counts only if no signal came in while the lock was being retaken.
    if (rc == ETIMEDOUT && e->reply_state != kSemSignalled) {
      result = TQ_RC_ENOMSG;
      break;
    }
    if (rc != 0 && rc != ETIMEDOUT) {
      result = kSemFailed;
      break;
    }
  }
  e->reply_state = kSemIdle;
  pthread_mutex_unlock(&e->reply_lock);
  return result;
}

// Drops what the connection no longer keeps: the reply before the newest
// when it keeps one, else the oldest saved one past the limit.
void KeepReply(_SPCH_CONN_INFO* e, SpchMsgPtr reply) {
  SpchMsgPtr previous = std::move(e->received_msg);
  e->received_msg = std::move(reply);
  if (!previous) return;
  // With a limit of 3, the newest reply sits in received_msg and at most two older ones in
  // saved_replies.
  std::size_t keep = e->saved_reply_limit > 1 ? static_cast<std::size_t>(e->saved_reply_limit) : 1;
  if (keep <= 1) return;  // previous is freed here
  e->saved_replies.push_front(std::move(previous));
  while (e->saved_replies.size() > keep - 1) e->saved_replies.pop_back();
}

// Moves the replies that came into the entry; true when every request
// written so far has its answer.
bool TakeArrived(ClientConnection* c) {
  QueueLock lock(c->entry);
  while (!c->arrived.empty()) {
    KeepReply(c->entry, std::move(c->arrived.front()));
    c->arrived.pop_front();
  }
  return c->outstanding == 0;
}

ClientConnection* Find(const _SPCH_CONN_INFO* e) {
  std::lock_guard<std::mutex> g(client_select_lock());
  return client_find_entry(e);
}

}  // namespace

int spch_user_timeout() { return user_timeout.load(); }

void spch_set_user_timeout(int seconds) {
  user_timeout.store(seconds < 0 ? kWaitForever : seconds);
}

int spch_sync_sem_create(_SPCH_CONN_INFO* entry) {
  if (entry == nullptr || !entry->client_mutexes_made) return TQ_RC_CREATE_EVENT_SEM_FAILED;
  entry->reply_state = kSemIdle;
  return TQ_RC_OK;
}

int spch_sync_sem_uncreate(_SPCH_CONN_INFO* entry) {
  (void)entry;  // the lock and condition go with the entry
  return TQ_RC_OK;
}

int spch_sync_sem_clear(_SPCH_CONN_INFO* entry) {
  if (entry == nullptr || !entry->client_mutexes_made) return kSemFailed;
  if (pthread_mutex_lock(&entry->reply_lock) != 0) return kSemFailed;
  // Signals do not add up: two replies before a wait leave a single signal, which is why
  // TakeArrived drains the whole list.
  entry->reply_state = kSemSignalled;
  pthread_cond_broadcast(&entry->reply_condition);
  pthread_mutex_unlock(&entry->reply_lock);
  return TQ_RC_OK;
}

int spch_sync_sem_wait(_SPCH_CONN_INFO* entry, int seconds) {
  return SemWaitUntil(entry, DeadlineIn(seconds));
}

int spch_put_sync(_SPCH_CONN_INFO* entry, SpchMsgPtr* msg) {
  ClientConnection* c = Find(entry);
  if (c == nullptr || msg == nullptr || !*msg) return TQ_RC_EBADHANDLES;
  spch_log_tqapi_message(entry, msg->get(), kClientTraceSent);
  // Counted before the write: the answer may be read before the put returns.
  {
    QueueLock lock(entry);
    ++c->outstanding;
  }
  int rc = spch_put_msg(entry, msg, kPutClientLocked);
  if (rc != TQ_RC_OK) {
    QueueLock lock(entry);
    --c->outstanding;
  }
  return rc;
}

int check_synch_reply(int put_result, _SPCH_CONN_INFO* entry, _SPCH_MSG** reply, int seconds) {
  if (reply != nullptr) *reply = nullptr;
  if (put_result != TQ_RC_OK) return put_result;
  ClientConnection* c = Find(entry);
  if (c == nullptr) return TQ_RC_EBADHANDLES;
  bool answered = false;
  if (reply != nullptr) {
    int user = spch_user_timeout();
    // The longer of the two limits wins: 5 with a user timeout of 30 waits 30 s, 40 waits 40 s,
    // and a negative value on either side waits without limit.
    int wait =
        seconds < 0 || user == kWaitForever ? kWaitForever : (seconds >= user ? seconds : user);
    Deadline d = DeadlineIn(wait);
    // One deadline covers all rounds. If an earlier request timed out, its late reply only lowers
    // the count from 2 to 1, so the loop goes on until the present request has its own.
    while (!answered) {
      int rc = SemWaitUntil(entry, d);
      answered = TakeArrived(c);
      if (rc != TQ_RC_OK || c->broken.load()) break;
    }
  }
  if (spch_mutex_clear(&entry->sync_mutex) != TQ_RC_OK)
    spch_client_report(
        entry, "TQAPI check_synch_reply: release lock failed after receiving %d, errno %d.",
        entry->received_msg ? static_cast<int>(entry->received_msg->type()) : -1, errno);
  if (reply == nullptr) return TQ_RC_OK;
  if (!answered) return TQ_RC_ENOMSG;
  *reply = entry->received_msg.get();
  // The entry still owns the message; the pointer is good until KeepReply drops it or the entry is
  // closed.
  spch_log_tqapi_message(entry, *reply, kClientTraceReceived);
  return TQ_RC_OK;
}

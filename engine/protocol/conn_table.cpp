/*
 * Keeps the fixed table that owns the process's connection entries and hands out indexes and
 * handles for them. A new entry is built in full, mutexes included, before Install moves it into
 * the lowest free slot, so a failed creation leaves the table as it was. The accessors look the
 * entry up by index and report a bad one with a return code. Freeing a slot runs the entry's
 * destructor, which releases its mutexes but closes no socket.
 */
#include "protocol/conn_table.h"

#include <array>
#include <cstring>
#include <new>

#include "foundation/codepage.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"
#include "protocol/spch_mutex.h"

namespace {

std::array<std::unique_ptr<_SPCH_CONN_INFO>, kSpchMaxConnections> tconn_info;
// Bumped each time a slot gets an entry, so a handle outlives nothing.
std::array<uint32_t, kSpchMaxConnections> slot_generation{};
int api_init = 0;

constexpr uint32_t kHandleIndexBits = 6;
constexpr uint32_t kHandleIndexMask = (1u << kHandleIndexBits) - 1;
constexpr uint32_t kGenerationLimit = 1u << (32 - kHandleIndexBits);
static_assert(kSpchMaxConnections == 1 << kHandleIndexBits);

constexpr char kThisHostName[] = "SPCHMCOM";
constexpr int kCommKind = 3;

int LowestFreeSlot() {
  for (int i = 0; i < kSpchMaxConnections; ++i)
    if (!tconn_info[i]) return i;
  return TQ_RC_ENOHANDLES;
}

// The generation wraps to 1, not 0, so the handle of slot 0 can never be the 0 that stands for no
// connection: its first one is 1 << 6 = 64.
void Install(int slot, std::unique_ptr<_SPCH_CONN_INFO> entry) {
  uint32_t g = slot_generation[slot] + 1;
  slot_generation[slot] = g < kGenerationLimit ? g : 1;
  tconn_info[slot] = std::move(entry);
}

// With the error-checking type, a thread that locks twice or unlocks a mutex it does not hold gets
// an error code instead of a deadlock or undefined behaviour.
int MakeErrorCheckMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  int rc = spch_mutex_create(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// The socket mutex, and for a named entry the client-side set as well.
int MakeMutexes(_SPCH_CONN_INFO* e, bool client_set) {
  if (MakeErrorCheckMutex(&e->socket_mutex) != TQ_RC_OK) return TQ_RC_CREATE_MUTEX_SEM_FAILED;
  // Set at once, so the destructor frees this mutex if a later step fails. The client-side set has
  // one flag for all four objects, raised only when they all exist; until then each failure below
  // undoes the earlier ones by hand.
  e->socket_mutex_made = true;
  if (!client_set) return TQ_RC_OK;
  if (MakeErrorCheckMutex(&e->sync_mutex) != TQ_RC_OK) return TQ_RC_CREATE_MUTEX_SEM_FAILED;
  if (MakeErrorCheckMutex(&e->queue_mutex) != TQ_RC_OK) {
    spch_mutex_uncreate(&e->sync_mutex);
    return TQ_RC_CREATE_MUTEX_SEM_FAILED;
  }
  if (MakeErrorCheckMutex(&e->reply_lock) != TQ_RC_OK) {
    spch_mutex_uncreate(&e->sync_mutex);
    spch_mutex_uncreate(&e->queue_mutex);
    return TQ_RC_CREATE_MUTEX_SEM_FAILED;
  }
  if (pthread_cond_init(&e->reply_condition, nullptr) != 0) {
    spch_mutex_uncreate(&e->sync_mutex);
    spch_mutex_uncreate(&e->queue_mutex);
    spch_mutex_uncreate(&e->reply_lock);
    return TQ_RC_CREATE_MUTEX_SEM_FAILED;
  }
  e->client_mutexes_made = true;
  return TQ_RC_OK;
}

// Best effort: with no memory for the message, or if the write fails, closing goes on all the
// same.
void SendDetach(_SPCH_CONN_INFO* e) {
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  if (!msg) return;
  build_spch_msg_hdr(msg.get(), e, TQ_CLIENT_DETACH, kMsgHeaderSize, kSynchInternal);
  spch_put_msg(e, &msg, kPutClientLocked);
}

void CloseIfOpen(int* socket) {
  if (*socket != kSpchNoSocket) spch_socket_close(*socket);
  *socket = kSpchNoSocket;
}

}  // namespace

_SPCH_CONN_INFO::_SPCH_CONN_INFO() = default;

_SPCH_CONN_INFO::~_SPCH_CONN_INFO() {
  if (socket_mutex_made) spch_mutex_uncreate(&socket_mutex);
  if (client_mutexes_made) {
    spch_mutex_uncreate(&sync_mutex);
    spch_mutex_uncreate(&queue_mutex);
    spch_mutex_uncreate(&reply_lock);
    pthread_cond_destroy(&reply_condition);
  }
}

void spchapi_init() { api_init = 1; }

int spch_init_connect(const char* name) {
  if (!api_init) spchapi_init();
  int slot = LowestFreeSlot();
  if (slot < 0) return slot;
  std::unique_ptr<_SPCH_CONN_INFO> e(new (std::nothrow) _SPCH_CONN_INFO);
  if (!e) return TQ_RC_ENOMEM;
  e->host.reset(new (std::nothrow) char[kSpchHostBufferSize]());
  e->application.reset(new (std::nothrow) char[kSpchHostBufferSize]());
  if (!e->host || !e->application) return TQ_RC_ENOMEM;
  if (int rc = MakeMutexes(e.get(), true); rc != TQ_RC_OK) return rc;
  e->name = name ? name : "";
  Install(slot, std::move(e));
  return slot;
}

// The listening entry is only checked for existence; nothing is copied from it, and the new
// entry's sockets stay kSpchNoSocket until the caller fills them in. Without the client-side set,
// client_mutexes_made stays false.
int spch_create_client(int listen_index) {
  if (!api_init) spchapi_init();
  if (get_tconn_ptr(listen_index) == nullptr) return TQ_RC_EBADHANDLES;
  int slot = LowestFreeSlot();
  if (slot < 0) return slot;
  std::unique_ptr<_SPCH_CONN_INFO> e(new (std::nothrow) _SPCH_CONN_INFO);
  if (!e) return TQ_RC_ENOMEM;
  if (int rc = MakeMutexes(e.get(), false); rc != TQ_RC_OK) return rc;
  Install(slot, std::move(e));
  return slot;
}

int spch_term_connect(int index, int notify) {
  (void)notify;  // the select thread it wakes belongs to the client half
  _SPCH_CONN_INFO* e = get_tconn_ptr(index);
  if (e == nullptr) return TQ_RC_EBADHANDLES;
  if (e->client_side) {
    if (e->connecting_socket != kSpchNoSocket) {
      e->terminating = 1;
      SendDetach(e);
    }
    bool locked = e->client_mutexes_made && spch_mutex_wait(&e->queue_mutex) == TQ_RC_OK;
    e->received_msg.reset();
    e->second_msg.reset();
    e->message_queue.clear();
    e->saved_replies.clear();
    // Unlocked before the slot is reset, since the destructor destroys queue_mutex and a locked
    // mutex must not be destroyed.
    if (locked) spch_mutex_clear(&e->queue_mutex);
    e->terminating = 0;
  } else {
    e->received_msg.reset();
  }
  CloseIfOpen(&e->async_read_socket);
  CloseIfOpen(&e->async_write_socket);
  if (!e->client_side) CloseIfOpen(&e->connecting_socket);
  tconn_info[index].reset();
  return TQ_RC_OK;
}

int spch_remove_client(int index) {
  if (get_tconn_ptr(index) == nullptr) return TQ_RC_EBADHANDLES;
  // A socket still open in the entry stays open while its number goes with the entry, so the
  // caller must have kept it.
  tconn_info[index].reset();
  return TQ_RC_OK;
}

_SPCH_CONN_INFO* get_tconn_ptr(int index) {
  if (index < 0 || index >= kSpchMaxConnections) return nullptr;
  return tconn_info[index].get();
}

int spch_entry_index(const _SPCH_CONN_INFO* entry) {
  for (int i = 0; entry != nullptr && i < kSpchMaxConnections; ++i)
    if (tconn_info[i].get() == entry) return i;
  return TQ_RC_EBADHANDLES;
}

// Generation in the upper 26 bits, index in the lower 6: slot 5 at generation 3 gives 3 * 64 + 5 =
// 197.
uint32_t spch_connection_handle(int index) {
  if (get_tconn_ptr(index) == nullptr) return 0;
  return slot_generation[index] << kHandleIndexBits | static_cast<uint32_t>(index);
}

// Rebuilds the handle from the slot and compares. 197 fails once slot 5 is empty, where the
// rebuilt handle is 0, and still fails after reuse, where generation 4 gives 261. The test for 0
// is needed because a free slot 0 also yields 0.
int spch_handle_index(uint32_t handle) {
  int index = static_cast<int>(handle & kHandleIndexMask);
  if (handle == 0 || spch_connection_handle(index) != handle) return TQ_RC_EBADHANDLES;
  return index;
}

namespace {

// For a bad index f does not run, so a query's output keeps whatever was put there beforehand.
template <class F>
int WithEntry(int index, F f) {
  _SPCH_CONN_INFO* e = get_tconn_ptr(index);
  if (e == nullptr) return TQ_RC_EBADHANDLES;
  f(e);
  return TQ_RC_OK;
}

}  // namespace

int spch_set_application(int index, int application_id) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { e->application_id = application_id; });
}

int spch_query_application(int index, int* application_id) {
  *application_id = 0;
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { *application_id = e->application_id; });
}

int spch_set_connection_id(int index, int connection_id) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { e->connection_id = connection_id; });
}

int spch_query_connection_id(int index, int* connection_id) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { *connection_id = e->connection_id; });
}

int spch_set_navigator_flag(int index, int flag) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { e->navigator_flag = flag; });
}

int spch_navigator_flag(int index, int* flag) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { *flag = e->navigator_flag; });
}

int spch_set_WindowSystemEnable(int index, int enable) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { e->window_system_enable = enable; });
}

int spch_query_WindowSystemEnable(int index, int* enable) {
  *enable = 0;
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { *enable = e->window_system_enable; });
}

int spch_set_api_logging(int index, int level, FILE* stream) {
  _SPCH_CONN_INFO* e = get_tconn_ptr(index);
  if (e == nullptr) return TQ_RC_EBADHANDLES;
  // Level 0 may come with a null stream; a refused call also turns tracing off rather than leaving
  // the earlier level on.
  if (level != 0 && stream == nullptr) {
    e->api_trace_level = 0;
    return TQ_RC_EBADHANDLES;
  }
  e->api_trace_level = level;
  e->api_trace_stream = stream;
  return TQ_RC_OK;
}

int spch_query_api_logging(int index, int* level) {
  *level = 0;
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { *level = e->reply_trace_level; });
}

int spch_set_codepage(int index, int codepage) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) {
    e->codepage = codepage;
    // Only the engine code page is mapped; the entry keeps the caller's value, so
    // spch_query_codepage still gives 850. zv_set_cp is told no entry, so the setting is not tied
    // to this connection.
    uint32_t engine_cp = static_cast<uint32_t>(codepage);
    if (e->client_side && engine_cp == kCodePage850) engine_cp = kCodePage1252;
    zv_set_cp(engine_cp);
  });
}

int spch_query_codepage(int index, int* codepage) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { *codepage = e->codepage; });
}

int spch_query_comm_handle(int index, int* socket) {
  *socket = 0;
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) { *socket = e->async_read_socket; });
}

int spch_query_server_application(int index, char* buffer, int size) {
  return WithEntry(index, [&](_SPCH_CONN_INFO* e) {
    if (buffer == nullptr || size < 1) return;
    const char* app = e->application ? e->application.get() : "";
    std::size_t n = ::strnlen(app, kSpchHostBufferSize - 1);
    if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
    std::memcpy(buffer, app, n);
    buffer[n] = '\0';
  });
}

int spch_query_comm() { return kCommKind; }

void get_this_hostname(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  std::size_t n = sizeof kThisHostName - 1;
  // A size of 5 gives "SPCH": four characters and the NUL.
  if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
  std::memcpy(buffer, kThisHostName, n);
  buffer[n] = '\0';
}

char* chdirsep(char* path) {
  if (path == nullptr) return path;
  for (char* p = path; *p != '\0'; ++p) {
    // The second byte of a double-byte character can equal a backslash, so the pair is skipped
    // whole. The p[1] test keeps a lead byte at the very end from carrying p past the NUL.
    if (dbcsleadbyte(static_cast<unsigned char>(*p)) && p[1] != '\0')
      ++p;
    else if (*p == '\\')
      *p = '/';
  }
  return path;
}

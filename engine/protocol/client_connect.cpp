/*
 * Opens, uses and closes an application's connections to the engine. spch_find_server makes a
 * table entry, connects, lists the connection for the select thread and only then sends TQ_CLIENT
 * and waits for the answer; spch_close_server detaches and takes the connection down. Between them
 * spch_request packs the caller's fields into a message and waits for its reply, while
 * spch_receive_async takes messages from the connection's queue. The caller's record is tied to
 * its connection by an index, looked up at each call. Opening and closing run under the open lock,
 * requests under the connection's own request lock.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/logfile.h"
#include "protocol/annotations.h"
#include "protocol/async_record.h"
#include "protocol/client_half.h"
#include "protocol/client_registry.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"
#include "protocol/spch_mutex.h"

// The calls below return the TQ_RC values as they are, while client programs compare with the
// public names, so the numbers must agree.
static_assert(kTqClientOk == TQ_RC_OK && kTqClientNoReply == TQ_RC_ENOMSG &&
              kTqClientNoEngine == TQ_RC_ENOCONN && kTqClientRefused == TQ_RC_ENOSERVER &&
              kTqClientBadArgument == TQ_RC_EINVAL && kTqClientTableFull == TQ_RC_ENOHANDLES &&
              kTqClientBadHandle == TQ_RC_EBADHANDLES && kTqClientNoMemory == TQ_RC_ENOMEM &&
              kTqClientNoAccept == TQ_RC_ENOACCEPT &&
              kTqClientNoThread == TQ_RC_OPEN_QUEUE_FAILED &&
              kTqClientNoMutex == TQ_RC_CREATE_MUTEX_SEM_FAILED &&
              kTqClientLockFailed == TQ_RC_ATTACH_MUTEX_SEM_FAILED);

namespace {

constexpr char kConnectLabel[] = "TQAPI::TqSesConnect:";
constexpr int kNameSize = 32;
constexpr int kNoIndex = -1;

std::atomic<int> connection_number{0};

void Progress(const char* what) {
  KEL_TRACE(Logfile::API, 1, "    %-24s %s.\n", kConnectLabel, what);
}
void Progress(const char* what, int value) {
  KEL_TRACE(Logfile::API, 1, "    %-24s %s %d.\n", kConnectLabel, what, value);
}

// Unset, unreadable, negative or out-of-range text counts as 0, but trailing characters are
// ignored: "12abc" gives 12 and "-3" gives 0. Where long has 64 bits, 3000000000 is cut to
// INT_MAX.
int SavedReplyLimit() {
  const char* text = std::getenv(kSavedMessagesVariable);
  if (text == nullptr) return 0;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || n < 0) return 0;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// The buffer must hold kSpchHostBufferSize bytes; longer text is cut to fit with its NUL, and null
// becomes an empty string.
void CopyName(char* buffer, const char* text) {
  std::snprintf(buffer, kSpchHostBufferSize, "%s", text ? text : "");
}

// The record's connection, or null when it names no open one.
ClientConnection* Open(const tq_connection* record) {
  if (record == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(client_select_lock());
  return client_find(record->index);
}

// Removes the connection from the select thread's watch and frees it; the
// thread stops with the last one. Callers hold the open lock.
void Discard(ClientConnection* c) {
  // Copied out first, because client_remove returns the owning pointer and dropping it there
  // destroys c.
  int index = c->index;
  _SPCH_CONN_INFO* e = c->entry;
  bool last;
  {
    std::lock_guard<std::mutex> g(client_select_lock());
    client_remove(index);
    // Counted together with the removal but acted on after the lock is released: TqTermSelect
    // waits for the select thread, which takes this lock while it serves a connection.
    last = client_count() == 0;
  }
  spch_select_notify(false);
  spch_annot_chain_clear(index);
  // Closed only after the connection has left the list, so the select thread no longer serves an
  // entry whose descriptor number the system may hand out again.
  spch_socket_close(e->connecting_socket);
  e->connecting_socket = kSpchNoSocket;
  spch_term_connect(index, 0);
  if (last) TqTermSelect();
}

// Detach: the engine drops the client and closes the socket, which the
// select thread notices.
void Detach(ClientConnection* c) {
  _SPCH_CONN_INFO* e = c->entry;
  // A broken or missing socket leaves nobody to tell, and Discard does the rest.
  if (c->broken.load() || e->connecting_socket < 0) return;
  SpchMsgPtr m = make_spch_msg_with_data_area(0);
  if (!m) return;
  build_spch_msg_hdr(m.get(), e, TQ_CLIENT_DETACH, kMsgHeaderSize, kSynchInternal);
  // Waits for a request in progress on another thread, since spch_request keeps this lock until
  // its reply is in or its wait ends.
  std::lock_guard<std::mutex> one_at_a_time(c->request_lock);
  e->terminating = 1;
  int put = spch_put_sync(e, &m);
  if (put == TQ_RC_OK) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kClientDetachSeconds);
    // A wake-up alone does not prove that the engine has let go, so broken is tested again after
    // each one, against one fixed deadline. The cast drops fractions: 9.9 seconds left wait as 9,
    // and 0.4 left become 0 and end the loop.
    while (!c->broken.load()) {
      auto left = std::chrono::duration_cast<std::chrono::seconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || spch_sync_sem_wait(e, static_cast<int>(left.count())) != TQ_RC_OK)
        break;
    }
    // spch_put_sync leaves the sync mutex held after a write. check_synch_reply, which would
    // release it, is not called here, so it is released by hand.
    spch_mutex_clear(&e->sync_mutex);
  }
  e->terminating = 0;
}

// Relies on the list kinds being numbered in one unbroken run; a list kind numbered outside it
// would be refused by FieldFits as unknown.
bool IsList(TqFieldKind kind) { return kind >= kTqFieldTexts && kind <= kTqFieldBytes; }

bool FieldFits(const tq_request_field& f) {
  // Texts and lists take 4 bytes as well, because the header holds only their offset into the data
  // area. The last position allowed is therefore 4 bytes before the header's end, or 2 for an I16.
  uint32_t width = f.kind == kTqFieldI16 ? 2 : 4;
  bool known =
      f.kind == kTqFieldI16 || f.kind == kTqFieldI32 || f.kind == kTqFieldText || IsList(f.kind);
  if (!known || f.position < msg_hdr::kTypeFields || f.position > kMsgHeaderSize - width)
    return false;
  // A list's elements are read from data: a count that the caller cannot
  // have meant is refused before anything is sized by it.
  if (IsList(f.kind) &&
      (f.number < 0 || f.number > kTqFieldMaxElements || (f.number > 0 && f.data == nullptr)))
    return false;
  return true;
}

// Sizes one field's part of the data area, in the order BuildRequest
// copies it.
void SizeField(const tq_request_field& f, DataSizer* size) {
  const int n = f.number;
  switch (f.kind) {
    case kTqFieldText:
      size->Text(f.text);
      break;
    case kTqFieldTexts:
      size->Texts(n, static_cast<const char* const*>(f.data));
      break;
    case kTqFieldI16List:
      size->Array(n, sizeof(int16_t));
      break;
    case kTqFieldI32List:
      size->Array(n, sizeof(int32_t));
      break;
    case kTqFieldVocWords:
      size->VocWords(n, static_cast<const _TQ_VOCWORD*>(f.data));
      break;
    case kTqFieldWords:
      size->Words(n, static_cast<const _TQ_WORD*>(f.data));
      break;
    case kTqFieldBytes:
      size->Bytes(static_cast<std::size_t>(n));
      break;
    // Plain numbers are stored in the header and add nothing to the data area.
    default:
      break;
  }
}

// The offset of one data-area field; texts are copied unchanged (the
// engine converts what it receives for its code page).
uint32_t CopyField(const tq_request_field& f, _SPCH_MSG* m, uint32_t* fill) {
  const int n = f.number;
  switch (f.kind) {
    case kTqFieldText:
      return spch_copy_name(m, f.text, fill);
    case kTqFieldTexts:
      return spch_copy_array_of_names(m, n, static_cast<const char* const*>(f.data), fill);
    case kTqFieldI16List:
      return spch_copy_short_array(m, n, static_cast<const int16_t*>(f.data), fill);
    case kTqFieldI32List:
      return spch_copy_int_array(m, n, static_cast<const int32_t*>(f.data), fill);
    case kTqFieldVocWords:
      return spch_copy_vocword_array(nullptr, m, n, static_cast<const _TQ_VOCWORD*>(f.data), fill);
    case kTqFieldWords:
      return spch_copy_word_array(nullptr, m, n, static_cast<const _TQ_WORD*>(f.data), fill);
    case kTqFieldBytes:
      return spch_copy_mem(m, static_cast<std::size_t>(n), f.data, fill);
    default:
      return 0;
  }
}

// Works in two passes over the same fields: the first adds up the data area so that the message is
// allocated once, the second fills it. For an I32 and a text, only the text adds to the size. Null
// when the allocation fails. The fields must have passed FieldFits, as nothing is checked here.
SpchMsgPtr BuildRequest(const _SPCH_CONN_INFO* e, int32_t type, const tq_request_field* fields,
                        int count) {
  DataSizer size;
  for (int i = 0; i < count; ++i) SizeField(fields[i], &size);
  SpchMsgPtr m = make_spch_msg_with_data_area(size.size());
  if (!m) return m;
  build_spch_msg_hdr(m.get(), e, type, static_cast<uint32_t>(kMsgHeaderSize + size.size()),
                     kSynchInternal);
  // Shared by all the copies: each one is handed the same running position in the data area.
  uint32_t fill = 0;
  for (int i = 0; i < count; ++i) {
    const tq_request_field& f = fields[i];
    if (f.kind == kTqFieldI16)
      m->SetI16(f.position, static_cast<int16_t>(f.number));
    else if (f.kind == kTqFieldI32)
      m->SetI32(f.position, f.number);
    else
      m->SetU32(f.position, CopyField(f, m.get(), &fill));
  }
  return m;
}

}  // namespace

void spch_client_report(const _SPCH_CONN_INFO* entry, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text, cut at 1023 characters, goes to TqDefaultLogger as an argument, since a
  // percent sign in it would otherwise be taken for a format.
  if (entry != nullptr && entry->trace_callback != nullptr)
    entry->trace_callback(text);
  else
    TqDefaultLogger("%s", text);
}

int spch_create_async_socket(_SPCH_CONN_INFO* entry) {
  int fds[2];
  if (entry == nullptr ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
    return kSockFailed;
  // Either end of the pair could do both; reading from the first and writing to the second is this
  // library's convention. A failure above leaves the entry as it was.
  entry->async_read_socket = fds[0];
  entry->async_write_socket = fds[1];
  return TQ_RC_OK;
}

int spch_client(int index, int services, const char* host, const char* application,
                const char* api_version, const char* spch_run, _SPCH_MSG** reply) {
  _SPCH_CONN_INFO* e = get_tconn_ptr(index);
  if (e == nullptr) return TQ_RC_EBADHANDLES;
  // Must name the same texts in the same order as the copies below, because this sum fixes the
  // room they have.
  std::size_t size =
      DataSizer().Text(host).Text(application).Text(api_version).Text(spch_run).size();
  SpchMsgPtr m = make_spch_msg_with_data_area(size);
  if (!m) return TQ_RC_ENOMEM;
  build_spch_msg_hdr(m.get(), e, TQ_CLIENT, static_cast<uint32_t>(kMsgHeaderSize + size),
                     kSynchInternal);
  m->SetI32(tq_client_msg::kServices, services);
  m->SetI32(tq_client_msg::kSocket, 0);
  uint32_t fill = 0;
  m->SetU32(tq_client_msg::kHost, spch_copy_name(m.get(), host, &fill));
  m->SetU32(tq_client_msg::kApp, spch_copy_name(m.get(), application, &fill));
  m->SetU32(tq_client_msg::kApi, spch_copy_name(m.get(), api_version, &fill));
  m->SetU32(tq_client_msg::kSpchRun, spch_copy_name(m.get(), spch_run, &fill));
  int put = spch_put_sync(e, &m);
  return check_synch_reply(put, e, reply, kClientAttachSeconds);
}

int spch_find_server(tq_connection* record, int services, const char* application,
                     const char* run_directory) {
  if (record == nullptr) return TQ_RC_EBADHANDLES;
  // Cleared before anything can fail and set again only on success, so after a failed attach a
  // later call with this record gets TQ_RC_EBADHANDLES.
  record->index = kNoIndex;
  // Held through the wait for the engine's answer too, so other opens and closes in the process
  // wait that long.
  std::lock_guard<std::mutex> open(client_open_lock());
  Progress("spch_find_server entered");
  char name[kNameSize];
  // The process id and a running number keep names apart between processes and within one: process
  // 4660 (hex 1234) gets "00001234.1" for its first connection.
  std::snprintf(name, sizeof name, "%8.8x.%d", static_cast<unsigned>(getpid()),
                ++connection_number);
  int index = spch_init_connect(name);
  if (index < 0) {
    Progress("spch_find_server spch_init_connect rc", index);
    return index;
  }
  _SPCH_CONN_INFO* e = get_tconn_ptr(index);
  e->client_side = 1;
  e->application_id = record->application_id;
  e->client_context = record->client_context;
  e->client_option = record->client_option;
  e->trace_callback = record->trace_callback;

  int rc = TQ_RC_OK;
  // The address is a fixed array that the caller filled. Without a NUL inside it the connect would
  // read past its end, so that case counts as a failed connect.
  bool terminated =
      std::memchr(record->engine_address, '\0', sizeof record->engine_address) != nullptr;
  int socket = terminated ? spch_socket_connect(record->engine_address) : TQ_RC_ENOCONN;
  if (socket < 0) {
    Progress("spch_find_server spch_socket_connect rc", socket);
    rc = TQ_RC_ENOACCEPT;
  } else {
    int size = kClientSendBufferBytes;
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    e->connecting_socket = socket;
    // The semaphore and the socket pair must exist before client_add shows the entry to the select
    // thread, which writes its records to that pair.
    if (spch_sync_sem_create(e) != TQ_RC_OK)
      rc = TQ_RC_CREATE_MUTEX_SEM_FAILED;
    else if (spch_create_async_socket(e) != TQ_RC_OK)
      rc = TQ_RC_ENOACCEPT;
    else
      rc = TqInitSelect(record);
  }
  // The connection is not in the list yet, so Discard cannot be used and the set-up is undone step
  // by step. The thread is stopped only if no other connection needs it.
  if (rc != TQ_RC_OK) {
    Progress("spch_find_server set-up rc", rc);
    spch_socket_close(e->connecting_socket);
    e->connecting_socket = kSpchNoSocket;
    spch_term_connect(index, 0);
    bool none;
    {
      std::lock_guard<std::mutex> g(client_select_lock());
      none = client_count() == 0;
    }
    if (none) TqTermSelect();
    return rc;
  }
  e->saved_reply_limit = SavedReplyLimit();
  ClientConnection* c;
  {
    std::lock_guard<std::mutex> g(client_select_lock());
    c = client_add(index, e);
  }
  // Must come before the request below, because the select thread is what reads the engine's
  // reply.
  spch_select_notify(true);

  _SPCH_MSG* reply = nullptr;
  std::string run = ResolvedRunDirectory(run_directory);
  rc = spch_client(index, services, name, application, kClientApiVersion, run.c_str(), &reply);
  Progress("spch_find_server check TQ_CLIENT reply rc", rc);
  int type = -1;
  int code = 0;
  // Only a TQ_ROUTER reply with the accepted status counts as attached; a time-out, a refusal and
  // any other reply all fall through to Discard and return TQ_RC_ENOSERVER.
  if (rc == TQ_RC_OK && TqGetMsgType(reply, &type) == TQ_RC_OK && type == TQ_ROUTER &&
      TqGetStatus(reply, &code) == TQ_RC_OK && code == tq_router_msg::kAccepted) {
    const char* host = nullptr;
    const char* app = nullptr;
    uint32_t handle = 0;
    TqGetHost(reply, &host);
    TqGetApplication(reply, &app);
    TqGetConnectionHandle(reply, &handle);
    CopyName(e->host.get(), host);
    CopyName(e->application.get(), app);
    {
      QueueLock lock(e);  // the select thread reads it for its own messages
      e->handle = handle;
    }
    record->index = index;
    Progress("spch_find_server attached");
    return TQ_RC_OK;
  }
  Discard(c);
  return TQ_RC_ENOSERVER;
}

int spch_close_server(tq_connection* record) {
  std::lock_guard<std::mutex> open(client_open_lock());
  ClientConnection* c = Open(record);
  if (c == nullptr) return TQ_RC_EBADHANDLES;
  // Detach needs the socket and the connection that Discard then destroys, so the order is fixed.
  Detach(c);
  Discard(c);
  record->index = kNoIndex;
  return TQ_RC_OK;
}

int spch_request(tq_connection* record, int32_t type, const tq_request_field* fields, int count,
                 int seconds, _SPCH_MSG** reply) {
  if (reply != nullptr) *reply = nullptr;
  ClientConnection* c = Open(record);
  if (c == nullptr) return TQ_RC_EBADHANDLES;
  // TQ_CLIENT and TQ_CLIENT_DETACH are refused because opening and closing send them, with steps a
  // plain request would leave out.
  if (type < 0 || type >= kTqNumMessageTypes || type == TQ_CLIENT || type == TQ_CLIENT_DETACH ||
      count < 0 || (count > 0 && fields == nullptr) || reply == nullptr)
    return TQ_RC_EINVAL;
  for (int i = 0; i < count; ++i)
    if (!FieldFits(fields[i])) return TQ_RC_EINVAL;
  SpchMsgPtr m = BuildRequest(c->entry, type, fields, count);
  if (!m) return TQ_RC_ENOMEM;
  // Taken once the message is built and held until the wait ends, so a second thread may first
  // have to sit out the whole time-out of the first.
  std::lock_guard<std::mutex> one_at_a_time(c->request_lock);
  int put = spch_put_sync(c->entry, &m);
  return check_synch_reply(put, c->entry, reply, seconds);
}

int spch_receive_async(tq_connection* record, int timeout_ms, _SPCH_MSG** message) {
  if (message == nullptr) return TQ_RC_EINVAL;
  *message = nullptr;
  ClientConnection* c = Open(record);
  if (c == nullptr) return TQ_RC_EBADHANDLES;
  _SPCH_CONN_INFO* e = c->entry;
  // One deadline for the whole call, so skipped records do not lengthen it: of 250 ms with 100
  // used up, the next poll gets at most 150. A negative timeout_ms waits without limit, and 0
  // takes only what is already there.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{e->async_read_socket, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return TQ_RC_ENOMSG;
    // The record only names a message; the queue owns it until taken here.
    const void* named = nullptr;
    int rc = spch_read_async_record(e->async_read_socket, &named);
    if (rc != TQ_RC_OK) {
      // Another thread may have read the record between poll and here, or it names nothing; the
      // wait goes on with the time left.
      if (rc == TQ_RC_ENOMSG) continue;
      return rc;
    }
    SpchMsgPtr taken;
    {
      QueueLock lock(e);
      for (auto it = e->message_queue.begin(); it != e->message_queue.end(); ++it) {
        // The address is only compared, not followed, so one whose message is already gone does no
        // harm and simply matches nothing.
        if (static_cast<const void*>(it->get()) != named) continue;
        taken = std::move(*it);
        e->message_queue.erase(it);
        break;
      }
    }
    // The named message is no longer queued, so its record is passed over.
    if (!taken) continue;
    // From here the caller owns the message: release gives up the pointer without freeing it.
    taken->set_refcount(1);
    spch_log_tqapi_message(e, taken.get(), kClientTraceReceived);
    *message = taken.release();
    return TQ_RC_OK;
  }
}

/*
 * Builds messages in a data area sized beforehand and sends them without blocking on a slow peer.
 * A ReplyFrame looks up its connection, a Start call allocates the message and writes the header,
 * and the copy helpers fill the data area through one shared fill position before Send or Post
 * consumes the message. Messages for an accepted socket go through SendQueued, which keeps byte
 * order by queuing behind whatever already waits; spch_flush_output drains that queue later. The
 * first failure marks the entry stopped, and later bytes for it are refused.
 */
#include "protocol/reply_frame.h"

#include <cerrno>
#include <cstring>

#include "foundation/logfile.h"
#include "protocol/api_trace.h"
#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"
#include "protocol/spch_mutex.h"

namespace {

ReplyServerHooks g_default_hooks;
// Never null: the setter replaces null with the defaults, so Send calls through it without a
// check.
ReplyServerHooks* g_hooks = &g_default_hooks;
SendFailureHook g_failure_hook = nullptr;

// Stops sending to the entry: what waits is thrown away, the server hears.
void StopSending(_SPCH_CONN_INFO* e, int connection, int why, int error_number) {
  // Read before Clear, because the trace below reports how many bytes were thrown away.
  std::size_t waiting = e->output.size();
  e->output.Clear();
  // Serves as both flag and reason: the kSend constants are 1 and 2, so any nonzero value means
  // stopped. It is set before the hook runs, so a send attempted from the hook is refused instead
  // of coming back here.
  e->send_failed = why;
  log_socket_send_error(e, kSockFailed, error_number);
  KEL_TRACE(Logfile::ENG, 1,
            "    reply: sending on connection %d stopped (%s, errno %d, %zu bytes waiting).\n",
            connection, why == kSendQueueFull ? "output queue full" : "peer gone", error_number,
            waiting);
  if (g_failure_hook) g_failure_hook(connection, why);
}

// Sends at once what the socket takes and queues the rest; while bytes
// wait, later ones queue behind them. On failure *error_number says why.
int SendQueued(_SPCH_CONN_INFO* e, int connection, const uint8_t* bytes, uint32_t count,
               int* error_number) {
  *error_number = 0;
  // A stopped entry refuses bytes without touching the socket or calling the hook again, so the
  // hook hears of the stop once.
  if (e->send_failed) {
    *error_number = ENOTCONN;
    return TQ_RC_ENOCONN;
  }
  // Stays 0 when bytes already wait, since the socket is then not tried at all: writing directly
  // would let this message overtake the queued ones. The whole block goes to the queue in that
  // case.
  uint32_t sent = 0;
  if (e->output.empty() &&
      spch_socket_send_some(e->accepted_socket, bytes, count, &sent) != TQ_RC_OK) {
    *error_number = errno;
    StopSending(e, connection, kSendPeerGone, *error_number);
    return TQ_RC_ENOCONN;
  }
  // Counts only what the socket took. If it takes 120 bytes of a 300-byte message, 120 are added
  // here, the 180 from bytes + 120 are queued, and spch_flush_output counts those once they leave.
  e->bytes_sent += sent;
  if (sent == count) return TQ_RC_OK;
  // The limit is tested after appending, so a queue of exactly max_output_queue_bytes is still
  // accepted and one byte more stops the connection. A failed append ends the same way, because a
  // message cut in the middle would leave the peer unable to find the next one.
  if (!e->output.Append(bytes + sent, count - sent) ||
      e->output.size() > spch_transport_options().max_output_queue_bytes) {
    *error_number = ENOBUFS;
    StopSending(e, connection, kSendQueueFull, *error_number);
    return TQ_RC_ENOCONN;
  }
  return TQ_RC_OK;
}

}  // namespace

void spch_set_reply_hooks(ReplyServerHooks* hooks) { g_hooks = hooks ? hooks : &g_default_hooks; }

void spch_set_send_failure_hook(SendFailureHook hook) { g_failure_hook = hook; }

int spch_send_queued(int connection, const uint8_t* bytes, uint32_t count) {
  _SPCH_CONN_INFO* e = get_tconn_ptr(connection);
  if (e == nullptr) return TQ_RC_EBADHANDLES;
  int error_number = 0;
  return SendQueued(e, connection, bytes, count, &error_number);
}

OutputQueue::Flush spch_flush_output(int connection) {
  _SPCH_CONN_INFO* e = get_tconn_ptr(connection);
  // The stopped state is tested first, so repeated flushes of a stopped connection do not call the
  // hook again.
  if (e == nullptr || e->send_failed) return OutputQueue::Flush::kFailed;
  int error_number = 0;
  std::size_t before = e->output.size();
  OutputQueue::Flush f = e->output.SendTo(e->accepted_socket, &error_number);
  if (f == OutputQueue::Flush::kFailed) {
    StopSending(e, connection, kSendPeerGone, error_number);
    return f;
  }
  // The amount sent is the drop in queue size: 500 bytes before and 200 left means 300 went out.
  e->bytes_sent += before - e->output.size();
  return f;
}

// An invalid index is not reported here: entry_ stays null, and the Start calls, Send and Post
// each return TQ_RC_EBADHANDLES for it. The index is kept beside the pointer because the failure
// trace and hook identify connections by it.
ReplyFrame::ReplyFrame(int connection)
    : connection_(connection), entry_(get_tconn_ptr(connection)) {}

ReplyFrame::~ReplyFrame() = default;

// data_size must cover everything the copy helpers will add, since the block is allocated once
// here. The declared length is the header plus that size, so 24 data bytes give 140, whether or
// not they all get filled.
int ReplyFrame::Start(int rc, int32_t type, std::size_t data_size, int16_t synch) {
  if (entry_ == nullptr) return TQ_RC_EBADHANDLES;
  msg_ = make_spch_msg_with_data_area(data_size);
  if (!msg_) return TQ_RC_ENOMEM;
  build_spch_msg_hdr_with_rc(msg_.get(), entry_, rc, type,
                             static_cast<uint32_t>(kMsgHeaderSize + data_size), synch);
  return TQ_RC_OK;
}

int ReplyFrame::StartPlain(int32_t type, std::size_t data_size, int16_t synch) {
  if (entry_ == nullptr) return TQ_RC_EBADHANDLES;
  msg_ = make_spch_msg_with_data_area(data_size);
  if (!msg_) return TQ_RC_ENOMEM;
  build_spch_msg_hdr(msg_.get(), entry_, type, static_cast<uint32_t>(kMsgHeaderSize + data_size),
                     synch);
  return TQ_RC_OK;
}

int ReplyFrame::StartCopy(const _SPCH_MSG* stored) {
  if (entry_ == nullptr) return TQ_RC_EBADHANDLES;
  if (stored == nullptr) return TQ_RC_EINVAL;
  uint32_t length = stored->length();
  // Both bounds are needed before the copy. A length of 100 would wrap around in the subtraction
  // below, and one above the capacity would make memcpy read past the stored block.
  if (length < kMsgHeaderSize || length > stored->capacity()) return TQ_RC_EINVAL;
  msg_ = make_spch_msg_with_data_area(length - kMsgHeaderSize);
  if (!msg_) return TQ_RC_ENOMEM;
  std::memcpy(msg_->bytes(), stored->bytes(), length);
  // Must follow the memcpy, which brings in the stored application id. The other header fields,
  // including rc and synch, stay as they were stored.
  msg_->SetU32(msg_hdr::kAppid, static_cast<uint32_t>(entry_->application_id));
  // Keeps Send from handing a copied phrase result to the recording hook.
  copy_ = true;
  return TQ_RC_OK;
}

// This and the helpers below share one pattern: the copy routine places the data at fill_, and the
// offset it returns is stored in the field at pos. They dereference msg_, so a Start call must
// have succeeded first.
void ReplyFrame::String(uint32_t pos, const char* text) {
  PutU32(pos, spch_copy_string(entry_, msg_.get(), text, &fill_));
}

void ReplyFrame::Name(uint32_t pos, const char* text) {
  PutU32(pos, spch_copy_name(msg_.get(), text, &fill_));
}

void ReplyFrame::Mem(uint32_t pos, std::size_t count, const void* source) {
  PutU32(pos, spch_copy_mem(msg_.get(), count, source, &fill_));
}

void ReplyFrame::Strings(uint32_t pos, int count, const char* const* texts) {
  PutU32(pos, spch_copy_array_of_strings(entry_, msg_.get(), count, texts, &fill_));
}

void ReplyFrame::Names(uint32_t pos, int count, const char* const* texts) {
  PutU32(pos, spch_copy_array_of_names(msg_.get(), count, texts, &fill_));
}

void ReplyFrame::Ints(uint32_t pos, int count, const int32_t* values) {
  PutU32(pos, spch_copy_int_array(msg_.get(), count, values, &fill_));
}

void ReplyFrame::Longs(uint32_t pos, int count, const long* values) {
  PutU32(pos, spch_copy_long_array(msg_.get(), count, values, &fill_));
}

void ReplyFrame::Shorts(uint32_t pos, int count, const int16_t* values) {
  PutU32(pos, spch_copy_short_array(msg_.get(), count, values, &fill_));
}

void ReplyFrame::Words(uint32_t pos, int count, const _TQ_WORD* words) {
  PutU32(pos, spch_copy_word_array(entry_, msg_.get(), count, words, &fill_));
}

void ReplyFrame::WordPtrs(uint32_t pos, int count, const _TQ_WORD* const* words) {
  PutU32(pos, spch_copy_word_p_array(entry_, msg_.get(), count, words, &fill_));
}

void ReplyFrame::VocWords(uint32_t pos, int count, const _TQ_VOCWORD* words) {
  PutU32(pos, spch_copy_vocword_array(entry_, msg_.get(), count, words, &fill_));
}

void ReplyFrame::VocWordPtrs(uint32_t pos, int count, const _TQ_VOCWORD* const* words) {
  PutU32(pos, spch_copy_vocword_p_array(entry_, msg_.get(), count, words, &fill_));
}

void ReplyFrame::EventWords(uint32_t pos, int count, const _TQ_EVENT_WORD* words) {
  PutU32(pos, spch_copy_event_word_array(entry_, msg_.get(), count, words, &fill_));
}

void ReplyFrame::Annotations(uint32_t pos, int count, const int32_t* values) {
  PutU32(pos, spch_copy_annot_array(msg_.get(), count, values, &fill_));
}

int ReplyFrame::Send() {
  if (entry_ == nullptr) return TQ_RC_EBADHANDLES;
  if (!msg_) return TQ_RC_ENOMEM;
  int type = 0;
  TqGetMsgType(msg_.get(), &type);
  // Traced before sending, because the message is freed or handed away further down.
  if (LoggerP->Enabled(Logfile::API, 1)) log_api_message(entry_, msg_.get(), kTraceSent);
  entry_->last_type = type;
  uint32_t length = msg_->length();
  // Remains EINVAL when the length check fails and SendQueued is never called, so the trace shows
  // a malformed message rather than a socket error.
  int error_number = EINVAL;
  if (length < kMsgHeaderSize || length > msg_->capacity() ||
      SendQueued(entry_, connection_, msg_->bytes(), length, &error_number) != TQ_RC_OK)
    KEL_TRACE(Logfile::ENG, 1, "    reply: message %u not sent on connection %d, errno %d.\n",
              msg_->type(), connection_, error_number);
  // Tests the message's own type, not the folded one saved in last_type. The hook takes ownership
  // by move, also after a failed send; either branch leaves msg_ empty, so a second Send returns
  // TQ_RC_ENOMEM.
  if (msg_->type() == static_cast<uint32_t>(TQ_RECOGNIZED_PHRASE) && !copy_ &&
      g_hooks->RecordsPhraseResults())
    g_hooks->RecordPhraseResult(std::move(msg_));
  else
    msg_.reset();
  return TQ_RC_OK;
}

int ReplyFrame::Post(int mode) {
  if (entry_ == nullptr) return TQ_RC_EBADHANDLES;
  if (!msg_) return TQ_RC_ENOMEM;
  return spch_put_msg(entry_, &msg_, mode);
}

int spch_put_msg(_SPCH_CONN_INFO* entry, SpchMsgPtr* msg, int mode) {
  if (entry == nullptr) return TQ_RC_EBADHANDLES;
  if (msg == nullptr || !*msg) return TQ_RC_EINVAL;
  int socket;
  // The mode is checked before any lock is taken, so an unknown one returns with nothing to undo.
  switch (mode) {
    case kPutAccepted:
      socket = entry->accepted_socket;
      break;
    case kPutConnecting:
    case kPutClientLocked:
      socket = entry->connecting_socket;
      break;
    default:
      return TQ_RC_ENOCONN;
  }
  bool locked = mode == kPutClientLocked;
  if (locked) {
    // Lock order is socket mutex, then sync mutex. If the second wait fails, the first is released
    // before returning, otherwise later senders on this entry would block.
    if (!entry->client_mutexes_made || spch_mutex_wait(&entry->socket_mutex) != TQ_RC_OK)
      return TQ_RC_ATTACH_MUTEX_SEM_FAILED;
    if (spch_mutex_wait(&entry->sync_mutex) != TQ_RC_OK) {
      spch_mutex_clear(&entry->socket_mutex);
      return TQ_RC_ATTACH_MUTEX_SEM_FAILED;
    }
  }
  int written;
  // Only the accepted socket uses the output queue; the connecting socket is written directly with
  // spch_socket_write.
  if (mode == kPutAccepted) {
    uint32_t length = (*msg)->length();
    bool whole = length >= kMsgHeaderSize && length <= (*msg)->capacity();
    int error_number = 0;
    written = whole ? SendQueued(entry, spch_entry_index(entry), (*msg)->bytes(), length,
                                 &error_number)
                    : kSockFailed;
  } else {
    written = spch_socket_write(socket, msg->get(), kSockFramed);
  }
  int result = written == TQ_RC_OK ? TQ_RC_OK : TQ_RC_ENOCONN;
  if (locked) {
    bool released = true;
    // The sync mutex is released here only if no reply will follow: the write failed or synch is
    // 0. A written request with synch 7 leaves it held, and only the socket mutex is cleared.
    if (written != TQ_RC_OK || (*msg)->synch() == kSynchUnasked)
      released = spch_mutex_clear(&entry->sync_mutex) == TQ_RC_OK;
    if (spch_mutex_clear(&entry->socket_mutex) != TQ_RC_OK) released = false;
    // A failed release outweighs a successful write, so this result does not prove that the
    // message stayed unsent.
    if (!released) result = TQ_RC_ATTACH_MUTEX_SEM_FAILED;
  }
  msg->reset();
  return result;
}

int spch_all_reply(int connection, int16_t rc, int32_t type, int16_t synch) {
  ReplyFrame f(connection);
  if (int r = f.Start(rc, type, 0, synch); r != TQ_RC_OK) return r;
  log_all_reply(f.entry(), rc, type, synch);
  return f.Send();
}

namespace {

bool IsText(const ReplyField& f) {
  return f.kind == ReplyField::kName || f.kind == ReplyField::kText;
}
bool IsText(const ReplyList& l) {
  return l.kind == ReplyList::kNames || l.kind == ReplyList::kTexts;
}

// Numbers travel as 32 bits and are narrowed here: I16 of -5 is held as 65531, and the cast
// restores -5. I32 and U32 share a branch because their bits are the same.
void PutField(ReplyFrame& f, const ReplyField& field) {
  switch (field.kind) {
    case ReplyField::kI16:
      f.PutI16(field.pos, static_cast<int16_t>(field.number));
      break;
    case ReplyField::kI32:
    case ReplyField::kU32:
      f.PutU32(field.pos, field.number);
      break;
    case ReplyField::kName:
      f.Name(field.pos, field.text);
      break;
    case ReplyField::kText:
      f.String(field.pos, field.text);
      break;
  }
}

void PutList(ReplyFrame& f, int n, const ReplyList& l) {
  switch (l.kind) {
    case ReplyList::kNames:
      f.Names(l.pos, n, static_cast<const char* const*>(l.items));
      break;
    case ReplyList::kTexts:
      f.Strings(l.pos, n, static_cast<const char* const*>(l.items));
      break;
    case ReplyList::kI16s:
      f.Shorts(l.pos, n, static_cast<const int16_t*>(l.items));
      break;
    case ReplyList::kI32s:
      f.Ints(l.pos, n, static_cast<const int32_t*>(l.items));
      break;
    case ReplyList::kU32s:
      // Calls the copy routine directly with the frame's message and fill position, because Ints
      // accepts only int32_t pointers.
      f.PutU32(l.pos,
               spch_copy_int_array(f.msg(), n, static_cast<const uint32_t*>(l.items), f.fill()));
      break;
  }
}

// Text lists count 4 bytes per element for the offset array; the text bodies are sized separately.
std::size_t ListElementSize(const ReplyList& l) { return l.kind == ReplyList::kI16s ? 2 : 4; }

}  // namespace

int spch_fields_reply(int connection, int16_t rc, int32_t type, int16_t synch,
                      std::initializer_list<ReplyField> fields) {
  // With no lists and no reserve, the size comes out as exactly what the field texts take.
  return spch_lists_reply(connection, rc, type, synch, 0, fields, {}, 0);
}

int spch_lists_reply(int connection, int16_t rc, int32_t type, int16_t synch, int count,
                     std::initializer_list<ReplyField> fields,
                     std::initializer_list<ReplyList> lists, std::size_t reserve) {
  int n = count > 0 ? count : 0;
  DataSizer texts;
  for (const ReplyField& field : fields)
    if (IsText(field)) texts.Text(field.text);
  std::size_t size = texts.size();
  if (reserve == kListsExact) {
    // Continues from the field texts instead of starting at zero, because the space an array needs
    // for alignment depends on where it begins. The lists must be visited in the order PutList
    // later copies them. Three names add 12 bytes of offsets, then their bodies.
    DataSizer exact = texts;
    for (const ReplyList& l : lists) {
      exact.Array(n, ListElementSize(l));
      if (IsText(l)) exact.TextBodies(n, static_cast<const char* const*>(l.items));
    }
    size = exact.size();
  } else {
    size += reserve;
    // Here the caller's reserve covers arrays and alignment, so only text bodies are added, each
    // list measured by a fresh sizer.
    for (const ReplyList& l : lists)
      if (IsText(l))
        size += DataSizer().TextBodies(n, static_cast<const char* const*>(l.items)).size();
  }
  ReplyFrame f(connection);
  if (int r = f.Start(rc, type, size, synch); r != TQ_RC_OK) return r;
  for (const ReplyField& field : fields) PutField(f, field);
  for (const ReplyList& l : lists) PutList(f, n, l);
  return f.Send();
}

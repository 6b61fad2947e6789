#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "protocol/conn_table.h"
#include "protocol/message.h"
#include "protocol/word_records.h"

// The one frame of every reply, notification and internal message: find the
// connection, allocate, write the header, fill the fields, trace, send, free.

// Synch of messages the engine sends on its own, and of internal, detach
// and attach-answer messages.
inline constexpr int16_t kSynchUnasked = 0;
inline constexpr int16_t kSynchInternal = 1;

// spch_put_msg modes: the accepted socket, the connecting socket, and the
// connecting socket under the entry's socket and sync mutexes (client side).
inline constexpr int kPutAccepted = 0;
inline constexpr int kPutConnecting = 1;
inline constexpr int kPutClientLocked = -1;

// What the frame asks of the server core. The defaults answer as a process
// without a server would.
class ReplyServerHooks {
 public:
  virtual ~ReplyServerHooks() = default;
  // True while the server keeps the phrase results it sends (dummy_data).
  virtual bool RecordsPhraseResults() const { return false; }
  // Takes a TQ_RECOGNIZED_PHRASE after its send.
  virtual void RecordPhraseResult(SpchMsgPtr msg) { (void)msg; }
};
// Installs hooks (null: the defaults). The caller keeps them alive while
// installed.
void spch_set_reply_hooks(ReplyServerHooks* hooks);

// One message under construction on a connection. Start or StartPlain once,
// fill the type fields and copy strings and arrays in layout order, then
// Send (replies, notifications) or Post (internal messages).
class ReplyFrame {
 public:
  explicit ReplyFrame(int connection);
  ~ReplyFrame();
  ReplyFrame(const ReplyFrame&) = delete;
  ReplyFrame& operator=(const ReplyFrame&) = delete;

  // Reply or notification header with rc and the session's language;
  // length 116 + data_size. 0, -11 invalid connection, -12 no memory.
  int Start(int rc, int32_t type, std::size_t data_size, int16_t synch);
  // The plain header (no rc, no language, the entry's handle).
  int StartPlain(int32_t type, std::size_t data_size, int16_t synch);
  // A copy of a complete stored message (its declared length) carrying the
  // entry's application id; Send never keeps the copy. 0, -11, -12, or -5
  // when stored is null or its length is not that of a message.
  int StartCopy(const _SPCH_MSG* stored);

  _SPCH_MSG* msg() { return msg_.get(); }
  _SPCH_CONN_INFO* entry() { return entry_; }
  // The data-area fill position for the copy routines.
  uint32_t* fill() { return &fill_; }

  void PutU32(uint32_t pos, uint32_t v) { msg_->SetU32(pos, v); }
  void PutI32(uint32_t pos, int32_t v) { msg_->SetI32(pos, v); }
  void PutI16(uint32_t pos, int16_t v) { msg_->SetI16(pos, v); }
  void PutU8(uint32_t pos, uint8_t v) { msg_->SetU8(pos, v); }

  // Copy into the data area and store the offset in the u32 field at pos.
  // String and the text arrays use the connection's code page; Name, Names
  // and Mem copy unchanged.
  void String(uint32_t pos, const char* text);
  void Name(uint32_t pos, const char* text);
  void Mem(uint32_t pos, std::size_t count, const void* source);
  void Strings(uint32_t pos, int count, const char* const* texts);
  void Names(uint32_t pos, int count, const char* const* texts);
  void Ints(uint32_t pos, int count, const int32_t* values);
  void Longs(uint32_t pos, int count, const long* values);
  void Shorts(uint32_t pos, int count, const int16_t* values);
  void Words(uint32_t pos, int count, const _TQ_WORD* words);
  void WordPtrs(uint32_t pos, int count, const _TQ_WORD* const* words);
  void VocWords(uint32_t pos, int count, const _TQ_VOCWORD* words);
  void VocWordPtrs(uint32_t pos, int count, const _TQ_VOCWORD* const* words);
  void EventWords(uint32_t pos, int count, const _TQ_EVENT_WORD* words);
  void Annotations(uint32_t pos, int count, const int32_t* values);

  // Traces the message, records its folded type as the connection's last
  // type, sends it on the accepted socket (spch_send_queued) and frees it.
  // A failed send is logged and reported to the send-failure hook, not
  // returned: 0.
  int Send();
  // Hands the message to spch_put_msg with mode; its result.
  int Post(int mode);

 private:
  int connection_;
  _SPCH_CONN_INFO* entry_;
  SpchMsgPtr msg_;
  uint32_t fill_ = 0;
  bool copy_ = false;
};

// Why the engine stopped sending to a connection (its entry's send_failed).
inline constexpr int kSendPeerGone = 1;   // the socket failed: the peer closed or reset it
inline constexpr int kSendQueueFull = 2;  // more than max_output_queue_bytes waited

// Told at once, with the connection's index, when sending to it stops. The
// hook runs inside whatever was sending (often a handler), so it only
// notes the connection. Null: nobody is told.
using SendFailureHook = void (*)(int connection, int why);
void spch_set_send_failure_hook(SendFailureHook hook);

// Engine side: sends count bytes on the connection's accepted socket
// without waiting. What the socket does not take waits in the entry's
// output queue, behind anything already waiting, for spch_flush_output.
// 0 when sent or queued; -3 when sending to the connection has stopped
// (now or before: later bytes are dropped); -11 for an invalid index.
int spch_send_queued(int connection, const uint8_t* bytes, uint32_t count);
// Sends what waits in the connection's output queue as far as its socket
// takes. kFailed stops sending to the connection and tells the hook; an
// invalid index or a stopped connection gives kFailed as well.
OutputQueue::Flush spch_flush_output(int connection);

// Sends msg on entry and frees it. Mode kPutAccepted sends on the accepted
// socket as spch_send_queued does, kPutConnecting to the connecting socket, kPutClientLocked to the
// connecting socket under the socket and sync mutexes; the sync mutex stays
// held after a written synchronous request (synch not 0) until its reply is
// taken. 0 when written, -3 when the write failed or the mode is unknown,
// -11 for a null entry, -5 for no message, -27 when a mutex fails. *msg is
// freed (reset) unless the mode is unknown, the entry null or a lock failed.
int spch_put_msg(_SPCH_CONN_INFO* entry, SpchMsgPtr* msg, int mode);

// A message of the given type without type fields (length 116) with rc and
// synch. 0, -11, -12.
int spch_all_reply(int connection, int16_t rc, int32_t type, int16_t synch);

// One type field of a reply sent by spch_fields_reply: a number held in
// place, or a text copied to the data area (a name unchanged, a text through
// the connection's code page).
struct ReplyField {
  enum Kind : uint8_t { kI16, kI32, kU32, kName, kText };
  uint32_t pos;
  Kind kind;
  uint32_t number;
  const char* text;

  static constexpr ReplyField I16(uint32_t pos, int16_t v) {
    return {pos, kI16, static_cast<uint16_t>(v), nullptr};
  }
  static constexpr ReplyField I32(uint32_t pos, int32_t v) {
    return {pos, kI32, static_cast<uint32_t>(v), nullptr};
  }
  static constexpr ReplyField U32(uint32_t pos, uint32_t v) { return {pos, kU32, v, nullptr}; }
  static constexpr ReplyField Name(uint32_t pos, const char* t) { return {pos, kName, 0, t}; }
  static constexpr ReplyField Text(uint32_t pos, const char* t) { return {pos, kText, 0, t}; }
};

// A reply whose type fields are numbers and texts only: the texts go to the
// data area in the order given, which sizes it exactly. 0, -11, -12.
int spch_fields_reply(int connection, int16_t rc, int32_t type, int16_t synch,
                      std::initializer_list<ReplyField> fields);

// One list of a reply sent by spch_lists_reply: count texts (names
// unchanged, texts through the code page) or count numbers.
struct ReplyList {
  enum Kind : uint8_t { kNames, kTexts, kI16s, kI32s, kU32s };
  uint32_t pos;
  Kind kind;
  const void* items;

  static ReplyList Names(uint32_t pos, const char* const* t) { return {pos, kNames, t}; }
  static ReplyList Texts(uint32_t pos, const char* const* t) { return {pos, kTexts, t}; }
  static ReplyList I16s(uint32_t pos, const int16_t* v) { return {pos, kI16s, v}; }
  static ReplyList I32s(uint32_t pos, const int32_t* v) { return {pos, kI32s, v}; }
  static ReplyList U32s(uint32_t pos, const uint32_t* v) { return {pos, kU32s, v}; }
};

// spch_lists_reply sizes the lists' arrays exactly.
inline constexpr std::size_t kListsExact = static_cast<std::size_t>(-1);

// A reply of parallel lists of count entries each (a negative count is 0):
// the fields first (their texts go to the data area first), then each list
// in the order given, its texts after its array. The data area is reserve
// bytes for the lists' arrays and alignment (or, with kListsExact, what
// they take) plus every text. 0, -11, -12.
int spch_lists_reply(int connection, int16_t rc, int32_t type, int16_t synch, int count,
                     std::initializer_list<ReplyField> fields,
                     std::initializer_list<ReplyList> lists, std::size_t reserve);

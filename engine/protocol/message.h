#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/wire.h"

struct _SPCH_CONN_INFO;

// The TQAPI message frame: "YQ80", the total length, a 116-byte header and a
// data area holding the strings and arrays that the header's type fields
// refer to by offset from the message start. All integers are little-endian.
namespace tqwire {

struct __attribute__((packed)) MsgHeader {
  char msg_id[4];
  uint32_t length;
  uint32_t type;
  char language[8];
  uint32_t appid;
  uint32_t connection_handle;
  int32_t refcnt;
  int16_t rc;
  int16_t synch;
  uint32_t next;
  uint8_t type_fields[76];
};
static_assert(sizeof(MsgHeader) == 116);
static_assert(offsetof(MsgHeader, msg_id) == 0);
static_assert(offsetof(MsgHeader, length) == 4);
static_assert(offsetof(MsgHeader, type) == 8);
static_assert(offsetof(MsgHeader, language) == 12);
static_assert(offsetof(MsgHeader, appid) == 20);
static_assert(offsetof(MsgHeader, connection_handle) == 24);
static_assert(offsetof(MsgHeader, refcnt) == 28);
static_assert(offsetof(MsgHeader, rc) == 32);
static_assert(offsetof(MsgHeader, synch) == 34);
static_assert(offsetof(MsgHeader, next) == 36);
static_assert(offsetof(MsgHeader, type_fields) == 40);

}  // namespace tqwire

// Header positions, for the load/store helpers.
namespace msg_hdr {
inline constexpr uint32_t kMsgId = offsetof(tqwire::MsgHeader, msg_id);
inline constexpr uint32_t kLength = offsetof(tqwire::MsgHeader, length);
inline constexpr uint32_t kType = offsetof(tqwire::MsgHeader, type);
inline constexpr uint32_t kLanguage = offsetof(tqwire::MsgHeader, language);
inline constexpr uint32_t kLanguageSize = sizeof(tqwire::MsgHeader::language);
inline constexpr uint32_t kAppid = offsetof(tqwire::MsgHeader, appid);
inline constexpr uint32_t kConnectionHandle = offsetof(tqwire::MsgHeader, connection_handle);
inline constexpr uint32_t kRefcnt = offsetof(tqwire::MsgHeader, refcnt);
inline constexpr uint32_t kRc = offsetof(tqwire::MsgHeader, rc);
inline constexpr uint32_t kSynch = offsetof(tqwire::MsgHeader, synch);
inline constexpr uint32_t kNext = offsetof(tqwire::MsgHeader, next);
inline constexpr uint32_t kTypeFields = offsetof(tqwire::MsgHeader, type_fields);
}  // namespace msg_hdr

inline constexpr uint32_t kMsgHeaderSize = sizeof(tqwire::MsgHeader);
inline constexpr char kMsgMagic[4] = {'Y', 'Q', '8', '0'};

// One message in memory: its wire bytes in one zero-filled block, plus state
// that never travels (the reference count and the readers' views).
//
// The wire bytes of a received message never change, except that routing
// stamps the sender's own id and handle into the header (docs/protocol.md).
// Readers validate each offset against the declared length and resolve it as
// start + offset; the arrays of records or strings they return are views
// built on first use, owned by the message and freed with it, so a second
// read returns the same pointer. Queue links live outside the message; the
// header's `next` field is always 0.
class _SPCH_MSG {
 public:
  // Base of the readers' views (protocol/resolve.h).
  class View {
   public:
    virtual ~View() = default;
  };

  // A zero-filled block of block_size bytes (at least the header); null when
  // memory is exhausted or the size does not fit the 32-bit length.
  static std::unique_ptr<_SPCH_MSG> Create(std::size_t block_size);

  ~_SPCH_MSG() = default;
  _SPCH_MSG(const _SPCH_MSG&) = delete;
  _SPCH_MSG& operator=(const _SPCH_MSG&) = delete;

  uint8_t* bytes() { return bytes_.get(); }
  const uint8_t* bytes() const { return bytes_.get(); }
  // Size of the block: 116 + data area rounded up to a multiple of 4.
  uint32_t capacity() const { return capacity_; }

  // Header fields.
  uint32_t length() const { return U32(msg_hdr::kLength); }
  uint32_t type() const { return U32(msg_hdr::kType); }
  uint32_t appid() const { return U32(msg_hdr::kAppid); }
  uint32_t connection_handle() const { return U32(msg_hdr::kConnectionHandle); }
  int16_t rc() const { return I16(msg_hdr::kRc); }
  int16_t synch() const { return I16(msg_hdr::kSynch); }

  // Fixed-width fields at a position in the block. Reads outside the block
  // give 0 and writes outside it are dropped.
  uint32_t U32(uint32_t pos) const { return Fits(pos, 4) ? wire::LoadU32(bytes() + pos) : 0; }
  int32_t I32(uint32_t pos) const { return static_cast<int32_t>(U32(pos)); }
  int16_t I16(uint32_t pos) const { return Fits(pos, 2) ? wire::LoadI16(bytes() + pos) : 0; }
  uint8_t U8(uint32_t pos) const { return Fits(pos, 1) ? bytes()[pos] : 0; }
  void SetU32(uint32_t pos, uint32_t v) {
    if (Fits(pos, 4)) wire::StoreU32(bytes() + pos, v);
  }
  void SetI32(uint32_t pos, int32_t v) { SetU32(pos, static_cast<uint32_t>(v)); }
  void SetI16(uint32_t pos, int16_t v) {
    if (Fits(pos, 2)) wire::StoreI16(bytes() + pos, v);
  }
  void SetU8(uint32_t pos, uint8_t v) {
    if (Fits(pos, 1)) bytes()[pos] = v;
  }

  // Reference count of the holders; kept beside the bytes, starts at 0.
  int32_t refcount() const { return refcount_; }
  void set_refcount(int32_t n) { refcount_ = n; }

  // The readers' views, keyed by field position, kind and count. A found or
  // added view lives as long as the message. Reading is not thread-safe.
  View* FindView(uint32_t position, uint32_t kind, int32_t count) const;
  // Stores view and returns it; null when view is null.
  View* AddView(uint32_t position, uint32_t kind, int32_t count, std::unique_ptr<View> view) const;

 private:
  struct BlockFree {
    void operator()(uint8_t* p) const;
  };
  _SPCH_MSG(uint8_t* bytes, uint32_t capacity) : bytes_(bytes), capacity_(capacity) {}
  bool Fits(uint32_t pos, uint32_t width) const {
    return pos <= capacity_ && width <= capacity_ - pos;
  }

  struct ViewSlot {
    uint32_t position;
    uint32_t kind;
    int32_t count;
    std::unique_ptr<View> view;
  };

  std::unique_ptr<uint8_t, BlockFree> bytes_;
  uint32_t capacity_;
  int32_t refcount_ = 0;
  mutable std::vector<ViewSlot> views_;
};

using SpchMsgPtr = std::unique_ptr<_SPCH_MSG>;

// Result of the last reader: 0, 203 (message of another type) or 204 (no
// message).
extern int tq_errno;

// A new zero-filled message with room for a data area of data_size bytes
// (116 + data_size rounded up to 4). Null when memory is exhausted; then the
// note "Could not allocate" is appended to error.log in SPCH_RUN.
SpchMsgPtr make_spch_msg_with_data_area(std::size_t data_size);

// The plain header of internal messages, the detach message and the attach
// answer: magic, length, type, empty language, the entry's application id
// and handle, synch. rc and next stay 0.
void build_spch_msg_hdr(_SPCH_MSG* msg, const _SPCH_CONN_INFO* entry, int32_t type, uint32_t length,
                        int16_t synch);
// The header of replies and notifications: as above with rc, the current
// session's reply language (cut to 7 characters) and handle 0. Returns rc.
int build_spch_msg_hdr_with_rc(_SPCH_MSG* msg, const _SPCH_CONN_INFO* entry, int rc, int32_t type,
                               uint32_t length, int16_t synch);

// Reference count. Increment returns msg (null stays null). Decrement frees
// the message when the count reaches 0; call it only on a message that no
// SpchMsgPtr owns (release it first).
_SPCH_MSG* TqIncrementRefCount(_SPCH_MSG* msg);
void TqDecrementRefCount(_SPCH_MSG* msg);

// Header readers: 0, or 204 for a null message (also left in tq_errno).
int TqGetMsgLength(const _SPCH_MSG* msg, int* length);
int TqGetMsgRefcnt(const _SPCH_MSG* msg, int* refcnt);

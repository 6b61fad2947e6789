/*
 * Creates messages, fills in their headers and manages their lifetime. A message starts as one
 * zeroed block from make_spch_msg_with_data_area, and a header builder then stamps magic, length,
 * type, application id and synch into it, leaving other fields to the zero fill. Ownership begins
 * with a SpchMsgPtr and can pass to the reference count once that pointer is released. Views made
 * by readers hang on the message and go when it is deleted.
 */
#include "protocol/message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/logfile.h"
#include "foundation/session_context.h"
#include "foundation/stored_file.h"
#include "foundation/sysvars.h"
#include "protocol/conn_table.h"
#include "protocol/return_codes.h"

int tq_errno = 0;

void _SPCH_MSG::BlockFree::operator()(uint8_t* p) const { std::free(p); }

std::unique_ptr<_SPCH_MSG> _SPCH_MSG::Create(std::size_t block_size) {
  // The lower bound guarantees a full header, so capacity() - kMsgHeaderSize cannot wrap below
  // zero.
  if (block_size < kMsgHeaderSize || block_size > UINT32_MAX) return nullptr;
  // calloc: large blocks come zeroed from the system without being touched.
  auto* bytes = static_cast<uint8_t*>(std::calloc(block_size, 1));
  if (bytes == nullptr) return nullptr;
  std::unique_ptr<_SPCH_MSG> msg(new (std::nothrow)
                                     _SPCH_MSG(bytes, static_cast<uint32_t>(block_size)));
  // When the object could not be allocated, nothing owns the block yet, so it is freed by hand.
  if (!msg) std::free(bytes);
  return msg;
}

// Count is part of the key: the same field read with another count gets a view of its own.
_SPCH_MSG::View* _SPCH_MSG::FindView(uint32_t position, uint32_t kind, int32_t count) const {
  for (const ViewSlot& s : views_)
    if (s.position == position && s.kind == kind && s.count == count) return s.view.get();
  return nullptr;
}

_SPCH_MSG::View* _SPCH_MSG::AddView(uint32_t position, uint32_t kind, int32_t count,
                                    std::unique_ptr<View> view) const {
  if (!view) return nullptr;
  View* raw = view.get();
  // The raw pointer stays valid when the vector grows, because only the owning pointers move and
  // not the views.
  views_.push_back(ViewSlot{position, kind, count, std::move(view)});
  return raw;
}

namespace {

// If the log cannot be opened the note is dropped; the caller still sees the null message.
void NoteAllocationFailure(std::size_t bytes) {
  std::string path = std::string(sysvget(SPCH_RUN)) + "/error.log";
  FILE* f = OpenStoredAppendStream(path.c_str());
  if (f == nullptr) return;
  std::fprintf(f, "\ntransport =================================  [%s]\n", Timestamp());
  std::fprintf(f, "    Could not allocate %zu bytes for api message.\n", bytes);
  std::fflush(f);
  std::fclose(f);
}

void WriteCommon(_SPCH_MSG* msg, const _SPCH_CONN_INFO* entry, int32_t type, uint32_t length,
                 int16_t synch) {
  std::memcpy(msg->bytes() + msg_hdr::kMsgId, kMsgMagic, sizeof kMsgMagic);
  msg->SetU32(msg_hdr::kLength, length);
  msg->SetU32(msg_hdr::kType, static_cast<uint32_t>(type));
  msg->SetU32(msg_hdr::kAppid, entry ? static_cast<uint32_t>(entry->application_id) : 0);
  msg->SetI16(msg_hdr::kSynch, synch);
}

}  // namespace

SpchMsgPtr make_spch_msg_with_data_area(std::size_t data_size) {
  // 116 + n rounded up to 4; sizes beyond the 32-bit length never allocate.
  constexpr std::size_t kSlack = kMsgHeaderSize + 3;
  // Adding 119 and clearing the low two bits rounds up: 5 data bytes give 124, and 0 give 116. The
  // guard keeps the sum from wrapping to a small block.
  std::size_t block =
      data_size <= SIZE_MAX - kSlack ? (data_size + kSlack) & ~std::size_t{3} : SIZE_MAX;
  SpchMsgPtr msg = block <= UINT32_MAX ? _SPCH_MSG::Create(block) : nullptr;
  if (!msg) NoteAllocationFailure(block);
  return msg;
}

// rc, next and the reference field are not written, so the message must come from a zeroed block.
void build_spch_msg_hdr(_SPCH_MSG* msg, const _SPCH_CONN_INFO* entry, int32_t type, uint32_t length,
                        int16_t synch) {
  if (msg == nullptr) return;
  WriteCommon(msg, entry, type, length, synch);
  msg->SetU8(msg_hdr::kLanguage, 0);
  msg->SetU32(msg_hdr::kConnectionHandle, entry ? entry->handle : 0);
}

int build_spch_msg_hdr_with_rc(_SPCH_MSG* msg, const _SPCH_CONN_INFO* entry, int rc, int32_t type,
                               uint32_t length, int16_t synch) {
  // rc is returned even without a message, so a caller can pass its result straight through.
  if (msg == nullptr) return rc;
  WriteCommon(msg, entry, type, length, synch);
  uint8_t* lang = msg->bytes() + msg_hdr::kLanguage;
  std::memset(lang, 0, msg_hdr::kLanguageSize);
  const char* id = SessionContext::CurrentReplyLanguage();
  std::size_t n = std::strlen(id);
  // Keeps the eighth byte as the NUL that the memset put there.
  if (n > msg_hdr::kLanguageSize - 1) n = msg_hdr::kLanguageSize - 1;
  std::memcpy(lang, id, n);
  msg->SetI16(msg_hdr::kRc, static_cast<int16_t>(rc));
  msg->SetU32(msg_hdr::kNext, 0);
  return rc;
}

_SPCH_MSG* TqIncrementRefCount(_SPCH_MSG* msg) {
  if (msg != nullptr) msg->set_refcount(msg->refcount() + 1);
  return msg;
}

// The count starts at 0, so a holder must have incremented it first: the message is deleted only
// when a decrement lands exactly on 0.
void TqDecrementRefCount(_SPCH_MSG* msg) {
  if (msg == nullptr) return;
  msg->set_refcount(msg->refcount() - 1);
  if (msg->refcount() == 0) delete msg;
}

// On a null message the output is left untouched and only the return code and tq_errno are set.
int TqGetMsgLength(const _SPCH_MSG* msg, int* length) {
  if (msg == nullptr) return tq_errno = TQ_RC_REPLY_NULL;
  *length = static_cast<int>(msg->length());
  return tq_errno = TQ_RC_OK;
}

int TqGetMsgRefcnt(const _SPCH_MSG* msg, int* refcnt) {
  if (msg == nullptr) return tq_errno = TQ_RC_REPLY_NULL;
  *refcnt = msg->refcount();
  return tq_errno = TQ_RC_OK;
}

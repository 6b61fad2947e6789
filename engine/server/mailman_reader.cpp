/*
 * Cuts a byte stream into messages and rations the memory that large ones take. Read hands over a
 * held message first; otherwise it moves the rest to the front, grows the buffer when full and
 * receives until a message is whole or the socket is empty. Growth past the first buffer goes
 * through Reserve, which draws on a total and a queue that the readers share without a lock, so
 * they belong on one thread. Release returns the share and admits waiters, which go on at their
 * next Read.
 */
#include "server/mailman_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "protocol/return_codes.h"
#include "protocol/socket.h"

namespace {

constexpr uint32_t kHeadSize = 8;  // magic and length

bool LengthAllowed(uint32_t length) {
  return length >= kMsgHeaderSize && length <= spch_transport_options().max_message_bytes;
}

// Equals the sum of reserved_ over the readers: Reserve and AdmitWaiting add, Release subtracts,
// and a move carries the amount over unchanged.
uint64_t g_shared_reserved = 0;

// Readers waiting for room, in the order they came: a few at most (one per
// peer). Never destroyed, so that readers that outlive it at exit (the
// loop's own are statics of another file) still find it.
std::vector<MessageReader*>& WaitingReaders() {
  static auto* waiting = new std::vector<MessageReader*>;
  return *waiting;
}

}  // namespace

uint64_t MessageReader::SharedHeld() { return g_shared_reserved; }

uint64_t MessageReader::SharedBound() {
  return 3 * uint64_t{spch_transport_options().max_message_bytes};
}

std::size_t MessageReader::SharedWaiting() { return WaitingReaders().size(); }

bool MessageReader::Reserve(uint32_t want) {
  std::vector<MessageReader*>& waiting = WaitingReaders();
  // Nobody passes a reader that waits already.
  bool first = waiting.empty() || waiting.front() == this;
  if (first && g_shared_reserved + want <= SharedBound()) {
    if (waiting_) waiting.erase(waiting.begin());
    waiting_ = false;
    reserved_ = want;
    g_shared_reserved += want;
    return true;
  }
  wanted_ = want;
  if (!waiting_) {
    waiting_ = true;
    waiting.push_back(this);
  }
  return false;
}

void MessageReader::AdmitWaiting() {
  std::vector<MessageReader*>& waiting = WaitingReaders();
  while (!waiting.empty()) {
    MessageReader* head = waiting.front();
    // Stops at the first that does not fit, even if a smaller one behind it would, so small
    // messages cannot starve a large one.
    if (g_shared_reserved + head->wanted_ > SharedBound()) return;
    waiting.erase(waiting.begin());
    head->waiting_ = false;
    head->reserved_ = head->wanted_;
    g_shared_reserved += head->wanted_;
  }
}

void MessageReader::Release() {
  if (!waiting_ && reserved_ == 0) return;
  if (waiting_) {
    std::vector<MessageReader*>& waiting = WaitingReaders();
    auto at = std::find(waiting.begin(), waiting.end(), this);
    if (at != waiting.end()) waiting.erase(at);
    waiting_ = false;
  }
  g_shared_reserved -= reserved_;
  reserved_ = 0;
  // Needed even when only a waiter left: with it gone from the head, a smaller one behind may fit.
  AdmitWaiting();
}

MessageReader::~MessageReader() { Release(); }

// The buffer, its reservation and its place in the queue go over together.
MessageReader::MessageReader(MessageReader&& other) noexcept
    : shared_(other.shared_),
      waiting_(other.waiting_),
      reserved_(other.reserved_),
      wanted_(other.wanted_),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      start_(other.start_),
      end_(other.end_) {
  // The queue holds plain addresses, so the entry is swapped in place, which also keeps its turn.
  if (waiting_) std::replace(WaitingReaders().begin(), WaitingReaders().end(), &other, this);
  other.waiting_ = false;
  other.reserved_ = other.wanted_ = 0;
  other.capacity_ = other.start_ = other.end_ = 0;
}

MessageReader& MessageReader::operator=(MessageReader&& other) noexcept {
  if (this == &other) return *this;
  // Must come before other is read: giving back this reservation can admit other and change its
  // waiting_ and reserved_.
  Reset();
  shared_ = other.shared_;
  waiting_ = other.waiting_;
  reserved_ = other.reserved_;
  wanted_ = other.wanted_;
  buffer_ = std::move(other.buffer_);
  capacity_ = other.capacity_;
  start_ = other.start_;
  end_ = other.end_;
  if (waiting_) std::replace(WaitingReaders().begin(), WaitingReaders().end(), &other, this);
  other.waiting_ = false;
  other.reserved_ = other.wanted_ = 0;
  other.capacity_ = other.start_ = other.end_ = 0;
  return *this;
}

void MessageReader::Reset() {
  Release();
  buffer_.reset();
  capacity_ = 0;
  start_ = 0;
  end_ = 0;
}

uint32_t MessageReader::HeldLength() const {
  if (end_ - start_ < kHeadSize) return 0;
  return wire::LoadU32(buffer_.get() + start_ + msg_hdr::kLength);
}

bool MessageReader::Ready() const {
  uint32_t held = end_ - start_;
  if (held >= sizeof kMsgMagic && std::memcmp(buffer_.get() + start_, kMsgMagic, 4) != 0)
    return true;
  if (held < kHeadSize) return false;
  uint32_t length = HeldLength();
  // A forbidden length counts as ready, so that the next Read reports it instead of waiting for a
  // body.
  return !LengthAllowed(length) || held >= length;
}

bool MessageReader::Begun() const { return end_ > start_ && !Ready(); }

MessageReader::Step MessageReader::Read(int socket, SpchMsgPtr* out, int* code, int* error_number) {
  // Bytes already held stay put. Once admitted, reserved_ is set, so the growth step below skips
  // Reserve and carries on.
  if (waiting_) return Step::kPaused;
  bool progressed = false;
  auto fail = [&](int c, int e) {
    *code = c;
    *error_number = e;
    Reset();
    return Step::kFailed;
  };
  for (;;) {
    uint32_t held = end_ - start_;
    if (held >= sizeof kMsgMagic &&
        std::memcmp(buffer_.get() + start_, kMsgMagic, sizeof kMsgMagic) != 0)
      return fail(TQ_RC_EUNKMSG, 0);
    uint32_t length = HeldLength();
    if (held >= kHeadSize && !LengthAllowed(length)) return fail(TQ_RC_EMSGSIZE, 0);
    if (held >= kHeadSize && held >= length) {
      // LengthAllowed has ruled out a length below the header size, so this cannot wrap.
      SpchMsgPtr msg = make_spch_msg_with_data_area(length - kMsgHeaderSize);
      if (!msg) return fail(TQ_RC_ENOMEM, 0);
      std::memcpy(msg->bytes(), buffer_.get() + start_, length);
      // With 300 bytes held and a length of 120, start_ becomes 120 and the other 180 bytes wait
      // for the next Read.
      start_ += length;
      if (start_ == end_) {
        start_ = end_ = 0;
        // A large message's buffer and reservation go with it; the usual
        // size stays.
        if (capacity_ > kReadFirstBytes || reserved_ > 0) Reset();
      }
      *out = std::move(msg);
      return Step::kMessage;
    }

    // The growth step copies from offset 0 and tests end_ alone, so it relies on start_ being 0
    // here.
    if (start_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + start_, held);
      start_ = 0;
      end_ = held;
    }
    // Also true at the start, when both are 0. Without free room recv would be asked for 0 bytes
    // and return 0, which reads below as end of stream.
    if (end_ == capacity_) {
      // Full: grow with what has come, up to the declared length.
      uint32_t next =
          held < kHeadSize ? kReadFirstBytes
                           : std::max(kReadFirstBytes, spch_read_capacity(capacity_, length));
      // Past the first buffer the whole declared length is reserved, so
      // that what is let in can always finish.
      if (shared_ && next > kReadFirstBytes && reserved_ == 0 && !Reserve(length))
        return Step::kPaused;
      std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[next]);
      if (!grown) return fail(TQ_RC_ENOMEM, 0);
      if (end_ > 0) std::memcpy(grown.get(), buffer_.get(), end_);
      buffer_ = std::move(grown);
      capacity_ = next;
    }

    ssize_t n = recv(socket, buffer_.get() + end_, capacity_ - end_, 0);
    if (n == 0) return fail(TQ_RC_ENOCONN, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The normal way out of the loop with an unfinished message; on a blocking socket recv would
      // wait here instead.
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return progressed ? Step::kProgress : Step::kNothing;
      return fail(kSockRecvFailed, errno);
    }
    progressed = true;
    end_ += static_cast<uint32_t>(n);
  }
}

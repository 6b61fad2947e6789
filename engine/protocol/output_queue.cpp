/*
 * Keeps unsent bytes in one buffer whose waiting part runs from head_ to end_: Append writes at
 * end_, SendTo consumes from head_, and the buffer is given back once drained.
 */
#include "protocol/output_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "protocol/socket.h"

namespace {

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

bool OutputQueue::Append(const uint8_t* bytes, std::size_t count) {
  if (count == 0) return true;
  if (head_ > 0 && capacity_ - end_ < count) {
    // Slide the waiting bytes to the front before growing.
    std::memmove(bytes_.get(), bytes_.get() + head_, size());
    // Moved before head_ is zeroed, because it needs the old head_: a range 3000 to 5000 becomes 0
    // to 2000.
    end_ -= head_;
    head_ = 0;
  }
  if (capacity_ - end_ < count) {
    std::size_t need = end_ + count;
    // The sum wrapped around.
    if (need < end_) return false;
    // Doubling keeps repeated small appends cheap: 200 bytes at end_ 4000 of 4096 need 4200 and
    // get 8192.
    std::size_t grown = std::max({need, capacity_ * 2, kFirstCapacity});
    std::unique_ptr<uint8_t[]> next(new (std::nothrow) uint8_t[grown]);
    if (!next) return false;
    if (end_ > 0) std::memcpy(next.get(), bytes_.get(), end_);
    bytes_ = std::move(next);
    capacity_ = grown;
  }
  std::memcpy(bytes_.get() + end_, bytes, count);
  end_ += count;
  return true;
}

OutputQueue::Flush OutputQueue::SendTo(int socket, int* error_number) {
  if (empty()) return Flush::kEmptied;
  std::size_t before = size();
  while (!empty()) {
    std::size_t chunk = std::min<std::size_t>(size(), UINT32_MAX);
    uint32_t sent = 0;
    if (spch_socket_send_some(socket, bytes_.get() + head_, static_cast<uint32_t>(chunk), &sent) !=
        0) {
      *error_number = errno;
      return Flush::kFailed;
    }
    head_ += sent;
    // A short send means the socket is full for now.
    if (sent < chunk) break;
  }
  if (empty()) {
    Clear();
    return Flush::kEmptied;
  }
  return size() < before ? Flush::kProgress : Flush::kNoProgress;
}

void OutputQueue::Clear() {
  bytes_.reset();
  capacity_ = 0;
  head_ = 0;
  end_ = 0;
}

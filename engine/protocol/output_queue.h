#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Bytes written to a connection that its socket has not taken yet, in send
// order. The engine never waits for a peer: what a non-blocking send does
// not take waits here until the socket is writable again.
class OutputQueue {
 public:
  enum class Flush {
    kEmptied,     // everything went out
    kProgress,    // some bytes went out, some still wait
    kNoProgress,  // the socket took nothing
    kFailed,      // the socket is dead; *error_number says why
  };

  OutputQueue() = default;
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  std::size_t size() const { return end_ - head_; }
  bool empty() const { return end_ == head_; }
  // Bytes held for the waiting data (what the queue costs in memory).
  std::size_t reserved() const { return capacity_; }

  // Appends a copy of count bytes. False (nothing appended) when memory
  // is exhausted.
  bool Append(const uint8_t* bytes, std::size_t count);
  // Sends from the front as much as socket takes without waiting.
  Flush SendTo(int socket, int* error_number);
  // Forgets everything and gives the memory back.
  void Clear();

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t end_ = 0;
};

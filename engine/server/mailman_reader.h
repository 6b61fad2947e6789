#pragma once

#include <cstdint>
#include <memory>

#include "protocol/message.h"

// Assembles TQAPI messages from a non-blocking socket across as many reads
// as it takes, so that a peer that sends slowly never holds up the loop.
// One receive usually brings a whole message (header and body together);
// bytes that arrive beyond it are kept for the next call, which then hands
// over the next message without reading the socket (see Ready). The buffer
// grows with what has arrived, never at once to a declared length.
class MessageReader {
 public:
  enum class Step {
    kMessage,   // a whole message is in *out
    kProgress,  // bytes arrived, the message is not complete yet
    kNothing,   // the socket had nothing to read
    kFailed,    // *code says why; the stream is unusable
  };

  MessageReader() = default;
  MessageReader(MessageReader&&) = default;
  MessageReader& operator=(MessageReader&&) = default;
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // The next message: a whole one already held, else what the socket holds
  // now, read until a message is complete. On kFailed, *code is -3 (end of
  // stream), -8 (no "YQ80"), -9 (a length below 116 or above the
  // transport's maximum), -12 (no memory) or -28 (receive error,
  // *error_number set); the reader is then reset.
  Step Read(int socket, SpchMsgPtr* out, int* code, int* error_number);

  // True while part of a message is held and more must come.
  bool Begun() const;
  // True while a whole message (or a broken head) is held: the next Read
  // answers without touching the socket.
  bool Ready() const;
  // Bytes allocated for input now.
  uint32_t Reserved() const { return capacity_; }
  // Forgets everything held and gives the memory back.
  void Reset();

 private:
  // The declared length of the held message, 0 while its head is not in.
  uint32_t HeldLength() const;

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;
  uint32_t start_ = 0;  // where the current message begins
  uint32_t end_ = 0;    // end of the bytes held
};

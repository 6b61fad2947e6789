#pragma once

#include <cstdint>

#include "protocol/message.h"

// Assembles one TQAPI message from a non-blocking socket across as many
// reads as it takes, so that a peer that sends slowly never holds up the
// loop. Reads stop at the end of the message, so a socket that holds more
// than one stays readable for the next turn.
class MessageReader {
 public:
  enum class Step {
    kMessage,   // a whole message is in *out
    kProgress,  // bytes arrived, the message is not complete yet
    kNothing,   // the socket had nothing to read
    kFailed,    // *code says why; the stream is unusable
  };

  MessageReader() = default;
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // Reads what the socket holds, up to the end of the current message.
  // On kFailed, *code is -3 (end of stream), -8 (no "YQ80"), -9 (a length
  // below 116 or above the transport's maximum), -12 (no memory) or -28
  // (receive error, *error_number set); the reader is then reset.
  Step Read(int socket, SpchMsgPtr* out, int* code, int* error_number);

  // True while part of a message is held.
  bool Begun() const { return got_ > 0; }
  // Forgets a partial message.
  void Reset();

 private:
  uint8_t head_[8] = {};
  uint32_t got_ = 0;  // bytes of the current message read so far
  uint32_t length_ = 0;
  SpchMsgPtr msg_;
};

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
//
// The readers of outside peers share one bound on what their grown buffers
// hold (every buffer beyond its first kReadFirstBytes counts whole): twice
// the transport's largest message, so one message of the largest size
// always fits beside another peer's unfinished one, while peers that send
// large messages slowly cannot make the engine hold one buffer of the
// largest size each. A reader whose buffer would take the total past the
// bound refuses (kOverBound) and its peer is to be dropped.
class MessageReader {
 public:
  enum class Step {
    kMessage,    // a whole message is in *out
    kProgress,   // bytes arrived, the message is not complete yet
    kNothing,    // the socket had nothing to read
    kFailed,     // *code says why; the stream is unusable
    kOverBound,  // the shared bound would be passed; the reader is reset
  };
  enum class Bound {
    kShared,  // an outside peer's reader
    kNone,    // the engine's own loop-back mailbox
  };

  explicit MessageReader(Bound bound = Bound::kShared) : shared_(bound == Bound::kShared) {}
  ~MessageReader();
  MessageReader(MessageReader&& other) noexcept;
  MessageReader& operator=(MessageReader&& other) noexcept;
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // Bytes the shared readers' grown buffers hold now, and their bound.
  static uint64_t SharedHeld();
  static uint64_t SharedBound();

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
  // What this reader's buffer counts against the shared bound.
  uint64_t Charge() const;

  bool shared_ = true;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;
  uint32_t start_ = 0;  // where the current message begins
  uint32_t end_ = 0;    // end of the bytes held
};

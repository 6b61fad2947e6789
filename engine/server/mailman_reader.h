#pragma once

#include <cstddef>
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
// may hold: three times the transport's largest message, so that one
// message of the largest size fits beside two peers' unfinished ones. A
// reader that must grow past its first kReadFirstBytes reserves its
// message's declared length out of the bound at once; a reserved reader
// can always finish, so the bound never deadlocks. A reader whose
// reservation does not fit waits (kPaused) in a queue: its peer is not to
// be read, and readers are let in strictly in the order they came to wait,
// each as soon as the reservations given back leave room for it.
class MessageReader {
 public:
  enum class Step {
    kMessage,    // a whole message is in *out
    kProgress,   // bytes arrived, the message is not complete yet
    kNothing,    // the socket had nothing to read
    kFailed,     // *code says why; the stream is unusable
    kPaused,     // the message needs more room than the bound has left now:
                 // read this peer again once Paused() is false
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

  // Bytes the shared readers have reserved now, their bound, and how many
  // readers wait for room.
  static uint64_t SharedHeld();
  static uint64_t SharedBound();
  static std::size_t SharedWaiting();

  // The next message: a whole one already held, else what the socket holds
  // now, read until a message is complete. On kFailed, *code is -3 (end of
  // stream), -8 (no "YQ80"), -9 (a length below 116 or above the
  // transport's maximum), -12 (no memory) or -28 (receive error,
  // *error_number set); the reader is then reset.
  Step Read(int socket, SpchMsgPtr* out, int* code, int* error_number);

  // True while part of a message is held and more must come.
  bool Begun() const;
  // True while the reader waits for room under the shared bound; Read then
  // reads nothing and answers kPaused.
  bool Paused() const { return waiting_; }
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
  // Takes want bytes of the shared bound, or joins the queue of waiters;
  // true when taken.
  bool Reserve(uint32_t want);
  // Gives back the reservation, leaves the queue, and lets in the waiters
  // that now fit.
  void Release();
  // Lets in the waiters at the head of the queue that fit now.
  static void AdmitWaiting();

  bool shared_ = true;
  bool waiting_ = false;    // in the queue of waiters
  uint32_t reserved_ = 0;   // taken from the shared bound
  uint32_t wanted_ = 0;     // what it waits for
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;
  uint32_t start_ = 0;  // where the current message begins
  uint32_t end_ = 0;    // end of the bytes held
};

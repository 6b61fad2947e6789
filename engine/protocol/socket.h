#pragma once

#include <cstdint>

#include "protocol/message.h"

class Stanza;

// TCP transport of TQAPI messages (IPv4). Every descriptor made here is
// non-blocking, close-on-exec and has Nagle's algorithm off. Failures are
// traced under the API category at level 1.

// Tunables of the transport, with their configuration keys (stanza
// "services").
struct TransportOptions {
  // "listen_all_addresses" = "true": the listening socket binds to every
  // address; by default only to the loopback address, since the protocol
  // has no authentication.
  static constexpr const char* kListenAllKey = "listen_all_addresses";
  bool listen_all_addresses = false;

  // "max_message_bytes": declared lengths above this are refused.
  static constexpr const char* kMaxMessageKey = "max_message_bytes";
  static constexpr uint32_t kMaxMessageDefault = 16u << 20;
  static constexpr uint32_t kMaxMessageLow = 4096;
  static constexpr uint32_t kMaxMessageHigh = 1u << 30;
  uint32_t max_message_bytes = kMaxMessageDefault;

  // "max_output_queue_bytes": what the engine holds for a peer that does
  // not read; past it the peer is dropped. Keep it above max_message_bytes
  // so that one reply of the largest size always fits.
  static constexpr const char* kMaxOutputQueueKey = "max_output_queue_bytes";
  static constexpr uint32_t kMaxOutputQueueDefault = 4 * kMaxMessageDefault;
  static constexpr uint32_t kMaxOutputQueueLow = 64u << 10;
  static constexpr uint32_t kMaxOutputQueueHigh = 1u << 31;
  uint32_t max_output_queue_bytes = kMaxOutputQueueDefault;

  // How long a message that has begun to arrive is awaited between pieces,
  // and how long a blocking write waits for a peer that does not read.
  static constexpr int kPieceTimeoutDefaultMs = 180 * 1000;
  int piece_timeout_ms = kPieceTimeoutDefaultMs;
  int write_timeout_ms = kPieceTimeoutDefaultMs;

  // Connect time-out.
  static constexpr int kConnectTimeoutMs = 10 * 1000;
};

// The options in force (defaults until set).
const TransportOptions& spch_transport_options();
void spch_set_transport_options(const TransportOptions& options);
// Reads the keys above from config's "services" stanza over the defaults; a
// size outside its bounds is traced and replaced by the nearer bound.
TransportOptions LoadTransportOptions(Stanza& config);

// Result codes of the socket layer that have no TQ_RC name.
inline constexpr int kSockFailed = -1;          // create: no socket; connect: look-up or
                                                // FIONBIO; accept: accept; write: any failure
inline constexpr int kSockBindFailed = -2;      // create: bind or port look-up; accept: FIONBIO
inline constexpr int kSockListenFailed = -3;    // create: listen
inline constexpr int kSockNonBlockFailed = -4;  // create: FIONBIO
inline constexpr int kSockRecvFailed = -28;
inline constexpr int kSockSelectFailed = -29;
inline constexpr int kSockSelectWrongSocket = -30;

// Read and write modes.
inline constexpr int kSockFramed = 0;
inline constexpr int kSockFramedAlt = 1;

// The dynamic-port request for spch_socket_create.
inline constexpr int kSpchDynamicPort = -1;

// A listening socket on *port (kSpchDynamicPort: any free port, written
// back). The descriptor, or kSockFailed, kSockBindFailed, kSockListenFailed,
// kSockNonBlockFailed.
int spch_socket_create(int* port);
// Connects to "port@host" ("localhost" means 127.0.0.1; host at most 79
// characters). The descriptor, or kSockFailed, -3 (TQ_RC_ENOCONN: malformed
// address, no socket, refused) or -7 (TQ_RC_ETIMEOUT after 10 seconds).
int spch_socket_connect(const char* path);
// The accepted descriptor, or kSockFailed, kSockBindFailed.
int spch_socket_accept(int listen_socket);

// Reads exactly count bytes: nothing there yet gives -2 at once; once data
// has come, each further piece is awaited up to the piece time-out (-2 when
// it runs out). -3 on end of stream, kSockRecvFailed, kSockSelectFailed,
// kSockSelectWrongSocket.
int spch_recv_select(int socket, uint8_t* buffer, uint32_t count, int mode);

// A buffer that receives a message grows with what has arrived, never at
// once to the declared length: first kReadFirstBytes, then twice its size
// each time it is full, never beyond length.
inline constexpr uint32_t kReadFirstBytes = 16u << 10;
uint32_t spch_read_capacity(uint32_t current, uint32_t length);

// Reads one message into *msg (a new message the caller owns). 0, or a
// negative code with *msg null and nothing left allocated:
//   -2 nothing pending / time-out, -3 negative descriptor or end of stream,
//   -8 the first four bytes were not "YQ80",
//   -9 a declared length below 116 or above the configured maximum,
//   -12 no memory, or a code of spch_recv_select.
// After -8 and -9 the stream is out of step: the caller must drop the peer.
// (The client's in-process asynchronous record has its own reader and
// writer, protocol/async_record.h.)
int spch_socket_read(int socket, SpchMsgPtr* msg, int mode);
// Sends what socket takes of count bytes at once, without waiting: 0 with
// *sent set (0 when the socket is full), or kSockFailed with errno set when
// the peer is gone or the socket failed.
int spch_socket_send_some(int socket, const uint8_t* bytes, uint32_t count, uint32_t* sent);
// Writes the whole message (its declared length), waiting for a full socket
// up to the write time-out: 0, or kSockFailed. The message stays the
// caller's. The engine's replies do not come here (see spch_put_msg).
int spch_socket_write(int socket, const _SPCH_MSG* msg, int mode);
// Shuts down and closes any descriptor other than -1. Always 0.
int spch_socket_close(int socket);

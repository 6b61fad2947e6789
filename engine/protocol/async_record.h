#pragma once

#include <cstdint>

class _SPCH_MSG;

// The in-process asynchronous record: 28 bytes on the client's local socket
// pair that tell the application's thread a message was queued for it. The
// record names the message by its address; it never crosses a process.
namespace async_record {
inline constexpr uint32_t kSize = 28;
inline constexpr uint32_t kType = 4;     // u32, the message's type
inline constexpr uint32_t kAddress = 8;  // the message's address, 8 bytes
}  // namespace async_record

// Writes the record naming msg, which stays where the caller keeps it.
// Waits up to the transport's write time-out for room. 0, or kSockFailed.
int spch_write_async_record(int socket, const _SPCH_MSG* msg);

// Reads one record. *named is the address it carries: a name to look for
// among the messages the caller queued, never a message anyone may use or
// free on its strength, so a caller that ignores it loses nothing. 0;
// TQ_RC_ENOMSG when no whole record is there or it names nothing (*named
// null); TQ_RC_ENOCONN at the end of the stream; kSockRecvFailed.
int spch_read_async_record(int socket, const void** named);

/*
 * Writes a message to a stream twice through one shared walk, first as hex digits and then as
 * characters, so both dumps break at the same bytes.
 */
#include <cctype>
#include <cstdio>

#include "protocol/api_trace.h"
#include "protocol/message.h"

namespace {

constexpr uint32_t kBytesPerLine = 24;
constexpr uint32_t kBytesPerGroup = 4;

// One walk over the bytes, each written by put(byte).
template <class Put>
void Walk(FILE* stream, const uint8_t* bytes, uint32_t count, Put put) {
  // Counting from 1 puts the address before bytes 1, 25 and 49; 50 bytes give lines of 24, 24 and
  // 2.
  for (uint32_t i = 1; i <= count; ++i) {
    const uint8_t* at = bytes + (i - 1);
    if (i % kBytesPerLine == 1) std::fprintf(stream, "%p: ", static_cast<const void*>(at));
    put(*at);
    if (i % kBytesPerGroup == 0) std::fputc(' ', stream);
    if (i % kBytesPerLine == 0) std::fputc('\n', stream);
  }
}

}  // namespace

void write_hex_dump_of_message_to_file(FILE* stream, const _SPCH_MSG* msg) {
  if (stream == nullptr || msg == nullptr) return;
  const uint8_t* bytes = msg->bytes();
  // The smaller figure wins, so a length field larger than the buffer cannot carry the walk past
  // its end.
  uint32_t count = msg->length() < msg->capacity() ? msg->length() : msg->capacity();
  const void* address = static_cast<const void*>(bytes);
  std::fprintf(stream, "hex dump of message at address %p:\n", address);
  Walk(stream, bytes, count, [&](uint8_t b) { std::fprintf(stream, "%2.2x", b); });
  std::fputc('\n', stream);
  std::fflush(stream);
  std::fprintf(stream, "char dump of message at address %p:\n", address);
  Walk(stream, bytes, count,
       [&](uint8_t b) { std::fputc(std::isprint(b) ? static_cast<int>(b) : '.', stream); });
  std::fflush(stream);
}

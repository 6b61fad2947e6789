/*
 * Compares the text of a message dump, first in hexadecimal and then as characters, with the same
 * text built here byte by byte. HandMsg lays out the message and Dump captures the output in
 * memory. The lines carry real addresses, so the expected text is made from the very block being
 * dumped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "layout_test_util.h"
#include "protocol/api_trace.h"
#include "protocol/msg_types.h"

namespace {

using layouttest::HandMsg;

// Uses the platform's own %p form, since the dump prints its addresses in that form.
std::string Address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// What the dump writes for msg, through a memory stream.
std::string Dump(const _SPCH_MSG* msg) {
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) return "<no stream>";
  write_hex_dump_of_message_to_file(stream, msg);
  // The stream must be closed before the buffer and size are read, as open_memstream settles both
  // on a flush or close; the buffer is then ours to free.
  std::fclose(stream);
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

TEST(MsgHexDump, HexThenCharactersTwentyFourBytesALine) {
  HandMsg m(TQ_REMOVE_USER, "En_US");
  m.Text(40, "ab\x01z");  // 5 data bytes: 121 in all
  SpchMsgPtr msg = m.Build();
  const uint8_t* b = msg->bytes();
  ASSERT_EQ(msg->length(), 121u);

  std::string hex = "hex dump of message at address " + Address(b) + ":\n";
  std::string chars = "char dump of message at address " + Address(b) + ":\n";
  // 121 bytes make five full lines of 24 and a sixth with a single byte.
  for (uint32_t i = 0; i < 121; ++i) {
    if (i % 24 == 0) {
      hex += Address(b + i) + ": ";
      chars += Address(b + i) + ": ";
    }
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b[i]);
    hex += two;
    chars += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '.';
    if (i % 4 == 3) {
      hex += ' ';
      chars += ' ';
    }
    if (i % 24 == 23) {
      hex += '\n';
      chars += '\n';
    }
  }
  std::string dump = Dump(msg.get());
  // The last hex line is short and has no newline of its own, so the added one ends it before the
  // second title.
  EXPECT_EQ(dump, hex + "\n" + chars);
  // The same, spelled out where it is easy to see.
  EXPECT_NE(dump.find(Address(b) + ": 59513830 79000000 c6000000 456e5f55 53000000 00000000 \n"),
            std::string::npos);
  EXPECT_NE(dump.find(Address(b) + ": YQ80 y... .... En_U S... .... \n"), std::string::npos);
  EXPECT_NE(dump.find(": .... .... .... .... .... ab.z \n" + Address(b + 120) + ": ."),
            std::string::npos);
  EXPECT_EQ(dump.substr(dump.rfind('\n') + 1), Address(b + 120) + ": .");
}

TEST(MsgHexDump, ReadsNoFurtherThanTheBlock) {
  HandMsg m(TQ_REMOVE_USER);
  // The dump stops at the smaller size: the declared length says 4096, but the block ends at 116.
  SpchMsgPtr msg = m.Build(4096);  // declared far beyond the 116-byte block
  const uint8_t* b = msg->bytes();
  std::string dump = Dump(msg.get());
  // The last line holds bytes 96 to 115, zeros, and the dump ends there.
  EXPECT_EQ(dump.substr(dump.rfind('\n') + 1), Address(b + 96) + ": .... .... .... .... .... ");
  std::size_t lines = 0;
  for (char c : dump) lines += c == '\n';
  EXPECT_EQ(lines, 11u) << "two titles, the line after the hex, four full lines each";
  EXPECT_EQ(Dump(nullptr), "");
  // Passes simply by returning, as there is no stream to inspect.
  write_hex_dump_of_message_to_file(nullptr, msg.get());
}

}  // namespace

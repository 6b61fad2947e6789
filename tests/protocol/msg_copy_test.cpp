/*
 * Exercises the routines that append strings, arrays and records to a message's data area, and the
 * DataSizer that works out beforehand how much room they take. Each test makes a zeroed message
 * with Blank, then passes one fill counter from copy to copy; a copy returns the position of what
 * it wrote, counted from the message start, and advances fill past it. Arrays start on 4-byte
 * boundaries, so padding depends on what came before, and the sizer has to be given the same items
 * in the same order as the copies. The connection entry's codepage decides whether text is
 * converted.
 */
#include "protocol/msg_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/morvind.h"
#include "foundation/sysvars.h"
#include "protocol/conn_table.h"
#include "protocol_test_util.h"

namespace {

using prototest::Conn;
using prototest::TextAt;

// The declared length is the exact size asked for, without the block's rounding, so tests can
// compare fill with length() minus the header.
SpchMsgPtr Blank(size_t data) {
  SpchMsgPtr msg = make_spch_msg_with_data_area(data);
  msg->SetU32(msg_hdr::kLength, static_cast<uint32_t>(kMsgHeaderSize + data));
  return msg;
}

// The caller must keep used within the block, since nothing here checks it.
std::vector<uint8_t> DataArea(const _SPCH_MSG& msg, uint32_t used) {
  return std::vector<uint8_t>(msg.bytes() + kMsgHeaderSize, msg.bytes() + kMsgHeaderSize + used);
}

TEST(CodePageTable, MapsCodePage850OntoCodePage1252AsAPermutation) {
  std::set<int> seen(std::begin(cdpgtbl), std::end(cdpgtbl));
  // 256 distinct results mean that no two bytes map to the same one, so the conversion loses
  // nothing.
  EXPECT_EQ(seen.size(), 256u);
  struct Case {
    // 26, 28 and 127 form a cycle: 26 goes to 28, 28 to 127 and 127 back to 26.
    int from, to;
  } cases[] = {{'A', 'A'},   {26, 28},     {28, 127},    {127, 26},    {27, 27}, {0x80, 0xC7},
               {0x81, 0xFC}, {0x9F, 0x83}, {0xE1, 0xDF}, {0xFF, 0xA0}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(cdpgtbl[c.from], c.to) << c.from;
}

TEST(CopyRoutines, NullStringIsOneNulAtAValidOffset) {
  SpchMsgPtr msg = Blank(2);
  uint32_t fill = 0;
  EXPECT_EQ(spch_copy_name(msg.get(), nullptr, &fill), 116u);
  EXPECT_EQ(fill, 1u);
  // Strings are not aligned: the second NUL goes straight after the first, at 117.
  EXPECT_EQ(spch_copy_string(nullptr, msg.get(), nullptr, &fill), 117u);
  EXPECT_EQ(fill, 2u);
  EXPECT_EQ(DataArea(*msg, 2), (std::vector<uint8_t>{0, 0}));
}

TEST(CopyRoutines, ArrayAfterAFiveByteStringStartsThreeBytesLater) {
  SpchMsgPtr msg = Blank(16);
  uint32_t fill = 0;
  EXPECT_EQ(spch_copy_name(msg.get(), "abcd", &fill), 116u);
  EXPECT_EQ(fill, 5u);
  const int32_t values[] = {1, -2};
  // The text and its NUL end at 5, so three zero bytes bring the array to 8; two 4-byte values
  // then take fill to 16.
  EXPECT_EQ(spch_copy_int_array(msg.get(), 2, values, &fill), 116u + 8u);
  EXPECT_EQ(fill, 16u);
  EXPECT_EQ(DataArea(*msg, 16), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 0, 0, 0, 0, 1, 0, 0, 0,
                                                      0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(CopyRoutines, OnlyConvertingCopiesMapCodePage850) {
  Conn cp850;
  cp850.entry()->codepage = 850;
  Conn cp1252;
  cp1252.entry()->codepage = 1252;
  // The escape ends at 80 because x is not a hexadecimal digit.
  const char text[] = "\x80x";
  SpchMsgPtr msg = Blank(64);
  uint32_t fill = 0;
  uint32_t converted = spch_copy_string(cp850.entry(), msg.get(), text, &fill);
  uint32_t other_page = spch_copy_string(cp1252.entry(), msg.get(), text, &fill);
  uint32_t name = spch_copy_name(msg.get(), text, &fill);
  // The length of 2 covers both characters but not the NUL, as this routine copies raw bytes.
  uint32_t mem = spch_copy_mem(msg.get(), 2, text, &fill);
  const char* texts[] = {text};
  uint32_t strings = spch_copy_array_of_strings(cp850.entry(), msg.get(), 1, texts, &fill);
  uint32_t names = spch_copy_array_of_names(msg.get(), 1, texts, &fill);
  EXPECT_EQ(msg->U8(converted), 0xC7);
  EXPECT_EQ(msg->U8(converted + 1), 'x');
  EXPECT_EQ(msg->U8(other_page), 0x80);
  EXPECT_EQ(msg->U8(name), 0x80);
  EXPECT_EQ(msg->U8(mem), 0x80);
  // A string array is an array of positions, so reaching a character takes two steps: read the
  // first entry, then the byte it points to.
  EXPECT_EQ(msg->U8(msg->U32(strings)), 0xC7);
  EXPECT_EQ(msg->U8(msg->U32(names)), 0x80);
}

TEST(CopyRoutines, WordArrayBytesAreExact) {
  Conn conn;
  // The lengths 99 and 77 are deliberately wrong for these texts, to show that this routine works
  // out its own.
  const _TQ_WORD words[] = {
      {0x00010002, 0x800000, -3, 99, "hi", 77, 5, nullptr},
  };
  // One 24-byte record, 3 bytes for "hi" with its NUL and 1 for the null vocabulary make 28,
  // already a multiple of 4.
  SpchMsgPtr msg = Blank(DataSizer().Words(1, words).size());
  EXPECT_EQ(msg->capacity() - kMsgHeaderSize, 28u);
  uint32_t fill = 0;
  EXPECT_EQ(spch_copy_word_array(conn.entry(), msg.get(), 1, words, &fill), 116u);
  EXPECT_EQ(fill, 24u + 3u + 1u);
  const std::vector<uint8_t> expected = {
      0x02, 0x00, 0x01, 0x00,  // tag
      0x00, 0x00, 0x80, 0x00,  // flags
      0xFD, 0xFF,              // score -3
      3,    0,                 // spelling_len recomputed: "hi" + NUL
      140,  0,    0,    0,     // spelling at 116 + 24
      1,    0,                 // vocab_len recomputed: null
      5,    0,                 // reserved, copied
      143,  0,    0,    0,     // vocab: the lone NUL after "hi"
      'h',  'i',  0,    0,
  };
  EXPECT_EQ(DataArea(*msg, 28), expected);
}

// Unlike the array of records, an array of record pointers sends the caller's lengths 40 and 50
// unchanged, although "abc" takes 4 bytes and "v" takes 2.
TEST(CopyRoutines, WordPointerArrayKeepsTheGivenLengths) {
  Conn conn;
  _TQ_WORD w{1, 2, 3, 40, "abc", 50, 0, "v"};
  const _TQ_WORD* ptrs[] = {&w, nullptr};
  SpchMsgPtr msg = Blank(DataSizer().WordPtrs(2, ptrs).size());
  uint32_t fill = 0;
  uint32_t at = spch_copy_word_p_array(conn.entry(), msg.get(), 2, ptrs, &fill);
  EXPECT_EQ(msg->I16(at + 10), 40);
  EXPECT_EQ(msg->I16(at + 16), 50);
  EXPECT_EQ(TextAt(*msg, msg->U32(at + 12)), "abc");
  EXPECT_EQ(TextAt(*msg, msg->U32(at + 20)), "v");
  // A null record pointer is sent as a zeroed record with empty texts.
  EXPECT_EQ(msg->U32(at + 24), 0u);
  // Records lie side by side, so the second starts 24 bytes after the first, and its spelling
  // position is 12 bytes into it.
  EXPECT_EQ(TextAt(*msg, msg->U32(at + 24 + 12)), "");
  EXPECT_EQ(fill, msg->length() - kMsgHeaderSize);
}

TEST(CopyRoutines, VocWordAndEventWordLayouts) {
  Conn conn;
  const _TQ_VOCWORD voc[] = {{17, 9, "one"}, {18, 0, nullptr}};
  // The score -70000 would not fit the 16 bits that a word record gives its score.
  const _TQ_EVENT_WORD ev[] = {{5, 6, -70000, 100, 200, "vocab", "spell", 3, "pron"}};
  SpchMsgPtr msg = Blank(DataSizer().Text("x").VocWords(2, voc).EventWords(1, ev).size());
  uint32_t fill = 0;
  spch_copy_name(msg.get(), "x", &fill);
  uint32_t v = spch_copy_vocword_array(conn.entry(), msg.get(), 2, voc, &fill);
  // "x" and its NUL end at 118, so two bytes of padding put the first record at 120.
  EXPECT_EQ(v, 116u + 4u);
  EXPECT_EQ(msg->U32(v), 17u);
  EXPECT_EQ(msg->I16(v + 4), 9);  // as given
  EXPECT_EQ(msg->I16(v + 6), 0);  // reserved
  // Texts come after the whole array: two 12-byte records put the first spelling 24 bytes past the
  // start.
  EXPECT_EQ(msg->U32(v + 8), v + 24);
  EXPECT_EQ(TextAt(*msg, msg->U32(v + 8)), "one");
  EXPECT_EQ(TextAt(*msg, msg->U32(v + 12 + 8)), "");

  uint32_t e = spch_copy_event_word_array(conn.entry(), msg.get(), 1, ev, &fill);
  // The texts before it leave fill at 33, so the event record is moved up to 36.
  EXPECT_EQ(e % 4, 0u);
  EXPECT_EQ(msg->U32(e + 0), 5u);
  EXPECT_EQ(msg->U32(e + 4), 6u);
  EXPECT_EQ(msg->I32(e + 8), -70000);  // the whole 32-bit score
  EXPECT_EQ(msg->U32(e + 12), 100u);
  EXPECT_EQ(msg->U32(e + 16), 200u);
  EXPECT_EQ(msg->U32(e + 28), 3u);
  // Texts follow the record: spelling, then vocabulary, then pronunciation.
  EXPECT_EQ(msg->U32(e + 24), e + 36);
  // "spell" with its NUL takes 6 bytes and "vocab" another 6, which puts the three texts 36, 42
  // and 48 bytes from the record's start.
  EXPECT_EQ(msg->U32(e + 20), e + 36 + 6);
  EXPECT_EQ(msg->U32(e + 32), e + 36 + 12);
  EXPECT_EQ(TextAt(*msg, msg->U32(e + 20)), "vocab");
  EXPECT_EQ(TextAt(*msg, msg->U32(e + 32)), "pron");
  EXPECT_EQ(fill, msg->length() - kMsgHeaderSize);
}

// An annotation takes 8 bytes, a 4-byte kind followed by a 4-byte value. "ab" and its NUL fill 3
// bytes, one byte pads, and two records bring the data to 20.
TEST(CopyRoutines, AnnotationsAreKindTwoWithTheGivenValues) {
  SpchMsgPtr msg = Blank(DataSizer().Text("ab").Array(2, 8).size());
  uint32_t fill = 0;
  spch_copy_name(msg.get(), "ab", &fill);
  const int32_t values[] = {4, -1};
  uint32_t at = spch_copy_annot_array(msg.get(), 2, values, &fill);
  EXPECT_EQ(at, 120u);
  EXPECT_EQ(DataArea(*msg, 20),
            (std::vector<uint8_t>{'a', 'b', 0, 0, 2, 0, 0,    0,    4,    0,
                                  0,   0,   2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(CopyRoutines, ShortArraysBeyondSixteenThousandElementsStayWhole) {
  // 20000 shorts are 40000 bytes, more than a signed 16-bit byte count can hold.
  constexpr int kCount = 20000;
  std::vector<int16_t> values(kCount);
  for (int i = 0; i < kCount; ++i) values[i] = static_cast<int16_t>(i - 10000);
  SpchMsgPtr msg = Blank(DataSizer().Text("a").Array(kCount, 2).size());
  uint32_t fill = 0;
  spch_copy_name(msg.get(), "a", &fill);
  uint32_t at = spch_copy_short_array(msg.get(), kCount, values.data(), &fill);
  EXPECT_EQ(at, 120u);
  EXPECT_EQ(fill, 4u + 2u * kCount);
  EXPECT_EQ(msg->I16(at), -10000);
  // The last element is 19999 - 10000 = 9999; reading it proves that the tail was copied and not
  // just the start.
  EXPECT_EQ(msg->I16(at + 2 * (kCount - 1)), kCount - 1 - 10000);
}

// A long may be 8 bytes wide on the host, but each element takes 4 in the message, so three fit in
// 12 bytes.
TEST(CopyRoutines, LongArrayStoresThirtyTwoBitValues) {
  const long values[] = {-1, 0x7FFFFFFF, 12};
  SpchMsgPtr msg = Blank(12);
  uint32_t fill = 0;
  uint32_t at = spch_copy_long_array(msg.get(), 3, values, &fill);
  EXPECT_EQ(msg->I32(at), -1);
  EXPECT_EQ(msg->I32(at + 4), 0x7FFFFFFF);
  EXPECT_EQ(msg->I32(at + 8), 12);
  EXPECT_EQ(fill, 12u);
}

TEST(CopyRoutines, SizerMatchesTheFillOfEveryRoutine) {
  Conn conn;
  const char* texts[] = {"alpha", nullptr, "c"};
  const _TQ_WORD words[] = {{1, 0, 0, 0, "w", 0, 0, "v"}};
  const _TQ_VOCWORD voc[] = {{1, 0, "vv"}};
  const _TQ_EVENT_WORD ev[] = {{1, 0, 0, 0, 0, nullptr, "e", 0, nullptr}};
  const int16_t shorts[] = {1, 2, 3};
  DataSizer sizer;
  // The calls mirror the order of the copies below. Three shorts take 6 bytes and end 2 short of a
  // boundary, so the vocabulary records after them need 2 bytes of padding in both counts.
  sizer.Text("abc").Texts(3, texts).Bytes(3).Words(1, words).Array(3, 2).VocWords(1, voc).Text(
      nullptr);
  sizer.EventWords(1, ev).Array(0, 4);
  SpchMsgPtr msg = Blank(sizer.size());
  uint32_t fill = 0;
  spch_copy_string(conn.entry(), msg.get(), "abc", &fill);
  spch_copy_array_of_strings(conn.entry(), msg.get(), 3, texts, &fill);
  spch_copy_mem(msg.get(), 3, "xyz", &fill);
  spch_copy_word_array(conn.entry(), msg.get(), 1, words, &fill);
  spch_copy_short_array(msg.get(), 3, shorts, &fill);
  spch_copy_vocword_array(conn.entry(), msg.get(), 1, voc, &fill);
  spch_copy_name(msg.get(), nullptr, &fill);
  spch_copy_event_word_array(conn.entry(), msg.get(), 1, ev, &fill);
  // An empty array may come with a null pointer, as there is no element to read.
  spch_copy_int_array(msg.get(), 0, static_cast<const int32_t*>(nullptr), &fill);
  EXPECT_EQ(fill, sizer.size());
}

TEST(CopyRoutines, CopyThatWouldOverrunWritesNothing) {
  Morvind holder;
  fixtures::TempDir dir;
  sysvset(SPCH_RUN, dir.path().c_str());
  SpchMsgPtr msg = Blank(4);
  uint32_t fill = 0;
  // Three characters and the NUL fill the 4-byte area exactly, which is still allowed.
  EXPECT_EQ(spch_copy_name(msg.get(), "abc", &fill), 116u);
  // 0 can stand for failure because no data ever starts before position 116.
  EXPECT_EQ(spch_copy_name(msg.get(), "x", &fill), 0u);  // 4 used of a 4-byte area
  const int32_t v[] = {1};
  EXPECT_EQ(spch_copy_int_array(msg.get(), 1, v, &fill), 0u);
  // A refused copy leaves fill alone, so the caller's count still describes what is really in the
  // message.
  EXPECT_EQ(fill, 4u);
  sysvset(SPCH_RUN, nullptr);
  EXPECT_NE(fixtures::ReadFile(dir.file("error.log")).find("data area overflow"),
            std::string::npos);
}

TEST(CopyRoutines, StrcpyrlMapsAndStaysInsideItsBuffer) {
  Conn cp850;
  cp850.entry()->codepage = 850;
  char buf[4];
  EXPECT_EQ(strcpyrl(cp850.entry(), buf, sizeof buf,
                     "\x80"
                     "ab"),
            4);
  EXPECT_EQ(std::string(buf),
            "\xC7"
            "ab");
  // Without a connection 0x80 stays as it is. The 7 characters are cut to 3 so that the NUL fits,
  // and the result counts that NUL.
  EXPECT_EQ(strcpyrl(nullptr, buf, sizeof buf,
                     "\x80"
                     "abcdef"),
            4);
  EXPECT_EQ(std::string(buf),
            "\x80"
            "ab");
  // A null source becomes an empty string, and its NUL counts as 1.
  EXPECT_EQ(strcpyrl(nullptr, buf, sizeof buf, nullptr), 1);
  EXPECT_EQ(buf[0], '\0');
  // With no room even for a NUL nothing is written, hence 0.
  EXPECT_EQ(strcpyrl(nullptr, buf, 0, "a"), 0);
}

}  // namespace

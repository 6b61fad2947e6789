/*
 * Checks the step that turns offsets stored in a message into pointers a caller can use.
 * BuildSample writes one field of each kind with the copy routines, and the tests either read it
 * back or damage an offset, a count or the declared length and expect a refusal. A refusal returns
 * false, while an absent field returns true with a null pointer. Repeated reads have to give the
 * same pointer and leave the message bytes as they were.
 */
#include "protocol/resolve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/msg_copy.h"
#include "protocol_test_util.h"

namespace {

using prototest::Conn;

// Field positions used by the test message below.
constexpr uint32_t kText = 40, kNullText = 44, kTexts = 48, kWords = 52, kVocWords = 56,
                   kEvents = 60, kInts = 64, kShorts = 68, kBytes = 72, kZero = 76;

// The null in the middle must not shorten the list: it comes back as an empty text in its own
// place.
const char* const kTextList[] = {"first", nullptr, "third"};
// The spelling lengths are given as 0 on purpose. The copy fills them in with the NUL counted, so
// "hello" reads back as 6 and the missing spelling as 1.
const _TQ_WORD kWordList[] = {{0x10001, 1, -2, 0, "hello", 0, 7, "dict"},
                              {0x10002, 0, 3, 0, nullptr, 0, 0, "dict"}};
const _TQ_VOCWORD kVocList[] = {{11, 4, "voc"}};
// The score of -70000 does not fit in 16 bits, so it would come back changed if any step narrowed
// it.
const _TQ_EVENT_WORD kEventList[] = {{9, 8, -70000, 500, 900, "v", "s", 2, "p"}};
const int32_t kIntList[] = {-1, 2, 300000};
const int16_t kShortList[] = {-5, 6};

SpchMsgPtr BuildSample() {
  Conn conn;
  DataSizer sizer;
  // This list has to match the copies below item for item, because it fixes the size of the data
  // area they fill. Array takes a count and an element size: three integers of 4 bytes, then two
  // of 2 bytes.
  sizer.Text("text").Text(nullptr).Texts(3, kTextList).Words(2, kWordList).VocWords(1, kVocList);
  sizer.EventWords(1, kEventList).Array(3, 4).Array(2, 2).Bytes(5);
  SpchMsgPtr msg = make_spch_msg_with_data_area(sizer.size());
  build_spch_msg_hdr(msg.get(), conn.entry(), 0, static_cast<uint32_t>(116 + sizer.size()), 0);
  // Shared by the copies, which each move it on, so every item lands behind the one before.
  uint32_t fill = 0;
  msg->SetU32(kText, spch_copy_name(msg.get(), "text", &fill));
  msg->SetU32(kNullText, spch_copy_name(msg.get(), nullptr, &fill));
  msg->SetU32(kTexts, spch_copy_array_of_names(msg.get(), 3, kTextList, &fill));
  msg->SetU32(kWords, spch_copy_word_array(conn.entry(), msg.get(), 2, kWordList, &fill));
  msg->SetU32(kVocWords, spch_copy_vocword_array(conn.entry(), msg.get(), 1, kVocList, &fill));
  msg->SetU32(kEvents, spch_copy_event_word_array(conn.entry(), msg.get(), 1, kEventList, &fill));
  msg->SetU32(kInts, spch_copy_int_array(msg.get(), 3, kIntList, &fill));
  msg->SetU32(kShorts, spch_copy_short_array(msg.get(), 2, kShortList, &fill));
  msg->SetU32(kBytes, spch_copy_mem(msg.get(), 5, "\x01\x02\x03\x04\x05", &fill));
  return msg;
}

TEST(Resolve, RoundTripThroughTheCopyRoutines) {
  SpchMsgPtr msg = BuildSample();
  const char* text = nullptr;
  ASSERT_TRUE(spch_resolve_string(msg.get(), kText, &text));
  EXPECT_STREQ(text, "text");
  // A null given to the copy routine is stored as an empty text, so it resolves to "" here. A null
  // result is kept for a field whose offset is 0.
  ASSERT_TRUE(spch_resolve_string(msg.get(), kNullText, &text));
  EXPECT_STREQ(text, "");

  const char* const* texts = nullptr;
  ASSERT_TRUE(spch_resolve_string_array(msg.get(), kTexts, 3, &texts));
  EXPECT_STREQ(texts[0], "first");
  EXPECT_STREQ(texts[1], "");
  EXPECT_STREQ(texts[2], "third");

  const _TQ_WORD* words = nullptr;
  ASSERT_TRUE(spch_resolve_word_array(msg.get(), kWords, 2, &words));
  EXPECT_EQ(words[0].tag, 0x10001u);
  EXPECT_EQ(words[0].score, -2);
  EXPECT_EQ(words[0].spelling_len, 6);
  EXPECT_EQ(words[0].reserved, 7);
  EXPECT_STREQ(words[0].spelling, "hello");
  EXPECT_STREQ(words[0].vocab, "dict");
  EXPECT_STREQ(words[1].spelling, "");
  EXPECT_EQ(words[1].spelling_len, 1);

  const _TQ_VOCWORD* voc = nullptr;
  ASSERT_TRUE(spch_resolve_vocword_array(msg.get(), kVocWords, 1, &voc));
  EXPECT_EQ(voc[0].id, 11u);
  EXPECT_EQ(voc[0].spelling_len, 4);
  EXPECT_STREQ(voc[0].spelling, "voc");

  const _TQ_EVENT_WORD* ev = nullptr;
  ASSERT_TRUE(spch_resolve_event_word_array(msg.get(), kEvents, 1, &ev));
  EXPECT_EQ(ev[0].tag, 9u);
  EXPECT_EQ(ev[0].score, -70000);
  EXPECT_EQ(ev[0].begin_time, 500u);
  EXPECT_EQ(ev[0].end_time, 900u);
  EXPECT_EQ(ev[0].annotation, 2u);
  EXPECT_STREQ(ev[0].vocab, "v");
  EXPECT_STREQ(ev[0].spelling, "s");
  EXPECT_STREQ(ev[0].pronunciation, "p");

  const int32_t* ints = nullptr;
  ASSERT_TRUE(spch_resolve_int_array(msg.get(), kInts, 3, &ints));
  EXPECT_EQ(std::vector<int32_t>(ints, ints + 3), std::vector<int32_t>(kIntList, kIntList + 3));
  const int16_t* shorts = nullptr;
  ASSERT_TRUE(spch_resolve_short_array(msg.get(), kShorts, 2, &shorts));
  EXPECT_EQ(shorts[0], -5);
  EXPECT_EQ(shorts[1], 6);
  const uint8_t* bytes = nullptr;
  ASSERT_TRUE(spch_resolve_bytes(msg.get(), kBytes, 5, &bytes));
  EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x03\x04\x05", 5), 0);
}

TEST(Resolve, SecondReadReturnsTheSamePointerAndBytesNeverChange) {
  SpchMsgPtr msg = BuildSample();
  // Taken before the first read. The comparison at the end proves that resolving keeps its
  // pointers elsewhere and does not write them over the offsets, so a message can still be sent
  // after it was read.
  std::vector<uint8_t> before = prototest::Wire(*msg);
  const char *t1 = nullptr, *t2 = nullptr;
  const char *const *a1 = nullptr, *const *a2 = nullptr;
  const _TQ_WORD *w1 = nullptr, *w2 = nullptr;
  const _TQ_EVENT_WORD *e1 = nullptr, *e2 = nullptr;
  ASSERT_TRUE(spch_resolve_string(msg.get(), kText, &t1));
  ASSERT_TRUE(spch_resolve_string_array(msg.get(), kTexts, 3, &a1));
  ASSERT_TRUE(spch_resolve_word_array(msg.get(), kWords, 2, &w1));
  ASSERT_TRUE(spch_resolve_event_word_array(msg.get(), kEvents, 1, &e1));
  ASSERT_TRUE(spch_resolve_string(msg.get(), kText, &t2));
  ASSERT_TRUE(spch_resolve_string_array(msg.get(), kTexts, 3, &a2));
  ASSERT_TRUE(spch_resolve_word_array(msg.get(), kWords, 2, &w2));
  ASSERT_TRUE(spch_resolve_event_word_array(msg.get(), kEvents, 1, &e2));
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(prototest::Wire(*msg), before);
}

TEST(Resolve, AbsentAndEmptyAreNotErrors) {
  SpchMsgPtr msg = BuildSample();
  // The outputs in this test start out non-null, so a null afterwards was written by the resolver
  // and not left over.
  const char* text = "x";
  EXPECT_TRUE(spch_resolve_string(msg.get(), kZero, &text));
  EXPECT_EQ(text, nullptr);
  const _TQ_WORD* words = kWordList;
  EXPECT_TRUE(spch_resolve_word_array(msg.get(), kZero, 0, &words));
  EXPECT_EQ(words, nullptr);
  const char* const* texts = kTextList;
  EXPECT_TRUE(spch_resolve_string_array(msg.get(), kZero, 0, &texts));
  EXPECT_EQ(texts, nullptr);
}

TEST(Resolve, OffsetsOutsideTheDataAreaAreRefused) {
  SpchMsgPtr msg = BuildSample();
  uint32_t length = msg->length();
  struct Case {
    uint32_t offset;
    const char* why;
  } cases[] = {
      {8, "inside the header"},       {115, "just before the data area"}, {length, "at the end"},
      {length + 100, "past the end"}, {0xFFFFFFF0u, "wrapping"},
  };
  for (const auto& c : cases) {
    // Uses the spare slot at 76, so the sample's other fields keep their sound offsets.
    msg->SetU32(kZero, c.offset);
    const char* text = "x";
    EXPECT_FALSE(spch_resolve_string(msg.get(), kZero, &text)) << c.why;
    EXPECT_EQ(text, nullptr) << c.why;
    const int32_t* ints = nullptr;
    EXPECT_FALSE(spch_resolve_int_array(msg.get(), kZero, 1, &ints)) << c.why;
    const uint8_t* bytes = nullptr;
    EXPECT_FALSE(spch_resolve_bytes(msg.get(), kZero, 1, &bytes)) << c.why;
  }
}

TEST(Resolve, TextWithoutNulBeforeTheEndIsRefused) {
  Conn conn;
  SpchMsgPtr msg = make_spch_msg_with_data_area(8);
  // Declared length stops inside "abcdefg": the block's zero padding must
  // not count as the terminator.
  build_spch_msg_hdr(msg.get(), conn.entry(), 0, 116 + 3, 0);
  std::memcpy(msg->bytes() + 116, "abcdefg", 7);
  msg->SetU32(40, 116);
  const char* text = nullptr;
  EXPECT_FALSE(spch_resolve_string(msg.get(), 40, &text));
  // The text fills 116 to 122 and the zero byte at 123 now falls inside the length. The same field
  // resolves this time, so an earlier refusal must not be remembered.
  msg->SetU32(msg_hdr::kLength, 116 + 8);
  EXPECT_TRUE(spch_resolve_string(msg.get(), 40, &text));
  EXPECT_STREQ(text, "abcdefg");
}

// A text is sound when a NUL follows its start inside the declared length;
// the check answers from the data area's last NUL.
TEST(Resolve, TextsEndAtOrBeforeTheLastNul) {
  Conn conn;
  SpchMsgPtr msg = make_spch_msg_with_data_area(8);
  build_spch_msg_hdr(msg.get(), conn.entry(), 0, 116 + 8, 0);
  std::memcpy(msg->bytes() + 116, "ab\0cd\0ef", 8);  // last NUL at 121
  const struct {
    uint32_t offset;
    bool sound;
    const char* text;
  } cases[] = {{116, true, "ab"}, {118, true, ""},       {119, true, "cd"},
               {121, true, ""},   {122, false, nullptr}, {123, false, nullptr}};
  for (const auto& c : cases) {
    // The same field gets a new offset in each round, so an answer remembered for the field's
    // position alone would be wrong here.
    msg->SetU32(40, c.offset);
    const char* text = "mark";
    EXPECT_EQ(spch_resolve_string(msg.get(), 40, &text), c.sound) << c.offset;
    if (c.sound) {
      EXPECT_STREQ(text, c.text) << c.offset;
    } else {
      EXPECT_EQ(text, nullptr) << c.offset;
    }
  }
  // Every entry of a list is held to the same rule.
  SpchMsgPtr list = make_spch_msg_with_data_area(16 + 3);
  build_spch_msg_hdr(list.get(), conn.entry(), 0, 116 + 16 + 3, 0);
  for (uint32_t i = 0; i < 3; ++i) list->SetU32(116 + 4 * i, 132);
  std::memcpy(list->bytes() + 132, "xy", 3);
  list->SetU32(40, 116);
  const char* const* texts = nullptr;
  ASSERT_TRUE(spch_resolve_string_array(list.get(), 40, 3, &texts));
  EXPECT_STREQ(texts[2], "xy");
  // A fresh message is used because the first has already been resolved, and its remembered result
  // could hide the shorter length.
  SpchMsgPtr cut = make_spch_msg_with_data_area(16 + 3);
  std::memcpy(cut->bytes(), list->bytes(), 116 + 16 + 3);
  cut->SetU32(msg_hdr::kLength, 116 + 16 + 2);  // the NUL after "xy" is cut off
  EXPECT_FALSE(spch_resolve_string_array(cut.get(), 40, 3, &texts));
}

TEST(Resolve, ArraysThatDoNotFitOrHoldBadTextsAreRefused) {
  SpchMsgPtr msg = BuildSample();
  const _TQ_WORD* words = nullptr;
  // At 24 bytes a record, 1000 words need 24000 bytes, far more than the sample holds. A negative
  // count has to be refused before it takes part in any size calculation.
  EXPECT_FALSE(spch_resolve_word_array(msg.get(), kWords, 1000, &words));
  EXPECT_FALSE(spch_resolve_word_array(msg.get(), kWords, -1, &words));
  const int16_t* shorts = nullptr;
  EXPECT_FALSE(spch_resolve_short_array(msg.get(), kShorts, 100000, &shorts));

  // Point the second word's spelling at the header: the whole array goes.
  uint32_t second = msg->U32(kWords) + 24;
  msg->SetU32(second + 12, 20);
  EXPECT_FALSE(spch_resolve_word_array(msg.get(), kWords, 2, &words));
  EXPECT_EQ(words, nullptr);
  // Asking for one word leaves the damaged second record out of reach, so the read succeeds. The
  // refusal belongs to the count that was asked for, not to the field.
  EXPECT_TRUE(spch_resolve_word_array(msg.get(), kWords, 1, &words));

  uint32_t third = msg->U32(kTexts) + 8;
  msg->SetU32(third, msg->length() + 4);
  const char* const* texts = nullptr;
  EXPECT_FALSE(spch_resolve_string_array(msg.get(), kTexts, 3, &texts));
}

TEST(Resolve, MisalignedIntegerArraysAreCopiedOnce) {
  Conn conn;
  SpchMsgPtr msg = make_spch_msg_with_data_area(1 + 8);
  build_spch_msg_hdr(msg.get(), conn.entry(), 0, 116 + 9, 0);
  const uint8_t data[] = {0, 0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  std::memcpy(msg->bytes() + 116, data, sizeof data);
  // The integers start at the odd offset 117 and end exactly at the declared length, 125. They
  // cannot be read in place, so the resolver needs an aligned copy, and the second read has to
  // return that copy instead of making another.
  msg->SetU32(40, 117);
  const int32_t* ints = nullptr;
  ASSERT_TRUE(spch_resolve_int_array(msg.get(), 40, 2, &ints));
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], -2);
  const int32_t* again = nullptr;
  ASSERT_TRUE(spch_resolve_int_array(msg.get(), 40, 2, &again));
  EXPECT_EQ(ints, again);
}

TEST(Resolve, InlineTextAndInPlaceWordRecord) {
  Conn conn;
  SpchMsgPtr msg = make_spch_msg_with_data_area(8);
  build_spch_msg_hdr(msg.get(), conn.entry(), 0, 116 + 8, 0);
  // Fills the whole field, bytes 40 to 103, without a NUL. An inline text has to end within its
  // own 64 bytes, so it is refused until the last byte becomes the terminator, which leaves 63
  // characters.
  std::memset(msg->bytes() + 40, 'x', 64);
  const char* text = nullptr;
  EXPECT_FALSE(spch_resolve_inline_text(msg.get(), 40, 64, &text));
  msg->SetU8(103, 0);
  ASSERT_TRUE(spch_resolve_inline_text(msg.get(), 40, 64, &text));
  EXPECT_EQ(std::string(text), std::string(63, 'x'));

  std::memset(msg->bytes() + 40, 0, 64);
  msg->SetU32(40, 0xABCD);
  std::memcpy(msg->bytes() + 116, "word", 5);
  msg->SetU32(40 + 12, 116);
  // The word's four letters take 116 to 119, so 120 is its NUL and serves as an empty vocabulary
  // name.
  msg->SetU32(40 + 20, 120);
  const _TQ_WORD* w = nullptr;
  ASSERT_TRUE(spch_resolve_word_record(msg.get(), 40, &w));
  EXPECT_EQ(w->tag, 0xABCDu);
  EXPECT_STREQ(w->spelling, "word");
  EXPECT_STREQ(w->vocab, "");
  const _TQ_WORD* again = nullptr;
  ASSERT_TRUE(spch_resolve_word_record(msg.get(), 40, &again));
  EXPECT_EQ(w, again);
  // A 24-byte record at 110 would end at 134, beyond the message's 124 bytes.
  EXPECT_FALSE(spch_resolve_word_record(msg.get(), 110, &w));  // runs past the end
}

}  // namespace

/*
 * Checks the field readers from two sides: which message types each one accepts, and what it
 * returns from real messages. The first test holds the reader rows to the hand-made table
 * kAccepts. The Replies tests send a message through a connection and read back what arrives,
 * while the other tests build a message with Composer and may then damage its bytes. Readers
 * report through their return code and tq_errno, and the pointers they give out are compared as
 * well as the values. The iterator tests depend on call order, because successive calls on one
 * message move through its phrases or words.
 */
#include "protocol/field_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "protocol/connection_msgs.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "readers_test_util.h"

namespace {

using readertest::Composer;
using readertest::Str;
using readertest::Strs;

// The types whose layouts the readers here were written against, and which
// of them each reader takes: a second, hand-made list to hold the rows to.
std::vector<int> Range(int first, int last) {
  // Both ends are included, so Range(11, 19) gives nine types, and a first above last gives an
  // empty list.
  std::vector<int> v;
  for (int t = first; t <= last; ++t) v.push_back(t);
  return v;
}

// The rows test walks only the types in this set. A type named in kAccepts but absent here would
// never be compared, so a new layout has to be entered in both places.
std::set<int> OwnTypes() {
  std::set<int> s;
  for (int t : {0,  1,  2,  3,   4,   9,   40,  41,  47,  48,  51,  52,  53,  54, 59,
                92, 93, 99, 100, 103, 104, 126, 175, 202, 203, 204, 205, 212, 215})
    s.insert(t);
  for (int t : Range(11, 19)) s.insert(t);
  for (int t : Range(61, 71)) s.insert(t);
  for (int t : Range(105, 110)) s.insert(t);
  for (int t : Range(112, 123)) s.insert(t);
  for (int t : Range(178, 181)) s.insert(t);
  for (int t : Range(217, 219)) s.insert(t);
  return s;
}

struct Accepts {
  FieldReader reader;
  std::vector<int> types;
};

// Rows are found by searching for the reader, so their order is free. The search stops at the
// first match, which means a second row for the same reader would be ignored; all types of one
// reader belong in one row.
const Accepts kAccepts[] = {
    {FieldReader::kAlternates, {106}},
    {FieldReader::kAnnotations, {175}},
    {FieldReader::kApiVersion, {2}},
    {FieldReader::kApplication, {0, 1, 2, 118, 120}},
    {FieldReader::kAudio, {204}},
    {FieldReader::kAudioLevel, {117, 175}},
    {FieldReader::kAudioSource, {9}},
    {FieldReader::kBeginTime, {15}},
    {FieldReader::kBinaryItemValue, {179, 181}},
    {FieldReader::kClientLanguage, {9}},
    {FieldReader::kCodepage, {59}},
    {FieldReader::kConnectionId, {9}},
    {FieldReader::kContext, {18}},
    {FieldReader::kData, {178}},
    {FieldReader::kDataLen, {178}},
    {FieldReader::kDefaultUserid, {9}},
    {FieldReader::kEndTime, {15}},
    {FieldReader::kEngineState, {121}},
    {FieldReader::kEngineTags, {14, 219}},
    {FieldReader::kEnrollId, {9, 59, 104}},
    {FieldReader::kEnrollIds, {59, 104}},
    {FieldReader::kEventId, {19, 71, 112, 215}},
    {FieldReader::kEventOptions, {112}},
    {FieldReader::kEventWords, {212}},
    {FieldReader::kFirmWords, {105, 106, 118, 175}},
    {FieldReader::kFlags, {19, 59, 71, 105, 175, 202, 203, 212}},
    {FieldReader::kFocusChangeReason, {120}},
    {FieldReader::kFocusState, {120}},
    {FieldReader::kHost, {0, 1, 2}},
    {FieldReader::kInfirmWords, {105}},
    {FieldReader::kItemValue, {3, 4, 53, 54, 178, 180}},
    {FieldReader::kLanguages, {16, 59}},
    {FieldReader::kLockOverride, {9}},
    {FieldReader::kLogLevel, {9}},
    {FieldReader::kMicState, {113, 115, 119}},
    {FieldReader::kMsgName, {16, 110, 217}},
    {FieldReader::kMsgStatus, {217, 218, 219}},
    {FieldReader::kNavFlag, {9}},
    {FieldReader::kNextEventPhrase, {212}},
    {FieldReader::kNextPhraseAlt, {175}},
    {FieldReader::kNumExcludeContext, {18}},
    {FieldReader::kNumLeftContext, {18}},
    {FieldReader::kNumRightContext, {18}},
    {FieldReader::kNumberPhrases, {212}},
    {FieldReader::kNumberWordMsgs, {92}},
    {FieldReader::kOptions, {14, 41, 215}},
    {FieldReader::kPassword, {9}},
    {FieldReader::kPhonetics, {205}},
    {FieldReader::kPhraseIndices, {212}},
    {FieldReader::kPhraseScore, {175}},
    {FieldReader::kPronunciations, {105, 106, 175}},
    {FieldReader::kResultMode, {9}},
    {FieldReader::kService, {59, 93}},
    {FieldReader::kServices, {2}},
    {FieldReader::kSessionId, {59, 215, 217, 218, 219}},
    {FieldReader::kSeverity, {113}},
    {FieldReader::kSocket, {2}},
    {FieldReader::kSpchRun, {2}},
    {FieldReader::kStatus, {0, 108, 109, 110}},
    {FieldReader::kTags, {108}},
    {FieldReader::kTask, {9, 59, 104}},
    {FieldReader::kTaskFlags, {59}},
    {FieldReader::kTasks, {59, 104}},
    {FieldReader::kTimes, {19, 71, 105, 106, 117, 119, 121, 202, 203}},
    {FieldReader::kUserId, {9, 59, 104}},
    {FieldReader::kUserIds, {59, 104}},
    {FieldReader::kUtteranceNumber, {15, 61, 107, 109, 175, 218}},
    {FieldReader::kVocabList, {212}},
    {FieldReader::kVocabName, {18, 175, 212}},
    {FieldReader::kWindowEnable, {9}},
    {FieldReader::kWordTimes, {105, 106, 118, 175}},
};

// The comparison runs in both directions: a type that is expected but not listed fails, and so
// does one that is listed but not expected. Looping up to kCount brings in readers that have no
// row in kAccepts.
TEST(FieldReaders, RowsOfTheseLayoutsMatchTheReaderList) {
  std::set<int> own = OwnTypes();
  for (int r = 0; r < static_cast<int>(FieldReader::kCount); ++r) {
    auto reader = static_cast<FieldReader>(r);
    auto it = std::find_if(std::begin(kAccepts), std::end(kAccepts),
                           [&](const Accepts& a) { return a.reader == reader; });
    // This stays empty for a reader without a row, which then must accept none of the types in
    // OwnTypes().
    std::set<int> expected;
    if (it != std::end(kAccepts)) expected.insert(it->types.begin(), it->types.end());
    for (int t : own)
      EXPECT_EQ(field_reader_lists(reader, t), expected.count(t) == 1)
          << field_reader_name(reader) << " on type " << t;
  }
  // Neither iterator has a row in kAccepts, so the loop above only shows that they refuse the
  // types in OwnTypes(). The types they do accept are checked here by name.
  EXPECT_TRUE(field_reader_lists(FieldReader::kNextAlternate, TQ_QUERY_ALTERNATES_REPLY));
  EXPECT_TRUE(field_reader_lists(FieldReader::kNextVocabList, TQ_QUERY_WORD_REPLY));
}

class Replies : public readertest::SentTest {};

// All four replies go out through the same call, and only the item number decides which reader may
// take the text. Item 1, for example, is read by TqGetEnrollId, while TqGetUserId and TqGetTask
// refuse it as a wrong message type. Item 3 is refused by all three.
TEST_F(Replies, QueryDefaultReplyIsReadByItem) {
  const struct {
    int32_t item;
    bool user, enroll, task;
  } cases[] = {{0, true, false, false},
               {1, false, true, false},
               {2, false, false, true},
               {3, false, false, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(spch_query_default_reply(index(), 0, c.item, "value", 1), 0);
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg);
    const struct {
      int (*read)(const _SPCH_MSG*, const char**);
      bool accepts;
    } readers[] = {{TqGetUserId, c.user}, {TqGetEnrollId, c.enroll}, {TqGetTask, c.task}};
    for (const auto& r : readers) {
      // Starting from a non-null text shows that a refusing reader really writes null, and does
      // not just leave the variable alone.
      const char* text = "mark";
      int rc = r.read(msg.get(), &text);
      if (r.accepts) {
        EXPECT_EQ(rc, 0) << c.item;
        EXPECT_EQ(Str(text), "value");
      } else {
        EXPECT_EQ(rc, TQ_RC_TQ_EINVAL_MSG_TYPE) << c.item;
        EXPECT_EQ(text, nullptr);
      }
    }
    int n = 0;
    const char* const* list = nullptr;
    // The list reader does not look at the item in this way: it succeeds for each of the four
    // items and gives one entry, even where TqGetEnrollId refuses the message.
    EXPECT_EQ(TqGetEnrollIds(msg.get(), &n, &list), 0);
    EXPECT_EQ(n, 1);
  }
}

TEST_F(Replies, BinaryAndItemRepliesReadBack) {
  // All three replies are sent before the first is taken, so they must be taken in the same order.
  // The declarators below are evaluated from left to right, which keeps each variable paired with
  // its reply.
  ASSERT_EQ(spch_set_binary_reply(index(), 0, 5, 3, "abc", 1), 0);
  ASSERT_EQ(spch_query_binary_reply(index(), 0, 2, 0, nullptr, 1), 0);
  ASSERT_EQ(spch_set_reply(index(), 0, 12, -7, 1), 0);
  SpchMsgPtr bin = Take(), empty = Take(), set = Take();
  ASSERT_TRUE(bin && empty && set);
  int item = 0, length = 0;
  const void* value = nullptr;
  ASSERT_EQ(TqGetBinaryItemValue(bin.get(), &item, &length, &value), 0);
  EXPECT_EQ(item, 5);
  ASSERT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(value, "abc", 3), 0);
  // The empty value must overwrite what the first read left behind: length goes from 3 to 0 and
  // value becomes null, while the item number is still delivered.
  ASSERT_EQ(TqGetBinaryItemValue(empty.get(), &item, &length, &value), 0);
  EXPECT_EQ(item, 2);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(value, nullptr);
  int32_t v = 0;
  ASSERT_EQ(TqGetItemValue(set.get(), &item, &v), 0);
  EXPECT_EQ(item, 12);
  EXPECT_EQ(v, -7);
}

// The handle 0x77 passed to the sender has to come back through TqGetConnectionHandle, and the
// accepted code has to read as the status 'Y'.
TEST_F(Replies, RouterFieldsAndHandles) {
  ASSERT_EQ(spch_client_reply(index(), tq_router_msg::kAccepted, kEngineProductText, 0x77), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  int status = 0;
  EXPECT_EQ(TqGetStatus(msg.get(), &status), 0);
  EXPECT_EQ(status, 'Y');
  uint32_t handle = 0;
  EXPECT_EQ(TqGetConnectionHandle(msg.get(), &handle), 0);
  EXPECT_EQ(handle, 0x77u);
  const char* app = nullptr;
  EXPECT_EQ(TqGetApplication(msg.get(), &app), 0);
  EXPECT_EQ(Str(app), kEngineProductText);
}

TEST(FieldReaders, ClientAttachFieldsAndNoHandle) {
  namespace m = tq_client_msg;
  SpchMsgPtr msg = Composer(TQ_CLIENT, 32)
                       .I32(m::kServices, 3)
                       .Text(m::kHost, "h")
                       .Text(m::kApp, "a")
                       .Text(m::kApi, "10.0")
                       .Text(m::kSpchRun, "/run")
                       .Take();
  // The header is given a handle on purpose. For this message type the reader must still succeed
  // and report 0, so neither the 0x99 in the header nor the 5 already in the variable may show
  // through.
  msg->SetU32(msg_hdr::kConnectionHandle, 0x99);
  uint32_t handle = 5;
  EXPECT_EQ(TqGetConnectionHandle(msg.get(), &handle), 0);
  EXPECT_EQ(handle, 0u);
  int services = 0;
  EXPECT_EQ(TqGetServices(msg.get(), &services), 0);
  EXPECT_EQ(services, 3);
  const char* text = nullptr;
  EXPECT_EQ(TqGetApiVersion(msg.get(), &text), 0);
  EXPECT_EQ(Str(text), "10.0");
  EXPECT_EQ(TqGetSpchRun(msg.get(), &text), 0);
  EXPECT_EQ(Str(text), "/run");
  const char* language = nullptr;
  EXPECT_EQ(TqGetMsgLanguage(msg.get(), &language), 0);
  // Comparing addresses proves that the language is not copied: the pointer leads into the
  // message's own header, so it is good only for as long as the message lives.
  EXPECT_EQ(language, reinterpret_cast<const char*>(msg->bytes() + msg_hdr::kLanguage));
  EXPECT_EQ(TqGetMsgLanguage(nullptr, &language), TQ_RC_REPLY_NULL);
}

// The language is a fixed header field, so its NUL must be found within kLanguageSize bytes. The
// first literal has five letters followed by NULs and reads as "En_US"; the second has eight
// characters before its first NUL and is refused, with the output set to null.
TEST(FieldReaders, LanguageWithoutItsNulIsBad) {
  SpchMsgPtr msg = Composer(TQ_QUERY_USERS, 0).Take();
  std::memcpy(msg->bytes() + msg_hdr::kLanguage, "En_US\0\0", msg_hdr::kLanguageSize);
  const char* language = nullptr;
  ASSERT_EQ(TqGetMsgLanguage(msg.get(), &language), 0);
  EXPECT_EQ(Str(language), "En_US");
  std::memcpy(msg->bytes() + msg_hdr::kLanguage, "En_US_xy", msg_hdr::kLanguageSize);
  EXPECT_EQ(TqGetMsgLanguage(msg.get(), &language), TQ_RC_BAD_VALUE);
  EXPECT_EQ(language, nullptr);
  EXPECT_EQ(tq_errno, TQ_RC_BAD_VALUE);
}

// A caller may keep the pointer from an earlier read, because reading the same field of the same
// message again must yield the same address. This is checked for a list of texts and for a list of
// integers.
TEST(FieldReaders, ReadingTwiceGivesTheSamePointer) {
  SpchMsgPtr msg = Composer(TQ_PLAY_MESSAGE, 16).Text(44, "En").Take();
  int n = 0;
  const char* const* first = nullptr;
  const char* const* second = nullptr;
  ASSERT_EQ(TqGetLanguages(msg.get(), &n, &first), 0);
  ASSERT_EQ(TqGetLanguages(msg.get(), &n, &second), 0);
  EXPECT_EQ(first, second);

  SpchMsgPtr words = Composer(TQ_PLAY_WORDS_STATUS, 0).I32(40, 8).Take();
  const int32_t* a = nullptr;
  const int32_t* b = nullptr;
  ASSERT_EQ(TqGetTags(words.get(), &n, &a), 0);
  ASSERT_EQ(TqGetTags(words.get(), &n, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(*a, 8);
}

TEST(FieldReaders, TextsMustEndInsideTheMessage) {
  // The text at 116 runs to the end of the declared length without a NUL.
  SpchMsgPtr msg = Composer(TQ_PLAY_MESSAGE_STATUS, 4).Take();
  // Field 40 holds the text's offset from the start of the message. With the 116-byte header in
  // front, the four letters fill bytes 116 to 119, which is the whole data area.
  msg->SetU32(40, 116);
  std::memcpy(msg->bytes() + 116, "abcd", 4);
  const char* name = "mark";
  EXPECT_EQ(TqGetMsgName(msg.get(), &name), TQ_RC_BAD_VALUE);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(tq_errno, TQ_RC_BAD_VALUE);

  // An in-place session id needs its NUL inside its 64 bytes.
  SpchMsgPtr internal = Composer(TQ_PLAY_UTTERANCE_REPLY_MSG, 0).Take();
  // One byte less than the area is written, so the last byte is still zero and ends the text: 63
  // characters are the longest id that can be read. Filling the final byte as well, further down,
  // takes that NUL away and turns the same read into a failure.
  std::memset(internal->bytes() + tq_session_id::kPosition, 'x', tq_session_id::kSize - 1);
  EXPECT_EQ(TqGetSessionId(internal.get(), &name), 0);
  EXPECT_EQ(std::strlen(name), tq_session_id::kSize - 1);
  std::memset(internal->bytes() + tq_session_id::kPosition, 'x', tq_session_id::kSize);
  EXPECT_EQ(TqGetSessionId(internal.get(), &name), TQ_RC_BAD_VALUE);
}

// TQ_QUERY_ALTERNATES_REPLY as its iterator reads it.
SpchMsgPtr Alternates(const std::vector<int32_t>& index, int phrases) {
  // Three words are shared by all phrases. The index holds one entry more than there are phrases,
  // and phrase i covers the words from index[i] up to but not including index[i + 1].
  const _TQ_WORD words[] = {
      {1, 0, 0, 0, "a", 0, 0, "v"}, {2, 0, 0, 0, "b", 0, 0, "v"}, {3, 0, 0, 0, "c", 0, 0, "v"}};
  return Composer(TQ_QUERY_ALTERNATES_REPLY, 128)
      .I16(42, static_cast<int16_t>(phrases))
      .I16(44, 3)
      .Ints(56, static_cast<int>(index.size()), index.data())
      .Words(60, 3, words)
      .Take();
}

// With the index {0, 2, 3}, phrase 0 is words 0 and 1, giving "ab", and phrase 1 is word 2, giving
// "c". Calls after the last phrase still return 0, with a count of zero and a null pointer, so
// callers must stop on the count and not wait for an error.
TEST(FieldReaders, NextAlternateReturnsEachPhraseOnce) {
  SpchMsgPtr msg = Alternates({0, 2, 3}, 2);
  std::vector<std::string> seen;
  for (int call = 0; call < 4; ++call) {
    int n = -1;
    const _TQ_WORD* w = nullptr;
    ASSERT_EQ(TqGetNextAlternate(msg.get(), &n, &w), 0);
    std::string phrase;
    for (int i = 0; i < n; ++i) phrase += Str(w[i].spelling);
    if (n == 0) {
      EXPECT_EQ(w, nullptr);
    }
    seen.push_back(phrase);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ab", "c", "", ""}));

  // Phrase 0 would run from word 0 up to word 4, but the list holds only three words.
  SpchMsgPtr bad = Alternates({0, 4, 3}, 2);  // a phrase beyond the words
  int n = -1;
  const _TQ_WORD* w = nullptr;
  EXPECT_EQ(TqGetNextAlternate(bad.get(), &n, &w), TQ_RC_BAD_VALUE);
  EXPECT_EQ(n, 0);
}

// A phrase that cannot be read is never skipped: the iterator stays on it.
TEST(FieldReaders, FailedIteratorReadKeepsItsPosition) {
  // If the first failure had moved the iterator on, the second call would have succeeded with
  // phrase 1, which is words 1 and 2. Two failures in a row show that the position did not change.
  SpchMsgPtr msg = Alternates({-1, 1, 3}, 2);  // phrase 0 starts before the words
  for (int call = 0; call < 2; ++call) {
    int n = -1;
    const _TQ_WORD* w = nullptr;
    EXPECT_EQ(TqGetNextAlternate(msg.get(), &n, &w), TQ_RC_BAD_VALUE) << call;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(w, nullptr);
  }

  const int32_t index[] = {0, 1, 2};
  const char* const names[] = {"x", "y"};
  SpchMsgPtr words = Composer(TQ_QUERY_WORD_REPLY, 64)
                         .I16(40, 2)
                         .I32(44, 3)  // one name more than the list holds
                         .Ints(52, 3, index)
                         .Texts(60, 2, names)
                         .Take();
  int n = -1;
  const char* const* v = nullptr;
  // The first word needs only name 0, yet the call fails, because the name count is checked
  // against the whole list before anything is returned.
  EXPECT_EQ(TqGetNextVocabList(words.get(), &n, &v), TQ_RC_BAD_VALUE);
  // Correcting the count in the same message lets the read go through, and the answer "x" belongs
  // to word 0, so the failed call did not use up a word.
  words->SetI32(44, 2);
  ASSERT_EQ(TqGetNextVocabList(words.get(), &n, &v), 0);
  EXPECT_EQ(Strs(n, v), std::vector<std::string>{"x"}) << "still the first word";
}

// The index works as it does for phrases: {0, 1, 3} gives word 0 the single name "x" and word 1
// the names "y" and "z". The third call finds no word left and returns an empty list with a return
// code of 0.
TEST(FieldReaders, NextVocabListGivesEachWordsVocabularies) {
  const int32_t index[] = {0, 1, 3};
  const char* const names[] = {"x", "y", "z"};
  SpchMsgPtr msg = Composer(TQ_QUERY_WORD_REPLY, 64)
                       .I16(40, 2)
                       .I32(44, 3)
                       .Ints(52, 3, index)
                       .Texts(60, 3, names)
                       .Take();
  std::vector<std::vector<std::string>> seen;
  for (int call = 0; call < 3; ++call) {
    int n = -1;
    const char* const* v = nullptr;
    ASSERT_EQ(TqGetNextVocabList(msg.get(), &n, &v), 0);
    seen.push_back(Strs(n, v));
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"x"}, {"y", "z"}, {}}));
}

}  // namespace

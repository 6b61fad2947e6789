/*
 * Checks the byte layout of replies that carry words, spellings, pronunciations and alternates.
 * Each test hands arrays to a reply function, collects the message with Take() and reads it back
 * through field offsets, so a change in the order of the parts or in the padding shows up as a
 * wrong offset or length. The sums follow one pattern: 116 bytes ahead of the variable data, 24
 * for a packed _TQ_WORD, four for an integer or a text's offset, and one more than its characters
 * for a text.
 */
#include "protocol/word_msgs.h"

#include <gtest/gtest.h>

#include "layout_test_util.h"
#include "protocol/correction_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"

namespace {

using layouttest::DataOf;
using layouttest::IntsOf;
using layouttest::TextOf;
using layouttest::TextsOf;

class WordMsgs : public layouttest::ReplyTest {};

// The record borrows both text pointers, so the texts must outlive it; the callers pass string
// literals, which do.
_TQ_WORD Word(const char* spelling, const char* vocab, uint32_t tag = 0, uint32_t flags = 0,
              int16_t score = 0) {
  _TQ_WORD w{};
  w.tag = tag;
  w.flags = flags;
  w.score = score;
  w.spelling = spelling;
  w.vocab = vocab;
  return w;
}

// The names form one flat list and the indices mark where each word's share starts: with {0, 2,
// 3}, "red" has names 0 and 1, "blue" has name 2, and the last entry is the name count.
TEST_F(WordMsgs, WordQueryIndexesTheVocabulariesOfEachWord) {
  namespace m = tq_query_word_reply_msg;
  const _TQ_WORD words[] = {Word("red", ""), Word("blue", "")};
  const int32_t indices[] = {0, 2, 3};
  const char* names[] = {"a", "b", "c"};
  ASSERT_EQ(spch_query_words_reply(index(), TQ_RC_OK, 2, words, indices, 3, names, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // 3 indices, 2 records with texts 4+1+5+1, 3 reserved, 3 offsets, 6.
  EXPECT_EQ(msg->length(), 116u + 12 + 48 + 11 + 3 + 12 + 6);
  EXPECT_EQ(msg->I16(m::kCount), 2);
  EXPECT_EQ(msg->I32(m::kNameCount), 3);
  EXPECT_EQ(msg->U32(m::kIndices), 116u);
  EXPECT_EQ(msg->U32(m::kWords), 128u);
  // The word texts end at 128 + 48 + 11 = 187, and the names' offsets start at the next multiple
  // of four, 188. That uses one of the three reserved bytes; the other two stay in the length, so
  // the names end at 206 and the message at 208.
  EXPECT_EQ(msg->U32(m::kNames), 128u + 48 + 12) << "names aligned after the word texts";
  EXPECT_EQ(IntsOf(*msg, m::kIndices, 3), (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(TextsOf(*msg, m::kNames, 3), (std::vector<std::string>{"a", "b", "c"}));
  const _TQ_WORD* got = nullptr;
  ASSERT_TRUE(spch_resolve_word_array(msg.get(), m::kWords, 2, &got));
  EXPECT_STREQ(got[1].spelling, "blue");

  // With no words and null arrays the closing index entry, a single 0, is still sent.
  ASSERT_EQ(spch_query_words_reply(index(), TQ_RC_OK, 0, nullptr, nullptr, 0, nullptr, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 4 + 3) << "one index entry and the reserve";
  EXPECT_EQ(IntsOf(*msg, m::kIndices, 1), (std::vector<int32_t>{0}));
}

TEST_F(WordMsgs, WordLists) {
  namespace m = tq_word_list_reply_msg;
  _TQ_VOCWORD vw[1] = {};
  vw[0].id = 9;
  vw[0].spelling = "x";
  vw[0].spelling_len = 2;
  ASSERT_EQ(spch_query_vocab_words_reply(index(), TQ_RC_OK, 1, vw, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 12 + 2);
  // A record packs into 12 bytes: id, text length with terminator, and text offset, low byte
  // first. The offset 128 is 116 plus this one record.
  std::vector<uint8_t> expected = {9, 0, 0, 0, 2, 0, 0, 0, 128, 0, 0, 0, 'x', 0};
  EXPECT_EQ(DataOf(*msg), expected);

  const _TQ_WORD added[] = {Word("zed", "mine", 5, 6, -7)};
  ASSERT_EQ(spch_query_added_words_reply(index(), TQ_RC_OK, 1, added, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 24 + 4 + 5);
  const _TQ_WORD* got = nullptr;
  ASSERT_TRUE(spch_resolve_word_array(msg.get(), m::kWords, 1, &got));
  EXPECT_EQ(got[0].tag, 5u);
  EXPECT_EQ(got[0].flags, 6u);
  EXPECT_EQ(got[0].score, -7);
  EXPECT_STREQ(got[0].vocab, "mine");
}

TEST_F(WordMsgs, SpellingAndCompletionOrders) {
  const char* spellings[] = {"colour"};
  ASSERT_EQ(spch_query_spelling_reply(index(), TQ_RC_OK, "color", 1, spellings, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->U32(tq_query_spelling_msg::kSpellings), 116u);
  // A plain text needs no alignment, so it may start at 127, straight after the 7 bytes of
  // "colour".
  EXPECT_EQ(msg->U32(tq_query_spelling_msg::kSpelling), 116u + 4 + 7) << "the word comes last";
  EXPECT_EQ(msg->length(), 116u + 4 + 7 + 6);

  const char* completions[] = {"house", "household"};
  ASSERT_EQ(spch_auto_complete_reply(index(), TQ_RC_OK, 0x2, "hous", 2, completions, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->U32(tq_auto_complete_msg::kSpelling), 116u) << "the beginning comes first";
  // "hous" takes 5 bytes, and 3 of padding bring the completions' offsets to 124, a multiple of
  // four.
  EXPECT_EQ(msg->U32(tq_auto_complete_msg::kCompletions), 116u + 8);
  EXPECT_EQ(msg->length(), 116u + 5 + 3 + 8 + 16);
  EXPECT_EQ(TextsOf(*msg, tq_auto_complete_msg::kCompletions, 2),
            (std::vector<std::string>{"house", "household"}));
}

TEST_F(WordMsgs, PronunciationReplies) {
  namespace r = tq_pronunciation_reply_msg;
  // The end time is passed before the begin time; the values differ so that a swap would be seen.
  ASSERT_EQ(spch_add_pronunciation_reply(index(), TQ_RC_OK, "tomato", 1500, 1200, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 7);
  EXPECT_EQ(msg->U32(r::kEndTime), 1500u);
  EXPECT_EQ(msg->U32(r::kBeginTime), 1200u);

  const char* words[] = {"a", "b"};
  // A null pronunciation goes out as an empty text of one byte, which with the 3 of "ay" makes the
  // last 4 in the length below.
  const char* prons[] = {"ay", nullptr};
  ASSERT_EQ(spch_query_pronunciations_reply(index(), TQ_RC_OK, 2, words, prons, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 8 + 4 + 8 + 4);
  EXPECT_EQ(TextsOf(*msg, tq_query_pronunciations_reply_msg::kPronunciations, 2),
            (std::vector<std::string>{"ay", ""}));

  namespace q = tq_query_pronunciation_reply_msg;
  const char* sounds[] = {"toe may toe"};
  const char* phones[] = {"T OW M EY T OW"};
  ASSERT_EQ(
      spch_query_pronunciation_reply(index(), TQ_RC_OK, 1, "tomato", "dict", sounds, phones, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->U32(q::kSpelling), 116u);
  EXPECT_EQ(msg->U32(q::kVocab), 123u);
  EXPECT_EQ(msg->U32(q::kSoundsLikes), 116u + 12);
  EXPECT_EQ(TextsOf(*msg, q::kPhones, 1), (std::vector<std::string>{"T OW M EY T OW"}));
}

TEST_F(WordMsgs, AlternatesCarryPhraseIndices) {
  namespace m = tq_query_alternates_reply_msg;
  const int32_t tags[] = {0x10001, 0x10002};
  // Two phrases need three entries: phrase 0 has words 0 to 2, phrase 1 has words 3 and 4, and the
  // last entry is the word count.
  const int32_t indices[] = {0, 3, 5};
  const _TQ_WORD words[] = {Word("a", "v"), Word("b", "v"), Word("c", "v"), Word("d", "v"),
                            Word("e", "v")};
  ASSERT_EQ(spch_query_alternates_reply(index(), TQ_RC_OK, 2, tags, 2, indices, 5, words, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 8 + 12 + 5 * 24 + 5 * 4);
  EXPECT_EQ(msg->I16(m::kTagCount), 2);
  EXPECT_EQ(msg->I16(m::kPhraseCount), 2);
  EXPECT_EQ(msg->I16(m::kWordCount), 5);
  EXPECT_EQ(IntsOf(*msg, m::kTags, 2), (std::vector<int32_t>{0x10001, 0x10002}));
  EXPECT_EQ(IntsOf(*msg, m::kPhraseIndices, 3), (std::vector<int32_t>{0, 3, 5}));
  EXPECT_EQ(msg->U32(m::kWords), 116u + 20);

  // Unlike the word query, an empty list sends no closing index entry here. The field still gets
  // an offset, 120, which is the end of the message.
  ASSERT_EQ(spch_query_alternates_reply(index(), TQ_RC_OK, 1, tags, 0, nullptr, 0, nullptr, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->length(), 116u + 4) << "no phrase: no index entry";
  EXPECT_EQ(msg->U32(m::kPhraseIndices), 120u);
}

TEST_F(WordMsgs, PhraseAlternativeCarriesTimesAndAnnotations) {
  namespace m = tq_query_phrase_alternatives_reply_msg;
  const _TQ_WORD words[] = {Word("go", "cmd", 1), Word("to", "cmd", 2), Word("bed", "cmd", 3)};
  const uint32_t ends[] = {100, 200, 300};
  const uint32_t starts[] = {10, 110, 210};
  const int32_t annotations[] = {4, 0, 7};
  ASSERT_EQ(spch_query_phrase_alternatives_reply(index(), TQ_RC_OK, 3, words, 8, "cmd", ends,
                                                 starts, annotations, -120, 1),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Records and texts 72 + 3+4 + 3+4 + 4+4 = 94, "cmd" 4 -> 98, pad 2,
  // ends 12, starts 12, annotations 24.
  EXPECT_EQ(msg->length(), 116u + 98 + 2 + 12 + 12 + 24);
  EXPECT_EQ(msg->I16(m::kScore), -120);
  EXPECT_EQ(msg->I16(m::kCount), 3);
  EXPECT_EQ(msg->U32(m::kFlags), 8u);
  EXPECT_EQ(TextOf(*msg, m::kVocab), "cmd");
  EXPECT_EQ(msg->U32(m::kEndTimes), 116u + 100);
  EXPECT_EQ(IntsOf(*msg, m::kEndTimes, 3), (std::vector<int32_t>{100, 200, 300}));
  EXPECT_EQ(IntsOf(*msg, m::kStartTimes, 3), (std::vector<int32_t>{10, 110, 210}));
  // Each annotation travels as a pair with a 2 ahead of its value, so three inputs fill six
  // integers, or 24 bytes.
  EXPECT_EQ(IntsOf(*msg, m::kAnnotations, 6), (std::vector<int32_t>{2, 4, 2, 0, 2, 7}));
}

TEST_F(WordMsgs, CorrectionReplyEchoesTheRequest) {
  namespace m = tq_word_correction_reply_msg;
  const int32_t tags[] = {0x20003};
  const char* spellings[] = {"their"};
  const char* prons[] = {""};
  ASSERT_EQ(spch_word_correction_reply(index(), TQ_RC_OK, 1, 1, tags, 1, spellings, prons, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Tag, spelling offset and "their" take 4 + 4 + 6 = 14 bytes, so 2 of padding precede the
  // pronunciation's offset; the empty pronunciation is the final single byte.
  EXPECT_EQ(msg->length(), 116u + 4 + 4 + 6 + 2 + 4 + 1);
  EXPECT_EQ(msg->I16(m::kWordAdded), 1);
  EXPECT_EQ(msg->I16(m::kTagCount), 1);
  EXPECT_EQ(msg->I16(m::kSpellingCount), 1);
  EXPECT_EQ(IntsOf(*msg, m::kTags, 1), (std::vector<int32_t>{0x20003}));
  EXPECT_EQ(TextsOf(*msg, m::kSpellings, 1), (std::vector<std::string>{"their"}));
  EXPECT_EQ(TextsOf(*msg, m::kPronunciations, 1), (std::vector<std::string>{""}));
}

}  // namespace

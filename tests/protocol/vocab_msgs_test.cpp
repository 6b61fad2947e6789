/*
 * Checks replies that carry vocabularies, grammars and their word lists. Words makes numbered
 * spellings, a builder turns them into a message for the fixture's connection, and Take hands the
 * message back for comparison. Word records of 12 bytes come first, then their spellings, then
 * names and paths. The code page in the connection entry decides how translated texts change on
 * the way, so tests of translation set it before they call a builder.
 */
#include "protocol/vocab_msgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "layout_test_util.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"

namespace {

using layouttest::TextOf;
using layouttest::TextsOf;

class VocabMsgs : public layouttest::ReplyTest {
 protected:
  // n words "w0", "w1", ... with their lengths.
  static std::vector<_TQ_VOCWORD> Words(int n, std::vector<std::string>* texts) {
    texts->clear();
    for (int i = 0; i < n; ++i) texts->push_back("w" + std::to_string(i));
    std::vector<_TQ_VOCWORD> words(n);
    // The records point into *texts, so this loop may start only when the strings are complete: a
    // later push_back could move them. The caller must keep texts alive and unchanged for as long
    // as it uses the words.
    for (int i = 0; i < n; ++i) {
      words[i].id = static_cast<uint32_t>(i);
      words[i].spelling = (*texts)[i].c_str();
      // The length counts the terminator, so "w0" has 3.
      words[i].spelling_len = static_cast<int16_t>((*texts)[i].size() + 1);
    }
    return words;
  }
  // Sums the first n spellings with their terminators. For 2000 words that is 30 + 360 + 4500 +
  // 6000 = 10890 bytes.
  static std::size_t SpellingBytes(const std::vector<std::string>& texts, int n) {
    std::size_t total = 0;
    for (int i = 0; i < n; ++i) total += texts[i].size() + 1;
    return total;
  }
};

// Three of the builders stop at 2000 words, while the define-vocabulary reply keeps all 2500. A
// cut list must be consistent: the count, the records and the spellings all end at the same word.
// For the vocab case that gives 116 + 24000 + 10890 + 2 = 35008 bytes.
TEST_F(VocabMsgs, LeftOutWordListsAreCutAt2000) {
  std::vector<std::string> texts;
  std::vector<_TQ_VOCWORD> words = Words(2500, &texts);
  struct Case {
    const char* name;
    int (*send)(int, const _TQ_VOCWORD*);
    uint32_t count_at;
    int expected;
    std::size_t other_texts;  // name and path
  } cases[] = {
      {"vocabulary",
       [](int c, const _TQ_VOCWORD* w) {
         return spch_define_vocabulary_reply(c, TQ_RC_OK, "v", "p", 0, 2500, w, 0, 1);
       },
       tq_define_vocabulary_reply_msg::kCount, 2500, 4},
      {"vocab",
       [](int c, const _TQ_VOCWORD* w) {
         return spch_define_vocab_reply(c, TQ_RC_OK, "v", 2500, w, 1);
       },
       tq_vocab_words_msg::kCount, 2000, 2},
      {"add to vocab",
       [](int c, const _TQ_VOCWORD* w) {
         return spch_add_to_vocab_reply(c, TQ_RC_OK, "v", 2500, w, 1);
       },
       tq_vocab_words_msg::kCount, 2000, 2},
      {"grammar",
       [](int c, const _TQ_VOCWORD* w) {
         return spch_define_grammar_reply(c, TQ_RC_OK, "v", "p", 2500, w, 0, 1);
       },
       tq_define_grammar_reply_msg::kCount, 2000, 4},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.send(index(), words.data()), 0) << c.name;
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg) << c.name;
    EXPECT_EQ(msg->I16(c.count_at), c.expected) << c.name;
    EXPECT_EQ(msg->length(),
              116u + 12 * c.expected + SpellingBytes(texts, c.expected) + c.other_texts)
        << c.name;
    const _TQ_VOCWORD* got = nullptr;
    // In these layouts the offset of the records lies four bytes after the count, so one table
    // column serves both fields.
    ASSERT_TRUE(spch_resolve_vocword_array(msg.get(), c.count_at + 4, c.expected, &got)) << c.name;
    // The last word kept is the telling one, since a wrong cut or a shifted spelling shows up
    // there first.
    EXPECT_STREQ(got[c.expected - 1].spelling, texts[c.expected - 1].c_str());
    EXPECT_EQ(got[c.expected - 1].id, static_cast<uint32_t>(c.expected - 1));
  }
}

TEST_F(VocabMsgs, DefinitionReplyLayout) {
  namespace m = tq_define_vocabulary_reply_msg;
  // Makes the connection a code page 850 one, where byte 0x80 is the letter that Windows-1252 has
  // at 0xC7.
  entry()->codepage = static_cast<int>(kCodePage850);
  std::vector<std::string> texts;
  std::vector<_TQ_VOCWORD> words = Words(2, &texts);
  ASSERT_EQ(spch_define_vocabulary_reply(index(), TQ_RC_OK, "v\x80", "/g\x80", 0x20000001u, 2,
                                         words.data(), 3, 9),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Records, their spellings, the name, the path.
  EXPECT_EQ(msg->U32(m::kWords), 116u);
  // Two records take 24 bytes and "w0" and "w1" take 6, so the name starts at 146, the path at
  // 149, and the message ends at 153.
  EXPECT_EQ(msg->U32(m::kVocab), 116u + 24 + 6);
  EXPECT_EQ(msg->U32(m::kPath), 116u + 24 + 6 + 3);
  EXPECT_EQ(msg->length(), 116u + 24 + 6 + 3 + 4);
  EXPECT_EQ(TextOf(*msg, m::kVocab), "v\xC7") << "the name goes through the code page";
  EXPECT_EQ(TextOf(*msg, m::kPath), "/g\x80") << "the path is copied unchanged";
  EXPECT_EQ(msg->U32(m::kOptions), 0x20000001u);
  EXPECT_EQ(msg->I16(m::kGrammarKind), 3);
  EXPECT_EQ(msg->I16(m::kCount), 2);
}

TEST_F(VocabMsgs, GrammarReplyLayout) {
  namespace m = tq_define_grammar_reply_msg;
  ASSERT_EQ(spch_define_grammar_reply(index(), TQ_RC_OK, nullptr, "/g", 0, nullptr, 2, 9), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Without words there are no records and no reserved bytes: one byte for the null name, then
  // "/g" with its terminator.
  EXPECT_EQ(msg->length(), 116u + 1 + 3);
  EXPECT_EQ(TextOf(*msg, m::kVocab), "") << "a null name arrives empty";
  EXPECT_EQ(TextOf(*msg, m::kPath), "/g");
  EXPECT_EQ(msg->I16(m::kGrammarKind), 2);
}

TEST_F(VocabMsgs, NameAndListReplies) {
  struct Case {
    int (*send)(int, int16_t, const char*, int16_t);
    uint32_t type;
  } cases[] = {{spch_enable_vocab_reply, 84},
               {spch_disable_vocab_reply, 85},
               {spch_undefine_vocab_reply, 86},
               {spch_remove_from_vocab_reply, 82}};
  for (const Case& c : cases) {
    ASSERT_EQ(c.send(index(), TQ_RC_OK, "cmds", 7), 0);
    SpchMsgPtr msg = Take();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type(), c.type);
    EXPECT_EQ(msg->length(), 121u);
    EXPECT_EQ(TextOf(*msg, tq_vocab_name_msg::kVocab), "cmds");
  }

  namespace m = tq_vocab_list_msg;
  const char* names[] = {"a", "bc"};
  ASSERT_EQ(spch_query_vocabs_reply(index(), TQ_RC_OK, 2, names, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Two offsets of four bytes, then "a" and "bc" with their terminators. Nothing is reserved
  // beyond that, so the empty list below is a bare header.
  EXPECT_EQ(msg->length(), 116u + 8 + 5);
  EXPECT_EQ(TextsOf(*msg, m::kNames, 2), (std::vector<std::string>{"a", "bc"}));
  ASSERT_EQ(spch_query_enabled_vocabs_reply(index(), TQ_RC_OK, 0, nullptr, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 88u);
  EXPECT_EQ(msg->length(), 116u);
  // The count rules, not the array: names holds two entries and only the first is sent.
  ASSERT_EQ(spch_set_vocabs_reply(index(), TQ_RC_OK, 1, names, 1252, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->U32(m::kCodepage), 1252u);
  EXPECT_EQ(TextsOf(*msg, m::kNames, 1), (std::vector<std::string>{"a"}));
}

TEST_F(VocabMsgs, BindAndParamRepliesTranslateAsTheLayoutSays) {
  entry()->codepage = static_cast<int>(kCodePage850);
  ASSERT_EQ(spch_bind_vocab_reply(index(), TQ_RC_OK, 0x3, "v\x80", "e\x80", "s\x80", 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->U32(tq_bind_vocab_msg::kFlags), 3u);
  EXPECT_EQ(TextOf(*msg, tq_bind_vocab_msg::kVocab), "v\xC7");
  EXPECT_EQ(TextOf(*msg, tq_bind_vocab_msg::kEntity), "e\xC7");
  EXPECT_EQ(TextOf(*msg, tq_bind_vocab_msg::kSlm), "s\xC7");
  // Two texts of three bytes precede this one. Translation replaces one byte by one byte here, so
  // it does not move the offsets.
  EXPECT_EQ(msg->U32(tq_bind_vocab_msg::kSlm), 116u + 6);

  ASSERT_EQ(spch_set_vocab_params_reply(index(), TQ_RC_OK, 0x4, "v\x80", "p\x80", 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(TextOf(*msg, tq_vocab_params_msg::kVocab), "v\xC7");
  // Unlike the vocabulary name beside it, the parameter text is copied without translation, and
  // 0x80 arrives as it was.
  EXPECT_EQ(TextOf(*msg, tq_vocab_params_msg::kParams), "p\x80");
}

}  // namespace

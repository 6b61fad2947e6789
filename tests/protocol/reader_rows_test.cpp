// The field readers on the messages of the data store, enrollment,
// vocabulary, word and correction families, as the builders write them or
// as a client sends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_test_util.h"
#include "protocol/correction_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/topic_msgs.h"
#include "protocol/user_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

namespace {

using layouttest::HandMsg;

// Replies travel through a builder on index() and come back through Take(), while messages a
// builder does not make are laid out with HandMsg at explicit offsets. Either way the test ends
// with an owned message whose fields it asks for by reader.
class Readers : public layouttest::ReplyTest {
 protected:
  // A word query reply for "red" (vocabularies a, b) and "blue" (c).
  SpchMsgPtr RedBlueWordQueryReply() {
    _TQ_WORD words[2] = {};
    words[0].spelling = "red";
    words[1].spelling = "blue";
    // One more entry than there are words: word i owns the names from indices[i] up to, but not
    // including, indices[i + 1]. So "red" gets names 0 and 1, and "blue" gets name 2.
    const int32_t indices[] = {0, 2, 3};
    const char* names[] = {"a", "b", "c"};
    // A failed build comes back as null, since ASSERT macros cannot be used in a function that
    // returns a value. Callers have to check the pointer before they read from it.
    if (spch_query_words_reply(index(), 0, 2, words, indices, 3, names, 1) != 0) return nullptr;
    return Take();
  }
};

// The item code stored in the reply decides which readers accept it, not the message type alone.
// The last case, item 7, matches none of the four codes, so each reader below has to refuse it.
// Both builders share a signature and must give the same answers.
TEST_F(Readers, UserDefaultRepliesAnswerByTheirItem) {
  struct Case {
    int32_t item;
    bool user, enroll, task, spelling;
  } cases[] = {{kUserDefaultUserId, true, false, false, false},
               {kUserDefaultEnrollId, false, true, false, false},
               {kUserDefaultTask, false, false, true, false},
               {kUserDefaultTopics, false, false, false, true},
               {7, false, false, false, false}};
  for (auto build : {spch_set_user_default_reply, spch_query_user_default_reply}) {
    for (const Case& c : cases) {
      ASSERT_EQ(build(index(), 0, "ann", c.item, "value", 1), 0);
      SpchMsgPtr msg = Take();
      ASSERT_TRUE(msg);
      const char* t = nullptr;
      int count = -1;
      const char* const* list = nullptr;
      EXPECT_EQ(TqGetUserId(msg.get(), &t), c.user ? 0 : TQ_RC_TQ_EINVAL_MSG_TYPE) << c.item;
      // The text is looked at only when the reader accepts. It must be "value", the default
      // itself, and not "ann", the user the default belongs to, which the same reply was also
      // built with.
      if (c.user) {
        EXPECT_STREQ(t, "value");
      }
      EXPECT_EQ(TqGetUserIds(msg.get(), &count, &list), c.user ? 0 : TQ_RC_TQ_EINVAL_MSG_TYPE);
      EXPECT_EQ(TqGetEnrollId(msg.get(), &t), c.enroll ? 0 : TQ_RC_TQ_EINVAL_MSG_TYPE) << c.item;
      EXPECT_EQ(TqGetEnrollIds(msg.get(), &count, &list), c.enroll ? 0 : TQ_RC_TQ_EINVAL_MSG_TYPE);
      // The list readers wrap the single value, so count has to be exactly 1 before entry 0 is
      // touched.
      if (c.enroll) {
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(list[0], "value");
      }
      EXPECT_EQ(TqGetTask(msg.get(), &t), c.task ? 0 : TQ_RC_TQ_EINVAL_MSG_TYPE) << c.item;
      EXPECT_EQ(TqGetTasks(msg.get(), &count, &list), c.task ? 0 : TQ_RC_TQ_EINVAL_MSG_TYPE);
      // Two readers share this one item: the topics default can be fetched as a spelling or as
      // default topics.
      EXPECT_EQ(TqGetSpelling(msg.get(), &t), c.spelling ? 0 : TQ_RC_TQ_EINVAL_MSG_TYPE);
      EXPECT_EQ(TqGetDefaultTopics(msg.get(), &t), c.spelling ? 0 : TQ_RC_TQ_EINVAL_MSG_TYPE);
    }
  }
}

// The two replies are built from identical arguments, yet TqGetItemString takes only the set
// reply. A change that treats the pair alike in that reader would break the last check on them.
TEST_F(Readers, ItemReadersOfTheUserDefaultMessages) {
  ASSERT_EQ(spch_set_user_default_reply(index(), 0, "ann", 2, "dict", 1), 0);
  SpchMsgPtr set = Take();
  ASSERT_EQ(spch_query_user_default_reply(index(), 0, "ann", 2, "dict", 1), 0);
  SpchMsgPtr query = Take();
  ASSERT_TRUE(set && query);
  int item = -1;
  const char* value = nullptr;
  EXPECT_EQ(TqGetItemString(set.get(), &item, &value), 0);
  EXPECT_EQ(item, 2);
  EXPECT_STREQ(value, "dict");
  EXPECT_EQ(TqGetItemString(query.get(), &item, &value), TQ_RC_TQ_EINVAL_MSG_TYPE);

  // The request has the user at 40, the item at 44 and a return code of 77 at 48. TqGetItemValue
  // reports the item and a second value of 0, so the 77 does not leak out there; TqGetRc is the
  // reader that finds it.
  HandMsg request(TQ_QUERY_USER_DEFAULT);
  request.Text(40, "ann").I32(44, 3).I32(48, 77);
  SpchMsgPtr msg = request.Build();
  // Starts at -1 so that the 0 expected below can only have been written by the reader.
  int32_t second = -1;
  EXPECT_EQ(TqGetItemValue(msg.get(), &item, &second), 0);
  EXPECT_EQ(item, 3);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(TqGetItem(msg.get(), &item), 0);
  int rc = 0;
  EXPECT_EQ(TqGetRc(msg.get(), &rc), 0);
  EXPECT_EQ(rc, 77) << "the preset return code, not the header's";

  // Here the value text occupies 48, which moves the return code to 52. The reader therefore has
  // to pick its offset by message type, and the negative number shows that the sign survives.
  HandMsg set_request(TQ_SET_USER_DEFAULT);
  set_request.Text(40, "ann").I32(44, 1).Text(48, "e2").I32(52, -4);
  msg = set_request.Build();
  EXPECT_EQ(TqGetRc(msg.get(), &rc), 0);
  EXPECT_EQ(rc, -4);
}

TEST_F(Readers, SingleFieldsReadAsListsOfOne) {
  HandMsg add(TQ_ADD_USER);
  add.Text(40, "ann").Text(44, "Ann Smith").Text(48, "tester").Text(52, "pw");
  SpchMsgPtr msg = add.Build();
  int count = 0;
  const char* const* list = nullptr;
  // The name at 44 is what comes back, not the user id at 40.
  ASSERT_EQ(TqGetUsers(msg.get(), &count, &list), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0], "Ann Smith");
  ASSERT_EQ(TqGetDescriptions(msg.get(), &count, &list), 0);
  EXPECT_STREQ(list[0], "tester");
  const char* t = nullptr;
  ASSERT_EQ(TqGetPassword(msg.get(), &t), 0);
  EXPECT_STREQ(t, "pw");

  HandMsg enroll(TQ_ADD_ENROLLID);
  // The sample rate is stored as 16 bits at 56 but is handed out as an array of 32-bit integers,
  // so the reader has to widen it into storage of its own instead of pointing into the message.
  enroll.Text(40, "ann").Text(44, "e1").Text(48, "d").Text(52, "En_US").I16(56, 22050);
  msg = enroll.Build();
  const int32_t* values = nullptr;
  ASSERT_EQ(TqGetSampleRates(msg.get(), &count, &values), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(values[0], 22050);

  // Both outputs are loaded with junk, a count of 5 and a non-null pointer that is not a list. A
  // reader that refuses a message must still reset them to 0 and null, so a caller that ignores
  // the return code does not walk stale entries.
  count = 5;
  list = reinterpret_cast<const char* const*>(&count);
  EXPECT_EQ(TqGetLanguages(HandMsg(TQ_QUERY_USERS).Build().get(), &count, &list),
            TQ_RC_TQ_EINVAL_MSG_TYPE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(Readers, EnrollmentAndScriptQuirks) {
  ASSERT_EQ(spch_init_enrollment_reply(index(), 0, "s", "En_US", "/d", 3, 1, 2, 4, 850, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  uint32_t codepage = 0;
  // The builder was handed 850, yet the reader answers 1252 for this reply. The language reply
  // further down behaves the same way.
  ASSERT_EQ(TqGetCodepage(msg.get(), &codepage), 0);
  EXPECT_EQ(codepage, 1252u);
  const char* t = nullptr;
  ASSERT_EQ(TqGetService(msg.get(), &t), 0);
  EXPECT_STREQ(t, "enrollment");
  // Success with a null text is a possible outcome, so a return of 0 does not by itself make the
  // pointer usable. The pointer still held "enrollment" from the read before, which proves that
  // the reader cleared it.
  EXPECT_EQ(TqGetUserId(msg.get(), &t), 0);
  EXPECT_EQ(t, nullptr) << "the engine never fills it";
  ASSERT_EQ(TqGetEnrollPath(msg.get(), &t), 0);
  EXPECT_STREQ(t, "/d");

  // The numbers are all different on purpose: 20 required, 9 recorded and a list of 2. A reader
  // that takes the wrong field then shows up by its value.
  const int32_t list[] = {4, 5};
  ASSERT_EQ(spch_query_utterances_reply(index(), 0, 6, 20, 9, 2, list, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  int n = 0;
  ASSERT_EQ(TqGetNumberUtterances(msg.get(), &n), 0);
  EXPECT_EQ(n, 9) << "the recorded count at 44, not the list length";
  const int32_t* values = nullptr;
  // The same count of 9 is offered a second time, now as a list of one.
  ASSERT_EQ(TqGetNumberRecorded(msg.get(), &n, &values), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(values[0], 9);
  ASSERT_EQ(TqGetUtteranceList(msg.get(), &n, &values), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(values[1], 5);
  ASSERT_EQ(TqGetNumberRequired(msg.get(), &n), 0);
  EXPECT_EQ(n, 20);

  for (auto build : {spch_terminate_database_reply, spch_terminate_admin_reply}) {
    ASSERT_EQ(build(index(), 0, 1), 0);
    msg = Take();
    ASSERT_TRUE(msg);
    int r = TqGetService(msg.get(), &t);
    // Only the database reply answers with a service name. The admin reply goes through the same
    // call and is refused by type, so the branch follows the type found in the message.
    if (msg->type() == TQ_TERMINATE_DATABASE_REPLY) {
      EXPECT_EQ(r, 0);
      EXPECT_STREQ(t, "database");
    } else {
      EXPECT_EQ(r, TQ_RC_TQ_EINVAL_MSG_TYPE);
    }
  }
}

// Walks the whole table of reader calls, so a reader added to the table is held to this rule
// without a change here. The outputs are fresh in each round, and the reader's name is printed
// because the loop would otherwise hide which one failed.
TEST_F(Readers, NoReaderTakesAnAdministrationRequest) {
  HandMsg admin(TQ_INIT_ADMIN);
  admin.Text(40, "root").Text(44, "pw");
  SpchMsgPtr msg = admin.Build();
  for (const FieldReaderCall& call : kFieldReaderCalls) {
    FieldReaderOutputs out{};
    EXPECT_EQ(call.call(msg.get(), &out), TQ_RC_TQ_EINVAL_MSG_TYPE)
        << field_reader_name(call.reader);
  }
}

TEST_F(Readers, LanguageTaskAndTopicQuirks) {
  ASSERT_EQ(spch_load_language_reply(index(), 0, "ann", "e1", "dict", 850, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  uint32_t codepage = 0;
  ASSERT_EQ(TqGetCodepage(msg.get(), &codepage), 0);
  EXPECT_EQ(codepage, 1252u);
  int n = 0;
  const char* const* texts = nullptr;
  ASSERT_EQ(TqGetTasks(msg.get(), &n, &texts), 0);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(texts[0], "dict");

  // The two flag values differ from the rates, so the 0x22 read through TqGetTimes below can only
  // be the second flag. One array of ids fills the four text columns because their contents are
  // not examined.
  const uint32_t flags[] = {0x11, 0x22};
  const int16_t rates[] = {1, 2};
  const char* ids[] = {"a", "b"};
  ASSERT_EQ(spch_query_tasks_reply(index(), 0, 2, flags, rates, ids, ids, ids, ids, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  const uint32_t* times = nullptr;
  ASSERT_EQ(TqGetTimes(msg.get(), &n, &times), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(times[1], 0x22u) << "the flags array";

  const char* missing[] = {"law"};
  // The topic names given to this reply are read back through the general spelling reader rather
  // than one for topics.
  ASSERT_EQ(spch_set_topics_reply(index(), 0, 0, 1, missing, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  ASSERT_EQ(TqGetSpellings(msg.get(), &n, &texts), 0);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(texts[0], "law");

  const char* descriptions[] = {"Law"};
  ASSERT_EQ(spch_query_topics_reply(index(), 0, 0, 1, 1, missing, descriptions, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  // Starts at 0 so that the 1 expected next must come from the message.
  int preferred = 0;
  ASSERT_EQ(TqGetPreferred(msg.get(), &preferred), 0);
  EXPECT_EQ(preferred, 1);
  ASSERT_EQ(TqGetDescriptions(msg.get(), &n, &texts), 0);
  EXPECT_STREQ(texts[0], "Law");
}

// The variable size is reused throughout, and each reply carries a different number (44, 60, 64,
// 61). A reader that left its output alone would therefore fail on the value left by the previous
// reply.
TEST_F(Readers, SpeechDataFieldsByType) {
  uint32_t size = 0;
  const char* t = nullptr;
  ASSERT_EQ(spch_query_speech_data_reply(index(), 0, 0, 44, 0, nullptr, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_EQ(TqGetSpeechDataSize(msg.get(), &size), 0);
  EXPECT_EQ(size, 44u);
  ASSERT_EQ(spch_save_speech_data_reply(index(), 0, "a", 1, 0x5, 60, 0, nullptr, 1), 0);
  msg = Take();
  ASSERT_EQ(TqGetSpeechDataSize(msg.get(), &size), 0);
  EXPECT_EQ(size, 60u);
  uint32_t options = 0;
  ASSERT_EQ(TqGetSpeechDataOptions(msg.get(), &options), 0);
  EXPECT_EQ(options, 5u);
  ASSERT_EQ(spch_save_speech_user_reply(index(), 0, "a", "ann", "e", "l", "s", 0, 64, 1), 0);
  msg = Take();
  ASSERT_EQ(TqGetSpeechDataSize(msg.get(), &size), 0);
  EXPECT_EQ(size, 64u);
  ASSERT_EQ(TqGetUserId(msg.get(), &t), 0);
  EXPECT_STREQ(t, "ann") << "the user id at 44, as in the restore reply";
  ASSERT_EQ(TqGetScript(msg.get(), &t), 0);
  EXPECT_STREQ(t, "s");
  ASSERT_EQ(spch_query_speech_user_size_reply(index(), 0, "ann", "e", "l", "s", 0, 61, 1), 0);
  msg = Take();
  ASSERT_EQ(TqGetSpeechDataSize(msg.get(), &size), 0);
  EXPECT_EQ(size, 61u);

  // Both requests have the same layout, with the script at 56. TqGetScript refuses them and sets
  // its output to null, while TqGetScripts accepts them and returns the same field as a list.
  // Callers have to use the plural form for these two types.
  for (uint32_t request : {TQ_SAVE_SPEECH_USER, TQ_RESTORE_SPEECH_USER}) {
    HandMsg m(request);
    m.Text(40, "a").Text(44, "ann").Text(48, "e").Text(52, "l").Text(56, "s");
    msg = m.Build();
    EXPECT_EQ(TqGetScript(msg.get(), &t), TQ_RC_TQ_EINVAL_MSG_TYPE) << request;
    EXPECT_EQ(t, nullptr);
    int n = 0;
    const char* const* scripts = nullptr;
    ASSERT_EQ(TqGetScripts(msg.get(), &n, &scripts), 0);
    EXPECT_STREQ(scripts[0], "s");
    ASSERT_EQ(TqGetUserId(msg.get(), &t), 0);
    EXPECT_STREQ(t, "ann");
  }
}

// The option bits at 52 decide what the offset at 44 leads to. Bit 0x20000000 means word records
// and wins when 0x80000000 is set too, as in 0xA0000000; 0x80000000 alone means a file name; with
// neither, the data is plain bytes. The label in each case picks both the layout built and the
// check made.
TEST_F(Readers, VocabularyDataFollowsTheOptionBits) {
  struct Case {
    uint32_t options;
    const char* first;  // what the data pointer shows
  } cases[] = {
      {0x20000000u, "records"}, {0xA0000000u, "records"}, {0x80000000u, "file"}, {0, "bytes"}};
  for (const Case& c : cases) {
    HandMsg m(TQ_DEFINE_VOCABULARY);
    m.Text(40, "v").U32(52, c.options);
    if (std::string(c.first) == "records") {
      m.I32(48, 1);
      // The 12-byte record is reserved first and its text appended after it. The id goes to the
      // record's start and the offset of "w" to byte 8, which the reader turns into a pointer.
      uint32_t r = m.Reserve(12);
      m.U32(44, r).U32(r, 5).U32(r + 8, m.Append("w"));
    } else if (std::string(c.first) == "file") {
      m.Text(44, "/x.voc");
    } else {
      m.I32(48, 3).Text(44, "abc");
    }
    SpchMsgPtr msg = m.Build();
    const void* data = nullptr;
    ASSERT_EQ(TqGetData(msg.get(), &data), 0) << c.options;
    ASSERT_NE(data, nullptr);
    if (std::string(c.first) == "records") {
      EXPECT_STREQ(static_cast<const _TQ_VOCWORD*>(data)->spelling, "w");
      EXPECT_EQ(static_cast<const _TQ_VOCWORD*>(data)->id, 5u);
    } else if (std::string(c.first) == "file") {
      EXPECT_STREQ(static_cast<const char*>(data), "/x.voc");
    } else {
      // Compared by the length of 3 that was stored at 48, because plain data is counted and need
      // not end in a NUL.
      EXPECT_EQ(std::string(static_cast<const char*>(data), 3), "abc");
    }
  }
}

TEST_F(Readers, VocabularyReplies) {
  _TQ_VOCWORD w[2] = {};
  w[0].spelling = "one";
  w[1].spelling = "two";
  // Only the spellings are set; the other members were zeroed by the initializer, so their
  // pointers are null when the builder copies them.
  ASSERT_EQ(spch_define_grammar_reply(index(), 0, "g", "/p.fsg", 2, w, 4, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  int n = 0;
  const _TQ_VOCWORD* words = nullptr;
  ASSERT_EQ(TqGetVocWords(msg.get(), &n, &words), 0);
  ASSERT_EQ(n, 2);
  // Checking the second entry proves that the records are spaced as the struct expects, which the
  // first entry could not show.
  EXPECT_STREQ(words[1].spelling, "two");
  const char* t = nullptr;
  ASSERT_EQ(TqGetGrammarPath(msg.get(), &t), 0);
  EXPECT_STREQ(t, "/p.fsg");
  int state = 0;
  ASSERT_EQ(TqGetMapState(msg.get(), &state), 0);
  EXPECT_EQ(state, 4);

  const char* names[] = {"a", "b"};
  ASSERT_EQ(spch_set_vocabs_reply(index(), 0, 2, names, 850, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  const char* const* list = nullptr;
  ASSERT_EQ(TqGetVocabList(msg.get(), &n, &list), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(list[1], "b");
}

TEST_F(Readers, WordQueryReplyIteratesEachWordsVocabularies) {
  SpchMsgPtr msg = RedBlueWordQueryReply();
  ASSERT_TRUE(msg);
  int n = 0;
  const _TQ_WORD* got = nullptr;
  ASSERT_EQ(TqGetWords(msg.get(), &n, &got), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(got[1].spelling, "blue");
  const char* const* list = nullptr;
  std::vector<std::vector<std::string>> per_word;
  // One call more than there are words. Successive calls on the same message move on by a word
  // each, and running past the last word gives success with an empty list, which a caller can take
  // as the end.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(TqGetNextVocabList(msg.get(), &n, &list), 0);
    std::vector<std::string> v;
    // The names are copied into strings before the next call replaces list and n.
    for (int k = 0; k < n; ++k) v.push_back(list[k]);
    per_word.push_back(v);
  }
  EXPECT_EQ(per_word, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}, {}}));
}

// TqGetVocabList on a word query reply gives the first word's
// vocabularies: entry 1 of the index says how many names are its.
TEST_F(Readers, VocabListOfAWordQueryReplyIsTheFirstWords) {
  SpchMsgPtr msg = RedBlueWordQueryReply();
  ASSERT_TRUE(msg);
  int n = 0;
  const char* const* list = nullptr;
  ASSERT_EQ(TqGetVocabList(msg.get(), &n, &list), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(list[0], "a");
  EXPECT_STREQ(list[1], "b");

  // With no words the index still has its one closing entry, 0. There is then no first word to
  // answer for, and the reader reports success with an empty list, not an error.
  const int32_t none[] = {0};
  ASSERT_EQ(spch_query_words_reply(index(), 0, 0, nullptr, none, 0, nullptr, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  // A count of -1 cannot be mistaken for the 0 the reader has to write.
  n = -1;
  ASSERT_EQ(TqGetVocabList(msg.get(), &n, &list), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(list, nullptr);

  // An index that claims more names than the reply holds is malformed.
  HandMsg bad(TQ_QUERY_WORD_REPLY);
  // One word at 40 and one name at 44, but the index {0, 2} gives that word two names. Following
  // it would read a second entry beyond the single "a".
  bad.I16(40, 1).I32(44, 1).Ints(52, {0, 2}).Texts(60, {"a"});
  msg = bad.Build();
  EXPECT_EQ(TqGetVocabList(msg.get(), &n, &list), TQ_RC_BAD_VALUE);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(Readers, AlternatesAndPhraseAlternatives) {
  _TQ_WORD words[5] = {};
  const char* sp[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) words[i].spelling = sp[i];
  const int32_t tags[] = {0x10001, 0x10002};
  // Words 0 to 2 form the first phrase and words 3 and 4 the second. That yields "abc" and "de"
  // below, and the third call, past the end, yields an empty phrase.
  const int32_t indices[] = {0, 3, 5};
  ASSERT_EQ(spch_query_alternates_reply(index(), 0, 2, tags, 2, indices, 5, words, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  int n = 0;
  const int32_t* got_tags = nullptr;
  ASSERT_EQ(TqGetTags(msg.get(), &n, &got_tags), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(got_tags[1], 0x10002);
  const _TQ_WORD* alt = nullptr;
  std::vector<std::string> phrases;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(TqGetNextAlternate(msg.get(), &n, &alt), 0);
    std::string p;
    for (int k = 0; k < n; ++k) p += alt[k].spelling;
    phrases.push_back(p);
  }
  EXPECT_EQ(phrases, (std::vector<std::string>{"abc", "de", ""}));

  // The builder takes the end times before the start times, while TqGetWordTimes returns the
  // starts first. The values do not overlap, so a swap is caught by either check.
  const uint32_t ends[] = {100, 200, 300};
  const uint32_t starts[] = {10, 110, 210};
  const int32_t notes[] = {0, 0, 0};
  // Only the first three of the five words are passed, matching the three entries in each time
  // array.
  ASSERT_EQ(spch_query_phrase_alternatives_reply(index(), 0, 3, words, 8, "cmd", ends, starts,
                                                 notes, -3, 1),
            0);
  msg = Take();
  ASSERT_TRUE(msg);
  const uint32_t* begin = nullptr;
  const uint32_t* end = nullptr;
  ASSERT_EQ(TqGetWordTimes(msg.get(), &n, &begin, &end), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(begin[2], 210u);
  EXPECT_EQ(end[0], 100u);
  int score = 0;
  ASSERT_EQ(TqGetPhraseScore(msg.get(), &score), 0);
  EXPECT_EQ(score, -3);
  uint32_t flags = 0;
  ASSERT_EQ(TqGetFlags(msg.get(), &flags), 0);
  EXPECT_EQ(flags, 8u);
  ASSERT_EQ(TqGetFirmWords(msg.get(), &n, &alt), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(Readers, PronunciationRepliesAndCorrections) {
  // The end time 1500 comes before the begin time 1200 in the arguments. This reply has a single
  // pair of times, which the reader presents as arrays of one.
  ASSERT_EQ(spch_add_pronunciation_reply(index(), 0, "tomato", 1500, 1200, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  int n = 0;
  const uint32_t* begin = nullptr;
  const uint32_t* end = nullptr;
  ASSERT_EQ(TqGetWordTimes(msg.get(), &n, &begin, &end), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(begin[0], 1200u);
  EXPECT_EQ(end[0], 1500u);
  const char* const* list = nullptr;
  ASSERT_EQ(TqGetSpellings(msg.get(), &n, &list), 0);
  EXPECT_STREQ(list[0], "tomato");

  const int32_t tags[] = {0x20003};
  const char* spellings[] = {"their"};
  const char* prons[] = {"thair"};
  ASSERT_EQ(spch_word_correction_reply(index(), 0, 2, 1, tags, 1, spellings, prons, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  int status = 0;
  ASSERT_EQ(TqGetStatus(msg.get(), &status), 0);
  EXPECT_EQ(status, 2);
  ASSERT_EQ(TqGetPronunciations(msg.get(), &n, &list), 0);
  EXPECT_STREQ(list[0], "thair");

  // The two 16-bit counts at 40 and 48 govern separate arrays: the tags at 44, and the spellings
  // and pronunciations at 52 and 56. The action at 60 is also 16 bits and is widened to int by its
  // reader.
  HandMsg correction(TQ_WORD_CORRECTION);
  correction.I16(40, 1).Ints(44, {0x20003}).I16(48, 1).Texts(52, {"their"}).Texts(56, {""});
  correction.I16(60, 1);
  msg = correction.Build();
  const int32_t* engine_tags = nullptr;
  ASSERT_EQ(TqGetEngineTags(msg.get(), &n, &engine_tags), 0);
  EXPECT_EQ(engine_tags[0], 0x20003);
  int actions = 0;
  ASSERT_EQ(TqGetPronActions(msg.get(), &actions), 0);
  EXPECT_EQ(actions, 1);
}

}  // namespace

/*
 * Checks the one-line text made for an API message, mostly by comparing exact output. Most tests
 * lay out a message by hand at fixed byte offsets with HandMsg, build it, and pass it through Sent
 * or Received, which call spch_api_trace_line for one direction. The round-trip tests take
 * messages from the reply builders instead, the TraceFields tests check the description tables
 * themselves, and the damage tests feed in bad offsets, counts and random bytes. The TraceLog
 * tests go one step further, through the logging calls, where the connection's level and the log
 * category both decide whether a line appears.
 */
#include "protocol/api_trace.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "layout_test_util.h"
#include "protocol/correction_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/trace_fields.h"
#include "protocol/user_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

namespace {

using layouttest::HandMsg;

// Level 1 is enough for ordinary types. High-volume types wait for level 3, so level 2 is the
// highest level that still leaves them out.
constexpr int kLevel1 = 1;
constexpr int kLevel2 = 2;
constexpr int kLevel3 = 3;

// The message is only borrowed for the call. The result is a whole line with its newline, or an
// empty string when the level is too low for the type, which is how the level tests tell the two
// apart.
std::string Sent(const SpchMsgPtr& msg, int level = kLevel1) {
  return spch_api_trace_line(msg.get(), kTraceSent, level);
}
std::string Received(const SpchMsgPtr& msg, int level = kLevel1) {
  return spch_api_trace_line(msg.get(), kTraceReceived, level);
}

// The header of a reply as the engine builds it.
HandMsg Reply(uint32_t type, int16_t rc = 0, int16_t synch = 7) {
  HandMsg m(type, "En_US");
  // These fixed values come back in the expected lines: application id 3 prints in hex as x3,
  // while synch 7 prints as a plain signed number.
  m.U32(msg_hdr::kAppid, 3).I16(msg_hdr::kRc, rc).I16(msg_hdr::kSynch, synch);
  return m;
}

TEST(ApiTrace, SentAndReceivedLines) {
  HandMsg m = Reply(TQ_ENABLE_VOCAB_REPLY);
  m.Text(40, "cmds");
  SpchMsgPtr msg = m.Build();
  // The first number is the message length, the 116 byte header plus the data: "cmds" with its NUL
  // takes 5 bytes, giving 121. The second number, 84, is the type.
  EXPECT_EQ(Sent(msg), "<-- TQ_ENABLE_VOCAB_REPLY 121 84 En_US rc:0 x3 7 vocab: <cmds> \n");
  EXPECT_EQ(Received(msg), "--> TQ_ENABLE_VOCAB_REPLY 121 84 En_US x3 7 vocab: <cmds> \n")
      << "a received message never shows rc";

  HandMsg router(TQ_ROUTER);
  router.U32(40, 'Y').Text(44, "SPCHMCOM").Text(48, "p");
  msg = router.Build();
  // No language was set, so its place stays empty and two spaces follow the type. The length is
  // 116 plus 9 for "SPCHMCOM" and 2 for "p", each with its NUL.
  EXPECT_EQ(Sent(msg), "<-- TQ_ROUTER 127 0  x0 0 code: Y host: <SPCHMCOM> app: <p> \n")
      << "type 0 shows no rc either";

  HandMsg empty = Reply(TQ_ENABLE_VOCAB_REPLY, 5, -1);
  empty.Text(40, "");
  EXPECT_EQ(Sent(empty.Build()), "<-- TQ_ENABLE_VOCAB_REPLY 117 84 En_US rc:5 x3 -1 vocab: <> \n");
}

TEST(ApiTrace, LevelsAndHighVolumeTypes) {
  struct Case {
    uint32_t type;
    int level;
    bool traced;
  } cases[] = {
      {TQ_MIC_OFF_REPLY, 0, false},
      {TQ_MIC_OFF_REPLY, kLevel1, true},
      {TQ_AUDIO_LEVEL, kLevel2, false},
      {TQ_AUDIO_LEVEL, kLevel3, true},
      {TQ_AUDIO_ECHO, kLevel2, false},
      {TQ_AUDIO_ECHO, kLevel3, true},
      {TQ_PHONETICS, kLevel1, true},
      {TQ_ALERT_MSG, kLevel2, false},
      {TQ_START_ITERATION_MSG, kLevel2, false},
      {TQ_PLAY_WORDS_REPLY_MSG, kLevel3, true},
  };
  // An empty line stands for "not traced", so the check needs no expected text and works for types
  // with quite different fields.
  for (const Case& c : cases) {
    SpchMsgPtr msg = HandMsg(c.type).Build();
    EXPECT_EQ(!Sent(msg, c.level).empty(), c.traced) << c.type << " at " << c.level;
  }
  // The types from TQ_ALERT_MSG to TQ_START_ITERATION_MSG form one unbroken high-volume range, so
  // a type numbered between them takes on the level 3 rule as well.
  for (uint32_t type = TQ_ALERT_MSG; type <= TQ_START_ITERATION_MSG; ++type) {
    SpchMsgPtr msg = HandMsg(type).Build();
    EXPECT_EQ(Received(msg, kLevel2), "") << type;
    EXPECT_NE(Received(msg, kLevel3), "") << type;
  }
}

TEST(ApiTrace, UndefinedAndUnnamedTypes) {
  for (uint32_t type : {221u, 500u}) {
    SpchMsgPtr msg = HandMsg(type).Build();
    EXPECT_EQ(Received(msg), "--> undefined api message type " + std::to_string(type) + "\n");
  }
  // The type is printed as a signed number, so 0xFFFFFFFF shows as -1.
  EXPECT_EQ(Sent(HandMsg(0xFFFFFFFFu).Build()), "<-- undefined api message type -1\n");
  // Type 111 lies inside the defined range but has no name. It still gets a normal header, with
  // "(null)" in place of the name, rather than the undefined message line.
  EXPECT_EQ(Received(HandMsg(111).Build()), "--> (null) 116 111  x0 0 \n");
}

TEST(ApiTrace, PasswordsAreMasked) {
  struct Case {
    uint32_t type;
    uint32_t password_at;
  } cases[] = {
      {TQ_INIT_RECOGNIZER, 60}, {TQ_INIT_ENROLLMENT, 68}, {TQ_ADD_USER, 52}, {TQ_INIT_ADMIN, 44}};
  for (const Case& c : cases) {
    // The empty password must show the same eight stars as a real one, so the line does not reveal
    // whether a password was given or how long it was.
    for (const char* password : {"hunter2", ""}) {
      HandMsg m(c.type);
      m.Text(c.password_at, password);
      std::string line = Received(m.Build());
      EXPECT_NE(line.find("password: <********> "), std::string::npos) << c.type << ": " << line;
      // Searching for an empty string succeeds in any line, so the check that the password is
      // absent makes sense only for a non-empty one.
      if (*password) {
        EXPECT_EQ(line.find(password), std::string::npos) << c.type;
      }
    }
  }
  HandMsg admin(TQ_INIT_ADMIN);
  admin.Text(40, "root").Text(44, "pw").I32(48, 5).I32(52, 1).I32(56, 0);
  EXPECT_EQ(Received(admin.Build()),
            "--> TQ_INIT_ADMIN 124 161  x0 0 user_id: <root> password: <********> "
            "connection_id: 5 win_sys_enable: 1 navigator_flag: 0 \n");
}

TEST(ApiTrace, ItemNamesAreLookedUpWithinTheTable) {
  struct Case {
    int16_t item;
    const char* shown;
  } cases[] = {{30, "item: TQ_ENABLE_EXCLUSIVE_VOCABS (30) "},
               {52, "item: TQ_ENGINE_LOG_TYPE (52) "},
               {20, "item:  (20) "},
               {100, "item:  (100) "},
               {30000, "item:  (30000) "},
               {-4, "item:  (-4) "}};
  // An item without a name leaves the name empty but still prints its number. The large and
  // negative items, 30000 and -4, show that the number must be checked before it is used to index
  // the name table.
  for (const Case& c : cases) {
    HandMsg m(TQ_SET);
    m.I16(40, c.item).U32(44, 0xAB);
    std::string line = Received(m.Build());
    EXPECT_NE(line.find(std::string(c.shown) + "value: 0xab "), std::string::npos) << line;
  }
  HandMsg binary(TQ_SET_BINARY);
  // The value offset points at the end of the message, which is accepted because the length is 0.
  // Nothing is read, and the value prints as empty text.
  binary.I16(40, 99).I16(42, 0).U32(44, binary.End());
  EXPECT_NE(Received(binary.Build()).find("item:  (99) length: 0 value:  "), std::string::npos);
}

TEST(ApiTrace, NumbersPrintAsTheThirtyTwoBitEngineDid) {
  HandMsg uttno = Reply(TQ_MIC_ON_REPLY);
  // The same 32 bits print differently by field: all ones is -1 here but 4294967295 for the size
  // in the next reply. The signedness belongs to each field's format and has to be kept when a
  // format is edited.
  uttno.U32(40, 0xFFFFFFFFu);
  EXPECT_NE(Sent(uttno.Build()).find("uttno: -1 "), std::string::npos);

  HandMsg size = Reply(TQ_QUERY_SPEECH_DATA_REPLY);
  size.U32(40, 0xFFFFFFFFu).U32(44, 0xFFFFFFFFu).I32(48, 0).U32(52, size.End());
  EXPECT_NE(Sent(size.Build()).find("flags: xFFFFFFFF size: 4294967295 tags: (0) <  > "),
            std::string::npos);

  HandMsg saved = Reply(TQ_SAVE_SPEECH_DATA_REPLY);
  // Here the size prints signed, unlike in the query reply above, while tags print unsigned: -2
  // becomes 4294967294.
  saved.Text(40, "a").U32(60, 0xFFFFFFFFu).I32(52, 1).Ints(56, {-2});
  EXPECT_NE(Sent(saved.Build()).find("size: -1 tags: (1) < <4294967294> > "), std::string::npos);

  HandMsg focus = Reply(TQ_FOCUS_STATE);
  // The state is a 16-bit field widened without its sign, so -1 prints as 65535.
  focus.I16(40, -1).I16(42, 3).Text(44, "app");
  EXPECT_NE(Sent(focus.Build()).find("state: 65535 change: 3 application_name: <app> "),
            std::string::npos);

  HandMsg topics(TQ_SET_TOPICS);
  topics.U32(40, 0).I16(44, 1).Texts(48, {"law"});
  EXPECT_NE(Received(topics.Build()).find("flags: x0 topics: (1) < <law> > "), std::string::npos);
}

TEST(ApiTrace, BinaryValues) {
  // The bytes run through the alphabet and start again after 26, so a cut or shifted value would
  // show up in the text.
  std::vector<uint8_t> value(40);
  for (int i = 0; i < 40; ++i) value[i] = static_cast<uint8_t>('a' + i % 26);
  HandMsg hex = Reply(TQ_QUERY_BINARY_REPLY);
  hex.I16(40, 2).I16(42, 40);
  hex.U32(44, hex.Reserve(40)).Bytes(116, value.data(), 40);
  // Item 2 prints as hex and only its first 16 bytes appear: 0x61 to 0x70, 'a' to 'p', although
  // the length still says 40.
  EXPECT_EQ(Sent(hex.Build()),
            "<-- TQ_QUERY_BINARY_REPLY 156 181 En_US rc:0 x3 7 item: 2 length: 40 "
            "value: 0x6162636465666768696A6B6C6D6E6F70\n");

  HandMsg text = Reply(TQ_QUERY_BINARY_REPLY);
  // Item 1 with the same bytes prints as text, and all 40 characters appear. The item number alone
  // selects the form.
  text.I16(40, 1).I16(42, 40);
  text.U32(44, text.Reserve(40)).Bytes(116, value.data(), 40);
  EXPECT_NE(Sent(text.Build())
                .find("length: 40 value: " + std::string(value.begin(), value.end()) + " \n"),
            std::string::npos);

  // A value longer than the text buffer prints its first 1023 bytes.
  std::vector<uint8_t> big(2000, 'z');
  HandMsg large(TQ_SET_BINARY);
  large.I16(40, 1).I16(42, 2000);
  large.U32(44, large.Reserve(2000)).Bytes(116, big.data(), big.size());
  std::string line = Received(large.Build());
  // The 1023 characters must be followed directly by a space and the newline, so a longer or
  // shorter cut fails the search.
  EXPECT_NE(line.find("value: " + std::string(1023, 'z') + " \n"), std::string::npos);

  // A length beyond the message is not read.
  HandMsg lying(TQ_SET_BINARY_REPLY);
  // The message claims 300 bytes but reserves only 4, so the length has to be checked against the
  // end of the message before any byte is copied.
  lying.I16(40, 1).I16(42, 300);
  lying.U32(44, lying.Reserve(4));
  EXPECT_NE(Sent(lying.Build()).find("value: (invalid) "), std::string::npos);
}

TEST(ApiTrace, EmptyListsPrintTheirHeadAndClose) {
  HandMsg vocabs = Reply(TQ_QUERY_VOCABS_REPLY);
  vocabs.I16(40, 0).U32(44, vocabs.End());
  // This list closes with one space between its brackets, while other empty lists print two. The
  // spacing comes from each type's own description, so the expected texts differ on purpose.
  EXPECT_EQ(Sent(vocabs.Build()),
            "<-- TQ_QUERY_VOCABS_REPLY 116 87 En_US rc:0 x3 7 vocabs: (0) < > \n");
}

TEST(ApiTrace, AddAndRemoveFromVocabCloseDifferently) {
  for (uint32_t type : {TQ_ADD_TO_VOCAB, TQ_REMOVE_FROM_VOCAB}) {
    HandMsg m(type);
    m.Text(40, "v").I16(44, 1);
    // A word record is 12 bytes with the offset of its spelling at byte 8. The record is reserved
    // first, and the text appended after it supplies that offset.
    uint32_t records = m.Reserve(12);
    m.U32(48, records).U32(records + 8, m.Append("w"));
    std::string line = Received(m.Build());
    std::string expected =
        type == TQ_ADD_TO_VOCAB ? "words: (1) < <w> >\n" : "words: (1) < <w> > \n";
    EXPECT_NE(line.find("vocab: <v> " + expected), std::string::npos) << line;
  }
}

TEST(ApiTrace, VocabularyDefinitionFollowsItsOptionBits) {
  struct Case {
    uint32_t options;
    const char* middle;
  } cases[] = {
      {0x0, "opts: x0 aid: <a> "},
      {0x80000000u, "opts: x80000000 file: <%> aid: <a> "},
      {0x20000000u, "opts: x20000000 nwords: (1) < <w> > aid: <a> "},
      {0xA0000000u, "opts: xA0000000 file: <> nwords: (1) < <w> > aid: <a> "},
  };
  // Bit 0x80000000 turns on the file text and bit 0x20000000 the word list. Both read the field at
  // 44, which holds either a text offset or the offset of the word records.
  for (const Case& c : cases) {
    HandMsg m(TQ_DEFINE_VOCABULARY);
    m.Text(40, "v").I32(48, 1).U32(52, c.options).Text(56, "a").Text(60, "p");
    uint32_t records = m.Reserve(12);
    m.U32(records + 8, m.Append("w"));
    // With 0xA0000000 both groups are printed from the same offset. Read as text, the record
    // starts with a zero byte, so the file shows as "<>" while the word list prints normally. The
    // "%" used otherwise shows that message text is never taken as a format.
    if (c.options & 0x20000000u)
      m.U32(44, records);
    else
      m.Text(44, "%");
    std::string line = Received(m.Build());
    EXPECT_NE(line.find(std::string("vocab: <v> ") + c.middle + "pool: <p> \n"), std::string::npos)
        << line;
  }
}

TEST(ApiTrace, NewContextPrintsItsThreeGroups) {
  HandMsg m(TQ_NEW_CONTEXT);
  // The counts 1, 0 and 2 divide one shared array of three text offsets: "a" goes to the left
  // words, nothing to the excluded phrases, and "b" and "c" to the right words. Each group starts
  // where the previous one stopped.
  m.Text(40, "v").I32(44, 1).I32(48, 0).I32(52, 2).Texts(56, {"a", "b", "c"});
  EXPECT_NE(
      Received(m.Build()).find("vocab: (v) < left words: (1) < <a> > exclude phrases: (0) <  > "
                               "right words: (2) < <b><c> > \n"),
      std::string::npos);
}

TEST(ApiTrace, RecognizedEventPrintsEachPhraseWithItsWords) {
  HandMsg m(TQ_RECOGNIZED_EVENT);
  m.U32(44, 0x10).I32(48, 2).I32(52, 5).Ints(56, {-50, 7}).Texts(60, {"g1", "g2"});
  // Each phrase runs from its own index up to the next one, so 0, 2, 5 gives words 0 and 1 to the
  // first phrase and 2, 3 and 4 to the second. Two phrases therefore need three indexes.
  m.Ints(72, {0, 2, 5});
  uint32_t records = m.Reserve(5 * 36);
  m.U32(76, records);
  for (int j = 0; j < 5; ++j) {
    uint32_t r = records + 36 * j;
    std::string s = "w" + std::to_string(j);
    // Scores are 32-bit: -70000 has no 16-bit form.
    m.U32(r, 0x10000 + j + 1).U32(r + 4, 0x800000).I32(r + 8, -70000 * j);
    m.U32(r + 12, 100 * j).U32(r + 16, 100 * j + 90).U32(r + 28, j);
    m.U32(r + 24, m.Append(s.c_str())).U32(r + 20, m.Append(j < 2 ? "g1" : "g2"));
    m.U32(r + 32, m.Append(""));
  }
  std::string line = Received(m.Build(), kLevel1);
  std::string phrase(17, ' ');
  std::string word(19, ' ');
  std::string expected =
      "flags: x10 phrases: (2)\n" + phrase + "<vocab: g1, score: -50, index: 0, words:\n" + word +
      "<w0,g1,,0,10001,800000,0,0,90>\n" + word + "<w1,g1,,1,10002,800000,-70000,100,190> > \n" +
      phrase + "<vocab: g2, score: 7, index: 2, words:\n" + word +
      "<w2,g2,,2,10003,800000,-140000,200,290>\n" + word +
      "<w3,g2,,3,10004,800000,-210000,300,390>\n" + word +
      "<w4,g2,,4,10005,800000,-280000,400,490> > \n";
  ASSERT_NE(line.find(expected), std::string::npos) << line;
  // The search above passes with text left over, so this second check requires the expected part
  // to end the line.
  EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
}

TEST(ApiTrace, TextsCannotBreakTheLine) {
  HandMsg m(TQ_REMOVE_USER);
  m.Text(40, "evil\n--> TQ_CLIENT");
  // The newline inside the user id prints as the octal escape \12, so a text cannot start a second
  // line that looks like a trace entry. The length 135 counts the stored text: 18 characters and a
  // NUL.
  EXPECT_EQ(Received(m.Build()),
            "--> TQ_REMOVE_USER 135 198  x0 0 user_id: <evil\\12--> TQ_CLIENT> \n");
}

TEST(ApiTrace, AVeryLongTraceIsCut) {
  HandMsg m(TQ_QUERY_VOCABS_REPLY);
  // Each name prints as 12 characters with its brackets, 240000 in all, far beyond the 64 KB
  // limit. The count of 20000 still fits the signed 16-bit field.
  std::vector<const char*> names(20000, "vocabulary");
  m.I16(40, 20000).Texts(44, names);
  std::string line = Sent(m.Build());
  EXPECT_LE(line.size(), 64u * 1024 + 32);
  // The marker is 17 characters including the newline, so even a cut line ends like the others.
  EXPECT_EQ(line.substr(line.size() - 17), " ... (truncated)\n");
}

// Replies built by the builders and traced: the trace reads what the
// builders wrote.
class TraceRoundTrip : public layouttest::ReplyTest {};

TEST_F(TraceRoundTrip, WordQueryReply) {
  _TQ_WORD words[2] = {};
  words[0].spelling = "red";
  words[0].vocab = "";
  words[1].spelling = "blue";
  words[1].vocab = "x";
  const int32_t indices[] = {0, 2, 3};
  const char* names[] = {"a", "b", "c"};
  ASSERT_EQ(spch_query_words_reply(index(), 0, 2, words, indices, 3, names, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  std::string line = Sent(msg);
  // An empty vocabulary prints as nothing after the comma, and the index list, unlike the lists on
  // either side, shows no count.
  EXPECT_NE(line.find(" words: (2) < <red,> <blue,x> > vocab indices: < <0><2><3> > "
                      "vocabs: (3) < <a><b><c> > \n"),
            std::string::npos)
      << line;
}

TEST_F(TraceRoundTrip, AlternatesReplyShowsOneIndexGroupPerPhrase) {
  _TQ_WORD words[5] = {};
  const char* sp[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) {
    words[i].spelling = sp[i];
    words[i].vocab = "v";
    words[i].score = static_cast<int16_t>(-i);
    words[i].flags = 0xA0u + i;
  }
  const int32_t tags[] = {65537};
  // The last index, 5, only closes the second phrase, so the trace prints the starts 0 and 3 and
  // leaves it out. The tag 65537 does not fit 16 bits, which shows that tags keep their full
  // width.
  const int32_t indices[] = {0, 3, 5};
  ASSERT_EQ(spch_query_alternates_reply(index(), 0, 1, tags, 2, indices, 5, words, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_NE(Sent(msg).find("tags: (1) < <65537> > phrases: (2) < <0><3> > words: (5) < "
                           "<a,v,0,a0> <b,v,-1,a1> <c,v,-2,a2> <d,v,-3,a3> <e,v,-4,a4> > \n"),
            std::string::npos)
      << Sent(msg);
}

TEST_F(TraceRoundTrip, ListRepliesOfTheDataStore) {
  const char* ids[] = {"ann", "bob"};
  const char* names[] = {"Ann", "Bob"};
  // A null description is accepted by the builder and traces as empty text, not as "(null)".
  const char* descriptions[] = {"first", nullptr};
  ASSERT_EQ(spch_query_users_reply(index(), 0, 2, ids, names, descriptions, 1), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_NE(Sent(msg).find(" users: (2) < <ann,Ann,first><bob,Bob,> > \n"), std::string::npos)
      << Sent(msg);

  const uint32_t tags[] = {7, 9};
  ASSERT_EQ(spch_save_speech_data_reply(index(), 0, "abcde", 3, 0x10, 999, 2, tags, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_NE(
      Sent(msg).find(" archive: <abcde> version: 3 flags: x10 size: 999 tags: (2) < <7><9> > \n"),
      std::string::npos)
      << Sent(msg);

  _TQ_VOCWORD w[1] = {};
  w[0].spelling = "zz";
  ASSERT_EQ(spch_define_grammar_reply(index(), 0, "g", "/p", 1, w, 0, 1), 0);
  msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_NE(Sent(msg).find(" vocab: <g> path:  </p> vocabs: (1) < <zz> > \n"), std::string::npos)
      << Sent(msg);
}

// Every type has exactly one description, and every piece's format takes
// as many values as it has arguments.
TEST(TraceFields, EveryTypeIsDescribedOnce) {
  std::multiset<int> seen;
  for (auto family : {trace_fields::connection_trace_fields(), trace_fields::session_trace_fields(),
                      trace_fields::user_trace_fields(), trace_fields::vocab_trace_fields()}) {
    for (const trace_fields::Piece& p : family) {
      if (p.kind == trace_fields::PieceKind::kType || p.kind == trace_fields::PieceKind::kAlsoType)
        seen.insert(p.type);
    }
  }
  for (int type = 0; type < kTqNumMessageTypes; ++type) {
    EXPECT_EQ(seen.count(type), 1u) << type;
    EXPECT_TRUE(trace_fields::trace_fields_described(type)) << type;
  }
  // Each type in range was found once above, so a larger total can only come from a description
  // whose type number lies outside the range.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kTqNumMessageTypes));
}

TEST(TraceFields, TypesWithoutFieldsPrintNothingAfterTheHeader) {
  // Types whose line ends after the header. Giving one of them a field, or taking the last field
  // from another type, means changing this set too, since the comparison runs both ways.
  const std::set<int> bare = {5,   6,   11,  12,  13,  17,  23,  35,  36,  39,  40,  47,  48,
                              49,  50,  62,  63,  64,  65,  66,  67,  68,  69,  70,  74,  75,
                              91,  93,  97,  99,  100, 102, 103, 111, 114, 116, 122, 123, 124,
                              125, 126, 132, 135, 141, 142, 149, 151, 159, 160, 162, 165, 166,
                              167, 168, 177, 182, 183, 199, 201, 214, 216};
  for (int type = 0; type < kTqNumMessageTypes; ++type)
    EXPECT_EQ(trace_fields::trace_fields_of(type).empty(), bare.count(type) == 1) << type;
}

// Counts the values a format consumes. A doubled percent sign is literal text and is skipped as a
// pair, so "%d%% %s" counts 2.
int Conversions(const char* format) {
  int n = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++n;
  }
  return n;
}

TEST(TraceFields, FormatsTakeTheirArguments) {
  for (int type = 0; type < kTqNumMessageTypes; ++type) {
    for (const trace_fields::Piece& p : trace_fields::trace_fields_of(type)) {
      if (p.kind != trace_fields::PieceKind::kPlain && p.kind != trace_fields::PieceKind::kGroup)
        continue;
      int args = 0;
      while (args < trace_fields::kMaxArgs && p.args[args].src != trace_fields::Src::kNone) ++args;
      EXPECT_EQ(Conversions(p.format), args) << type << ": " << p.format;
      for (int i = 0; i < args; ++i) {
        // A nonzero stride steps an argument from one list element to the next. Group pieces need
        // it on every argument, and plain pieces on none.
        bool element = p.args[i].stride != 0;
        EXPECT_EQ(element, p.kind == trace_fields::PieceKind::kGroup) << type << ": " << p.format;
      }
    }
  }
}

// Received messages with damaged fields trace without reading outside the
// message; what cannot be read shows as "(invalid)".
TEST(ApiTraceDamage, BadOffsetsAndCounts) {
  struct Case {
    const char* name;
    SpchMsgPtr msg;
    const char* expected;
  };
  std::vector<Case> cases;
  {
    HandMsg m(TQ_REMOVE_USER);
    // The whole message is 116 bytes, so 5000 points outside it. The next case uses 20, which is
    // inside the message but in the header, where no text may start.
    m.U32(40, 5000);
    cases.push_back({"offset past the end", m.Build(), "user_id: <(invalid)> "});
  }
  {
    HandMsg m(TQ_REMOVE_USER);
    m.U32(40, 20);
    cases.push_back({"offset into the header", m.Build(), "user_id: <(invalid)> "});
  }
  {
    HandMsg m(TQ_REMOVE_USER);
    m.U32(40, m.Append("abc"));
    // The text fills bytes 116 to 118 and its NUL would be byte 119. A length of 119 cuts off just
    // the NUL, so the search for it must stop at the message end.
    cases.push_back({"text without its NUL", m.Build(119), "user_id: <(invalid)> "});
  }
  {
    HandMsg m(TQ_REMOVE_USER);
    // An offset of 0 means no text was given and prints "(null)", which keeps it apart from a
    // damaged offset.
    cases.push_back({"absent text", m.Build(), "user_id: <(null)> "});
  }
  {
    HandMsg m(TQ_QUERY_USERS_REPLY);
    m.I16(40, 30000).Texts(44, {"a"}).Texts(48, {"b"}).Texts(52, {"c"});
    cases.push_back({"count beyond the arrays", m.Build(), "users: (30000) < (invalid) > "});
  }
  {
    HandMsg m(TQ_QUERY_USERS_REPLY);
    m.I16(40, -3);
    cases.push_back({"negative count", m.Build(), "users: (-3) <  > "});
  }
  {
    HandMsg m(TQ_QUERY_WORD_REPLY);
    // This offset is so close to the 32-bit limit that adding 16 wraps to 0, so a check on offset
    // plus size must not be done in 32 bits.
    m.I16(40, 1).U32(52, 0xFFFFFFF0u);
    uint32_t records = m.Reserve(24);
    m.U32(56, records).U32(records + 12, 9999);
    cases.push_back({"word text outside", m.Build(),
                     "words: (1) < <(invalid),(null)> > vocab indices: < (invalid) > "});
  }
  {
    HandMsg m(TQ_RECOGNIZED_EVENT);
    m.I32(48, 2).I32(52, 1).Ints(56, {1, 2}).Texts(60, {"a", "b"}).Ints(72, {5, -9, 70});
    uint32_t records = m.Reserve(36);
    m.U32(76, records);
    cases.push_back({"event indexes outside the words", m.Build(), "phrases: (2)\n"});
  }
  {
    HandMsg m(TQ_RECOGNIZED_EVENT);
    m.I32(48, 0x7FFFFFFF).I32(52, 0x7FFFFFFF);
    cases.push_back(
        {"event counts beyond the message", m.Build(), "phrases: (2147483647)(invalid)\n"});
  }
  {
    HandMsg m(TQ_EVENT_SYNCH_MSG);
    std::vector<char> no_nul(64, 'x');
    m.Bytes(40, no_nul.data(), no_nul.size());
    cases.push_back({"request id without its NUL", m.Build(), "session_id: (invalid) event_id: 0"});
  }
  {
    HandMsg m(TQ_NEW_CONTEXT);
    // The count 0x40000000 times 4 bytes per offset is exactly 2 to the 32nd, which is 0 in 32
    // bits and would pass a careless size check. The negative count prints as given, with an empty
    // list.
    m.Text(40, "v").I32(44, 2).I32(48, -1).I32(52, 0x40000000);
    cases.push_back({"context counts", m.Build(),
                     "left words: (2) < (invalid) > exclude phrases: (-1) <  > right words: "
                     "(1073741824) < (invalid) > \n"});
  }
  for (Case& c : cases) {
    ASSERT_TRUE(c.msg) << c.name;
    // Level 3 keeps the high-volume rule from silencing a case.
    std::string line = Received(c.msg, kLevel3);
    EXPECT_NE(line.find(c.expected), std::string::npos) << c.name << ": " << line;
    EXPECT_EQ(line.back(), '\n') << c.name;
  }
}

// Arbitrary bytes in every type's fields and data area: every line ends
// and nothing outside the message is read (the sanitizer build checks).
TEST(ApiTraceDamage, RandomMessagesOfEveryType) {
  // The fixed seed makes each run produce the same messages, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    for (uint32_t type = 0; type < static_cast<uint32_t>(kTqNumMessageTypes); ++type) {
      std::size_t data = random() % 200;
      SpchMsgPtr msg = make_spch_msg_with_data_area(data);
      ASSERT_TRUE(msg);
      for (uint32_t i = 12; i < msg->capacity(); ++i) msg->SetU8(i, static_cast<uint8_t>(random()));
      // Small values make offsets and counts that often land inside.
      for (uint32_t pos = 40; pos < 116; pos += 2)
        if (random() % 2) msg->SetI16(pos, static_cast<int16_t>(random() % (116 + data + 8)));
      msg->SetU32(msg_hdr::kType, type);
      uint32_t length = static_cast<uint32_t>(116 + data);
      // One time in four the length is cut by up to the whole data area. With 10 data bytes it
      // falls between 116 and 126, never inside the header, and the added 1 keeps the divisor
      // above zero.
      msg->SetU32(msg_hdr::kLength, random() % 4 ? length : length - random() % (data + 1));
      std::string line = Received(msg, kLevel3);
      ASSERT_FALSE(line.empty()) << type;
      EXPECT_EQ(line.back(), '\n') << type;
    }
  }
}

// The log side: the connection's API level decides, under the engine
// log's API category.
class TraceLog : public ::testing::Test {
 protected:
  void SetUp() override {
    LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::API].mask, 1);
    // Drops whatever was captured during setup, because one test expects no lines at all.
    cap_.clear();
  }
  // Members are destroyed in reverse order, so the connection goes before the capture, and the log
  // levels after both.
  Morvind holder_;
  prototest::ScopedLogLevels levels_;
  fixtures::LogCapture cap_;
  prototest::Conn conn_;
};

TEST_F(TraceLog, ConnectionLevelSelectsTheLine) {
  SpchMsgPtr msg = HandMsg(TQ_AUDIO_LEVEL).Build();
  conn_.entry()->api_trace_level = 0;
  log_api_message(conn_.entry(), msg.get(), kTraceSent);
  EXPECT_FALSE(cap_.Contains("TQ_AUDIO_LEVEL"));

  // The connection stores a mask, not a plain level. The log's own mask works out to level 1,
  // while 0x30 below is enough for a level 3 type.
  conn_.entry()->api_trace_level = static_cast<int>(LoggerP->LevelMask());
  EXPECT_EQ(spch_api_trace_level(LoggerP->LevelMask()), 1);
  log_api_message(conn_.entry(), msg.get(), kTraceSent);
  EXPECT_FALSE(cap_.Contains("TQ_AUDIO_LEVEL")) << "high-volume types need level 3";

  conn_.entry()->api_trace_level = 0x30;
  log_api_message(conn_.entry(), msg.get(), kTraceSent);
  ASSERT_TRUE(cap_.Contains("<-- TQ_AUDIO_LEVEL 116 117  rc:0 x0 0 volume: 0 time: 0"));
  bool api = false;
  for (const auto& l : cap_.lines())
    if (l.text.find("TQ_AUDIO_LEVEL") != std::string::npos)
      api = l.text.find("API") != std::string::npos;
  EXPECT_TRUE(api) << "written under the API category";

  // The line found above would still match, so it has to go first. The connection stays at 0x30,
  // which leaves the category switch as the only thing that can silence the call.
  cap_.clear();
  LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::API].mask, 0);
  log_api_message(conn_.entry(), msg.get(), kTraceSent);
  EXPECT_FALSE(cap_.Contains("TQ_AUDIO_LEVEL")) << "the engine log's switch comes first";
}

TEST_F(TraceLog, ReplyLogAndSendErrorsNeedTheReplyLevel) {
  log_all_reply(conn_.entry(), 0, TQ_MIC_OFF_REPLY, 5);
  log_socket_send_error(conn_.entry(), -1, 32);
  EXPECT_TRUE(cap_.lines().empty());

  conn_.entry()->reply_trace_level = 1;
  conn_.entry()->application_id = 0x2A;
  log_all_reply(conn_.entry(), 0, TQ_MIC_OFF_REPLY, 5);
  EXPECT_TRUE(cap_.Contains("116 62 rc:0 x2A 5 "));
  // At reply level 1 the high-volume type 117 is still left out, just as in the message trace.
  log_all_reply(conn_.entry(), 0, TQ_AUDIO_LEVEL, 5);
  EXPECT_FALSE(cap_.Contains("116 117 "));
  log_socket_send_error(conn_.entry(), -1, 32);
  EXPECT_TRUE(
      cap_.Contains("Unix Domain Stream Socket write error. File handle is: -1 rc is: -1 "
                    "errno is: 32 tp->current_app_id: x2A"));
  // The first half of this test relies on the level being 0 without setting it, so it is put back.
  conn_.entry()->reply_trace_level = 0;
}

}  // namespace

/*
 * Calls the handlers of the sentence requests directly and judges them by the reply, the log and
 * the files on disk. The Sentences fixture starts one enrollment and keeps its client index,
 * Session and recordings directory. A test builds a request with Numbered or Selection and passes
 * it through Ask, which sends as a given client, runs the handler and takes the one reply. Two
 * tests use a recognition client from OpenRecognizer, for which a number means an utterance and
 * not a script sentence. The turn and wsi_current are shared process state, so the order of focus
 * changes, selections and settings matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "enr_test_util.h"
#include "handlers/wsc_enr.h"
#include "handlers/wsc_reco.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "server/server_records.h"
#include "server/session_pool.h"
#include "settings_test_util.h"
#include "userdata/script.h"

// The sentence requests of a running enrollment: selecting a script, a
// sentence's text, the recorded sentences, the sentence to record next and
// discarding a recording; the gate they share.
namespace wsc_enr_sentences_test {

using enr_test::EnrollWorld;
using enr_test::ScriptSpec;
using handler_test::Request;

constexpr int kClient = 0x81;
constexpr int kOther = 0x82;
constexpr int16_t kSynch = 33;

// The client is marked as the sender before the handler runs, and its reply is collected
// afterwards. The handler's own return value is dropped, so a test that wants to see a failure
// must look at the reply's code.
SpchMsgPtr Ask(EnrollWorld& world, int n, Request& q, int (*handler)(_SPCH_MSG*)) {
  world.r.w.Send(n);
  handler(q.get());
  return world.r.w.OneReply(n);
}

// One layout serves four request types: script text, utterance query, set number and discard all
// go out with the number in tq_uttno_msg's field.
Request Numbered(int32_t type, int appid, int32_t number) {
  Request q(type, appid, kSynch);
  q.I32(tq_uttno_msg::kUttno, number);
  return q;
}

// An empty language is a case of its own: the script is then looked for in every installed
// language, as the "lesen" row of SelectingAScript shows.
Request Selection(int appid, const char* script, const char* language) {
  Request q(TQ_SELECT_SCRIPT, appid, kSynch);
  q.Text(tq_select_script_msg::kScriptName, script).Text(tq_select_script_msg::kLanguage, language);
  return q;
}

// A running enrollment of alice's "ea" on "demo" (4 sentences); the client
// holds the focus.
class Sentences : public ::testing::Test {
 protected:
  // A negative client index means the enrollment did not start. The fatal assertion then ends
  // SetUp before Bound is asked for a session, and the log is printed to show why.
  void SetUp() override {
    n_ = world_.Enrolled(kClient);
    ASSERT_GE(n_, 0) << fixtures::Dump(world_.r.w.log);
    session_ = world_.Bound(n_);
    cep_ = world_.ScriptTrn("alice", "demo") + "/cep";
  }
  SpchMsgPtr Send(Request& q, int (*handler)(_SPCH_MSG*)) { return Ask(world_, n_, q, handler); }
  SpchMsgPtr Numbered(int32_t type, int32_t number, int (*handler)(_SPCH_MSG*)) {
    Request q = wsc_enr_sentences_test::Numbered(type, kClient, number);
    return Send(q, handler);
  }
  // The file name of a recorded sentence is the enrollment id and the number padded to three
  // digits, so sentence 3 is "ea.003". Touching such a file is how the tests pretend that a
  // sentence was recorded.
  std::string Cep(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "ea.%03d", n);
    return cep_ + "/" + name;
  }

  EnrollWorld world_;
  int n_ = -1;
  Session* session_ = nullptr;
  std::string cep_;
};

// ---- the gate ----

TEST_F(Sentences, EveryGatedRequestNeedsTheFocusAndItsClientState) {
  struct Gated {
    const char* name;
    int32_t type;
    int (*handler)(_SPCH_MSG*);
    // True for the two requests that a recognition client may send as well; the other three belong
    // to enrollments alone.
    bool recognition_too;
  };
  const Gated gated[] = {
      {"Select_Script", TQ_SELECT_SCRIPT, Select_Script, false},
      {"Request_Script_Text", TQ_REQUEST_SCRIPT_TEXT, Request_Script_Text, false},
      {"Query_Utterances", TQ_QUERY_UTTERANCES, Query_Utterances, false},
      {"Set_Utterance_Number", TQ_SET_UTTERANCE_NUMBER, Set_Utterance_Number, true},
      {"Discard_Utterance", TQ_DISCARD_UTTERANCE, Discard_Utterance, true},
  };
  // This second client first takes the focus away from the enrolled one, then sends the same
  // request itself. One attachment is enough for both halves of the loop.
  const int other = world_.Attach(kOther, kStateRecognition);
  for (const Gated& g : gated) {
    SCOPED_TRACE(g.name);
    // Taken before the request so that a refused Set_Utterance_Number can be shown to have left
    // the utterance count alone.
    const int32_t turn = sessionState()->turn().utterance;
    // Another client holds the focus.
    world_.Focus(other);
    // Select_Script reads two text fields where the others read a number, so it needs its own
    // request. The values are valid ones, which leaves the missing focus as the reason for the
    // refusal.
    Request q = g.type == TQ_SELECT_SCRIPT ? Selection(kClient, "demo", "")
                                           : wsc_enr_sentences_test::Numbered(g.type, kClient, 1);
    SpchMsgPtr reply = Send(q, g.handler);
    ASSERT_NE(reply, nullptr);
    // For these five requests the reply's type is the request's type plus 8. A refusal must still
    // use it, or the client could not match the answer to what it asked.
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(g.type + 8)) << "its own reply";
    EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
    EXPECT_EQ(reply->synch(), kSynch);
    EXPECT_EQ(sessionState()->turn().utterance, turn);
    // A recognition client with the focus: served only by the two that
    // serve recognitions.
    world_.Focus(other);
    Request r = g.type == TQ_SELECT_SCRIPT ? Selection(kOther, "demo", "")
                                           : wsc_enr_sentences_test::Numbered(g.type, kOther, 1);
    SpchMsgPtr answer = Ask(world_, other, r, g.handler);
    ASSERT_NE(answer, nullptr);
    // Compares only whether the gate refused. A request that passes the gate may still end in
    // another code, since the test prepares no utterance or file for it.
    EXPECT_EQ(answer->rc() == TQ_RC_NOT_VALID_REQUEST, !g.recognition_too);
  }
  // The rows for Select_Script named "demo", which is selected already, so the sentence count is
  // checked too: a refused selection that had reset it would show 0 here instead of 4.
  EXPECT_STREQ(session_->getScriptId(), "demo") << "nothing changed the selection";
  EXPECT_EQ(session_->getScriptLength(), 4);
}

// ---- Select_Script ----

TEST_F(Sentences, SelectingAScript) {
  ASSERT_TRUE(world_.AddScript("second", {.sentences = 7}));
  ASSERT_TRUE(world_.AddScript("empty", {.sentences = 0}));
  ASSERT_TRUE(world_.r.w.tree.AddLanguage("de_DE", "Deutsch", "850"));
  ASSERT_TRUE(world_.AddScript("lesen", {.language = "de_DE", .sentences = 2}));
  struct Case {
    const char* script;
    const char* language;
    int expected;
    int32_t sentences;
    const MessageId* message;
  };
  // The code tells what was wrong: 99 for a script that is not found or has no sentences, 106 for
  // a language name that is not accepted. "lesen" exists only in de_DE, so it is found with an
  // empty language and not with en_US. A path such as "../demo" is answered like an unknown
  // script, although "demo" itself exists.
  const Case cases[] = {
      {"second", "", 0, 7, nullptr},          {"second", "en_US", 0, 7, nullptr},
      {"lesen", "", 0, 2, nullptr},  // any installed language
      {"lesen", "en_US", 99, 0, &KDZAE0289W}, {"nosuch", "", 99, 0, &KDZAE0289W},
      {"../demo", "", 99, 0, &KDZAE0289W},    {"second", "../en_US", 106, 0, &KDZAE0138W},
      {"empty", "", 99, 0, &KDZAE0290W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " in '" + c.language + "'");
    // Cleared for each row, so the count of one message below belongs to this selection and not to
    // an earlier row.
    world_.r.w.log.clear();
    Request q = Selection(kClient, c.script, c.language);
    SpchMsgPtr reply = Send(q, Select_Script);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.expected);
    EXPECT_EQ(reply->I32(tq_select_script_reply_msg::kSentences), c.sentences);
    // The row before a failure often left a length behind, for example 2 from "lesen" before
    // "lesen" in en_US. Reading 0 here proves that a failed selection drops the old script's
    // length and does not keep it.
    EXPECT_EQ(session_->getScriptLength(), c.sentences) << "a failed selection leaves 0";
    if (c.expected == 0) {
      EXPECT_STREQ(session_->getScriptId(), c.script);
    }
    if (c.message) {
      EXPECT_EQ(fixtures::Count(world_.r.w.log, *c.message), 1);
    }
  }
  // After a failed selection the sentence requests find no script.
  SpchMsgPtr utterances = Numbered(TQ_QUERY_UTTERANCES, 0, Query_Utterances);
  // The last row, "empty", failed and left the length at 0, which is the state this query meets.
  ASSERT_NE(utterances, nullptr);
  EXPECT_EQ(utterances->rc(), TQ_RC_BAD_SCRIPT);
}

// ---- Request_Script_Text ----

TEST_F(Sentences, ASentencesTextAndWords) {
  // Sentence 2 of the generated script has the comment "sentence 2" and three words, each with its
  // own tag and bounce value.
  SpchMsgPtr reply = Numbered(TQ_REQUEST_SCRIPT_TEXT, 2, Request_Script_Text);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  const char* comment = nullptr;
  EXPECT_EQ(TqGetComment(reply.get(), &comment), 0);
  EXPECT_STREQ(comment, "sentence 2");
  int count = 0;
  const _TQ_WORD* words = nullptr;
  ASSERT_EQ(TqGetWords(reply.get(), &count, &words), 0);
  ASSERT_EQ(count, 3);
  const char* spellings[] = {"a", "bad", "cab"};
  const uint32_t tags[] = {21, 22, 23};
  // The score field holds 16 bits. The third bounce is 70000, which is 65536 + 4464, so 4464 is
  // what the client gets.
  const int16_t bounces[] = {5, 6, static_cast<int16_t>(70000 & 0xffff)};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(words[i].spelling, spellings[i]);
    EXPECT_EQ(words[i].tag, tags[i]);
    EXPECT_EQ(words[i].flags, 0u);
    EXPECT_EQ(words[i].score, bounces[i]) << "the bounce's low 16 bits";
    // A null vocabulary name and an empty one are both accepted; the test fixes only that no
    // vocabulary is named.
    EXPECT_TRUE(words[i].vocab == nullptr || words[i].vocab[0] == '\0');
  }
}

// Separates three ways to have no text: a number outside the script, a number inside it whose text
// is absent, and no open script.
TEST_F(Sentences, SentenceTextFailures) {
  // Three sentences but a text for only the first, so sentence 2 is within range and still has
  // nothing to return.
  ASSERT_TRUE(world_.AddScript("gappy", {.sentences = 3, .texts = 1}));
  struct Case {
    const char* what;
    int32_t number;
    int expected;
  };
  const Case cases[] = {{"sentence 5 of 4", 5, 71}, {"sentence 0", 0, 71}, {"sentence -1", -1, 71}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpchMsgPtr reply = Numbered(TQ_REQUEST_SCRIPT_TEXT, c.number, Request_Script_Text);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.expected);
    // Starts at -1 so that the 0 expected below must come from the reply and cannot be a variable
    // left untouched.
    int count = -1;
    const _TQ_WORD* words = nullptr;
    EXPECT_EQ(TqGetWords(reply.get(), &count, &words), 0);
    EXPECT_EQ(count, 0) << "no words";
  }
  // A sentence the script has no text for.
  Request select = Selection(kClient, "gappy", "");
  // The length is 3 from here on, so the refusal of sentence 2 comes from the absent text and not
  // from the range.
  ASSERT_EQ(Send(select, Select_Script)->rc(), 0);
  EXPECT_EQ(Numbered(TQ_REQUEST_SCRIPT_TEXT, 2, Request_Script_Text)->rc(), TQ_RC_BAD_UTTNO);
  // No script open.
  session_->getScript()->Close_For_Enroll();
  // Here the script object itself is closed, while NoScriptSelectedIsNinetyNine only sets the
  // length to 0. Both states must end in the same code.
  EXPECT_EQ(Numbered(TQ_REQUEST_SCRIPT_TEXT, 1, Request_Script_Text)->rc(), TQ_RC_BAD_SCRIPT);
}

// Goes from 120 words to 3 in one session, to show that the word records can grow and that a
// later, shorter sentence brings back none of the earlier words.
TEST_F(Sentences, LongSentencesGrowTheWordRecords) {
  // With texts at 0 the generator adds no text of its own, so the line pushed below is the only
  // text of sentence 1.
  fixtures::StanzaLines lines = enr_test::ScriptLines({.sentences = 1, .texts = 0});
  std::string text;
  for (int i = 0; i < 120; ++i) text += "w" + std::to_string(i) + " ";
  lines.push_back({"1", "text", text});
  ASSERT_TRUE(world_.r.w.tree.AddScript("en_US", "long", lines));
  Request select = Selection(kClient, "long", "");
  ASSERT_EQ(Send(select, Select_Script)->rc(), 0);
  SpchMsgPtr reply = Numbered(TQ_REQUEST_SCRIPT_TEXT, 1, Request_Script_Text);
  ASSERT_NE(reply, nullptr);
  int count = 0;
  const _TQ_WORD* words = nullptr;
  ASSERT_EQ(TqGetWords(reply.get(), &count, &words), 0);
  ASSERT_EQ(count, 120);
  EXPECT_STREQ(words[119].spelling, "w119");
  // A word without a tag carries 32 set bits, which is -1 as an unsigned value; a word without a
  // bounce has the score -1.
  EXPECT_EQ(words[119].tag, 0xFFFFFFFFu) << "no tag given";
  EXPECT_EQ(words[0].score, -1) << "no bounce given";
  // A short one after it.
  Request back = Selection(kClient, "demo", "");
  ASSERT_EQ(Send(back, Select_Script)->rc(), 0);
  reply = Numbered(TQ_REQUEST_SCRIPT_TEXT, 1, Request_Script_Text);
  ASSERT_EQ(TqGetWords(reply.get(), &count, &words), 0);
  EXPECT_EQ(count, 3);
}

// ---- Query_Utterances ----

struct Utterances {
  // The start values are ones the tests never expect, so a field that was not read is noticed. The
  // code starts at -99 because -1 is a real result when no status is stored.
  int rc = -99;
  int processed = -1;
  int required = -1;
  int recorded = -1;
  std::vector<int32_t> list;
};

Utterances ReadUtterances(const SpchMsgPtr& reply) {
  Utterances u;
  // No reply gives the untouched start values, and the caller's check of rc then fails instead of
  // a null pointer being read.
  if (!reply) return u;
  u.rc = reply->rc();
  TqGetNumberProcessed(reply.get(), &u.processed);
  TqGetNumberRequired(reply.get(), &u.required);
  TqGetNumberUtterances(reply.get(), &u.recorded);
  int n = 0;
  const int32_t* list = nullptr;
  // The numbers are copied into the vector, so the result stays usable after the reply, here often
  // a temporary, has been destroyed.
  if (TqGetUtteranceList(reply.get(), &n, &list) == 0)
    for (int i = 0; i < n; ++i) u.list.push_back(list[i]);
  return u;
}

TEST_F(Sentences, RecordedSentencesAndTheStoredStatus) {
  // Planted as a recording leaves them, out of order.
  for (int i : {3, 1}) ASSERT_TRUE(enr_test::Touch(Cep(i)));
  Utterances u = ReadUtterances(Numbered(TQ_QUERY_UTTERANCES, 0, Query_Utterances));
  EXPECT_EQ(u.rc, 0) << "the start wrote the script's status";
  EXPECT_EQ(u.processed, 0);
  EXPECT_EQ(u.required, 4) << "the script's increment";
  EXPECT_EQ(u.recorded, 2);
  // The files were made in the order 3, 1; the list must come back ascending.
  EXPECT_EQ(u.list, (std::vector<int32_t>{1, 3}));

  // While the trainer adapts, the stored count and its words.
  ASSERT_TRUE(world_.r.w.tree.AddEnrollment("alice", "ea",
                                            {{"Enroll", "Language", "en_US"},
                                             {"script.demo", "Enrollment", "Recording"},
                                             {"script.demo", "Processed", "5"},
                                             {"script.demo", "Percent", "20"},
                                             {"script.demo", "Recorded", "30"}}));
  {
    // Lives only to the end of this block. The query after it must meet an idle trainer again, so
    // the braces are part of the test.
    enr_test::AdaptingTrainer trainer(session_, 7);
    u = ReadUtterances(Numbered(TQ_QUERY_UTTERANCES, 0, Query_Utterances));
    EXPECT_EQ(u.rc, 0);
    EXPECT_EQ(u.processed, 5);
    // 30 sentences stored as Recorded plus the 7 words of the running trainer. The list still
    // comes from the two files, so count and list differ on purpose while the trainer adapts.
    EXPECT_EQ(u.recorded, 37);
    EXPECT_EQ(u.list, (std::vector<int32_t>{1, 3}));
  }
  u = ReadUtterances(Numbered(TQ_QUERY_UTTERANCES, 0, Query_Utterances));
  EXPECT_EQ(u.recorded, 2) << "an idle trainer: the sentences found";

  // No status stored: its reading's result is the code.
  ASSERT_TRUE(world_.r.w.tree.AddEnrollment("alice", "ea", {{"Enroll", "Language", "en_US"}}));
  u = ReadUtterances(Numbered(TQ_QUERY_UTTERANCES, 0, Query_Utterances));
  // The reply carries -1 as its code but is otherwise filled in: the recordings found on disk are
  // listed even without a stored status.
  EXPECT_EQ(u.rc, -1);
  EXPECT_EQ(u.processed, 0);
  EXPECT_EQ(u.list, (std::vector<int32_t>{1, 3}));
}

// ---- Set_Utterance_Number ----

TEST_F(Sentences, TheTurnMovesToAScriptSentence) {
  // The fake notes the audio source texts it is given. It is declared before the object that
  // installs it, so it is destroyed after that one and is never left installed once gone.
  settings_test::FakeSettingsBackEnd audio;
  settings_test::InstalledSettingsBackEnd installed(&audio);
  ASSERT_TRUE(world_.AddScript("twenty", {.sentences = 20}));
  Request select = Selection(kClient, "twenty", "");
  ASSERT_EQ(Send(select, Select_Script)->rc(), 0);
  // Another pooled session gets the new log id too.
  Session* other = sessionPile.getSession("t", "u", "e");
  // The two options become parts of the log id: the second is written inside "[sid=...]", the
  // first is inserted as it stands, before the turn.
  wsi_current.second_option = "call7";
  wsi_current.first_option = "[req]";
  // Two different values, so that the reply's number shows which of the two counters it reports
  // and the checks below show which one moves.
  sessionState()->turn().sentence = 4;
  sessionState()->turn().utterance = 7;

  struct Case {
    int32_t number;
    int expected;
    const MessageId* message;
  };
  // 21 is the first number past the 20 sentences; 0 and -3 lie below the first sentence.
  const Case refused[] = {{21, 71, &KDZAE0294W}, {0, 71, &KDZAE0294W}, {-3, 71, &KDZAE0294W}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.number);
    world_.r.w.log.clear();
    SpchMsgPtr reply = Numbered(TQ_SET_UTTERANCE_NUMBER, c.number, Set_Utterance_Number);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.expected);
    EXPECT_EQ(reply->I32(tq_uttno_msg::kUttno), 4) << "the turn stays";
    EXPECT_EQ(fixtures::Count(world_.r.w.log, *c.message), 1);
    EXPECT_FALSE(sessionState()->turn().keep);
  }
  // The refused numbers must not have told the audio side about a new turn.
  EXPECT_TRUE(audio.sources.empty());

  SpchMsgPtr reply = Numbered(TQ_SET_UTTERANCE_NUMBER, 20, Set_Utterance_Number);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->I32(tq_uttno_msg::kUttno), 20);
  EXPECT_EQ(sessionState()->turn().sentence, 20);
  // A recognizer joined to the session goes on counting its own.
  EXPECT_EQ(sessionState()->turn().utterance, 7);
  // An enrollment leaves keep unset. The recognition client further down gets it set by the same
  // request.
  EXPECT_FALSE(sessionState()->turn().keep);
  char expected[96];
  std::snprintf(expected, sizeof expected, "[sid=call7][req][turn=20][pid=0x%x]",
                static_cast<unsigned>(::getpid()));
  // getLogId is static and answers for the current session, so each session is made current for
  // one pass of the loop.
  for (Session* s : {session_, other}) {
    CurrentSession current(s);
    EXPECT_STREQ(Session::getLogId(), expected);
  }
  // The text with its NUL.
  EXPECT_EQ(audio.sources, (std::vector<std::string>{std::string("SD:New_Turn=20", 15)}));
  // A new turn goes to the settings back end only; the other back end must have seen no call.
  EXPECT_TRUE(world_.r.back.calls.empty());
  EXPECT_TRUE(fixtures::Traced(world_.r.w.log, expected));
}

// Client n of world (attached here) with alice's recognizer and the focus,
// its reply dropped.
void OpenRecognizer(EnrollWorld& world, int* n) {
  *n = world.Attach(kClient);
  world.r.w.Send(*n);
  Request open(TQ_INIT_RECOGNIZER, kClient, 12);
  {
    namespace m = tq_init_recognizer_msg;
    open.Text(m::kUserId, "alice").Text(m::kEnrollId, "ea").Text(m::kTask, "dict");
  }
  ASSERT_EQ(Init_Recognizer(open.get()), 0) << fixtures::Dump(world.r.w.log);
  // Takes the opening's replies off the queue, so that a later OneReply finds just the answer to
  // its own request.
  world.r.w.Replies(*n);
  world.Focus(*n);
}

// A number must fit the utterance part of a tag word: above 65,535 a later
// save walked every number up to it and the turn's increment overflowed.
TEST(SetUtteranceNumber, ARecognitionClientNeedsANumberFromOneTo65535) {
  EnrollWorld world;
  int n = -1;
  ASSERT_NO_FATAL_FAILURE(OpenRecognizer(world, &n));
  world.r.w.log.clear();
  struct Case {
    int32_t number;
    int expected;
  };
  // 65535 is the largest number that fits 16 bits and is accepted; 65536, one more, is refused.
  // The valid 500 stands last, so the turn checked after the loop also shows that the refusals
  // before it left the recognizer usable.
  for (const Case& c : {Case{0, 71}, Case{-2, 71}, Case{9, 0}, Case{65535, 0}, Case{65536, 71},
                        Case{100000, 71}, Case{INT32_MAX, 71}, Case{500, 0}}) {
    SCOPED_TRACE(c.number);
    world.r.w.log.clear();
    Request q = Numbered(TQ_SET_UTTERANCE_NUMBER, kClient, c.number);
    SpchMsgPtr reply = Ask(world, n, q, Set_Utterance_Number);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.expected);
    EXPECT_EQ(fixtures::Count(world.r.w.log, KDZAE0317W), c.expected != 0 ? 1 : 0);
  }
  EXPECT_EQ(sessionState()->turn().utterance, 500);
  EXPECT_TRUE(sessionState()->turn().keep) << "the next microphone-on takes it";
  // For a recognition client the number goes to the utterance and the sentence stays 0, the
  // reverse of what the enrollment test above expects.
  EXPECT_EQ(sessionState()->turn().sentence, 0);
}

TEST_F(Sentences, NoScriptSelectedIsNinetyNine) {
  // A length of 0 is what a failed selection leaves behind. Setting it directly reaches that state
  // without a message from Select_Script in the log.
  session_->setScriptLength(0);
  for (int32_t type : {TQ_SET_UTTERANCE_NUMBER, TQ_QUERY_UTTERANCES}) {
    SCOPED_TRACE(type);
    world_.r.w.log.clear();
    SpchMsgPtr reply =
        Numbered(type, 1, type == TQ_QUERY_UTTERANCES ? Query_Utterances : Set_Utterance_Number);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_BAD_SCRIPT);
    EXPECT_EQ(fixtures::Count(world_.r.w.log, KDZAE0286W), 1);
  }
}

// ---- Discard_Utterance ----

TEST_F(Sentences, DiscardingRemovesTheFilesAndMarksTheUtterance) {
  const std::string path = session_->getSessionPath();
  // Gives the session a table of four utterances besides the files, because a discard may touch
  // the two independently.
  for (int i = 1; i <= 4; ++i) session_->Define_Utterance(i);
  // Sentences 2 and 3 get both kinds of file, so each discard below can be seen to remove one kind
  // and leave the other.
  for (int i : {2, 3}) {
    ASSERT_TRUE(enr_test::Touch(Cep(i)));
    ASSERT_TRUE(enr_test::Touch(path + "/" + std::to_string(i) + ".pcm"));
  }
  // Sentence 2: its enrollment files go; entry -2 is looked for.
  SpchMsgPtr reply = Numbered(TQ_DISCARD_UTTERANCE, 2, Discard_Utterance);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_FALSE(enr_test::Exists(Cep(2)));
  EXPECT_TRUE(enr_test::Exists(Cep(3)));
  // In an enrollment the sign chooses: a positive number names a sentence, a negative one a
  // recognition utterance.
  EXPECT_TRUE(enr_test::Exists(path + "/2.pcm")) << "a recognition file";
  // -3: the recognition files of utterance 3, and entry 3 is discarded.
  reply = Numbered(TQ_DISCARD_UTTERANCE, -3, Discard_Utterance);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_FALSE(enr_test::Exists(path + "/3.pcm"));
  EXPECT_TRUE(enr_test::Exists(Cep(3)));
  // Discarding marks the entry and does not take it out, so the table keeps its size; only the
  // walk below passes over the marked one.
  EXPECT_EQ(session_->utterances().size(), 4);
  std::vector<int32_t> left;
  // The walk starts before the first entry, and index carries the position from one call to the
  // next. A negative result ends it.
  int index = -1;
  for (int u = session_->Find_NextUtterance(index); u >= 0; u = session_->Find_NextUtterance(index))
    left.push_back(u);
  EXPECT_EQ(left, (std::vector<int32_t>{1, 2, 4}));
  // The recorded list follows the files.
  Utterances u = ReadUtterances(Numbered(TQ_QUERY_UTTERANCES, 0, Query_Utterances));
  // Sentence 3 is still listed although utterance 3 was discarded, since its enrollment file was
  // left alone; sentence 2 lost its file and is gone.
  EXPECT_EQ(u.list, (std::vector<int32_t>{3}));
  // An extreme number is no utterance.
  EXPECT_EQ(Numbered(TQ_DISCARD_UTTERANCE, INT32_MIN, Discard_Utterance)->rc(), 0);
}

TEST_F(Sentences, NothingIsDiscardedWhileRecordingIsClosed) {
  ASSERT_TRUE(enr_test::Touch(Cep(1)));
  // With this set the handler must refuse before it touches the disk; the file is checked
  // afterwards because the code alone would not show that.
  wsi_current.recording_closed = 1;
  SpchMsgPtr reply = Numbered(TQ_DISCARD_UTTERANCE, 1, Discard_Utterance);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_ENROLLMENT_NOT_COMPLETE);
  EXPECT_TRUE(enr_test::Exists(Cep(1)));
}

// The counterpart of the enrollment case: here a positive 3 removes the recognition file that an
// enrollment reaches with -3.
TEST(DiscardUtterance, ARecognitionClientDiscardsItsUtterance) {
  EnrollWorld world;
  int n = -1;
  ASSERT_NO_FATAL_FAILURE(OpenRecognizer(world, &n));
  Session* s = world.Bound(n);
  s->Define_Utterance(3);
  const std::string pcm = std::string(s->getSessionPath()) + "/3.pcm";
  ASSERT_TRUE(enr_test::Touch(pcm));
  Request q = Numbered(TQ_DISCARD_UTTERANCE, kClient, 3);
  SpchMsgPtr reply = Ask(world, n, q, Discard_Utterance);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_FALSE(enr_test::Exists(pcm));
  // The only entry is still at index 0 and now holds -1, the mark of a discarded utterance.
  EXPECT_EQ(s->utterances()[0], -1);
}

}  // namespace wsc_enr_sentences_test

/*
 * Feeds words through DC_Dir.Change_Context and checks where they land: the two context words in
 * dc_context, the session's exclude phrases or, when the client is halted inside an utterance, new
 * nodes in front of path 0. Expected word numbers are looked up in the client's "text" vocabulary
 * and sentence boundaries come from LM. The call is refused while the engine runs, so a test
 * either changes the context before decoding starts or stops the client first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Context words of the next utterance and the excluded phrases.
namespace dc_control_context_test {

using control_fixture::Control;
using control_fixture::kClient;
using control_fixture::kClientId;

class Context : public Control {
 protected:
  // The words form one flat list cut by the counts in the order left, excluded, right, so it needs
  // as many entries as the three add up to. A return of 0 means accepted, 1 refused.
  int Change(const char* vocabulary, int left, int exclude, int right, std::vector<const char*> words) {
    return DC_Dir.Change_Context(kClient, vocabulary, left, exclude, right, words.data());
  }
  DC_Vocab* Text() { return Vocab_List.Find("text", kClient, 0); }
  int Word(const char* spelling) { return Text()->Wordnum(spelling); }
  // Copies the phrases, so the result stays valid after a later change replaces the list; a
  // missing list reads as empty.
  std::vector<std::string> Excluded() {
    std::vector<std::string> out;
    const growable_array<char*>* list = task_.session.getExcludePhrases();
    for (int32_t i = 0; list != nullptr && i < list->size(); ++i) out.emplace_back((*list)[i]);
    return out;
  }
};

TEST_F(Context, CountsOutsideZeroToTenAreRefused) {
  struct Case {
    int left, exclude, right;
    const char* name;
  };
  // Each case puts one count just outside the range, 11 or -1, and leaves the others at 0, so only
  // that count can be named in the message.
  const Case cases[] = {{11, 0, 0, "numleft"}, {0, 11, 0, "numexclude"}, {0, 0, -1, "numright"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::LogCapture log;
    // No words are passed even where a count is 11, so the refusal has to come before any word is
    // read.
    EXPECT_EQ(Change("text", c.left, c.exclude, c.right, {}), 1);
    const std::vector<std::string> messages = fixtures::Messages(log, KDZAE0003W);
    ASSERT_EQ(messages.size(), 1u) << fixtures::Dump(log);
    EXPECT_NE(messages[0].find(std::string("'") + c.name + "'"), std::string::npos) << messages[0];
  }
}

TEST_F(Context, RefusedWhileTheEngineRuns) {
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", 3), 0);
  levels_.Set(Logfile::ENG, 1);
  fixtures::LogCapture log;
  EXPECT_EQ(Change("text", 1, 0, 0, {"cab"}), 1);
  EXPECT_TRUE(fixtures::Traced(log, ">>> Reject TqNewContext -- engine not halted!")) << fixtures::Dump(log);
}

TEST_F(Context, NoLeftWordsGiveTheSentenceBoundaryTwice) {
  ASSERT_NE(Text(), nullptr);
  // 77 is planted in both words so that the boundary found below must have been written by the
  // call.
  dc_context.word = dc_context.word0 = 77;
  EXPECT_EQ(Change("text", 0, 0, 0, {}), 0);
  const int boundary = LM.Sent_Bndy(Text()->Number());
  EXPECT_EQ(dc_context.word, boundary);
  EXPECT_EQ(dc_context.word0, boundary);
  EXPECT_EQ(dc_context.flags, 0u);
  EXPECT_EQ(dc_context.flags0, 0u);
  EXPECT_EQ(dc_context.voc, Text()->Number());
  EXPECT_EQ(dc_context.state, 0);
}

TEST_F(Context, LastLeftWordIsTheNewerContextWord) {
  ASSERT_NE(Text(), nullptr);
  // There is room for two words only: "dab" goes to word, "cab" to word0, and "bad", the oldest,
  // is dropped.
  EXPECT_EQ(Change("text", 3, 0, 0, {"bad", "cab", "dab"}), 0);
  EXPECT_EQ(dc_context.word, Word("dab"));
  EXPECT_EQ(dc_context.word0, Word("cab"));
  EXPECT_EQ(dc_context.voc, Text()->Number());
  EXPECT_EQ(dc_context.voc0, Text()->Number());
  // A word no vocabulary knows stays word 0; an empty one is a boundary.
  EXPECT_EQ(Change("text", 2, 0, 0, {"", "zebra"}), 0);
  EXPECT_EQ(dc_context.word, 0);
  EXPECT_EQ(dc_context.word0, LM.Sent_Bndy(Text()->Number()));
}

TEST_F(Context, ExcludedPhrasesFollowTheLeftWords) {
  // Counts 1, 2, 1 split the list into "cab" on the left, two excluded phrases and "dab" on the
  // right. An excluded phrase of several words is still one entry.
  EXPECT_EQ(Change("text", 1, 2, 1, {"cab", "cab dab", "a bad", "dab"}), 0);
  EXPECT_EQ(Excluded(), (std::vector<std::string>{"cab dab", "a bad"}));
  // The right word "dab" does not displace the left word.
  EXPECT_EQ(dc_context.word, Word("cab"));
  EXPECT_EQ(Change("text", 0, 0, 0, {}), 0);
  EXPECT_TRUE(Excluded().empty()) << "replaced";
}

TEST_F(Context, UnknownVocabularyDropsTheLeftWords) {
  levels_.Set(Logfile::ENG, 1);
  fixtures::LogCapture log;
  // An unknown vocabulary is not a refusal: the call returns 0, and the context falls back to the
  // sentence boundary of "text".
  EXPECT_EQ(Change("nosuch", 1, 0, 0, {"cab"}), 0);
  EXPECT_TRUE(fixtures::Traced(log, "Ignoring context words -- unknown vocabulary 'nosuch'.")) << fixtures::Dump(log);
  EXPECT_EQ(dc_context.word, LM.Sent_Bndy(Text()->Number()));
  EXPECT_EQ(dc_context.voc, Text()->Number());
}

TEST_F(Context, WhileHaltedInAnUtteranceTheWordsGoBeforeTheFirstPath) {
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", 3), 0);
  // Stopping the client lifts the refusal but leaves the utterance open, so there is already a
  // path to put the words in front of.
  ASSERT_EQ(Clients.Stop(kClient), 1);
  sel* head = dc_path_record.paths[0];
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(Change("text", 2, 0, 0, {"cab", "dab"}), 0);
  sel* newer = dc_path_record.paths[0];
  // Following from leads back in time: the new head is "dab", then "cab", then the old head.
  ASSERT_NE(newer, head);
  EXPECT_EQ(newer->word, Word("dab"));
  EXPECT_NE(newer->flags & kNotSpoken, 0u);
  EXPECT_EQ(newer->bsf, -1);
  EXPECT_EQ(newer->score, 99);
  EXPECT_EQ(newer->mark, head->mark);
  EXPECT_EQ(newer->silflag, head->silflag);
  sel* older = newer->from;
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(older->word, Word("cab"));
  EXPECT_EQ(older->from, head);
  // Context words take up no audio, so the node keeps the time of the old head.
  EXPECT_EQ(older->time, head->time);
  EXPECT_EQ(dc_path_record.origin[0], 0);
}

}  // namespace dc_control_context_test

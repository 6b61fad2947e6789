/*
 * Drives dc_iter one call at a time over a scripted fast match, detailed match and language model,
 * and checks the code it returns and the phase it leaves behind. A step goes through the fast
 * match, the detailed match and a decision; if labels run short, the phase stays where it stopped
 * and the next call resumes there. The path table in scope.px carries the hypotheses, and
 * dc_iter_state() keeps the phase and the mumble flags. Start(10) places the step at frame 10.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_iter.h"
#include "decoder/deco_parms.h"
#include "decoder/iter_fixture.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

// The phases of a search step and the codes the step returns.
namespace dc_iter_phases_test {

using iter_fixture::Entry;
using iter_fixture::IterScope;
using iter_fixture::LmScript;

// A command vocabulary {bad, cab, dab} whose list the fast match hands out.
struct Commands {
  // The vocabulary is given the address of script, so a test can still change the model's answers
  // after construction. A copied Commands would leave the vocabulary tied to the original's
  // script.
  explicit Commands(IterScope& scope) {
    v = scope.Vocabulary("cmd", DC_Vocab::kCommand, {"bad", "cab", "dab"}, &script);
    // cab (word 2) has the best score in both matches. All three words end at frame 30, so a
    // finished step leaves three entries on the stack there.
    scope.fm.lists = {{Entry(1, -300), Entry(2, -100), Entry(3, -200)}};
    scope.dm.words[1] = {dmResStruct::DONE, -900, 30};
    scope.dm.words[2] = {dmResStruct::DONE, -300, 30};
    scope.dm.words[3] = {dmResStruct::DONE, -600, 30};
  }
  LmScript script;
  dc_vocab_fixture::TestVocab* v = nullptr;
};

TEST(IterPhases, FastMatchResultsGiveTheirCodes) {
  struct Case {
    int fm;
    int step;        // what the step returns
    int phase_after;
    bool released;   // the push path of this step is gone
    int warnings;
  };
  const Case cases[] = {
      {FM_Class::kWaitLabels, kIterNeedFes, kPhaseFm, false, 0},
      {FM_Class::kNoSpeech, kIterEou, kPhaseInit, true, 0},
      // Labels already released: nothing extended, the decision still runs.
      {FM_Class::kReleased, kIterOk, kPhaseInit, true, 1},
      {9, kIterError, kPhaseInit, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fm);
    IterScope scope;
    Commands cmd(scope);
    LmScript other;
    // This is the target of the push. The 7 in the offer below becomes the lmst of the pushed
    // path, and the checks recognise the path by it.
    dc_vocab_fixture::TestVocab* nested = scope.Vocabulary("nested", DC_Vocab::kCommand, {"x"}, &other);
    // The command model offers a push into the nested vocabulary from path 0.
    cmd.script.implicit = {{nested->Number(), 0, 1, cmd.v->Number(), 1, 7, -100, 0}};
    scope.Start(10);
    scope.fm.code = c.fm;
    fixtures::LogCapture cap;
    EXPECT_EQ(dc_iter(&scope.px, nullptr), c.step);
    EXPECT_EQ(dc_iter_state().phase, c.phase_after);
    EXPECT_EQ(scope.fm.runs, 1);
    if (c.step != kIterOk) {
      // No decision ran: the table is this step's.
      ASSERT_GE(scope.px.count, 2);
      // Path 0 is the ordinary path, so the pushed ones begin at index 1.
      EXPECT_EQ(scope.px.pushbeg, 1);
    }
    if (c.released) {
      // The decision may have refilled the table; the push hypothesis is
      // gone either way.
      for (int i = 0; i < scope.px.count; ++i) {
        // A slot below count can be null once its path has been released.
        if (scope.px.paths[i] != nullptr) {
          EXPECT_NE(scope.px.paths[i]->lmst, 7);
        }
      }
    } else {
      // While the fast match waits for labels the push path must survive, since the next call
      // continues with the same table.
      ASSERT_NE(scope.px.paths[1], nullptr);
      EXPECT_EQ(scope.px.paths[1]->lmst, 7);
      EXPECT_EQ(scope.px.origin[1], 0);
      EXPECT_EQ(scope.px.paths[1]->word, 1);
      EXPECT_EQ(scope.px.paths[1]->voc, cmd.v->Number());
    }
    EXPECT_EQ(fixtures::Count(cap, KDZAE0005W), c.warnings) << fixtures::Dump(cap);
  }
}

TEST(IterPhases, MissingLabelsInDmResumeDmAtTheNextStep) {
  // Twelve frames do not reach the word ends at 30, so the fast match finishes but the detailed
  // match has to wait.
  IterScope scope(/*frames=*/12);
  Commands cmd(scope);
  scope.Start(10);
  EXPECT_EQ(dc_iter(&scope.px, nullptr), kIterNeedFes);
  EXPECT_EQ(dc_iter_state().phase, kPhaseDm);
  EXPECT_EQ(deco_parms.iteration, 1);
  EXPECT_EQ(scope.dm.batches, 0);

  scope.Write(200);
  scope.buffer.stopUtterance();
  // The second call goes straight to the detailed match: the fast match runs and the iteration
  // number both stay at 1, and the first batch is counted now.
  EXPECT_EQ(dc_iter(&scope.px, nullptr), kIterOk);
  EXPECT_EQ(scope.fm.runs, 1);
  EXPECT_EQ(deco_parms.iteration, 1);
  EXPECT_EQ(scope.dm.batches, 1);
  EXPECT_EQ(dc_iter_state().phase, kPhaseInit);
  const std::vector<sel*> at = stack_fixture::StackScope::At(30);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0]->word, 2);  // cab scored best
}

TEST(IterPhases, EmptyPathTableStillDecides) {
  IterScope scope;
  Commands cmd(scope);
  scope.Start(10);
  // With no paths there is nothing to extend, so the fast match is skipped and the decision has to
  // refill the table.
  scope.px.count = 0;
  scope.levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  EXPECT_EQ(dc_iter(&scope.px, nullptr), kIterOk);
  EXPECT_EQ(scope.fm.runs, 0);
  EXPECT_TRUE(fixtures::Traced(cap, "!! Somebody killed all the paths at 10 ... choose again")) << fixtures::Dump(cap);
  // The decision found the context head again.
  EXPECT_EQ(scope.px.count, 1);
}

TEST(IterPhases, NoVocabularyMumblesAndReturnsOk) {
  IterScope scope;
  // The silence vocabulary goes straight into the table and is not counted as enabled, so the step
  // still finds no vocabulary and has to mumble.
  dc_vocab_fixture::TestVocab* sil = scope.table.Add("sil", DC_Vocab::kCommand, iter_fixture::kClient, {"s"});
  scope.table.session.setsilvoc(sil->Number());
  scope.Start(10);
  scope.dm.mumble = {dmResStruct::DONE, -700, 25};
  scope.levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  EXPECT_EQ(dc_iter(&scope.px, nullptr), kIterOk);
  EXPECT_EQ(scope.fm.runs, 0);
  EXPECT_EQ(scope.dm.mumbles, 1);
  EXPECT_EQ(dc_iter_state().mumbling, 1);
  EXPECT_EQ(dc_iter_state().noVocabs, 1);
  EXPECT_TRUE(fixtures::Traced(cap, "No vocabs at time 10 ? -- mumble from mlb 10")) << fixtures::Dump(cap);
  const std::vector<sel*> at = stack_fixture::StackScope::At(25);
  ASSERT_EQ(at.size(), 1u);
  // The mumble is stored as an entry of the silence vocabulary, ending at the scripted frame 25,
  // and its bsf and flags mark it as a mumble.
  EXPECT_EQ(at[0]->bsf, sel::kMumbleBsf);
  EXPECT_EQ(at[0]->voc, sil->Number());
  EXPECT_EQ(at[0]->lm, -768);
  EXPECT_EQ(at[0]->flags, sel::kMumbleWord);
  EXPECT_EQ(dc_iter_state().mumbleFailed, 0);
}

// Without a vocabulary a mumble that extends nothing ends the utterance
// once the labels have ended; before that the step is an ordinary one.
TEST(IterPhases, NoVocabularyAndAFailedMumbleAtTheLastLabelEndTheUtterance) {
  for (const int ended : {0, 1}) {
    SCOPED_TRACE(ended);
    IterScope scope;
    dc_vocab_fixture::TestVocab* sil = scope.table.Add("sil", DC_Vocab::kCommand, iter_fixture::kClient, {"s"});
    scope.table.session.setsilvoc(sil->Number());
    scope.Start(10);
    scope.dm.mumble = {dmResStruct::DONE, -700, 25};
    // Frees the labels past the step's frame 10, so the mumble scripted above has nothing to read
    // and extends nothing.
    scope.buffer.freeLabels(100);
    // The status is static, so both passes set it explicitly; 1 means that the labels have ended.
    detailedMatch::labelStatus = ended;
    EXPECT_EQ(dc_iter(&scope.px, nullptr), ended != 0 ? kIterEou : kIterOk);
    EXPECT_EQ(dc_iter_state().mumbleFailed, 1);
    EXPECT_EQ(dc_iter_state().phase, kPhaseInit);
  }
}

TEST(IterPhases, MumbleWithVocabulariesEnabledIsTrouble) {
  struct Case {
    const char* name;
    bool released;  // the detailed match cannot read the labels: it extends nothing
  };
  for (const Case c : {Case{"mumble inserted", false}, Case{"nothing extended", true}}) {
    SCOPED_TRACE(c.name);
    IterScope scope;
    Commands cmd(scope);
    scope.Start(10);
    // Setting nopaths makes the step mumble although commands are enabled. The return code is the
    // same whether or not the mumble extends a path, and mumbleFailed tells the two outcomes
    // apart.
    scope.px.nopaths = 1;
    scope.dm.mumble = {dmResStruct::DONE, -700, 25};
    if (c.released) scope.buffer.freeLabels(100);
    EXPECT_EQ(dc_iter(&scope.px, nullptr), kIterTrouble);
    EXPECT_EQ(scope.fm.runs, 0);
    EXPECT_EQ(dc_iter_state().mumbleFailed, c.released ? 1 : 0);
  }
}

TEST(IterPhases, BadPhaseWarnsAndIsTrouble) {
  IterScope scope;
  Commands cmd(scope);
  scope.Start(10);
  dc_iter_state().phase = 7;
  scope.levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  EXPECT_EQ(dc_iter(&scope.px, nullptr), kIterTrouble);
  const std::vector<std::string> msgs = fixtures::Messages(cap, KDZAE0037W);
  ASSERT_EQ(msgs.size(), 1u) << fixtures::Dump(cap);
  EXPECT_NE(msgs[0].find("dc_iter: Invalid phase set 7."), std::string::npos) << msgs[0];
  EXPECT_TRUE(fixtures::Traced(cap, ">>> ERROR: Bad phase 7 in dc_iter")) << fixtures::Dump(cap);
  // The phase goes back to the start, so a bad value costs one step and the next call can begin
  // normally.
  EXPECT_EQ(dc_iter_state().phase, kPhaseInit);
  EXPECT_EQ(scope.fm.runs, 0);
}

TEST(IterFlush, DiscardingAnEnabledVocabularyMidStepFlushes) {
  IterScope scope(/*frames=*/12);
  Commands cmd(scope);
  scope.Start(10);
  ASSERT_EQ(dc_iter(&scope.px, nullptr), kIterNeedFes);
  ASSERT_EQ(dc_iter_state().phase, kPhaseDm);
  // Work must be waiting in the queue here, or the empty queue checked after the flush would prove
  // nothing.
  ASSERT_GT(detailedMatch::QueueLength(), 0);
  scope.levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  // This overload takes a vocabulary number and abandons the step in progress if that vocabulary
  // is enabled.
  dc_iter(cmd.v->Number() + 1);  // not among the enabled: nothing happens
  EXPECT_EQ(dc_iter_state().phase, kPhaseDm);
  dc_iter(cmd.v->Number());
  EXPECT_EQ(dc_iter_state().phase, kPhaseInit);
  EXPECT_EQ(detailedMatch::QueueLength(), 0);
  // The trace prints the number plus one, which is the very number passed in the ignored call
  // above; the name in brackets shows which vocabulary was meant.
  EXPECT_TRUE(fixtures::Traced(cap, "Reset dc_iter as discarding active vocab V" +
                                        std::to_string(cmd.v->Number() + 1) + " (cmd)"))
      << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "dc_iter: flushed a possibly incomplete iteration.")) << fixtures::Dump(cap);
}

}  // namespace dc_iter_phases_test

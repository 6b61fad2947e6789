#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_control.h"
#include "decoder/dc_direct.h"
#include "decoder/deco_parms.h"
#include "protocol/msg_types.h"
#include "server/server_records.h"
#include "server/session.h"

// The utterance belongs to the session whose client switched the
// microphone on: its steps run in that session whoever was served since,
// and an enrollment's utterance ends with its labels.
namespace dc_control_owner_test {

using control_fixture::Alert;
using control_fixture::Control;
using control_fixture::kClientId;

constexpr int kUtterance = 6;

class Owner : public Control {
 protected:
  void SetUp() override {}
  void OpenAs(int kind) {
    dc_session_fixture::TaskSetup setup;
    setup.aid_extra = control_fixture::PassingScores();
    setup.enrollment = kind;
    ASSERT_NO_FATAL_FAILURE(Open(setup));
    ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  }
  // Messages the client got, by type.
  std::vector<int32_t> Told() {
    std::vector<int32_t> types;
    while (SpchMsgPtr m = wsi_test::Harness::Read(peer_, 0)) types.push_back(static_cast<int32_t>(m->type()));
    return types;
  }
};

TEST_F(Owner, StepsRunInTheUtterancesSessionWhoeverWasServedSince) {
  ASSERT_NO_FATAL_FAILURE(OpenAs(0));
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  // A database client was served: its session, without a decoder, is
  // current when the posted steps come back.
  Session database;
  CurrentSession served(&database);
  Drive();
  EXPECT_EQ(deco_parms.state, kDecoderIdle) << "the labels ran out";
  EXPECT_EQ(Firmed(), std::vector<std::string>{"cab"});
  EXPECT_EQ(sessionState(), &database) << "the served client's session comes back";
  const std::vector<int32_t> told = Told();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), TQ_UTTERANCE_COMPLETED);
}

// A flush event may come from any client (or a focus change) while
// another session is current: "now", the jump and the label alarm are the
// utterance's.
TEST_F(Owner, AFlushWhileAnotherSessionIsCurrentWorksOnTheUtterancesSession) {
  ASSERT_NO_FATAL_FAILURE(OpenAs(0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  task_.labels.startUtterance();
  dc_driver.waiting_for_iteration = 0;
  wsi_parms.client_time_base = 5000;
  env_.client_ms = 5000 + 50 * 10;  // 50 frames at the session's 10 ms
  Session database;
  CurrentSession served(&database);
  constexpr int kContinueFlush = sync_event::kContinue | sync_event::kFlush;
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x21, kUtterance, 90, kContinueFlush), 0);
  ASSERT_NE(dc_path_record.stk, nullptr);
  EXPECT_EQ(dc_path_record.stk->bndy.mlb, 50) << "cut to now, not to 0";
  EXPECT_EQ(task_.labels.queryAlarm(), 75);
  EXPECT_EQ(sessionState(), &database);
}

// A microphone on while the last utterance still has labels the search
// has not read (a quick off and on): what its client was told up to the
// new start, with or without finishing it first.
class QuickOffOn : public Owner {
 protected:
  std::vector<int32_t> ToldBeforeTheNextStart(bool finish) {
    OpenAs(0);
    EXPECT_EQ(Clients.Run(control_fixture::kClient), 1);
    Plant({"cab"}, 0);
    EXPECT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
    EXPECT_EQ(DC_Dir.Stop_Decoding(nullptr), 0);
    // No step has run; another client's request is served meanwhile.
    Session database;
    {
      CurrentSession served(&database);
      if (finish) {
        EXPECT_EQ(DC_Dir.Finish_Utterance(), 0);
      }
      EXPECT_EQ(sessionState(), &database);
    }
    EXPECT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance + 1), 0);
    return Told();
  }
};

TEST_F(QuickOffOn, FinishingTheLastUtteranceDecodesItsLabelsForItsClient) {
  EXPECT_EQ(ToldBeforeTheNextStart(true), (std::vector<int32_t>{TQ_RECOGNIZED_WORD, TQ_UTTERANCE_COMPLETED}));
}

// What the finish is for: a start over the unread labels drops the word.
TEST_F(QuickOffOn, StartingOverTheUnreadLabelsDropsTheWord) {
  EXPECT_EQ(ToldBeforeTheNextStart(false), std::vector<int32_t>{TQ_UTTERANCE_COMPLETED});
}

// Labels still coming: nothing is finished before they are all in.
TEST_F(Owner, FinishingWaitsForNothingWhileLabelsAreStillToCome) {
  ASSERT_NO_FATAL_FAILURE(OpenAs(0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  task_.labels.startUtterance();
  const int iteration = deco_parms.iteration;
  EXPECT_EQ(DC_Dir.Finish_Utterance(), 0);
  EXPECT_EQ(deco_parms.state, kDecoderDecoding);
  EXPECT_EQ(deco_parms.iteration, iteration);
  EXPECT_TRUE(Told().empty());
}

// Runs an utterance of a session of kind whose client asks for no word,
// switches the microphone off and hands in the alert that all labels are
// there; what the client was told after that.
class Stopped : public Owner {
 protected:
  std::vector<int32_t> LastLabelOf(int kind) {
    OpenAs(kind);
    Plant({"cab"}, 0);
    EXPECT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
    Clients.Stop(control_fixture::kClient);
    Drive();
    EXPECT_NE(deco_parms.state, kDecoderIdle) << "halted before the end";
    EXPECT_EQ(DC_Dir.Stop_Decoding(nullptr), 0);
    Told();
    SpchMsgPtr all = Alert(kUtterance, task_.labels.numFrames(), 1);
    EXPECT_EQ(Label_Alert(all.get()), 0);
    return Told();
  }
};

// An enrollment's client never asks for words: once its microphone is off
// and every label is in, the utterance completes without a later
// microphone on.
TEST_F(Stopped, AnEnrollmentUtteranceCompletesWhenItsLabelsEnd) {
  EXPECT_EQ(LastLabelOf(1), std::vector<int32_t>{TQ_UTTERANCE_COMPLETED});
  EXPECT_EQ(deco_parms.state, kDecoderIdle);
}

// A recognizer's client asks for its words: the utterance waits for it.
TEST_F(Stopped, ARecognizerUtteranceWaitsForItsClient) {
  EXPECT_TRUE(LastLabelOf(0).empty());
  EXPECT_EQ(deco_parms.state, kDecoderStopping);
}

}  // namespace dc_control_owner_test

#include "decoder/dc_focus_hold.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_control.h"
#include "decoder/dc_direct.h"
#include "decoder/deco_parms.h"
#include "fixtures/log_capture.h"
#include "server/focus.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// When another client takes the focus during an utterance, the decoder's
// client table stays the speaker's until the speaker has its completion.
namespace dc_focus_hold_test {

using control_fixture::Control;
using control_fixture::kClient;
using control_fixture::kClientId;

constexpr int kUtterance = 3;
constexpr int kOther = 0x66;
constexpr char kOtherId[] = "-1~66~0";
constexpr int kDisabled = -1;
constexpr int kPauseFrames = 60;

class Hold : public Control {
 protected:
  void SetUp() override {
    Control::SetUp();
    if (HasFatalFailure()) return;
    levels_.Set(Logfile::ENG, 1);
    ASSERT_EQ(Clients.Add(kOther, 0), 0);
  }
  void TearDown() override {
    Forget_Held_Focus_Moves();
    Clients.Drop(kOther);
    Control::TearDown();
  }
  void MicOn() { ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0); }
  // The server's flush when the speaker loses the focus.
  static void Flush(int reason) {
    DC_Dir.Event_Notify(kClientId, reason, kUtterance, 0, static_cast<int>(kFocusFlushEvent));
  }
  // The other client takes the focus from the speaker, as the server does it.
  static void TakeAway() {
    Flush(kFocusTakenAway);
    DC_Dir.Enable_Session(kClient, kDisabled);
    DC_Dir.Enable_Session(kOther, 0);
  }
  static bool Focused(int client) { return (Clients.Flags(client) & DC_Clients::kFocused) != 0; }
  // The labels of two words with a pause between them: two bursts, as the
  // speech detector leaves a speaker who stops between them.
  void TwoBursts(const std::string& first, const std::string& second) {
    const fixtures::PlantedLabels a = Planted({first}, 0);
    const fixtures::PlantedLabels b = Planted({second}, 0);
    task_.labels.startUtterance();
    const std::vector<uint32_t> ea(static_cast<std::size_t>(a.frames()), 100);
    const std::vector<uint32_t> eb(static_cast<std::size_t>(b.frames()), 100);
    ASSERT_EQ(task_.labels.writeLabels(a.rows().data(), a.frames(), 0, ea.data()), a.frames());
    task_.labels.writeSilence(kPauseFrames);
    ASSERT_EQ(task_.labels.writeLabels(b.rows().data(), b.frames(), 0, eb.data()), b.frames());
    task_.labels.stopUtterance();
  }
  // The index of the first log line from from_ on holding needle, or -1.
  int Line(const std::string& needle) const {
    const std::vector<std::string> lines = log_.texts();
    for (std::size_t i = from_; i < lines.size(); ++i)
      if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  fixtures::LogCapture log_;
  std::size_t from_ = 0;
};

TEST_F(Hold, TheSpeakerKeepsTheTableUntilItHasItsCompletion) {
  ASSERT_NO_FATAL_FAILURE(MicOn());
  TakeAway();
  EXPECT_TRUE(Focus_Held());
  EXPECT_EQ(Held_Focus_Moves(), 2);
  EXPECT_TRUE(Focused(kClient));
  EXPECT_FALSE(Focused(kOther));
  EXPECT_EQ(Clients.Running(), 1) << "the halted newcomer does not stop the speaker";

  Send_EOU();
  EXPECT_FALSE(Focus_Held());
  EXPECT_EQ(Held_Focus_Moves(), 0);
  EXPECT_FALSE(Focused(kClient));
  EXPECT_TRUE(Focused(kOther));
  const int complete = Line("!MSG->WS -1~5~0 uttn-complete");
  ASSERT_GE(complete, 0) << fixtures::Dump(log_);
  EXPECT_GT(Line("Applying 2 held focus moves"), complete) << fixtures::Dump(log_);
}

// Moves that take nothing from a speaker go through at once.
TEST_F(Hold, OtherMovesApplyAtOnce) {
  struct Move {
    const char* what;
    bool decoding;
    int flush;  // the flush before the move, or -1
    int client;
    int level;
    bool focused_after;
  };
  const Move moves[] = {
      {"the owner leaves while nothing is decoded", false, -1, kClient, kDisabled, false},
      {"the owner gives the focus up while it speaks", true, kFocusGivenUp, kClient, kDisabled, false},
      {"another client is focused while decoding", true, -1, kOther, 0, true},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    ASSERT_EQ(Clients.Enable(kClient, 0), 0);
    ASSERT_EQ(Clients.Enable(kOther, kDisabled), 0);
    if (m.decoding) {
      ASSERT_NO_FATAL_FAILURE(MicOn());
    }
    if (m.flush >= 0) Flush(m.flush);
    EXPECT_EQ(DC_Dir.Enable_Session(m.client, m.level), 0);
    EXPECT_FALSE(Focus_Held());
    EXPECT_EQ(Focused(m.client), m.focused_after);
    if (m.decoding) Send_EOU();
  }
}

TEST_F(Hold, AClientsLaterMoveReplacesItsEarlierOne) {
  ASSERT_NO_FATAL_FAILURE(MicOn());
  // The focus goes to the other client and comes back within the utterance.
  TakeAway();
  DC_Dir.Enable_Session(kOther, kDisabled);
  DC_Dir.Enable_Session(kClient, 0);
  EXPECT_EQ(Held_Focus_Moves(), 2);
  Send_EOU();
  EXPECT_TRUE(Focused(kClient));
  EXPECT_FALSE(Focused(kOther));
}

TEST_F(Hold, TheNewOwnerGivingTheFocusUpLeavesTheUtteranceGoingOn) {
  ASSERT_NO_FATAL_FAILURE(MicOn());
  TakeAway();
  ASSERT_EQ(DC_Dir.Stop_Decoding(nullptr), 0);
  DC_Dir.Event_Notify(kOtherId, kFocusGivenUp, kUtterance, 0, static_cast<int>(kFocusFlushEvent));
  EXPECT_EQ(deco_parms.state, kDecoderStopping);
  DC_Dir.Enable_Session(kOther, kDisabled);
  EXPECT_EQ(Held_Focus_Moves(), 2);
  Send_EOU();
  EXPECT_FALSE(Focused(kClient));
  EXPECT_FALSE(Focused(kOther));
}

TEST_F(Hold, MicOffByTheNewFocusClientLeavesTheCompletionWithTheSpeaker) {
  ASSERT_NO_FATAL_FAILURE(MicOn());
  TakeAway();
  ASSERT_EQ(DC_Dir.Stop_Decoding(kOtherId), 0);
  EXPECT_STREQ(deco_parms.request_id, kClientId);
  EXPECT_EQ(deco_parms.state, kDecoderStopping);
  Send_EOU();
  // Without a hold, the client that switches off names the utterance.
  ASSERT_NO_FATAL_FAILURE(MicOn());
  ASSERT_EQ(DC_Dir.Stop_Decoding(kOtherId), 0);
  EXPECT_STREQ(deco_parms.request_id, kOtherId);
}

// The speaker's microphone was on when the focus went: what it says after
// its first end of speech was said for the new owner. Its completion comes
// at that pause, the moves apply there and the utterance goes on for the
// new owner. Its end is told to the new owner only once that owner was
// given words of the rest; here none came yet, so nobody is told again.
// With the microphone off before the move every label left is the
// speaker's.
TEST_F(Hold, TheHoldEndsAtTheSpeakersPauseWhenItsMicrophoneWasOn) {
  struct Case {
    const char* what;
    bool mic_on_at_move;
  };
  for (const Case c : {Case{"microphone on", true}, Case{"microphone off", false}}) {
    SCOPED_TRACE(c.what);
    from_ = log_.texts().size();
    ASSERT_EQ(Clients.Enable(kClient, 0), 0);
    ASSERT_EQ(Clients.Enable(kOther, kDisabled), 0);
    ASSERT_EQ(Clients.Run(kClient), 1);
    ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
    ASSERT_NO_FATAL_FAILURE(TwoBursts("cab", "dab"));
    ASSERT_NO_FATAL_FAILURE(MicOn());
    if (!c.mic_on_at_move) {
      ASSERT_EQ(DC_Dir.Stop_Decoding(nullptr), 0);
    }
    TakeAway();
    EXPECT_EQ(Focus_Held_To_Pause(), c.mic_on_at_move);
    Drive();
    const int at_pause = Line("!MSG->WS -1~5~0 uttn-complete at its end of speech");
    if (c.mic_on_at_move) {
      ASSERT_GE(at_pause, 0) << fixtures::Dump(log_);
      EXPECT_GT(Line("Applying 2 held focus moves"), at_pause) << fixtures::Dump(log_);
      EXPECT_FALSE(Focus_Held());
      EXPECT_TRUE(Focused(kOther));
      EXPECT_FALSE(Focused(kClient));
      EXPECT_STREQ(deco_parms.request_id, kOtherId);
      EXPECT_NE(deco_parms.state, kDecoderIdle) << "the second word is still to come";
    } else {
      EXPECT_LT(at_pause, 0) << fixtures::Dump(log_);
      EXPECT_TRUE(Focus_Held());
      EXPECT_STREQ(deco_parms.request_id, kClientId);
    }
    // The speaker is told once; the new owner never of an utterance it
    // heard nothing of.
    Send_EOU();
    EXPECT_LT(Line("!MSG->WS -1~66~0 uttn-complete"), 0) << fixtures::Dump(log_);
    EXPECT_GE(Line(c.mic_on_at_move ? "!MSG->WS (its speaker's, told already) uttn-complete"
                                    : "!MSG->WS -1~5~0 uttn-complete"),
              0)
        << fixtures::Dump(log_);
    EXPECT_FALSE(Focus_Held());
    if (DC_Vocab* v = Vocab_List.Find("cmd", kClient, 0)) Vocab_List.Drop(v->Number());
  }
}

// Who is told of the end of an utterance whose speaker was told at its
// pause: the new owner once it was given words of the rest, else nobody;
// and only for that utterance, once.
TEST(EndToldAtPause, TheRestIsTheNewOwnersOnlyWhenItHeardWords) {
  struct Case {
    const char* what;
    bool told_at_pause;
    bool words_after;
    int ending;
    bool told_already;
  };
  const Case cases[] = {
      {"no focus moved", false, true, 4, false},
      {"the new owner heard nothing of the rest", true, false, 4, true},
      {"the new owner heard words of the rest", true, true, 4, false},
      {"another utterance ends", true, false, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget_Held_Focus_Moves();
    if (c.told_at_pause) Speaker_Told_At_Pause(4);
    if (c.words_after) Words_Delivered();
    EXPECT_EQ(Take_End_Told_Already(c.ending), c.told_already);
    EXPECT_FALSE(Take_End_Told_Already(c.ending)) << "once";
  }
  Forget_Held_Focus_Moves();
}

// An enrolling speaker reads a sentence of its script: what follows its
// end of speech still lands in its sentence's recording, so its hold lasts
// to the utterance's end even with its microphone on at the move.
TEST_F(Hold, AnEnrollingSpeakerKeepsTheTableToTheEndOfItsSentence) {
  constexpr int kEnrollFlags = 8;
  ASSERT_EQ(Clients.Drop(kClient), 0);
  ASSERT_EQ(Clients.Add(kClient, kEnrollFlags), 0);
  ASSERT_EQ(Clients.Enable(kClient, 0), 0);
  ASSERT_EQ(Clients.Run(kClient), 1);
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  ASSERT_NO_FATAL_FAILURE(TwoBursts("cab", "dab"));
  ASSERT_NO_FATAL_FAILURE(MicOn());
  TakeAway();
  EXPECT_TRUE(Focus_Held());
  EXPECT_FALSE(Focus_Held_To_Pause());
  Drive();
  if (deco_parms.state != kDecoderIdle) Send_EOU();
  EXPECT_LT(Line("uttn-complete at its end of speech"), 0) << fixtures::Dump(log_);
  EXPECT_LT(Line("!MSG->WS -1~66~0 uttn-complete"), 0) << fixtures::Dump(log_);
  const int complete = Line("!MSG->WS -1~5~0 uttn-complete");
  ASSERT_GE(complete, 0) << fixtures::Dump(log_);
  EXPECT_GT(Line("Applying 2 held focus moves"), complete) << fixtures::Dump(log_);
  EXPECT_FALSE(Focus_Held());
  EXPECT_TRUE(Focused(kOther));
  if (DC_Vocab* v = Vocab_List.Find("cmd", kClient, 0)) Vocab_List.Drop(v->Number());
}

TEST_F(Hold, AnUnfinishedUtteranceLetsItsMovesGoWhenTheDecoderSessionEnds) {
  ASSERT_NO_FATAL_FAILURE(MicOn());
  TakeAway();
  DC_Dir.Clean_Up();
  EXPECT_FALSE(Focus_Held());
  EXPECT_FALSE(Focused(kClient));
  EXPECT_TRUE(Focused(kOther));
}

}  // namespace dc_focus_hold_test

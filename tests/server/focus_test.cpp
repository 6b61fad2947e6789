/*
 * Moves the focus between two clients with request and release messages and checks where the
 * change shows: messages on the clients' peers, state words at a registered watcher, and calls
 * noted by the fake focus peers. A request made while nothing is decoded takes the focus at once;
 * while decoding_busy is set it is queued until Switch_Focus names the waiting client. Reading a
 * peer empties it, so tests drain what the set-up caused before the step they check. The records
 * are process-wide, and ClientWorld renews them for each test.
 */
#include "server/focus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_handlers.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/notify_groups.h"
#include "server/server_records.h"
#include "server/utterance_in_flight.h"
#include "standins/test_mic.h"

namespace {

using server_test::ClientWorld;

// The fake peers write client ids in hex, so these show up as a1 and b2 in the expected call
// texts.
constexpr int kA = 0xA1;
constexpr int kB = 0xB2;
constexpr int kWatcher = 0xC3;

// Clients A and B, and a watcher registered for focus states.
class Focus : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so tests can index the client table
  // with a_ and b_ without checking them.
  void SetUp() override {
    a_ = world_.Add(kA, &peer_a_);
    b_ = world_.Add(kB, &peer_b_);
    int w = world_.Add(kWatcher, &peer_w_);
    ASSERT_GE(a_, 0);
    ASSERT_GE(b_, 0);
    ASSERT_EQ(Register_Notification(kWatcher, world_.Handle(w), kNotifyFocusState, 1), 0);
  }

  // A focus request or release from a client, as the router hands it over.
  void Send(int32_t type, int record, int16_t synch = 5) {
    // The sender's handle and id have to be in wsi_current before the handler runs, as they would
    // be for a routed message.
    world_.Current(record);
    auto m = server_test::MakeRequest(type, wsi_clients.records[record].appid, synch);
    if (type == TQ_REQUEST_FOCUS)
      Request_Focus(m.get());
    else
      Release_Focus(m.get());
  }

  // The focus states the watcher saw, as state words.
  std::vector<uint32_t> Watched() {
    std::vector<uint32_t> out;
    for (const SpchMsgPtr& m : ClientWorld::Drain(peer_w_)) {
      int state = 0;
      int reason = 0;
      TqGetFocusState(m.get(), &state);
      // The reason goes into the upper 16 bits, above the state. A message without a reason counts
      // as reason 0, which leaves the bare state word.
      if (TqGetFocusChangeReason(m.get(), &reason) != 0) reason = 0;
      out.push_back(static_cast<uint32_t>(state) | (static_cast<uint32_t>(reason) << 16));
    }
    return out;
  }

  // Holds 0 when nobody has the focus.
  int Owner() const { return wsi_clients.header.focus_owner; }

  // A has the focus; every peer emptied.
  void AHasFocus() {
    // Goes through a real request, so it works when the focus is free. Draining and clearing
    // afterwards means a test sees just what its own steps cause.
    Send(TQ_REQUEST_FOCUS, a_);
    ASSERT_EQ(Owner(), kA);
    ClientWorld::Drain(peer_a_);
    ClientWorld::Drain(peer_b_);
    Watched();
    world_.peers.calls.clear();
  }

  ClientWorld world_;
  int a_ = -1;
  int b_ = -1;
  int peer_a_ = -1;
  int peer_b_ = -1;
  int peer_w_ = -1;
};

TEST_F(Focus, FirstRequestGetsTheFocusAndTheMicrophoneState) {
  // Synch 9 differs from the default 5 of Send, so the reply is shown to echo the request's own
  // number. The reply comes before the grant.
  Send(TQ_REQUEST_FOCUS, a_, 9);
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_REQUEST_FOCUS_REPLY));
  EXPECT_EQ(got[0]->rc(), 0);
  EXPECT_EQ(got[0]->synch(), 9);
  EXPECT_EQ(got[1]->type(), static_cast<uint32_t>(TQ_FOCUS_GRANTED));
  EXPECT_EQ(got[1]->I32(tq_focus_granted_msg::kMicState), 1) << "microphone off";
  EXPECT_EQ(Owner(), kA);
  EXPECT_EQ(wsi_clients.header.focus_handle, world_.Handle(a_));
  EXPECT_EQ(Watched(), std::vector<uint32_t>{kFocusStateGranted});
  EXPECT_TRUE(world_.peers.Called("enable a1 0"));
  EXPECT_TRUE(world_.peers.Called("exclusive a1 0"));
}

// The single message is the reply with its return code; no second grant follows and the watcher
// hears nothing.
TEST_F(Focus, RequestingTheFocusOneHasGives171AndChangesNothing) {
  AHasFocus();
  Send(TQ_REQUEST_FOCUS, a_);
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_REQUEST_FOCUS_REPLY));
  EXPECT_EQ(got[0]->rc(), kTqRcAlreadyHasFocus);
  EXPECT_EQ(Owner(), kA);
  EXPECT_TRUE(Watched().empty());
}

// The order matters and is checked: the old owner is disabled with -1 before the new one is
// enabled, and the watcher sees the loss before the grant.
TEST_F(Focus, RequestWhileNothingIsDecodedTakesTheFocusAtOnce) {
  AHasFocus();
  Send(TQ_REQUEST_FOCUS, b_);
  EXPECT_EQ(ClientWorld::Types(peer_b_),
            (std::vector<int32_t>{TQ_REQUEST_FOCUS_REPLY, TQ_FOCUS_GRANTED}));
  EXPECT_EQ(ClientWorld::Types(peer_a_), std::vector<int32_t>{TQ_FOCUS_LOST});
  EXPECT_EQ(Watched(), (std::vector<uint32_t>{kFocusStateTakenAway, kFocusStateGranted}));
  EXPECT_EQ(Owner(), kB);
  EXPECT_EQ(world_.peers.calls,
            (std::vector<std::string>{"enable a1 -1", "enable b2 0", "exclusive b2 0"}));
}

// The request is answered at once but the grant is held back, and A keeps the focus. In the noted
// event, b2 inside the id is the waiting client and 7 is the utterance being decoded.
TEST_F(Focus, RequestWhileDecodingIsQueuedAndCompletesOnTheSwitch) {
  AHasFocus();
  wsi_current.decoding_busy = 1;
  wsi_current.decoding_utterance = 7;
  Send(TQ_REQUEST_FOCUS, b_);
  EXPECT_EQ(ClientWorld::Types(peer_b_), std::vector<int32_t>{TQ_REQUEST_FOCUS_REPLY});
  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty());
  EXPECT_EQ(Owner(), kA);
  EXPECT_EQ(Focus_Switch_Pending(), kB);
  EXPECT_EQ(world_.peers.calls, std::vector<std::string>{"event -1~b2~0 0 7 80000006"});

  // Switch_Focus returns 1 when it moved the focus and 0 when it did nothing.
  EXPECT_EQ(Switch_Focus(kA), 0) << "only the waiting client switches";
  wsi_current.decoding_busy = 0;
  EXPECT_EQ(Switch_Focus(kB), 1);
  EXPECT_EQ(Owner(), kB);
  EXPECT_EQ(Focus_Switch_Pending(), 0);
  EXPECT_EQ(ClientWorld::Types(peer_a_), std::vector<int32_t>{TQ_FOCUS_LOST});
  EXPECT_EQ(ClientWorld::Types(peer_b_), std::vector<int32_t>{TQ_FOCUS_GRANTED});
  EXPECT_EQ(Watched(), (std::vector<uint32_t>{kFocusStateTakenAway, kFocusStateGranted}));
  // The first switch used up the pending request, so repeating it has no effect.
  EXPECT_EQ(Switch_Focus(kB), 0);
}

// Decoding is still marked busy at the switch, so the old owner a1 gets a flush event for
// utterance 3, and it has to come before a1 is disabled.
TEST_F(Focus, SwitchWhileStillDecodingFlushesTheOldOwnerFirst) {
  AHasFocus();
  wsi_current.decoding_busy = 1;
  wsi_current.decoding_utterance = 3;
  Send(TQ_REQUEST_FOCUS, b_);
  world_.peers.calls.clear();
  EXPECT_EQ(Switch_Focus(kB), 1);
  EXPECT_EQ(world_.peers.calls,
            (std::vector<std::string>{"event -1~a1~0 1 3 8000000a", "enable a1 -1", "enable b2 0",
                                      "exclusive b2 0"}));
  EXPECT_EQ(Owner(), kB);
}

// The decoder learns from the flush whether the utterance under way stays
// its speaker's (the focus was taken) or the owner let go.
TEST_F(Focus, TheFlushSaysWhetherTheFocusIsTakenOrGivenUp) {
  AHasFocus();
  wsi_current.decoding_busy = 1;
  wsi_current.decoding_utterance = 4;
  Send(TQ_RELEASE_FOCUS, a_);
  EXPECT_TRUE(world_.peers.Called("event -1~a1~0 " + std::to_string(kFocusGivenUp) + " 4 8000000a"));
  // Starts the second half from A as owner with an empty call list, while decoding_busy stays set
  // from the first half.
  AHasFocus();
  Send(TQ_REQUEST_FOCUS, b_);
  // Drops the event noted when the request was queued, leaving the calls of the switch itself.
  world_.peers.calls.clear();
  ASSERT_EQ(Switch_Focus(kB), 1);
  EXPECT_TRUE(world_.peers.Called("event -1~a1~0 " + std::to_string(kFocusTakenAway) + " 4 8000000a"));
}

// A waiting client that releases withdraws its queued request. It gets the release reply, a later
// Switch_Focus finds nothing to do, and A is never disturbed.
TEST_F(Focus, ReleaseBeforeTheSwitchCancelsIt) {
  AHasFocus();
  wsi_current.decoding_busy = 1;
  Send(TQ_REQUEST_FOCUS, b_);
  ClientWorld::Drain(peer_b_);
  Send(TQ_RELEASE_FOCUS, b_);
  EXPECT_EQ(ClientWorld::Types(peer_b_), std::vector<int32_t>{TQ_RELEASE_FOCUS_REPLY});
  EXPECT_EQ(Focus_Switch_Pending(), 0);
  EXPECT_EQ(Switch_Focus(kB), 0);
  EXPECT_EQ(Owner(), kA);
  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty());
}

TEST_F(Focus, ReleaseWithNobodyWaitingForcesTheMicrophoneOff) {
  AHasFocus();
  wsi_clients.records[a_].session_kind = kKindRecognition;
  // Gives A a recording under way, tied to it by application id, handle and kind, so the release
  // has an utterance to end.
  UtteranceInFlight recording;
  recording.appid = kA;
  recording.handle = wsi_clients.records[a_].handle;
  recording.kind = kKindRecognition;
  Begin_Utterance(recording);
  Send(TQ_RELEASE_FOCUS, a_, 6);
  EXPECT_EQ(Utterance_In_Flight(), nullptr) << "the recording ended with the focus";
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 1u) << "no focus-lost for a release";
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_RELEASE_FOCUS_REPLY));
  EXPECT_EQ(got[0]->synch(), 6);
  EXPECT_EQ(Owner(), 0);
  // No owner is written as owner 0 together with handle -1.
  EXPECT_EQ(wsi_clients.header.focus_handle, -1);
  EXPECT_EQ(Watched(), std::vector<uint32_t>{kFocusStateReleased});
  EXPECT_FALSE(Mic_On());
  EXPECT_TRUE(world_.recorder.Called("audio stop timed"));
  EXPECT_TRUE(world_.recorder.Called("mic state 0 1"));
  EXPECT_TRUE(world_.peers.Called("exclusive 0 0"));
}

// The reply is sent even though B had nothing to release, so a client waiting for it is not left
// hanging.
TEST_F(Focus, ReleaseOfAFocusOneDoesNotHaveChangesNothing) {
  AHasFocus();
  Send(TQ_RELEASE_FOCUS, b_);
  EXPECT_EQ(ClientWorld::Types(peer_b_), std::vector<int32_t>{TQ_RELEASE_FOCUS_REPLY});
  EXPECT_EQ(Owner(), kA);
  EXPECT_TRUE(Watched().empty());
}

TEST_F(Focus, ReleaseGoesToTheNavigatorUnlessTheNavigatorReleases) {
  // The navigator receives a released focus without having asked, so B sees a grant with no
  // request reply before it. When B itself releases, the focus must not come straight back to it.
  wsi_clients.header.navigator = kB;
  AHasFocus();
  Send(TQ_RELEASE_FOCUS, a_);
  EXPECT_EQ(Owner(), kB);
  EXPECT_EQ(ClientWorld::Types(peer_b_), std::vector<int32_t>{TQ_FOCUS_GRANTED});
  EXPECT_EQ(Watched(), (std::vector<uint32_t>{kFocusStateReleased, kFocusStateGranted}));

  Send(TQ_RELEASE_FOCUS, b_);
  EXPECT_EQ(Owner(), 0) << "the navigator gives it to nobody";
  EXPECT_EQ(Watched(), std::vector<uint32_t>{kFocusStateReleased});
}

// The flush runs inside the release, so the switch happens in the middle of Release_Focus. The
// release then has to leave the new owner alone, and the watcher sees the focus taken away, not
// released.
TEST_F(Focus, FlushOnReleaseThatCompletesTheQueuedSwitchEndsTheRelease) {
  AHasFocus();
  wsi_current.decoding_busy = 1;
  Send(TQ_REQUEST_FOCUS, b_);
  ClientWorld::Drain(peer_b_);
  // The decoder completes the pending switch while it flushes.
  world_.peers.on_event = [](uint32_t event) {
    // Other events pass through this hook too, so the switch is tied to the flush alone.
    if (event == kFocusFlushEvent) Switch_Focus(Focus_Switch_Pending());
  };
  Send(TQ_RELEASE_FOCUS, a_);
  EXPECT_EQ(Owner(), kB);
  EXPECT_EQ(ClientWorld::Types(peer_b_), std::vector<int32_t>{TQ_FOCUS_GRANTED});
  EXPECT_EQ(Watched(), (std::vector<uint32_t>{kFocusStateTakenAway, kFocusStateGranted}))
      << "one loss and one grant, nothing after the switch";
}

TEST_F(Focus, OwnerThatSavesAudioStopsSavingWhenItLosesTheFocus) {
  struct Case {
    int save_audio;
    bool stops;
  };
  // Value 2 stops both savers. The same value with the high bit 0x10000000 added leaves them
  // running, as does 0.
  for (const Case& c : {Case{0, false}, Case{2, true}, Case{0x10000002, false}}) {
    SCOPED_TRACE(c.save_audio);
    AHasFocus();
    world_.session.setsave_audio(c.save_audio);
    Send(TQ_REQUEST_FOCUS, b_);
    EXPECT_EQ(world_.peers.Called("audio stop saving"), c.stops);
    EXPECT_EQ(world_.peers.Called("decoder stop saving"), c.stops);
    // Leaves the focus free, so that AHasFocus can take it again in the next round and clear the
    // noted calls.
    Send(TQ_RELEASE_FOCUS, b_);
  }
}

TEST_F(Focus, ReducedCpuModeIsLeftBeforeAnyChange) {
  AHasFocus();
  // A is both the focus owner and the client in reduced CPU mode when B's request arrives, and
  // that request ends the mode.
  wsi_clients.header.reduced_cpu_client = kA;
  Send(TQ_REQUEST_FOCUS, b_);
  EXPECT_TRUE(world_.recorder.Called("reduced cpu 178 31 0"));
  // Without clearing, the call from the request would still be found after the release.
  world_.recorder.calls.clear();
  Send(TQ_RELEASE_FOCUS, b_);  // B is not the reduced-CPU client
  EXPECT_FALSE(world_.recorder.Called("reduced cpu 178 31 0"));
}

TEST_F(Focus, GrantToAClientThatHasGoneLeavesNobody) {
  AHasFocus();
  Remove_Focus(0);
  // The microphone is switched on first, so finding it off afterwards shows that the failed grant
  // did it. No record has id 0x999, and the focus ends with nobody.
  Set_Test_Mic(true);
  wsi_clients.records[a_].session_kind = kKindRecognition;
  Grant_Focus(0x999);
  EXPECT_EQ(Owner(), 0);
  EXPECT_FALSE(Mic_On());
  EXPECT_TRUE(world_.peers.Called("exclusive 0 0"));
}

TEST_F(Focus, ExclusiveVocabulariesGoToTheDecoderWithTheFocus) {
  // A grant hands the client's exclusive_vocabs to both peer calls, so 3 stands where other grants
  // in these tests show 0.
  wsi_clients.records[b_].exclusive_vocabs = 3;
  Send(TQ_REQUEST_FOCUS, b_);
  EXPECT_TRUE(world_.peers.Called("enable b2 3"));
  EXPECT_TRUE(world_.peers.Called("exclusive b2 3"));
}

// Focus_Client_Dropped is called directly and A's record stays in the table, which lets A ask
// again in the second half. Dropping the owner hands the focus to the navigator; dropping a waiter
// clears the pending switch and leaves the owner in place.
TEST_F(Focus, LeavingOwnerPassesTheFocusOnAndALeavingWaiterIsForgotten) {
  wsi_clients.header.navigator = kB;
  AHasFocus();
  Focus_Client_Dropped(kA);
  EXPECT_EQ(Owner(), kB);
  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty()) << "no focus-lost to a leaving client";

  wsi_current.decoding_busy = 1;
  Send(TQ_REQUEST_FOCUS, a_);
  ASSERT_EQ(Focus_Switch_Pending(), kA);
  Focus_Client_Dropped(kA);
  EXPECT_EQ(Focus_Switch_Pending(), 0);
  EXPECT_EQ(Owner(), kB);
}

}  // namespace

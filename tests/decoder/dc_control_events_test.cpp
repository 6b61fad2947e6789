#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_control.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "fixtures/log_capture.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "server/clients.h"
#include "decoder/decoder_env.h"
#include "server/client_time.h"
#include "server/focus.h"
#include "server/server_records.h"

// Synchronisation events of clients: at once, queued until the search
// reaches them, or flushing the search.
namespace dc_control_events_test {

using control_fixture::Control;
using control_fixture::kClient;
using control_fixture::kClientId;

constexpr int kUtterance = 7;
constexpr int kHaltFirmup = sync_event::kHalt | sync_event::kFirmup;
constexpr int kContinueFirmup = sync_event::kContinue | sync_event::kFirmup;
constexpr int kContinueFlush = sync_event::kContinue | sync_event::kFlush;

class Events : public Control {
 protected:
  void SetUp() override {
    Control::SetUp();
    if (HasFatalFailure()) return;
    levels_.Set(Logfile::ENG, 1);
    levels_.Set(Logfile::SRCH, 1);
  }
  void MicOn(int utterance) { ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", utterance), 0); }
  // The queued events as "id:utterance:time".
  static std::vector<std::string> Queue() {
    std::vector<std::string> out;
    for (const sync_event* e = deco_parms.events; e != nullptr; e = e->next)
      out.push_back(std::to_string(e->id) + ":" + std::to_string(e->utterance) + ":" + std::to_string(e->time));
    return out;
  }
  // "Now" is frames after microphone on at the session's 10 ms a frame.
  void Now(int frame) {
    wsi_parms.client_time_base = 5000;
    env_.client_ms = 5000 + static_cast<uint32_t>(frame) * 10u;
  }
  fixtures::LogCapture log_;
};

TEST_F(Events, EventOfAnEarlierUtteranceSynchronisesAtOnce) {
  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x11, kUtterance - 1, 40, kHaltFirmup), 0);
  EXPECT_TRUE(fixtures::Traced(log_, "Event-Notify: 0x11 (5) at 6: 40 ... immediate synch")) << fixtures::Dump(log_);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(Clients.Running(), 0) << "halted";
}

TEST_F(Events, EventOfTheCurrentUtteranceWhileIdleSynchronisesAtOnce) {
  deco_parms.utterance = kUtterance;
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x12, kUtterance, 40, kContinueFirmup), 0);
  EXPECT_TRUE(fixtures::Traced(log_, "... immediate synch")) << fixtures::Dump(log_);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(Clients.Running(), 1) << "the client goes on";
}

TEST_F(Events, FirmupEventOfALaterUtteranceWaitsUntilReached) {
  // Idle: it waits with no time.
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x13, kUtterance, 40, kContinueFirmup), 0);
  EXPECT_TRUE(fixtures::Traced(log_, "Event-notify: 0x13 Continue Firmup (opts: 6) at 7: 2147483647 ... queued"))
      << fixtures::Dump(log_);
  EXPECT_EQ(Queue(), std::vector<std::string>{"19:7:2147483647"});
  // Decoding: it waits for its frame.
  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x14, kUtterance, 40, kHaltFirmup), 0);
  EXPECT_EQ(Queue(), (std::vector<std::string>{"20:7:40", "19:7:2147483647"}));
  EXPECT_EQ(Check_Events(kUtterance, 39), 0);
  EXPECT_EQ(Queue().size(), 2u);
  log_.clear();
  EXPECT_EQ(Check_Events(kUtterance, 40), 1) << "it halted its client";
  EXPECT_TRUE(fixtures::Traced(log_, "Event-sync: 0x14 Halt Firmup (opts: 5) at 7: 40")) << fixtures::Dump(log_);
  EXPECT_EQ(Clients.Running(), 0);
  EXPECT_EQ(Queue(), std::vector<std::string>{"19:7:2147483647"});
  // The end of the utterance runs what is left.
  EXPECT_EQ(Check_Events(kUtterance, INT_MAX), 0);
  EXPECT_TRUE(Queue().empty());
}

TEST_F(Events, FlushIntoTheFutureIsCutToNow) {
  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
  task_.labels.startUtterance();
  dc_driver.waiting_for_iteration = 0;
  Now(50);
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x15, kUtterance, 90, kContinueFlush), 0);
  EXPECT_TRUE(fixtures::Traced(
      log_, "WARNING:  An event cannot flush into the future, id 0x15  uttno 7  time 90  current time 50"))
      << fixtures::Dump(log_);
  EXPECT_TRUE(fixtures::Traced(log_, "\t... firming up at flush ...")) << fixtures::Dump(log_);
  EXPECT_TRUE(fixtures::Traced(log_, "\t... jump from 0 to 50 after sel")) << fixtures::Dump(log_);
  const bndy& b = dc_path_record.stk->bndy;
  EXPECT_EQ(b.mlb, 50);
  EXPECT_EQ(b.lb, 50);
  EXPECT_EQ(b.silence, 1);
  EXPECT_EQ(dc_driver.in_silence, 1);
  EXPECT_EQ(task_.labels.queryAlarm(), 75);
  EXPECT_EQ(deco_parms.state, kDecoderDecoding);
  EXPECT_EQ(Clients.Running(), 1);
}

// With the process's own clocks: "now" is read on the clock the
// microphone-on time base came from, so a flush ahead of the audio is cut
// back to it instead of jumping over the audio in between.
TEST_F(Events, FlushIntoTheFutureIsCutToNowOnTheProcessClocks) {
  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
  task_.labels.startUtterance();
  dc_driver.waiting_for_iteration = 0;
  DecoderEnv* fake = InstallDecoderEnv(nullptr);
  // The microphone went on half a second (50 frames) ago.
  wsi_parms.client_time_base = GetCurrentTime() - 500u;
  const int rc = DC_Dir.Event_Notify(kClientId, 0x18, kUtterance, 90, kContinueFlush);
  InstallDecoderEnv(fake);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(fixtures::Traced(
      log_, "WARNING:  An event cannot flush into the future, id 0x18  uttno 7  time 90"))
      << fixtures::Dump(log_);
  const bndy& b = dc_path_record.stk->bndy;
  EXPECT_GE(b.mlb, 50);
  EXPECT_LE(b.mlb, 52) << "a clock tick or two may pass";
}

TEST_F(Events, FlushNeverJumpsBackBeforeTheBoundary) {
  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
  dc_path_record.stk->bndy.mlb = dc_path_record.stk->bndy.lb = 30;
  Now(50);
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x16, kUtterance, 20, kContinueFlush), 0);
  EXPECT_TRUE(fixtures::Traced(log_, "\t... jump back?? 20 < 30")) << fixtures::Dump(log_);
  EXPECT_EQ(dc_path_record.stk->bndy.mlb, 30);
  EXPECT_EQ(task_.labels.queryAlarm(), 0) << "a start-iteration is outstanding";
}

TEST_F(Events, FlushWhileStoppingEndsTheUtterance) {
  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
  ASSERT_EQ(DC_Dir.Stop_Decoding(nullptr), 0);
  Now(10);
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x17, kUtterance, 10, sync_event::kHalt | sync_event::kFlush), 0);
  EXPECT_TRUE(fixtures::Traced(log_, "\t... firming up at flush ... eou")) << fixtures::Dump(log_);
  EXPECT_EQ(deco_parms.state, kDecoderIdle);
  EXPECT_EQ(dc_driver.waiting_for_iteration, 0);
  EXPECT_EQ(Clients.Running(), 0);
  // The start-iteration still on its way finds nothing to do.
  log_.clear();
  Start_Iteration(nullptr);
  EXPECT_TRUE(fixtures::Traced(log_, "Cancelled Start-Iteration msg")) << fixtures::Dump(log_);
}

// A focus move flushes what the speaker said so far: never ahead of the
// search, and while stopping without ending the utterance, whose labels
// are still to be decoded for its speaker.
TEST_F(Events, FocusFlushStaysWhereTheSearchIs) {
  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
  task_.labels.startUtterance();
  dc_driver.waiting_for_iteration = 0;
  dc_path_record.stk->bndy.mlb = dc_path_record.stk->bndy.lb = 30;
  Now(50);
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0, kUtterance, 50, static_cast<int>(kFocusFlushEvent)), 0);
  EXPECT_TRUE(fixtures::Traced(log_, "\t... jump from 30 to 30 after sel")) << fixtures::Dump(log_);
  EXPECT_EQ(dc_path_record.stk->bndy.mlb, 30);
  EXPECT_EQ(task_.labels.queryAlarm(), 55);
  EXPECT_EQ(deco_parms.state, kDecoderDecoding);
}

// While stopping, the flush of a focus given up ends the utterance as any
// flush does; when another client takes the focus the utterance goes on.
TEST_F(Events, FocusFlushWhileStoppingEndsTheUtteranceOnlyWhenGivenUp) {
  struct Case {
    const char* what;
    int reason;
    int state_after;
  };
  const Case cases[] = {
      {"given up", kFocusGivenUp, kDecoderIdle},
      {"taken away", kFocusTakenAway, kDecoderStopping},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
    dc_path_record.stk->bndy.mlb = dc_path_record.stk->bndy.lb = 30;
    ASSERT_EQ(DC_Dir.Stop_Decoding(nullptr), 0);
    // Every label is in.
    deco_parms.more_labels = 0;
    dc_driver.waiting_for_iteration = 0;
    Now(80);
    log_.clear();
    ASSERT_EQ(DC_Dir.Event_Notify(kClientId, c.reason, kUtterance, 80, static_cast<int>(kFocusFlushEvent)), 0);
    EXPECT_EQ(deco_parms.state, c.state_after);
    EXPECT_EQ(fixtures::Traced(log_, "uttn-complete"), c.state_after == kDecoderIdle) << fixtures::Dump(log_);
    if (c.state_after != kDecoderIdle) {
      EXPECT_TRUE(fixtures::Traced(log_, "\t... jump from 30 to 30 after sel")) << fixtures::Dump(log_);
      EXPECT_EQ(task_.labels.queryAlarm(), 0) << "no alert comes after the last labels";
      Send_EOU();
    }
  }
}

// A request of a client as the router hands it over.
SpchMsgPtr Request(int32_t type, int appid) {
  SpchMsgPtr m = make_spch_msg_with_data_area(0);
  std::memcpy(m->bytes(), kMsgMagic, sizeof kMsgMagic);
  m->SetU32(msg_hdr::kLength, kMsgHeaderSize);
  m->SetU32(msg_hdr::kType, static_cast<uint32_t>(type));
  m->SetU32(msg_hdr::kAppid, static_cast<uint32_t>(appid));
  m->SetI16(msg_hdr::kSynch, 1);
  return m;
}

TEST_F(Events, MicOnWhileDecodingEndsTheOldUtteranceAndDropsWhatIsLeft) {
  // Another client waits for the focus: a switch event moves it at the end
  // of the utterance, and that stops the events behind it.
  constexpr int kOther = 6;
  int other_peer = -1;
  ASSERT_GE(harness_.AddClient(kOther, &other_peer), 0);
  Grant_Focus(kClient);
  wsi_current.decoding_busy = 1;
  SpchMsgPtr request = Request(TQ_REQUEST_FOCUS, kOther);
  Request_Focus(request.get());
  wsi_current.decoding_busy = 0;
  ASSERT_EQ(Focus_Switch_Pending(), kOther);
  ASSERT_EQ(DC_Dir.Event_Notify("-1~6~0", 0x21, kUtterance, 0, static_cast<int>(kFocusSwitchEvent)), 0);
  ASSERT_EQ(DC_Dir.Event_Notify(kClientId, 0x22, kUtterance, 0, kContinueFirmup), 0);
  ASSERT_EQ(Queue(), (std::vector<std::string>{"33:7:2147483647", "34:7:2147483647"}));

  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance));
  EXPECT_EQ(Queue().size(), 2u) << "nothing of this utterance is dropped";
  log_.clear();
  ASSERT_NO_FATAL_FAILURE(MicOn(kUtterance + 1));
  const std::vector<std::string> lines = log_.texts();
  auto at = [&lines](const std::string& needle) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  const int flush = at("Mic-on: flush previous uttn 7");
  const int complete = at("!MSG->WS -1~5~0 uttn-complete");
  const int orphan = at("ORPHAN EVENT: id 0x22  uttno 7  time 2147483647  halt 0");
  ASSERT_GE(flush, 0) << fixtures::Dump(log_);
  EXPECT_GT(complete, flush) << fixtures::Dump(log_);
  EXPECT_GT(orphan, complete) << fixtures::Dump(log_);
  EXPECT_EQ(wsi_clients.header.focus_owner, kOther) << "the switch was made";
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(deco_parms.state, kDecoderDecoding);
  EXPECT_EQ(deco_parms.utterance, kUtterance + 1);
}

}  // namespace dc_control_events_test

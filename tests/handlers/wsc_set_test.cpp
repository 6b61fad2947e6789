// Engine settings by number: the item table, the gates, the notices and
// the audio sink path.
#include "handlers/wsc_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_send.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "handlers/wsc_reco.h"
#include "handlers/wsc_set_items.h"
#include "protocol/conn_table.h"
#include "protocol/db_msgs.h"
#include "protocol/notify_msgs.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/focus.h"
#include "server/handler_side.h"
#include "server/notify_groups.h"
#include "settings_test_util.h"
#include "standins/test_mic.h"
#include "vocab/bsi_direct.h"

namespace wsc_set_test {

using handler_test::Request;
using handler_test::World;
using settings_test::FakeSettingsBackEnd;
using settings_test::InstalledSettingsBackEnd;
using settings_test::ScriptedFrontEnd;

constexpr int kApp = 0x41;
constexpr int kOther = 0x42;
constexpr int16_t kSynch = 9;

// rc, item and value come from the reply itself. The lists keep arrival order, so a test can check
// that notices follow the reply.
struct ItemAnswer {
  int rc = -1;
  int item = -1;
  int32_t value = -1;
  std::vector<uint32_t> types;   // every message the requester got, in order
  std::vector<uint32_t> states;  // the TQ_ENGINE_STATE states among them
};

// One recognition client, a fake back end that writes down the calls reaching the decoder and the
// audio driver, and a recorder for engine state notices. Most tests send one item through
// SetItem() or QueryItem() and then compare the reply with these two lists.
class SettingsItems : public ::testing::Test {
 protected:
  void SetUp() override {
    me_ = w_.Attach(kApp, kStateRecognition);
    w_.clients.session.setUserId("ann");
    w_.clients.session.setEnrollId("e1");
  }

  // A negative n means the fixture's own client. The request carries the app id of the chosen
  // record, so a test can ask on behalf of a second client. The value is written only for a set.
  ItemAnswer Ask(int32_t type, int16_t item, int32_t value = 0, int n = -1) {
    if (n < 0) n = me_;
    w_.Send(n);
    Request q(type, w_.Record(n).appid, kSynch);
    q.I16(tq_item_msg::kItem, item);
    if (type == TQ_SET) q.I32(tq_item_msg::kValue, value);
    if (type == TQ_SET)
      Set(q.get());
    else
      Query(q.get());
    ItemAnswer a;
    // One request may bring a reply and several notices. Engine states are collected apart, the
    // first other message is taken as the reply, and later ones such as a microphone state are
    // seen only in types.
    for (const SpchMsgPtr& m : w_.Replies(n)) {
      a.types.push_back(m->type());
      if (m->type() == static_cast<uint32_t>(TQ_ENGINE_STATE)) {
        a.states.push_back(m->U32(tq_engine_state_msg::kState));
        continue;
      }
      if (a.rc != -1) continue;
      a.rc = m->rc();
      EXPECT_EQ(m->synch(), kSynch);
      EXPECT_EQ(TqGetItemValue(m.get(), &a.item, &a.value), 0);
    }
    return a;
  }
  ItemAnswer SetItem(int16_t item, int32_t value, int n = -1) {
    return Ask(TQ_SET, item, value, n);
  }
  ItemAnswer QueryItem(int16_t item, int n = -1) { return Ask(TQ_QUERY, item, 0, n); }

  std::vector<std::string>& Recorded() { return w_.clients.recorder.calls; }

  World w_;
  FakeSettingsBackEnd back_;
  // Comes after back_ so that it is taken down before the fake it points to.
  InstalledSettingsBackEnd installed_{&back_};
  int me_ = -1;
};

// An odd value is stored as 14, so 3 becomes 14 while 6 stays 6. Of a larger value the low 16 bits
// are kept: 0x12346 becomes 0x2346.
TEST_F(SettingsItems, SaveAudioKeepsOddValuesAs14AndNeedsASession) {
  struct Case {
    int32_t state;
    int32_t value;
    int rc;
    int flags;
  };
  const Case cases[] = {
      {kStateRecognition, 3, 0, 14},
      {kStateRecognition, 6, 0, 6},
      {kStateEnrollment, 0x12346, 0, 0x2346},
      {kStateTrainingStarted, 6, TQ_RC_NOT_VALID_REQUEST, 77},
      {kStateAttached, 6, TQ_RC_NOT_VALID_REQUEST, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    w_.Record(me_).session_kind = c.state;
    // 77 is a marker that no row sets, so a refused request shows up as an unchanged 77.
    w_.clients.session.setsave_audio(77);
    ItemAnswer a = SetItem(TQ_SAVE_AUDIO, c.value);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.item, TQ_SAVE_AUDIO);
    // The reply repeats the requested value, not the stored one: setting 3 answers 3 although the
    // session now holds 14.
    EXPECT_EQ(a.value, c.value);
    EXPECT_EQ(w_.clients.session.getsave_audio(), c.flags);
    if (c.rc == 0) {
      EXPECT_EQ(w_.clients.session.getasked_save_audio(), c.flags);
    }
    // The query looks no client up.
    ItemAnswer q = QueryItem(TQ_SAVE_AUDIO);
    EXPECT_EQ(q.rc, 0);
    EXPECT_EQ(q.value, c.flags);
  }
}

TEST_F(SettingsItems, ItemsWithoutAnOwnerAnswerAsTheirRowSays) {
  struct Case {
    int32_t type;
    int16_t item;
    int rc;
    int32_t value;
  };
  // A set answers with the value it was sent, even when refused; a refused query answers 0. Every
  // request below passes 5, but Ask() leaves it out of a query, so a 5 can only come back from a
  // set.
  const Case cases[] = {
      {TQ_SET, kSettingItemNoOp, 0, 5},
      {TQ_QUERY, kSettingItemNoOp, TQ_RC_NOT_VALID_REQUEST, 0},
      {TQ_SET, TQ_AVAILABLE_AUDIO_DEVICES, TQ_RC_NOT_VALID_REQUEST, 5},
      {TQ_SET, 19, TQ_RC_NOT_VALID_REQUEST, 5},
      {TQ_QUERY, 19, TQ_RC_NOT_VALID_REQUEST, 0},
      {TQ_QUERY, 999, TQ_RC_NOT_VALID_REQUEST, 0},
      {TQ_QUERY, TQ_RELOAD_ACOUSTICS, TQ_RC_NOT_VALID_REQUEST, 0},
      {TQ_QUERY, TQ_CANCEL_TRAINING, TQ_RC_NOT_VALID_REQUEST, 0},
      {TQ_QUERY, TQ_DYNAMIC_ADAPTATION, TQ_RC_NOT_VALID_REQUEST, 0},
      {TQ_QUERY, TQ_RESET_TEMP_POOL, TQ_RC_NOT_VALID_REQUEST, 0},
      // The user defaults' fixed audio answers.
      {TQ_QUERY, TQ_AUDIO_INPUT_MODE, 0, 1},
      {TQ_QUERY, TQ_AUDIO_DEVICE, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " item " + std::to_string(c.item));
    ItemAnswer a = Ask(c.type, c.item, 5);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.item, c.item);
    EXPECT_EQ(a.value, c.value);
  }
  // None of these items may reach the decoder or the audio driver, whatever the answer.
  EXPECT_TRUE(back_.calls.empty());
}

TEST_F(SettingsItems, AFieldThatDoesNotReadIsAnsweredWith111) {
  for (int32_t type : {TQ_SET, TQ_QUERY}) {
    Request q(type, kApp, kSynch);
    // Ends the message one byte into the 16-bit item, so the item can't be read. The handler still
    // has to answer, with zeros for both fields.
    q.CutAt(tq_item_msg::kItem + 1);
    if (type == TQ_SET) {
      Set(q.get());
    } else {
      Query(q.get());
    }
    SpchMsgPtr reply = w_.OneReply(me_);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_BAD_VALUE);
    // Starts at -1 so that the zero checked below must have come from the reply.
    int item = -1;
    int32_t value = -1;
    EXPECT_EQ(TqGetItemValue(reply.get(), &item, &value), 0);
    EXPECT_EQ(item, 0);
    EXPECT_EQ(value, 0);
  }
}

TEST_F(SettingsItems, SetLogsTheRequestWithTheItemName) {
  fixtures::TraceLevels levels;
  // The request lines are traced only at this level, so it is raised before the first set. An item
  // without a name is logged by its number, here 105.
  levels.Set(Logfile::WSI, 1);
  SetItem(TQ_SAVE_ALL, 1);
  SetItem(kSettingItemNoOp, 2);
  EXPECT_TRUE(fixtures::Traced(w_.log, "Request to set TQ_SAVE_ALL, value 1"));
  EXPECT_TRUE(fixtures::Traced(w_.log, "Request to set (item 105), value 2"));
}

// Milliseconds are limited to 100 to 10000 and then turned into frames. At 10 ms a frame, 50 is
// raised to 100 and sent as 10 frames, and 20000 is cut to 10000 and sent as 1000.
TEST_F(SettingsItems, CommandTimeoutsGoToTheDecoderInFrames) {
  struct Case {
    int16_t item;
    int32_t ms;
    int32_t replied;
    int frames;
  };
  // 10 ms per frame in the test's session.
  const Case cases[] = {
      {TQ_UNAMBIGUOUS_COMMAND_PHRASE_TIMEOUT, 50, 100, 10},
      {TQ_UNAMBIGUOUS_COMMAND_PHRASE_TIMEOUT, 20000, 10000, 1000},
      {TQ_COMMAND_PHRASE_TIMEOUT, 257, 257, 26},
      {TQ_TEXT_PHRASE_TIMEOUT, -5, 100, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    back_.calls.clear();
    Recorded().clear();
    ItemAnswer a = SetItem(c.item, c.ms);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.value, c.replied);
    EXPECT_EQ(back_.calls, std::vector<std::string>{"dc set " + std::to_string(c.item) + " " +
                                                    std::to_string(c.frames)});
    EXPECT_EQ(Recorded(), std::vector<std::string>{"engine state 0 9 0"});
    ItemAnswer q = QueryItem(c.item);
    EXPECT_EQ(q.rc, 0);
    // The query works back from frames, so it can differ from the reply to the set: 257 ms is
    // answered as 257, sent as 26 frames and read back as 260.
    EXPECT_EQ(q.value, c.frames * 10);
  }
}

// With a frame length of 0 there is no frame count to compute, so the request is refused before
// the decoder or any client hears of it.
TEST_F(SettingsItems, TimeoutWithoutFrameLengthIsRefusedNotDivided) {
  w_.clients.session.setmsecs_per_frame(0.0);
  ItemAnswer a = SetItem(TQ_COMMAND_PHRASE_TIMEOUT, 500);
  EXPECT_EQ(a.rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_TRUE(back_.calls.empty());
  EXPECT_TRUE(Recorded().empty());
}

// The decoder's return code becomes the reply's, and the notice of changed parameters goes out
// only when the decoder accepted.
TEST_F(SettingsItems, DecoderItemsPassThroughAndTellOfChangedParameters) {
  ItemAnswer a = SetItem(TQ_SCORE_TO_RETURN, 2);
  EXPECT_EQ(a.rc, 0);
  EXPECT_TRUE(back_.Called("dc set 48 2"));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"engine state 0 9 0"});
  ItemAnswer q = QueryItem(TQ_SCORE_TO_RETURN);
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.value, 2);

  Recorded().clear();
  back_.decoder_set_rc = TQ_RC_NOT_VALID_REQUEST;
  a = SetItem(TQ_FAVOUR_COMPLETE_PATH, 1);
  EXPECT_EQ(a.rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_TRUE(Recorded().empty());

  // A client after its enrollment ended fails gate A.
  w_.Record(me_).session_kind = kStateTrainingStarted;
  // Emptied so that the check below proves that both requests were stopped before the back end,
  // not refused by it.
  back_.calls.clear();
  EXPECT_EQ(SetItem(TQ_RECO_PHONETIC_PRONUNCIATIONS, 1).rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(QueryItem(TQ_RECO_PHONETIC_PRONUNCIATIONS).rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_TRUE(back_.calls.empty());
}

// Values are limited rather than refused, so -4 becomes 0 and 250 becomes 100, and the reply tells
// the client what was used.
TEST_F(SettingsItems, PhraseAlternativesAreLimitedTo0To100) {
  for (auto [value, depth] : {std::pair{-4, 0}, {40, 40}, {250, 100}}) {
    ItemAnswer a = SetItem(TQ_PHRASE_ALTERNATIVES, value);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.value, depth);
    EXPECT_EQ(back_.nbest, depth);
    EXPECT_EQ(QueryItem(TQ_PHRASE_ALTERNATIVES).value, depth);
  }
  w_.Record(me_).session_kind = kStateAttached;
  EXPECT_EQ(SetItem(TQ_PHRASE_ALTERNATIVES, 3).rc, TQ_RC_NOT_VALID_REQUEST);
  // Still 100 from the last pass of the loop: the refused request didn't touch the depth.
  EXPECT_EQ(back_.nbest, 100);
}

TEST_F(SettingsItems, FrontEndItemsNeedAFrontEnd) {
  // Without a front end in the session, each of these items is answered with TQ_RC_BAD_AP, for
  // query and set alike.
  EXPECT_EQ(SetItem(TQ_SILENCE_DETECTION, 1).rc, TQ_RC_BAD_AP);
  EXPECT_EQ(QueryItem(TQ_SILENCE_DETECTION).rc, TQ_RC_BAD_AP);
  EXPECT_EQ(SetItem(TQ_DYNAMIC_ADAPTATION, 1).rc, TQ_RC_BAD_AP);
  EXPECT_EQ(SetItem(TQ_RELOAD_ACOUSTICS, 1).rc, TQ_RC_BAD_AP);

  ScriptedFrontEnd front_end;
  // An unusual code, to show that the reload's own result is passed on to the client unchanged.
  front_end.reload_rc = 47;
  w_.clients.session.setLabel_Source(&front_end);
  EXPECT_EQ(SetItem(TQ_SILENCE_DETECTION, 2).rc, 0);
  ItemAnswer q = QueryItem(TQ_SILENCE_DETECTION);
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.value, 2);
  EXPECT_EQ(SetItem(TQ_DYNAMIC_ADAPTATION, 1).rc, 0);
  EXPECT_EQ(SetItem(TQ_RELOAD_ACOUSTICS, 3).rc, 47);
  EXPECT_EQ(front_end.calls, (std::vector<std::string>{"silence 2", "mllr 1", "reload 38 3"}));
  // front_end is local and dies before the session does, so the pointer must be cleared here.
  w_.clients.session.setLabel_Source(nullptr);
}

// The items differ in who may set them: a client with a session, the focus owner, or any attached
// client. Queries are looser, as the second client may read the firm-up mode that it couldn't set.
TEST_F(SettingsItems, ServerSettingsAndTheirGates) {
  const int other = w_.Attach(kOther, kStateAttached);
  // Save-all needs a session; the delay needs no client at all.
  EXPECT_EQ(SetItem(TQ_SAVE_ALL, 7, other).rc, TQ_RC_NOT_VALID_REQUEST);
  // Unchanged at 1 after the attached client's refused request for 7.
  EXPECT_EQ(wsi_parms.save_all, 1);
  EXPECT_EQ(SetItem(TQ_SAVE_ALL, 0).rc, 0);
  EXPECT_EQ(QueryItem(TQ_SAVE_ALL).value, 0);
  EXPECT_EQ(SetItem(TQ_DELAY_EXIT, -1, other).rc, 0);
  EXPECT_EQ(wsi_parms.autokill_seconds, -1);
  EXPECT_EQ(QueryItem(TQ_DELAY_EXIT, other).value, -1);
  // Immediate firm-up only from the focus owner.
  const int32_t firmup = QuickFirmup;
  EXPECT_EQ(SetItem(TQ_IMMEDIATE_FIRMUP_MODE, 1).rc, TQ_RC_NOT_VALID_REQUEST);
  wsi_clients.header.focus_owner = kApp;
  EXPECT_EQ(SetItem(TQ_IMMEDIATE_FIRMUP_MODE, 1).rc, 0);
  EXPECT_EQ(QuickFirmup, 1);
  EXPECT_EQ(QueryItem(TQ_IMMEDIATE_FIRMUP_MODE, other).value, 1);
  QuickFirmup = firmup;
  // The connection's own values, for any attached client.
  EXPECT_EQ(SetItem(TQ_CONNECTION_ID, 1234, other).rc, 0);
  EXPECT_EQ(QueryItem(TQ_CONNECTION_ID, other).value, 1234);
  EXPECT_EQ(SetItem(TQ_PM_ENABLE, 1, other).rc, 0);
  EXPECT_EQ(QueryItem(TQ_PM_ENABLE, other).value, 1);
}

TEST_F(SettingsItems, AudioItemsGoToTheDriver) {
  EXPECT_EQ(SetItem(TQ_AUDIO_INPUT_GAIN, 30).rc, 0);
  // The driver's own error isn't passed on: the client sees TQ_RC_NOT_VALID_REQUEST. The refused
  // set still appears among the calls below, since the driver had to be asked.
  back_.audio_set_rc = TQ_RC_BAD_AUDIO;
  EXPECT_EQ(SetItem(TQ_AUDIO_DEVICE, 2).rc, TQ_RC_NOT_VALID_REQUEST);
  back_.audio_value = 5;
  ItemAnswer q = QueryItem(TQ_AUDIO_CONFIGURATION);
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.value, 5);
  EXPECT_EQ(back_.calls, (std::vector<std::string>{"pap set 3 30", "pap set 8 2", "pap query 10"}));
}

// With no service both set and query are refused. With a service that can't build words the set is
// still refused, but the query succeeds and answers 0.
TEST_F(SettingsItems, BaseformItemsUseTheSessionsService) {
  EXPECT_EQ(SetItem(TQ_ALLOW_AUTO_ADDWORD, 1).rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(QueryItem(TQ_ALLOW_AUTO_ADDWORD).rc, TQ_RC_NOT_VALID_REQUEST);
  // A service without an add-word builder cannot add words by itself.
  BSI_Direct baseforms;
  w_.clients.session.setBSI_Dir(&baseforms);
  EXPECT_EQ(SetItem(TQ_ALLOW_AUTO_ADDWORD, 1).rc, TQ_RC_NOT_VALID_REQUEST);
  ItemAnswer q = QueryItem(TQ_ALLOW_AUTO_ADDWORD);
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.value, 0);
  // The temporary pool only for the focus owner, and only when there is one.
  EXPECT_EQ(SetItem(TQ_RESET_TEMP_POOL, 0).rc, TQ_RC_NOT_VALID_REQUEST);
  // The client now owns the focus, so the second refusal comes from the missing pool and not from
  // the gate.
  wsi_clients.header.focus_owner = kApp;
  EXPECT_EQ(SetItem(TQ_RESET_TEMP_POOL, 0).rc, TQ_RC_NOT_VALID_REQUEST);
  // The service is local to this test, so the session has to drop it before it goes out of scope.
  w_.clients.session.setBSI_Dir(nullptr);
}

// The four notices follow even when the registration itself is refused as a duplicate or as not
// present. The first is 3 while a client has reduced the CPU and 2 otherwise. The second is 6, 4
// or 5 for an exclusive state of 0, 1 or 2. The last two are the same in every row.
TEST_F(SettingsItems, EngineStateRegistrationAlwaysBringsFourNotices) {
  struct Case {
    int32_t value;
    int32_t reduced;
    int32_t exclusive;
    int rc;
    std::vector<uint32_t> states;
  };
  // The order of the rows matters, as the registration carries over: the second row repeats the
  // first and finds it present, the fourth removes what the third has already removed.
  const std::vector<Case> cases = {
      {1, 0, 0, 0, {2, 6, 14, 1}},
      {1, 0, 0, TQ_RC_EXISTS_IN_NOTIFY, {2, 6, 14, 1}},
      {0, kOther, 2, 0, {3, 5, 14, 1}},
      {0, 0, 1, TQ_RC_NOT_IN_NOTIFY, {2, 4, 14, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    wsi_clients.header.reduced_cpu_client = c.reduced;
    wsi_parms.exclusive_vocabularies = c.exclusive;
    ItemAnswer a = SetItem(TQ_NOTIFY_ENGINE_STATE, c.value);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.states, c.states);
    // One reply and four engine states; the reply has to come first.
    ASSERT_EQ(a.types.size(), 5u);
    EXPECT_EQ(a.types[0], static_cast<uint32_t>(TQ_SET_REPLY));
  }
}

TEST_F(SettingsItems, OtherRegistrationsFollowTheirReplyWithTheirState) {
  Set_Test_Mic(true);
  wsi_parms.client_time_base = 1234;
  ItemAnswer a = SetItem(TQ_NOTIFY_MIC_STATE, 1);
  ASSERT_EQ(a.types.size(), 2u);
  EXPECT_EQ(a.types[1], static_cast<uint32_t>(TQ_MIC_STATE));
  EXPECT_EQ(QueryItem(TQ_NOTIFY_MIC_STATE).value, 1);

  // The focus state only while somebody holds the focus.
  a = SetItem(TQ_NOTIFY_FOCUS_STATE, 1);
  EXPECT_EQ(a.types, std::vector<uint32_t>{TQ_SET_REPLY});
  wsi_clients.header.focus_owner = kApp;
  a = SetItem(TQ_NOTIFY_FOCUS_STATE, 0);
  // Removing the registration also brings the focus state, so the notice depends on there being an
  // owner and not on the value.
  EXPECT_EQ(a.types, (std::vector<uint32_t>{TQ_SET_REPLY, TQ_FOCUS_STATE}));

  // Audio levels: the driver learns whether anybody listens.
  SetItem(TQ_NOTIFY_AUDIO_LEVEL, 1);
  SetItem(TQ_NOTIFY_AUDIO_LEVEL, 0);
  // The driver is told 1 once the first listener registers and 0 once the last one is gone.
  EXPECT_EQ(back_.calls, (std::vector<std::string>{"pap set 12 1", "pap set 12 0"}));
}

// Entering and leaving are mirror images: the audio driver is told first on the way in and last on
// the way out. Entering twice, or leaving when not reduced, is refused.
TEST_F(SettingsItems, ReducedCpuModeOnlyFromTheFocusOwnerAndOnlyOnce) {
  EXPECT_EQ(SetItem(TQ_REDUCED_CPU_MODE, 1).rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_TRUE(back_.calls.empty());

  wsi_clients.header.focus_owner = kApp;
  // With exclusive vocabularies on, the decoder call carries 3 while the CPU is reduced and goes
  // back to 1 afterwards, so leaving the mode must not lose the exclusive setting.
  w_.Record(me_).exclusive_vocabs = 1;
  EXPECT_EQ(SetItem(TQ_REDUCED_CPU_MODE, 4).rc, 0);
  EXPECT_EQ(wsi_clients.header.reduced_cpu_client, kApp);
  EXPECT_EQ(back_.calls,
            (std::vector<std::string>{"pap set 31 4", "dc enable " + std::to_string(kApp) + " 3"}));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"engine state 0 3 0"});
  // Already reduced.
  EXPECT_EQ(SetItem(TQ_REDUCED_CPU_MODE, 2).rc, TQ_RC_NOT_VALID_REQUEST);

  back_.calls.clear();
  Recorded().clear();
  EXPECT_EQ(SetItem(TQ_REDUCED_CPU_MODE, 0).rc, 0);
  EXPECT_EQ(wsi_clients.header.reduced_cpu_client, 0);
  EXPECT_EQ(back_.calls,
            (std::vector<std::string>{"dc enable " + std::to_string(kApp) + " 1", "pap set 31 0"}));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"engine state 0 2 0"});
  EXPECT_EQ(SetItem(TQ_REDUCED_CPU_MODE, 0).rc, TQ_RC_NOT_VALID_REQUEST);
}

// The client that leaves isn't the one recorded, so the decoder gets no enable call. The mode is
// still cleared, the driver still told and the notice still sent.
TEST_F(SettingsItems, LeavingReducedCpuModeForAnotherClientOnlyClearsIt) {
  wsi_clients.header.reduced_cpu_client = kApp;
  Exit_Reduced_CPU_Mode(kOther, TQ_REDUCED_CPU_MODE, 0);
  EXPECT_EQ(wsi_clients.header.reduced_cpu_client, 0);
  EXPECT_EQ(back_.calls, std::vector<std::string>{"pap set 31 0"});
  EXPECT_EQ(Recorded(), std::vector<std::string>{"engine state 0 2 0"});
}

// The flag is kept in the client's record at once, but without the focus it has no effect yet: the
// query still answers 0.
TEST_F(SettingsItems, ExclusiveVocabulariesTellTheDecoderOnlyForTheFocusOwner) {
  EXPECT_EQ(SetItem(TQ_ENABLE_EXCLUSIVE_VOCABS, 1).rc, 0);
  EXPECT_EQ(w_.Record(me_).exclusive_vocabs, 1);
  EXPECT_TRUE(back_.calls.empty());
  EXPECT_EQ(QueryItem(TQ_ENABLE_EXCLUSIVE_VOCABS).value, 0);

  wsi_clients.header.focus_owner = kApp;
  // The flag is already 1 from before. Setting it again must still reach the decoder now that the
  // client owns the focus.
  EXPECT_EQ(SetItem(TQ_ENABLE_EXCLUSIVE_VOCABS, 1).rc, 0);
  EXPECT_EQ(back_.calls, std::vector<std::string>{"dc enable " + std::to_string(kApp) + " 1"});
  EXPECT_EQ(Recorded(), std::vector<std::string>{"engine state 0 5 0"});
  EXPECT_EQ(QueryItem(TQ_ENABLE_EXCLUSIVE_VOCABS).value, 2);
}

// The state is 1 when the navigator is exclusive, 2 for any other client and 0 when the flag is 0.
// A notice goes out only when this state changes, with 4, 5 and 6 for states 1, 2 and 0.
TEST_F(SettingsItems, ExclusiveStateChangesAreToldOnce) {
  wsi_clients.header.navigator = kOther;
  struct Step {
    int appid;
    int flag;
    int32_t state;
    const char* notice;  // null: none
  };
  // Each step starts from the state the one before it left. The second changes the flag from 1 to
  // 2, but the state stays 1 and nobody is told.
  const Step steps[] = {
      {kOther, 1, 1, "engine state 0 4 0"},
      {kOther, 2, 1, nullptr},
      {kApp, 1, 2, "engine state 0 5 0"},
      {kApp, 0, 0, "engine state 0 6 0"},
      {0, 0, 0, nullptr},
  };
  for (const Step& s : steps) {
    Recorded().clear();
    Notify_Exclusive_Vocabs(s.appid, s.flag);
    EXPECT_EQ(wsi_parms.exclusive_vocabularies, s.state);
    EXPECT_EQ(Recorded(),
              s.notice ? std::vector<std::string>{s.notice} : std::vector<std::string>{});
  }
}

TEST_F(SettingsItems, TraceLevelsOfTheLogTheTracerAndTheApiTrace) {
  fixtures::TraceLevels restore;
  // The tracer's level is saved by hand and put back on the last line of the test, apart from the
  // log levels that restore looks after.
  const int tracer = Morvind::Trace.Level();
  // API and AUD at both levels: the connections trace and the audio
  // library hears of it.
  const int32_t word = 0x4c000030;
  ItemAnswer a = SetItem(TQ_ENGINE_LOG_TYPE, word);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(LoggerP->LevelMask(), static_cast<uint32_t>(word));
  EXPECT_EQ(QueryItem(TQ_ENGINE_LOG_TYPE).value, word);
  ASSERT_EQ(back_.sources.size(), 2u);
  // The text handed to the audio library includes its closing zero byte, so the expected string
  // has one added.
  EXPECT_EQ(back_.sources[0], std::string("SD:Log_Level=3") + '\0');
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the text open.
  EXPECT_EQ(back_.sources[1].rfind("SD:Save_Audio=", 0), 0u);
  EXPECT_EQ(QueryItem(kSettingItemApiTrace).rc, 0);
  // Takes the word back to a single high bit, so the next check shows exactly what the API trace
  // item adds: level 2 sets 0x20 and leaves the rest alone.
  SetItem(TQ_ENGINE_LOG_TYPE, 0x40000000);

  EXPECT_EQ(SetItem(kSettingItemApiTrace, 2).rc, 0);
  EXPECT_EQ(LoggerP->LevelMask(), 0x40000020u);

  EXPECT_EQ(SetItem(kSettingItemTracer, 2).rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(SetItem(kSettingItemTracer, 1).rc, 0);
  EXPECT_EQ(QueryItem(kSettingItemTracer).value, 1);
  Morvind::Trace.Set_Log_Level(tracer);
}

// A name is refused if it leads out of the directory or doesn't fit with its terminator: 4095
// characters are taken, 4096 are not. A refused name leaves the old sink as it was rather than
// cutting the new one short.
TEST_F(SettingsItems, SetDirectoryKeepsAPlainNameThatFits) {
  struct Case {
    std::string path;
    int rc;
    std::string sink;
  };
  const std::vector<Case> cases = {
      {"played.wav", 0, "played.wav"},
      {std::string(4095, 'a'), 0, std::string(4095, 'a')},
      {std::string(4096, 'b'), TQ_RC_BAD_VALUE, "old.wav"},
      {"../up.wav", TQ_RC_BAD_VALUE, "old.wav"},
      {"/tmp/x.wav", TQ_RC_BAD_VALUE, "old.wav"},
      {"..", TQ_RC_BAD_VALUE, "old.wav"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 20));
    // Set again for each case, so a refusal can be told from a name left by an earlier row.
    std::snprintf(wsi_current.audio_sink, sizeof wsi_current.audio_sink, "old.wav");
    // The request is made large enough for the 4096-character name, so that the length is judged
    // by the handler.
    Request q(TQ_SET_DIRECTORY, kApp, kSynch, 8192);
    q.Text(tq_set_directory_msg::kDirectory, c.path.c_str());
    Set_Directory(q.get());
    SpchMsgPtr reply = w_.OneReply(me_);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_SET_DIRECTORY_REPLY));
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(reply->synch(), kSynch);
    EXPECT_EQ(std::string(wsi_current.audio_sink), c.sink);
  }
}

// Each installed side answers for its own calls and hands the rest to the peers that were there
// before. The sides are removed in the reverse order of installation, after which the earlier
// peers get everything again.
TEST_F(SettingsItems, InstalledSidesTakeExclusiveNoticesAndReducedCpuExits) {
  // In front of the focus peers there before: they keep the rest.
  Install_Settings_Side(true);
  Install_Recognizer_Side(true);
  Focus_Peers().Enable_Session(kApp, 1);
  Focus_Peers().Notify_Exclusive_Vocabs(kApp, 1);
  wsi_clients.header.reduced_cpu_client = kOther;
  Handler_Side().Exit_Reduced_CPU_Mode(kOther, TQ_REDUCED_CPU_MODE, 0);
  Install_Recognizer_Side(false);
  Install_Settings_Side(false);
  Focus_Peers().Notify_Exclusive_Vocabs(kApp, 0);

  // The earlier peers saw the enable call and only the second exclusive notice, because the first
  // was taken by the settings side.
  EXPECT_EQ(w_.clients.peers.calls,
            (std::vector<std::string>{"enable " + server_test::Hex(kApp) + " 1",
                                      "exclusive " + server_test::Hex(kApp) + " 0"}));
  // Still 2 from the first notice, since the one with flag 0 went to the earlier peers after the
  // removal and didn't touch this state.
  EXPECT_EQ(wsi_parms.exclusive_vocabularies, 2);
  EXPECT_EQ(wsi_clients.header.reduced_cpu_client, 0);
  // Here the client that leaves is the recorded one, so the decoder is told before the driver. The
  // flag is 0 as no exclusive vocabularies were asked for by this client.
  EXPECT_EQ(back_.calls, (std::vector<std::string>{"dc enable " + std::to_string(kOther) + " 0",
                                                   "pap set 31 0"}));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"engine state 0 5 0", "engine state 0 2 0"}));
}

}  // namespace wsc_set_test

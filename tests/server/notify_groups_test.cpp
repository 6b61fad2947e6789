/*
 * Exercises notification groups at two levels: a bare noti_group driven directly, and the shared
 * groups behind Register_Notification, Query_Notification, the Notify_ senders and the set and
 * query requests. The fixture tests add clients to a ClientWorld, register them for an item,
 * trigger a send and read what arrived at the client's peer end. Registration also shows in shared
 * records such as wsi_notify.flags and engine_state_group, so the tests compare those with the
 * return codes and the messages. A client has to be registered before a send, since a notification
 * goes only to the members its group has at that moment.
 */
#include "server/notify_groups.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fake_handlers.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "protocol/return_codes.h"
#include "standins/notify_item_handlers.h"
#include "server/notify_side.h"
#include "server/clients.h"

namespace {

using server_test::ClientWorld;

// A group whose sending order the test can see.
class ProbeGroup : public noti_group {
 public:
  // The vector is filled in the order for_each_member visits, so comparing it checks the order of
  // the members as well as which ones are there.
  std::vector<int> Handles() const {
    std::vector<int> out;
    for_each_member([&](int h) { out.push_back(h); });
    return out;
  }
};

TEST(NotifyGroup, AddRemoveAndMembership) {
  ProbeGroup g;
  EXPECT_EQ(g.add_to_group(0x10, 3), 0);
  // Only the handle differs here, 4 instead of 3, and the call is still refused: a member is
  // recognised by the first argument alone.
  EXPECT_EQ(g.add_to_group(0x10, 4), TQ_RC_EXISTS_IN_NOTIFY) << "registering twice";
  EXPECT_EQ(g.get_number_of_members(), 1);
  EXPECT_EQ(g.remove_from_group(0x11), TQ_RC_NOT_IN_NOTIFY);
  EXPECT_EQ(g.is_member_of_group(0x10), 1);
  EXPECT_EQ(g.remove_from_group(0x10), 0);
  EXPECT_EQ(g.is_member_of_group(0x10), 0);
  EXPECT_EQ(g.get_number_of_members(), 0);
}

TEST(NotifyGroup, SendsInReverseOrderOfRegistration) {
  ProbeGroup g;
  g.add_to_group(0xA, 1);
  g.add_to_group(0xB, 2);
  g.add_to_group(0xC, 3);
  EXPECT_EQ(g.Handles(), (std::vector<int>{3, 2, 1}));
  g.remove_from_group(0xB);  // unlinking from the middle keeps the rest in order
  EXPECT_EQ(g.Handles(), (std::vector<int>{3, 1}));
}

class NotifyGroups : public ::testing::Test {
 protected:
  ClientWorld world_;
};

TEST_F(NotifyGroups, RegisterSetsTheFlagAndOtherItemsAreRefused) {
  EXPECT_EQ(Register_Notification(0x42, 5, kNotifyEngineState, 1), 0);
  // The flags are indexed from kNotifyAudioLevel, so that item has slot 0 and each later item the
  // slot at its distance from it.
  EXPECT_EQ(wsi_notify.flags[kNotifyEngineState - kNotifyAudioLevel], 1);
  EXPECT_EQ(Register_Notification(0x42, 5, kNotifyEngineState, 1), TQ_RC_EXISTS_IN_NOTIFY);
  EXPECT_EQ(engine_state_group.get_number_of_members(), 1);
  int member = -1;
  EXPECT_EQ(Query_Notification(0x42, kNotifyEngineState, &member), 0);
  EXPECT_EQ(member, 1);

  // A last argument of 0 takes the client out. It was the only member, so the flag drops back to
  // 0, and taking it out again is reported as not registered.
  EXPECT_EQ(Register_Notification(0x42, 5, kNotifyEngineState, 0), 0);
  EXPECT_EQ(wsi_notify.flags[kNotifyEngineState - kNotifyAudioLevel], 0);
  EXPECT_EQ(Register_Notification(0x42, 5, kNotifyEngineState, 0), TQ_RC_NOT_IN_NOTIFY);

  EXPECT_EQ(Register_Notification(0x42, 5, 19, 1), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(Register_Notification(0x42, 5, 11, 1), TQ_RC_NOT_VALID_REQUEST);
  // member still holds 1 from the earlier query, so the 0 below proves that a refused query writes
  // its output too.
  EXPECT_EQ(Query_Notification(0x42, 19, &member), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(member, 0);
}

TEST_F(NotifyGroups, EachKindReachesItsMembersOnly) {
  int in = -1;
  int out = -1;
  int a = world_.Add(0x10, &in);
  world_.Add(0x20, &out);
  const int16_t samples[3] = {1, 2, 3};
  _TQ_WORD word{};
  word.spelling = "open";
  word.vocab = "cmds";
  struct Case {
    int16_t item;
    int32_t type;
    std::function<void()> send;
  };
  // Each row ties an item to the message type its sender must produce. The senders sit in lambdas
  // so that the loop can run the same one before and after registration.
  const std::vector<Case> cases = {
      {kNotifyAudioLevel, TQ_AUDIO_LEVEL, [] { Notify_Audio_Level(0, 7, 100); }},
      {kNotifyCommandWord, TQ_COMMAND_WORD, [&] { Notify_Command_Word(0, &word, "app", 1, 2); }},
      {kNotifyMicState, TQ_MIC_STATE, [] { Notify_Mic_State(0, 1); }},
      {kNotifyFocusState, TQ_FOCUS_STATE, [] { Notify_Focus_State(0, 1, "app"); }},
      {kNotifyEngineState, TQ_ENGINE_STATE, [] { Notify_Engine_State(0, 10, 0); }},
      {kNotifyAudioEcho, TQ_AUDIO_ECHO, [&] { Notify_Audio_Echo(3, samples); }},
      {kNotifyPhonetics, TQ_PHONETICS,
       [&] { Notify_Phonetics(3, samples, samples, samples, samples); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    c.send();  // nobody registered yet
    EXPECT_TRUE(ClientWorld::Types(in).empty());
    ASSERT_EQ(Register_Notification(0x10, world_.Handle(a), c.item, 1), 0);
    c.send();
    // Exactly one message may have arrived. Types has to consume what it reads, because the next
    // round begins by expecting this peer to be empty.
    EXPECT_EQ(ClientWorld::Types(in), std::vector<int32_t>{c.type});
    // Client 0x20 is connected but never registers, so a message here would mean that a sender
    // goes to connected clients instead of group members.
    EXPECT_TRUE(ClientWorld::Types(out).empty());
    Register_Notification(0x10, world_.Handle(a), c.item, 0);
  }
}

TEST_F(NotifyGroups, MicStateCarriesTheOffOrOnTime) {
  int peer = -1;
  int a = world_.Add(0x10, &peer);
  Register_Notification(0x10, world_.Handle(a), kNotifyMicState, 1);
  // The two times differ so that the test can tell which one was used: state 1 sends mic_off_time,
  // 5000, and state 0 sends client_time_base, 1200.
  wsi_parms.mic_off_time = 5000;
  wsi_parms.client_time_base = 1200;
  Notify_Mic_State(0, 1);
  Notify_Mic_State(0, 0);
  auto got = ClientWorld::Drain(peer);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->U32(tq_mic_state_msg::kTime), 5000u);
  EXPECT_EQ(got[1]->U32(tq_mic_state_msg::kState), 0u);
  EXPECT_EQ(got[1]->U32(tq_mic_state_msg::kTime), 1200u);
}

TEST_F(NotifyGroups, MissingApplicationNameIsShownAsUnknown) {
  int peer = -1;
  int a = world_.Add(0x10, &peer);
  Register_Notification(0x10, world_.Handle(a), kNotifyFocusState, 1);
  // The second argument packs two numbers: in 0x20003 the low 16 bits give state 3 and the high 16
  // bits give reason 2. The null name is replaced by a fixed text, so the receiver still reads a
  // string.
  Notify_Focus_State(0, 0x20003, nullptr);
  auto got = ClientWorld::Drain(peer);
  ASSERT_EQ(got.size(), 1u);
  const char* name = nullptr;
  int state = 0;
  int reason = 0;
  TqGetApplication(got[0].get(), &name);
  TqGetFocusState(got[0].get(), &state);
  TqGetFocusChangeReason(got[0].get(), &reason);
  EXPECT_STREQ(name, "Unknown Application ??");
  EXPECT_EQ(state, 3);
  EXPECT_EQ(reason, 2);
}

TEST_F(NotifyGroups, DroppedClientLeavesEveryGroup) {
  int peer = -1;
  int other_peer = -1;
  int a = world_.Add(0x10, &peer);
  int b = world_.Add(0x20, &other_peer);
  for (int16_t item = kNotifyAudioLevel; item <= kNotifyPhonetics; ++item) {
    Register_Notification(0x10, world_.Handle(a), item, 1);
    // The second client joins the engine state group only, which leaves one group with a member
    // after the first client is dropped.
    if (item == kNotifyEngineState) Register_Notification(0x20, world_.Handle(b), item, 1);
  }
  Remove_Client_From_Notify(0x10);
  for (int16_t item = kNotifyAudioLevel; item <= kNotifyPhonetics; ++item) {
    int member = -1;
    Query_Notification(0x10, item, &member);
    EXPECT_EQ(member, 0) << item;
    // A flag falls only when the last member leaves. Engine state keeps its 1 because 0x20 is
    // still in that group, and the other items go to 0.
    EXPECT_EQ(wsi_notify.flags[item - kNotifyAudioLevel], item == kNotifyEngineState ? 1 : 0);
  }
  Notify_Engine_State(0, 11, 0);
  EXPECT_TRUE(ClientWorld::Types(peer).empty());
  EXPECT_EQ(ClientWorld::Types(other_peer), std::vector<int32_t>{TQ_ENGINE_STATE});
}

TEST_F(NotifyGroups, ClientTableInterfaceReachesTheGroups) {
  int peer = -1;
  int a = world_.Add(0x10, &peer);
  Register_Notification(0x10, world_.Handle(a), kNotifyEngineState, 1);
  NotifySide& side = Notify_Groups_Side();
  // The registration above went through the free function and the send goes through the interface,
  // so a message at the peer shows that both work on the same groups.
  side.Notify_Engine_State(0, 10, 0);
  auto got = ClientWorld::Drain(peer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->U32(tq_engine_state_msg::kState), 10u);
  side.Remove_Client_From_Notify(0x10);
  EXPECT_EQ(engine_state_group.get_number_of_members(), 0);
}

TEST_F(NotifyGroups, SetAndQueryRequestsServeTheNotificationItems) {
  int peer = -1;
  world_.Add(0x10, &peer);
  // Builds a TQ_SET request for client 0x10, runs the handler directly and returns the first
  // reply. With no reply it returns an empty pointer, which the ASSERT_TRUE after each call
  // catches before the reply is used.
  auto set = [&](int16_t item, int32_t value, int16_t synch) {
    auto m = server_test::MakeRequest(TQ_SET, 0x10, synch,
                                      {{tq_item_msg::kValue, static_cast<uint32_t>(value)}});
    m->SetI16(tq_item_msg::kItem, item);
    Set_Notify_Item(m.get());
    auto got = ClientWorld::Drain(peer);
    return got.empty() ? SpchMsgPtr{} : std::move(got[0]);
  };
  SpchMsgPtr r = set(kNotifyEngineState, 1, 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type(), static_cast<uint32_t>(TQ_SET_REPLY));
  EXPECT_EQ(r->rc(), 0);
  EXPECT_EQ(r->synch(), 4);
  EXPECT_EQ(r->I16(tq_item_msg::kItem), kNotifyEngineState);
  EXPECT_EQ(engine_state_group.is_member_of_group(0x10), 1);

  // The refusal travels in the rc of an ordinary reply, so the client gets the same code that
  // Register_Notification returns.
  r = set(kNotifyEngineState, 1, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rc(), TQ_RC_EXISTS_IN_NOTIFY);

  r = set(3, 1, 6);  // a parameter item: not served yet
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type(), static_cast<uint32_t>(TQ_SET_REPLY));
  EXPECT_EQ(r->rc(), TQ_RC_NOT_YET);

  // The query answers 1 because the first set is still in force: neither the repeated set nor the
  // refused item 3 has changed the registration.
  auto q = server_test::MakeRequest(TQ_QUERY, 0x10, 7);
  q->SetI16(tq_item_msg::kItem, kNotifyEngineState);
  Query_Notify_Item(q.get());
  auto got = ClientWorld::Drain(peer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_QUERY_REPLY));
  EXPECT_EQ(got[0]->rc(), 0);
  EXPECT_EQ(got[0]->I32(tq_item_msg::kValue), 1);
}

}  // namespace

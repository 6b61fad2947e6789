#include <memory>

#include "engine_test_base.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "server/notify_groups.h"

// Requests whose header names another client (or nobody) act for the
// client whose socket sent them. The victims use the client library; the
// spoofers are raw clients, because the library never writes such headers.
namespace sender_identity_test {

constexpr int kVictim = 0x700;
constexpr int kSpoofer = 0x701;
constexpr int kBystander = 0x702;

class SenderIdentity : public EngineTest {
 protected:
  void SetUp() override { StartEngine(); }

  // TQ_SET or TQ_QUERY of a notification item through the library: the
  // reply's rc, and its value in *value; -1 when no reply came.
  static int ItemRequest(LibraryClient& c, int32_t type, int16_t item, int32_t value,
                         int32_t* reply_value = nullptr) {
    const tq_request_field fields[] = {
        {tq_item_msg::kItem, kTqFieldI16, item, nullptr},
        {tq_item_msg::kValue, kTqFieldI32, value, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    int count = type == TQ_SET ? 2 : 1;
    if (spch_request(c.record(), type, fields, count, LibraryClient::kReplySeconds, &reply) != 0)
      return -1;
    int reply_item = 0;
    int32_t v = 0;
    TqGetItemValue(reply, &reply_item, &v);
    if (reply_value) *reply_value = v;
    return reply->rc();
  }

  // The same from a raw client with a header of its choosing.
  static bool SendItemAs(fixtures::TqTestClient& c, int32_t type, int16_t item, int32_t value,
                         int appid, uint32_t handle) {
    SpchMsgPtr msg = fixtures::MakeHeaderOnly(type, appid, handle, 9);
    if (!msg) return false;
    msg->SetI16(tq_item_msg::kItem, item);
    if (type == TQ_SET) msg->SetI32(tq_item_msg::kValue, value);
    return c.SendBytes(msg->bytes(), msg->length());
  }

  // The rc of the next message when it has the type; -1 otherwise.
  int ReplyRc(fixtures::TqTestClient& c, int32_t type) {
    SpchMsgPtr m = c.Receive(kReplyMs);
    if (!m || static_cast<int32_t>(m->type()) != type) return -1;
    return m->rc();
  }

  // The victim asks for the focus and gets it.
  void VictimTakesFocus(LibraryClient& victim) {
    const _SPCH_MSG* reply = victim.Ask(TQ_REQUEST_FOCUS);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->rc(), 0);
    SpchMsgPtr granted = victim.Next(kReplyMs);
    ASSERT_TRUE(granted);
    ASSERT_EQ(static_cast<int32_t>(granted->type()), TQ_FOCUS_GRANTED);
  }

  // True while the victim still owns the focus: asking again says so.
  static bool StillOwnsFocus(LibraryClient& victim) {
    const _SPCH_MSG* reply = victim.Ask(TQ_REQUEST_FOCUS);
    return reply && reply->rc() == kTqRcAlreadyHasFocus;
  }
};

TEST_F(SenderIdentity, ReleaseNamingTheOwnerLeavesItsFocus) {
  auto victim = Attached(kVictim);
  auto spoofer = RawAttached(kSpoofer);
  ASSERT_TRUE(victim && spoofer);
  VictimTakesFocus(*victim);

  ASSERT_TRUE(spoofer->SendRequestAs(TQ_RELEASE_FOCUS, 3, kVictim, victim->entry()->handle));
  EXPECT_EQ(ReplyRc(*spoofer, TQ_RELEASE_FOCUS_REPLY), 0);
  EXPECT_TRUE(StillOwnsFocus(*victim));
  EXPECT_FALSE(victim->Next(kSilenceMs)) << "the victim heard of a focus change";
}

TEST_F(SenderIdentity, FocusRequestNamingAThirdClientGoesToTheSender) {
  auto victim = Attached(kVictim);
  auto spoofer = RawAttached(kSpoofer);
  auto bystander = RawAttached(kBystander);
  ASSERT_TRUE(victim && spoofer && bystander);
  VictimTakesFocus(*victim);

  ASSERT_TRUE(spoofer->SendRequestAs(TQ_REQUEST_FOCUS, 4, kBystander, bystander->handle()));
  EXPECT_EQ(ReplyRc(*spoofer, TQ_REQUEST_FOCUS_REPLY), 0);
  SpchMsgPtr granted = spoofer->Receive(kReplyMs);
  ASSERT_TRUE(granted);
  EXPECT_EQ(static_cast<int32_t>(granted->type()), TQ_FOCUS_GRANTED);
  EXPECT_FALSE(bystander->Receive(kSilenceMs)) << "the named client was given the focus";
  SpchMsgPtr lost = victim->Next(kReplyMs);
  ASSERT_TRUE(lost);
  EXPECT_EQ(static_cast<int32_t>(lost->type()), TQ_FOCUS_LOST);
}

TEST_F(SenderIdentity, FocusRequestWithApplicationIdZeroIsAnswered) {
  auto spoofer = RawAttached(kSpoofer);
  ASSERT_TRUE(spoofer);
  ASSERT_TRUE(spoofer->SendRequestAs(TQ_REQUEST_FOCUS, 5, 0, spoofer->handle()));
  EXPECT_EQ(ReplyRc(*spoofer, TQ_REQUEST_FOCUS_REPLY), 0);
  SpchMsgPtr granted = spoofer->Receive(kReplyMs);
  ASSERT_TRUE(granted);
  EXPECT_EQ(static_cast<int32_t>(granted->type()), TQ_FOCUS_GRANTED);
}

TEST_F(SenderIdentity, DeregistrationNamingAMemberLeavesItInTheGroup) {
  auto victim = Attached(kVictim);
  auto spoofer = RawAttached(kSpoofer);
  ASSERT_TRUE(victim && spoofer);
  ASSERT_EQ(ItemRequest(*victim, TQ_SET, kNotifyEngineState, 1), 0);

  // The spoofer's query and deregistration are about itself.
  ASSERT_TRUE(
      SendItemAs(*spoofer, TQ_QUERY, kNotifyEngineState, 0, kVictim, victim->entry()->handle));
  SpchMsgPtr query = spoofer->Receive(kReplyMs);
  ASSERT_TRUE(query);
  int item = 0;
  int32_t member = -1;
  ASSERT_EQ(TqGetItemValue(query.get(), &item, &member), 0);
  EXPECT_EQ(member, 0) << "the spoofer learned the victim's membership";
  ASSERT_TRUE(
      SendItemAs(*spoofer, TQ_SET, kNotifyEngineState, 0, kVictim, victim->entry()->handle));
  EXPECT_EQ(ReplyRc(*spoofer, TQ_SET_REPLY), TQ_RC_NOT_IN_NOTIFY);

  int32_t still = 0;
  ASSERT_EQ(ItemRequest(*victim, TQ_QUERY, kNotifyEngineState, 0, &still), 0);
  EXPECT_EQ(still, 1);
  auto late = RawAttached(kBystander);
  ASSERT_TRUE(late);
  SpchMsgPtr state = victim->Next(kReplyMs);
  ASSERT_TRUE(state) << "the victim no longer hears engine states";
  EXPECT_EQ(static_cast<int32_t>(state->type()), TQ_ENGINE_STATE);
}

TEST_F(SenderIdentity, RegistrationWithApplicationIdZeroEndsWithTheSender) {
  auto spoofer = RawAttached(kSpoofer);
  ASSERT_TRUE(spoofer);
  ASSERT_TRUE(SendItemAs(*spoofer, TQ_SET, kNotifyEngineState, 1, 0, spoofer->handle()));
  ASSERT_EQ(ReplyRc(*spoofer, TQ_SET_REPLY), 0);
  int slot = spch_handle_index(spoofer->handle());
  ASSERT_TRUE(spoofer->SendRequest(TQ_CLIENT_DETACH, 1));
  ASSERT_TRUE(spoofer->WaitClosed(kReplyMs));

  // A newcomer in the same table slot hears nothing it did not ask for.
  auto newcomer = RawAttached(kBystander);
  ASSERT_TRUE(newcomer);
  ASSERT_EQ(spch_handle_index(newcomer->handle()), slot);
  EXPECT_FALSE(newcomer->Receive(kSilenceMs)) << "a registration outlived its client";
  // And id 0 names nobody in the group.
  ASSERT_TRUE(SendItemAs(*newcomer, TQ_SET, kNotifyEngineState, 1, 0, newcomer->handle()));
  EXPECT_EQ(ReplyRc(*newcomer, TQ_SET_REPLY), 0);
}

TEST_F(SenderIdentity, InitialisationNamingAnotherClientFreezesTheSenderOnly) {
  auto victim = Attached(kVictim);
  auto spoofer = RawAttached(kSpoofer);
  ASSERT_TRUE(victim && spoofer);

  // A recognizer initialisation naming no user fails and freezes its
  // client.
  ASSERT_TRUE(spoofer->SendRequestAs(TQ_INIT_RECOGNIZER, 6, kVictim, victim->entry()->handle));
  const int rc = ReplyRc(*spoofer, TQ_INIT_RECOGNIZER_REPLY);
  EXPECT_NE(rc, TQ_RC_OK);
  EXPECT_NE(rc, -1) << "no reply";
  EXPECT_EQ(victim->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY) << "the victim was frozen";
  ASSERT_TRUE(spoofer->SendRequest(TQ_QUERY_USERS, 7));
  EXPECT_FALSE(spoofer->Receive(kSilenceMs)) << "the sender's failed initialisation was lost";
}

TEST_F(SenderIdentity, TerminationNamingTheOwnerLeavesItsFocus) {
  auto victim = Attached(kVictim);
  auto spoofer = RawAttached(kSpoofer);
  ASSERT_TRUE(victim && spoofer);
  VictimTakesFocus(*victim);

  ASSERT_TRUE(spoofer->SendRequestAs(TQ_TERMINATE_DATABASE, 8, kVictim, victim->entry()->handle));
  EXPECT_EQ(ReplyRc(*spoofer, TQ_TERMINATE_DATABASE_REPLY), 0);
  EXPECT_TRUE(StillOwnsFocus(*victim));
}

// The header handle 0 keeps its one meaning, no session switch: the
// request is still the sender's and answered on its connection.
TEST_F(SenderIdentity, HandleZeroIsStillTheSendersRequest) {
  auto victim = Attached(kVictim);
  auto spoofer = RawAttached(kSpoofer);
  ASSERT_TRUE(victim && spoofer);
  VictimTakesFocus(*victim);

  ASSERT_TRUE(spoofer->SendRequestAs(TQ_RELEASE_FOCUS, 10, kVictim, 0));
  EXPECT_EQ(ReplyRc(*spoofer, TQ_RELEASE_FOCUS_REPLY), 0);
  EXPECT_TRUE(StillOwnsFocus(*victim));
  EXPECT_TRUE(engine_.WaitForLog("sender is application"));
}

}  // namespace sender_identity_test

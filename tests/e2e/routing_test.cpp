#include <algorithm>
#include <vector>

#include "engine_test_base.h"
#include "handlers/handler_index.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "standins/request_stubs.h"

namespace routing_test {

class Routing : public EngineTest {
 protected:
  void SetUp() override { StartEngine(); }
};

// Every request type that the request handlers serve reaches its handler
// in the running engine (none is left to a reply-1000 default): a
// header-only request gets its paired reply.
TEST_F(Routing, EveryHandlersRequestGetsItsPairedReply) {
  auto client = Attached(0x300);
  ASSERT_TRUE(client);
  int count = 0;
  const StubRequest* served = Stub_Requests(&count);
  ASSERT_GT(count, 70);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(served[i].request);
    const _SPCH_MSG* reply = client->Ask(served[i].request);
    ASSERT_TRUE(reply) << client->last_rc();
    EXPECT_EQ(static_cast<int32_t>(reply->type()), served[i].reply);
    EXPECT_EQ(reply->synch(), 1) << "the library's requests carry synch 1";
  }
}

TEST_F(Routing, AReplyRepeatsTheRequestsSynch) {
  auto client = RawAttached(0x302);
  ASSERT_TRUE(client);
  for (int16_t synch : {int16_t{0}, int16_t{7}, int16_t{-3}}) {
    ASSERT_TRUE(client->SendRequest(TQ_QUERY_USERS, synch));
    auto reply = client->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->synch(), synch);
  }
}

// Requests the library would wait on in vain go out raw, back to back.
TEST_F(Routing, TypesWithoutHandlerAreLoggedAndNotAnswered) {
  auto client = RawAttached(0x301);
  ASSERT_TRUE(client);
  // TQ_SET_DEFAULT, TQ_SERVER, a reply type, a type past the table and an
  // internal type that only the engine may post.
  const int32_t unserved[] = {TQ_SET_DEFAULT, TQ_QUERY_DEFAULT, TQ_SERVER, TQ_SET_REPLY, 230,
                              TQ_ALERT_MSG};
  for (int32_t type : unserved) ASSERT_TRUE(client->SendRequest(type, 7));
  // The loop serves in order: the answer to this request comes after the
  // others were handled, and nothing came for them.
  ASSERT_TRUE(client->SendRequest(TQ_QUERY_LANGUAGES, 8));
  auto reply = client->Receive(kReplyMs);
  ASSERT_TRUE(reply);
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_QUERY_LANGUAGES_REPLY);
  EXPECT_EQ(reply->synch(), 8);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0302W"), static_cast<int>(std::size(unserved)))
      << engine_.LogText();
  EXPECT_EQ(engine_.CountInLog(
                "KDZAE0302W: Warning: WSI:Dispatch_Workstation_Messages: No handler defined for "
                "message 230."),
            1);
}

TEST_F(Routing, HeaderNamingAnotherClientIsAnsweredOnTheSendersConnection) {
  auto a = RawAttached(0x310);  // headers the library never writes
  auto b = RawAttached(0x311);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->SendRequestAs(TQ_QUERY_USERS, 5, b->appid(), b->handle()));
  auto reply = a->Receive(kReplyMs);
  ASSERT_TRUE(reply);
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_QUERY_USERS_REPLY);
  EXPECT_FALSE(b->Receive(kSilenceMs));
  EXPECT_TRUE(engine_.WaitForLog("sender is application"));

  // A detach that names b ends a, never b.
  ASSERT_TRUE(a->SendRequestAs(TQ_CLIENT_DETACH, 1, b->appid(), b->handle()));
  EXPECT_TRUE(a->WaitClosed(kReplyMs));
  ASSERT_TRUE(b->SendRequest(TQ_QUERY_USERS, 6));
  EXPECT_TRUE(b->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs));
}

TEST_F(Routing, SecondAttachFromAnAttachedClientIsRefusedOnItsConnection) {
  auto a = RawAttached(0x320);  // the library attaches once per connection
  ASSERT_TRUE(a);
  fixtures::RouterAnswer answer;
  ASSERT_TRUE(a->Attach(Fields(0x320), &answer, kReplyMs));
  EXPECT_EQ(answer.code, 'N');
  // Still attached.
  ASSERT_TRUE(a->SendRequest(TQ_QUERY_TASKS, 2));
  EXPECT_TRUE(a->ReceiveType(TQ_QUERY_TASKS_REPLY, kReplyMs));
}

}  // namespace routing_test

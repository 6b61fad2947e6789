#include <vector>

#include "engine_test_base.h"
#include "protocol/msg_types.h"

namespace {

class Attach : public EngineTest {
 protected:
  // Recognition and enrollment only: database = false clears the mask,
  // the next two keys add their services back.
  void SetUp() override {
    fixtures::EngineSetup setup;
    setup.config = {{"services", "database", "false"},
                    {"services", "recognize", "true"},
                    {"services", "enroll", "true"}};
    StartEngine(setup);
    services_ = 0x003;
  }
};

TEST_F(Attach, AcceptsAndRefusesByVersionRunDirectoryAndServices) {
  struct Case {
    const char* name;
    fixtures::AttachRequestFields fields;
    char code;
    const char* warning;  // logged on refusal
  };
  auto fields = [&](int appid, const char* api, std::string run, uint32_t services) {
    fixtures::AttachRequestFields f = Fields(appid);
    f.api = api;
    f.spch_run = std::move(run);
    f.services = services;
    return f;
  };
  const std::vector<Case> cases = {
      {"matching", fields(0x101, "10.0", engine_.run_dir(), 0x001), 'Y', nullptr},
      {"any run directory", fields(0x102, "10.0", "", 0x003), 'Y', nullptr},
      {"no services", fields(0x103, "10.0", "", 0), 'Y', nullptr},
      {"old api", fields(0x104, "9.0", "", 0x001), 'N', "KDZAE0305W"},
      {"other run directory", fields(0x105, "10.0", "/elsewhere", 0x001), 'N', "KDZAE0306W"},
      {"service turned off", fields(0x106, "10.0", "", 0x200), 'N', "KDZAE0307W"},
  };
  std::vector<std::unique_ptr<fixtures::TqTestClient>> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_unique<fixtures::TqTestClient>();
    ASSERT_TRUE(client->Connect(engine_.port()));
    fixtures::RouterAnswer answer;
    ASSERT_TRUE(client->Attach(c.fields, &answer, kReplyMs));
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.product, "ZEL Parlanto");
    if (c.code == 'Y') {
      EXPECT_NE(answer.handle, 0u);
      kept.push_back(std::move(client));
    } else {
      EXPECT_EQ(answer.handle, 0u);
      EXPECT_TRUE(client->WaitClosed(kReplyMs)) << "a refused connection is closed";
      EXPECT_EQ(engine_.CountIdentified(c.warning), 1) << engine_.LogText();
    }
  }
  // The accepted clients are still served.
  for (auto& client : kept) {
    ASSERT_TRUE(client->SendRequest(TQ_QUERY_USERS, 3));
    EXPECT_TRUE(client->ReceiveType(TQ_QUERY_USERS_REPLY, kReplyMs));
  }
}

TEST_F(Attach, SecondAttachWithTheSameIdIsRefusedOnTheNewConnection) {
  auto first = Attached(0x200);
  ASSERT_TRUE(first);
  fixtures::TqTestClient second;
  ASSERT_TRUE(second.Connect(engine_.port()));
  fixtures::RouterAnswer answer;
  ASSERT_TRUE(second.Attach(Fields(0x200), &answer, kReplyMs));
  EXPECT_EQ(answer.code, 'N');
  EXPECT_TRUE(second.WaitClosed(kReplyMs));
  EXPECT_EQ(engine_.CountIdentified("KDZAE0304W"), 1);
  // The first client got nothing and keeps its connection.
  ASSERT_TRUE(first->SendRequest(TQ_QUERY_TASKS, 9));
  auto reply = first->Receive(kReplyMs);
  ASSERT_TRUE(reply);
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_QUERY_TASKS_REPLY);
}

TEST_F(Attach, SixtyThreeClientsFitAndTheNextIsRefused) {
  std::vector<std::unique_ptr<fixtures::TqTestClient>> clients;
  for (int i = 0; i < 63; ++i) {
    auto c = Attached(0x1000 + i);
    ASSERT_TRUE(c) << i;
    clients.push_back(std::move(c));
  }
  fixtures::TqTestClient extra;
  ASSERT_TRUE(extra.Connect(engine_.port()));
  ASSERT_TRUE(extra.SendAttach(Fields(0x2000)));
  EXPECT_FALSE(extra.ReceiveType(TQ_ROUTER, kReplyMs));
  EXPECT_TRUE(extra.Closed());
  EXPECT_EQ(engine_.CountIdentified("KDZAE0001W"), 1);

  // A detach frees a slot for the next client.
  ASSERT_TRUE(clients.back()->SendDetach());
  EXPECT_TRUE(clients.back()->WaitClosed(kReplyMs));
  clients.pop_back();
  auto again = Attached(0x2001);
  EXPECT_TRUE(again);
}

}  // namespace

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_test_base.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"

namespace attach_test {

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

TEST_F(Attach, AcceptsAndRefusesByRunDirectoryAndServices) {
  struct Case {
    const char* name;
    std::string run;
    uint32_t services;
    bool accepted;
    const char* warning;  // logged on refusal
  };
  const std::vector<Case> cases = {
      {"matching", engine_.run_dir(), 0x001, true, nullptr},
      {"any run directory", "", 0x003, true, nullptr},
      {"no services", "", 0, true, nullptr},
      {"other run directory", "/elsewhere", 0x001, false, "KDZAE0306W"},
      {"service turned off", "", 0x200, false, "KDZAE0307W"},
  };
  std::vector<std::unique_ptr<LibraryClient>> kept;
  int appid = 0x101;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::AttachRequestFields f = Fields(appid++);
    f.spch_run = c.run;
    f.services = c.services;
    auto client = std::make_unique<LibraryClient>();
    int rc = client->Attach(engine_.port(), f);
    if (c.accepted) {
      ASSERT_EQ(rc, kTqClientOk);
      ASSERT_NE(client->entry(), nullptr);
      EXPECT_STREQ(client->entry()->application.get(), "ZEL Parlanto");
      EXPECT_NE(client->entry()->handle, 0u);
      kept.push_back(std::move(client));
    } else {
      EXPECT_EQ(rc, kTqClientRefused) << "refused, and the connection closed";
      EXPECT_EQ(client->entry(), nullptr);
      EXPECT_EQ(engine_.CountIdentified(c.warning), 1) << engine_.LogText();
    }
  }
  // The accepted clients are still served.
  for (auto& client : kept) EXPECT_EQ(client->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
}

// The library always sends its own API version, so another version comes
// from a raw client.
TEST_F(Attach, AnotherApiVersionIsRefusedAndClosed) {
  fixtures::TqTestClient client;
  ASSERT_TRUE(client.Connect(engine_.port()));
  fixtures::AttachRequestFields f = Fields(0x104);
  f.api = "9.0";
  fixtures::RouterAnswer answer;
  ASSERT_TRUE(client.Attach(f, &answer, kReplyMs));
  EXPECT_EQ(answer.code, 'N');
  EXPECT_EQ(answer.product, "ZEL Parlanto");
  EXPECT_EQ(answer.handle, 0u);
  EXPECT_TRUE(client.WaitClosed(kReplyMs)) << "a refused connection is closed";
  EXPECT_EQ(engine_.CountIdentified("KDZAE0305W"), 1);
}

TEST_F(Attach, SecondAttachWithTheSameIdIsRefusedOnTheNewConnection) {
  auto first = Attached(0x200);
  ASSERT_TRUE(first);
  LibraryClient second;
  EXPECT_EQ(second.Attach(engine_.port(), Fields(0x200)), kTqClientRefused);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0304W"), 1);
  // The first client got nothing and keeps its connection.
  EXPECT_EQ(first->AskType(TQ_QUERY_TASKS), TQ_QUERY_TASKS_REPLY);
  EXPECT_FALSE(first->Next(0)) << "nothing came unasked";
}

TEST_F(Attach, SixtyThreeClientsFitAndTheNextIsRefused) {
  std::vector<std::unique_ptr<LibraryClient>> clients;
  for (int i = 0; i < 63; ++i) {
    auto c = Attached(0x1000 + i);
    ASSERT_TRUE(c) << i;
    clients.push_back(std::move(c));
  }
  // The engine closes the 64th without an answer.
  LibraryClient extra;
  EXPECT_EQ(extra.Attach(engine_.port(), Fields(0x2000)), kTqClientRefused);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0001W"), 1);

  // A detach frees a slot for the next client.
  EXPECT_TRUE(clients.back()->Detach());
  clients.pop_back();
  auto again = Attached(0x2001);
  EXPECT_TRUE(again);
}

// A TQ_CLIENT whose text field (the last in the data area) runs to the end
// of the message without its NUL.
SpchMsgPtr AttachWithUnendedText(const fixtures::AttachRequestFields& f, uint32_t bad_field) {
  struct Text {
    uint32_t field;
    std::string value;
  };
  std::vector<Text> texts = {{tq_client_msg::kHost, f.host},
                             {tq_client_msg::kApp, f.app},
                             {tq_client_msg::kApi, f.api},
                             {tq_client_msg::kSpchRun, "/elsewhere"}};
  // The bad one goes last, so nothing follows it.
  std::stable_partition(texts.begin(), texts.end(),
                        [&](const Text& t) { return t.field != bad_field; });
  std::size_t data = 0;
  for (const Text& t : texts) data += t.value.size() + 1;
  SpchMsgPtr msg = make_spch_msg_with_data_area(data);
  if (!msg) return msg;
  std::memcpy(msg->bytes(), kMsgMagic, sizeof kMsgMagic);
  msg->SetU32(msg_hdr::kLength, static_cast<uint32_t>(kMsgHeaderSize + data - 1));
  msg->SetU32(msg_hdr::kType, TQ_CLIENT);
  msg->SetU32(msg_hdr::kAppid, static_cast<uint32_t>(f.appid));
  msg->SetI16(msg_hdr::kSynch, 1);
  msg->SetU32(tq_client_msg::kServices, f.services);
  uint32_t at = kMsgHeaderSize;
  for (const Text& t : texts) {
    std::memcpy(msg->bytes() + at, t.value.c_str(), t.value.size() + 1);
    msg->SetU32(t.field, at);
    at += static_cast<uint32_t>(t.value.size() + 1);
  }
  return msg;
}

// A field that does not read is not an absent one: a run directory without
// its NUL used to pass as "any run directory".
TEST_F(Attach, RequestWithATextThatDoesNotReadIsRefused) {
  struct Case {
    const char* name;
    uint32_t field;
  };
  const Case cases[] = {
      {"run directory", tq_client_msg::kSpchRun},
      {"host", tq_client_msg::kHost},
      {"application", tq_client_msg::kApp},
      {"api version", tq_client_msg::kApi},
  };
  int appid = 0x150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpchMsgPtr msg = AttachWithUnendedText(Fields(appid++), c.field);
    ASSERT_TRUE(msg);
    fixtures::TqTestClient raw;
    ASSERT_TRUE(raw.Connect(engine_.port()));
    ASSERT_TRUE(raw.SendBytes(msg->bytes(), msg->length()));
    SpchMsgPtr answer = raw.ReceiveType(TQ_ROUTER, kReplyMs);
    ASSERT_TRUE(answer);
    int status = 0;
    ASSERT_EQ(TqGetStatus(answer.get(), &status), 0);
    EXPECT_EQ(status, 'N');
    EXPECT_TRUE(raw.WaitClosed(kReplyMs));
  }
  // The engine goes on serving.
  auto client = Attached(appid);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY);
}

}  // namespace attach_test

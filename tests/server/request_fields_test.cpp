/*
 * Feeds the set, query, initialisation and termination handlers requests whose declared length
 * stops short of a field they need, and expects one bad-value reply and no change of state. The
 * fixture adds a client, gives it the focus and installs fake initialisation handlers that record
 * their calls, so that a handler which goes on after a failed read leaves a visible trace.
 * FirstReadFailure, which reduces several read results to one code, is checked on its own first.
 */
#include "server/request_fields.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_handlers.h"
#include "protocol/connection_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "standins/notify_item_handlers.h"
#include "protocol/session_msgs.h"
#include "server/focus.h"
#include "server/init_term.h"
#include "server/notify_groups.h"
#include "server/request_table.h"

namespace {

using server_test::ClientWorld;
using server_test::MakeRequest;

constexpr int kClient = 0x4a;
constexpr int16_t kSynch = 21;

TEST(FirstReadFailure, GivesTheFirstResultThatIsNotZero) {
  EXPECT_EQ(FirstReadFailure({}), 0);
  EXPECT_EQ(FirstReadFailure({0, 0, 0}), 0);
  // Position decides, not the value: the second result is returned and the failure after it is
  // ignored. An empty list counts as success.
  EXPECT_EQ(FirstReadFailure({0, TQ_RC_BAD_VALUE, TQ_RC_TQ_EINVAL_MSG_TYPE}), TQ_RC_BAD_VALUE);
}

// Each request's declared length ends inside one of the fields its handler
// reads, so that field does not read; the rest of the message is sound.
class BadField : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = world_.Add(kClient, &peer_);
    ASSERT_GE(record_, 0);
    // The client owns the focus from the start, so a termination that wrongly goes ahead would
    // show as a lost focus. The drain below discards whatever has been sent so far, leaving only
    // the handler's answer to be read later.
    Grant_Focus(kClient);
    ClientWorld::Drain(peer_);
  }

  ClientWorld world_;
  server_test::FakeInitHandlers handlers_;
  // Declared after handlers_ because it takes its address; members are destroyed in reverse order,
  // so it also goes first.
  server_test::InstalledInitHandlers installed_{&handlers_};
  int record_ = -1;
  int peer_ = -1;
};

TEST_F(BadField, RequestWhoseFieldDoesNotReadGetsRc111AndChangesNothing) {
  struct Case {
    const char* what;
    int32_t type;
    RequestHandler handler;
    uint32_t length;  // cuts the field
    int32_t reply;
  };
  // The offset plus a few bytes places the cut. For example, kValue + 2 leaves two of the value's
  // four bytes, while a bare offset such as kNavigatorFlag ends just before the field.
  const Case cases[] = {
      {"set value", TQ_SET, Set_Notify_Item, tq_item_msg::kValue + 2, TQ_SET_REPLY},
      {"query item", TQ_QUERY, Query_Notify_Item, tq_item_msg::kItem + 1, TQ_QUERY_REPLY},
      {"recognizer log level", TQ_INIT_RECOGNIZER, Process_Initialization_Request,
       tq_init_recognizer_msg::kLogLevel + 2, TQ_INIT_RECOGNIZER_REPLY},
      {"enrollment navigator flag", TQ_INIT_ENROLLMENT, Process_Initialization_Request,
       tq_init_enrollment_msg::kNavigatorFlag, TQ_INIT_ENROLLMENT_REPLY},
      {"database connection id", TQ_INIT_DATABASE, Process_Initialization_Request,
       tq_init_database_msg::kConnectionId + 1, TQ_INIT_DATABASE_REPLY},
      {"recognizer termination options", TQ_TERMINATE_RECOGNIZER, Process_Termination_Request,
       tq_terminate_msg::kOptions + 3, TQ_TERMINATE_RECOGNIZER_REPLY},
      {"enrollment termination options", TQ_TERMINATE_ENROLLMENT, Process_Termination_Request,
       tq_terminate_msg::kOptions, TQ_TERMINATE_ENROLLMENT_REPLY},
      {"database termination options", TQ_TERMINATE_DATABASE, Process_Termination_Request,
       tq_terminate_msg::kOptions + 2, TQ_TERMINATE_DATABASE_REPLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world_.Current(record_);
    SpchMsgPtr m = MakeRequest(c.type, kClient, kSynch);
    // Item and value are valid here, so the cut is the only reason to refuse. Were the set request
    // carried out, it would register the client, which the query after the loop would reveal.
    if (c.type == TQ_SET || c.type == TQ_QUERY) {
      m->SetI16(tq_item_msg::kItem, kNotifyEngineState);
      m->SetI32(tq_item_msg::kValue, 1);
    }
    // The length is lowered after the fields are written: their bytes are still in the message,
    // and only the declared length makes the read fail.
    m->SetU32(msg_hdr::kLength, c.length);
    c.handler(m.get());

    std::vector<SpchMsgPtr> got = ClientWorld::Drain(peer_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(c.reply));
    EXPECT_EQ(got[0]->rc(), TQ_RC_BAD_VALUE);
    EXPECT_EQ(got[0]->synch(), kSynch);
  }
  // From here on the checks cover all the cases together, since none of them may have left
  // anything behind.
  int member = -1;
  EXPECT_EQ(Query_Notification(kClient, kNotifyEngineState, &member), 0);
  EXPECT_EQ(member, 0) << "a cut value registered the client";
  EXPECT_TRUE(handlers_.calls.empty()) << "an initialisation ran on a bad request";
  EXPECT_EQ(wsi_clients.records[record_].init_failed, 0) << "a bad request froze the client";
  EXPECT_EQ(wsi_clients.header.open_sessions, 0);
  EXPECT_EQ(wsi_clients.header.focus_owner, kClient) << "a bad termination released the focus";
}

// TQ_TERMINATE_ADMIN carries no options: not reading them is no fault.
TEST_F(BadField, AdminTerminationWithoutOptionsKeepsItsOwnAnswer) {
  world_.Current(record_);
  SpchMsgPtr m = MakeRequest(TQ_TERMINATE_ADMIN, kClient, kSynch);
  Process_Termination_Request(m.get());
  std::vector<SpchMsgPtr> got = ClientWorld::Drain(peer_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_TERMINATE_ADMIN_REPLY));
  // This code differs from the TQ_RC_BAD_VALUE of the cases above, so it shows that the answer
  // does not come from a failed read of the options.
  EXPECT_EQ(got[0]->rc(), TQ_RC_NOT_VALID_REQUEST);
}

}  // namespace

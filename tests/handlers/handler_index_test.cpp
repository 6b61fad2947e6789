#include <gtest/gtest.h>

#include <set>

#include "handlers/handler_index.h"
#include "handlers/wsc_set.h"
#include "protocol/msg_types.h"
#include "server/absent_handlers.h"
#include "server/init_term.h"
#include "server/request_table.h"

namespace {

class HandlerIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    Load_Request_Handlers();
    Register_Handler_Index();
  }
  void TearDown() override {
    Install_Settings_Side(false);
    InstallInitHandlers(nullptr);
    InstallHandlerSide(nullptr);
    Load_Request_Handlers();
  }
};

TEST_F(HandlerIndex, EveryTypeOfTheIndexIsServedOnce) {
  int count = 0;
  const HandlerIndexEntry* index = Handler_Index(&count);
  ASSERT_EQ(count, 82);
  std::set<int32_t> seen;
  for (int i = 0; i < count; ++i) {
    const HandlerIndexEntry& e = index[i];
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(seen.insert(e.type).second) << "listed twice";
    if (i > 0) {
      EXPECT_LT(index[i - 1].type, e.type) << "not in type order";
    }
    if (e.route != HandlerRoute::kRequestTable) continue;
    RequestHandler in_table = Find_Request_Handler(e.type);
    ASSERT_NE(in_table, nullptr) << "type " << e.type << " has no handler";
    if (e.handler) {
      EXPECT_EQ(in_table, e.handler);
    }
  }
}

TEST_F(HandlerIndex, TypesNotBuiltKeepTheStubOrTheServersOwnEntry) {
  int count = 0;
  const HandlerIndexEntry* index = Handler_Index(&count);
  for (int i = 0; i < count; ++i) {
    const HandlerIndexEntry& e = index[i];
    if (e.handler || e.route != HandlerRoute::kRequestTable) continue;
    SCOPED_TRACE(e.name);
    if (e.type == TQ_SET || e.type == TQ_QUERY)
      EXPECT_NE(Find_Request_Handler(e.type), Absent_Request);
    else
      EXPECT_EQ(Find_Request_Handler(e.type), Absent_Request);
  }
}

}  // namespace

/*
 * Checks the handler index against the request table. The fixture loads the table and registers
 * the index before each test, and afterwards puts back the init handlers and handler side it
 * found. One test walks the index for order, duplicates and agreement with the table; the other
 * wants a handler in every entry.
 */
#include <gtest/gtest.h>

#include <set>

#include "handlers/handler_index.h"
#include "handlers/wsc_set.h"
#include "protocol/msg_types.h"
#include "server/handler_side.h"
#include "server/init_term.h"
#include "server/request_table.h"

namespace {

class HandlerIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    init_before_ = &Init_Handlers();
    side_before_ = &Handler_Side();
    Load_Request_Handlers();
    Register_Handler_Index();
  }
  // The table is loaded again only after the earlier objects are back in place.
  void TearDown() override {
    Install_Settings_Side(false);
    InstallInitHandlers(init_before_);
    InstallHandlerSide(side_before_);
    Load_Request_Handlers();
  }
  InitHandlers* init_before_ = nullptr;
  HandlerSide* side_before_ = nullptr;
};

TEST_F(HandlerIndex, EveryTypeOfTheIndexIsServedOnce) {
  int count = 0;
  const HandlerIndexEntry* index = Handler_Index(&count);
  // Adding a type to the index or removing one means changing this number too.
  ASSERT_EQ(count, 82);
  std::set<int32_t> seen;
  for (int i = 0; i < count; ++i) {
    const HandlerIndexEntry& e = index[i];
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(seen.insert(e.type).second) << "listed twice";
    if (i > 0) {
      EXPECT_LT(index[i - 1].type, e.type) << "not in type order";
    }
    // Entries on another route still count for order and duplicates, but are not looked up in the
    // table.
    if (e.route != HandlerRoute::kRequestTable) continue;
    RequestHandler in_table = Find_Request_Handler(e.type);
    ASSERT_NE(in_table, nullptr) << "type " << e.type << " has no handler";
    if (e.handler) {
      EXPECT_EQ(in_table, e.handler);
    }
  }
}

TEST_F(HandlerIndex, EveryEntryHasItsHandler) {
  // A type without one would stay empty in the engine's table: the client
  // would get no reply at all.
  int count = 0;
  const HandlerIndexEntry* index = Handler_Index(&count);
  for (int i = 0; i < count; ++i) EXPECT_NE(index[i].handler, nullptr) << index[i].name;
}

}  // namespace

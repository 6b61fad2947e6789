#include "foundation/build_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

TEST(BuildInfo, RecordHasTimeDateHostAndVersion) {
  const BuildRecord* b = blddate();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::strlen(b->time), 8u);
  EXPECT_EQ(std::strlen(b->date), 11u);
  EXPECT_GT(std::strlen(b->host), 0u);
  EXPECT_GT(std::strlen(b->version), 0u);
  EXPECT_EQ(b, blddate());
}

// The tests run in the tree they were built in, so the machine running them
// is the one that built them.
TEST(BuildInfo, HostIsTheBuildingMachine) {
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(std::string(blddate()->host), std::string(name));
}

#include "foundation/build_info.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(BuildInfo, RecordHasTimeDateHostAndVersion) {
  const BuildRecord* b = blddate();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::strlen(b->time), 8u);
  EXPECT_EQ(std::strlen(b->date), 11u);
  EXPECT_GT(std::strlen(b->host), 0u);
  EXPECT_GT(std::strlen(b->version), 0u);
  EXPECT_EQ(b, blddate());
}

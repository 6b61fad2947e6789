/*
 * Checks a single scratch buffer that is lent to one borrower at a time. tq_new and shalloc take
 * the loan, tq_delete with a pointer returns it but keeps the memory, and tq_delete without
 * arguments frees the buffer.
 */
#include "protocol/tq_scratch.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/temp_dir.h"
#include "foundation/morvind.h"
#include "foundation/sysvars.h"

namespace {

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buffer outlives a test, so it is freed here to make the sizes start from zero. SPCH_RUN
    // then leads error.log into the temporary directory.
    tq_delete();
    sysvset(SPCH_RUN, dir_.path().c_str());
  }
  void TearDown() override {
    tq_delete();
    sysvset(SPCH_RUN, nullptr);
  }
  Morvind holder_;
  fixtures::TempDir dir_;
};

TEST_F(Scratch, SmallerLoanReusesTheBuffer) {
  _TQ_WORD* big = tq_new<_TQ_WORD>(100);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(tq_scratch_size(), 100 * sizeof(_TQ_WORD));
  EXPECT_EQ(tq_scratch_in_use(), 100 * sizeof(_TQ_WORD));
  big[99].tag = 7;  // the whole loan is usable
  tq_delete(big);
  EXPECT_EQ(tq_scratch_in_use(), 0u);
  _TQ_WORD* small = tq_new<_TQ_WORD>(10);
  EXPECT_EQ(small, big);
  EXPECT_EQ(tq_scratch_size(), 100 * sizeof(_TQ_WORD));
  tq_delete(small);
  _TQ_VOCWORD* voc = tq_new<_TQ_VOCWORD>(3);
  // The buffer has no element type: a loan of another type gets the same address as long as it
  // fits.
  EXPECT_EQ(static_cast<void*>(voc), static_cast<void*>(big));
  tq_delete(nullptr);  // any pointer returns the loan
  EXPECT_EQ(tq_scratch_in_use(), 0u);
  tq_delete();
  EXPECT_EQ(tq_scratch_size(), 0u);
}

TEST_F(Scratch, SizeIsRoundedToFour) {
  ASSERT_NE(shalloc(5), nullptr);
  EXPECT_EQ(tq_scratch_size(), 8u);
  // The buffer grows to a multiple of four, but the loan is recorded as the 5 bytes asked for.
  EXPECT_EQ(tq_scratch_in_use(), 5u);
  tq_delete(nullptr);
}

TEST_F(Scratch, SecondLoanIsRefusedAndLogged) {
  _TQ_WORD* first = tq_new<_TQ_WORD>(4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tq_new<_TQ_WORD>(2), nullptr);
  EXPECT_EQ(tq_scratch_in_use(), 4 * sizeof(_TQ_WORD)) << "the first loan stands";
  EXPECT_NE(fixtures::ReadFile(dir_.file("error.log")).find("INTERNAL ERROR Missing tq_delete?"),
            std::string::npos);
  EXPECT_EQ(tq_new<_TQ_WORD>(-1), nullptr);
  tq_delete(first);
}

}  // namespace

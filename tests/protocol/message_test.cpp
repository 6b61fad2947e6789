/*
 * Checks the 116-byte message header and the block that holds it, from field offsets and block
 * rounding to bounds-checked access, the reference count and the error codes of the readers. Tests
 * allocate a zeroed block with make_spch_msg_with_data_area, fill its header through a builder or
 * SetU32, then read it back through accessors or as raw bytes. The connection entry supplies the
 * appid and handle, while a reply's language comes from the current SessionContext, which
 * CurrentSession swaps in for one scope. The error log test also depends on SPCH_RUN, which it
 * sets before the call and clears afterwards.
 */
#include "protocol/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/morvind.h"
#include "foundation/session_context.h"
#include "foundation/sysvars.h"
#include "protocol/conn_table.h"
#include "protocol/return_codes.h"
#include "protocol_test_util.h"

namespace {

using prototest::Conn;

class LanguageSession : public SessionContext {
 public:
  // Keeps the pointer and not the characters, so the text must outlive the session; the tests pass
  // literals.
  explicit LanguageSession(const char* language) : language_(language) {}
  const char* replyLanguage() const override { return language_; }

 private:
  const char* language_;
};

// Makes a session current for one test.
class CurrentSession {
 public:
  // SetCurrent hands back the session it replaces, so the destructor can put that one back and
  // nested scopes unwind in order.
  explicit CurrentSession(SessionContext* s) : previous_(SessionContext::SetCurrent(s)) {}
  ~CurrentSession() { SessionContext::SetCurrent(previous_); }
  // A copy would put the previous session back a second time, perhaps while another session is
  // meant to be current.
  CurrentSession(const CurrentSession&) = delete;
  CurrentSession& operator=(const CurrentSession&) = delete;

 private:
  SessionContext* previous_;
};

// The language field is 8 bytes, from 12 up to the appid at 20, which leaves room for seven
// characters and a NUL.
TEST(MessageFrame, HeaderFieldsSitAtTheirWireOffsets) {
  EXPECT_EQ(kMsgHeaderSize, 116u);
  EXPECT_EQ(msg_hdr::kLength, 4u);
  EXPECT_EQ(msg_hdr::kType, 8u);
  EXPECT_EQ(msg_hdr::kLanguage, 12u);
  EXPECT_EQ(msg_hdr::kAppid, 20u);
  EXPECT_EQ(msg_hdr::kConnectionHandle, 24u);
  EXPECT_EQ(msg_hdr::kRefcnt, 28u);
  EXPECT_EQ(msg_hdr::kRc, 32u);
  EXPECT_EQ(msg_hdr::kSynch, 34u);
  EXPECT_EQ(msg_hdr::kNext, 36u);
  EXPECT_EQ(msg_hdr::kTypeFields, 40u);
}

// The block is 116 plus the data size rounded up to 4: 5 data bytes become 8, giving 124.
TEST(MessageFrame, AllocationRoundsTheBlockButNotTheLength) {
  struct Case {
    size_t data;
    uint32_t block;
  } cases[] = {{0, 116}, {1, 120}, {3, 120}, {4, 120}, {5, 124}, {1000, 1116}};
  for (const auto& c : cases) {
    SpchMsgPtr msg = make_spch_msg_with_data_area(c.data);
    ASSERT_TRUE(msg) << c.data;
    EXPECT_EQ(msg->capacity(), c.block) << c.data;
    // The rounding bytes must be zero too, so the loop runs to the capacity and not to the
    // requested size.
    for (uint32_t i = 0; i < msg->capacity(); ++i) ASSERT_EQ(msg->bytes()[i], 0) << i;
  }
  Conn conn;
  SpchMsgPtr one = make_spch_msg_with_data_area(1);
  build_spch_msg_hdr(one.get(), conn.entry(), 62, kMsgHeaderSize + 1, 0);
  EXPECT_EQ(one->length(), 117u);
  EXPECT_EQ(one->capacity(), 120u);
}

// Integers are stored low byte first, so the appid 0x01020304 appears as 04 03 02 01.
TEST(MessageFrame, PlainHeaderBytesAreExact) {
  Conn conn;
  conn.entry()->application_id = 0x01020304;
  conn.entry()->handle = 0x0A0B0C0D;
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  build_spch_msg_hdr(msg.get(), conn.entry(), 220, 116, 1);
  const std::vector<uint8_t> expected = {
      'Y',  'Q',  '8',  '0',               // magic
      0x74, 0,    0,    0,                 // length 116
      0xDC, 0,    0,    0,                 // type 220
      0,    0,    0,    0,    0, 0, 0, 0,  // empty language
      0x04, 0x03, 0x02, 0x01,              // appid
      0x0D, 0x0C, 0x0B, 0x0A,              // connection handle
      0,    0,    0,    0,                 // refcnt
      0,    0,                             // rc
      1,    0,                             // synch
      0,    0,    0,    0,                 // next
  };
  // Stops at byte 40, where the fields that depend on the message type begin.
  EXPECT_EQ(std::vector<uint8_t>(msg->bytes(), msg->bytes() + 40), expected);
}

TEST(MessageFrame, ReplyHeaderCarriesRcAndTheSessionLanguage) {
  Conn conn;
  conn.entry()->application_id = 7;
  conn.entry()->handle = 99;
  LanguageSession session("En_US");
  CurrentSession current(&session);
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  // The builder returns the rc it was given as well as storing it.
  EXPECT_EQ(build_spch_msg_hdr_with_rc(msg.get(), conn.entry(), -5, 54, 116, 9), -5);
  EXPECT_EQ(msg->rc(), -5);
  EXPECT_EQ(msg->synch(), 9);
  EXPECT_EQ(msg->type(), 54u);
  EXPECT_EQ(msg->appid(), 7u);
  // The entry's handle is 99, yet a header built with an rc leaves the handle field at 0.
  EXPECT_EQ(msg->connection_handle(), 0u);
  EXPECT_EQ(prototest::TextAt(*msg, msg_hdr::kLanguage), "En_US");
}

TEST(MessageFrame, LongLanguageIdIsCutToSevenCharacters) {
  Conn conn;
  LanguageSession session("Portuguese_BR");
  CurrentSession current(&session);
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  build_spch_msg_hdr_with_rc(msg.get(), conn.entry(), 0, 54, 116, 0);
  EXPECT_EQ(prototest::TextAt(*msg, msg_hdr::kLanguage), "Portugu");
  EXPECT_EQ(msg->U32(msg_hdr::kAppid), 0u);  // nothing spilled past the field
}

TEST(MessageFrame, NoCurrentSessionGivesAnEmptyLanguage) {
  Conn conn;
  CurrentSession none(nullptr);
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  build_spch_msg_hdr_with_rc(msg.get(), conn.entry(), 0, 54, 116, 0);
  EXPECT_EQ(msg->U8(msg_hdr::kLanguage), 0);
}

TEST(MessageFrame, FieldAccessOutsideTheBlockIsIgnored) {
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  msg->SetU32(114, 0xFFFFFFFF);  // would straddle the end
  // Position 116 is the first byte past a block that has no data area.
  msg->SetI16(116, 5);
  EXPECT_EQ(msg->U32(114), 0u);
  EXPECT_EQ(msg->I16(116), 0);
  // In 32-bit arithmetic this position plus 4 wraps round to 2, so a bounds check on that sum
  // alone would let the read through.
  EXPECT_EQ(msg->U32(UINT32_MAX - 1), 0u);
}

TEST(MessageRefCount, DecrementFreesAtZeroAndGoesNegativeFromZero) {
  SpchMsgPtr owned = make_spch_msg_with_data_area(0);
  // Ownership leaves the smart pointer here because the decrement to 0 frees the block; keeping it
  // would free the block twice.
  _SPCH_MSG* msg = owned.release();
  EXPECT_EQ(TqIncrementRefCount(msg), msg);
  int n = 0;
  EXPECT_EQ(TqGetMsgRefcnt(msg, &n), 0);
  EXPECT_EQ(n, 1);
  TqDecrementRefCount(msg);  // reaches 0: freed (ASan would catch a leak or reuse)

  SpchMsgPtr kept = make_spch_msg_with_data_area(0);
  // Going from 0 to -1 does not free the block, so kept still owns it and the reads below are
  // valid.
  TqDecrementRefCount(kept.get());
  EXPECT_EQ(kept->refcount(), -1);
  EXPECT_EQ(kept->U32(msg_hdr::kRefcnt), 0u);  // the wire bytes never change
  EXPECT_EQ(TqIncrementRefCount(nullptr), nullptr);
}

TEST(MessageReaders, NullMessageGives204) {
  int value = 42;
  tq_errno = 0;
  EXPECT_EQ(TqGetMsgLength(nullptr, &value), TQ_RC_REPLY_NULL);
  EXPECT_EQ(tq_errno, TQ_RC_REPLY_NULL);
  EXPECT_EQ(TqGetMsgRefcnt(nullptr, &value), TQ_RC_REPLY_NULL);
  // A failed reader leaves the caller's output as it was.
  EXPECT_EQ(value, 42);
  SpchMsgPtr msg = make_spch_msg_with_data_area(3);
  msg->SetU32(msg_hdr::kLength, 119);
  // The reader reports the stored length, 119, and not the rounded capacity of 120; success also
  // resets tq_errno to 0.
  EXPECT_EQ(TqGetMsgLength(msg.get(), &value), 0);
  EXPECT_EQ(value, 119);
  EXPECT_EQ(tq_errno, 0);
}

TEST(MessageAllocation, FailureIsNotedInErrorLog) {
  Morvind holder;
  fixtures::TempDir dir;
  sysvset(SPCH_RUN, dir.path().c_str());
  // 4294967295 + 116 is 4294967411, rounded up to 4294967412. That no longer fits 32 bits, so the
  // size in the log shows that the sum was made in a wider type.
  SpchMsgPtr msg = make_spch_msg_with_data_area(size_t{UINT32_MAX});
  sysvset(SPCH_RUN, nullptr);
  EXPECT_FALSE(msg);
  std::string log = fixtures::ReadFile(dir.file("error.log"));
  EXPECT_NE(log.find("\ntransport =================================  ["), std::string::npos) << log;
  EXPECT_NE(log.find("    Could not allocate 4294967412 bytes for api message.\n"),
            std::string::npos)
      << log;
}

}  // namespace

#include "protocol/async_record.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>

#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "protocol_test_util.h"

namespace {

using prototest::SocketPair;

SpchMsgPtr Queued(int32_t type) {
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  build_spch_msg_hdr(msg.get(), nullptr, type, kMsgHeaderSize, 0);
  return msg;
}

// The record only names a message: reading it hands out an address to look
// up, and dropping that address leaves the message with whoever holds it.
TEST(AsyncRecord, ReadingARecordTakesNoMessage) {
  SocketPair pair;
  SpchMsgPtr held = Queued(TQ_RECOGNIZED_TEXT);
  ASSERT_EQ(spch_write_async_record(pair.a(), held.get()), 0);
  {
    const void* named = nullptr;
    ASSERT_EQ(spch_read_async_record(pair.b(), &named), 0);
    EXPECT_EQ(named, held.get());
  }  // the name goes; the message must not
  EXPECT_EQ(held->type(), static_cast<uint32_t>(TQ_RECOGNIZED_TEXT));
  const void* named = &pair;
  EXPECT_EQ(spch_read_async_record(pair.b(), &named), TQ_RC_ENOMSG);
  EXPECT_EQ(named, nullptr);
}

// Bytes that no writer of this process sent give at most a name that
// matches nothing; nothing is freed or read through it.
TEST(AsyncRecord, ForgedRecordsAreOnlyNames) {
  SocketPair pair;
  uint8_t record[async_record::kSize] = {};
  wire::StoreU32(record + async_record::kType, TQ_RECOGNIZED_TEXT);
  const uintptr_t bogus = 0x1234;
  std::memcpy(record + async_record::kAddress, &bogus, sizeof bogus);
  ASSERT_EQ(send(pair.a(), record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
  const void* named = nullptr;
  ASSERT_EQ(spch_read_async_record(pair.b(), &named), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(named), bogus);

  std::memset(record + async_record::kAddress, 0, sizeof bogus);
  ASSERT_EQ(send(pair.a(), record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
  EXPECT_EQ(spch_read_async_record(pair.b(), &named), TQ_RC_ENOMSG) << "a record naming nothing";
  EXPECT_EQ(named, nullptr);

  shutdown(pair.a(), SHUT_WR);
  EXPECT_EQ(spch_read_async_record(pair.b(), &named), TQ_RC_ENOCONN);
  EXPECT_EQ(spch_read_async_record(-1, &named), TQ_RC_ENOCONN);
  EXPECT_EQ(spch_write_async_record(-1, nullptr), kSockFailed);
}

}  // namespace

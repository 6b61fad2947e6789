#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "protocol/message.h"
#include "protocol/resolve.h"
#include "protocol/wire.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/server_test_util.h"
#include "server/session.h"
#include "server/wsi_test_util.h"

// Requests of the user administration and user default handlers, built as a
// client lays them out, and a world to send them in.
namespace adm_test {

// A request laid out by hand: texts go into the data area in the order
// given, their offsets into the fields.
class Request {
 public:
  Request(uint32_t type, int32_t appid, int16_t synch) {
    std::memcpy(header_, kMsgMagic, sizeof kMsgMagic);
    wire::StoreU32(header_ + msg_hdr::kType, type);
    wire::StoreU32(header_ + msg_hdr::kAppid, static_cast<uint32_t>(appid));
    wire::StoreI16(header_ + msg_hdr::kSynch, synch);
  }
  // A null text leaves the field 0 (no text).
  Request& Text(uint32_t position, const char* text) {
    if (!text) return U32(position, 0);
    const uint32_t at = static_cast<uint32_t>(kMsgHeaderSize + data_.size());
    data_.insert(data_.end(), text, text + std::strlen(text) + 1);
    return U32(position, at);
  }
  Request& U32(uint32_t position, uint32_t value) {
    wire::StoreU32(header_ + position, value);
    return *this;
  }
  Request& I32(uint32_t position, int32_t value) {
    return U32(position, static_cast<uint32_t>(value));
  }
  Request& I16(uint32_t position, int16_t value) {
    wire::StoreI16(header_ + position, value);
    return *this;
  }
  SpchMsgPtr Build() const {
    SpchMsgPtr msg = make_spch_msg_with_data_area(data_.size());
    if (!msg) return msg;
    std::memcpy(msg->bytes(), header_, kMsgHeaderSize);
    if (!data_.empty()) std::memcpy(msg->bytes() + kMsgHeaderSize, data_.data(), data_.size());
    msg->SetU32(msg_hdr::kLength, static_cast<uint32_t>(kMsgHeaderSize + data_.size()));
    return msg;
  }

 private:
  uint8_t header_[kMsgHeaderSize] = {};
  std::vector<char> data_;
};

// The text a reply's field names; "<null>" for none, "<bad>" when it does
// not resolve.
inline std::string ReplyText(const _SPCH_MSG& msg, uint32_t position) {
  const char* text = nullptr;
  if (!spch_resolve_string(&msg, position, &text)) return "<bad>";
  return text ? text : "<null>";
}

// A users tree, fresh server records, one attached client whose peer end
// the test reads, an empty current session and captured messages.
class AdminWorld : public ::testing::Test {
 protected:
  static constexpr int32_t kAppid = 0x51;
  static constexpr int16_t kSynch = 7;

  void SetUp() override {
    record_ = harness_.AddClient(kAppid, &peer_);
    ASSERT_GE(record_, 0);
    wsi_current.reply_handle = wsi_clients.records[record_].handle;
    wsi_current.application_id = kAppid;
  }

  WsiClientRecord& Record() { return wsi_clients.records[record_]; }

  // The reply the handler sent; fails the test when none came.
  SpchMsgPtr Reply() {
    SpchMsgPtr msg = wsi_test::Harness::Read(peer_, 2000);
    EXPECT_TRUE(msg) << "no reply";
    if (msg) {
      EXPECT_EQ(msg->synch(), kSynch);
    }
    return msg;
  }
  // Nothing more was sent to the client.
  bool Quiet() { return !wsi_test::Harness::Read(peer_, 0); }

  bool Exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }

  fixtures::UserTree tree_;
  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  wsi_test::Recorder recorder_;
  fixtures::LogCapture log_;
  Session session_;
  server_test::CurrentSession current_{&session_};
  int record_ = -1;
  int peer_ = -1;
};

}  // namespace adm_test

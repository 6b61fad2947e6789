#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "handler_test_util.h"
#include "protocol/message.h"
#include "protocol/resolve.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/server_test_util.h"
#include "server/session.h"
#include "server/wsi_test_util.h"

// Requests of the user administration and user default handlers, built as a
// client lays them out, and a world to send them in.
namespace adm_test {

using handler_test::Request;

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

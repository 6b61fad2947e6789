/*
 * Exercises the fixed table of connection entries: how slots are taken and released, how fields
 * are read and written by index, which sockets termination closes, and how a handle identifies one
 * use of a slot. The table is shared by the whole process, so a test has to give back the entries
 * it takes, or the slot numbers expected by the others would shift. Conn supplies a ready entry,
 * while tests about termination call spch_init_connect and spch_term_connect themselves.
 */
#include "protocol/conn_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/session_context.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol_test_util.h"

namespace {

using prototest::Conn;
using prototest::SocketPair;

// F_GETFD only reads the descriptor flags, so the probe fails on a closed descriptor and does not
// disturb an open one.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ConnTable, SixtyFourSlotsLowestFreeFirst) {
  std::vector<int> made;
  for (int i = 0; i < kSpchMaxConnections; ++i) made.push_back(spch_init_connect("c"));
  // The i-th call must return i, which holds only if the table was empty when the test began.
  for (int i = 0; i < kSpchMaxConnections; ++i) EXPECT_EQ(made[i], i);
  EXPECT_EQ(spch_init_connect("one too many"), TQ_RC_ENOHANDLES);
  // Index 0 is a valid parent at this point, so the error reports the full table and not a bad
  // argument.
  EXPECT_EQ(spch_create_client(0), TQ_RC_ENOHANDLES);
  EXPECT_EQ(get_tconn_ptr(64), nullptr);
  EXPECT_EQ(get_tconn_ptr(-1), nullptr);
  EXPECT_EQ(spch_term_connect(3, 0), 0);
  EXPECT_EQ(get_tconn_ptr(3), nullptr);
  // Slot 3 is the only gap among 64, and the next connect fills it instead of failing.
  EXPECT_EQ(spch_init_connect("again"), 3);
  EXPECT_EQ(get_tconn_ptr(3)->name, "again");
  for (int i = 0; i < kSpchMaxConnections; ++i) EXPECT_EQ(spch_term_connect(i, 0), 0);
  // Ending an entry twice is an error: slot 0 was released by the loop just above.
  EXPECT_EQ(spch_term_connect(0, 0), TQ_RC_EBADHANDLES);
  EXPECT_EQ(spch_remove_client(64), TQ_RC_EBADHANDLES);
}

TEST(ConnTable, NewEntriesStartWithoutSockets) {
  Conn listen;
  int client = spch_create_client(listen.index());
  ASSERT_GE(client, 0);
  for (int index : {listen.index(), client}) {
    _SPCH_CONN_INFO* e = get_tconn_ptr(index);
    EXPECT_EQ(e->connecting_socket, kSpchNoSocket);
    EXPECT_EQ(e->accepted_socket, kSpchNoSocket);
    EXPECT_EQ(e->async_read_socket, kSpchNoSocket);
    EXPECT_EQ(e->async_write_socket, kSpchNoSocket);
    EXPECT_EQ(e->handle, 0u);
  }
  EXPECT_TRUE(listen.entry()->host);
  EXPECT_FALSE(get_tconn_ptr(client)->host);  // only named entries carry the engine's names
  // Two kinds of bad parent are refused alike: an index past the end of the table, and one inside
  // the range whose slot is not in use.
  EXPECT_EQ(spch_create_client(kSpchMaxConnections), TQ_RC_EBADHANDLES);
  EXPECT_EQ(spch_create_client(client + 1), TQ_RC_EBADHANDLES);
  EXPECT_EQ(spch_remove_client(client), 0);
}

TEST(ConnTable, EngineSideTermClosesTheConnectingEndOnly) {
  SocketPair pair;
  Conn holder;
  int index = spch_init_connect("loop-back");
  _SPCH_CONN_INFO* e = get_tconn_ptr(index);
  // The entry gets a duplicate, so closing it leaves pair.a() itself open. The accepted end needs
  // no copy because termination is expected to leave it alone.
  int connecting = dup(pair.a());
  int accepted = pair.b();
  e->connecting_socket = connecting;
  e->accepted_socket = accepted;
  // A received message is still attached when the entry ends, so termination also runs with that
  // field filled.
  e->received_msg = make_spch_msg_with_data_area(10);
  EXPECT_EQ(spch_term_connect(index, 1), 0);
  EXPECT_FALSE(IsOpen(connecting));
  EXPECT_TRUE(IsOpen(accepted));
}

TEST(ConnTable, ClientSideTermSendsADetachAndKeepsItsSocket) {
  SocketPair pair;
  int index = spch_init_connect("client");
  _SPCH_CONN_INFO* e = get_tconn_ptr(index);
  e->client_side = 1;
  e->application_id = 0x33;
  e->connecting_socket = pair.a();
  // One message is still queued and one reply saved when the entry ends. The first message read at
  // the other end is the detach, so neither of them goes out ahead of it.
  e->message_queue.push_back(make_spch_msg_with_data_area(0));
  e->saved_replies.push_back(make_spch_msg_with_data_area(0));
  EXPECT_EQ(spch_term_connect(index, 0), 0);
  EXPECT_TRUE(IsOpen(pair.a()));
  SpchMsgPtr detach = prototest::ReadOne(pair.b());
  ASSERT_TRUE(detach);
  EXPECT_EQ(detach->type(), static_cast<uint32_t>(TQ_CLIENT_DETACH));
  // 116 bytes is the bare header, so the detach carries no data area.
  EXPECT_EQ(detach->length(), 116u);
  EXPECT_EQ(detach->synch(), 1);
  EXPECT_EQ(detach->appid(), 0x33u);
}

TEST(ConnTable, AccessorsRefuseInvalidIndexes) {
  int value = 77;
  // The three cases are below the range, just past the end, and the last slot, which is in range
  // but unused.
  for (int bad : {-1, 64, 63}) {
    EXPECT_EQ(spch_set_application(bad, 1), TQ_RC_EBADHANDLES);
    EXPECT_EQ(spch_query_application(bad, &value), TQ_RC_EBADHANDLES);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(spch_set_connection_id(bad, 1), TQ_RC_EBADHANDLES);
    EXPECT_EQ(spch_set_navigator_flag(bad, 1), TQ_RC_EBADHANDLES);
    EXPECT_EQ(spch_set_WindowSystemEnable(bad, 1), TQ_RC_EBADHANDLES);
    // Back to 77, so that the 0 checked afterwards shows the failing query cleared its output and
    // did not merely leave it.
    value = 77;
    EXPECT_EQ(spch_query_WindowSystemEnable(bad, &value), TQ_RC_EBADHANDLES);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(spch_set_codepage(bad, 850), TQ_RC_EBADHANDLES);
    value = 77;
    EXPECT_EQ(spch_query_comm_handle(bad, &value), TQ_RC_EBADHANDLES);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(spch_set_api_logging(bad, 0, nullptr), TQ_RC_EBADHANDLES);
    char buf[8];
    EXPECT_EQ(spch_query_server_application(bad, buf, sizeof buf), TQ_RC_EBADHANDLES);
  }
}

TEST(ConnTable, AccessorsStoreAndReturnTheirFields) {
  Conn conn;
  int i = conn.index();
  int value = 0;
  EXPECT_EQ(spch_set_application(i, 41), 0);
  EXPECT_EQ(spch_query_application(i, &value), 0);
  EXPECT_EQ(value, 41);
  EXPECT_EQ(spch_set_connection_id(i, 42), 0);
  EXPECT_EQ(spch_query_connection_id(i, &value), 0);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(spch_set_navigator_flag(i, 1), 0);
  EXPECT_EQ(spch_navigator_flag(i, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(spch_set_WindowSystemEnable(i, 5), 0);
  EXPECT_EQ(spch_query_WindowSystemEnable(i, &value), 0);
  EXPECT_EQ(value, 5);
  conn.entry()->async_read_socket = 12;
  EXPECT_EQ(spch_query_comm_handle(i, &value), 0);
  EXPECT_EQ(value, 12);
  // 12 was only a number to read back. The field is reset so that releasing the entry finds no
  // descriptor there.
  conn.entry()->async_read_socket = kSpchNoSocket;
  EXPECT_EQ(spch_query_comm(), 3);
}

TEST(ConnTable, ApiLoggingNeedsAStreamForANonZeroLevel) {
  Conn conn;
  // A refused call changes nothing: level 0x10 without a stream is turned down and the stored
  // level stays 0. Level 0 is accepted without a stream.
  EXPECT_EQ(spch_set_api_logging(conn.index(), 0x10, nullptr), TQ_RC_EBADHANDLES);
  EXPECT_EQ(conn.entry()->api_trace_level, 0);
  EXPECT_EQ(spch_set_api_logging(conn.index(), 0, nullptr), 0);
  EXPECT_EQ(spch_set_api_logging(conn.index(), 0x30, stderr), 0);
  EXPECT_EQ(conn.entry()->api_trace_level, 0x30);
  int level = 9;
  EXPECT_EQ(spch_query_api_logging(conn.index(), &level), 0);
  EXPECT_EQ(level, 0);  // the reply trace level, which nothing sets
}

// Keeps the process-wide code-page state as it was.
class ConnCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current session is detached before the code page is read, so the value saved is the one
    // seen without a session.
    saved_current_ = SessionContext::SetCurrent(nullptr);
    saved_cp_ = zv_get_cp();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the code page is restored while no session is current, the same
    // state in which it was read.
    zv_set_cp(saved_cp_);
    SessionContext::SetCurrent(saved_current_);
  }

 private:
  SessionContext* saved_current_ = nullptr;
  uint32_t saved_cp_ = 0;
};

TEST_F(ConnCodePage, SettingTheCodePageSetsTheEngineCodePage) {
  Conn engine_side;
  EXPECT_EQ(spch_set_codepage(engine_side.index(), 850), 0);
  EXPECT_EQ(zv_get_cp(), 850u);
  int cp = 0;
  EXPECT_EQ(spch_query_codepage(engine_side.index(), &cp), 0);
  EXPECT_EQ(cp, 850);

  Conn client_side;
  client_side.entry()->client_side = 1;
  EXPECT_EQ(spch_set_codepage(client_side.index(), 850), 0);
  // On a client-side entry the same call moves the process to 1252 and keeps 850 in the entry
  // only. This is a real change, because the engine-side half above left the process at 850.
  EXPECT_EQ(zv_get_cp(), 1252u);
  EXPECT_EQ(client_side.entry()->codepage, 850);
}

TEST_F(ConnCodePage, ChdirsepKeepsDoubleByteCharactersWhole) {
  zv_set_cp(1252);
  char plain[] = "a\\b\\\\c";
  EXPECT_STREQ(chdirsep(plain), "a/b//c");
  zv_set_cp(932);
  // In code page 932 the byte 0x81 starts a two-byte character, so the backslash after it is the
  // second half of that character and stays. The backslash after x stands alone and becomes a
  // slash. The final 0x95 is a lead byte with nothing behind it, so the scan must stop at the
  // terminator.
  char dbcs[] = "\x81\\x\\\x95";
  EXPECT_STREQ(chdirsep(dbcs), "\x81\\x/\x95");
  EXPECT_EQ(chdirsep(nullptr), nullptr);
}

TEST(ConnTable, ServerApplicationAndHostNameAreCutToTheBuffer) {
  Conn conn;
  std::strcpy(conn.entry()->application.get(), "Parlanto");
  char buf[16];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(spch_query_server_application(conn.index(), buf, 4), 0);
  // A size of 4 leaves room for three characters and the terminator. The 'z' behind them shows
  // that nothing is written past the given size.
  EXPECT_EQ(std::string(buf, 4), std::string("Par\0", 4));
  EXPECT_EQ(buf[4], 'z');
  // A null buffer or a size of 0 counts as success, and there is nothing to write.
  EXPECT_EQ(spch_query_server_application(conn.index(), nullptr, 4), 0);
  EXPECT_EQ(spch_query_server_application(conn.index(), buf, 0), 0);

  Conn listen;
  int client = spch_create_client(listen.index());
  // An entry made by spch_create_client has no application text, and the query still succeeds with
  // an empty string.
  EXPECT_EQ(spch_query_server_application(client, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  spch_remove_client(client);

  char host[16];
  get_this_hostname(host, sizeof host);
  EXPECT_STREQ(host, "SPCHMCOM");
  get_this_hostname(host, 4);
  EXPECT_STREQ(host, "SPC");
  host[0] = 'q';
  get_this_hostname(host, 0);
  EXPECT_EQ(host[0], 'q');
}

TEST(ConnTable, HandlesNameOneLifetimeOfOneSlot) {
  EXPECT_EQ(spch_handle_index(0), TQ_RC_EBADHANDLES);
  int index = spch_init_connect("h");
  uint32_t handle = spch_connection_handle(index);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(spch_handle_index(handle), index);
  spch_term_connect(index, 0);
  EXPECT_EQ(spch_connection_handle(index), 0u);
  EXPECT_EQ(spch_handle_index(handle), TQ_RC_EBADHANDLES);
  int again = spch_init_connect("h2");
  // The stale check below means something only if the same slot came back, so the test stops here
  // otherwise.
  ASSERT_EQ(again, index);
  EXPECT_EQ(spch_handle_index(handle), TQ_RC_EBADHANDLES);  // stale: the slot was reused
  EXPECT_EQ(spch_handle_index(spch_connection_handle(again)), again);
  spch_term_connect(again, 0);
}

}  // namespace

/*
 * Exercises the table of attached clients: filling and freeing records, numbering sessions, the
 * clean-up when a client is dropped or lost, and finding the client a reply id belongs to. The
 * functions under test work on shared globals (wsi_clients, wsi_parms, wsi_status, wsi_current),
 * so the tests set those fields directly, make a call and read them back. Effects outside the
 * table are checked through the recorder, which keeps calls as text with application ids in
 * decimal, so 0x21 appears as 33. Expected record numbers count from 0 and need an empty table at
 * the start of a test.
 */
#include "server/clients.h"

#include <gtest/gtest.h>

#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "protocol/conn_table.h"
#include "server/clients_reply_id.h"
#include "server/connection.h"
#include "server/session_pool.h"
#include "server/server_records.h"
#include "server/session.h"
#include "wsi_test_util.h"

namespace {

// Makes session_ the current session for each test. TearDown clears the current session while
// session_ still exists, since members are destroyed only afterwards and the global pointer would
// otherwise dangle.
class ClientTable : public ::testing::Test {
 protected:
  void SetUp() override { setSessionState(&session_); }
  void TearDown() override { setSessionState(nullptr); }

  wsi_test::FreshServer server_;
  wsi_test::Recorder recorder_;
  Session session_;
};

TEST_F(ClientTable, AddTakesTheFirstFreeRecordWithDefaultsAndFindLooksUp) {
  // The first argument is the handle and the second the application id; Find_Client searches by
  // id, Find_Client_Handle by handle. The result is the record number.
  EXPECT_EQ(Add_Client(5, 0x10, "App", "Host", nullptr), 0);
  EXPECT_EQ(Add_Client(6, 0x11, nullptr, "", nullptr), 1);
  EXPECT_STREQ(wsi_clients.records[0].app_name, "App");
  // A null name and an empty host are both replaced by a placeholder.
  EXPECT_STREQ(wsi_clients.records[1].app_name, "<Unknown Application>");
  EXPECT_STREQ(wsi_clients.records[1].host, "<Unknown Client>");
  EXPECT_EQ(wsi_clients.header.client_count, 2);
  EXPECT_EQ(Find_Client(0x11), 1);
  EXPECT_EQ(Find_Client_Handle(5), 0);
  EXPECT_EQ(Find_Client(0x99), -1);

  EXPECT_EQ(Remove_Client(0), 0);
  EXPECT_EQ(Find_Client(0x10), -1);
  EXPECT_EQ(Add_Client(7, 0x12, "A", "H", nullptr), 0) << "the freed record is reused";

  fixtures::LogCapture cap;
  // 64 is the first index past the table. Each out-of-range removal returns -1 and logs one
  // warning, hence two.
  EXPECT_EQ(Remove_Client(64), -1);
  EXPECT_EQ(Remove_Client(-1), -1);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0253W).size(), 2u);
}

TEST_F(ClientTable, SixtyFifthRecordIsRefusedAndAddStopsTheIdleTimer) {
  for (int i = 0; i < kMaxClients; ++i) {
    // Set again before every add, so that each one has to clear it and not just the first.
    wsi_parms.idle = 1;
    ASSERT_EQ(Add_Client(i, 0x100 + i, "a", "h", nullptr), i);
    EXPECT_EQ(wsi_parms.idle, 0);
  }
  fixtures::LogCapture cap;
  EXPECT_EQ(Add_Client(99, 0x999, "a", "h", nullptr), -1);
  ASSERT_EQ(fixtures::Messages(cap, KDZAE0252W).size(), 1u);
  EXPECT_NE(fixtures::Messages(cap, KDZAE0252W)[0].find("maximum of 64 clients"),
            std::string::npos);
}

TEST_F(ClientTable, SessionNumbersCountUpFromOne) {
  int a = Add_Client(1, 0x1, "a", "h", nullptr);
  int b = Add_Client(2, 0x2, "a", "h", nullptr);
  Session_Opened(a);
  Session_Opened(b);
  // Session numbers are one ahead of the record numbers here; the session opened last also becomes
  // the current application.
  EXPECT_EQ(wsi_clients.records[a].session_number, 1);
  EXPECT_EQ(wsi_clients.records[b].session_number, 2);
  EXPECT_EQ(wsi_clients.header.sessions_opened, 2);
  EXPECT_EQ(wsi_parms.session_open, 1);
  EXPECT_EQ(wsi_current.application_id, 0x2);
}

// The last client leaving undoes what clients set up: the idle timer starts because autokill is
// enabled, the active services return to the full mask (0x200 becomes 0x203), and the focus is
// given up.
TEST_F(ClientTable, DroppingTheLastClientFallsBackToIdle) {
  wsi_test::Harness harness;
  wsi_parms.autokill_seconds = 10;
  wsi_parms.services_mask = 0x203;
  wsi_parms.active_services = 0x200;
  int peer = -1;
  int r = harness.AddClient(0x21, &peer);
  Session_Opened(r);
  // Read before the drop, because the record no longer answers afterwards.
  int handle = wsi_clients.records[r].handle;
  wsi_clients.header.focus_owner = 0x21;
  wsi_clients.header.focus_handle = handle;

  Drop_Client(r, 0x21, "detached");
  EXPECT_EQ(get_tconn_ptr(handle), nullptr);
  EXPECT_EQ(Client_Record(r), nullptr);
  EXPECT_EQ(wsi_clients.header.client_count, 0);
  EXPECT_EQ(wsi_parms.idle, 1);
  EXPECT_EQ(wsi_parms.session_open, 0);
  EXPECT_EQ(wsi_parms.active_services, 0x203u);
  EXPECT_EQ(wsi_status.init_state, 0);
  EXPECT_EQ(wsi_clients.header.focus_owner, 0);
  // No handle is -1 and not 0, since 0 can be a client's handle.
  EXPECT_EQ(wsi_clients.header.focus_handle, -1);
  EXPECT_EQ(session_.getSessionDir(), -1);
  EXPECT_TRUE(recorder_.Called("unnotify 33"));
  EXPECT_TRUE(recorder_.Called("decoder drop 33"));
  EXPECT_TRUE(recorder_.Called("engine state 0 11 0"));
  char byte;
  // A result of 0 from recv means the other end closed the connection; an error would be -1.
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0) << "the client's socket was closed";
}

// Each drop isolates one condition. The first happens with autokill enabled but a client
// remaining, the second with no client remaining but autokill at -1; neither may start the timer.
TEST_F(ClientTable, IdleTimerStaysOffWhenAutokillIsDisabledOrClientsRemain) {
  wsi_test::Harness harness;
  wsi_parms.autokill_seconds = -1;
  int p1 = -1;
  int p2 = -1;
  int a = harness.AddClient(0x31, &p1);
  int b = harness.AddClient(0x32, &p2);
  wsi_parms.autokill_seconds = 10;
  Drop_Client(a, 0x31, "detached");
  EXPECT_EQ(wsi_parms.idle, 0) << "one client is left";
  wsi_parms.autokill_seconds = -1;
  Drop_Client(b, 0x32, "terminated");
  EXPECT_EQ(wsi_parms.idle, 0);
}

TEST_F(ClientTable, DroppedClientsCacheDocumentsAreForgotten) {
  wsi_test::Harness harness;
  int p1 = -1;
  int p2 = -1;
  int a = harness.AddClient(0x41, &p1);
  harness.AddClient(0x42, &p2);
  Drop_Client(a, 0x41, "detached");
  // Comparing the whole list also shows that nothing was forgotten for 0x42, which is still
  // attached.
  EXPECT_EQ(recorder_.forgotten, std::vector<int>{0x41});
}

// Recognition and correction are shared, so their end waits for the last client taking part. The
// first drop only gives back the reduced CPU setting held by 0x41 (65 in the recorded call); the
// second merges the caches and terminates. The number after "terminate" is the record, 0 for a and
// 1 for b.
TEST_F(ClientTable, DroppingTheLastRecognitionClientEndsRecognitionAndMergesCaches) {
  wsi_test::Harness harness;
  int p1 = -1;
  int p2 = -1;
  int a = harness.AddClient(0x41, &p1);
  int b = harness.AddClient(0x42, &p2);
  for (int r : {a, b}) {
    Set_Open_Session(&wsi_clients.records[r], kOpenRecognition);
    wsi_clients.records[r].correcting = 1;
  }
  // The counters have to agree with the two records set up above, as each drop counts them down:
  // open sessions go 2, 1, 0.
  wsi_clients.header.open_sessions = 2;
  wsi_clients.header.correcting_clients = 2;
  wsi_clients.header.reduced_cpu_client = 0x41;

  Drop_Client(a, 0x41, "detached");
  EXPECT_TRUE(recorder_.Called("reduced cpu 65 31 0"));
  EXPECT_FALSE(recorder_.Called("cache merge")) << "another client still corrects";
  EXPECT_FALSE(recorder_.Called("terminate 0"));
  EXPECT_EQ(wsi_clients.header.open_sessions, 1);

  Drop_Client(b, 0x42, "detached");
  EXPECT_TRUE(recorder_.Called("cache merge"));
  EXPECT_TRUE(recorder_.Called("terminate 1"));
  EXPECT_EQ(wsi_clients.header.open_sessions, 0);
  EXPECT_EQ(wsi_clients.header.correcting_clients, 0);
}

// The flags start at 0 and the drop must leave both at 1 along with closing the decoder and audio.
// Here the client's session is also the current one; the next test separates the two.
TEST_F(ClientTable, DroppingTheEnrollmentClientClosesDecoderAndAudioOnce) {
  wsi_test::Harness harness;
  int peer = -1;
  int a = harness.AddClient(0x51, &peer);
  wsi_clients.records[a].connection->setSessionState(&session_);
  Set_Open_Session(&wsi_clients.records[a], kOpenEnrollment);
  wsi_clients.header.open_sessions = 1;
  session_.setinit_dec(0);
  session_.setinit_pap(0);
  Drop_Client(a, 0x51, "detached");
  EXPECT_TRUE(recorder_.Called("terminate 0"));
  EXPECT_TRUE(recorder_.Called("decoder close"));
  EXPECT_TRUE(recorder_.Called("audio close"));
  EXPECT_EQ(session_.getinit_dec(), 1);
  EXPECT_EQ(session_.getinit_pap(), 1);
}

// A lost enrollment client goes between requests, with a database
// client's session current: its own session ends, the current one stays.
TEST_F(ClientTable, ALostEnrollmentClientEndsItsOwnSession) {
  wsi_test::Harness harness;
  int peer = -1;
  int a = harness.AddClient(0x52, &peer);
  Session enrollment;
  enrollment.setinit_dec(0);
  enrollment.setinit_pap(0);
  wsi_clients.records[a].connection->setSessionState(&enrollment);
  Set_Open_Session(&wsi_clients.records[a], kOpenEnrollment);
  wsi_clients.header.open_sessions = 1;
  // The current session starts with the opposite flag values, so a drop that worked on it by
  // mistake would leave the enrollment's flags at 0 and fail below.
  session_.setinit_dec(1);
  session_.setinit_pap(1);
  client_gone(a);
  EXPECT_TRUE(recorder_.Called("decoder close"));
  EXPECT_TRUE(recorder_.Called("audio close"));
  EXPECT_EQ(enrollment.getinit_dec(), 1);
  EXPECT_EQ(enrollment.getinit_pap(), 1);
  EXPECT_EQ(sessionState(), &session_);
}

TEST_F(ClientTable, LostClientIsDroppedAndItsConnectionReturned) {
  wsi_test::Harness harness;
  int peer = -1;
  int a = harness.AddClient(0x61, &peer);
  // Counted after the client was added, so its own connection is included and must be the one that
  // goes.
  int connections = connectionPile.count();
  client_gone(a);
  EXPECT_EQ(Client_Record(a), nullptr);
  EXPECT_EQ(connectionPile.count(), connections - 1);
  client_gone(-1);  // ignored
}

// An id reads as session number, application id in hex and a last part that makes no difference in
// these cases: "3~ff~7" is session 3 of client 0xff. Both leading parts must match the client's
// record, except that -1 accepts any session number.
TEST_F(ClientTable, ReplyIdFindsItsClientByItsOwnSessionNumber) {
  int a = Add_Client(11, 0xff, "a", "h", nullptr);
  wsi_clients.records[a].session_number = 3;
  wsi_clients.records[a].reply_check = 1;
  wsi_clients.records[a].session_kind = kKindEnrollment;
  // The current session is some other client's: it plays no part.
  session_.setSessionDir(9);
  // Neither value matches the client's handle 11 or id 0xff, so a lookup that wrote to the current
  // state would be noticed.
  wsi_current.reply_handle = 0;
  wsi_current.application_id = 0;

  // Inside an internal message or not (an audio pass, another client's
  // request), the id's client is found as a value; nothing current moves.
  for (int internal : {0, 1}) {
    SCOPED_TRACE(internal);
    wsi_clients.header.internal_dispatch = internal;
    const ReplyTarget to = ReplyTargetOf("3~ff~7", 0);
    ASSERT_TRUE(to.found());
    EXPECT_EQ(to.record, a);
    EXPECT_EQ(to.handle, 11);
    EXPECT_EQ(to.reply_check, 1);
    EXPECT_EQ(to.session_kind, kKindEnrollment);
    EXPECT_EQ(wsi_current.reply_handle, 0);
    EXPECT_EQ(wsi_current.application_id, 0);
    EXPECT_EQ(session_.getSessionDir(), 9);
    EXPECT_TRUE(ReplyTargetOf("-1~ff~2", 0).found()) << "any session number";
  }
  wsi_clients.header.internal_dispatch = 0;
  struct Refused {
    const char* id;
    const char* why;
  } refused[] = {{"4~ff~7", "another session number than the client's"},
                 {"9~ff~7", "the current session's number, not the client's"},
                 {"3~ee~7", "a client that is gone"},
                 {"garbage", "no id"}};
  for (const Refused& r : refused) {
    EXPECT_FALSE(ReplyTargetOf(r.id, 0).found()) << r.why;
    // A target that was not found carries handle -1, and ReplyHandleOf returns the same.
    EXPECT_EQ(ReplyTargetOf(r.id, 0).handle, -1) << r.why;
    EXPECT_EQ(ReplyHandleOf(r.id), -1) << r.why;
  }
  EXPECT_EQ(ReplyHandleOf("3~ff~7"), 11);
  EXPECT_EQ(ReplyHandleOf("-1~ff~7"), 11);

  // With focus: the focus owner, or nobody.
  EXPECT_FALSE(ReplyTargetOf("3~ee~7", 1).found()) << "nobody has the focus";
  wsi_clients.header.focus_owner = 0xff;
  // With the second argument set, the id is not used to choose: session 5 and client 0xee match
  // nothing, yet the focus owner's handle comes back.
  EXPECT_EQ(ReplyTargetOf("5~ee~7", 1).handle, 11);
  EXPECT_EQ(wsi_current.reply_handle, 0);

  // A freed record answers nothing, however its id reads.
  Remove_Client(a);
  EXPECT_FALSE(ReplyTargetOf("3~ff~7", 0).found());
  wsi_clients.header.focus_owner = 0;
}

// Two answers in a row, one inside the other's work or not: the client's
// own session keeps the number the request being served gave it.
TEST_F(ClientTable, AnswersLeaveTheSessionNumberAsTheyFoundIt) {
  Connection* connection = connectionPile.getConnection();
  int a = Add_Client(12, 0xfe, "a", "h", connection);
  int b = Add_Client(13, 0xfd, "b", "h", nullptr);
  wsi_clients.records[a].session_number = 4;
  wsi_clients.records[b].session_number = 5;
  connection->setSessionState(&session_);
  session_.setSessionDir(6);  // the number of another client sharing it
  // The 6 above and this 7 differ from both clients' session numbers and handles, so either lookup
  // leaving its mark would show.
  wsi_current.reply_handle = 7;
  EXPECT_EQ(ReplyTargetOf("4~fe~1", 0).handle, 12);
  EXPECT_EQ(ReplyTargetOf("5~fd~1", 0).handle, 13);
  EXPECT_EQ(session_.getSessionDir(), 6);
  EXPECT_EQ(wsi_current.reply_handle, 7);
  // The session is detached first so that the connection does not go back to the pile pointing at
  // it, and the records are removed before the connection that record a refers to is given up.
  connection->setSessionState(nullptr);
  Remove_Client(b);
  Remove_Client(a);
  connectionPile.deleteConnection(connection);
}

}  // namespace

// What a client takes is its own: its user lock goes with it (or on to a
// client that joined its session without one), and its enrollment runs, and
// forbids joins, only while it lives.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/server_records.h"
#include "server/session.h"
#include "userdata/locks.h"
#include "wsi_test_util.h"

namespace {

class ClientLocks : public ::testing::Test {
 protected:
  // An attached client of open session kind, bound to session.
  int Client(int appid, int32_t open, Session* session) {
    int peer = -1;
    const int record = harness_.AddClient(appid, &peer);
    Set_Open_Session(&wsi_clients.records[record], open);
    wsi_clients.records[record].connection->setSessionState(session);
    if (open != kOpenNone) ++wsi_clients.header.open_sessions;
    return record;
  }
  // The client takes part in no session any more (the harness frees it).
  static void Retire(int record) {
    WsiClientRecord& r = wsi_clients.records[record];
    Set_Open_Session(&r, kOpenNone);
    r.session_kind = kKindNone;
    r.monitored = 0;
    r.user_lock = ClientUserLock{};
    r.connection->setSessionState(nullptr);
  }
  // A user directory of the temporary tree and its user lock, taken.
  std::string LockedUser(const char* name, LockTime* time) {
    const std::string dir = root_.path() + "/" + name;
    ::mkdir(dir.c_str(), 0755);
    EXPECT_EQ(LockUserid(dir.c_str(), time, 0), 0);
    return dir;
  }
  static bool Locked(const std::string& dir, const LockTime& time) {
    return QueryUseridLock(dir.c_str(), time) == 0;
  }

  wsi_test::FreshServer server_;
  wsi_test::Recorder recorder_;
  wsi_test::Harness harness_;
  fixtures::TempDir root_;
  Session first_session_;
  Session second_session_;
};

TEST_F(ClientLocks, ALeavingClientsLockPassesOnlyToALocklessClientOfTheSessionItWasTakenFor) {
  struct Case {
    const char* what;
    bool other_in_same_session;
    int32_t other_open;
    bool other_holds_one;
    bool passed;
  };
  const Case cases[] = {
      {"a joined client without a lock", true, kOpenRecognition, false, true},
      {"a joined enrollment client", true, kOpenEnrollment, false, true},
      {"a joined client with a lock of its own", true, kOpenRecognition, true, false},
      {"a client of another session", false, kOpenRecognition, false, false},
      {"a client in no session", true, kOpenNone, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockTime time, others;
    const std::string dir = LockedUser("ann", &time);
    const std::string other_dir = c.other_holds_one ? LockedUser("bob", &others) : "";
    const int taker = Client(0x11, kOpenRecognition, &first_session_);
    ASSERT_TRUE(Keep_Client_Lock(&wsi_clients.records[taker], dir.c_str(), time));
    const int other =
        Client(0x12, c.other_open, c.other_in_same_session ? &first_session_ : &second_session_);
    if (c.other_holds_one) {
      ASSERT_TRUE(Keep_Client_Lock(&wsi_clients.records[other], other_dir.c_str(), others));
    }

    Pass_On_Client_Lock(&wsi_clients.records[taker]);
    EXPECT_FALSE(wsi_clients.records[taker].user_lock.held);
    EXPECT_EQ(Locked(dir, time), c.passed);
    const ClientUserLock& now = wsi_clients.records[other].user_lock;
    EXPECT_EQ(now.held && now.path == dir, c.passed);
    if (c.other_holds_one) {
      EXPECT_TRUE(Locked(other_dir, others)) << "the other's own lock stays";
    }

    Release_Client_Lock(&wsi_clients.records[other]);
    EXPECT_FALSE(Locked(dir, time));
    if (c.other_holds_one) UnlockUserid(other_dir.c_str(), others);
    Retire(taker);
    Retire(other);
    wsi_clients.header.open_sessions = 0;
  }
}

// The taker loaded a second language and a client joined that one: the lock
// stays with it, though it was never bound to the session the lock was
// taken for; once the taker's list is gone, nothing shares it.
TEST_F(ClientLocks, ALockPassesToAClientJoinedToALanguageTheTakerLoaded) {
  LockTime time;
  const std::string dir = LockedUser("ann", &time);
  ASSERT_EQ(first_session_.setUserId("ann"), 0);
  ASSERT_EQ(second_session_.setUserId("ann"), 0);
  Session of_bob;
  ASSERT_EQ(of_bob.setUserId("bob"), 0);
  const int taker = Client(0x21, kOpenRecognition, &first_session_);
  ASSERT_TRUE(Keep_Client_Lock(&wsi_clients.records[taker], dir.c_str(), time));
  Note_Session_Used(&wsi_clients.records[taker], &first_session_);
  Note_Session_Used(&wsi_clients.records[taker], &second_session_);
  wsi_clients.records[taker].connection->setSessionState(&second_session_);
  Note_Session_Used(&wsi_clients.records[taker], &of_bob);
  const int bobs = Client(0x23, kOpenRecognition, &of_bob);
  const int joined = Client(0x22, kOpenRecognition, &second_session_);

  const std::vector<Session*> none;
  Pass_On_Client_Lock(&wsi_clients.records[taker], &none);
  EXPECT_FALSE(wsi_clients.records[joined].user_lock.held) << "the taker's list was given empty";
  EXPECT_FALSE(Locked(dir, time));

  ASSERT_EQ(LockUserid(dir.c_str(), &time, 0), 0);
  ASSERT_TRUE(Keep_Client_Lock(&wsi_clients.records[taker], dir.c_str(), time));
  Pass_On_Client_Lock(&wsi_clients.records[taker]);
  const ClientUserLock& now = wsi_clients.records[joined].user_lock;
  EXPECT_TRUE(now.held && now.path == dir);
  EXPECT_FALSE(wsi_clients.records[bobs].user_lock.held) << "it runs as another user";
  EXPECT_EQ(now.session, &second_session_) << "taken for the session its new holder runs";
  EXPECT_TRUE(Locked(dir, time));
  Release_Client_Lock(&wsi_clients.records[joined]);
  Retire(taker);
  Retire(joined);
  Retire(bobs);
  wsi_clients.records[taker].sessions_used.clear();
  wsi_clients.header.open_sessions = 0;
}

// Two clients of one session, each holding its own user's lock (the second
// joined naming another user): whichever leaves first takes only its own.
TEST_F(ClientLocks, EachClientLeavingReleasesItsOwnLockWhateverTheOrder) {
  for (const bool first_leaves_first : {true, false}) {
    SCOPED_TRACE(first_leaves_first);
    LockTime ann_time, bob_time;
    const std::string ann = LockedUser("ann", &ann_time);
    const std::string bob = LockedUser("bob", &bob_time);
    const int first = Client(0x21, kOpenRecognition, &first_session_);
    const int second = Client(0x22, kOpenRecognition, &first_session_);
    ASSERT_TRUE(Keep_Client_Lock(&wsi_clients.records[first], ann.c_str(), ann_time));
    ASSERT_TRUE(Keep_Client_Lock(&wsi_clients.records[second], bob.c_str(), bob_time));

    Drop_Client(first_leaves_first ? first : second, first_leaves_first ? 0x21 : 0x22, "detached");
    EXPECT_EQ(Locked(ann, ann_time), !first_leaves_first);
    EXPECT_EQ(Locked(bob, bob_time), first_leaves_first);
    Drop_Client(first_leaves_first ? second : first, first_leaves_first ? 0x22 : 0x21, "detached");
    EXPECT_FALSE(Locked(ann, ann_time));
    EXPECT_FALSE(Locked(bob, bob_time));
  }
}

// A client can hold a lock only of a directory its record can name.
TEST_F(ClientLocks, ALockPathThatDoesNotFitIsNotKept) {
  const int client = Client(0x31, kOpenRecognition, &first_session_);
  const std::string long_path(kClientPathSize, 'x');
  EXPECT_FALSE(Keep_Client_Lock(&wsi_clients.records[client], long_path.c_str(), LockTime{}));
  EXPECT_FALSE(Keep_Client_Lock(nullptr, "/tmp", LockTime{}));
  EXPECT_FALSE(wsi_clients.records[client].user_lock.held);
  ClientUserLock taken;
  EXPECT_FALSE(Take_Client_Lock(&wsi_clients.records[client], &taken));
}

// An enrollment ended by its client's request: the client leaves the
// session as its detach would, the last one ends it, a monitored one
// forbids joins no more, and a lock the client held (a recognizer of the
// session left it) stays with the session's clients or goes.
TEST_F(ClientLocks, AnEnrollmentLeftByItsClientNoLongerRunsOrForbidsJoins) {
  struct Case {
    const char* what;
    bool recognizer_joined;
    int32_t state_after;
    bool session_ended;
  };
  const Case cases[] = {
      {"alone", false, kInitClients, true},
      {"with a recognizer in its session", true, kInitRecognition, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.calls.clear();
    const int enrolling = Client(0x41, kOpenEnrollment, &first_session_);
    WsiClientRecord& r = wsi_clients.records[enrolling];
    r.session_kind = kKindEnrollment;
    r.monitored = 1;
    const int recognizer =
        c.recognizer_joined ? Client(0x42, kOpenRecognition, &first_session_) : -1;
    LockTime time;
    const std::string dir = LockedUser("ann", &time);
    ASSERT_TRUE(Keep_Client_Lock(&r, dir.c_str(), time));
    wsi_status.init_state = kInitEnrollment;
    EXPECT_FALSE(Concurrent_Recognition_Allowed());
    EXPECT_EQ(Running_Session(), &first_session_);

    r.session_kind = kKindNone;  // as its termination leaves it
    Enrollment_Left(enrolling);
    EXPECT_EQ(r.open_session, kOpenNone);
    EXPECT_EQ(r.monitored, 0);
    EXPECT_TRUE(Concurrent_Recognition_Allowed());
    EXPECT_EQ(wsi_status.init_state, c.state_after);
    EXPECT_EQ(recorder_.Called("terminate " + std::to_string(enrolling)), c.session_ended);
    EXPECT_EQ(Running_Session(), c.recognizer_joined ? &first_session_ : nullptr)
        << "only live clients of a session make it run";
    EXPECT_FALSE(r.user_lock.held);
    EXPECT_EQ(Locked(dir, time), c.recognizer_joined);
    if (recognizer >= 0) {
      EXPECT_TRUE(wsi_clients.records[recognizer].user_lock.held);
      Release_Client_Lock(&wsi_clients.records[recognizer]);
    }
    Enrollment_Left(enrolling);
    EXPECT_EQ(wsi_clients.header.open_sessions, c.recognizer_joined ? 1 : 0) << "once only";

    Retire(enrolling);
    if (recognizer >= 0) Retire(recognizer);
    wsi_clients.header.open_sessions = 0;
  }
}

// A monitored enrollment's client lost: joins are allowed again.
TEST_F(ClientLocks, AMonitoredEnrollmentForbidsJoinsNoLongerThanItsClientLives) {
  const int enrolling = Client(0x51, kOpenEnrollment, &first_session_);
  wsi_clients.records[enrolling].session_kind = kKindEnrollment;
  wsi_clients.records[enrolling].monitored = 1;
  Client(0x52, kOpenNone, nullptr);  // a client stays attached
  wsi_status.init_state = kInitEnrollment;
  EXPECT_FALSE(Concurrent_Recognition_Allowed());
  Drop_Client(enrolling, 0x51, "terminated");
  EXPECT_TRUE(Concurrent_Recognition_Allowed());
  EXPECT_EQ(wsi_status.init_state, kInitClients);
  EXPECT_EQ(Running_Session(), nullptr);
}

}  // namespace

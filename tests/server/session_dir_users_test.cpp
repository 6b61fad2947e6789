/*
 * Checks how sessions and clients that share a session directory affect one another: which number
 * was taken last there, whether the directory is still in use or may be cleaned, and which numbers
 * and sessions others hold. Each test sets up sessions through Pooled, binds clients to them
 * through Client, and ends a client by setting its open session to kOpenNone. Apart from
 * Last_Number_In_Directory, the queries leave out the session or client passed as the one asking.
 * Sessions, connections and records go into shared piles and tables, so the fixture has to take
 * them out again after the test.
 */
#include "server/session_dir_users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/clients.h"
#include "server/connection.h"
#include "server/session.h"
#include "server/session_pool.h"
#include "wsi_test_util.h"

namespace {

// Pooled sessions of their own ids, each writing into a directory, and
// client records bound to them; everything goes with the test.
class DirectoryUsers : public ::testing::Test {
 protected:
  // Takes things down in the reverse of the order they were built: records first, then the
  // connections they were added with, then the sessions bound to those connections.
  ~DirectoryUsers() override {
    for (int record : records_) Remove_Client(record);
    for (Connection* c : connections_) connectionPile.deleteConnection(c);
    for (Session* s : sessions_) sessionPile.forgetSession(s);
  }

  // The user id ends in the number of sessions made so far, "dirusers0", "dirusers1" and so on, so
  // the pool does not hand back an earlier session. Two calls with one path thus give two sessions
  // that share a directory.
  Session* Pooled(const std::string& path) {
    const std::string id = "dirusers" + std::to_string(sessions_.size());
    Session* s = sessionPile.getSession("task", id.c_str(), "e1");
    s->setSessionPath(path.c_str());
    sessions_.push_back(s);
    return s;
  }
  // A client taking part (open_session) bound to session; its record.
  WsiClientRecord* Client(Session* session, int32_t open_session = kOpenRecognition) {
    Connection* c = connectionPile.getConnection();
    connections_.push_back(c);
    // Taken before the record is stored, so the first client gets 40 and 0x4400 and the second 41
    // and 0x4401; no two clients of a test look alike.
    const int n = static_cast<int>(records_.size());
    const int record = Add_Client(40 + n, 0x4400 + n, "a", "h", c);
    EXPECT_GE(record, 0);
    records_.push_back(record);
    // Add_Client is given only the connection; the session is bound to that connection here, and
    // the record is then marked as taking part.
    c->setSessionState(session);
    WsiClientRecord* r = Client_Record(record);
    Set_Open_Session(r, open_session);
    return r;
  }

  // Declared first, so it is built before the lists and is still there while the destructor body
  // removes the clients.
  wsi_test::FreshServer server_;
  std::vector<Session*> sessions_;
  std::vector<Connection*> connections_;
  std::vector<int> records_;
};

// The answer is the most recent number, not the highest, and it is the same whichever session of
// the directory asks.
TEST_F(DirectoryUsers, ANumberFollowsTheLastOneTakenInItsDirectory) {
  Session* first = Pooled("./ann/3");
  Session* loaded = Pooled("./ann/3");
  Session* elsewhere = Pooled("./bob/3");
  Client(first);
  WsiClientRecord* loader = Client(loaded);
  Client(elsewhere);
  elsewhere->turn().utterance = 7;
  // Another directory takes 7 before ./ann/3 has any number, so an answer that mixed up
  // directories would be 7 here instead of 0.
  Number_Taken(elsewhere);
  EXPECT_EQ(Last_Number_In_Directory(*first), 0) << "nothing recorded in ./ann/3 yet";

  struct Step {
    Session* records;
    int32_t number;
    int32_t last_for_first;
    int32_t last_for_loaded;
  };
  // The rows build on each other and must stay in this order. In the last one first takes 1 after
  // loaded took kLastUtterance, and 1 is expected for both: the later number wins over the larger.
  const Step steps[] = {
      {first, 1, 1, 1},
      {first, 2, 2, 2},
      {loaded, 3, 3, 3},
      {first, 4, 4, 4},
      // The count started again at 1: that is the last one now.
      {loaded, Session::kLastUtterance, Session::kLastUtterance, Session::kLastUtterance},
      {first, 1, 1, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.number);
    s.records->turn().utterance = s.number;
    // Records the number found in turn().utterance, which is why that is set first.
    Number_Taken(s.records);
    EXPECT_EQ(Last_Number_In_Directory(*first), s.last_for_first);
    EXPECT_EQ(Last_Number_In_Directory(*loaded), s.last_for_loaded);
    EXPECT_EQ(Last_Number_In_Directory(*elsewhere), 7);
  }
  // An ended session's numbers are no one's: only what first took counts.
  loaded->turn().utterance = 30;
  Number_Taken(loaded);
  EXPECT_EQ(Last_Number_In_Directory(*first), 30);
  // With its client gone, loaded no longer counts and the 30 goes with it. What remains is the
  // latest number of first, the 1 from the last row and not the 4 it took earlier.
  Set_Open_Session(loader, kOpenNone);
  EXPECT_EQ(Last_Number_In_Directory(*first), 1);
}

TEST_F(DirectoryUsers, ADirectoryIsInUseWhileAnotherLiveClientWritesThere) {
  Session* shared = Pooled("./ann/5");
  Session* sibling = Pooled("./ann/5");
  Session* other = Pooled("./ann/6");
  WsiClientRecord* first = Client(shared);
  EXPECT_FALSE(Directory_In_Use(*shared, first)) << "its only client is the one leaving";
  // The second argument names the client to leave out. With nullptr no one is left out, so the
  // same single client now counts.
  EXPECT_TRUE(Directory_In_Use(*shared, nullptr));

  struct Case {
    const char* what;
    Session* bound;
    int32_t open_session;
    bool in_use;
  };
  // Each row adds one more client beside first, which is left out of the question, so the answer
  // depends on the new client alone.
  const Case cases[] = {
      {"joined to the session", shared, kOpenRecognition, true},
      {"enrolling in the session", shared, kOpenEnrollment, true},
      {"bound to a session of the same directory", sibling, kOpenRecognition, true},
      {"bound to another directory", other, kOpenRecognition, false},
      {"with no session open", shared, kOpenNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WsiClientRecord* second = Client(c.bound, c.open_session);
    EXPECT_EQ(Directory_In_Use(*shared, first), c.in_use);
    // The records stay until the fixture goes, so each client is ended here. Otherwise the last
    // two rows, which expect false, would still find the live clients of the earlier ones.
    Set_Open_Session(second, kOpenNone);
  }
}

TEST_F(DirectoryUsers, OnlyAnOpenSessionOrALiveClientKeepsADirectoryFromBeingCleaned) {
  Session* loading = Pooled("./ann/7");
  Session* sibling = Pooled("./ann/7");
  EXPECT_FALSE(Directory_Written_Elsewhere("./ann/7", loading)) << "both closed, no client";
  // Zero marks the decoder session as open and 1 as closed. An open one is enough to keep the
  // directory, even with no client bound to it.
  sibling->setinit_dec(0);
  EXPECT_TRUE(Directory_Written_Elsewhere("./ann/7", loading));
  EXPECT_FALSE(Directory_Written_Elsewhere("./ann/8", loading));
  EXPECT_FALSE(Directory_Written_Elsewhere("./ann/7", sibling)) << "itself does not count";
  // Closed again before a client is bound, so that the next answer can come only from the client.
  sibling->setinit_dec(1);
  WsiClientRecord* client = Client(sibling);
  EXPECT_TRUE(Directory_Written_Elsewhere("./ann/7", loading));
  Set_Open_Session(client, kOpenNone);
  EXPECT_FALSE(Directory_Written_Elsewhere("./ann/7", loading));
}

// A number is held by being listed and not discarded, by being set for the next recording, or by
// being the last one taken; it counts only while its session has a live client or an open decoder.
TEST_F(DirectoryUsers, ANumberIsHeldElsewhereByWhatASessionOfTheSameDirectoryHolds) {
  Session* first = Pooled("./ann/9");
  Session* loaded = Pooled("./ann/9");
  Session* elsewhere = Pooled("./bob/9");
  WsiClientRecord* first_client = Client(first);
  Client(loaded);
  Client(elsewhere);
  first->Define_Utterance(1);
  first->Define_Utterance(2);
  first->DiscardThisUtterance(2);
  elsewhere->Define_Utterance(5);
  loaded->Define_Utterance(3);
  EXPECT_EQ(Highest_Number_Elsewhere(*loaded), 1) << "2 was discarded, 5 is another directory's";
  // Seen from first, the 3 listed by loaded is the one that counts; its own 1 is left out.
  EXPECT_EQ(Highest_Number_Elsewhere(*first), 3);

  struct Case {
    const char* what;
    int32_t number;
    bool held;
  };
  const Case listed[] = {
      {"a recording the first listed", 1, true},
      {"a discarded one", 2, false},
      {"the session's own", 3, false},
      {"another directory's", 5, false},
  };
  for (const Case& c : listed) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Number_Held_Elsewhere(*loaded, c.number), c.held);
  }

  // A number set for the next recording, or the one the count took last.
  first->turn().utterance = 8;
  // With keep set, the number in utterance counts although no recording of 8 is listed, and it
  // also raises the highest number from 1 to 8.
  first->turn().keep = true;
  EXPECT_TRUE(Number_Held_Elsewhere(*loaded, 8));
  EXPECT_EQ(Highest_Number_Elsewhere(*loaded), 8);
  first->turn().keep = false;
  EXPECT_FALSE(Number_Held_Elsewhere(*loaded, 8)) << "neither set nor taken";
  // Now 8 is held because it was taken, although keep is false.
  Number_Taken(first);
  EXPECT_TRUE(Number_Held_Elsewhere(*loaded, 8));
  EXPECT_FALSE(Number_Held_Elsewhere(*first, 8)) << "its own";
  // Once first ended, nothing it numbered or listed is held.
  Set_Open_Session(first_client, kOpenNone);
  EXPECT_FALSE(Number_Held_Elsewhere(*loaded, 8));
  EXPECT_FALSE(Number_Held_Elsewhere(*loaded, 1));
  EXPECT_EQ(Highest_Number_Elsewhere(*loaded), 0);
  // The list outlived the client: opening the decoder makes 1 count again without any new
  // recording.
  first->setinit_dec(0);
  EXPECT_TRUE(Number_Held_Elsewhere(*loaded, 1)) << "an open decoder session is in use";
  first->setinit_dec(1);
}

// A client can use a session in two ways, by being bound to it now or by having noted it earlier,
// and both end when the client has no session open.
TEST_F(DirectoryUsers, ASessionIsUsedByTheLiveClientsBoundToItOrThatStartedOrLoadedIt) {
  Session* first = Pooled("./ann/10");
  Session* loaded = Pooled("./ann/10");
  WsiClientRecord* loader = Client(loaded);
  // The loader is bound to loaded, so only this note ties it to first.
  Note_Session_Used(loader, first);
  Note_Session_Used(loader, loaded);
  Note_Session_Used(loader, loaded);
  EXPECT_EQ(loader->sessions_used.size(), 2u) << "each once";
  EXPECT_TRUE(Session_Used_By_Others(*first, nullptr));
  EXPECT_FALSE(Session_Used_By_Others(*first, loader)) << "only the one leaving took part";

  // This client is bound to loaded but has noted nothing, so it counts for loaded and not yet for
  // first.
  WsiClientRecord* joined = Client(loaded);
  EXPECT_TRUE(Session_Used_By_Others(*loaded, loader)) << "bound to it";
  EXPECT_FALSE(Session_Used_By_Others(*first, loader));
  Note_Session_Used(joined, first);
  EXPECT_TRUE(Session_Used_By_Others(*first, loader)) << "took part in it before";
  Set_Open_Session(joined, kOpenNone);
  EXPECT_FALSE(Session_Used_By_Others(*first, loader)) << "no session open any more";
  EXPECT_FALSE(Session_Used_By_Others(*loaded, loader));
}

}  // namespace

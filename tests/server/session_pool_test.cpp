/*
 * Exercises the pool that finds sessions by task, user and enrollment, the pool of connections,
 * and the way a connection makes its bound session current. getSession adds a session when none
 * fits, and Define then gives it the ids and the language that later lookups compare. The current
 * session is shared state, so tests that change it do so under a CurrentSession guard. Both pools
 * grow alike, but they differ on removal: sessions keep their order, while the last connection
 * moves into the gap.
 */
#include "server/session_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "server/connection.h"
#include "server/session.h"
#include "server_test_util.h"

namespace {

using server_test::CurrentSession;

// The order of the ids differs from that of Define_Session: task comes second here, but after user
// and enrollment there.
void Define(Session* s, const char* language, const char* task, const char* user,
            const char* enrollid) {
  s->Define_Session(0, language, user, enrollid, task, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr);
}

TEST(SessionPile, SameTaskUserAndEnrollmentGiveTheSameSession) {
  SessionPile pile;
  Session* a = pile.getSession("dict", "ann", "e1");
  Define(a, "en_US", "dict", "ann", "e1");
  EXPECT_EQ(pile.getSession("dict", "ann", "e1"), a);
  EXPECT_EQ(pile.count(), 1);

  // Each set differs from the first in a single id, the last only by a capital letter, so ids are
  // compared with case.
  for (auto ids : {std::array<const char*, 3>{"cmd", "ann", "e1"},
                   std::array<const char*, 3>{"dict", "bob", "e1"},
                   std::array<const char*, 3>{"dict", "ann", "e2"},
                   std::array<const char*, 3>{"Dict", "ann", "e1"}}) {
    Session* other = pile.getSession(ids[0], ids[1], ids[2]);
    EXPECT_NE(other, a) << ids[0] << " " << ids[1] << " " << ids[2];
    Define(other, "en_US", ids[0], ids[1], ids[2]);
  }
  // The first session and four new ones; adding them left the first at index 0.
  EXPECT_EQ(pile.count(), 5);
  EXPECT_EQ(pile.getSession(0), a);
}

// The database clients' session has no ids, unset or empty: it is found
// again whichever way its ids read, never a session an initialisation
// defined or one a user was set in.
TEST(SessionPile, TheDatabaseSessionIsFoundAgain) {
  SessionPile pile;
  Session* defined = pile.getSession("", "", "");
  // Its ids are all empty as well, so only the fact that it was defined keeps it from being taken
  // for the database session.
  Define(defined, "en_US", "", "", "");
  ASSERT_EQ(defined->setTaskId("t"), 0);
  Session* database = pile.getDatabaseSession();
  EXPECT_NE(database, defined);
  EXPECT_EQ(pile.getDatabaseSession(), database) << "ids unset";
  ASSERT_EQ(database->setUserId(""), 0);
  ASSERT_EQ(database->setTaskId(""), 0);
  EXPECT_EQ(pile.getDatabaseSession(), database) << "ids empty";
  ASSERT_EQ(database->setUserId("ann"), 0);
  Session* another = pile.getDatabaseSession();
  EXPECT_NE(another, database) << "one that works for a user is that user's";
  // The defined one, the database session that now belongs to ann, and its replacement.
  EXPECT_EQ(pile.count(), 3);
}

TEST(SessionPile, FindSessionPrefersAnExactLanguageOverAnEarlierEmptyOne) {
  SessionPile pile;
  EXPECT_EQ(pile.findSession("en_US"), nullptr);
  // The session with an empty language is put in first, so a search that stopped at the first
  // usable entry would return it even for en_US.
  Session* empty = pile.getSession("t1", "u", "e");
  Define(empty, "", "t1", "u", "e");
  Session* german = pile.getSession("t2", "u", "e");
  Define(german, "de_DE", "t2", "u", "e");
  Session* english = pile.getSession("t3", "u", "e");
  Define(english, "en_US", "t3", "u", "e");

  EXPECT_EQ(pile.findSession("en_US"), english);
  EXPECT_EQ(pile.findSession("de_DE"), german);
  // With no exact match the session without a language serves. Case counts here too, so "EN_US"
  // also ends up there.
  EXPECT_EQ(pile.findSession("fr_FR"), empty);
  EXPECT_EQ(pile.findSession("EN_US"), empty);
}

TEST(SessionPile, FindSessionWithoutEmptyLanguageGivesNull) {
  SessionPile pile;
  Define(pile.getSession("t", "u", "e"), "de_DE", "t", "u", "e");
  // A session of another language is no substitute; only one with an empty language would be.
  EXPECT_EQ(pile.findSession("en_US"), nullptr);
}

TEST(SessionPile, IndexOutsideThePoolGivesNull) {
  SessionPile pile;
  Session* a = pile.getSession("t", "u", "e");
  EXPECT_EQ(pile.getSession(0), a);
  EXPECT_EQ(pile.getSession(-1), nullptr);
  EXPECT_EQ(pile.getSession(1), nullptr);
}

TEST(SessionPile, PileSessionAddsAnObjectOnce) {
  SessionPile pile;
  // Handed over to the pool and not deleted here. Adding it again or adding null changes nothing,
  // so the count stays at 1.
  auto* own = new Session();
  pile.pileSession(own);
  pile.pileSession(own);
  pile.pileSession(nullptr);
  EXPECT_EQ(pile.count(), 1);
  EXPECT_EQ(pile.getSession(0), own);
}

TEST(SessionPile, The51stEntryGrowsStorageTo569) {
  SessionPile pile;
  EXPECT_EQ(pile.capacity(), 50);
  // The pass with i at 50 asks for the entry that no longer fits into the 50 places. Each task is
  // different, so every pass adds a session.
  for (int i = 0; i < 51; ++i) {
    std::string task = "t" + std::to_string(i);
    Define(pile.getSession(task.c_str(), "u", "e"), "en_US", task.c_str(), "u", "e");
  }
  EXPECT_EQ(pile.count(), 51);
  EXPECT_EQ(pile.capacity(), 569);
}

TEST(SessionPile, DestroyingThePoolLeavesNoSessionCurrent) {
  // Set up outside the inner block so that it outlives the pool, whose end has to clear the
  // current session rather than leave a pointer to one that is gone.
  CurrentSession guard(nullptr);
  {
    SessionPile pile;
    setSessionState(pile.getSession("t", "u", "e"));
  }
  EXPECT_EQ(sessionState(), nullptr);
}

TEST(SessionPile, AForgottenSessionIsNoLongerFoundAndTheOthersKeepTheirOrder) {
  CurrentSession guard(nullptr);
  SessionPile pile;
  Session* first = pile.getSession("t1", "u", "e");
  Define(first, "en_US", "t1", "u", "e");
  // Placed in the middle on purpose: once it is forgotten, last moves from index 2 to 1 and first
  // stays at 0.
  Session* given_up = pile.getSession("t2", "u", "e");
  Session* last = pile.getSession("t3", "u", "e");
  Define(last, "en_US", "t3", "u", "e");
  setSessionState(given_up);

  EXPECT_TRUE(pile.forgetSession(given_up));
  EXPECT_EQ(sessionState(), nullptr);
  EXPECT_EQ(pile.count(), 2);
  EXPECT_EQ(pile.getSession(0), first);
  EXPECT_EQ(pile.getSession(1), last);

  // Another current session stays current; strangers change nothing.
  setSessionState(last);
  Session stranger;
  EXPECT_FALSE(pile.forgetSession(&stranger));
  EXPECT_FALSE(pile.forgetSession(nullptr));
  // Only forgetting the current session clears it; first is not current, so last remains so.
  EXPECT_TRUE(pile.forgetSession(first));
  EXPECT_EQ(sessionState(), last);
  EXPECT_EQ(pile.count(), 1);
  EXPECT_EQ(pile.getSession("t3", "u", "e"), last);
}

TEST(ConnectionPile, DeletingMovesTheLastEntryIntoTheGap) {
  ConnectionPile pile;
  Connection* a = pile.getConnection();
  Connection* b = pile.getConnection();
  Connection* c = pile.getConnection();
  // The places held a, b, c and now hold c, b. An index kept from before a deletion may therefore
  // name another connection.
  EXPECT_EQ(pile.deleteConnection(a), 0);
  EXPECT_EQ(pile.count(), 2);
  EXPECT_EQ(pile.at(0), c);
  EXPECT_EQ(pile.at(1), b);
  EXPECT_EQ(pile.at(2), nullptr);

  Connection stranger;
  // A connection that is not in the pool and a null one both give 2, and the count stays as it
  // was.
  EXPECT_EQ(pile.deleteConnection(&stranger), 2);
  EXPECT_EQ(pile.deleteConnection(nullptr), 2);
  EXPECT_EQ(pile.deleteConnection(b), 0);
  EXPECT_EQ(pile.deleteConnection(c), 0);
  EXPECT_EQ(pile.count(), 0);
}

TEST(ConnectionPile, GrowsLikeTheSessionPool) {
  ConnectionPile pile;
  for (int i = 0; i < 51; ++i) pile.getConnection();
  EXPECT_EQ(pile.capacity(), 569);
}

TEST(Connection, SetActiveMakesTheBoundSessionCurrentAndRestoreUndoesIt) {
  Session before, bound;
  CurrentSession guard(&before);
  Connection conn;
  // The return value is the session bound before, and there was none.
  EXPECT_EQ(conn.setSessionState(&bound), nullptr);
  conn.setActive();
  EXPECT_EQ(sessionState(), &bound);
  // setActive remembered the session that was current, and restore puts it back.
  conn.restore();
  EXPECT_EQ(sessionState(), &before);
}

TEST(Connection, SetActiveWithoutABoundSessionMakesNoneCurrent) {
  Session before;
  CurrentSession guard(&before);
  Connection conn;
  // Having no bound session is not the same as changing nothing: the current session is cleared
  // until restore.
  conn.setActive();
  EXPECT_EQ(sessionState(), nullptr);
  conn.restore();
  EXPECT_EQ(sessionState(), &before);
}

TEST(Connection, RequestIdIsCopiedWithinItsBuffer) {
  Connection conn;
  EXPECT_STREQ(conn.getRequestId(), "");
  EXPECT_TRUE(conn.setRequestId("3~ff~7"));
  EXPECT_STREQ(conn.getRequestId(), "3~ff~7");
  // Null is accepted but leaves the id as it is.
  EXPECT_TRUE(conn.setRequestId(nullptr));
  EXPECT_STREQ(conn.getRequestId(), "3~ff~7");
  // Sixty-three characters and the closing zero make 64 bytes, the most that fits. One character
  // more is refused and not cut short, and the earlier id stays.
  const std::string fits(63, '1');
  EXPECT_TRUE(conn.setRequestId(fits.c_str()));
  EXPECT_EQ(conn.getRequestId(), fits);
  const std::string too_long(64, '2');
  EXPECT_FALSE(conn.setRequestId(too_long.c_str()));
  EXPECT_EQ(conn.getRequestId(), fits);
}

}  // namespace

/*
 * Exercises the request handlers of a database client by calling them directly and checking what
 * comes back. A test fills a World with users, enrollments, languages or topics, attaches a
 * client, builds a Request under that client's application id and picks the reply up again through
 * the client's number. Return codes travel two ways: Init_Database also returns a code to its
 * caller, while for the other handlers the tests read the code from the reply. Side effects are
 * checked in the client's record, the session, the store and the message log. The handlers also
 * read the globals wsi_status and wsi_parms, so a test that needs a special value there sets it
 * before the call.
 */
#include "handlers/wsc_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "handler_test_util.h"
#include "handlers/topic_side.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/topic_msgs.h"
#include "protocol/user_msgs.h"
#include "server/notify_groups.h"
#include "server/session_pool.h"
#include "userdata/enrollid.h"
#include "userdata/userid.h"

namespace {

using fixtures::Messages;
using handler_test::Request;
using handler_test::Str;
using handler_test::Strs;
using handler_test::World;

// The value plus one serves as the id of a second client, or as an id that differs from the one in
// the request.
constexpr int kDbApp = 0x51;
// Replies must carry this number back, which the first Init_Database test checks.
constexpr int16_t kDbSynch = 7;

// One stanza line that gives a user a default enrollment; the id need not exist as an enrollment
// for the Init_Database tests.
fixtures::StanzaLines DefaultEnrollment(const std::string& enrollment) {
  return {{"Defaults", "Default_Enrollid", enrollment}};
}

// ---- Init_Database ----

struct InitCase {
  const char* what;
  const char* user;          // request's user id
  const char* default_user;  // request's default user id
  int32_t init_state;        // engine's state before
  // This value also selects the setup: "carol" makes the test strip alice and bob of their default
  // enrollments.
  const char* reply_user;
  const char* session_user;  // user the bound session holds afterwards ("" none)
};

// The user is chosen in the order request's user, request's default user, store's default user.
// With the recognizer running (state 2) that search stops at the request's own user: an empty one
// is answered with an empty one although bob was offered as default, and the bound session gets no
// user at all.
TEST(InitDatabase, RepliesTheChosenUserAndBindsADatabaseSession) {
  const InitCase cases[] = {
      {"request's user", "alice", "carol", 0, "alice", "alice"},
      {"default user id of the request", "", "bob", 0, "bob", "bob"},
      {"store's default user", "", "", 0, "carol", "carol"},
      {"recognizer running keeps the request's user", "alice", "bob", 2, "alice", ""},
      {"recognizer running, no user", "", "bob", 2, "", ""},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new World for each case, so the users and the client's record do not carry over from the
    // case before.
    World w;
    // Only carol can be the store's default user.
    ASSERT_TRUE(w.tree.AddUser("alice", "", "", DefaultEnrollment("ea")));
    ASSERT_TRUE(w.tree.AddUser("bob", "", "", DefaultEnrollment("eb")));
    ASSERT_TRUE(w.tree.AddUser("carol", "", "", DefaultEnrollment("ec")));
    // A user without a default enrollment, who therefore must not be picked as the store's
    // default.
    ASSERT_TRUE(w.tree.AddUser("zed", "", ""));
    // The store's default user is the first in listing order that has a
    // default enrollment: for that case carol is the only one.
    if (std::string(c.reply_user) == "carol") {
      // Adding the user again without stanza lines replaces the earlier entry, which takes its
      // default enrollment away.
      ASSERT_TRUE(w.tree.AddUser("alice", "", ""));
      ASSERT_TRUE(w.tree.AddUser("bob", "", ""));
    }
    const int n = w.Attach(kDbApp);
    // Must be set before the call, since the handler decides by this state whether it may choose
    // and bind a user.
    wsi_status.init_state = c.init_state;
    Request q(TQ_INIT_DATABASE, kDbApp, kDbSynch);
    q.Text(tq_init_database_msg::kUserId, c.user)
        .Text(tq_init_database_msg::kDefaultUserid, c.default_user);

    EXPECT_EQ(Init_Database(q.get()), 0);

    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_INIT_DATABASE_REPLY));
    EXPECT_EQ(reply->rc(), 0);
    EXPECT_EQ(reply->synch(), kDbSynch);
    const char* user = nullptr;
    ASSERT_EQ(TqGetUserId(reply.get(), &user), 0);
    EXPECT_EQ(std::string(user ? user : ""), c.reply_user);

    // The database session counts as open in the client's record even when the recognizer runs and
    // the session holds no user.
    EXPECT_EQ(w.Record(n).open_session, kSessionDatabase);
    // The call moves the state from 0 to 1 and leaves a state of 2 as it is.
    EXPECT_EQ(wsi_status.init_state, c.init_state == 0 ? 1 : c.init_state);
    Session* bound = w.Record(n).connection->getSessionState();
    ASSERT_NE(bound, nullptr);
    // The session bound to the client's connection must also be the current one, because later
    // handlers take their defaults from the current session.
    EXPECT_EQ(sessionState(), bound);
    EXPECT_EQ(std::string(bound->getUserId() ? bound->getUserId() : ""), c.session_user);
    if (*c.session_user) {
      // The enrollment ids were built from the first letter of the user: alice gives "ea", bob
      // "eb" and carol "ec".
      EXPECT_EQ(std::string(bound->getEnrollId()), std::string("e") + c.session_user[0]);
    }
    // These sessions had no open decoder, so binding a user must not send a close.
    EXPECT_FALSE(w.clients.recorder.Called("decoder close"));
  }
}

// With an empty request and an empty store all sources of a user fail, yet the request succeeds
// and the reply holds an empty user id.
TEST(InitDatabase, NoUserAnywhereRepliesNone) {
  World w;
  const int n = w.Attach(kDbApp);
  Request q(TQ_INIT_DATABASE, kDbApp, kDbSynch);
  EXPECT_EQ(Init_Database(q.get()), 0);
  SpchMsgPtr reply = w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  const char* user = nullptr;
  ASSERT_EQ(TqGetUserId(reply.get(), &user), 0);
  EXPECT_EQ(Str(user), "");
}

// A pooled session may still have a decoder and an audio session that belong to its former user.
// When the user changes, both have to be closed before the session goes on under the new name.
TEST(InitDatabase, AChangedUserClosesTheSessionsDecoderAndAudio) {
  World w;
  ASSERT_TRUE(w.tree.AddUser("alice", "", "", DefaultEnrollment("ea")));
  // The pooled session of no names, with open decoder and audio sessions.
  auto* held = new Session;
  // Empty names rather than unset ones, so that the search for a session without names finds this
  // one in the pool.
  held->setTaskId("");
  held->setUserId("");
  held->setEnrollId("");
  // A 0 marks the decoder or audio session as open; after the close the flag reads 1.
  held->setinit_dec(0);
  held->setinit_pap(0);
  // The session has to be in the pool before the request arrives, or a different one would be
  // bound. The test does not delete it afterwards.
  sessionPile.pileSession(held);
  const int n = w.Attach(kDbApp);
  Request q(TQ_INIT_DATABASE, kDbApp, kDbSynch);
  q.Text(tq_init_database_msg::kUserId, "alice");

  EXPECT_EQ(Init_Database(q.get()), 0);

  // Comparing the pointers proves that the pooled session was reused and not replaced by a new
  // one.
  EXPECT_EQ(w.Record(n).connection->getSessionState(), held);
  EXPECT_TRUE(w.clients.recorder.Called("decoder close"));
  EXPECT_TRUE(w.clients.recorder.Called("audio close"));
  // Both flags went from 0 to 1, so the session's own state agrees with the close calls that were
  // recorded.
  EXPECT_EQ(held->getinit_dec(), 1);
  EXPECT_EQ(held->getinit_pap(), 1);
  EXPECT_EQ(Str(held->getUserId()), "alice");
  EXPECT_EQ(Str(held->getEnrollId()), "ea");
}

// A refused request is reported through the return value alone: the client gets no reply, and
// neither the engine's state nor the client's record changes.
TEST(InitDatabase, RefusalsReturnACodeWithoutReplyOrChange) {
  struct Case {
    const char* what;
    int32_t state;      // client state of the sender
    bool attached;
    // Service mask in force for the case. 0x203 and 0x003 differ in the bit 0x200, and without
    // that bit the database request is refused.
    uint32_t services;
  };
  const Case cases[] = {
      {"unknown client", 0, false, 0x203},
      {"recognition client", 1, true, 0x203},
      {"enrollment client", 3, true, 0x203},
      {"database service not configured", 0, true, 0x003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    // For the unknown client the attached one gets id 0x52 while the request carries 0x51, so the
    // sender cannot be found.
    const int n = w.Attach(c.attached ? kDbApp : kDbApp + 1, c.state);
    wsi_parms.services_mask = c.services;
    Request q(TQ_INIT_DATABASE, kDbApp, kDbSynch);
    EXPECT_EQ(Init_Database(q.get()), TQ_RC_NOT_VALID_REQUEST);
    EXPECT_TRUE(w.Replies(n).empty());
    EXPECT_EQ(wsi_status.init_state, 0);
    EXPECT_EQ(w.Record(n).open_session, 0);
  }
}

// The states 1 and 3 are refused above, but a nonzero state alone is no reason to refuse: this one
// is let through.
TEST(InitDatabase, TrainingStartedClientMayOpenADatabaseSession) {
  World w;
  const int n = w.Attach(kDbApp, kStateTrainingStarted);
  Request q(TQ_INIT_DATABASE, kDbApp, kDbSynch);
  EXPECT_EQ(Init_Database(q.get()), 0);
  EXPECT_EQ(w.Replies(n).size(), 1u);
}

// A field that cannot be read gives a different code than a request from the wrong client, and it
// too leaves the client without a reply or an open session.
TEST(InitDatabase, FieldThatDoesNotReadIsABadValue) {
  World w;
  const int n = w.Attach(kDbApp);
  Request q(TQ_INIT_DATABASE, kDbApp, kDbSynch, 64);
  // The user id is good, but the slot of the default user id gets the bare number 4000 where Text
  // would have stored a string. One unreadable field is enough to refuse the whole request.
  q.Text(tq_init_database_msg::kUserId, "alice").U32(tq_init_database_msg::kDefaultUserid, 4000);
  EXPECT_EQ(Init_Database(q.get()), TQ_RC_BAD_VALUE);
  EXPECT_TRUE(w.Replies(n).empty());
  EXPECT_EQ(w.Record(n).open_session, 0);
}

// Ending a database session also drops the client's notification registrations, but just for a
// client in the right state. The recognition client is answered with code 1 and stays registered.
TEST(TerminateDatabase, AttachedClientLeavesTheNotificationGroups) {
  World w;
  const int a = w.Attach(kDbApp);
  const int b = w.Attach(kDbApp + 1, kStateRecognition);
  ASSERT_EQ(Register_Notification(kDbApp, w.Record(a).handle, kNotifyEngineState, 1), 0);
  ASSERT_EQ(Register_Notification(kDbApp + 1, w.Record(b).handle, kNotifyEngineState, 1), 0);
  for (int n : {a, b}) {
    // Two clients are attached, so the sender has to be switched to match the application id in
    // the request.
    w.Send(n);
    Request q(TQ_TERMINATE_DATABASE, n == a ? kDbApp : kDbApp + 1, kDbSynch);
    Terminate_Database(q.get());
    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_TERMINATE_DATABASE_REPLY));
    EXPECT_EQ(reply->rc(), n == a ? 0 : 1);
  }
  // Starts at -1, so that a 0 below shows that the query wrote its answer.
  int member = -1;
  ASSERT_EQ(Query_Notification(kDbApp, kNotifyEngineState, &member), 0);
  EXPECT_EQ(member, 0);
  ASSERT_EQ(Query_Notification(kDbApp + 1, kNotifyEngineState, &member), 0);
  // The refused request must not have touched the registration of the second client.
  EXPECT_EQ(member, 1);
}

// ---- Information items ----

struct InfoCase {
  const char* what;
  const char* user;
  const char* enrollment;
  const char* name;
  int rc;
  // The id as the handler resolved it, so an empty enrollment in the request may come back filled
  // in.
  const char* reply_enrollment;
  const char* value;  // with rc 0
  // Message that must be logged exactly once; null means the log is not checked for that case.
  const MessageId* warning;
};

// The enrollment field decides where the item is looked up: "(null)" asks for an item of the user,
// an empty string for the user's default enrollment, and another text names the enrollment. Item
// names are matched without regard to case and leading blanks. The trained question is answered
// with 1 before the user is looked up, as an unknown user gets 1 there and not 90. Otherwise 90
// stands for a bad user, 91 for a bad enrollment and 110 for an item that is not stored.
TEST(QueryUserInfo, ResolvesWhoseItemItIs) {
  const InfoCase cases[] = {
      {"trained asked of the user, mixed case and blanks", "alice", "(null)", " \t TQ_User_Trained",
       1, "(null)", nullptr, nullptr},
      {"trained asked of an unknown user", "nobody", "(null)", "tq_user_trained", 1, "(null)",
       nullptr, nullptr},
      {"user's item", "alice", "(null)", "  Colour", 0, "(null)", "blue", nullptr},
      {"user's missing item", "alice", "(null)", "size", 110, "(null)", nullptr, nullptr},
      {"unknown user", "nobody", "(null)", "colour", 90, "(null)", nullptr, &KDZAE0087W},
      {"user named (null)", "(null)", "(null)", "colour", 90, "(null)", nullptr, &KDZAE0273W},
      {"enrollment's item", "alice", "ea", "Pitch", 0, "ea", "low", nullptr},
      {"default enrollment of the user", "alice", "", "pitch", 0, "ea", "low", nullptr},
      {"no default enrollment", "bob", "", "pitch", 91, "", nullptr, &KDZAE0272W},
      {"unknown enrollment", "alice", "ez", "pitch", 91, "ez", nullptr, &KDZAE0254W},
      {"no user and no session user", "", "(null)", "colour", 90, "(null)", nullptr, nullptr},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    // The colour is stored with the user and the pitch with the enrollment, so an answer from the
    // wrong place would show up as a missing item.
    ASSERT_TRUE(w.tree.AddUser("alice", "", "",
                               {{"Defaults", "Default_Enrollid", "ea"}, {"Info", "colour", "blue"}}));
    // Exists but has no default enrollment, which makes an empty enrollment id fail with 91 and
    // not with 90.
    ASSERT_TRUE(w.tree.AddUser("bob", "", ""));
    ASSERT_TRUE(w.tree.AddEnrollment("alice", "ea", {{"Info", "pitch", "low"}}));
    const int n = w.Attach(kDbApp);
    Request q(TQ_QUERY_USER_INFO, kDbApp, kDbSynch);
    q.Text(tq_user_info_msg::kUserId, c.user)
        .Text(tq_user_info_msg::kEnrollId, c.enrollment)
        .Text(tq_user_info_msg::kItemName, c.name);

    Query_User_Info(q.get());

    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_USER_INFO_REPLY));
    EXPECT_EQ(reply->rc(), c.rc);
    const char* enrollment = nullptr;
    // Failures carry the enrollment id too: "ez" comes back together with code 91.
    ASSERT_EQ(TqGetEnrollId(reply.get(), &enrollment), 0);
    EXPECT_EQ(Str(enrollment), c.reply_enrollment);
    const char* name = nullptr;
    const char* value = nullptr;
    ASSERT_EQ(TqGetNameValue(reply.get(), &name, &value), 0);
    // An empty value is turned into null first, so a failed lookup passes whether the reply gives
    // an empty string or none.
    EXPECT_EQ(Str(value && *value ? value : nullptr), Str(c.value));
    if (c.warning) {
      EXPECT_EQ(Messages(w.log, *c.warning).size(), 1u);
    }
  }
}

// When the request leaves both ids unset, the names held by the current session are used in their
// place.
TEST(QueryUserInfo, EmptyIdsTakeTheSessionsUserAndEnrollment) {
  World w;
  // No default enrollment here, so "ea" can come from the session alone.
  ASSERT_TRUE(w.tree.AddUser("alice", "", ""));
  ASSERT_TRUE(w.tree.AddEnrollment("alice", "ea", {{"Info", "pitch", "low"}}));
  // The session's names must be in place before the request is handled, since they are read during
  // the call.
  w.clients.session.setUserId("alice");
  w.clients.session.setEnrollId("ea");
  const int n = w.Attach(kDbApp);
  Request q(TQ_QUERY_USER_INFO, kDbApp, kDbSynch);
  q.Text(tq_user_info_msg::kItemName, "pitch");
  Query_User_Info(q.get());
  SpchMsgPtr reply = w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  const char* name = nullptr;
  const char* value = nullptr;
  ASSERT_EQ(TqGetNameValue(reply.get(), &name, &value), 0);
  EXPECT_EQ(Str(value), "low");
}

// An item name with an equals sign is refused whichever target the request names, and the refusal
// comes before anything is written.
TEST(SetUserInfo, NameHoldingEqualsIsABadItemAndStoresNothing) {
  World w;
  ASSERT_TRUE(w.tree.AddUser("alice", "", "", DefaultEnrollment("ea")));
  ASSERT_TRUE(w.tree.AddEnrollment("alice", "ea", {{"Enroll", "Language", "en"}}));
  // Snapshot of the whole users tree; comparing it at the end also catches a write to a user or
  // enrollment that the test did not expect.
  const auto before = fixtures::TreeContents(w.tree.users_root());
  const int n = w.Attach(kDbApp);
  // Goes through the three targets: the user, a named enrollment, and the default enrollment,
  // which is "ea" again.
  for (const char* enrollment : {"(null)", "ea", ""}) {
    SCOPED_TRACE(enrollment);
    Request q(TQ_SET_USER_INFO, kDbApp, kDbSynch);
    q.Text(tq_user_info_msg::kUserId, "alice")
        .Text(tq_user_info_msg::kEnrollId, enrollment)
        .Text(tq_user_info_msg::kItemName, "a=b")
        .Text(tq_user_info_msg::kItemValue, "c");
    Set_User_Info(q.get());
    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_SET_USER_INFO_REPLY));
    EXPECT_EQ(reply->rc(), TQ_RC_BAD_ITEM);
  }
  EXPECT_EQ(fixtures::TreeContents(w.tree.users_root()), before);
}

// The store answers in 512-character buffers: a longer name or value would
// come back cut, so it is refused and nothing is written.
TEST(SetUserInfo, NameOrValueLongerThanTheStoreGivesBackIsRefused) {
  World w;
  ASSERT_TRUE(w.tree.AddUser("alice", "", "", DefaultEnrollment("ea")));
  ASSERT_TRUE(w.tree.AddEnrollment("alice", "ea", {{"Enroll", "Language", "en"}}));
  // Taken before the requests, because a name or value that was cut and stored would show as a
  // difference from this state.
  const auto before = fixtures::TreeContents(w.tree.users_root());
  const int n = w.Attach(kDbApp);
  struct Case {
    std::string name;
    std::string value;
    int rc;
  };
  // With its terminating null a text of 512 characters needs 513 places, one more than the buffer
  // has. The code tells which part was too long: a bad value for the first case, a bad item for
  // the second.
  const std::vector<Case> cases = {
      {"mood", std::string(512, 'v'), TQ_RC_BAD_VALUE},
      {std::string(512, 'n'), "calm", TQ_RC_BAD_ITEM},
  };
  for (const char* enrollment : {"(null)", "ea"}) {
    for (const Case& c : cases) {
      // The trace names the lengths, as the texts themselves would flood the output.
      SCOPED_TRACE(std::string(enrollment) + " " + std::to_string(c.name.size()) + "/" +
                   std::to_string(c.value.size()));
      Request q(TQ_SET_USER_INFO, kDbApp, kDbSynch);
      q.Text(tq_user_info_msg::kUserId, "alice")
          .Text(tq_user_info_msg::kEnrollId, enrollment)
          .Text(tq_user_info_msg::kItemName, c.name.c_str())
          .Text(tq_user_info_msg::kItemValue, c.value.c_str());
      Set_User_Info(q.get());
      SpchMsgPtr reply = w.OneReply(n);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->rc(), c.rc);
    }
  }
  EXPECT_EQ(fixtures::TreeContents(w.tree.users_root()), before);
}

// The same item is set twice, once for the user and once for the enrollment that an empty id
// resolves to. The reply names the target, and reading the store afterwards shows that both copies
// arrived.
TEST(SetUserInfo, StoresTheItemOfTheUserOrOfTheResolvedEnrollment) {
  World w;
  ASSERT_TRUE(w.tree.AddUser("alice", "", "", DefaultEnrollment("ea")));
  ASSERT_TRUE(w.tree.AddEnrollment("alice", "ea", {{"Enroll", "Language", "en"}}));
  const int n = w.Attach(kDbApp);
  struct Case {
    const char* enrollment;
    const char* reply_enrollment;
  };
  // "(null)" is returned unchanged, whereas the empty id is returned as "ea", alice's default
  // enrollment.
  for (const Case& c : {Case{"(null)", "(null)"}, Case{"", "ea"}}) {
    SCOPED_TRACE(c.enrollment);
    Request q(TQ_SET_USER_INFO, kDbApp, kDbSynch);
    q.Text(tq_user_info_msg::kUserId, "alice")
        .Text(tq_user_info_msg::kEnrollId, c.enrollment)
        .Text(tq_user_info_msg::kItemName, " Mood")
        .Text(tq_user_info_msg::kItemValue, "calm");
    Set_User_Info(q.get());
    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 0);
    const char* enrollment = nullptr;
    ASSERT_EQ(TqGetEnrollId(reply.get(), &enrollment), 0);
    EXPECT_EQ(Str(enrollment), c.reply_enrollment);
  }
  const char* text = nullptr;
  // Reads the store directly instead of through the query handler, so an error shared by both
  // handlers could not hide. The name was sent as " Mood" and must be found as "mood".
  Userid users;
  ASSERT_EQ(users.Query_Info("alice", "mood", &text), 0);
  EXPECT_EQ(Str(text), "calm");
  Enrollid enrollments;
  // The same pointer is filled again, so the user's value had to be compared before this call.
  ASSERT_EQ(enrollments.Query_Info("alice", "ea", "mood", &text), 0);
  EXPECT_EQ(Str(text), "calm");
}

// ---- Lists ----

TEST(QueryEnrollids, DeadTrainingIsFailedInTheReplyAndTheFile) {
  // An enrollment marked as training while no training program runs can make no more progress. The
  // list query reports it as failed and also writes that into the enrollment, taking over the
  // progress from the status file first.
  World w;
  ASSERT_TRUE(w.tree.AddUser("alice", "", ""));
  // The enrollment's own file is behind: it has 2 sentences processed, while the status file below
  // has 4.
  ASSERT_TRUE(w.tree.AddEnrollment("alice", "ea",
                                   {{"Enroll", "Language", "en"},
                                    {"Enroll", "Script", "s1"},
                                    {"Status", "Enrollment", "Training"},
                                    {"script.s1", "Enrollment", "Training"},
                                    {"script.s1", "Processed", "2"},
                                    {"script.s1", "Recorded", "9"}}));
  // The dead program's last progress.
  ASSERT_TRUE(w.tree.AddStatusFile("alice", "ea",
                                   {{"Status", "Enrollment", "Training"},
                                    {"script.s1", "Processed", "4"}}));
  // A finished enrollment in another language. It must stay complete, and it appears in the list
  // because the request names no language.
  ASSERT_TRUE(w.tree.AddEnrollment("alice", "eb",
                                   {{"Enroll", "Language", "fr"}, {"Status", "Enrollment", "Complete"}}));
  const int n = w.Attach(kDbApp);
  // Has to be 0 before the query, as this is what tells the handler that the training is dead.
  wsi_parms.training_pid = 0;  // no training program runs
  Request q(TQ_QUERY_ENROLLIDS, kDbApp, kDbSynch);
  q.Text(tq_query_enrollids_msg::kUserId, "alice");

  Query_Enrollids(q.get());

  SpchMsgPtr reply = w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_ENROLLIDS_REPLY));
  EXPECT_EQ(reply->rc(), 0);
  int count = 0;
  const char* const* ids = nullptr;
  ASSERT_EQ(TqGetEnrollIds(reply.get(), &count, &ids), 0);
  ASSERT_EQ(count, 2);  // no language asked: every language
  const int32_t* states = nullptr;
  ASSERT_EQ(TqGetStates(reply.get(), &count, &states), 0);
  // The states run parallel to the ids, and the check goes by id so that it does not depend on the
  // order of the list.
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(states[i], std::string(ids[i]) == "ea" ? Enrollid::kListFailed
                                                     : Enrollid::kListComplete)
        << ids[i];

  // Asks the store again after the reply, to show that the failure was saved and not just
  // reported.
  Enrollid enrollments;
  int status = 0;
  ASSERT_EQ(enrollments.Query_Status("alice", "ea", &status, "Status"), 0);
  EXPECT_EQ(status, Enrollid::kFailedStatus);
  int processed = 0, percent = 0, recorded = 0;
  enrollments.Query_Script_Status("alice", "ea", "s1", &status, &processed, &percent, &recorded,
                                  nullptr);
  EXPECT_EQ(status, Enrollid::kFailedStatus);
  // The 4 from the status file replaced the older 2.
  EXPECT_EQ(processed, 4);
  // The status file says nothing about recordings, so the 9 of the enrollment must survive the
  // merge.
  EXPECT_EQ(recorded, 9);
}

// Failures still produce a readable reply with a count of 0. Naming an enrollment narrows a good
// request to that one, although alice has two.
TEST(QueryEnrollids, UnknownUserOrEnrollmentRepliesItsCodeWithEmptyLists) {
  struct Case {
    const char* user;
    const char* enrollment;
    int rc;
    const MessageId* warning;
  };
  const Case cases[] = {
      {"nobody", "", TQ_RC_BAD_USERID, &KDZAE0087W},
      {"alice", "ez", TQ_RC_BAD_ENROLLID, &KDZAE0254W},
      {"alice", "ea", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.enrollment);
    World w;
    ASSERT_TRUE(w.tree.AddUser("alice", "", ""));
    ASSERT_TRUE(w.tree.AddEnrollment("alice", "ea", {{"Enroll", "Language", "en"}}));
    ASSERT_TRUE(w.tree.AddEnrollment("alice", "eb", {{"Enroll", "Language", "en"}}));
    const int n = w.Attach(kDbApp);
    Request q(TQ_QUERY_ENROLLIDS, kDbApp, kDbSynch);
    q.Text(tq_query_enrollids_msg::kUserId, c.user)
        .Text(tq_query_enrollids_msg::kEnrollId, c.enrollment);
    Query_Enrollids(q.get());
    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.rc);
    // A value that no reply can hold, so a count of 0 must have come from the reply.
    int count = -1;
    const char* const* ids = nullptr;
    ASSERT_EQ(TqGetEnrollIds(reply.get(), &count, &ids), 0);
    EXPECT_EQ(count, c.rc == 0 ? 1 : 0);
    if (c.warning) {
      EXPECT_EQ(Messages(w.log, *c.warning).size(), 1u);
    }
  }
}

// Gives the expected text by way of the conversion table. The cast to unsigned char is needed
// because bytes from 0x80 up may be negative as char and would index before the table.
std::string Cp1252(std::string text) {
  for (char& ch : text) ch = static_cast<char>(cdpgtbl[static_cast<unsigned char>(ch)]);
  return text;
}

// Both languages hold the same bytes and differ in their code page, so the conversion must follow
// the code page of each language and not the content of the text.
TEST(QueryLanguages, DescriptionsOfCodePage850LanguagesAreConverted) {
  World w;
  // The literal is split after \x87 because a hex escape takes in all hex digits that follow, and
  // the "a" of "ais" is one.
  const std::string text = "Fran\x87" "ais \x82t\x82";
  ASSERT_TRUE(w.tree.AddLanguage("fr", text, "850"));
  ASSERT_TRUE(w.tree.AddLanguage("de", text, "1252"));
  // Guards the test itself: if the table left this text alone, converted and unconverted
  // descriptions would look the same.
  ASSERT_NE(Cp1252(text), text);
  const int n = w.Attach(kDbApp);
  Request q(TQ_QUERY_LANGUAGES, kDbApp, kDbSynch);

  Query_Languages(q.get());

  SpchMsgPtr reply = w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_LANGUAGES_REPLY));
  EXPECT_EQ(reply->rc(), 0);
  int count = 0;
  const char* const* names = nullptr;
  const char* const* descriptions = nullptr;
  ASSERT_EQ(TqGetLanguages(reply.get(), &count, &names), 0);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(TqGetDescriptions(reply.get(), &count, &descriptions), 0);
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(Str(descriptions[i]), std::string(names[i]) == "fr" ? Cp1252(text) : text)
        << names[i];
}

// Task descriptions are converted by the code page of the language they belong to. An empty
// language in the request lifts the filter, so the tasks of both languages are listed.
TEST(QueryTasks, ListsTheTasksOfTheFirstLanguageOrOfAll) {
  World w;
  const std::string text = "t\x82l\x82";
  ASSERT_TRUE(w.tree.AddLanguage("fr", "", "850"));
  ASSERT_TRUE(w.tree.AddLanguage("de", "", "1252"));
  ASSERT_TRUE(w.tree.AddTask("fr", "dictee", {{"Info", "Language", "fr"}, {"Info", "Description", text}}));
  ASSERT_TRUE(w.tree.AddTask("de", "diktat", {{"Info", "Language", "de"}, {"Info", "Description", text}}));
  const int n = w.Attach(kDbApp);
  struct Case {
    const char* language;
    int count;
  };
  for (const Case& c : {Case{"fr", 1}, Case{"", 2}}) {
    SCOPED_TRACE(c.language);
    Request q(TQ_QUERY_TASKS, kDbApp, kDbSynch);
    q.Text(tq_query_tasks_msg::kLanguage, c.language);
    Query_Tasks(q.get());
    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 0);
    int count = 0;
    const char* const* names = nullptr;
    const char* const* descriptions = nullptr;
    ASSERT_EQ(TqGetTasks(reply.get(), &count, &names), 0);
    ASSERT_EQ(count, c.count);
    ASSERT_EQ(TqGetDescriptions(reply.get(), &count, &descriptions), 0);
    // Both tasks store the same bytes; "dictee" is under the code page 850 language and is the one
    // that changes.
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(Str(descriptions[i]), std::string(names[i]) == "dictee" ? Cp1252(text) : text);
  }
}

// A user whose entry sets Display to False is left out of the list, and this is not reported as an
// error.
TEST(QueryUsers, ListsTheDisplayableUsers) {
  World w;
  ASSERT_TRUE(w.tree.AddUser("alice", "Alice A", "first"));
  ASSERT_TRUE(w.tree.AddUser("hidden", "", "", {{"User", "Display", "False"}}));
  const int n = w.Attach(kDbApp);
  Request q(TQ_QUERY_USERS, kDbApp, kDbSynch);
  Query_Users(q.get());
  SpchMsgPtr reply = w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  int count = 0;
  const char* const* ids = nullptr;
  ASSERT_EQ(TqGetUserIds(reply.get(), &count, &ids), 0);
  EXPECT_EQ(Strs(count, ids), std::vector<std::string>{"alice"});
}

// ---- Topics ----

class FakeTopics : public TopicSide {
 public:
  // False means that no topic set exists, and the list is left as it was; true with an empty list
  // means a set without active topics. The handler must answer both with an empty list.
  bool Active_Topics(Session*, std::vector<std::string>* names) override {
    if (!has_set) return false;
    *names = active;
    return true;
  }
  // Loading does not succeed here, so the active topics come from the fields below and nowhere
  // else.
  bool Load_User_Topics(Session*, const char*) override { return false; }
  bool has_set = false;
  std::vector<std::string> active;
};

// Flag 0x01 asks for the active topics. Without it an empty topic name asks for the topics of the
// task's language, and a name asks for that one topic.
TEST(QueryTopics, AnswersEachOfItsThreeForms) {
  struct Case {
    const char* what;
    uint32_t flags;
    const char* topic;
    bool has_set;
    std::vector<std::string> active;
    int rc;
    // Has to be written in sorted order, because the received names are sorted before the
    // comparison.
    std::vector<std::string> topics;
    // Parallel to the topics; "?" is what the reply gives for a topic that stores no description.
    std::vector<std::string> descriptions;
    const MessageId* warning;
  };
  const std::string text = "m\x82t\x82o";
  // A topic that does not exist is treated in two ways. Among the active topics it fails the
  // request with 62 and drops the good "meteo" as well; asked for by name it gives code 0 and an
  // empty list. Both log the same warning.
  const Case cases[] = {
      {"active topics, no topic set", 0x01, "", false, {}, 0, {}, {}, nullptr},
      {"active topics, none active", 0x01, "", true, {}, 0, {}, {}, nullptr},
      {"active topics", 0x01, "", true, {"meteo", "sport"}, 0, {"meteo", "sport"},
       {Cp1252(text), "?"}, nullptr},
      {"active topic that does not exist", 0x01, "", true, {"meteo", "gone"}, 62, {}, {},
       &KDZAE0256W},
      {"every topic of the task's language", 0, "", false, {}, 0, {"meteo", "sport"},
       {Cp1252(text), "?"}, nullptr},
      {"one topic", 0, "meteo", false, {}, 0, {"meteo"}, {Cp1252(text)}, nullptr},
      {"one topic that does not exist", 0, "gone", false, {}, 0, {}, {}, &KDZAE0256W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    FakeTopics side;
    side.has_set = c.has_set;
    side.active = c.active;
    // Keeps the former side so that it can be put back; the installed one is a local of this loop
    // turn.
    TopicSide* previous = InstallTopicSide(&side);
    ASSERT_TRUE(w.tree.AddLanguage("fr", "", "850"));
    ASSERT_TRUE(w.tree.AddTask("fr", "dictee", {{"Info", "Language", "fr"}}));
    ASSERT_TRUE(w.tree.AddTopic("fr", "meteo", {{"Info", "Language", "fr"}, {"Info", "Description", text}}));
    ASSERT_TRUE(w.tree.AddTopic("fr", "sport", {{"Info", "Language", "fr"}}));
    const int n = w.Attach(kDbApp);
    Request q(TQ_QUERY_TOPICS, kDbApp, kDbSynch);
    q.U32(tq_query_topics_msg::kFlags, c.flags)
        .Text(tq_query_topics_msg::kTask, "dictee")
        .Text(tq_query_topics_msg::kTopic, c.topic);

    Query_Topics(q.get());
    // Put back before the checks on the reply, since a failing ASSERT leaves the function and the
    // global would then point to a destroyed object.
    InstallTopicSide(previous);

    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_TOPICS_REPLY));
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(reply->I16(tq_query_topics_reply_msg::kCount), static_cast<int16_t>(c.topics.size()));
    int count = 0;
    const char* const* topics = nullptr;
    const char* const* descriptions = nullptr;
    ASSERT_EQ(TqGetTopics(reply.get(), &count, &topics), 0);
    std::vector<std::string> got = Strs(count, topics);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.topics);
    ASSERT_EQ(TqGetDescriptions(reply.get(), &count, &descriptions), 0);
    for (int i = 0; i < count; ++i) {
      // The reply's order is left open, so the position in the expected list is looked up to find
      // the matching description.
      auto at = std::find(c.topics.begin(), c.topics.end(), std::string(topics[i]));
      ASSERT_NE(at, c.topics.end());
      EXPECT_EQ(Str(descriptions[i]), c.descriptions[at - c.topics.begin()]);
    }
    if (c.warning) {
      EXPECT_EQ(Messages(w.log, *c.warning).size(), 1u);
    }
  }
}

// Changing topics is answered according to the client's state. A recognition client gets the
// not-yet code with its flags and topics returned, any other tested client an invalid request with
// flags and list empty.
TEST(SetTopics, RecognitionClientGetsNotImplementedWithItsTopics) {
  World w;
  const int other = w.Attach(kDbApp + 1, kStateAttached);
  const int reco = w.Attach(kDbApp, kStateRecognition);
  for (int n : {other, reco}) {
    w.Send(n);
    // The application id must belong to the client chosen as sender just above.
    Request q(TQ_SET_TOPICS, n == reco ? kDbApp : kDbApp + 1, kDbSynch);
    q.U32(tq_set_topics_msg::kFlags, 0x4)
        .Texts(tq_set_topics_msg::kTopics, tq_set_topics_msg::kCount, {"meteo", "sport"});
    Set_Topics(q.get());
    SpchMsgPtr reply = w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_SET_TOPICS_REPLY));
    int count = 0;
    const char* const* topics = nullptr;
    ASSERT_EQ(TqGetTopics(reply.get(), &count, &topics), 0);
    uint32_t flags = 0;
    ASSERT_EQ(TqGetFlags(reply.get(), &flags), 0);
    if (n == reco) {
      EXPECT_EQ(reply->rc(), TQ_RC_NOT_YET);
      EXPECT_EQ(flags, 0x4u);
      EXPECT_EQ(Strs(count, topics), (std::vector<std::string>{"meteo", "sport"}));
    } else {
      EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
      EXPECT_EQ(flags, 0u);
      EXPECT_EQ(count, 0);
    }
  }
  // Both requests write to the same log, so a single message means that one of the two did not log
  // it.
  EXPECT_EQ(Messages(w.log, KDZAE0274W).size(), 1u);
}

}  // namespace

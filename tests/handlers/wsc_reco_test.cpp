/*
 * Checks how recognizer sessions start, are shared, change language and end, over a back end that
 * records its calls. A start settles the ids, takes the user lock if asked to, defines a session
 * in the pool, opens the decoder and then the audio, and binds the session to the client's
 * connection; a later client is added to the running decoder instead. The session pool, the client
 * records, the current session and the init state are shared by the whole process, so the tests
 * compare pool counts with one taken just before the call. Handlers are called directly, except
 * where a client's departure is tested through Drop_Client.
 */
#include "handlers/wsc_reco.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "handlers/reco_back_end.h"
#include "handlers/wsc_voc.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "reco_test_util.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/server_records.h"
#include "server/session_pool.h"
#include "server/utterance_in_flight.h"
#include "server/wsi_direct.h"
#include "standins/test_mic.h"
#include "userdata/locks.h"

// Recognizer sessions: opening and joining, loading another language's
// session, and the end when the last client goes.
namespace wsc_reco_test {

using fixtures::Messages;
using handler_test::Request;
using reco_test::RecoWorld;

// Application ids appear in hexadecimal in request ids, so this one reads 51 there, but in
// decimal, 81, in vocabulary calls.
constexpr int kFirst = 0x51;
constexpr int kSecond = 0x52;
constexpr int16_t kInitSynch = 12;
constexpr int kSessionNumber = 3;
// Session directory number, application id in hexadecimal and synch number in decimal, joined by
// "~": 3, 0x51 and 12. The second client of a test gets "4~52~12" by the same rule.
constexpr char kFirstId[] = "3~51~12";

// The texts and numbers of a TQ_INIT_RECOGNIZER.
struct InitFields {
  const char* user = "alice";
  const char* default_user = "";
  const char* enrollid = "ea";
  const char* task = "dict";
  const char* audio = "pcm";
  // -1 asks for no user lock, 0 takes it unless someone else holds it, and another value may break
  // an existing lock.
  int lock = 0;
  int mode = 0;
  // Differs on purpose from the en_US of the enrollment, so that the client's language and the
  // session's cannot be confused.
  const char* client_language = "fr_FR";
};

Request InitRequest(int appid, const InitFields& i) {
  namespace m = tq_init_recognizer_msg;
  Request q(TQ_INIT_RECOGNIZER, appid, kInitSynch);
  q.Text(m::kUserId, i.user)
      .Text(m::kDefaultUserid, i.default_user)
      .Text(m::kEnrollId, i.enrollid)
      .Text(m::kTask, i.task)
      .Text(m::kAudioSource, i.audio)
      .Text(m::kPassword, "secret")
      .Text(m::kLanguage, i.client_language)
      .I32(m::kOverrideLock, i.lock)
      .I32(m::kResultMode, i.mode);
  return q;
}

// Takes the field reader as a parameter, so one helper serves user, enrollment, task and session
// ids; a refused read and a null text give different markers.
std::string ReadText(int (*reader)(const _SPCH_MSG*, const char**), const _SPCH_MSG* m) {
  const char* text = nullptr;
  if (reader(m, &text) != 0) return "<refused>";
  return text ? text : "<null>";
}

class Recognizer : public ::testing::Test {
 protected:
  // An attached client in state 0 with session directory number 3 (the
  // second gets 4); its index for World.
  int Attach(int appid) {
    const int n = world_.w.Attach(appid);
    world_.w.Record(n).session_number = kSessionNumber + n;
    return n;
  }
  // Returns the handler's own code. On a refusal the handler sends no reply itself, so callers
  // that expect failure look at this value and not at the replies.
  int Init(int n, const InitFields& fields) {
    world_.w.Send(n);
    Request q = InitRequest(world_.w.Record(n).appid, fields);
    return Init_Recognizer(q.get());
  }
  // The session tied to the client's connection, which can differ from sessionState(), the one
  // that is current for the server.
  Session* Bound(int n) { return world_.w.Record(n).connection->getSessionState(); }

  RecoWorld world_;
};

// ---- Init_Recognizer ----

TEST_F(Recognizer, FirstClientOpensTheSessionAndReplies) {
  const int n = Attach(kFirst);
  const InitFields fields{.lock = 0, .mode = 1};
  ASSERT_EQ(Init(n, fields), 0) << fixtures::Dump(world_.w.log);

  SpchMsgPtr reply = world_.w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_INIT_RECOGNIZER_REPLY));
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->synch(), kInitSynch);
  // The session id is also the client's session path: the user and the directory number 3 given by
  // Attach.
  EXPECT_EQ(ReadText(TqGetSessionId, reply.get()), "./alice/3");
  EXPECT_EQ(ReadText(TqGetUserId, reply.get()), "alice");
  EXPECT_EQ(ReadText(TqGetEnrollId, reply.get()), "ea");
  EXPECT_EQ(ReadText(TqGetTask, reply.get()), "dict");
  int languages = 0;
  const char* const* language = nullptr;
  ASSERT_EQ(TqGetLanguages(reply.get(), &languages, &language), 0);
  ASSERT_EQ(languages, 1);
  EXPECT_STREQ(language[0], "en_US");
  uint32_t codepage = 0;
  EXPECT_EQ(TqGetCodepage(reply.get(), &codepage), 0);
  EXPECT_EQ(codepage, 1252u);
  uint32_t attributes = 0;
  EXPECT_EQ(TqGetFlags(reply.get(), &attributes), 0);
  EXPECT_NE(attributes & 0x1u, 0u) << "the continuous task's attribute";

  // Decoder first, then audio, both with the client's request id.
  EXPECT_EQ(world_.back.calls,
            (std::vector<std::string>{std::string("decoder init ") + kFirstId + " 0 0",
                                      std::string("audio open ") + kFirstId}));
  Session* s = Bound(n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sessionState(), s);
  EXPECT_STREQ(world_.w.Record(n).connection->getRequestId(), kFirstId);
  // For both flags 0 means open and 1 means not open, the reverse of what a truth value would
  // suggest.
  EXPECT_EQ(s->getinit_dec(), 0);
  EXPECT_EQ(s->getinit_pap(), 0);
  EXPECT_DOUBLE_EQ(s->getmsecs_per_frame(), 10.0);
  EXPECT_STREQ(s->getTopics(), "legal");
  EXPECT_STREQ(s->getClientLanguage(), "fr_FR");
  EXPECT_NE(s->getTopicClass(), nullptr);
  EXPECT_NE(s->getExcludePhrases(), nullptr);
  EXPECT_NE(s->getlabelBuf(), nullptr);
  ASSERT_NE(s->getKnob(), nullptr);
  EXPECT_TRUE(s->getKnob()->IsDynamic()) << "the enrollment's default optimisation";

  const WsiClientRecord& r = world_.w.Record(n);
  EXPECT_EQ(r.open_session, kSessionRecognizer);
  EXPECT_EQ(r.session_kind, kStateRecognition);
  // The default request has lock 0, so the client owns the user lock; a start with -1 leaves 1
  // here.
  EXPECT_EQ(r.no_user_lock, 0);
  EXPECT_EQ(r.result_mode, 1);
  EXPECT_STREQ(r.session_path, "./alice/3");
  EXPECT_EQ(wsi_status.init_state, kInitRecognition);
  EXPECT_EQ(wsi_status.recognizer_initialised, 1);
  EXPECT_EQ(wsi_current.reco_session_used, 1);
  EXPECT_STREQ(wsi_current.audio_type, "pcm");
  EXPECT_TRUE(RecoWorld::Exists(world_.LockFile("alice")));
  EXPECT_EQ(r.user_lock.path, world_.w.tree.user_dir("alice")) << "the client's own lock";
  EXPECT_TRUE(r.user_lock.held);
  EXPECT_TRUE(RecoWorld::Exists(world_.w.tree.run_dir() + "/alice/3"));
}

// A pooled session ends once nothing uses it: no live client takes part,
// nothing is open, recorded or decoded in it. What ends leaves the pool and
// no connection stays bound to it; the rest stays as it was.
TEST(EndUnusedSessions, OnlySessionsNothingUsesEnd) {
  // Each row adds one possible reason for keeping the session. The row with an attached client
  // whose open session is kOpenNone shows that being attached is not a reason in itself.
  struct Case {
    const char* what;
    int32_t open_session;  // of a client bound to it; -1: no client
    bool decoder_open;
    bool recording;
    bool ends;
  };
  const Case cases[] = {
      {"no client", -1, false, false, true},
      {"a client that terminated, still attached", kOpenNone, false, false, true},
      {"a recognition client", kOpenRecognition, false, false, false},
      {"an enrollment client", kOpenEnrollment, false, false, false},
      {"a database client", kOpenDatabase, false, false, false},
      {"an open decoder session", -1, true, false, false},
      {"a recording in flight", -1, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's description serves as the enrollment id, which gives each row a pooled session of
    // its own.
    Session* s = sessionPile.getSession("endtask", "enduser", c.what);
    ASSERT_EQ(s->setTaskId("endtask"), 0);
    // A mark for recognising the object's state later: a newly made session has utterance 0.
    s->turn().utterance = 5;
    Connection* connection = connectionPile.getConnection();
    int record = -1;
    if (c.open_session >= 0) {
      record = Add_Client(70, 0x7700, "a", "h", connection);
      ASSERT_GE(record, 0);
      Set_Open_Session(&wsi_clients.records[record], c.open_session);
    }
    // The connection is bound even in rows without a client, so that the unbinding of an ended
    // session can be seen.
    connection->setSessionState(s);
    if (c.decoder_open) s->setinit_dec(0);
    if (c.recording) {
      UtteranceInFlight u;
      u.session = s;
      Begin_Utterance(u);
    }
    // Taken after the set-up, because the pool belongs to the process and may hold sessions from
    // elsewhere.
    const int32_t pooled = sessionPile.count();

    End_Unused_Sessions();
    EXPECT_EQ(sessionPile.count(), c.ends ? pooled - 1 : pooled);
    EXPECT_EQ(connection->getSessionState(), c.ends ? nullptr : s);
    // For a session that was kept, the reason is taken away: the utterance is ended, the decoder
    // flag set back to 1 and the client removed. The second call must then end it, or the lookup
    // below would find the old utterance number 5.
    if (!c.ends) {
      EXPECT_EQ(s->turn().utterance, 5) << "a session in use keeps its numbers";
      End_Utterance();
      s->setinit_dec(1);
      if (record >= 0) Remove_Client(record);
      End_Unused_Sessions();
    }
    if (record >= 0) Remove_Client(record);
    connectionPile.deleteConnection(connection);
    // Asking for the same ids makes a new session if the old one is gone, so utterance 0 proves
    // that the old object did not survive.
    Session* again = sessionPile.getSession("endtask", "enduser", c.what);
    EXPECT_EQ(again->turn().utterance, 0) << "the next session of its ids starts afresh";
    // The lookup itself added a session to the pool; it is taken out again so that later tests
    // find the pool as before.
    sessionPile.forgetSession(again);
  }
}

// A recognizer's stop of a recording answers what the audio driver did.
TEST(RecoStops, StopAudioReturnsTheDriversResult) {
  for (const int driver_rc : {0, 7}) {
    SCOPED_TRACE(driver_rc);
    reco_test::FakeBackEnd back;
    back.audio_stop_rc = driver_rc;
    wsi_parms.mic_off_time = 41;
    unsigned end_time = 0;
    EXPECT_EQ(RecoStops(back).Stop_Audio(&end_time), driver_rc);
    EXPECT_EQ(end_time, 41u);
    EXPECT_EQ(back.calls, (std::vector<std::string>{"audio stop"}));
  }
}

// The rows cover refusals by client state, by service mask, by a running enrollment and by ids
// that are no names or not known. What they share is that no session, lock or back end call
// remains, and that the handler sends no reply but only returns its code.
TEST(InitRecognizer, RefusalsReturnTheirCodeAndOpenNothing) {
  struct Case {
    const char* what;
    int32_t state;
    // The mask 0x203 lets a start through; 0x202 lacks the lowest bit and is refused with 101.
    uint32_t services;
    int32_t init_state;
    // With 0 the test attaches a second client that runs a monitored enrollment, which is what
    // forbids joining.
    int32_t concurrent;
    InitFields fields;
    int expected;
    // Null where the row does not look for a message in the log.
    const MessageId* message;
  };
  const Case cases[] = {
      {"a recognition client again", kStateRecognition, 0x203, 1, 1, {}, 1, nullptr},
      {"an enrollment client", kStateEnrollment, 0x203, 1, 1, {}, 101, nullptr},
      {"a client whose training started", kStateTrainingStarted, 0x203, 1, 1, {}, 101, nullptr},
      {"a state outside 0 to 3", 7, 0x203, 1, 1, {}, 1, nullptr},
      {"recognize service off", kStateAttached, 0x202, 1, 1, {}, 101, nullptr},
      {"joining an enrollment that forbids it",
       kStateAttached,
       0x203,
       kInitEnrollment,
       0,
       {},
       101,
       &KDZAE0278W},
      {"no user anywhere",
       kStateAttached,
       0x203,
       1,
       1,
       {.user = "", .default_user = ""},
       90,
       &KDZAE0273W},
      {"a user id that is no name",
       kStateAttached,
       0x203,
       1,
       1,
       {.user = "../alice"},
       90,
       &KDZAE0087W},
      {"an enrollment id that is no name",
       kStateAttached,
       0x203,
       1,
       1,
       {.enrollid = "x/../ea"},
       91,
       &KDZAE0254W},
      {"a task id that is no name",
       kStateAttached,
       0x203,
       1,
       1,
       {.task = ".hidden"},
       93,
       &KDZAE0258W},
      {"an unknown enrollment", kStateAttached, 0x203, 1, 1, {.enrollid = "zz"}, 91, &KDZAE0254W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    // Nobody is the store's default user.
    ASSERT_TRUE(world.w.tree.AddUser("alice", "Alice", ""));
    // The one enrollment in the store for these rows, so "zz" is well formed but unknown and must
    // give the same code, 91, as an id that is no name.
    fixtures::AddEnrollment(world.w.tree, "alice", "ea", {{"", "Language", "en_US"}});
    const int n = world.w.Attach(kFirst, c.state);
    wsi_parms.services_mask = c.services;
    wsi_status.init_state = c.init_state;
    if (c.concurrent == 0) {
      // A live client runs a monitored enrollment.
      const int enrolling = world.w.Attach(kSecond, kStateEnrollment, kSessionEnrollment);
      world.w.Record(enrolling).monitored = 1;
    }
    // Counted after the clients are attached and just before the call, so a difference can come
    // only from the refused start.
    const int32_t pooled = sessionPile.count();
    world.w.log.clear();
    Request q = InitRequest(kFirst, c.fields);
    EXPECT_EQ(Init_Recognizer(q.get()), c.expected);
    EXPECT_TRUE(world.w.Replies(n).empty()) << "the server's frame replies";
    EXPECT_TRUE(world.back.calls.empty());
    EXPECT_EQ(sessionPile.count(), pooled) << "no session is kept for a refused request";
    EXPECT_EQ(world.w.Record(n).connection->getSessionState(), nullptr);
    EXPECT_FALSE(RecoWorld::Exists(world.LockFile("alice")));
    if (c.message) {
      EXPECT_EQ(fixtures::Count(world.w.log, *c.message), 1) << fixtures::Dump(world.w.log);
    }
  }
  // An unknown client.
  RecoWorld world;
  // This id was never attached in the new world, so the handler has no client record to work with.
  Request q = InitRequest(0x77, {});
  EXPECT_EQ(Init_Recognizer(q.get()), TQ_RC_NOT_VALID_REQUEST);
}

// An id missing from the request falls back first to the request's default user and then to the
// store's; enrollment and task then come from that user's defaults. Blanks and tabs around an id
// are removed and capitals lowered: " \tAlice " becomes "alice" and "EA\t" becomes "ea".
TEST(InitRecognizer, IdsComeFromTheRequestItsDefaultUserOrTheStoreTrimmedAndLowerCased) {
  struct Case {
    const char* what;
    InitFields fields;
    const char* user;
    const char* enrollid;
    const char* task;
  };
  const Case cases[] = {
      {"as given",
       {.user = "bob", .enrollid = "eb", .task = "default_task"},
       "bob",
       "eb",
       "default_task"},
      {"the request's default user and that user's defaults",
       {.user = "", .default_user = "alice", .enrollid = "", .task = ""},
       "alice",
       "ea",
       "dict"},
      {"the store's default user",
       {.user = "", .default_user = "", .enrollid = "", .task = ""},
       "alice",
       "ea",
       "dict"},
      {"blanks, tabs and capitals",
       {.user = " \tAlice ", .enrollid = "EA\t", .task = " Dict"},
       "alice",
       "ea",
       "dict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    const int n = world.w.Attach(kFirst);
    Request q = InitRequest(kFirst, c.fields);
    ASSERT_EQ(Init_Recognizer(q.get()), 0) << fixtures::Dump(world.w.log);
    SpchMsgPtr reply = world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ReadText(TqGetUserId, reply.get()), c.user);
    EXPECT_EQ(ReadText(TqGetEnrollId, reply.get()), c.enrollid);
    EXPECT_EQ(ReadText(TqGetTask, reply.get()), c.task);
    // The pooled session is the one of the ids it was given at last.
    EXPECT_EQ(sessionPile.getSession(c.task, c.user, c.enrollid),
              world.w.Record(n).connection->getSessionState());
  }
}

TEST(InitRecognizer, LockOverrides) {
  struct Case {
    const char* what;
    int lock;
    bool held_before;  // another application holds the user
    int expected;
    bool lock_after;
    int no_user_lock;
  };
  // With another holder, -1 starts anyway and leaves that lock alone, 0 is refused with 97, and 2
  // takes the lock over. The lock file therefore exists after every row except the first, where
  // nobody ever made it.
  const Case cases[] = {
      {"-1 takes no lock", -1, false, 0, false, 1},
      {"-1 beside another's lock", -1, true, 0, true, 1},
      {"0 takes the lock", 0, false, 0, true, 0},
      {"0 while another holds it", 0, true, 97, true, 0},
      {"another value breaks another's lock", 2, true, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    LockTime other;
    if (c.held_before) {
      // The test itself plays the other application by taking the lock directly, without a client
      // record, so the handler meets a lock that none of its clients owns.
      ASSERT_EQ(LockUserid(world.w.tree.user_dir("alice").c_str(), &other, 0), 0);
    }
    const int n = world.w.Attach(kFirst);
    world.w.log.clear();
    const int32_t pooled = sessionPile.count();
    Request q = InitRequest(kFirst, {.lock = c.lock});
    EXPECT_EQ(Init_Recognizer(q.get()), c.expected);
    EXPECT_EQ(RecoWorld::Exists(world.LockFile("alice")), c.lock_after);
    if (c.expected == 0) {
      // Only -1 marks the client as working without the user lock; breaking another's lock counts
      // as owning it.
      EXPECT_EQ(world.w.Record(n).no_user_lock, c.no_user_lock);
      SpchMsgPtr reply = world.w.OneReply(n);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->I32(tq_init_recognizer_reply_msg::kOverrideLock), c.lock)
          << "the reply repeats the override";
    } else {
      EXPECT_EQ(fixtures::Count(world.w.log, KDZAE0279W), 1);
      EXPECT_TRUE(world.back.calls.empty());
      EXPECT_EQ(sessionPile.count(), pooled) << "the undefined session leaves the pool";
      EXPECT_EQ(world.w.Record(n).connection->getSessionState(), nullptr);
    }
    // Breaking a lock is the one override that must leave a trace naming the user; of the rows,
    // only value 2 comes here.
    if (c.lock != 0 && c.lock != -1) {
      EXPECT_TRUE(fixtures::Traced(world.w.log, "may break the user lock of 'alice'"));
    }
  }
}

TEST_F(Recognizer, ClientWithoutUserLockCannotChangeAPermanentVocabulary) {
  const int n = Attach(kFirst);
  // The override -1 is what sets no_user_lock for this client, the condition the vocabulary
  // handler is tested for below.
  ASSERT_EQ(Init(n, {.lock = -1}), 0);
  // Takes the start's reply out of the way, so that OneReply further down finds just the answer to
  // the vocabulary request.
  world_.w.Replies(n);
  world_.vocab.permanent = 1;
  world_.w.log.clear();
  Request q(TQ_ADD_TO_VOCAB, kFirst, 5);
  q.Text(tq_vocab_words_msg::kVocab, "personal")
      .VocWords(tq_vocab_words_msg::kWords, tq_vocab_words_msg::kCount, {{1, 4, "abc"}});
  Add_To_Vocab(q.get());
  SpchMsgPtr reply = world_.w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_USERID_BUSY);
  EXPECT_EQ(fixtures::Count(world_.w.log, KDZAE0279W), 1);
  // The refusal has to come before the vocabulary is touched; a call that got through would read
  // "add 81 personal abc".
  EXPECT_FALSE(world_.vocab.Called(std::string("add ") + std::to_string(kFirst) + " personal abc"));
}

TEST_F(Recognizer, SecondClientJoinsTheRunningSessionWithItsIds) {
  const int first = Attach(kFirst);
  ASSERT_EQ(Init(first, {.lock = 0}), 0);
  world_.w.Replies(first);
  world_.back.calls.clear();
  // Whatever request came last, the empty ids are the running session's.
  setSessionState(&world_.w.clients.session);

  const int second = Attach(kSecond);
  // Empty ids mean the ids of the running session, and -1 keeps the joiner from competing for the
  // lock that the first client holds.
  ASSERT_EQ(Init(second, {.user = "", .enrollid = "", .task = "", .lock = -1}), 0)
      << fixtures::Dump(world_.w.log);
  SpchMsgPtr reply = world_.w.OneReply(second);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(ReadText(TqGetUserId, reply.get()), "alice");
  EXPECT_EQ(ReadText(TqGetEnrollId, reply.get()), "ea");
  EXPECT_EQ(ReadText(TqGetTask, reply.get()), "dict");
  EXPECT_EQ(Bound(second), Bound(first));
  // The first number after the request id tells the two kinds of start apart: 0 for opening a
  // session, as in "3~51~12 0 0", and 1 for adding a client to the open one. No "audio open"
  // follows a join.
  EXPECT_EQ(world_.back.calls, (std::vector<std::string>{"decoder init 4~52~12 1 0"}))
      << "the client is added to the decoder; nothing is reopened";
  EXPECT_EQ(wsi_status.init_state, kInitRecognition);
  EXPECT_EQ(world_.w.Record(second).open_session, kSessionRecognizer);
  EXPECT_TRUE(RecoWorld::Exists(world_.LockFile("alice"))) << "the first client's lock";
}

TEST(InitRecognizer, JoiningFailures) {
  struct Case {
    const char* what;
    InitFields fields;
    int join_rc;
    int expected;
    const MessageId* message;
  };
  // An unknown user is answered with 101 when the task is the running one but with 90 when it is
  // "default_task"; both log the same message. A decoder that refuses gives 30, whatever negative
  // code it returned.
  const Case cases[] = {
      {"another audio library", {.audio = "pcm;other.so", .lock = 0}, 0, 14, &KDZAE0264W},
      {"an unknown user", {.user = "nobody", .lock = -1}, 0, 101, &KDZAE0087W},
      {"an unknown user of the default task",
       {.user = "nobody", .task = "default_task", .lock = -1},
       0,
       90,
       &KDZAE0087W},
      {"the decoder refuses",
       {.user = "", .enrollid = "", .task = "", .lock = 0},
       -1,
       30,
       &KDZAE0280W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    const int first = world.w.Attach(kFirst);
    // The first client takes no lock, so a lock file found after the failed join could only be one
    // that the second client left behind.
    Request open = InitRequest(kFirst, {.lock = -1});
    ASSERT_EQ(Init_Recognizer(open.get()), 0);
    world.w.Replies(first);
    // Set after the first start, which has to succeed before there is a session to join.
    world.back.join_rc = c.join_rc;
    const int second = world.w.Attach(kSecond);
    world.w.log.clear();
    Request q = InitRequest(kSecond, c.fields);
    EXPECT_EQ(Init_Recognizer(q.get()), c.expected);
    EXPECT_EQ(fixtures::Count(world.w.log, *c.message), 1) << fixtures::Dump(world.w.log);
    EXPECT_FALSE(RecoWorld::Exists(world.LockFile("alice"))) << "its lock was released";
    EXPECT_EQ(world.w.Record(second).open_session, kSessionNone);
    // The failed join must not reset the state, since the first client's session goes on running.
    EXPECT_EQ(wsi_status.init_state, kInitRecognition);
  }
}

// A second client's refused start, for another user above all, leaves the
// running session as it was: current and its first client's, with that
// client's user lock, lock path and time, so that the lock still goes when
// the session ends.
TEST(InitRecognizer, ARefusedJoinLeavesTheRunningSessionAndItsLock) {
  struct Case {
    const char* what;
    InitFields fields;
    bool bob_held;  // another application holds bob
    int join_rc;
    int expected;
  };
  const InitFields bob{.user = "bob", .enrollid = "eb", .task = "dict", .lock = 0};
  // A copy that differs in the audio library alone, so the refusal can only be due to that.
  InitFields bob_elsewhere = bob;
  bob_elsewhere.audio = "pcm;other.so";
  const Case cases[] = {
      {"the decoder refuses another user's session", bob, false, -1, TQ_RC_BAD_DECO},
      {"another application holds the other user", bob, true, 0, TQ_RC_USERID_BUSY},
      {"another audio library", bob_elsewhere, false, 0, TQ_RC_BAD_AUDIO_PROTOCOL},
      {"the decoder refuses a join of the running session",
       {.user = "", .enrollid = "", .task = "", .lock = -1},
       false,
       -1,
       TQ_RC_BAD_DECO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    LockTime others;
    if (c.bob_held) {
      ASSERT_EQ(LockUserid(world.w.tree.user_dir("bob").c_str(), &others, 0), 0);
    }
    const int first = world.w.Attach(kFirst);
    Request open = InitRequest(kFirst, {.lock = 0});
    ASSERT_EQ(Init_Recognizer(open.get()), 0);
    world.w.Replies(first);
    // These values are noted before the second client appears, because a start for another user
    // could overwrite the lock's path and time.
    Session* running = world.w.Record(first).connection->getSessionState();
    const std::string path = world.w.Record(first).user_lock.path;
    const LockTime time = world.w.Record(first).user_lock.time;
    world.back.join_rc = c.join_rc;

    const int second = world.w.Attach(kSecond);
    Request q = InitRequest(kSecond, c.fields);
    EXPECT_EQ(Init_Recognizer(q.get()), c.expected) << fixtures::Dump(world.w.log);
    EXPECT_EQ(sessionState(), running);
    EXPECT_EQ(world.w.Record(first).connection->getSessionState(), running);
    EXPECT_EQ(world.w.Record(second).connection->getSessionState(), nullptr);
    EXPECT_EQ(world.w.Record(first).user_lock.path, path);
    EXPECT_EQ(world.w.Record(first).user_lock.time, time);
    EXPECT_TRUE(world.w.Record(first).user_lock.held);
    EXPECT_FALSE(world.w.Record(second).user_lock.held);
    // Asks with the time noted before the attempt, so a lock that was released and taken again
    // with another time would not match.
    EXPECT_EQ(QueryUseridLock(world.w.tree.user_dir("alice").c_str(), time), 0);
    // Bob's lock file may exist only where the other application made it; a lock that the refused
    // start took must be gone, and one it did not take must still be there.
    EXPECT_EQ(RecoWorld::Exists(world.LockFile("bob")), c.bob_held)
        << "the refused start holds no lock; another's stays";

    // The first client's ending must still find its own path and time in the record, otherwise
    // alice's lock file would stay behind.
    Terminate_Recognizer(Find_Client(kFirst));
    EXPECT_FALSE(RecoWorld::Exists(world.LockFile("alice")));
  }
}

// The descriptor limit in force before a step ran out of descriptors.
rlimit g_files_before{};
bool g_files_cut = false;

// At the session lock's creation no descriptor is left: a lock that cannot
// be made for another reason than a holder or a missing user.
void RunOutOfDescriptors(const char* step, const char*) {
  if (std::strcmp(step, "create") != 0 || g_files_cut) return;
  // Duplicating a descriptor with 0 as the minimum returns the lowest free number, and closing it
  // again leaves that number free.
  const int lowest_free = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (lowest_free < 0 || getrlimit(RLIMIT_NOFILE, &g_files_before) != 0) return;
  close(lowest_free);
  rlimit cut = g_files_before;
  // If 0 to 6 are open, the lowest free number is 7, and a limit of 7 allows only 0 to 6, so the
  // next open fails with EMFILE while those already open go on working. Only the soft limit is
  // lowered, so it can be raised again without privileges.
  cut.rlim_cur = static_cast<rlim_t>(lowest_free);
  g_files_cut = setrlimit(RLIMIT_NOFILE, &cut) == 0;
}

// Does nothing if the limit was never cut, so it can be called after every row, including those
// without the hook.
void RestoreDescriptors() {
  if (g_files_cut) setrlimit(RLIMIT_NOFILE, &g_files_before);
  g_files_cut = false;
}

// A user whose directory is gone does not exist: the start answers as it
// does without a lock. A lock that cannot be made for another reason than
// a holder is no busy user either: the start says why and answers a file
// error.
TEST(InitRecognizer, ALockThatCannotBeMadeIsLoggedWithItsCauseAndNotBusy) {
  struct Case {
    const char* what;
    int lock;
    bool user_gone;
    int expected;
    int cause;  // errno in the KDZAE0194W line; 0: none
  };
  // With the user's directory gone, the three ways of locking must agree on TQ_RC_BAD_USERID. The
  // last row has a good user and fails for want of a descriptor, which must be reported as a file
  // error and not as a busy user.
  const Case cases[] = {
      {"no such user, waiting for the lock", 0, true, TQ_RC_BAD_USERID, 0},
      {"no such user, breaking another's lock", 2, true, TQ_RC_BAD_USERID, 0},
      {"no such user, without a lock", -1, true, TQ_RC_BAD_USERID, 0},
      {"no descriptor left, breaking another's lock", 2, false, TQ_RC_SERVER_FILE_OPEN_ERROR,
       EMFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    if (c.user_gone) std::filesystem::remove_all(world.w.tree.user_dir("alice"));
    const int n = world.w.Attach(kFirst);
    world.w.log.clear();
    Request q = InitRequest(kFirst, {.lock = c.lock});
    // The earlier hook is kept and put back after the call, so that later tests do not run out of
    // descriptors.
    LockStepHook before = SetLockStepHook(c.user_gone ? nullptr : &RunOutOfDescriptors);
    const int rc = Init_Recognizer(q.get());
    // Comes directly after the call, because the lowered limit holds for the whole process and
    // would also hit the checks that follow.
    RestoreDescriptors();
    SetLockStepHook(before);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(fixtures::Count(world.w.log, KDZAE0279W), 0) << fixtures::Dump(world.w.log);
    const std::vector<std::string> said = Messages(world.w.log, KDZAE0194W);
    if (c.cause != 0) {
      ASSERT_EQ(said.size(), 1u) << fixtures::Dump(world.w.log);
      // The line has to carry the errno itself and, checked next, the user's directory, as the
      // reply code alone does not tell the cause.
      EXPECT_NE(said[0].find("return code " + std::to_string(c.cause)), std::string::npos)
          << said[0];
      EXPECT_NE(said[0].find(world.w.tree.user_dir("alice")), std::string::npos) << said[0];
    } else {
      EXPECT_TRUE(said.empty()) << fixtures::Dump(world.w.log);
      EXPECT_GE(fixtures::Count(world.w.log, KDZAE0087W), 1) << fixtures::Dump(world.w.log);
    }
    EXPECT_TRUE(world.back.calls.empty());
    EXPECT_EQ(world.w.Record(n).connection->getSessionState(), nullptr);
    EXPECT_FALSE(world.w.Record(n).user_lock.held);
    EXPECT_FALSE(RecoWorld::Exists(world.LockFile("alice")));
  }
}

// A failed decoder leaves the session without its objects. A failed audio open closes the decoder
// again, but the label buffer, topic class, excluded phrases and knob remain. In both rows the
// lock is released, nothing is bound to the client, and the session stays in the pool marked as
// not open.
TEST(InitRecognizer, FailuresOfANewSession) {
  struct Case {
    const char* what;
    int open_rc;
    int audio_rc;
    int expected;
    const MessageId* message;
    // True where the decoder had opened before the failure, so that the session's objects had
    // already been made.
    bool objects_after;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"the decoder",
       -1,
       0,
       30,
       &KDZAE0280W,
       false,
       {std::string("decoder init ") + kFirstId + " 0 0"}},
      {"the audio session",
       0,
       TQ_RC_BAD_AUDIO,
       TQ_RC_BAD_AUDIO,
       &KDZAE0281W,
       true,
       {std::string("decoder init ") + kFirstId + " 0 0", std::string("audio open ") + kFirstId,
        "decoder close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    world.back.open_rc = c.open_rc;
    world.back.audio_rc = c.audio_rc;
    // The lock is held while the decoder opens.
    bool locked_meanwhile = false;
    Session* s = nullptr;
    // Runs in the middle of the start. This is where the session can be caught while it is
    // current, as a failed start makes the former one current again.
    world.back.on_decoder_init = [&] {
      locked_meanwhile = RecoWorld::Exists(world.LockFile("alice"));
      s = sessionState();
    };
    const int n = world.w.Attach(kFirst);
    world.w.Record(n).session_number = kSessionNumber;
    world.w.log.clear();
    Session* before = sessionState();
    Request q = InitRequest(kFirst, {.lock = 0});
    EXPECT_EQ(Init_Recognizer(q.get()), c.expected);
    EXPECT_EQ(fixtures::Count(world.w.log, *c.message), 1) << fixtures::Dump(world.w.log);
    EXPECT_TRUE(locked_meanwhile);
    EXPECT_FALSE(RecoWorld::Exists(world.LockFile("alice")));
    EXPECT_EQ(world.back.calls, c.calls);
    EXPECT_EQ(world.w.Record(n).connection->getSessionState(), nullptr)
        << "a refused start binds no session";
    EXPECT_EQ(sessionState(), before);
    ASSERT_NE(s, nullptr);
    // The same ids must lead back to the object seen during the start; a new one would mean that
    // the failed session had been dropped from the pool.
    EXPECT_EQ(sessionPile.getSession("dict", "alice", "ea"), s)
        << "the session was defined and stays";
    EXPECT_EQ(s->getinit_dec(), 1);
    EXPECT_EQ(s->getinit_pap(), 1);
    EXPECT_EQ(s->getlabelBuf() != nullptr, c.objects_after);
    EXPECT_EQ(s->getTopicClass() != nullptr, c.objects_after);
    EXPECT_EQ(s->getExcludePhrases() != nullptr, c.objects_after);
    EXPECT_EQ(s->getKnob() != nullptr, c.objects_after);
    EXPECT_EQ(world.w.Record(n).open_session, kSessionNone);
  }
}

TEST_F(Recognizer, ANewSessionClearsWhatThePreviousOneLeft) {
  const int first = Attach(kFirst);
  ASSERT_EQ(Init(first, {.lock = -1}), 0);
  world_.w.Replies(first);
  Session* s = Bound(first);
  // The first client is gone without its session ending; the microphone
  // was left on.
  wsi_status.init_state = kInitClients;
  Set_Test_Mic(true);
  world_.back.calls.clear();

  const int second = Attach(kSecond);
  ASSERT_EQ(Init(second, {.lock = -1}), 0);
  EXPECT_EQ(Bound(second), s);
  // The order matters: the recording is stopped before its decoder is closed, and both old parts
  // are closed before the new client's "decoder init" and "audio open". The final 0 0 shows an
  // opening and not a join.
  EXPECT_EQ(world_.back.calls,
            (std::vector<std::string>{"audio stop", "decoder stop ", "decoder close", "audio close",
                                      "decoder init 4~52~12 0 0", "audio open 4~52~12"}));
  EXPECT_FALSE(Mic_On());
  EXPECT_NE(s->getlabelBuf(), nullptr);
  for (const char* line : {"Microphone State", "PAP Session", "Decoder Session"})
    EXPECT_TRUE(fixtures::Traced(world_.w.log, line)) << line;
}

TEST_F(Recognizer, AFieldThatDoesNotReadIsABadValue) {
  const int n = Attach(kFirst);
  Request q = InitRequest(kFirst, {});
  // Leaves four bytes after the header, too few for the fields of a start, so reading them fails
  // before a session or the back end is touched.
  q.CutAt(kMsgHeaderSize + 4);
  world_.w.Send(n);
  EXPECT_EQ(Init_Recognizer(q.get()), TQ_RC_BAD_VALUE);
  EXPECT_TRUE(world_.back.calls.empty());
}

// The handlers as the server's HandlerSide while alive.
class RecognizerSideInstalled {
 public:
  RecognizerSideInstalled() { Install_Recognizer_Side(true); }
  ~RecognizerSideInstalled() { Install_Recognizer_Side(false); }
  RecognizerSideInstalled(const RecognizerSideInstalled&) = delete;
  RecognizerSideInstalled& operator=(const RecognizerSideInstalled&) = delete;
};

// ---- Load_Language ----

class LoadLanguage : public Recognizer {
 protected:
  void SetUp() override {
    world_.w.tree.AddLanguage("de_DE", "German", "850");
    world_.w.tree.AddTask("de_DE", "diktat", {{"Info", "Language", "de_DE"}});
    fixtures::AddEnrollment(world_.w.tree, "alice", "ed", {{"", "Language", "de_DE"}});
    client_ = Attach(kFirst);
    ASSERT_EQ(Init(client_, {.lock = -1}), 0);
    world_.w.Replies(client_);
    first_session_ = Bound(client_);
    world_.back.calls.clear();
    // Set only after the start, which needs the driver to answer 0. A load opens audio that the
    // first session already uses, and this answer is the one it takes for success.
    world_.back.audio_rc = TQ_RC_AUDIO_IN_USE;
  }
  // Sends the request as the first client and returns the single reply. The language defaults to
  // the one that the enrollment "ed" and the task "diktat" belong to.
  SpchMsgPtr Load(const char* user, const char* enrollid, const char* task,
                  const char* language = "de_DE") {
    namespace m = tq_load_language_msg;
    Request q(TQ_LOAD_LANGUAGE, kFirst, 9);
    q.Text(m::kUserId, user)
        .Text(m::kEnrollId, enrollid)
        .Text(m::kTask, task)
        .Text(m::kLanguage, language);
    world_.w.Send(client_);
    Load_Language(q.get());
    return world_.w.OneReply(client_);
  }

  int client_ = -1;
  Session* first_session_ = nullptr;
};

TEST_F(LoadLanguage, AnotherLanguagesSessionBecomesTheClientsWithItsOwnDecoder) {
  const int32_t pooled = sessionPile.count();
  SpchMsgPtr reply = Load("alice", "ed", "diktat");
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_LOAD_LANGUAGE_REPLY));
  EXPECT_EQ(reply->rc(), 0) << fixtures::Dump(world_.w.log);
  EXPECT_EQ(ReadText(TqGetUserId, reply.get()), "alice");
  EXPECT_EQ(ReadText(TqGetEnrollId, reply.get()), "ed");
  EXPECT_EQ(ReadText(TqGetTask, reply.get()), "diktat");
  // Raw: the reader gives 850 as 1252.
  EXPECT_EQ(reply->U32(tq_load_language_msg::kCodepage), 850u);
  // One session more: the first stays in the pool beside the loaded one, though the client is no
  // longer bound to it.
  EXPECT_EQ(sessionPile.count(), pooled + 1);
  Session* loaded = Bound(client_);
  EXPECT_NE(loaded, first_session_);
  EXPECT_EQ(sessionState(), loaded);
  EXPECT_STREQ(loaded->getLanguage(), "de_DE");
  EXPECT_STREQ(loaded->getClientLanguage(), "de_DE");
  EXPECT_EQ(loaded->getinit_dec(), 0);
  EXPECT_NE(loaded->getlabelBuf(), nullptr);
  // The loaded session gets a full opening, 0 0, under the client's unchanged request id, and is
  // not joined to the running decoder.
  EXPECT_EQ(world_.back.calls,
            (std::vector<std::string>{"decoder init 3~51~12 0 0", "audio open 3~51~12"}));

  // The same ids again: 0 and nothing is opened.
  world_.back.calls.clear();
  // The loaded ids are current now, so the repeated request is answered with the same code page
  // and leaves only a trace line.
  reply = Load("alice", "ed", "diktat");
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->U32(tq_load_language_msg::kCodepage), 850u);
  EXPECT_TRUE(world_.back.calls.empty());
  EXPECT_TRUE(fixtures::Traced(world_.w.log, "Load_Language: Ignored duplicate request for: "));
}

// The rows share one world, so a row that did not restore the first session would also spoil those
// after it. With the microphone on, or with an enrollment that is unknown or no name, nothing is
// opened. A refusing decoder's -1 is passed on as it is, and an audio answer of 0 counts as a
// failure, reported as 13.
TEST_F(LoadLanguage, FailuresMakeThePreviousSessionCurrentAgain) {
  struct Case {
    const char* what;
    const char* enrollid;
    bool mic;
    int open_rc;
    int audio_rc;
    int expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"microphone on", "ed", true, 0, 13, 3, {}},
      {"an enrollment that does not exist", "zz", false, 0, 13, 91, {}},
      {"an enrollment id that is no name", "../ed", false, 0, 13, 91, {}},
      {"the decoder refuses", "ed", false, -1, 13, -1, {"decoder init 3~51~12 0 0"}},
      {"the audio driver answers 0, not 13",
       "ed",
       false,
       0,
       0,
       13,
       {"decoder init 3~51~12 0 0", "audio open 3~51~12", "decoder end session"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world_.back.calls.clear();
    world_.back.open_rc = c.open_rc;
    world_.back.audio_rc = c.audio_rc;
    // Set in each row, so the microphone switched on in the first row is off again for the second.
    Set_Test_Mic(c.mic);
    const int32_t pooled = sessionPile.count();
    SpchMsgPtr reply = Load("alice", c.enrollid, "diktat");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.expected);
    // A failed load names no ids and gives code page 0, so a client cannot mistake the reply for a
    // loaded session.
    EXPECT_EQ(ReadText(TqGetUserId, reply.get()), "");
    EXPECT_EQ(reply->U32(tq_load_language_msg::kCodepage), 0u);
    EXPECT_EQ(world_.back.calls, c.calls);
    EXPECT_EQ(sessionPile.count(), pooled) << "the given-up session leaves the pool";
    // Both the client's binding and the server's current session have to go back; either one alone
    // would send later requests to the session that was given up.
    EXPECT_EQ(Bound(client_), first_session_);
    EXPECT_EQ(sessionState(), first_session_);
  }
}

// A language named that the ids do not load, installed or not, is
// refused before anything opens (the trace stream's line is checked end to
// end); none named, or the same in another case, loads.
TEST_F(LoadLanguage, ALanguageTheIdsDoNotLoadIsRefused) {
  for (const char* language : {"fr_FR", "en_US"}) {
    SCOPED_TRACE(language);
    world_.back.calls.clear();
    const int32_t pooled = sessionPile.count();
    SpchMsgPtr reply = Load("alice", "ed", "diktat", language);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_MISMATCHED_LANGUAGE);
    EXPECT_TRUE(world_.back.calls.empty());
    EXPECT_EQ(sessionPile.count(), pooled);
    EXPECT_EQ(Bound(client_), first_session_);
  }
  for (const char* language : {"", "DE_de"}) {
    SpchMsgPtr reply = Load("alice", "ed", "diktat", language);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 0) << language;
  }
}

TEST_F(LoadLanguage, ClientsAndSessionsItDoesNotServe) {
  // A client that is no recognition client.
  const int other = Attach(kSecond);
  namespace m = tq_load_language_msg;
  // Sent for the second client, which is attached but never started a recognizer, so its state
  // alone must refuse the load.
  Request q(TQ_LOAD_LANGUAGE, kSecond, 9);
  q.Text(m::kUserId, "alice").Text(m::kEnrollId, "ed").Text(m::kTask, "diktat");
  world_.w.Send(other);
  Load_Language(q.get());
  SpchMsgPtr reply = world_.w.OneReply(other);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
  // A current session without a decoder.
  first_session_->setinit_dec(1);
  reply = Load("alice", "ed", "diktat");
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_TRUE(world_.back.calls.empty());
  first_session_->setinit_dec(0);
}

// The loader leaves while a client it let join the first session stays:
// the loaded language no one else uses ends alone, the first session and
// the audio it opened stay for the joined client until it leaves too.
TEST_F(LoadLanguage, ALoaderLeavingEndsOnlyTheSessionNoOtherClientUses) {
  RecognizerSideInstalled side;
  ++wsi_clients.header.open_sessions;  // the server's frame counts the loader in
  // Joins before the load, so the first session has two clients at the moment the loader moves to
  // the other language.
  const int joined = Attach(kSecond);
  ASSERT_EQ(Init(joined, {.user = "", .enrollid = "", .task = "", .lock = -1}), 0);
  ++wsi_clients.header.open_sessions;
  ASSERT_EQ(Bound(joined), first_session_);
  SpchMsgPtr reply = Load("alice", "ed", "diktat");
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->rc(), 0);
  Session* loaded = Bound(client_);
  ASSERT_NE(loaded, first_session_);
  world_.back.calls.clear();

  Drop_Client(Find_Client(kFirst), kFirst, "detached");
  // One call only: the loaded session's decoder ends, and neither "decoder close" nor "audio
  // close" may appear while the joined client still uses them.
  EXPECT_EQ(world_.back.calls, (std::vector<std::string>{"decoder end session"}));
  EXPECT_EQ(loaded->getinit_dec(), 1);
  EXPECT_EQ(loaded->getlabelBuf(), nullptr) << "its objects went with it";
  EXPECT_EQ(first_session_->getinit_dec(), 0);
  EXPECT_EQ(first_session_->getinit_pap(), 0);

  world_.back.calls.clear();
  Drop_Client(Find_Client(kSecond), kSecond, "detached");
  // With the last client gone the first session is closed completely, the decoder before the
  // audio.
  EXPECT_EQ(world_.back.calls, (std::vector<std::string>{"decoder close", "audio close"}));
}

// ---- Terminate_Recognizer ----

TEST(TerminateRecognizer, EndsTheSessionAndReleasesTheLock) {
  struct Case {
    const char* what;
    int lock;
    bool mic;
    bool lock_after;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"with the user lock", 0, false, false, {"decoder close", "audio close"}},
      {"without a user lock", -1, false, false, {"decoder close", "audio close"}},
      {"microphone on",
       0,
       true,
       false,
       // The decoder's utterance stays the recording's own.
       {"audio stop", "decoder stop ", "decoder close", "audio close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    const int n = world.w.Attach(kFirst);
    world.w.Record(n).session_number = kSessionNumber;
    Request q = InitRequest(kFirst, {.lock = c.lock});
    ASSERT_EQ(Init_Recognizer(q.get()), 0);
    // Noted before the end, as the checks below look at the session's own state once the client's
    // recognizer is terminated.
    Session* s = world.w.Record(n).connection->getSessionState();
    world.back.calls.clear();
    Set_Test_Mic(c.mic);
    // Another session is current when the client goes.
    setSessionState(&world.w.clients.session);

    Terminate_Recognizer(Find_Client(kFirst));

    EXPECT_EQ(world.back.calls, c.calls);
    // The handler has to make the client's own session current before closing, otherwise it would
    // act on the one set just above.
    EXPECT_EQ(sessionState(), s);
    EXPECT_EQ(RecoWorld::Exists(world.LockFile("alice")), c.lock_after);
    EXPECT_EQ(s->getinit_dec(), 1);
    EXPECT_EQ(s->getinit_pap(), 1);
    EXPECT_EQ(s->getlabelBuf(), nullptr);
    EXPECT_EQ(s->getKnob(), nullptr);
    EXPECT_EQ(s->getTopicClass(), nullptr);
    EXPECT_EQ(s->getExcludePhrases(), nullptr);
    EXPECT_FALSE(Mic_On());
    EXPECT_EQ(wsi_status.recognizer_initialised, 0);
    EXPECT_EQ(wsi_current.reco_session_used, 0);
  }
}

TEST_F(Recognizer, AClientWithoutUserLockLeavesAnotherApplicationsLock) {
  LockTime other;
  // Taken before the client starts, so the lock belongs to someone else from the beginning, and a
  // client started with -1 must neither take it nor remove it.
  ASSERT_EQ(LockUserid(world_.w.tree.user_dir("alice").c_str(), &other, 0), 0);
  const int n = Attach(kFirst);
  ASSERT_EQ(Init(n, {.lock = -1}), 0);
  Terminate_Recognizer(Find_Client(kFirst));
  EXPECT_TRUE(RecoWorld::Exists(world_.LockFile("alice")));
  // The test took this lock, so it releases it with the time it got for it.
  UnlockUserid(world_.w.tree.user_dir("alice").c_str(), other);
}

TEST_F(Recognizer, TheLastRecognitionClientToDetachEndsTheSessionThroughTheServer) {
  RecognizerSideInstalled side;
  const int n = Attach(kFirst);
  ASSERT_EQ(Init(n, {.lock = 0}), 0);
  ++wsi_clients.header.open_sessions;  // the server's frame counts the client in
  ASSERT_TRUE(RecoWorld::Exists(world_.LockFile("alice")));
  world_.back.calls.clear();
  // Goes the way a vanished client does, through the server and the installed side, and must have
  // the same effect as calling Terminate_Recognizer directly.
  Drop_Client(Find_Client(kFirst), kFirst, "detached");
  EXPECT_FALSE(RecoWorld::Exists(world_.LockFile("alice")));
  EXPECT_TRUE(world_.back.Called("decoder close"));
}

// The session's lock goes with the session, whichever of its clients leaves
// last: a joiner that took no lock of its own must not strand the first
// client's lock until the engine restarts.
TEST_F(Recognizer, TheSessionsLockGoesWhenALastClientWithoutLockLeaves) {
  RecognizerSideInstalled side;
  const int first = Attach(kFirst);
  ASSERT_EQ(Init(first, {.lock = 0}), 0);
  ++wsi_clients.header.open_sessions;
  const int second = Attach(kSecond);
  // The joiner holds no lock of its own, so the only lock in play is the one the first client took
  // for the session.
  ASSERT_EQ(Init(second, {.user = "", .enrollid = "", .task = "", .lock = -1}), 0);
  ++wsi_clients.header.open_sessions;

  Drop_Client(Find_Client(kFirst), kFirst, "detached");
  EXPECT_TRUE(RecoWorld::Exists(world_.LockFile("alice"))) << "the session still has a client";
  // The second client never took the lock, yet its departure must release it: what is needed for
  // that has to outlast the first client's record.
  Drop_Client(Find_Client(kSecond), kSecond, "detached");
  EXPECT_FALSE(RecoWorld::Exists(world_.LockFile("alice")));
}

}  // namespace wsc_reco_test

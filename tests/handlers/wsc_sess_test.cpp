/*
 * Checks the two requests that deal with other clients' sessions. Each test attaches clients in
 * chosen states to a World, names the sender with Send, calls the handler directly and reads what
 * was queued for each client. Query_Sessions answers the asker with parallel lists, one entry per
 * recognizer or enrollment client. Detach_Sessions answers the asker first and then sends a detach
 * request to the recognizer clients.
 */
#include "handlers/wsc_sess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_test_util.h"
#include "protocol/db_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"

namespace {

using handler_test::Request;
using handler_test::Strs;
using handler_test::World;

constexpr int16_t kSessSynch = 12;

// Takes one of the TqGet readers as a parameter, since they share a signature, and copies the
// texts into strings. A failing reader is recorded without stopping the test.
std::vector<std::string> List(const _SPCH_MSG* reply,
                              int (*reader)(const _SPCH_MSG*, int*, const char* const**)) {
  int count = 0;
  const char* const* texts = nullptr;
  EXPECT_EQ(reader(reply, &count, &texts), 0);
  return Strs(count, texts);
}

TEST(QuerySessions, NoRecognitionOrEnrollmentClientRepliesCountZero) {
  World w;
  const int asker = w.Attach(0x10);
  // A database client is attached but does not count as a session, so the lists stay empty while
  // the request itself succeeds with 0.
  w.Attach(0x11, kStateAttached, kSessionDatabase);
  w.Send(asker);
  Request q(TQ_QUERY_SESSIONS, 0x10, kSessSynch);
  Query_Sessions(q.get());
  SpchMsgPtr reply = w.OneReply(asker);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_SESSIONS_REPLY));
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->synch(), kSessSynch);
  EXPECT_TRUE(List(reply.get(), TqGetApplications).empty());
}

TEST(QuerySessions, ListsRecognizerAndEnrollmentClientsWithTheCurrentSession) {
  World w;
  wsi_parms.run_directory = "/run/kel";
  // User, enrollment and task come from this one current session, which is why both rows below
  // show the same values. Name, type and directory differ per client.
  w.clients.session.setUserId("alice");
  w.clients.session.setEnrollId("ea");
  w.clients.session.setTaskId("dictee");
  const int asker = w.Attach(0x10);
  const int reco = w.Attach(0x11, kStateRecognition, kSessionRecognizer);
  const int enroll = w.Attach(0x12, kStateEnrollment, kSessionEnrollment);
  // Session paths are stored relative to the run directory. The reply must join them without the
  // "./": "/run/kel" and "./alice/3" become "/run/kel/alice/3".
  std::snprintf(w.Record(reco).session_path, kClientPathSize, "./alice/3");
  std::snprintf(w.Record(enroll).session_path, kClientPathSize, "./alice/enroll");
  std::snprintf(w.Record(reco).app_name, kClientNameSize, "Dictation");
  std::snprintf(w.Record(enroll).app_name, kClientNameSize, "Enroller");
  w.Send(asker);
  Request q(TQ_QUERY_SESSIONS, 0x10, kSessSynch);

  Query_Sessions(q.get());

  SpchMsgPtr reply = w.OneReply(asker);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  using V = std::vector<std::string>;
  EXPECT_EQ(List(reply.get(), TqGetApplications), (V{"Dictation", "Enroller"}));
  EXPECT_EQ(List(reply.get(), TqGetApplicationTypes), (V{"recognize", "enrollment"}));
  EXPECT_EQ(List(reply.get(), TqGetUserIds), (V{"alice", "alice"}));
  EXPECT_EQ(List(reply.get(), TqGetEnrollIds), (V{"ea", "ea"}));
  EXPECT_EQ(List(reply.get(), TqGetTasks), (V{"dictee", "dictee"}));
  EXPECT_EQ(List(reply.get(), TqGetDirectories), (V{"/run/kel/alice/3", "/run/kel/alice/enroll"}));
}

// Five clients cover every role: the asker, two recognizers that must both be asked, and an
// enrollment and a database client that must receive nothing.
TEST(DetachSessions, RepliesThenAsksOnlyRecognizerClientsToDetach) {
  World w;
  const int asker = w.Attach(0x10);
  const int reco = w.Attach(0x11, kStateRecognition, kSessionRecognizer);
  const int enroll = w.Attach(0x12, kStateEnrollment, kSessionEnrollment);
  const int database = w.Attach(0x13, kStateAttached, kSessionDatabase);
  const int second = w.Attach(0x14, kStateRecognition, kSessionRecognizer);
  w.Send(asker);
  Request q(TQ_DETACH_SESSIONS, 0x10, kSessSynch);

  Detach_Sessions(q.get());

  SpchMsgPtr reply = w.OneReply(asker);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_DETACH_SESSIONS_REPLY));
  EXPECT_EQ(reply->rc(), 0);
  for (int n : {reco, second}) {
    SpchMsgPtr ask = w.OneReply(n);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->type(), static_cast<uint32_t>(TQ_REQUEST_DETACH));
    EXPECT_EQ(ask->rc(), 0);
  }
  EXPECT_TRUE(w.Replies(enroll).empty());
  EXPECT_TRUE(w.Replies(database).empty());
}

// A recognizer that asks is itself a target and gets two messages. The order is the point: the
// reply has to come before the request to detach.
TEST(DetachSessions, AskerThatIsARecognizerIsAskedAfterItsReply) {
  World w;
  const int reco = w.Attach(0x11, kStateRecognition, kSessionRecognizer);
  Request q(TQ_DETACH_SESSIONS, 0x11, kSessSynch);
  Detach_Sessions(q.get());
  std::vector<SpchMsgPtr> got = w.Replies(reco);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_DETACH_SESSIONS_REPLY));
  EXPECT_EQ(got[1]->type(), static_cast<uint32_t>(TQ_REQUEST_DETACH));
}

}  // namespace

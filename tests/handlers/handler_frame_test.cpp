/*
 * Tests that a request ends in a single reply with the right code, whether a gate of the handler
 * frame refuses it or lets it through. A probe handler built on the frame goes first, then the
 * real Set_Topics. Each table row builds a fresh world, attaches a client, runs the handler on one
 * request and reads what waits on that client's peer. The probe rows also check the change
 * counter, the log and the session lock file, so a gate that does too much shows up even when the
 * code is right.
 */
#include "handlers/handler_frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/held_lock.h"
#include "handler_test_util.h"
#include "handlers/wsc_db.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/topic_msgs.h"
#include "userdata/locks.h"

namespace {

using fixtures::Messages;
using handler_test::Request;
using handler_test::World;

constexpr int kApp = 0x33;
constexpr int16_t kFrameSynch = 5;

// A handler that passes every gate of the frame: its fields, a recognition
// or enrollment client, the reserved flags and the session lock around a
// change. Replies on TQ_SET_TOPICS' reply.
int g_changes = 0;
// The gates form a chain on rc: once one fails, the later ones are skipped and its code goes into
// the reply. A refused client therefore never has its reserved flags noted and never tries for the
// session lock.
int Frame_Probe(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Frame_Probe");
  uint32_t flags = 0;
  frame.Read(TqGetFlags(msg, &flags));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = frame.Client({kStateRecognition, kStateEnrollment}, &client);
  if (rc == 0) frame.ReservedFlags(flags);
  if (rc == 0) {
    // The scope closes before the reply is sent, so the session lock is already given back when
    // the client hears of the change.
    SessionLockScope lock("Frame_Probe", *client);
    rc = lock.result();
    if (rc == 0) ++g_changes;
  }
  // One exit for all outcomes keeps it to one reply; the flags are echoed only on success.
  return spch_set_topics_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                               rc == 0 ? flags : 0, 0, nullptr, frame.synch());
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Each refused row departs from a passing one in a single field, so its rc can be put down to one
// gate.
struct GateCase {
  const char* what;
  bool attached;
  int32_t state;
  bool cut_field;
  bool lock_held_elsewhere;
  bool no_user_lock;
  int rc;
};

TEST(RequestFrame, EachGateEndsTheRequestWithOneReply) {
  const GateCase cases[] = {
      {"passes", true, kStateRecognition, false, false, false, 0},
      {"enrollment client passes", true, kStateEnrollment, false, false, false, 0},
      {"unknown client", false, kStateRecognition, false, false, false, TQ_RC_NOT_VALID_REQUEST},
      {"attached only", true, kStateAttached, false, false, false, TQ_RC_NOT_VALID_REQUEST},
      {"training started", true, kStateTrainingStarted, false, false, false,
       TQ_RC_NOT_VALID_REQUEST},
      {"field that does not read", true, kStateRecognition, true, false, false, TQ_RC_BAD_VALUE},
      {"session lock of another application", true, kStateRecognition, false, true, false,
       TQ_RC_USERID_BUSY},
      {"client without the user lock", true, kStateRecognition, false, false, true,
       TQ_RC_USERID_BUSY},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    ASSERT_TRUE(w.tree.AddUser("alice", "", ""));
    const std::string dir = w.tree.user_dir("alice");
    LockTime lock_time;
    ASSERT_EQ(LockUserid(dir.c_str(), &lock_time, 0), 0);
    // Filled only in the row that asks for it, and alive until the end of the turn, so the file is
    // still there for the last check.
    std::optional<fixtures::HeldLockFile> elsewhere;
    if (c.lock_held_elsewhere) {
      elsewhere.emplace(dir + "/locksess");
      ASSERT_TRUE(elsewhere->held());
    }
    w.clients.session.setUserId("alice");
    // With kApp + 1 the record holds 0x34 while the request names 0x33, so no record matches. The
    // client is still the sender, which is why the refusal can be read from its peer.
    const int n = w.Attach(c.attached ? kApp : kApp + 1, c.state);
    ASSERT_TRUE(Keep_Client_Lock(&w.Record(n), dir.c_str(), lock_time));
    w.Record(n).no_user_lock = c.no_user_lock ? 1 : 0;
    g_changes = 0;
    Request q(TQ_SET_TOPICS, kApp, kFrameSynch);
    q.U32(tq_set_topics_msg::kFlags, 0x2);
    // The declared length now ends two bytes into the four-byte flags field, so the field does not
    // read.
    if (c.cut_field) q.CutAt(tq_set_topics_msg::kFlags + 2);

    Frame_Probe(q.get());

    std::vector<SpchMsgPtr> replies = w.Replies(n);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->type(), static_cast<uint32_t>(TQ_SET_TOPICS_REPLY));
    EXPECT_EQ(replies[0]->rc(), c.rc);
    EXPECT_EQ(replies[0]->synch(), kFrameSynch);
    EXPECT_EQ(g_changes, c.rc == 0 ? 1 : 0);
    // Both ways of failing to get the lock must log this warning, and the other refusals must not.
    EXPECT_EQ(Messages(w.log, KDZAE0279W).size(), c.rc == TQ_RC_USERID_BUSY ? 1u : 0u);
    // Reserved flags are noted once the client is known to be served.
    const bool client_passed = c.rc == 0 || c.rc == TQ_RC_USERID_BUSY;
    EXPECT_EQ(Messages(w.log, KDZAE0274W).size(), client_passed ? 1u : 0u);
    // The lock taken for the change is given back; another's stays.
    EXPECT_EQ(Exists(dir + "/locksess"), c.lock_held_elsewhere);
    UnlockUserid(dir.c_str(), lock_time);
  }
}

// A real handler behind the same gates.
TEST(RequestFrame, SetTopicsAnswersEveryGateOnce) {
  struct Case {
    const char* what;
    bool attached;
    int32_t state;
    bool cut_field;
    int rc;
  };
  // Unlike the probe, Set_Topics takes no enrollment client. The recognition row expects
  // TQ_RC_NOT_YET, a code no refused row uses, which shows that the request got past those gates.
  const Case cases[] = {
      {"recognition client", true, kStateRecognition, false, TQ_RC_NOT_YET},
      {"unknown client", false, kStateRecognition, false, TQ_RC_NOT_VALID_REQUEST},
      {"enrollment client", true, kStateEnrollment, false, TQ_RC_NOT_VALID_REQUEST},
      {"topics that do not read", true, kStateRecognition, true, TQ_RC_BAD_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    const int n = w.Attach(c.attached ? kApp : kApp + 1, c.state);
    Request q(TQ_SET_TOPICS, kApp, kFrameSynch);
    q.Texts(tq_set_topics_msg::kTopics, tq_set_topics_msg::kCount, {"meteo"});
    // Replaces the count of 1 that Texts has just written, so it has to come after that call.
    if (c.cut_field) q.I16(tq_set_topics_msg::kCount, -3);
    Set_Topics(q.get());
    std::vector<SpchMsgPtr> replies = w.Replies(n);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->rc(), c.rc);
  }
}

}  // namespace

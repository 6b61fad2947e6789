/*
 * Checks that a session stays in the pool for as long as something holds it. Holders() pairs each
 * way of taking a session with its way of letting go, and the first two tests run these pairs
 * alone and then together. Letting go ends nothing by itself: End_Unused_Sessions does that, and
 * its result is checked as the number of sessions ended. The last two tests use SessionHold
 * directly. Clients, connections, sessions and PAP_Dir outlive a test, so the fixture's destructor
 * clears them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "audio/pap_direct.h"
#include "decoder/dc_control_internal.h"
#include "handlers/wsc_reco.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_pool.h"
#include "server/utterance_in_flight.h"
#include "server/wsi_test_util.h"

// Whatever uses a pooled session holds it, and the session ends only once
// the last holder let go.
namespace {

// Compares addresses only and never reads through s, so it can be asked about a session that has
// already ended.
bool Pooled(const Session* s) {
  for (int32_t i = 0; i < sessionPile.count(); ++i)
    if (sessionPile.getSession(i) == s) return true;
  return false;
}

// One kind of holder: how it takes a session and how it lets go, through
// the code that does so in the engine.
struct Holder {
  const char* what;
  HoldKind kind;
  std::function<void(Session*)> take;
  std::function<void(Session*)> let_go;
};

class SessionHolders : public ::testing::Test {
 protected:
  // Also clears up after a test that an ASSERT stopped halfway. Clients go first, then their
  // connections, then the sessions, which are found by the task id NewSession gave them.
  ~SessionHolders() override {
    for (int record : records_)
      if (Client_Record(record) != nullptr) Remove_Client(record);
    for (Connection* c : connections_) connectionPile.deleteConnection(c);
    // Runs from the last index down, so that taking one session out does not move those still to
    // be visited.
    for (int32_t i = sessionPile.count() - 1; i >= 0; --i) {
      Session* s = sessionPile.getSession(i);
      if (s != nullptr && s->getTaskId() != nullptr && std::string(s->getTaskId()) == "holdtask")
        sessionPile.forgetSession(s);
    }
    PAP_Dir.pcm_state = PAP_Direct::PCM_Idle;
    PAP_Dir.ap_state = PAP_Direct::AP_Idle;
    PAP_Dir.Release_Idle_Holds();
  }

  Session* NewSession(const std::string& id) {
    Session* s = sessionPile.getSession("holdtask", id.c_str(), "e1");
    EXPECT_EQ(s->setTaskId("holdtask"), 0);
    return s;
  }

  // A client of that open kind bound to session; its record index.
  int Client(Session* session, int32_t open) {
    Connection* c = connectionPile.getConnection();
    connections_.push_back(c);
    // Counts the clients made so far, which keeps their numbers apart: the first gets 60 and
    // 0x6600, the second 61 and 0x6601.
    const int n = static_cast<int>(records_.size());
    const int record = Add_Client(60 + n, 0x6600 + n, "holder", "h", c);
    EXPECT_GE(record, 0);
    records_.push_back(record);
    c->setSessionState(session);
    Set_Open_Session(Client_Record(record), open);
    return record;
  }

  // The functions keep a pointer to last_record_, not its value, so let_go acts on the client
  // taken most recently. Two client rows must not be held at once: the second take would overwrite
  // the first one's index.
  std::vector<Holder> Holders() {
    auto* self = this;
    auto* last = &last_record_;
    return {
        {"a recognition client", HoldKind::Client,
         [self, last](Session* s) { *last = self->Client(s, kOpenRecognition); },
         [last](Session*) { Remove_Client(*last); }},
        {"an enrollment client whose enrollment ends", HoldKind::Client,
         [self, last](Session* s) { *last = self->Client(s, kOpenEnrollment); },
         [last](Session*) { Set_Open_Session(Client_Record(*last), kOpenNone); }},
        {"a database client", HoldKind::Client,
         [self, last](Session* s) { *last = self->Client(s, kOpenDatabase); },
         [last](Session*) { Remove_Client(*last); }},
        {"a client that loaded it and moved on", HoldKind::Client,
         [self, last](Session* s) {
           *last = self->Client(nullptr, kOpenRecognition);
           // The connection was bound to no session, so this call alone makes the client a holder.
           Note_Session_Used(Client_Record(*last), s);
         },
         [last](Session*) { Remove_Client(*last); }},
        {"a client rebound elsewhere", HoldKind::Client,
         [self, last](Session* s) { *last = self->Client(s, kOpenDatabase); },
         [last](Session*) { Client_Record(*last)->connection->setSessionState(nullptr); }},
        {"its open decoder session", HoldKind::Decoder, [](Session* s) { s->setinit_dec(0); },
         [](Session* s) { s->setinit_dec(1); }},
        {"its open audio session", HoldKind::Audio, [](Session* s) { s->setinit_pap(0); },
         [](Session* s) { s->setinit_pap(1); }},
        {"the decoder's work", HoldKind::Decoding, [](Session* s) { Begin_Decoding(s, 4); },
         [](Session*) { Set_Decoding_Busy(0); }},
        {"the decoder's utterance", HoldKind::Decoded,
         [](Session* s) { control_internal::SetDecodingSession(s); },
         [](Session*) { control_internal::SetDecodingSession(nullptr); }},
        {"the utterance in flight", HoldKind::Utterance,
         [](Session* s) {
           UtteranceInFlight u;
           u.session = s;
           Begin_Utterance(u);
         },
         [](Session*) { End_Utterance(); }},
        {"the audio side's recording", HoldKind::Recording,
         [](Session* s) {
           PAP_Dir.recording_session.Take(s);
           PAP_Dir.pcm_state = PAP_Direct::PCM_Recording;
         },
         [](Session*) {
           // The hold goes in Release_Idle_Holds, not with the state change, so the state must be
           // idle before the call.
           PAP_Dir.pcm_state = PAP_Direct::PCM_Idle;
           PAP_Dir.Release_Idle_Holds();
         }},
        {"the audio side's playback", HoldKind::Playback,
         [](Session* s) {
           PAP_Dir.playback_session.Take(s);
           PAP_Dir.pcm_state = PAP_Direct::PCM_Playing;
         },
         // Nothing left to play: the next pace ends the playback.
         [](Session*) { PAP_Dir.Pace_Playback(); }},
    };
  }

  wsi_test::FreshServer server_;
  std::vector<int> records_;
  std::vector<Connection*> connections_;
  int last_record_ = -1;
};

TEST_F(SessionHolders, EachKindKeepsItsSessionUntilItLetsGo) {
  int n = 0;
  for (const Holder& h : Holders()) {
    SCOPED_TRACE(h.what);
    // A new name for each row, one0, one1 and so on, keeps the rows from asking for the same
    // session.
    Session* s = NewSession("one" + std::to_string(n++));
    h.take(s);
    EXPECT_EQ(s->Holds(h.kind), 1);
    EXPECT_EQ(End_Unused_Sessions(), 0);
    ASSERT_TRUE(Pooled(s)) << "held, so not ended";
    h.let_go(s);
    EXPECT_FALSE(s->Held());
    EXPECT_EQ(End_Unused_Sessions(), 1);
    EXPECT_FALSE(Pooled(s)) << "its last holder let go";
  }
}

TEST_F(SessionHolders, TheSessionEndsOnlyWhenTheLastOfManyLetsGo) {
  std::vector<Holder> holders = Holders();
  // The client rows share the last record taken, and the audio side
  // records or plays, never both: one client, the recording, and every
  // other kind.
  std::vector<Holder> kept;
  // The first row is a client and passes because kept is still empty; the other four client rows
  // are then dropped. Seven holders remain.
  for (Holder& h : holders)
    if ((h.kind != HoldKind::Client || kept.empty()) && h.kind != HoldKind::Playback)
      kept.push_back(h);
  for (const bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "let go last to first" : "let go first to last");
    Session* s = NewSession(reverse ? "many-reverse" : "many");
    for (Holder& h : kept) h.take(s);
    std::vector<Holder> order = kept;
    if (reverse) std::reverse(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(order[i].what);
      order[i].let_go(s);
      const bool last = i + 1 == order.size();
      // With seven holders the first six calls must end nothing and the seventh must end one
      // session.
      EXPECT_EQ(End_Unused_Sessions(), last ? 1 : 0);
      ASSERT_EQ(Pooled(s), !last);
    }
  }
}

// A session destroyed while held (the pool's own end, a given-up request's
// session) leaves no holder naming it.
TEST_F(SessionHolders, AHoldOnADestroyedSessionHoldsNothing) {
  SessionHold hold(HoldKind::Playback);
  Session* s = NewSession("destroyed");
  hold.Take(s);
  EXPECT_TRUE(s->Held());
  ASSERT_TRUE(sessionPile.forgetSession(s));
  // The pool gave up the session in spite of the hold, so the hold must answer null and not the
  // old address.
  EXPECT_EQ(hold.get(), nullptr);
  hold.Release();  // lets go of nothing
}

// Holds moved into a growing list stay registered once each.
TEST_F(SessionHolders, MovedHoldsStayCountedOnce) {
  Session* s = NewSession("moved");
  std::vector<SessionHold> holds;
  // Growth moves the earlier holds to new storage several times. A moved-from hold that stayed
  // registered would push the count above 40.
  for (int i = 0; i < 40; ++i) holds.emplace_back(HoldKind::Client).Take(s);
  EXPECT_EQ(s->Holds(HoldKind::Client), 40);
  // Erasing the front moves the fortieth hold into the first place and destroys the 39 behind it,
  // which also covers move assignment onto a hold that already has the session.
  holds.erase(holds.begin(), holds.begin() + 39);
  EXPECT_EQ(s->Holds(HoldKind::Client), 1);
  holds.clear();
  EXPECT_FALSE(s->Held());
}

}  // namespace

/*
 * Starts the engine as a process of its own and attaches bare protocol clients to its port,
 * checking what each client is sent and in which order. One test passes the focus between clients
 * while the first also hears of engine states; the other has the engine run an exit program at
 * initialisation and detach, then looks for children left unreaped. A test calls Start first,
 * since Attach needs the engine's port. Next takes whatever message comes next, so an extra
 * message makes the check that meets it fail.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fixtures/engine_runner.h"
#include "fixtures/exit_program_script.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tq_test_client.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"

namespace focus_e2e_test {

constexpr int kReplyMs = 5000;
constexpr int16_t kEngineStateItem = 16;
constexpr uint32_t kClientAttached = 10;
constexpr uint32_t kClientDropped = 11;

// Zombie children of a process, from /proc.
int Zombies(pid_t parent) {
  int n = 0;
  DIR* d = opendir("/proc");
  // Not 0, so that an unreadable /proc cannot pass for "no zombies".
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = fixtures::ReadFile(std::string("/proc/") + e->d_name + "/stat");
    // In "42 (a) b) Z 7 1" the name is "a) b": it may hold blanks and parentheses itself, so only
    // the last ')' ends it. From there the state is 2 further on (Z) and the parent's id 4 further
    // on (7).
    std::size_t close = stat.rfind(')');
    // A process may end between the listing and the read; text too short to hold a parent id is
    // passed over.
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = stat[close + 2];
    long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (state == 'Z' && ppid == parent) ++n;
  }
  closedir(d);
  return n;
}

class FocusE2e : public ::testing::Test {
 protected:
  void Start(const fixtures::StanzaLines& config = {}) {
    fixtures::EngineSetup setup;
    setup.config = config;
    std::string why;
    ASSERT_TRUE(engine_.Start(setup, &why)) << why;
  }

  // The checks here are EXPECTs because ASSERT needs a void function; the client is returned even
  // when one of them failed.
  std::unique_ptr<fixtures::TqTestClient> Attach(int appid) {
    auto c = std::make_unique<fixtures::TqTestClient>();
    fixtures::AttachRequestFields f;
    f.appid = appid;
    fixtures::RouterAnswer answer;
    EXPECT_TRUE(c->Connect(engine_.port()));
    EXPECT_TRUE(c->Attach(f, &answer, kReplyMs));
    EXPECT_EQ(answer.code, 'Y');
    return c;
  }

  // The next message's type and return code, or -1.
  static int32_t Next(fixtures::TqTestClient& c, int16_t* rc = nullptr) {
    SpchMsgPtr m = c.Receive(kReplyMs);
    // On a timeout *rc keeps its former value.
    if (!m) return -1;
    if (rc) *rc = m->rc();
    return static_cast<int32_t>(m->type());
  }

  fixtures::EngineRunner engine_{KELMOND_PATH};
};

TEST_F(FocusE2e, TwoClientsExchangeTheFocusAndOneHearsOfEngineStates) {
  Start();
  auto a = Attach(0x501);
  auto b = Attach(0x502);
  ASSERT_TRUE(a && b);

  // A registers for engine states.
  SpchMsgPtr set = fixtures::MakeHeaderOnly(TQ_SET, a->appid(), a->handle(), 2);
  set->SetI16(tq_item_msg::kItem, kEngineStateItem);
  set->SetI32(tq_item_msg::kValue, 1);
  ASSERT_TRUE(a->SendBytes(set->bytes(), set->length()));
  int16_t rc = -1;
  ASSERT_EQ(Next(*a, &rc), TQ_SET_REPLY);
  EXPECT_EQ(rc, 0);
  // The registration brings the engine's four states: normal, no
  // exclusive vocabularies, no speech yet, silence.
  for (uint32_t expected : {2u, 6u, 14u, 1u}) {
    SpchMsgPtr notice = a->Receive(kReplyMs);
    ASSERT_TRUE(notice);
    ASSERT_EQ(notice->type(), static_cast<uint32_t>(TQ_ENGINE_STATE));
    EXPECT_EQ(notice->U32(tq_engine_state_msg::kState), expected);
  }

  ASSERT_TRUE(a->SendRequest(TQ_REQUEST_FOCUS, 3));
  EXPECT_EQ(Next(*a, &rc), TQ_REQUEST_FOCUS_REPLY);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Next(*a), TQ_FOCUS_GRANTED);

  ASSERT_TRUE(b->SendRequest(TQ_REQUEST_FOCUS, 4));
  EXPECT_EQ(Next(*b), TQ_REQUEST_FOCUS_REPLY);
  EXPECT_EQ(Next(*b), TQ_FOCUS_GRANTED);
  // Each client is read on its own connection, so this does not show whether the loss or B's grant
  // was sent first.
  EXPECT_EQ(Next(*a), TQ_FOCUS_LOST);

  ASSERT_TRUE(a->SendRequest(TQ_REQUEST_FOCUS, 5));
  EXPECT_EQ(Next(*a), TQ_REQUEST_FOCUS_REPLY);
  EXPECT_EQ(Next(*a), TQ_FOCUS_GRANTED);
  EXPECT_EQ(Next(*b), TQ_FOCUS_LOST);

  ASSERT_TRUE(a->SendRequest(TQ_REQUEST_FOCUS, 6));
  EXPECT_EQ(Next(*a, &rc), TQ_REQUEST_FOCUS_REPLY);
  EXPECT_EQ(rc, kTqRcAlreadyHasFocus);

  // B leaves: A hears of it and keeps the focus.
  ASSERT_TRUE(b->SendRequest(TQ_CLIENT_DETACH, 1));
  SpchMsgPtr state = a->ReceiveType(TQ_ENGINE_STATE, kReplyMs);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->U32(tq_engine_state_msg::kState), kClientDropped);

  auto c = Attach(0x503);
  // Read before C asks for the focus, as this notice precedes the loss that A's last Next expects.
  state = a->ReceiveType(TQ_ENGINE_STATE, kReplyMs);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->U32(tq_engine_state_msg::kState), kClientAttached);
  ASSERT_TRUE(c->SendRequest(TQ_REQUEST_FOCUS, 7));
  EXPECT_EQ(Next(*c), TQ_REQUEST_FOCUS_REPLY);
  EXPECT_EQ(Next(*c), TQ_FOCUS_GRANTED);
  // A can only lose what it had: this shows that it kept the focus when B left.
  EXPECT_EQ(Next(*a), TQ_FOCUS_LOST);
}

TEST_F(FocusE2e, ConnectExitProgramRunsForInitialisationAndDetachWithoutZombies) {
  fixtures::TempDir dir;
  fixtures::ExitProgramScript script(dir.path());
  ASSERT_TRUE(script.ok());
  Start({{"exits", "connect", script.path()}});
  auto a = Attach(0x601);
  ASSERT_TRUE(a);

  ASSERT_TRUE(a->SendRequest(TQ_INIT_DATABASE, 2));
  int16_t rc = -1;
  EXPECT_EQ(Next(*a, &rc), TQ_INIT_DATABASE_REPLY);
  EXPECT_EQ(rc, TQ_RC_OK);
  // Waiting here, before the detach, ties runs[0] to the initialisation.
  auto runs = script.WaitForRuns(1, kReplyMs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], "1 0");

  ASSERT_TRUE(a->SendRequest(TQ_CLIENT_DETACH, 1));
  // The count includes the first run.
  runs = script.WaitForRuns(2, kReplyMs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], "0 0");
  EXPECT_EQ(Zombies(engine_.pid()), 0);
}

}  // namespace focus_e2e_test

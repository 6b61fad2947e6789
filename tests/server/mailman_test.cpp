#include "server/mailman.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/tq_test_client.h"
#include "foundation/message_ids.h"
#include "foundation/stanza.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/socket.h"
#include "server/clients.h"
#include "server/request_table.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "wsi_test_util.h"

namespace {

std::vector<int> g_served;  // application ids (or -1 for internal) in order

int Serve(_SPCH_MSG* msg) {
  g_served.push_back(wsi_clients.header.internal_dispatch ? -1 : static_cast<int>(msg->appid()));
  return 0;
}

class MailmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Stanza empty;
    Process_Config_File(empty);  // the server's default tunables
    wsi_parms.autokill_seconds = 10;
    g_served.clear();
    for (RequestHandler& h : WS_Request) h = nullptr;
    Register_Request_Handler(TQ_QUERY_USERS, Serve);
    Register_Request_Handler(TQ_START_ITERATION_MSG, Serve);
  }
  void TearDown() override {
    if (listening_ >= 0) spch_socket_close(listening_);
    wsi_parms.listening_socket = -1;
    Load_Request_Handlers();
  }
  int Listen() {
    int port = kSpchDynamicPort;
    listening_ = spch_socket_create(&port);
    wsi_parms.listening_socket = listening_;
    return port;
  }
  int Turn() {
    timed_out_ = 0;
    return mailman_.Dispatch(&timed_out_);
  }

  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  wsi_test::FakeClock clock_;
  Mailman mailman_;
  int listening_ = -1;
  int timed_out_ = 0;
};

TEST_F(MailmanTest, IdleTimerOfZeroSecondsEndsAtTheFirstQuietTurn) {
  wsi_parms.autokill_seconds = 0;
  EXPECT_EQ(wsi_parms.idle, 0) << "not armed at start";
  wsi_parms.training = 1;
  Start_Idle_Timer();
  EXPECT_EQ(wsi_parms.idle, 0) << "not while training runs";
  wsi_parms.training = 0;
  Start_Idle_Timer();
  ASSERT_EQ(wsi_parms.idle, 1);
  EXPECT_EQ(Turn(), 0);
  EXPECT_EQ(timed_out_, 1);
}

TEST_F(MailmanTest, ConnectingSocketThatStaysSilentIsClosedAtItsDeadline) {
  int port = Listen();
  fixtures::TqTestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_EQ(Turn(), 0);  // accepted, now pending
  fixtures::LogCapture cap;
  wsi_test::FakeClock::now += Server_Config().attach_timeout_seconds * 1000;
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0105W).size(), 1u);
  EXPECT_TRUE(client.WaitClosed(2000));
  EXPECT_EQ(wsi_parms.idle, 1) << "no session is open";
}

TEST_F(MailmanTest, FirstMessageThatIsNotAnAttachClosesTheSocket) {
  int port = Listen();
  fixtures::TqTestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_EQ(Turn(), 0);
  ASSERT_TRUE(client.SendRequestAs(TQ_QUERY_USERS, 1, 0x5, 0));
  fixtures::LogCapture cap;
  ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0106W).size(), 1u);
  EXPECT_TRUE(g_served.empty());
  EXPECT_TRUE(client.WaitClosed(2000));
}

TEST_F(MailmanTest, ClientsAreServedOnePerTurnInTableOrderBeforeTheMailbox) {
  int p1 = -1;
  int p2 = -1;
  harness_.AddClient(0x71, &p1);
  harness_.AddClient(0x72, &p2);
  for (auto [peer, appid] : {std::pair{p2, 0x72}, std::pair{p1, 0x71}}) {
    SpchMsgPtr m = fixtures::MakeHeaderOnly(TQ_QUERY_USERS, appid, 0, 1);
    ASSERT_EQ(spch_socket_write(peer, m.get(), kSockFramed), 0);
  }
  ASSERT_EQ(spch_start_iteration_msg(harness_.mailbox, 5), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Turn(), 0);
  EXPECT_EQ(g_served, (std::vector<int>{0x71, 0x72, -1}));
}

TEST_F(MailmanTest, LostMailboxEndsTheLoop) {
  _SPCH_CONN_INFO* mailbox = get_tconn_ptr(harness_.mailbox);
  shutdown(mailbox->connecting_socket, SHUT_WR);
  fixtures::LogCapture cap;
  EXPECT_EQ(Turn(), -1);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0108E).size(), 1u);
}

TEST_F(MailmanTest, ForcedMicrophoneOffStopsAudioAndDecodingAndNotifies) {
  wsi_test::Recorder recorder;
  Force_Mic_Off(0);
  EXPECT_TRUE(recorder.calls.empty()) << "the microphone is off";

  int peer = -1;
  int r = harness_.AddClient(0x91, &peer);
  wsi_clients.records[r].session_kind = kKindRecognition;
  wsi_status.mic_state = kMicOn;
  recorder.stop_time = 4321;
  Force_Mic_Off(0);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"audio stop timed", "decoder stop -",
                                                      "mic state 0 1"}));
  EXPECT_EQ(wsi_parms.mic_off_time, 4321u);
  EXPECT_EQ(wsi_status.mic_state, kMicOff);
}

TEST_F(MailmanTest, EndedTrainingChildRestoresServicesAndArmsTheIdleTimer) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  wsi_parms.training = 1;
  wsi_parms.training_pid = child;
  wsi_parms.services_mask = 0x203;
  wsi_parms.active_services = 0x200;
  EXPECT_EQ(Check_On_Children(1), 0);
  EXPECT_EQ(wsi_parms.training, 0);
  EXPECT_EQ(wsi_parms.training_pid, 0);
  EXPECT_EQ(wsi_parms.active_services, 0x203u);
  EXPECT_EQ(wsi_parms.idle, 1);
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "reaped";
}

}  // namespace

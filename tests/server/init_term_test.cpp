/*
 * Drives the server's initialisation, termination and discard requests, and the exit program that
 * follows some of them, from inside one process. ClientWorld supplies two clients; a test makes
 * one of them current, builds a frame with that client's own id and passes it straight to the
 * processing function, then drains the reply from the client's peer socket. The work behind an
 * initialisation is done by fake handlers whose return codes the test sets first. Results are read
 * from the shared records wsi_clients, wsi_parms and wsi_current, so each step of a test starts
 * from what the step before left there.
 */
#include "server/init_term.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_handlers.h"
#include "fake_subsystems.h"
#include "fixtures/exit_program_script.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/stanza.h"
#include "protocol/conn_table.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/socket.h"
#include "server/clients.h"
#include "server/exit_program.h"
#include "server/focus.h"
#include "server/request_table.h"
#include "server/routing.h"
#include "server/server_config.h"
#include "server/server_records.h"

namespace {

using server_test::ClientWorld;
using server_test::Field32;
using server_test::MakeRequest;

// The recorded peer calls print these ids in hexadecimal: 0x101 is the 101 in "enable 101 -2".
constexpr int kFirst = 0x101;
constexpr int kSecond = 0x202;
constexpr int kRunMs = 5000;

// Positions of the frame's fields in the three initialisation requests.
struct InitLayout {
  // The first two are message types; the other three are positions, used as the first half of a
  // Field32 pair when a test sets that field.
  int32_t type;
  int32_t reply;
  uint32_t navigator;
  uint32_t log_level;
  uint32_t connection_id;
};
constexpr InitLayout kRecognizer{
    TQ_INIT_RECOGNIZER, TQ_INIT_RECOGNIZER_REPLY, tq_init_recognizer_msg::kNavigatorFlag,
    tq_init_recognizer_msg::kLogLevel, tq_init_recognizer_msg::kConnectionId};
constexpr InitLayout kEnrollment{
    TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY, tq_init_enrollment_msg::kNavigatorFlag,
    tq_init_enrollment_msg::kLogLevel, tq_init_enrollment_msg::kConnectionId};
constexpr InitLayout kDatabase{
    TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY, tq_init_database_msg::kNavigatorFlag,
    tq_init_database_msg::kLogLevel, tq_init_database_msg::kConnectionId};

// Reads the configuration with a connect exit program for a test's
// lifetime, then an empty one.
class ConfiguredExit {
 public:
  // transport_ takes the options in the initialiser list, before the body reads a configuration,
  // so it holds the state from before this object.
  ConfiguredExit(const std::string& dir, const std::string& program)
      : dir_(dir), transport_(spch_transport_options()) {
    wsi_parms.run_directory = dir_.c_str();
    Read({{"exits", "connect", program}});
  }
  // The empty file is read first and the saved options are put back after it, so nothing that
  // reading does to them outlives the object.
  ~ConfiguredExit() {
    Read({});
    spch_set_transport_options(transport_);
  }
  ConfiguredExit(const ConfiguredExit&) = delete;
  ConfiguredExit& operator=(const ConfiguredExit&) = delete;

 private:
  // Writes engine.cfg and processes it as the engine's configuration. If writing or opening fails
  // the method returns without a word and the previous configuration stays, which a test notices
  // only through exit program runs that do not come.
  void Read(const fixtures::StanzaLines& lines) {
    std::string path = dir_ + "/engine.cfg";
    if (lines.empty() ? !fixtures::WriteFile(path, "") : !fixtures::WriteStanzaFile(path, lines))
      return;
    Stanza config;
    if (config.open(path.c_str(), kStanzaReadOnly) == 0) Process_Config_File(config);
  }
  std::string dir_;
  TransportOptions transport_;
  server_test::LogLevels levels_;
};

// Holds two attached clients and the fake initialisation handlers. first_ and second_ are indexes
// into wsi_clients.records, while kFirst and kSecond are the ids those records carry; header
// fields such as navigator and focus_owner hold ids, with 0 for none.
class InitTerm : public ::testing::Test {
 protected:
  // Tests index the client table with these values, so a negative one must end the test here,
  // before its body runs.
  void SetUp() override {
    first_ = world_.Add(kFirst, &peer_first_);
    second_ = world_.Add(kSecond, &peer_second_);
    ASSERT_GE(first_, 0);
    ASSERT_GE(second_, 0);
  }

  // Calls the processing function directly, without the request table, so routing rules such as
  // the silence towards a frozen client do not apply here. The reply is expected to carry the same
  // synch.
  void Init(const InitLayout& l, int record, int16_t synch = 3,
            std::initializer_list<Field32> fields = {}) {
    world_.Current(record);
    auto m = MakeRequest(l.type, wsi_clients.records[record].appid, synch, fields);
    Process_Initialization_Request(m.get());
  }
  // The options word is put at position 40 of the frame. The client stays attached afterwards,
  // which lets a test terminate the same one several times.
  void Terminate(int32_t type, int record, uint32_t options, int16_t synch = 4) {
    world_.Current(record);
    auto m = MakeRequest(type, wsi_clients.records[record].appid, synch, {{40, options}});
    Process_Termination_Request(m.get());
  }

  ClientWorld world_;
  server_test::FakeInitHandlers handlers_;
  // Holds a pointer to handlers_, so it must be declared after it: members are destroyed in
  // reverse order, and the handlers then outlive their installation.
  server_test::InstalledInitHandlers installed_{&handlers_};
  int first_ = -1;
  int second_ = -1;
  int peer_first_ = -1;
  int peer_second_ = -1;
};

TEST_F(InitTerm, FailureRepliesCarryTheHandlersCodeAndFreezeTheClient) {
  const InitLayout* layouts[] = {&kRecognizer, &kEnrollment, &kDatabase};
  for (const InitLayout* l : layouts) {
    SCOPED_TRACE(l->type);
    handlers_.recognizer_rc = handlers_.enrollment_rc = handlers_.database_rc = TQ_RC_BAD_USERID;
    // The round before left this flag at 1; without clearing it the check below would pass even if
    // this round's failure set nothing.
    wsi_clients.records[first_].init_failed = 0;
    Init(*l, first_, 8);
    auto got = ClientWorld::Drain(peer_first_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(l->reply));
    EXPECT_EQ(got[0]->rc(), TQ_RC_BAD_USERID);
    EXPECT_EQ(got[0]->synch(), 8);
    EXPECT_EQ(wsi_clients.records[first_].init_failed, 1);
    EXPECT_EQ(wsi_clients.header.open_sessions, 0);
    EXPECT_EQ(wsi_clients.header.focus_owner, 0);
  }
}

TEST_F(InitTerm, NavigatorWhileOneExistsIsRefusedWith174AndOnlyDetachIsServed) {
  Init(kRecognizer, first_, 3, {{kRecognizer.navigator, 1}});
  ASSERT_EQ(wsi_clients.header.navigator, kFirst);
  EXPECT_EQ(wsi_clients.records[first_].navigator, 1);
  EXPECT_TRUE(world_.peers.Called("enable 101 -2"));
  ClientWorld::Drain(peer_first_);

  // The first client is already the navigator, so this request is turned down before the handler
  // is reached. The header keeps the first id, and the second client is marked as failed.
  Init(kRecognizer, second_, 5, {{kRecognizer.navigator, 1}});
  auto got = ClientWorld::Drain(peer_second_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_INIT_RECOGNIZER_REPLY));
  EXPECT_EQ(got[0]->rc(), TQ_RC_NAV_ALREADY_DEFINED);
  EXPECT_EQ(handlers_.calls, std::vector<std::string>{"init recognizer"})
      << "the handler never ran for the refused client";
  EXPECT_EQ(wsi_clients.records[second_].init_failed, 1);
  EXPECT_EQ(wsi_clients.header.navigator, kFirst);

  // Routed through the request table, the frozen client gets no answer.
  Register_Request_Handler(TQ_REQUEST_FOCUS, Request_Focus);
  // Request_Focus is registered for this message type, so the missing answer is due to the
  // client's failed state and not to an empty table entry.
  auto request = MakeRequest(TQ_REQUEST_FOCUS, kSecond, 6);
  Dispatch_Workstation_Messages(request.get(),
                                MessageSender{MessageSender::Kind::kClient, -1, second_});
  Load_Request_Handlers();
  EXPECT_TRUE(ClientWorld::Types(peer_second_).empty());
  EXPECT_EQ(wsi_clients.header.focus_owner, kFirst);
}

TEST_F(InitTerm, ConnectionSettingsAreStoredOnTheClientsEntry) {
  Init(kDatabase, first_, 3,
       {{kDatabase.connection_id, 77}, {tq_init_database_msg::kWinSysEnable, 1}});
  // Both start at 0, unlike the values sent, so a query that stored nothing would be noticed.
  int id = 0;
  int window = 0;
  spch_query_connection_id(world_.Handle(first_), &id);
  spch_query_WindowSystemEnable(world_.Handle(first_), &window);
  EXPECT_EQ(id, 77);
  EXPECT_EQ(window, 1);
}

TEST_F(InitTerm, FirstRecognizerGetsTheFocusAndTheSecondDoesNot) {
  Init(kRecognizer, first_);
  EXPECT_EQ(ClientWorld::Types(peer_first_),
            (std::vector<int32_t>{TQ_INIT_RECOGNIZER_REPLY, TQ_FOCUS_GRANTED}))
      << "no focus reply for the initialisation itself";
  Init(kRecognizer, second_);
  EXPECT_EQ(ClientWorld::Types(peer_second_), std::vector<int32_t>{TQ_INIT_RECOGNIZER_REPLY});
  // Types takes messages off the socket just as Drain does. The two seen above are gone, so an
  // empty list means the second initialisation sent the first client nothing.
  EXPECT_TRUE(ClientWorld::Types(peer_first_).empty());
  EXPECT_EQ(wsi_clients.header.focus_owner, kFirst);
  EXPECT_EQ(wsi_clients.header.open_sessions, 2);
}

TEST_F(InitTerm, DatabaseSessionIsNotCountedAndTakesNoFocus) {
  Init(kDatabase, first_);
  EXPECT_EQ(ClientWorld::Types(peer_first_), std::vector<int32_t>{TQ_INIT_DATABASE_REPLY});
  EXPECT_EQ(wsi_clients.header.open_sessions, 0);
  EXPECT_EQ(wsi_clients.header.focus_owner, 0);
}

TEST_F(InitTerm, LogLevelOfTheRequestBecomesTheWholeMask) {
  server_test::LogLevels levels;
  Init(kDatabase, first_, 3, {{kDatabase.log_level, 0x00c00003}});
  // The comparison is exact, so the request's value must replace the mask; a bit left over from
  // the earlier mask would fail it.
  EXPECT_EQ(LoggerP->LevelMask(), 0x00c00003u);
  Init(kDatabase, first_, 3, {{kDatabase.log_level, 0}});
  EXPECT_EQ(LoggerP->LevelMask(), 0x00c00003u) << "0 keeps the mask";
}

TEST_F(InitTerm, AdminInitialisationIsLoggedWithoutReply) {
  fixtures::LogCapture cap;
  // Init uses only the type of the layout, so the zero positions are never written to.
  Init(InitLayout{TQ_INIT_ADMIN, 0, 0, 0, 0}, first_);
  EXPECT_TRUE(ClientWorld::Types(peer_first_).empty());
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0302W).size(), 1u);
  EXPECT_TRUE(handlers_.calls.empty());
}

TEST_F(InitTerm, TerminationsReplyByTypeAndGiveUpTheFocus) {
  Init(kRecognizer, first_);
  ClientWorld::Drain(peer_first_);
  // No user lock is taken in this fixture. RecognizerTermination takes a real one, and shows that
  // a recognizer termination is answered with TQ_RC_USERID_BUSY once it is gone.
  wsi_clients.records[first_].no_user_lock = 1;
  struct Case {
    int32_t type;
    int32_t reply;
    int rc;
  };
  const Case cases[] = {
      {TQ_TERMINATE_DATABASE, TQ_TERMINATE_DATABASE_REPLY, 0},
      {TQ_TERMINATE_ADMIN, TQ_TERMINATE_ADMIN_REPLY, TQ_RC_NOT_VALID_REQUEST},
      {TQ_TERMINATE_ENROLLMENT, TQ_TERMINATE_ENROLLMENT_REPLY, 0},
      {TQ_TERMINATE_RECOGNIZER, TQ_TERMINATE_RECOGNIZER_REPLY, 0},
  };
  // All four types go to the same recognizer client: the reply follows the type of the request,
  // not the kind of session the client has open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Terminate(c.type, first_, kTermKeepSessionData, 11);
    auto got = ClientWorld::Drain(peer_first_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(c.reply));
    EXPECT_EQ(got[0]->rc(), c.rc);
    EXPECT_EQ(got[0]->synch(), 11);
  }
  EXPECT_EQ(wsi_clients.header.focus_owner, 0);
  EXPECT_TRUE(world_.peers.Called("enable 101 -1"));
  // The recognizer termination came later in the loop, yet the enrollment one is still the last
  // call recorded, so the former does not pass through these handlers.
  EXPECT_EQ(handlers_.calls.back(), "terminate enrollment");
  // Initialisation counted one session and the count is unchanged after four terminations. It
  // falls when the client is dropped, as the final "0 0" of the exit program test shows.
  EXPECT_EQ(wsi_clients.header.open_sessions, 1) << "the recognizer stays open";
}

// Adds what a recognizer termination works on: a user on disk, a session directory with one audio
// file, a held user lock and a source of labels. Each test starts with the recognizer already
// initialised.
class RecognizerTermination : public InitTerm {
 protected:
  // The user has to exist before its directory can be locked, and LockUserid fills in lock_time_,
  // which both Keep_Client_Lock and the unlock in TearDown need. The initialisation reply is
  // drained so that tests see only the replies to their own requests.
  void SetUp() override {
    InitTerm::SetUp();
    ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
    user_dir_ = tree_.user_dir("ann");
    session_dir_ = tree_.run_dir() + "/ann";
    MakeSessionData();
    world_.session.setSessionPath(session_dir_.c_str());
    world_.session.setUserId("ann");
    ASSERT_EQ(LockUserid(user_dir_.c_str(), &lock_time_, 0), 0);
    world_.session.setLabel_Source(&label_source_);
    Init(kRecognizer, first_);
    ClientWorld::Drain(peer_first_);
    // The recognizer's client holds the user lock as its own.
    ASSERT_TRUE(Keep_Client_Lock(&wsi_clients.records[first_], user_dir_.c_str(), lock_time_));
  }
  void TearDown() override {
    // label_source_ belongs to this class and is destroyed before world_, a member of the base, so
    // the session must let go of the pointer here.
    world_.session.setLabel_Source(nullptr);
    UnlockUserid(user_dir_.c_str(), lock_time_);
  }
  bool SessionDataKept() const { return access((session_dir_ + "/1.pcm").c_str(), F_OK) == 0; }
  void MakeSessionData() {
    // The result is ignored because the directory may remain from an earlier round; if it could
    // not be made, writing the file below fails instead.
    mkdir(session_dir_.c_str(), 0755);
    ASSERT_TRUE(fixtures::WriteFile(session_dir_ + "/1.pcm", "audio"));
  }

  fixtures::UserTree tree_;
  std::string user_dir_;
  LockTime lock_time_;
  std::string session_dir_;
  server_test::FakeLabelSource label_source_;
};

TEST_F(RecognizerTermination, SessionDataIsErasedUnlessKept) {
  struct Case {
    uint32_t options;
    int discard;
    bool kept;
  };
  // The erase option wins over the keep option, and the keep option wins over the configured
  // discard. Only with neither does discard_session_data decide: options 0 keep the file with
  // discard 0 and erase it with discard 1.
  const Case cases[] = {
      {kTermKeepSessionData, 1, true},
      {0, 0, true},
      {kTermEraseSession | kTermKeepSessionData, 0, false},
      {0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The third round erases the file, so the fourth would have nothing to erase unless it is
    // written anew.
    MakeSessionData();
    wsi_parms.discard_session_data = c.discard;
    Terminate(TQ_TERMINATE_RECOGNIZER, first_, c.options);
    auto got = ClientWorld::Drain(peer_first_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->rc(), 0);
    EXPECT_EQ(SessionDataKept(), c.kept);
  }
  EXPECT_EQ(label_source_.writes, 4) << "the front end's state is written each time";
}

TEST_F(RecognizerTermination, CachesOfACorrectingClientAreResetOrMerged) {
  struct Case {
    uint32_t options;
    int discard_adaptation;
    const char* expected;
  };
  // The order of precedence is the reset option, then the keep option, then discard_adaptation.
  // Keep with a discard of 1 therefore merges, while reset together with keep still resets at a
  // discard of 0.
  const Case cases[] = {
      {0, 0, "cache merge"},
      {0, 1, "cache reset"},
      {kTermKeepAdaptation, 1, "cache merge"},
      {kTermResetCaches | kTermKeepAdaptation, 0, "cache reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    world_.recorder.calls.clear();
    // Termination clears both the client's flag and the header's count, so each round must set the
    // pair again to stand for one correcting client.
    wsi_clients.records[first_].correcting = 1;
    wsi_clients.header.correcting_clients = 1;
    wsi_parms.discard_adaptation = c.discard_adaptation;
    Terminate(TQ_TERMINATE_RECOGNIZER, first_, c.options | kTermKeepSessionData);
    EXPECT_EQ(world_.recorder.calls, std::vector<std::string>{c.expected});
    EXPECT_EQ(wsi_clients.records[first_].correcting, 0);
    EXPECT_EQ(wsi_clients.header.correcting_clients, 0);
  }
  world_.recorder.calls.clear();
  // The last round left correcting at 0, so this is a client without corrections of its own.
  Terminate(TQ_TERMINATE_RECOGNIZER, first_, kTermKeepSessionData);
  EXPECT_TRUE(world_.recorder.calls.empty()) << "a client that did not correct leaves the caches";
}

TEST_F(RecognizerTermination, TerminatingClientsCacheDocumentsAreForgotten) {
  world_.recorder.forgotten.clear();
  Terminate(TQ_TERMINATE_RECOGNIZER, first_, kTermKeepSessionData);
  EXPECT_EQ(world_.recorder.forgotten, std::vector<int>{wsi_clients.records[first_].appid});
}

TEST_F(RecognizerTermination, UserHeldByAnotherApplicationGives97AndNothingElse) {
  UnlockUserid(user_dir_.c_str(), lock_time_);  // our user lock is gone
  // With options 0 and a discard of 1 the session data would normally be erased. The file
  // surviving below shows that the termination stopped before that step.
  wsi_parms.discard_session_data = 1;
  fixtures::LogCapture cap;
  Terminate(TQ_TERMINATE_RECOGNIZER, first_, 0);
  auto got = ClientWorld::Drain(peer_first_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->rc(), TQ_RC_USERID_BUSY);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0279W).size(), 1u);
  EXPECT_TRUE(SessionDataKept());
  EXPECT_EQ(label_source_.writes, 0);
}

TEST_F(RecognizerTermination, TransportDropIsTraced) {
  server_test::LogLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  // Nothing is disconnected here: a termination that asks to keep both session data and adaptation
  // is enough to produce the trace.
  Terminate(TQ_TERMINATE_RECOGNIZER, first_, kTermKeepSessionData | kTermKeepAdaptation);
  EXPECT_TRUE(fixtures::Traced(cap, "Tqapi disconnected client due to transport error"));
}

TEST_F(InitTerm, DiscardDataErasesAllButTheUtteranceBeingDecoded) {
  fixtures::TempDir dir;
  world_.session.setSessionPath(dir.path().c_str());
  for (int n : {1, 2, 3}) {
    world_.session.Define_Utterance(n);
    fixtures::WriteFile(dir.file(std::to_string(n) + ".pcm"), "a");
  }
  auto discard = [&](int record) {
    world_.Current(record);
    auto m = MakeRequest(TQ_DISCARD_DATA, wsi_clients.records[record].appid, 2);
    Discard_Data(m.get());
  };

  discard(first_);  // no recognition or enrollment session
  auto got = ClientWorld::Drain(peer_first_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_DISCARD_DATA_REPLY));
  EXPECT_EQ(got[0]->rc(), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(access(dir.file("1.pcm").c_str(), F_OK), 0);

  wsi_clients.records[first_].session_kind = kKindRecognition;
  // The three fields together name the utterance in work: number 2 of this very session.
  // Utterances 1 and 3 are then free to be erased.
  wsi_current.decoding_busy = 1;
  wsi_current.decoding_utterance = 2;
  wsi_current.decoding_session = &world_.session;
  discard(first_);
  got = ClientWorld::Drain(peer_first_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->rc(), 0);
  EXPECT_NE(access(dir.file("1.pcm").c_str(), F_OK), 0);
  EXPECT_EQ(access(dir.file("2.pcm").c_str(), F_OK), 0);
  EXPECT_NE(access(dir.file("3.pcm").c_str(), F_OK), 0);
  const auto& list = world_.session.utterances();
  // Erased utterances stay in the list as -1 and are not removed, so 1, 2, 3 becomes -1, 2, -1 and
  // the positions do not shift. The size is asserted first because the entries are indexed next.
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0], -1);
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(list[2], -1);
}

// The script notes the arguments of each run, so an entry reads as the number of clients followed
// by the number of open sessions.
class ExitProgram : public InitTerm {
 protected:
  fixtures::TempDir dir_;
  fixtures::ExitProgramScript script_{dir_.path()};
};

TEST_F(ExitProgram, RunsWithClientAndSessionCountsAfterEachInitialisation) {
  ASSERT_TRUE(script_.ok());
  ConfiguredExit config(dir_.path(), script_.path());
  // One client attached: drop the second.
  Drop_Client(second_, kSecond, "detached");
  // Dropping a client runs the program too, which accounts for runs[0]. The number passed is the
  // total so far, and waiting for each run before the next event keeps the entries in the order of
  // the events.
  ASSERT_EQ(script_.WaitForRuns(1, kRunMs).size(), 1u);

  Init(kRecognizer, first_);
  auto runs = script_.WaitForRuns(2, kRunMs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], "1 1");

  int peer = -1;
  int third = world_.Add(0x303, &peer);
  Init(kDatabase, third);
  runs = script_.WaitForRuns(3, kRunMs);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2], "2 1") << "a database session is not counted";

  Drop_Client(third, 0x303, "detached");
  ASSERT_EQ(script_.WaitForRuns(4, kRunMs).size(), 4u);
  Drop_Client(first_, kFirst, "detached");
  runs = script_.WaitForRuns(5, kRunMs);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[4], "0 0");
}

TEST_F(ExitProgram, EnrollmentCountsOnceMoreAndFailuresRunItToo) {
  ASSERT_TRUE(script_.ok());
  ConfiguredExit config(dir_.path(), script_.path());
  Init(kEnrollment, first_);
  handlers_.recognizer_rc = TQ_RC_BAD_TASKID;
  Init(kRecognizer, second_);
  // With both clients attached, one enrollment brings the session count to 2. The failed
  // recognizer adds none but still causes a run, so both entries are equal and their order of
  // arrival does not matter.
  auto runs = script_.WaitForRuns(2, kRunMs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], "2 2");
  EXPECT_EQ(runs[1], "2 2");
  Init(InitLayout{TQ_INIT_ADMIN, 0, 0, 0, 0}, first_);
  EXPECT_EQ(script_.WaitForRuns(3, 0).size(), 2u) << "not after an admin initialisation";
}

TEST_F(ExitProgram, InheritsNoDescriptorOfTheEngine) {
  ASSERT_TRUE(script_.ok());
  // An inheritable socket far above anything the shell opens itself.
  int pair[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // F_DUPFD gives the lowest free descriptor from 200 up, with close-on-exec off. It would
  // therefore reach the program unless the engine keeps it back.
  int high = fcntl(pair[0], F_DUPFD, 200);
  close(pair[0]);
  ASSERT_GE(high, 200);
  EXPECT_EQ(Run_Exit_Program(script_.path().c_str(), "4", "2"), 0);
  auto runs = script_.WaitForRuns(1, kRunMs);
  // The socket stays open until the run has been seen; closed earlier, its absence from the
  // program's descriptors would prove nothing.
  close(high);
  close(pair[1]);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], "4 2");
  std::vector<int> fds = script_.LastDescriptors();
  // An empty list would satisfy both checks that follow.
  EXPECT_FALSE(fds.empty());
  EXPECT_EQ(std::count(fds.begin(), fds.end(), high), 0);
  EXPECT_TRUE(std::all_of(fds.begin(), fds.end(), [](int fd) { return fd < 200; }));
}

TEST_F(ExitProgram, MissingProgramLeavesTheEngineAlone) {
  // A file that does not exist still gives 0, so this return value does not say whether the
  // program ran.
  EXPECT_EQ(Run_Exit_Program((dir_.path() + "/missing").c_str(), "1", "1"), 0);
  ConfiguredExit config(dir_.path(), dir_.path() + "/missing");
  Init(kRecognizer, first_);
  EXPECT_EQ(wsi_clients.header.open_sessions, 1);
  EXPECT_EQ(Run_Exit_Program("", "1", "1"), -1);
}

}  // namespace

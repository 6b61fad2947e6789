/*
 * Ends enrollments through Terminate_Enrollment and checks the reply, the client's state, the
 * enrollment file and the program that was started. The Terminate fixture builds a world with a
 * bin directory, starts an enrollment and sends the options; a shell script takes the training
 * program's place and writes its arguments to a file. The program runs as a child process, so
 * ReapTraining or Argv must wait for it before its output is read. Table tests build a Fresh world
 * per case, and SavedParms puts back the server records that belong to the whole process. The last
 * tests call the launcher alone.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "enr_test_util.h"
#include "fixtures/temp_dir.h"
#include "foundation/short_list.h"
#include "foundation/stanza.h"
#include "foundation/str_list.h"
#include "frontend/trainer.h"
#include "handlers/training_launch.h"
#include "handlers/wsc_enr.h"
#include "protocol/db_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session_hooks.h"
#include "standins/test_mic.h"
#include "userdata/enrollid.h"

// The end of an enrollment: the options, the script's counts, the checks
// before training, the space it needs, the start of the training program
// and what the client and the server records become.
namespace wsc_enr_term_test {

using enr_test::EnrollWorld;
using enr_test::ScriptSpec;
using handler_test::Request;

constexpr int kClient = 0x91;
constexpr int kOther = 0x92;
constexpr int16_t kSynch = 43;
// Upper limit handed to the launcher for its wait on the start. The slow program's test relies on
// the wait ending far earlier.
constexpr int kWaitMs = 10000;

// A file that cannot be opened reads as "", the same as an empty one. Tests that care about the
// difference ask enr_test::Exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A newline at the end of the text adds no empty last element, so the result can be compared
// directly with the list of arguments.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

bool WriteProgram(const std::string& path, const std::string& body, mode_t mode = 0755) {
  {
    // The inner block closes the stream before the mode is set and before anyone runs the file. An
    // exec of a file that is still open for writing can fail with ETXTBSY.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

// A file of size bytes (a hole: no disk is used).
bool SizedFile(const std::string& path, off_t size) {
  if (!enr_test::Touch(path)) return false;
  return ::truncate(path.c_str(), size) == 0;
}

// A value of a stanza file, "" when absent.
std::string StanzaValue(const std::string& path, const char* stanza, const char* tag) {
  Stanza file("test");
  // The odd text keeps an unreadable file apart from an absent tag, which gives "".
  if (file.open(path.c_str(), kStanzaReadOnly) != 0) return "<unreadable>";
  const char* v = file.Get(stanza, tag);
  // Copied before the file is closed, so that the result does not depend on what close does with
  // the text behind v.
  std::string value = v ? v : "";
  file.close();
  return value;
}

// A trainer that adapts and notes what the end of the enrollment asks of it.
class CountingTrainer final : public Trainer {
 public:
  // Only counted, so a test can tell whether the handler got as far as the flush and that it did
  // so once.
  void FlushCounts() override { ++flushes; }
  int queryRequiredSpace() override { return count_space; }
  int flushes = 0;
  // The figure given as the required space; it takes the place of the recordings' size while the
  // trainer adapts.
  int count_space = 0;
};

class NotedLabelSource final : public LabelSource {
 public:
  void Write_Mnr() override { ++writes; }
  int writes = 0;
};

// The server records the handler changes, as they were.
class SavedParms {
 public:
  // These records outlive a test because they belong to the process. A successful training start
  // changes them, and the next test would otherwise begin with training already marked as running.
  SavedParms()
      : training_(wsi_parms.training),
        pid_(wsi_parms.training_pid),
        services_(wsi_parms.active_services) {}
  ~SavedParms() {
    wsi_parms.training = training_;
    wsi_parms.training_pid = pid_;
    wsi_parms.active_services = services_;
    // Ends an utterance that a test began, as the microphone test does, even when that test
    // stopped early.
    End_Utterance();
  }
  // Not copyable: a second holder would write the old values back at a moment of its own.
  SavedParms(const SavedParms&) = delete;
  SavedParms& operator=(const SavedParms&) = delete;

 private:
  int32_t training_;
  pid_t pid_;
  uint32_t services_;
};

struct TermReply {
  // Stays -1 when no reply came, which none of the expected codes equals.
  int rc = -1;
  uint32_t required = 0;
  uint32_t free_space = 0;
  int16_t synch = 0;
};

// alice's enrollment "ea" of a script ("demo" unless the test starts
// another; "long" has 20 sentences); the client holds the focus. The
// training program is a script in SPCH_BIN that records its arguments.
// Members are open to the table tests, which make one world per case.
class Terminate : public ::testing::Test {
 public:
  // Two steps, because some tests have to add a script of their own between preparing the world
  // and starting the enrollment.
  void SetUp() override {
    Prepare();
    Start("demo");
  }
  void TearDown() override {
    // First waits for a program that may still be writing into the world's directories, which must
    // not be taken down under it.
    ReapTraining();
    // Tests put label sources and trainers on their own stack, and these are gone when TearDown
    // runs. The session must let go of the pointers before the world is destroyed. session_ is
    // null when the start failed.
    if (session_ != nullptr) session_->setLabel_Source(nullptr);
    if (session_ != nullptr) session_->setTrainer(nullptr);
  }

  void Prepare() {
    bin_ = world_.r.w.tree.base() + "/bin";
    std::filesystem::create_directories(bin_);
    ScriptSpec long_script;
    long_script.sentences = 20;
    ASSERT_TRUE(world_.AddScript("long", long_script));
  }

  // fields is taken by value, so a caller can preset other fields, such as the enrollment id, and
  // the script name is filled in here. The bound session exists only after this call, and with it
  // the two directories.
  void Start(const char* script, enr_test::InitFields fields = {}) {
    fields.script = script;
    n_ = world_.Enrolled(kClient, fields);
    ASSERT_GE(n_, 0) << fixtures::Dump(world_.r.w.log);
    session_ = world_.Bound(n_);
    cep_ = std::string(session_->getCepDirectory());
    bsf_ = std::string(session_->getBsfDirectory());
  }

  // The recorder: its arguments one a line in argv.txt, its niceness in
  // nice.txt, a line on each output, then exit status rc.
  bool Recorder(const std::string& name = "train", int rc = 0) {
    // "$0" is printed first, so the first line is the path the program was started by. Each run
    // overwrites argv.txt, and "nice" without arguments prints the current niceness. One line goes
    // to each output so that both can be looked for in the log.
    return WriteProgram(bin_ + "/" + name,
                        "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + bin_ +
                            "/argv.txt'\n"
                            "nice > '" +
                            bin_ +
                            "/nice.txt'\n"
                            "echo to-out\n"
                            "echo to-err >&2\n"
                            "exit " +
                            std::to_string(rc) + "\n");
  }

  // A negative n stands for the fixture's own client. Another index lets a test send as a client
  // that is not enrolling; the application id is taken from that client's record.
  TermReply Send(uint32_t options, int n = -1) {
    if (n < 0) n = n_;
    Request q(TQ_TERMINATE_ENROLLMENT, world_.r.w.Record(n).appid, kSynch);
    q.U32(tq_terminate_msg::kOptions, options);
    world_.r.w.Send(n);
    Terminate_Enrollment(q.get());
    TermReply out;
    SpchMsgPtr reply = world_.r.w.OneReply(n);
    // The start values are returned when there is no single reply, so the caller's check of rc
    // fails.
    if (reply == nullptr) return out;
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_TERMINATE_ENROLLMENT_REPLY));
    out.rc = reply->rc();
    TqGetRequiredTrainingSpace(reply.get(), &out.required);
    TqGetFreeSpace(reply.get(), &out.free_space);
    out.synch = reply->synch();
    return out;
  }

  // Waits for the started program to end and forgets it.
  void ReapTraining() {
    // The server starts the program as a child of this process, so it can be waited for here.
    // Without the check on the pid, a 0 would make waitpid wait for some other child of the
    // process group.
    if (wsi_parms.training_pid > 0) ::waitpid(wsi_parms.training_pid, nullptr, 0);
    // Forgotten at once, so TearDown can call this again without waiting for a child that was
    // already collected.
    wsi_parms.training_pid = 0;
  }
  std::vector<std::string> Argv() {
    // The wait makes the file complete: the handler returns once the program has started, not when
    // it has ended.
    ReapTraining();
    return Lines(ReadAll(bin_ + "/argv.txt"));
  }
  int32_t State() { return world_.r.w.Record(n_).session_kind; }
  std::string Eid(const char* stanza, const char* tag) {
    return StanzaValue(world_.r.w.tree.enrollment_file("alice", "ea"), stanza, tag);
  }
  std::string Cep(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "ea.%03d", n);
    return cep_ + "/" + name;
  }
  // Same file name as in Cep; only the directory tells the two kinds of file apart.
  std::string Bsf(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "ea.%03d", n);
    return bsf_ + "/" + name;
  }
  // Makes empty files, which are enough to count as recorded sentences but add nothing to the
  // required space.
  void Record(int first, int last) {
    for (int k = first; k <= last; ++k) ASSERT_TRUE(enr_test::Touch(Cep(k)));
  }
  bool Logged(const char* id) { return world_.r.w.log.Contains(id); }

  // Declared before world_ and so built before it and destroyed after it: the old values are taken
  // before the world exists and put back when it is gone.
  SavedParms saved_;
  uint32_t saved_services_ = wsi_parms.active_services;
  EnrollWorld world_;
  std::string bin_;
  std::string cep_;
  std::string bsf_;
  int n_ = -1;
  Session* session_ = nullptr;
};

// One world of a table case.
class Fresh final : public Terminate {
 public:
  // The test runner never sees these objects, so nobody else calls TearDown. It has to run here,
  // while the members of the base class are still alive; SetUp is left to the test.
  ~Fresh() override { TearDown(); }
  // Needed only because gtest declares it pure virtual; without it no object could be made.
  void TestBody() override {}
};

// ---- options ----

TEST_F(Terminate, OptionWordsEndTrainOrAreRefused) {
  struct Case {
    uint32_t options;
    int rc;
    int32_t state;
    bool runs;
    bool invalid;
  };
  // 1 ends the enrollment whatever else is set, so 3 and 5 count as 1. Otherwise 2 or 4 must stand
  // alone: 6, which is both, is refused like 0 and 8. A refused word still ends the enrollment, so
  // the client is only attached afterwards.
  const Case cases[] = {
      {1, TQ_RC_OK, kStateAttached, false, false},
      {3, TQ_RC_OK, kStateAttached, false, false},  // 1 wins
      {5, TQ_RC_OK, kStateAttached, false, false},
      {0, TQ_RC_BAD_VALUE, kStateAttached, false, true},
      {8, TQ_RC_BAD_VALUE, kStateAttached, false, true},
      {6, TQ_RC_BAD_VALUE, kStateAttached, false, true},
      {2, TQ_RC_OK, kStateTrainingStarted, true, false},
      {4, TQ_RC_OK, kStateTrainingStarted, true, false},
  };
  ASSERT_TRUE(Recorder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ::unlink((bin_ + "/argv.txt").c_str());
    // The row before ended the enrollment or started training. Both the client's state and the
    // stored status are put back, or this row would be refused before its options were looked at.
    world_.r.w.Record(n_).session_kind = kStateEnrollment;
    Enrollid().Set_Status("alice", "ea", Enrollid::kRecording, "Status");
    world_.r.w.log.clear();
    const TermReply r = Send(c.options);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.synch, kSynch);
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(Logged("KDZAE0003W"), c.invalid);
    // Must come before the check for argv.txt, since the program may not have written it yet when
    // the reply arrives.
    ReapTraining();
    EXPECT_EQ(enr_test::Exists(bin_ + "/argv.txt"), c.runs);
    EXPECT_EQ(wsi_parms.training, c.runs ? 1 : 0);
    EXPECT_EQ(wsi_parms.active_services, c.runs ? 0x201u : saved_services_);
    wsi_parms.training = 0;
    wsi_parms.active_services = saved_services_;
  }
}

// However the enrollment ends (ended, trained, refused options), its client
// leaves the session: nothing counts the enrollment as running or forbids
// joins any more. A termination refused before the end keeps it running.
TEST(TerminateEnrollment, TheClientLeavesItsSessionWhenItsEnrollmentEnds) {
  struct Case {
    uint32_t options;
    bool training_already;
    int rc;
    bool left;
  };
  // The last row is the exception: the status says training already, so option 2 is turned down
  // before the end and the session stays open.
  const Case cases[] = {
      {1, false, TQ_RC_OK, true},
      {2, false, TQ_RC_OK, true},
      {0, false, TQ_RC_BAD_VALUE, true},
      {2, true, TQ_RC_ENROLLID_RUNNING, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << (c.training_already ? " while training" : ""));
    Fresh t;
    t.SetUp();
    ASSERT_TRUE(t.Recorder());
    // A reference into the client table, so the checks after the handler see what the handler
    // wrote.
    WsiClientRecord& r = t.world_.r.w.Record(t.n_);
    r.monitored = 1;
    wsi_clients.header.open_sessions = 1;  // as the server counts the started enrollment
    wsi_status.init_state = kInitEnrollment;
    if (c.training_already) Enrollid().Set_Status("alice", "ea", Enrollid::kTraining, "Status");
    // Checks the starting point: joins must be forbidden now, or finding them allowed afterwards
    // would prove nothing.
    ASSERT_FALSE(Concurrent_Recognition_Allowed());

    EXPECT_EQ(t.Send(c.options).rc, c.rc);
    EXPECT_EQ(r.open_session, c.left ? kSessionNone : kSessionEnrollment);
    EXPECT_EQ(wsi_clients.header.open_sessions, c.left ? 0 : 1);
    EXPECT_EQ(wsi_status.init_state, c.left ? kInitClients : kInitEnrollment);
    EXPECT_EQ(Concurrent_Recognition_Allowed(), c.left);
    EXPECT_EQ(Running_Session() == nullptr, c.left);
    t.ReapTraining();
    wsi_parms.training = 0;
    wsi_parms.active_services = t.saved_services_;
  }
}

TEST_F(Terminate, OnlyAClientInItsEnrollmentIsServed) {
  // Attached to a recognizer session, so it is a known client with the wrong kind of session.
  const int other = world_.Attach(kOther, kStateRecognition, kSessionRecognizer);
  ASSERT_GE(other, 0);
  EXPECT_EQ(Send(2, other).rc, TQ_RC_NOT_VALID_REQUEST);
  ASSERT_TRUE(Recorder());
  EXPECT_EQ(Send(2).rc, TQ_RC_OK);
  // The first request moved the client out of its enrollment, so the same request again meets the
  // gate. Both space figures stay 0 because the check for space is not reached.
  const TermReply again = Send(2);
  EXPECT_EQ(again.rc, TQ_RC_NOT_VALID_REQUEST) << "the client is in state 2 now";
  EXPECT_EQ(again.required, 0u);
  EXPECT_EQ(again.free_space, 0u);
}

TEST_F(Terminate, AFieldThatDoesNotReadIsRefusedWith111) {
  Request q(TQ_TERMINATE_ENROLLMENT, kClient, kSynch);
  // The message ends where the options begin, so there is no value to read. Unlike an unknown
  // option word, which gives the same code, this leaves the client in its enrollment.
  q.U32(tq_terminate_msg::kOptions, 2).CutAt(tq_terminate_msg::kOptions);
  world_.r.w.Send(n_);
  Terminate_Enrollment(q.get());
  SpchMsgPtr reply = world_.r.w.OneReply(n_);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_BAD_VALUE);
  EXPECT_EQ(State(), kStateEnrollment);
}

// Option 6 passes the checks of option 2 before it is refused: the counts
// have been flushed by then.
TEST_F(Terminate, Options6FlushTheCountsAfterTheChecks) {
  CountingTrainer trainer;
  // In this mode the session's trainer counts as adapting, which is what makes the handler flush
  // it.
  trainer.mode = Trainer::kFullSetUp;
  session_->setTrainer(&trainer);
  EXPECT_EQ(Send(6).rc, TQ_RC_BAD_VALUE);
  EXPECT_EQ(trainer.flushes, 1);
  EXPECT_EQ(State(), kStateAttached);

  // With the enrollment in training the status check stops it first.
  world_.r.w.Record(n_).session_kind = kStateEnrollment;
  Enrollid().Set_Status("alice", "ea", Enrollid::kTraining, "Status");
  EXPECT_EQ(Send(6).rc, TQ_RC_ENROLLID_RUNNING);
  // Still 1 from the first request: the status check comes before the flush, so an enrollment in
  // training has no counts written.
  EXPECT_EQ(trainer.flushes, 1);
}

// ---- checks before training ----

TEST(TerminateChecks, RefusedChecksKeepTheClientInItsEnrollment) {
  struct Case {
    const char* name;
    // A plain function pointer; the lambdas in the table capture nothing and get the world as
    // their argument.
    void (*prepare)(Terminate*);
    int rc;
    const char* message;
  };
  const Case cases[] = {
      {"training", [](Terminate*) { Enrollid().Set_Status("alice", "ea", 2, "Status"); },
       TQ_RC_ENROLLID_RUNNING, "KDZAE0296W"},
      {"unreadable",
       [](Terminate* t) { ::unlink(t->world_.r.w.tree.enrollment_file("alice", "ea").c_str()); },
       TQ_RC_BAD_ENROLLID, "KDZAE0295W"},
      {"no script",
       [](Terminate* t) {
         // Removes only the key, so the file can still be read but names no script. The row before
         // removes the whole file instead.
         Stanza file("test");
         if (file.open(t->world_.r.w.tree.enrollment_file("alice", "ea").c_str(),
                       kStanzaReadWrite) == 0)
           file.Delete_Tag("Enroll", "Script");
         file.close();
       },
       TQ_RC_BAD_SCRIPT, "KDZAE0286W"},
      {"script gone", [](Terminate*) { Enrollid().Set_Script("alice", "ea", "gone"); },
       TQ_RC_BAD_SCRIPT, "KDZAE0289W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh t;
    t.SetUp();
    ASSERT_TRUE(t.Recorder());
    c.prepare(&t);
    const TermReply r = t.Send(2);
    EXPECT_EQ(r.rc, c.rc);
    // Two rows share the bad-script code, so the message is needed to tell which check refused.
    EXPECT_TRUE(t.Logged(c.message)) << fixtures::Dump(t.world_.r.w.log);
    EXPECT_EQ(t.State(), kStateEnrollment);
    // Neither a trace of the program nor a pid: the refusal must come before the launch.
    EXPECT_FALSE(enr_test::Exists(t.bin_ + "/argv.txt"));
    EXPECT_EQ(wsi_parms.training_pid, 0);
  }
}

// ---- space ----

TEST(TrainingSpace, FixedMegabytesAndMultipliedBytes) {
  // The required bytes are the fixed megabytes times 1,048,576, plus each kind of file times its
  // multiplier, plus the counts. The first row gives 2,097,152 + 1,500,000 + 200,000 = 3,797,152.
  struct Case {
    double fixed, cep_multiplier;
    int64_t cep;
    double bsf_multiplier;
    int64_t bsf, counts;
    long double bytes;
  };
  const Case cases[] = {
      {2.0, 1.5, 1000000, 2.0, 100000, 0, 3797152.0L},
      {0.0, 1.0, 0, 1.0, 0, 0, 0.0L},
      {2.0, 0.0, 0, 0.0, 0, 1000, 2098152.0L},
      // Beyond 32 bits the figure still holds.
      {0.0, 2.0, int64_t{3} << 31, 0.0, 0, 0, 12884901888.0L},
  };
  // Exact comparison works because every term in the table is a whole number that long double
  // holds without rounding.
  for (const Case& c : cases)
    EXPECT_EQ(Training_Required_Space(c.fixed, c.cep_multiplier, c.cep, c.bsf_multiplier, c.bsf,
                                      c.counts),
              c.bytes);
}

class TerminateSpace : public Terminate {
 protected:
  // Leaves the enrollment unstarted. The script with its space figures has to be in the tree
  // first, and each test then calls Start itself.
  void SetUp() override { Prepare(); }
  // The fixed space comes as text because it is written into a stanza file, which lets one test
  // use "1e15".
  bool Script(const char* name, const std::string& fixed) {
    fixtures::StanzaLines lines = enr_test::ScriptLines({});
    lines.push_back({"required", "cep_multiplier", "1.5"});
    lines.push_back({"required", "bsf_multiplier", "2.0"});
    lines.push_back({"required", "fixed_space", fixed});
    return world_.r.w.tree.AddScript("en_US", name, lines);
  }
};

TEST_F(TerminateSpace, RecordedBytesGiveTheRequiredSpace) {
  ASSERT_TRUE(Script("sized", "2"));
  Start("sized");
  ASSERT_TRUE(Recorder());
  // The two files make 1,000,000 bytes, times 1.5; the third adds 100,000 times 2. With the fixed
  // 2 megabytes that is the 3,797,152 expected below. Had the file named "other.002" been counted,
  // the figure would be 10,000,000 higher.
  ASSERT_TRUE(SizedFile(Cep(1), 600000));
  ASSERT_TRUE(SizedFile(Cep(2), 400000));
  ASSERT_TRUE(SizedFile(Bsf(2), 100000));
  // Not a sentence of the enrollment.
  ASSERT_TRUE(SizedFile(bsf_ + "/other.002", 5000000));
  const TermReply r = Send(2);
  EXPECT_EQ(r.rc, TQ_RC_OK);
  EXPECT_EQ(r.required, 3797152u);
  EXPECT_GT(r.free_space, 0u);
  EXPECT_TRUE(world_.r.w.log.Contains("Required Space")) << fixtures::Dump(world_.r.w.log);
  // Sentences 1 and 2 are on disk, so the range passed to the program is 1 to 2.
  EXPECT_EQ(Argv(), (std::vector<std::string>{bin_ + "/train", "alice", "ea", "sized", "ea", "1",
                                              "2", "en_US"}));
}

TEST_F(TerminateSpace, TooLittleFreeSpaceKeepsTheEnrollmentOpen) {
  // 1e15 megabytes are about 1e21 bytes, more than a disk offers and far more than the 32-bit
  // reply field can hold.
  ASSERT_TRUE(Script("huge", "1e15"));
  Start("huge");
  ASSERT_TRUE(Recorder());
  const TermReply r = Send(2);
  EXPECT_EQ(r.rc, TQ_RC_NO_SPACE_TERM_ENROLL);
  EXPECT_EQ(r.required, UINT32_MAX) << "the 32-bit field saturates";
  EXPECT_GT(r.free_space, 0u);
  EXPECT_TRUE(Logged("KDZAE0309W"));
  // The client may free some space and try again, so its state and the stored status are as they
  // were before the request.
  EXPECT_EQ(State(), kStateEnrollment);
  EXPECT_EQ(Eid("Status", "Enrollment"), "Recording");
  EXPECT_FALSE(enr_test::Exists(bin_ + "/argv.txt"));
}

TEST_F(TerminateSpace, AnAdaptingTrainersCountSpaceReplacesTheRecordings) {
  ASSERT_TRUE(Script("sized", "2"));
  Start("sized");
  ASSERT_TRUE(Recorder());
  // This recording alone would add 600,000 times 1.5 = 900,000 bytes. The reply's 2,098,152 is
  // 2,097,152 + 1,000, so it was left out in favour of the trainer's figure.
  ASSERT_TRUE(SizedFile(Cep(1), 600000));
  CountingTrainer trainer;
  trainer.mode = Trainer::kFullSetUp;
  trainer.count_space = 1000;
  session_->setTrainer(&trainer);
  const TermReply r = Send(2);
  EXPECT_EQ(r.rc, TQ_RC_OK);
  EXPECT_EQ(r.required, 2098152u);
  EXPECT_EQ(trainer.flushes, 1);
  // Adapting, the program counts every sentence itself.
  EXPECT_EQ(Argv(), (std::vector<std::string>{bin_ + "/train", "alice", "ea", "sized", "ea", "0",
                                              "0", "en_US"}));
}

// ---- counts, normalisation state ----

TEST_F(Terminate, RecordedCountIsTheSentencesOnDiskOrTheTrainersWords) {
  // With no trainer adapting, the stored count is the number of files found.
  Record(1, 3);
  EXPECT_EQ(Send(1).rc, TQ_RC_OK);
  EXPECT_EQ(Eid("script.demo", "Recorded"), "3");
  // A second end does not add them again.
  world_.r.w.Record(n_).session_kind = kStateEnrollment;
  EXPECT_EQ(Send(1).rc, TQ_RC_OK);
  EXPECT_EQ(Eid("script.demo", "Recorded"), "3");

  CountingTrainer trainer;
  trainer.mode = Trainer::kFullSetUp;
  // Added to the 3 already stored, which gives the 10 expected below. The trainer's own counter
  // must then be 0, or the next end would add the same words again.
  trainer.words = 7;
  session_->setTrainer(&trainer);
  world_.r.w.Record(n_).session_kind = kStateEnrollment;
  EXPECT_EQ(Send(0).rc, TQ_RC_BAD_VALUE) << "counted even when refused";
  EXPECT_EQ(Eid("script.demo", "Recorded"), "10");
  EXPECT_EQ(trainer.words, 0);
}

// Even a refused option word writes the state, since the end of the enrollment is reached all the
// same. A client marked as having no user lock writes nothing, so the count stays 1 after the
// second request.
TEST_F(Terminate, TheNormalisationStateIsWrittenUnderTheUserLock) {
  NotedLabelSource source;
  session_->setLabel_Source(&source);
  EXPECT_EQ(Send(0).rc, TQ_RC_BAD_VALUE);
  EXPECT_EQ(source.writes, 1);
  world_.r.w.Record(n_).session_kind = kStateEnrollment;
  world_.r.w.Record(n_).no_user_lock = 1;
  EXPECT_EQ(Send(1).rc, TQ_RC_OK);
  EXPECT_EQ(source.writes, 1);
}

TEST_F(Terminate, ARunningMicrophoneIsStopped) {
  // The utterance must carry this client's application id and handle, so that it counts as the
  // client's own running microphone.
  UtteranceInFlight own;
  own.appid = world_.r.w.Record(n_).appid;
  own.handle = world_.r.w.Record(n_).handle;
  Begin_Utterance(own);
  EXPECT_EQ(Send(1).rc, TQ_RC_OK);
  EXPECT_TRUE(world_.r.back.Called("audio stop"));
  bool stopped = false;
  // The recorded call goes on after these words, so only its beginning is compared.
  for (const std::string& c : world_.r.back.calls) stopped = stopped || c.rfind("decoder stop", 0) == 0;
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(Mic_On());
}

// ---- launch ----

TEST_F(Terminate, TrainingArgumentsAreTheCommandsWords) {
  // Tests the argument list without starting anything. The enrollment id appears twice, before and
  // after the script name, and the program relies on these positions.
  TrainingCommand c;
  c.bin = "/opt/x/bin";
  c.program = "train";
  c.user = "u1";
  c.enrollment = "01";
  c.script = "s1";
  c.first = 3;
  c.last = 17;
  c.language = "En_US";
  EXPECT_EQ(Training_Arguments(c), (std::vector<std::string>{"/opt/x/bin/train", "u1", "01", "s1",
                                                             "01", "3", "17", "En_US"}));
  // The clean-up script is an extra last argument that exists only when the field is set; the
  // eight words before it keep their places.
  c.cleanup = "/opt/x/bin/cleantrn.scr";
  c.first = c.last = 0;
  EXPECT_EQ(Training_Arguments(c),
            (std::vector<std::string>{"/opt/x/bin/train", "u1", "01", "s1", "01", "0", "0",
                                      "En_US", "/opt/x/bin/cleantrn.scr"}));
}

TEST_F(TerminateSpace, Option2StartsTheProgramOnTheRecordedRange) {
  Start("long");
  ASSERT_TRUE(Recorder());
  // Leaves a gap at both ends of the 20 sentences, so the range must come from the files and
  // cannot be the whole script.
  Record(3, 17);
  const TermReply r = Send(2);
  EXPECT_EQ(r.rc, TQ_RC_OK);
  EXPECT_EQ(State(), kStateTrainingStarted);
  EXPECT_EQ(wsi_parms.training, 1);
  EXPECT_EQ(wsi_parms.active_services, 0x201u);
  // Recognitions may run next to a training, unlike next to an enrollment.
  EXPECT_TRUE(Concurrent_Recognition_Allowed());
  EXPECT_EQ(Argv(), (std::vector<std::string>{bin_ + "/train", "alice", "ea", "long", "ea", "3",
                                              "17", "en_US"}));
  // The program's output lands in train.log of the working directory, at
  // lowered priority.
  const std::string log = ReadAll("train.log");
  EXPECT_NE(log.find("to-out\n"), std::string::npos) << log;
  EXPECT_NE(log.find("to-err\n"), std::string::npos) << log;
  // At least 10 and not exactly 10, because the program starts from the niceness of the test
  // process, which may already be raised.
  EXPECT_GE(std::atoi(ReadAll(bin_ + "/nice.txt").c_str()), 10);
  // The status is stored twice, for the enrollment as a whole and for the script it was recorded
  // with; the two must agree.
  EXPECT_EQ(Eid("Status", "Enrollment"), "Training");
  EXPECT_EQ(Eid("script.long", "Enrollment"), "Training");
  EXPECT_EQ(Eid("Enroll", "Script"), "long");
}

TEST_F(Terminate, Option4RunsTheCleanUpFormWithoutTraining) {
  ASSERT_TRUE(Recorder());
  Record(1, 2);
  EXPECT_EQ(Send(4).rc, TQ_RC_OK);
  // Two sentences are on disk, yet the range is 0 to 0: this form asks for no training, and the
  // ninth argument names the clean-up script.
  EXPECT_EQ(Argv(), (std::vector<std::string>{bin_ + "/train", "alice", "ea", "demo", "ea", "0",
                                              "0", "en_US", bin_ + "/cleantrn.scr"}));
  EXPECT_EQ(Eid("Status", "Enrollment"), "Recording");
  EXPECT_EQ(State(), kStateTrainingStarted);
}

TEST(TerminateLaunch, TheScriptsProgramKeyNamesAFileOfSpchBin) {
  struct Case {
    const char* key;
    int rc;
  };
  // The key must be a bare file name. A path upwards, an absolute path and ".." are refused as
  // server errors, and the client keeps its enrollment.
  const Case cases[] = {{"tr2", TQ_RC_OK},
                        {"../tr2", TQ_RC_SERVER_ERROR},
                        {"/bin/true", TQ_RC_SERVER_ERROR},
                        {"..", TQ_RC_SERVER_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Fresh t;
    // Used in place of SetUp because the script with the program key has to exist before the
    // enrollment starts.
    t.Prepare();
    fixtures::StanzaLines lines = enr_test::ScriptLines({});
    lines.push_back({"script", "program", c.key});
    ASSERT_TRUE(t.world_.r.w.tree.AddScript("en_US", "keyed", lines));
    t.Start("keyed");
    ASSERT_TRUE(t.Recorder("tr2"));
    EXPECT_EQ(t.Send(2).rc, c.rc);
    if (c.rc == TQ_RC_OK) {
      EXPECT_EQ(t.Argv().at(0), t.bin_ + "/tr2");
    } else {
      EXPECT_TRUE(t.Logged("KDZAE0297W"));
      EXPECT_EQ(t.State(), kStateEnrollment);
    }
  }
}

TEST_F(TerminateSpace, IdsArriveAsSingleArgumentsAndRunNothing) {
  // Full of characters a shell would act on: a separator, two forms of command substitution,
  // quotes and spaces. The program must receive it as one unchanged argument.
  const char* id = "x;touch pwned $(touch sub) `touch tick` 'q' \"d\"";
  ASSERT_TRUE(fixtures::AddEnrollment(world_.r.w.tree, "alice", id, {{"", "Language", "en_US"}}));
  enr_test::InitFields fields;
  fields.enrollid = id;
  Start("demo", fields);
  ASSERT_TRUE(Recorder());
  EXPECT_EQ(Send(2).rc, TQ_RC_OK);
  const std::vector<std::string> argv = Argv();
  // A shell splitting the id at its spaces would give more than eight. Checked first and fatally,
  // since the lines below index into the list.
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[2], id);
  EXPECT_EQ(argv[4], id);
  // Relative names, so a command taken from the id would have left its file in the working
  // directory.
  for (const char* made : {"pwned", "sub", "tick"}) EXPECT_FALSE(enr_test::Exists(made)) << made;
}

// ---- a program that cannot run, or fails ----

TEST(TerminateLaunch, AProgramThatCannotBeExecutedFailsTheEnrollmentAtOnce) {
  struct Case {
    const char* name;
    bool present;
  };
  for (const Case& c : {Case{"not executable", true}, Case{"missing", false}}) {
    SCOPED_TRACE(c.name);
    Fresh t;
    t.SetUp();
    if (c.present) {
      // A proper script without the execute permission, so the exec itself fails; in the other
      // case there is no file at all.
      ASSERT_TRUE(WriteProgram(t.bin_ + "/train", "exit 0\n", 0644));
    }
    const TermReply r = t.Send(2);
    EXPECT_EQ(r.rc, TQ_RC_SERVER_ERROR);
    EXPECT_TRUE(t.Logged("KDZAE0297W"));
    EXPECT_EQ(t.State(), kStateEnrollment);
    // The start was undone: no training is marked and no pid is kept. Only the stored status
    // changes, to "Failed" in both places, while the client stays in its enrollment.
    EXPECT_EQ(wsi_parms.training, 0);
    EXPECT_EQ(wsi_parms.training_pid, 0);
    EXPECT_EQ(t.Eid("Status", "Enrollment"), "Failed");
    EXPECT_EQ(t.Eid("script.demo", "Enrollment"), "Failed");
  }
}

TEST_F(Terminate, TrainLogIsNoLinkTheProgramWritesThrough) {
  const std::string target = world_.r.w.tree.base() + "/elsewhere";
  ASSERT_TRUE(enr_test::Touch(target));
  // Made where the server would create its log, so that opening the log meets a link to a file
  // elsewhere.
  ASSERT_EQ(::symlink(target.c_str(), "train.log"), 0);
  ASSERT_TRUE(Recorder());
  EXPECT_EQ(Send(2).rc, TQ_RC_SERVER_ERROR);
  // The request failed, and the file behind the link has received nothing of the program's output.
  EXPECT_EQ(ReadAll(target), "");
  ::unlink("train.log");
}

#ifdef KEL_TRAIN_PATH
// The engine's own training program on a range with a missing sentence:
// it writes "Failed", which the listing shows once it ended.
TEST_F(Terminate, AProgramThatWritesFailedIsListedAs108OnceItEnded) {
  std::filesystem::copy_file(KEL_TRAIN_PATH, bin_ + "/train");
  // Sentences 1, 2 and 4 are recorded, so the range passed on is 1 to 4 and sentence 3 is the
  // missing one.
  Record(1, 2);
  ASSERT_TRUE(enr_test::Touch(Cep(4)));
  EXPECT_EQ(Send(2).rc, TQ_RC_OK);
  // The program writes its status while it runs; the listing is read only after it has ended, or
  // it might still show a training.
  ReapTraining();
  EXPECT_NE(ReadAll("train.log").find("alice ea demo ea 1 4 en_US\n"), std::string::npos)
      << ReadAll("train.log");
  StrLst ids, languages, descriptions, scripts, alphabets;
  ShortLst status, percent, rates;
  // The listing fills these lists, so each of them needs its room set up before the call.
  for (StrLst* l : {&ids, &languages, &descriptions, &scripts, &alphabets}) l->Initialize(4, 16);
  for (ShortLst* l : {&status, &percent, &rates}) l->Initialize(4);
  Enrollid enrollments;
  ASSERT_EQ(enrollments.List("alice", "ea", "", &ids, &languages, &descriptions, &scripts,
                             &alphabets, &status, &percent, &rates),
            0);
  ASSERT_EQ(status.Size(), 1);
  EXPECT_EQ(status.Member(0), Enrollid::kListFailed);
}
#endif

// ---- the launcher ----

TEST(TrainingLaunch, ExecFailuresComeBackWithTheirErrno) {
  fixtures::TempDir dir;
  // The log name is relative, so it lands in the temporary directory. Declared after dir, this is
  // undone before the directory is removed.
  const fixtures::ScopedCwd cwd(dir.path());
  TrainingStart s = Start_Training_Program({dir.path() + "/none"}, "out.log", kWaitMs);
  EXPECT_FALSE(s.started);
  EXPECT_EQ(s.error, ENOENT);
  // With no arguments there is no program to name, and the launcher reports EINVAL.
  s = Start_Training_Program({}, "out.log", kWaitMs);
  EXPECT_FALSE(s.started);
  EXPECT_EQ(s.error, EINVAL);
}

TEST(TrainingLaunch, TheStartWaitEndsAtTheExec) {
  fixtures::TempDir dir;
  const fixtures::ScopedCwd cwd(dir.path());
  // Sleeps far longer than the launcher may wait, so a launcher that waited for the program's end
  // could not return in time.
  ASSERT_TRUE(WriteProgram(dir.path() + "/slow", "sleep 30\n"));
  const auto begin = std::chrono::steady_clock::now();
  TrainingStart s = Start_Training_Program({dir.path() + "/slow"}, "out.log", kWaitMs);
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(s.started);
  // Five seconds lie below both the launcher's limit of ten and the program's thirty. Staying
  // under them means the wait ended because the exec succeeded and not because time ran out.
  EXPECT_LT(took, std::chrono::seconds(5));
  ::kill(s.pid, SIGKILL);
  ::waitpid(s.pid, nullptr, 0);
}

}  // namespace wsc_enr_term_test

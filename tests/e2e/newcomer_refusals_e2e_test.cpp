// Refusals a newcomer meets in the first hour, through the running engine
// and tqcli: each names its cause in the trace stream (the run directory's
// engine.log), tqcli points at that file, and nothing stored changes.

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_base.h"
#include "tqcli_run.h"

namespace newcomer_refusals_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

constexpr int kRunningAppid = 0x7301;

struct Case {
  const char* what;
  std::vector<std::string> requests;
  std::string reply;   // the refused request's reply line
  std::string logged;  // its line in the trace stream
};

class NewcomerRefusals : public DemoEngineTest {
 protected:
  // Each refusal through tqcli: its code, its cause in the trace stream,
  // tqcli's pointer, and the users root as it was, byte for byte.
  void ExpectRefusals(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const auto before = Stored();
      const CliRun got = Cli(c.requests);
      EXPECT_EQ(got.status, 1) << got.out;
      EXPECT_TRUE(Has(got.out, c.reply)) << got.out;
      EXPECT_TRUE(Has(got.out, Pointer())) << got.out;
      const std::string said = TraceStream();
      EXPECT_TRUE(Has(said, c.logged)) << said;
      EXPECT_EQ(StoredOnceSettled(before), before) << "a refusal changed what is stored";
    }
  }
  // tqcli is gone before the engine has seen its socket close; what the
  // client held (its user's lock) goes then. Waits up to 5 s for the
  // stored files to come back to want, and answers them as they are.
  std::map<std::string, std::string> StoredOnceSettled(
      const std::map<std::string, std::string>& want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto now = Stored();
    while (now != want && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = Stored();
    }
    return now;
  }
  std::string TraceStream() { return fixtures::ReadFile(engine_.run_dir() + "/engine.log"); }
  std::string Pointer() {
    return "tqcli: the engine says why in its trace stream: " + engine_.run_dir() + "/engine.log\n";
  }
  CliRun Cli(std::vector<std::string> requests) {
    std::vector<std::string> args = {"--run", engine_.run_dir(), "--services", "0x203"};
    args.insert(args.end(), requests.begin(), requests.end());
    return tqcli_run::RunCli(args);
  }
  // Every regular file of the users root with its bytes: what is stored.
  std::map<std::string, std::string> Stored() {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(engine_.base() + "/users", ec), end; !ec && it != end;
         it.increment(ec))
      if (it->is_regular_file())
        files[it->path().string()] = fixtures::ReadFile(it->path().string());
    return files;
  }
  // A user of one's own with an enrollment of the demo's language, made
  // as the README's recipe makes it (no default task yet).
  void AddCarol() {
    for (const std::vector<std::string>& r :
         {std::vector<std::string>{"add-user", "carol", "Carol Example", "my own voice"},
          {"add-enrollid", "carol", "c1", "en_US", "my voice", "22"}}) {
      const CliRun made = Cli(r);
      ASSERT_EQ(made.status, 0) << made.out;
    }
    bool enrollment_stored = false;
    for (const auto& [path, bytes] : Stored())
      enrollment_stored = enrollment_stored || path.ends_with("/c1.eid");
    ASSERT_TRUE(enrollment_stored) << "the users root holds carol's enrollment";
  }
};

// Without a recognizer running: a new user's enrollment before and after
// its default task, a start on a missing file, a malformed audio string, a
// language that is not installed, input switches that cannot be made.
TEST_F(NewcomerRefusals, EachNamesItsCauseAndChangesNothingStored) {
  ASSERT_NO_FATAL_FAILURE(AddCarol());
  const std::string enroll_demo_1 = "pcm;audlinux.so;;file:demo_1.wav";
  const std::vector<Case> without_task = {
      {"a new user's enrollment without a default task",
       {"init-enrollment", "carol", "c1", "recorded", enroll_demo_1},
       "reply: TQ_INIT_ENROLLMENT_REPLY rc: 60 ",
       "Init_Enrollment: refused the enrollment of user 'carol': script 'recorded' records "
       "under the user's default task, and user 'carol' has none; set one (e.g. tqcli "
       "set-default carol task TASK, a task of language 'en_US') and start again\n"},
  };
  ExpectRefusals(without_task);
  ASSERT_EQ(Cli({"set-default", "carol", "task", "toy"}).status, 0);

  const std::vector<Case> cases = {
      {"an enrollment's start on a file that is not there",
       {"init-enrollment", "carol", "c1", "recorded", "pcm;audlinux.so;;file:nothere.wav"},
       "reply: TQ_INIT_ENROLLMENT_REPLY rc: 10 ",
       "refused input 'nothere.wav': No such file or directory\n"},
      {"an audio string without its type",
       {"init-recognizer", "demo", "demo01", "toy", "audlinux.so;file:demo_1.wav"},
       "reply: TQ_INIT_RECOGNIZER_REPLY rc: 14 ",
       "CheckInitRequest: refused audio string 'audlinux.so;file:demo_1.wav': its TYPE (the "
       "first field) is too long, 'audlinux.so'; an audio string is "
       "TYPE;LIBRARY;OPTIONS;CONNECTION, e.g. \"pcm;audlinux.so;;file:demo_1.wav\"\n"},
      {"a language that is not installed",
       {"init-recognizer", "demo", "demo01", "toy", "pcm;audlinux.so;;null", ";", "load-language",
        "demo", "demo01", "toy", "fr_FR"},
       "reply: TQ_LOAD_LANGUAGE_REPLY rc: 103 ",
       "Load_Language: refused language 'fr_FR' for user 'demo' (enrollment 'demo01', task "
       "'toy'): no such language is installed; that enrollment loads 'en_US'"},
      {"an option a switch does not take",
       {"init-recognizer", "demo", "demo01", "toy", enroll_demo_1, ";", "set-binary",
        "TQ_AUDIO_SOURCE", "SD:Input_File=demo_2.wav,loud"},
       "reply: TQ_SET_BINARY_REPLY rc: 1 ",
       "PAP_Direct::Set_Audio_Source: refused option 'loud' of input 'demo_2.wav': a switch "
       "takes realtime, then-silence and prompt=MS, each once, as a file: source does\n"},
  };
  ExpectRefusals(cases);
  EXPECT_TRUE(Has(Cli({"enrollids", "carol"}).out, "status 109 (complete"))
      << "the refused starts left the enrollment as add-enrollid made it";

  // After a refused switch the enrollment's next sentence is not the old
  // file again; a good switch records again, and takes a file source's
  // options.
  const std::string lines =
      "init-enrollment carol c1 recorded \"" + enroll_demo_1 +
      "\"\n"
      "set-utterance 2\n"
      "set-binary TQ_AUDIO_SOURCE SD:Input_File=nothere.wav\n"
      "mic-on\n"
      "set-binary TQ_AUDIO_SOURCE SD:Input_File=demo_2.wav,prompt=100,realtime\n"
      "mic-on\n"
      "wait 10 TQ_UTTERANCE_COMPLETED\n";
  const CliRun switched =
      tqcli_run::RunCli({"--run", engine_.run_dir(), "--services", "0x203", "-"}, "", &lines);
  EXPECT_TRUE(Has(switched.out, "reply: TQ_MIC_ON_REPLY rc: 10 (TQ_RC_BAD_AUDIO)")) << switched.out;
  EXPECT_TRUE(Has(switched.out, Pointer())) << switched.out;
  EXPECT_TRUE(Has(TraceStream(),
                  "Mic_On: refused sentence 2 of enrollment 'c1': the last switch of the input "
                  "file was refused, so the device still reads the file before it; switch to "
                  "this sentence's file (set-binary TQ_AUDIO_SOURCE SD:Input_File=NAME), then "
                  "mic-on\n"))
      << TraceStream();
  const std::size_t taken = switched.out.find("reply: TQ_SET_BINARY_REPLY rc: 0 ");
  ASSERT_NE(taken, std::string::npos) << switched.out;
  EXPECT_TRUE(Has(switched.out.substr(taken), "reply: TQ_MIC_ON_REPLY rc: 0 ")) << switched.out;
  EXPECT_TRUE(Has(switched.out, "message: TQ_UTTERANCE_COMPLETED")) << switched.out;
}

// A damaged enrollment file in each form a careless hand leaves it, an
// enrollment the user does not have, and a recognizer with no task and
// none by default: the codes stay those of the requests, and the trace
// stream says which file or id is at fault. The repaired enrollment starts.
TEST_F(NewcomerRefusals, ADamagedOrMissingEnrollmentOrTaskIsNamed) {
  ASSERT_NO_FATAL_FAILURE(AddCarol());
  const std::string eid = engine_.tree().user_dir("carol") + "/c1.eid";
  const std::string stored_eid = fixtures::ReadFile(eid);
  const std::string null_audio = "pcm;audlinux.so;;null";
  std::string random_bytes;
  for (unsigned i = 0, x = 12345; i < 300; ++i, x = x * 1103515245u + 12345u)
    random_bytes += static_cast<char>(x >> 16);
  const struct {
    const char* form;
    std::function<bool()> make;
    const char* why;
  } forms[] = {
      {"a FIFO", [&] { return ::mkfifo(eid.c_str(), 0644) == 0; }, "it is a FIFO"},
      {"a directory", [&] { return ::mkdir(eid.c_str(), 0755) == 0; }, "it is a directory"},
      {"empty", [&] { return fixtures::WriteFile(eid, ""); }, "it is empty"},
      {"random bytes", [&] { return fixtures::WriteFile(eid, random_bytes); },
       "it names no language (no 'Language' in stanza 'Enroll')"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    std::filesystem::remove_all(eid);
    ASSERT_TRUE(f.make());
    const std::string damaged = "its enrollment file " + eid + " is damaged: " + f.why + "\n";
    ExpectRefusals({
        {"a recognizer on it",
         {"init-recognizer", "carol", "c1", "toy", null_audio},
         "reply: TQ_INIT_RECOGNIZER_REPLY rc: 93 ",
         "CheckInitRequest: refused enrollment 'c1' of user 'carol': " + damaged},
        {"an enrollment of it",
         {"init-enrollment", "carol", "c1", "recorded", null_audio},
         "reply: TQ_INIT_ENROLLMENT_REPLY rc: 1 ",
         "Init_Enrollment: refused the enrollment of user 'carol': enrollment 'c1': " + damaged},
    });
  }
  std::filesystem::remove_all(eid);
  ASSERT_TRUE(fixtures::WriteFile(eid, stored_eid));

  ExpectRefusals({
      {"an enrollment the user does not have",
       {"init-enrollment", "carol", "n9", "recorded", null_audio},
       "reply: TQ_INIT_ENROLLMENT_REPLY rc: 1 ",
       "Init_Enrollment: refused the enrollment of user 'carol': the user has no enrollment "
       "'n9' (tqcli enrollids carol lists them; add-enrollid adds one)\n"},
      {"a recognizer with no task and none by default",
       {"init-recognizer", "carol", "c1", "", null_audio},
       "reply: TQ_INIT_RECOGNIZER_REPLY rc: 93 ",
       "Init_Recognizer: refused the session of user 'carol': no task named, and the user has "
       "no default task; name one, or set one (e.g. tqcli set-default carol task TASK)\n"},
  });
  // A recognizer on an enrollment the user lacks answers 91, whose name
  // says what is wrong; the trace stream says which.
  const CliRun unknown = Cli({"init-recognizer", "carol", "n9", "toy", null_audio});
  EXPECT_TRUE(Has(unknown.out, "reply: TQ_INIT_RECOGNIZER_REPLY rc: 91 ")) << unknown.out;
  EXPECT_TRUE(Has(TraceStream(),
                  "CheckInitRequest: refused enrollment 'n9' of user 'carol': the "
                  "user has no such enrollment (tqcli enrollids carol lists them)\n"))
      << TraceStream();
  // Repaired, with a task: it starts.
  const CliRun started = Cli({"init-recognizer", "carol", "c1", "toy", null_audio});
  EXPECT_EQ(started.status, 0) << started.out;
}

// While a recognizer runs for the demo user, held by its first client: a
// second client that takes the user lock, and another user's enrollment.
TEST_F(NewcomerRefusals, StartsBesideARunningRecognizerNameItsCause) {
  ASSERT_NO_FATAL_FAILURE(AddCarol());
  ASSERT_EQ(Cli({"set-default", "carol", "task", "toy"}).status, 0);
  std::unique_ptr<LibraryClient> running = DemoRecognizer(kRunningAppid, "pcm;audlinux.so;;null");
  ASSERT_NE(running, nullptr);
  const std::string lock_held =
      "Init_Recognizer: refused the recognizer of user 'demo': another client holds the "
      "user's lock (a running recognizer's first client does), and lock override 0 fails "
      "while it is held; a client joining the running recognizer takes no lock (lock override "
      "-1), any other override breaks the lock\n";
  const std::vector<Case> cases = {
      {"a join with the running ids that takes the user lock",
       {"init-recognizer", "demo", "demo01", "toy", "pcm;audlinux.so;;null"},
       "reply: TQ_INIT_RECOGNIZER_REPLY rc: 97 ",
       lock_held},
      {"a join with no ids that takes the user lock",
       {"init-recognizer", "", "", "", "pcm;audlinux.so;;null"},
       "reply: TQ_INIT_RECOGNIZER_REPLY rc: 97 ",
       lock_held},
      {"another user's enrollment",
       {"init-enrollment", "carol", "c1", "recorded", "pcm;audlinux.so;;file:demo_1.wav"},
       "reply: TQ_INIT_ENROLLMENT_REPLY rc: 30 ",
       "Init_Enrollment: refused the enrollment of user 'carol': the running session is user "
       "'demo''s (enrollment 'demo01', task 'toy')"},
  };
  ExpectRefusals(cases);
  // What the trace line says to do: no lock, and the client joins.
  const CliRun joined = Cli({"init-recognizer", "", "", "", "pcm;audlinux.so;;null", "-1"});
  EXPECT_EQ(joined.status, 0) << joined.out;
  EXPECT_TRUE(Has(joined.out, "user: demo enrollid: demo01\n")) << joined.out;
}

// The client as a newcomer drives it: the address as the engine's start
// prints it, a bad line of standard input named by its number, and an
// engine killed without stopping said to be gone, not unreachable.
TEST_F(NewcomerRefusals, TheClientTakesTheBannersAddressNamesBadLinesAndAGoneEngine) {
  const CliRun by_banner =
      tqcli_run::RunCli({"--address", "127.0.0.1:" + std::to_string(engine_.port()), "users"});
  EXPECT_EQ(by_banner.status, 0) << by_banner.out;
  EXPECT_TRUE(Has(by_banner.out, "user: demo")) << by_banner.out;

  const std::string input = "users\n# a comment\n\nuser-size demo extra words\nusers\n";
  const CliRun bad_line = tqcli_run::RunCli({"--run", engine_.run_dir(), "-"}, "", &input);
  EXPECT_EQ(bad_line.status, 2) << bad_line.out;
  EXPECT_TRUE(Has(bad_line.out,
                  "tqcli: user-size takes USER\ntqcli: at line 4 of standard input: user-size "
                  "demo extra words\n"))
      << bad_line.out;
  EXPECT_EQ(bad_line.out.find("reply: TQ_QUERY_USERS_REPLY"),
            bad_line.out.rfind("reply: TQ_QUERY_USERS_REPLY"))
      << "nothing after the bad line: " << bad_line.out;

  ASSERT_TRUE(engine_.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(engine_.WaitExit(10000, &status));
  const CliRun gone = tqcli_run::RunCli({"--run", engine_.run_dir(), "users"});
  EXPECT_EQ(gone.status, 3) << gone.out;
  EXPECT_TRUE(Has(gone.out, "tqcli: no engine runs in '" + engine_.run_dir() +
                                "': the engine that last ran there (on port " +
                                std::to_string(engine_.port()) + "@localhost) is gone"))
      << gone.out;
  EXPECT_FALSE(Has(gone.out, "cannot attach")) << gone.out;
}

}  // namespace newcomer_refusals_e2e_test

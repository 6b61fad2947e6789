// Refusals whose reply carries only a code: the engine writes one line
// naming the file and the cause to its trace stream (the run directory's
// engine.log), and tqcli names that file after the reply. A session that did
// not open prints no empty fields.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "acoustic_fixture/wav_writer.h"
#include "engine_test_base.h"
#include "tqcli_run.h"

namespace refusal_log_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

class RefusalLog : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
    ASSERT_TRUE(acoustic_fixture::WriteWav(Audio("r16k.wav"), std::vector<int16_t>(1600), 16000));
  }
  std::string TraceStream() { return fixtures::ReadFile(engine_.run_dir() + "/engine.log"); }
  std::string Audio(const std::string& name) { return engine_.run_dir() + "/audio/" + name; }
  std::string Pointer() {
    return "tqcli: the engine says why in its trace stream: " + engine_.run_dir() + "/engine.log\n";
  }
  static std::vector<std::string> Recognizer(const std::string& run, const std::string& audio,
                                             const std::vector<std::string>& then) {
    std::vector<std::string> args = {"--run", run, "--services", "0x203", "init-recognizer",
                                     "demo", "demo01", "toy", "pcm;audlinux.so;;" + audio};
    args.insert(args.end(), then.begin(), then.end());
    return args;
  }
};

// Each refusal: the reply's code as the engine gives it, one line of the
// trace stream with the file and the cause, and tqcli's pointer to it.
TEST_F(RefusalLog, EachRefusalIsExplainedInTheTraceStreamAndTqcliNamesIt) {
  const std::string run = engine_.run_dir();
  const std::string archives = engine_.base() + "/archives";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string reply;
    std::string logged;
  } cases[] = {
      {"a switch to a file at another rate",
       Recognizer(run, "file:demo_1.wav",
                  {";", "set-binary", "TQ_AUDIO_SOURCE", "SD:Input_File=r16k.wav"}),
       "reply: TQ_SET_BINARY_REPLY rc: 1 ",
       "audlinux: refused input '" + Audio("r16k.wav") +
           "': its rate is 16000 Hz, the front end's 22050 Hz\n"},
      {"a switch of a session opened on null",
       Recognizer(run, "null", {";", "set-binary", "TQ_AUDIO_SOURCE", "SD:Input_File=demo_1.wav"}),
       "reply: TQ_SET_BINARY_REPLY rc: 1 ",
       "audlinux: refused input '" + Audio("demo_1.wav") +
           "': the session records from null, not a file; open a session on file:NAME to "
           "switch files\n"},
      {"a session on a file at another rate", Recognizer(run, "file:r16k.wav", {}),
       "reply: TQ_INIT_RECOGNIZER_REPLY rc: 10 ",
       "audlinux: refused input '" + Audio("r16k.wav") +
           "': its rate is 16000 Hz, the front end's 22050 Hz\n"},
      {"a session on a file that is not there", Recognizer(run, "file:nothere.wav", {}),
       "reply: TQ_INIT_RECOGNIZER_REPLY rc: 10 ",
       "PAP_Direct::Audio_Connect: refused input 'nothere.wav': No such file or directory\n"},
      {"a restore before any save made the archive directory",
       {"--run", run, "restore-user", "bob", "nothere.arc"},
       "reply: TQ_RESTORE_SPEECH_USER_REPLY rc: 62 ",
       "ExtractArchive: refused archive 'nothere.arc': the archive directory " + archives +
           " cannot be read: No such file or directory\n"},
      {"a save the archive directory cannot take",
       {"--run", run, "save-user", "demo", "../outside.arc"},
       "reply: TQ_SAVE_SPEECH_USER_REPLY rc: 62 ",
       "CreateArchive: refused archive '../outside.arc': not inside the archive directory " +
           archives + "\n"},
      {"a restore of an archive that is not there",
       {"--run", run, "restore-user", "bob", "nothere.arc"},
       "reply: TQ_RESTORE_SPEECH_USER_REPLY rc: 62 ",
       "ExtractArchive: refused archive '" + archives +
           "/nothere.arc': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun got = tqcli_run::RunCli(c.args);
    EXPECT_EQ(got.status, 1) << got.out;
    EXPECT_TRUE(Has(got.out, c.reply)) << got.out;
    EXPECT_TRUE(Has(got.out, Pointer())) << got.out;
    const std::string said = TraceStream();
    EXPECT_TRUE(Has(said, c.logged)) << said;
  }
  // A damaged archive: every refusal of a restore is explained, not only
  // those of its path.
  ASSERT_TRUE(fixtures::WriteFile(archives + "/short.arc", "VEVO"));
  const CliRun damaged = tqcli_run::RunCli({"--run", run, "restore-user", "bob", "short.arc"});
  EXPECT_EQ(damaged.status, 1) << damaged.out;
  EXPECT_TRUE(Has(damaged.out, "reply: TQ_RESTORE_SPEECH_USER_REPLY rc: 64 ")) << damaged.out;
  EXPECT_TRUE(Has(damaged.out, Pointer())) << damaged.out;
  EXPECT_TRUE(Has(TraceStream(), "ExtractArchive: refused archive '" + archives +
                                     "/short.arc': shorter than an archive header\n"))
      << TraceStream();

  // The README quotes the pointer and the null session's line as printed.
  const std::string readme = fixtures::ReadFile(README_PATH);
  EXPECT_TRUE(Has(readme, "`tqcli: the engine says why in its trace stream: "
                          "build/demo-run/run/engine.log`"));
  EXPECT_TRUE(Has(readme, "`audlinux: refused input '.../mine.wav': the session records from "
                          "null, not a file; ...`"));
}

// A grammar file that cannot be used: define-grammar answers 83 and the
// trace stream names the file and the cause; nothing of the name is left, so
// enable finds nothing and a good grammar then takes the name and enables.
TEST_F(RefusalLog, AnUnusableGrammarFileIsRefusedAndLeavesTheNameFree) {
  const std::string run = engine_.run_dir();
  ASSERT_EQ(::mkdir((run + "/adir").c_str(), 0755), 0);
  ASSERT_TRUE(fixtures::WriteFile(run + "/empty.fsg", ""));
  ASSERT_TRUE(fixtures::WriteFile(run + "/garbage.fsg", std::string(200, 'x')));
  ASSERT_TRUE(fixtures::WriteFile(run + "/order.bnf", "<<order>> = bad cab .\n"));
  const CliRun compiled =
      tqcli_run::RunProgram(GRAMMARC_PATH, {"-o", run + "/order.fsg", run + "/order.bnf"});
  ASSERT_EQ(compiled.status, 0) << compiled.out;
  const struct {
    const char* file;
    const char* cause;
  } cases[] = {
      {"nothere.fsg", "it does not exist"},
      {"adir", "it is a directory"},
      {"empty.fsg", "it cannot be mapped (empty or unreadable)"},
      {"garbage.fsg", "it holds no usable grammar data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const CliRun got = tqcli_run::RunCli(
        Recognizer(run, "null",
                   {";", "define-grammar", "order", c.file, ";", "enable", "order", ";",
                    "define-grammar", "order", "order.fsg", ";", "enable", "order"}));
    EXPECT_EQ(got.status, 1) << got.out;
    std::size_t at = 0;
    for (const char* reply :
         {"reply: TQ_DEFINE_GRAMMAR_REPLY rc: 83 ", "reply: TQ_ENABLE_VOCAB_REPLY rc: 83 ",
          "reply: TQ_DEFINE_GRAMMAR_REPLY rc: 0 ", "reply: TQ_ENABLE_VOCAB_REPLY rc: 0 "}) {
      at = got.out.find(reply, at);
      ASSERT_NE(at, std::string::npos) << reply << " in order in\n" << got.out;
    }
    const std::string said = TraceStream();
    EXPECT_TRUE(Has(said, std::string("DC_Vocab::DefineGrammar: refused grammar file '") + c.file +
                              "': " + c.cause + "\n"))
        << said;
  }
  // The good grammar is refused by nobody.
  EXPECT_FALSE(Has(TraceStream(), "'order.fsg'")) << TraceStream();
}

// A session that did not open: its reply line, the pointer, and none of
// the fields an opened session prints (all empty here).
TEST_F(RefusalLog, ARefusedSessionPrintsNoEmptyFields) {
  const CliRun got = tqcli_run::RunCli(Recognizer(engine_.run_dir(), "file:r16k.wav", {}));
  EXPECT_EQ(got.status, 1) << got.out;
  EXPECT_TRUE(Has(got.out, "reply: TQ_INIT_RECOGNIZER_REPLY rc: 10 (TQ_RC_BAD_AUDIO)")) << got.out;
  for (const char* field : {"session:", "user:", "enrollid:", "task:", "language:"})
    EXPECT_FALSE(Has(got.out, field)) << field << " in\n" << got.out;
  // An opened session prints them.
  const CliRun opened = tqcli_run::RunCli(Recognizer(engine_.run_dir(), "null", {}));
  EXPECT_EQ(opened.status, 0) << opened.out;
  EXPECT_TRUE(Has(opened.out, "user: demo enrollid: demo01\ntask: toy\n")) << opened.out;
  EXPECT_FALSE(Has(opened.out, "tqcli: the engine says why")) << opened.out;
}

// A refusal whose reason the engine does not write gets no pointer; an
// engine reached by its address has its trace stream named without a path.
TEST_F(RefusalLog, ThePointerComesOnlyWhereTheEngineWroteWhy) {
  const CliRun unknown_user = tqcli_run::RunCli(
      {"--run", engine_.run_dir(), "--services", "0x203", "init-recognizer", "nobody"});
  EXPECT_EQ(unknown_user.status, 1) << unknown_user.out;
  EXPECT_FALSE(Has(unknown_user.out, "tqcli: the engine says why")) << unknown_user.out;

  const CliRun by_address = tqcli_run::RunCli(
      {"--address", std::to_string(engine_.port()) + "@localhost", "restore-user", "bob",
       "nothere.arc"});
  EXPECT_EQ(by_address.status, 1) << by_address.out;
  EXPECT_TRUE(Has(by_address.out,
                  "tqcli: the engine says why in its trace stream, engine.log in its run "
                  "directory\n"))
      << by_address.out;
}

}  // namespace refusal_log_e2e_test

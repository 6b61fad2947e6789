#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "tqcli_run.h"

// The README's examples run as written, against a demo tree: a person who
// reads them gets what they say.
namespace readme_example_e2e_test {

using tqcli_run::Has;

// The first "```sh" block after the text heading (a heading line, or the
// words that lead to the block), without its fences; empty when there is
// none.
std::string ShellBlock(const std::string& text, const std::string& heading) {
  const std::size_t at = text.find(heading);
  if (at == std::string::npos) return "";
  const std::size_t open = text.find("```sh\n", at);
  if (open == std::string::npos) return "";
  const std::size_t body = open + 6;
  const std::size_t close = text.find("\n```", body);
  return close == std::string::npos ? "" : text.substr(body, close - body + 1);
}

// Each of said found in out, one after another; where the last ended (a
// failure for each one missing).
std::size_t SaidInOrder(const std::string& out, std::initializer_list<const char*> said) {
  std::size_t at = 0;
  for (const char* one : said) {
    const std::size_t found = out.find(one, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << one;
    if (found != std::string::npos) at = found + 1;
  }
  return at;
}

// The programs scripts/demo.sh builds, as its list names them (paths under
// build/release).
std::vector<std::string> DemoPrograms() {
  std::vector<std::string> programs;
  std::istringstream lines(fixtures::ReadFile(DEMO_PROGRAMS));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string target, program;
    if (!(words >> target) || target[0] == '#') continue;
    if (words >> program) programs.push_back(program);
  }
  return programs;
}

class ReadmeExample : public EngineTest {
 protected:
  // A directory laid out as the project after the demo's build and run:
  // build/release holds exactly the programs scripts/demo.sh builds, and
  // build/demo-run is the test's tree.
  std::string ProjectLikeDirectory() {
    const std::string root = engine_.base() + "/project";
    for (const std::string& program : DemoPrograms()) {
      const std::string to = root + "/build/release/" + program;
      if (std::system(("mkdir -p '" + to.substr(0, to.rfind('/')) + "'").c_str()) != 0) return "";
      if (::symlink((std::string(BUILD_DIR) + "/" + program).c_str(), to.c_str()) != 0) return "";
    }
    if (::symlink(engine_.base().c_str(), (root + "/build/demo-run").c_str()) != 0) return "";
    return root;
  }

  // The README's block under heading, run by bash from a project-like
  // directory; every line must end with status 0, as the README says.
  void RunBlock(const std::string& heading, tqcli_run::CliRun* run) {
    const std::string block = ShellBlock(fixtures::ReadFile(README_PATH), heading);
    ASSERT_FALSE(block.empty()) << "the README has the example " << heading;
    root_ = ProjectLikeDirectory();
    ASSERT_FALSE(root_.empty());
    const std::string script = engine_.base() + "/example.sh";
    ASSERT_TRUE(fixtures::WriteFile(script, "set -e\n" + block));
    *run = tqcli_run::RunProgram("/bin/bash", {script}, root_);
  }

  // The project-like directory of the last block run.
  std::string root_;
};

TEST_F(ReadmeExample, RecognitionByHandDoesWhatItSays) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  tqcli_run::CliRun run;
  ASSERT_NO_FATAL_FAILURE(RunBlock("### Recognition by hand", &run));
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 0);
  // The demo's command file comes last; its session is the last one that
  // keeps each utterance's files.
  const std::size_t road_at = run.out.rfind("(TQ_SAVE_AUDIO) value: 1");
  ASSERT_NE(road_at, std::string::npos) << "the command file ran";
  const std::string out = run.out.substr(0, road_at);
  const std::string road = run.out.substr(road_at);
  EXPECT_NE(out.find("utterance: 1"), std::string::npos) << "the recording was numbered";
  // The registration told the microphone's state (off, 1), then it went on
  // (0) and off (1), and only then was the recording played back (read at
  // a microphone's pace, so a wait that ends early finds it still on and
  // the playback refused).
  std::size_t step = 0;
  for (const char* said : {"message: TQ_MIC_STATE rc: 0 (TQ_RC_OK)\nmic state: 1\n",
                           "message: TQ_MIC_STATE rc: 0 (TQ_RC_OK)\nmic state: 0\n",
                           "message: TQ_MIC_STATE rc: 0 (TQ_RC_OK)\nmic state: 1\n",
                           "reply: TQ_PLAY_UTTERANCE_REPLY rc: 0 ",
                           "playback of utterance 1: state 100 (started)\n",
                           "playback of utterance 1: state 101 (ended)\n"}) {
    const std::size_t found = out.find(said, step);
    EXPECT_NE(found, std::string::npos) << "in order: " << said;
    if (found != std::string::npos) step = found + 1;
  }
  EXPECT_TRUE(engine_requests::Exists(engine_.run_dir() + "/audio/played.wav"));
  // The added word is listed between its addition and its removal, and
  // gone from the listing after it.
  const std::size_t added = out.find("reply: TQ_ADD_PRONUNCIATION_REPLY rc: 0 ");
  const std::size_t removed = out.find("reply: TQ_REMOVE_PRONUNCIATION_REPLY rc: 0 ");
  ASSERT_NE(added, std::string::npos);
  ASSERT_NE(removed, std::string::npos);
  const std::size_t listed = out.find("pronunciation: bac \n", added);
  EXPECT_LT(listed, removed) << "listed after the addition";
  EXPECT_EQ(out.find("pronunciation: bac", removed), std::string::npos);
  EXPECT_NE(out.find("reply: TQ_QUERY_PRONUNCIATIONS_REPLY", removed), std::string::npos)
      << "listed again after the removal";

  // The command file: the demo's sentences word for word with their tags,
  // the corrected word's alternates, the new word, the playback.
  std::size_t at = 0;
  for (const char* said :
       {"word: bad\ttag 0x10001", "word: cab\ttag 0x10002", "word: a\ttag 0x20001",
        "word: dab\ttag 0x20002", "alternate: cab", "reply: TQ_WORD_CORRECTION_REPLY rc: 0 ",
        "reply: TQ_ADD_PRONUNCIATION_REPLY rc: 0 ", "word: bac\ttag 0x30001",
        "reply: TQ_PLAY_UTTERANCE_REPLY rc: 0 "}) {
    const std::size_t found = road.find(said, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << said;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(road.find("wait: no"), std::string::npos) << "every awaited message came";
  EXPECT_TRUE(engine_requests::Exists(engine_.run_dir() + "/audio/road_played.wav"));
}

// The sentence of one's own: written by acoustic_fixture --say into the
// audio directory and dictated back whole after one next-word. Eight words:
// the decoder sends several in one message, and the README's recipe must
// not wait for a message per word.
TEST_F(ReadmeExample, ASentenceOfYourOwnComesBackWordForWord) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  tqcli_run::CliRun run;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(RunBlock("### A sentence of your own", &run));
  const auto took = std::chrono::steady_clock::now() - started;
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(engine_requests::Exists(engine_.run_dir() + "/audio/mine.wav"));
  std::size_t at = 0;
  for (const char* said :
       {"word: dab\ttag 0x10001", "word: bad\ttag 0x10002", "word: cab\ttag 0x10003",
        "word: a\ttag 0x10004", "word: dab\ttag 0x10005", "word: cab\ttag 0x10006",
        "word: bad\ttag 0x10007", "word: a\ttag 0x10008", "message: TQ_UTTERANCE_COMPLETED"}) {
    const std::size_t found = run.out.find(said, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << said;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(run.out.find("word: ", at), std::string::npos) << "no word after the end";
  EXPECT_EQ(run.out.find("wait: no"), std::string::npos) << "every awaited message came";
  // Nothing waited out a timeout (the file is read at once, not paced).
  EXPECT_LT(took, std::chrono::seconds(10));
  const std::string readme = fixtures::ReadFile(README_PATH);
  EXPECT_TRUE(Has(readme, "dab bad cab a dab cab bad a\n"));
  EXPECT_TRUE(Has(readme, "Dictation delivers\nwords only after `next-word`"));
}

// The same recipe for a sentence longer than its wait, read at its own
// pace: the wait's seconds count from the last message, so the 30 words
// all come (each one right, with its tag) and then the utterance's end.
TEST_F(ReadmeExample, ASentenceOfYourOwnOfAnyLengthAtItsOwnPace) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  const std::vector<std::string> words = {"dab", "bad", "cab", "a",   "dab", "cab", "bad", "a",
                                          "cab", "dab", "bad", "bad", "cab", "a",   "dab", "dab",
                                          "cab", "bad", "a",   "cab", "bad", "dab", "a",   "cab",
                                          "cab", "bad", "dab", "a",   "bad", "cab"};
  std::string said;
  for (const std::string& w : words) said += (said.empty() ? "" : " ") + w;
  std::string block = ShellBlock(fixtures::ReadFile(README_PATH), "### A sentence of your own");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"dab bad cab a dab cab bad a\n", said + "\n"},
        {"file:mine.wav\"", "file:mine.wav,realtime\""}}) {
    const std::size_t at = block.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in\n" << block;
    block.replace(at, from.size(), to);
  }
  const std::string root = ProjectLikeDirectory();
  ASSERT_FALSE(root.empty());
  const std::string script = engine_.base() + "/long.sh";
  ASSERT_TRUE(fixtures::WriteFile(script, "set -e\n" + block));
  const auto started = std::chrono::steady_clock::now();
  const tqcli_run::CliRun run = tqcli_run::RunProgram("/bin/bash", {script}, root);
  const auto took = std::chrono::steady_clock::now() - started;
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 0);
  EXPECT_GT(took, std::chrono::seconds(10)) << "longer than the wait's 10 s";
  std::size_t at = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "0x%zX", 0x10001 + i);
    const std::string line = "word: " + words[i] + "\ttag " + tag + "\n";
    const std::size_t found = run.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << line;
    if (found != std::string::npos) at = found;
  }
  EXPECT_TRUE(Has(run.out.substr(at), "message: TQ_UTTERANCE_COMPLETED"));
  EXPECT_EQ(run.out.find("wait: no"), std::string::npos);
}

// The enrollment recipe, for a user of one's own given a default task:
// four sentences recorded and kept, a training that ends complete, and the
// trained enrollment dictating. A sentence of
// the demo's own script (type c) is not kept, and the trace stream says
// so, where the kept script's sentences get no such line.
TEST_F(ReadmeExample, EnrollingAndTrainingWorksAsWritten) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  tqcli_run::CliRun run;
  ASSERT_NO_FATAL_FAILURE(RunBlock("### Enrolling and training", &run));
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 0);
  const std::size_t at = SaidInOrder(
      run.out,
      {"reply: TQ_ADD_ENROLLID_REPLY rc: 0 ", "item: 2 (task) value: toy",
       "reply: TQ_INIT_ENROLLMENT_REPLY rc: 0 ", "message: TQ_UTTERANCE_COMPLETED",
       "message: TQ_UTTERANCE_COMPLETED", "message: TQ_UTTERANCE_COMPLETED",
       "message: TQ_UTTERANCE_COMPLETED", "reply: TQ_TERMINATE_ENROLLMENT_REPLY rc: 0 ",
       "enrollid: c1\tlanguage en_US\talphabet R\tdescription my voice\tscript recorded"
       "\tstatus 109 (complete",
       "user: carol enrollid: c1\n", "word: dab\ttag 0x10001\n", "word: bad\ttag 0x10002\n",
       "word: cab\ttag 0x10003\n", "message: TQ_UTTERANCE_COMPLETED"});
  EXPECT_EQ(run.out.find("word: ", at), std::string::npos) << "no word after the end";
  EXPECT_EQ(run.out.find("wait: no"), std::string::npos);
  const std::string trained = fixtures::ReadFile(engine_.run_dir() + "/train.log");
  EXPECT_TRUE(Has(trained, "4 sentences, complete")) << trained;
  const std::string log = engine_.run_dir() + "/engine.log";
  EXPECT_FALSE(Has(fixtures::ReadFile(log), "recorded but not kept"));

  const tqcli_run::CliRun unkept = tqcli_run::RunCli(
      {"--run", engine_.run_dir(), "--services", "0x203", "init-enrollment", "demo", "demo01",
       "demo", "pcm;audlinux.so;;file:demo_1.wav", ";", "set-utterance", "1", ";", "mic-on", ";",
       "wait", "10", "TQ_UTTERANCE_COMPLETED"});
  EXPECT_EQ(unkept.status, 0) << unkept.out;
  EXPECT_TRUE(Has(fixtures::ReadFile(log),
                  "Mic_On: sentence 1 of enrollment 'demo01' is recorded but not kept: script "
                  "'demo' is of a type that keeps no recordings for training"))
      << fixtures::ReadFile(log);
}

// The grammar of one's own: written, compiled, its parse shown with the
// grammar's tags, defined and enabled; the demo's first sentence comes
// back as the grammar's phrase, word for word with the engine's tags.
TEST_F(ReadmeExample, AGrammarOfYourOwnHearsItsSentence) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  tqcli_run::CliRun run;
  ASSERT_NO_FATAL_FAILURE(RunBlock("### A grammar of your own", &run));
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 0);
  const std::size_t at = SaidInOrder(
      run.out,
      {"parse 0 (0.111397)  bad:\"$=1\" cab:\"$=2\"\n", "reply: TQ_DEFINE_GRAMMAR_REPLY rc: 0 ",
       "reply: TQ_ENABLE_VOCAB_REPLY rc: 0 ", "message: TQ_RECOGNIZED_PHRASE rc: 0 ",
       "word: bad\ttag 0x10001\n", "word: cab\ttag 0x10002\n", "message: TQ_UTTERANCE_COMPLETED"});
  EXPECT_EQ(run.out.find("word: ", at), std::string::npos) << "no word after the end";
  const std::string readme = fixtures::ReadFile(README_PATH);
  EXPECT_TRUE(Has(readme, "`grammarc -print` prints `parse 0 (0.111397)  bad:\"$=1\" cab:\"$=2\"`"));

  // The grammar's other commands the README names, on the file it compiled:
  // every sentence with its tags, a parse asked for translations (this
  // grammar has tags: the parse comes with them) and words it does not take.
  const std::string grammarc = root_ + "/build/release/tools/grammarc";
  const std::string fsg = "build/demo-run/run/order.fsg";
  ASSERT_TRUE(Has(readme, "`grammarc\n-enumerate -t -a $R/order.fsg` lists every sentence"));
  const tqcli_run::CliRun all = tqcli_run::RunProgram(grammarc.c_str(),
                                                      {"-enumerate", "-t", "-a", fsg}, root_);
  EXPECT_EQ(all.status, 0) << all.out;
  for (const char* sentence : {"bad:\"$=1\" bad:\"$=1\"", "bad:\"$=1\" cab:\"$=2\"",
                               "dab:\"$=3\" dab:\"$=3\""})
    EXPECT_TRUE(Has(all.out, sentence)) << sentence << " in " << all.out;
  const tqcli_run::CliRun tags =
      tqcli_run::RunProgram(grammarc.c_str(), {"-print", "-t", fsg, "dab", "dab"}, root_);
  EXPECT_EQ(tags.status, 0) << tags.out;
  EXPECT_TRUE(Has(tags.out, "parse 0 (0.111397)  dab:\"$=3\" dab:\"$=3\"\n")) << tags.out;
  const tqcli_run::CliRun none =
      tqcli_run::RunProgram(grammarc.c_str(), {"-print", fsg, "dab"}, root_);
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_TRUE(Has(none.out, "grammarc: no parse")) << none.out;
}

// The user data work by hand, as the README writes it: a user added, given
// an item, sized, archived, removed and restored, each line ending 0.
TEST_F(ReadmeExample, TheUserDataWorkDoesWhatItSays) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  tqcli_run::CliRun run;
  ASSERT_NO_FATAL_FAILURE(RunBlock("Against the demo\nengine:", &run));
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 0);
  SaidInOrder(run.out,
              {"reply: TQ_ADD_USER_REPLY rc: 0 ", "item: team value: blue\n",
               "reply: TQ_SAVE_SPEECH_USER_REPLY rc: 0 ", "reply: TQ_REMOVE_USER_REPLY rc: 0 ",
               "reply: TQ_RESTORE_SPEECH_USER_REPLY rc: 0 "});
  EXPECT_TRUE(engine_requests::Exists(engine_.base() + "/archives/alice.arc"));
}

// The commands the README gives in its text, run from what the demo
// builds: the day code of the extended trace, the labels of a demo WAV,
// the grammar compiler's BNF.
TEST_F(ReadmeExample, ItsOtherCommandsRunFromWhatTheDemoBuilds) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  const std::string root = ProjectLikeDirectory();
  ASSERT_FALSE(root.empty());
  const std::string readme = fixtures::ReadFile(README_PATH);
  struct Case {
    const char* said;  // in the README
    std::vector<std::string> command;
    const char* printed;
  } cases[] = {
      {"`build/release/tools/trace_day_code build/demo-run/engine.cfg`",
       {"build/release/tools/trace_day_code", "build/demo-run/engine.cfg"},
       ""},
      {"`acoustic_fixture --labels build/demo-run/ro/langs/en_US/models FILE.wav...`",
       {"build/release/tools/acoustic_fixture/acoustic_fixture", "--labels",
        "build/demo-run/ro/langs/en_US/models", "build/demo-run/run/audio/cab.wav"},
       "cab.wav: X"},
      {"(`grammarc --help` describes the BNF it reads",
       {"build/release/tools/grammarc", "--help"},
       "<<name>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    EXPECT_TRUE(Has(readme, c.said));
    const std::string program = root + "/" + c.command[0];
    const tqcli_run::CliRun run = tqcli_run::RunProgram(
        program.c_str(), std::vector<std::string>(c.command.begin() + 1, c.command.end()), root);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run.out, c.printed)) << run.out;
  }
}

// Every program under build/release that the README or a document it
// links (and theirs) names is one scripts/demo.sh builds, read from the
// list the script builds from; the benchmarks, which the README says the
// demo leaves out, excepted. A directory is named by a program under it.
TEST_F(ReadmeExample, ItNamesOnlyProgramsTheDemoBuilds) {
  const std::vector<std::string> programs = DemoPrograms();
  ASSERT_FALSE(programs.empty());
  const std::string scripts =
      std::string(DEMO_PROGRAMS).substr(0, std::string(DEMO_PROGRAMS).rfind('/'));
  const std::string demo = fixtures::ReadFile(scripts + "/demo.sh");
  EXPECT_TRUE(Has(demo, "done <\"$root/scripts/demo-programs\"")) << "demo.sh builds from the list";
  EXPECT_TRUE(Has(demo, "scripts/build.sh\" release \"${targets[@]}\""));
  const std::string readme_path = README_PATH;
  const std::string project = readme_path.substr(0, readme_path.rfind('/'));
  EXPECT_TRUE(Has(fixtures::ReadFile(readme_path), "(no tests\nor benchmarks"));

  // The README and the documents its links reach, one after another.
  std::vector<std::string> documents = {readme_path};
  std::set<std::string> seen(documents.begin(), documents.end());
  std::set<std::string> named;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const std::string text = fixtures::ReadFile(documents[d]);
    ASSERT_FALSE(text.empty()) << documents[d];
    const std::string dir = documents[d].substr(0, documents[d].rfind('/'));
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      const std::size_t end = text.find_first_of(")#", at + 2);
      const std::string link = text.substr(at + 2, end - at - 2);
      if (link.size() < 3 || link.compare(link.size() - 3, 3, ".md") != 0 ||
          link.find("://") != std::string::npos)
        continue;
      const std::string path = std::filesystem::path(dir + "/" + link).lexically_normal().string();
      if (seen.insert(path).second) documents.push_back(path);
    }
    for (std::size_t at = text.find("build/release/"); at != std::string::npos;
         at = text.find("build/release/", at + 1)) {
      std::size_t end = at + 14;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                   std::strchr("_./-", text[end]) != nullptr))
        ++end;
      std::string name = text.substr(at + 14, end - at - 14);
      while (!name.empty() && (name.back() == '.' || name.back() == '/')) name.pop_back();
      if (!name.empty()) named.insert(name);
    }
  }
  EXPECT_GE(documents.size(), 3u) << "the README links its documents";
  EXPECT_TRUE(named.count("tools/grammarc")) << "the grammar example's compiler is read";
  for (const std::string& name : named) {
    if (name.rfind("bench/", 0) == 0) continue;
    bool built = false;
    for (const std::string& program : programs)
      built = built || program == name || program.rfind(name + "/", 0) == 0;
    EXPECT_TRUE(built) << "build/release/" << name
                       << " is named, and scripts/demo.sh does not build it";
  }
}

// Without a next-word a dictation session gets no words, as the README
// says: the sentence is heard and nothing comes.
TEST_F(ReadmeExample, DictationWithoutNextWordDeliversNoWords) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  const tqcli_run::CliRun run = tqcli_run::RunCli(
      {"--run", engine_.run_dir(), "--services", "0x203", "init-recognizer", "demo", "demo01",
       "toy", "pcm;audlinux.so;;file:demo_1.wav", ";", "enable", "text", ";", "mic-on", ";", "wait",
       "3", "TQ_UTTERANCE_COMPLETED"});
  EXPECT_TRUE(Has(run.out, "utterance: 1")) << run.out;
  EXPECT_FALSE(Has(run.out, "word: ")) << run.out;
  EXPECT_EQ(run.status, 1) << run.out;
}

// The first block starts the demo only: it keeps its terminal, so the
// tests are said to run from another shell, and the two may build at once.
TEST_F(ReadmeExample, TheDemoAndTheTestsAreStartedFromTwoShells) {
  const std::string readme = fixtures::ReadFile(README_PATH);
  const std::size_t demo = readme.find("./scripts/demo.sh     #");
  const std::size_t tests = readme.find("./scripts/test.sh     #");
  ASSERT_NE(demo, std::string::npos);
  ASSERT_NE(tests, std::string::npos);
  const std::string between = readme.substr(demo, tests - demo);
  EXPECT_TRUE(Has(between, "The tests run from another shell")) << between;
  EXPECT_TRUE(Has(between, "```\n")) << "two blocks, not one: " << between;
  EXPECT_TRUE(Has(readme, "The two may be started at once"));
}

// The engine trace opens as the README says: the engine's start, then the
// audio driver's and the decoder's banners.
TEST_F(ReadmeExample, TheTraceOpensWithTheEnginesStart) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  ASSERT_TRUE(engine_.WaitForLog("Decoder - Starting"));
  const std::string trace = engine_.LogText();
  EXPECT_TRUE(Has(trace.substr(0, trace.find('\n')), "Engine Starting")) << trace;
  const std::size_t audio = trace.find("PCM-AP - Starting");
  EXPECT_NE(audio, std::string::npos);
  EXPECT_LT(audio, trace.find("Decoder - Starting"));
  EXPECT_TRUE(Has(fixtures::ReadFile(README_PATH),
                  "opens with the engine's start (\"Engine Starting\":"));
}

// The command files' "wait SECONDS MESSAGE" prints what comes until a
// message of the named type, or says that none came; a message printed
// before, after an earlier request, ends one such wait.
TEST_F(ReadmeExample, AWaitForANamedMessageEndsWithIt) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  const std::string run = engine_.run_dir();
  struct Case {
    std::vector<std::string> requests;
    int status;
    const char* printed;
  } cases[] = {
      // The registration brings the engine's states; the name in any case,
      // without "TQ_".
      {{"set", "TQ_NOTIFY_ENGINE_STATE", "1", ";", "wait", "5", "engine_state"},
       0,
       "message: TQ_ENGINE_STATE"},
      // Each of the four states it brings ends one wait, no more.
      {{"set",
        "TQ_NOTIFY_ENGINE_STATE",
        "1",
        ";",
        "wait",
        "5",
        "TQ_ENGINE_STATE",
        ";",
        "wait",
        "5",
        "TQ_ENGINE_STATE",
        ";",
        "wait",
        "5",
        "TQ_ENGINE_STATE",
        ";",
        "wait",
        "5",
        "TQ_ENGINE_STATE",
        ";",
        "wait",
        "1",
        "TQ_ENGINE_STATE"},
       1,
       "wait: no TQ_ENGINE_STATE came in 1 s"},
      {{"wait", "1", "TQ_RECOGNIZED_WORD"}, 1, "wait: no TQ_RECOGNIZED_WORD came in 1 s"},
      {{"wait", "1", "NO_SUCH_MESSAGE"}, 2, "unknown message 'NO_SUCH_MESSAGE'"},
      {{"wait", "x"}, 2, "bad seconds 'x'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--run", run};
    args.insert(args.end(), c.requests.begin(), c.requests.end());
    const tqcli_run::CliRun got = tqcli_run::RunCli(args);
    SCOPED_TRACE(got.out);
    EXPECT_EQ(got.status, c.status);
    EXPECT_TRUE(tqcli_run::Has(got.out, c.printed));
  }
}

}  // namespace readme_example_e2e_test

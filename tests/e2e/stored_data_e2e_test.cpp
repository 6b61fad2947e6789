// Stored data through the running engine, as a user finds it: an
// enrollment's removal takes all its files and a new one starts from none of
// them, a removal of what a live session uses or of what is not there says
// so, what kills left goes at start-up, save-user writes no archive its
// restore cannot take, and a restore keeps the user directory's mode. The
// kills are made deterministic by planting what each leaves.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "fixtures/held_lock.h"
#include "fixtures/user_tree.h"
#include "protocol/return_codes.h"
#include "tqcli_run.h"

namespace stored_data_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

constexpr int kRecognizerAppid = 0x5601;

// The code of the first reply named reply_name in a tqcli run, -1 when
// there is none.
int ReplyRc(const std::string& out, const std::string& reply_name) {
  const std::string head = "reply: " + reply_name + " rc: ";
  const std::size_t at = out.find(head);
  if (at == std::string::npos) return -1;
  return std::atoi(out.c_str() + at + head.size());
}

// Every code of the replies named reply_name, in order.
std::vector<int> ReplyRcs(const std::string& out, const std::string& reply_name) {
  const std::string head = "reply: " + reply_name + " rc: ";
  std::vector<int> rcs;
  for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1))
    rcs.push_back(std::atoi(out.c_str() + at + head.size()));
  return rcs;
}

bool PlantFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return fixtures::WriteFile(path, bytes);
}

class StoredDataE2E : public EngineTest {
 protected:
  void StartDemo() {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }
  // tqcli with the requests given, ";" between them, on the engine's run
  // directory with every service.
  CliRun Cli(const std::vector<std::string>& requests) {
    std::vector<std::string> args = {"--run", engine_.run_dir(), "--services", "0x203"};
    args.insert(args.end(), requests.begin(), requests.end());
    return tqcli_run::RunCli(args);
  }
  std::string UserDir(const char* user) { return engine_.tree().user_dir(user); }
  std::vector<std::string> UserFiles(const char* user) { return fixtures::Entries(UserDir(user)); }
  // The "Version" the enrollment file of user's enrollment carries.
  std::string NumberOf(const char* user, const char* enrollment) {
    const std::string text = fixtures::ReadFile(UserDir(user) + "/" + enrollment + ".eid");
    const std::size_t at = text.find("\tVersion\t= ");
    return at == std::string::npos ? "" : text.substr(at + 11, 2);
  }
  std::string Trace() { return fixtures::ReadFile(engine_.run_dir() + "/engine.log"); }
};

// A dictation leaves the enrollment's adapted means under its number; the
// removal took the enrollment file and left them, and the next enrollment
// given that number loaded them as its own. Now they go with it, and a
// number whose files lie about (left by an earlier build) is not given out.
TEST_F(StoredDataE2E, ARemovedEnrollmentTakesItsMeansAndANewOneStartsFromNothingItDidNotWrite) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  CliRun run = Cli({"add-user", "eve", "Eve", ";", "add-enrollid", "eve", "e2", "en_US", "second"});
  ASSERT_EQ(ReplyRc(run.out, "TQ_ADD_ENROLLID_REPLY"), 0) << run.out;
  const std::string number = NumberOf("eve", "e2");
  ASSERT_EQ(number.size(), 2u);

  run = Cli({"init-recognizer", "eve", "e2", "toy", "pcm;audlinux.so;;file:demo_1.wav", ";",
             "enable", "text", ";", "mic-on", ";", "wait", "5", "TQ_UTTERANCE_COMPLETED", ";",
             "terminate"});
  ASSERT_EQ(ReplyRc(run.out, "TQ_TERMINATE_RECOGNIZER_REPLY"), 0) << run.out;
  std::string means;
  for (const std::string& name : UserFiles("eve"))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".e" + number) == 0) means = name;
  ASSERT_FALSE(means.empty()) << "no adapted means of number " << number;

  run = Cli({"remove-enrollid", "eve", "e2", ";", "enrollids", "eve"});
  EXPECT_EQ(ReplyRc(run.out, "TQ_REMOVE_ENROLLID_REPLY"), 0) << run.out;
  EXPECT_EQ(UserFiles("eve"), std::vector<std::string>{"eve.uid"});

  // What an earlier build's removal left: the means of that number.
  ASSERT_TRUE(fixtures::WriteFile(UserDir("eve") + "/" + means, "stale means"));
  run = Cli({"add-enrollid", "eve", "e3", "en_US", "third"});
  ASSERT_EQ(ReplyRc(run.out, "TQ_ADD_ENROLLID_REPLY"), 0) << run.out;
  EXPECT_NE(NumberOf("eve", "e3"), number);
  EXPECT_EQ(fixtures::ReadFile(UserDir("eve") + "/" + means), "stale means");
}

// Removals that remove nothing say why; the enrollment a live session runs
// on is refused as a user in use is, and goes once the session has ended.
TEST_F(StoredDataE2E, RemovalsOfWhatIsNotThereOrInUseSayWhy) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  ASSERT_EQ(ReplyRc(Cli({"add-user", "eve"}).out, "TQ_ADD_USER_REPLY"), 0);
  const struct {
    std::vector<std::string> request;
    const char* reply;
    int rc;
  } cases[] = {
      {{"remove-enrollid", "eve", "nosuch"}, "TQ_REMOVE_ENROLLID_REPLY", TQ_RC_BAD_ENROLLID},
      {{"remove-enrollid", "eve", "../demo/demo01"}, "TQ_REMOVE_ENROLLID_REPLY", TQ_RC_BAD_ENROLLID},
      {{"user-size", "nosuch"}, "TQ_QUERY_SPEECH_USER_SIZE_REPLY", TQ_RC_BAD_USERID},
      {{"user-size", ".."}, "TQ_QUERY_SPEECH_USER_SIZE_REPLY", TQ_RC_BAD_USERID},
      {{"user-size", "eve"}, "TQ_QUERY_SPEECH_USER_SIZE_REPLY", TQ_RC_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request[0] + " " + c.request.back());
    const CliRun run = Cli(c.request);
    EXPECT_EQ(ReplyRc(run.out, c.reply), c.rc) << run.out;
  }
  EXPECT_TRUE(std::filesystem::exists(UserDir("demo") + "/demo01.eid"));

  std::unique_ptr<LibraryClient> recognizer =
      DemoRecognizer(kRecognizerAppid, "pcm;audlinux.so;;file:demo_1.wav");
  ASSERT_NE(recognizer, nullptr);
  CliRun run = Cli({"remove-enrollid", "demo", "demo01", ";", "enrollids", "demo"});
  EXPECT_EQ(ReplyRc(run.out, "TQ_REMOVE_ENROLLID_REPLY"), TQ_RC_USERID_BUSY) << run.out;
  EXPECT_TRUE(Has(run.out, "enrollid: demo01")) << run.out;
  EXPECT_TRUE(Has(Trace(), "enrollment 'demo01' of user 'demo' is used by a live session"))
      << Trace();

  ASSERT_TRUE(recognizer->Detach());
  recognizer.reset();
  run = Cli({"remove-enrollid", "demo", "demo01"});
  EXPECT_EQ(ReplyRc(run.out, "TQ_REMOVE_ENROLLID_REPLY"), TQ_RC_OK) << run.out;
  EXPECT_FALSE(std::filesystem::exists(UserDir("demo") + "/demo01.eid"));
}

// What writers killed before their rename left, by this build (hidden and
// no longer held) and by earlier ones (fixed or random names beside the
// file), goes at the next start; a temporary a live writer holds stays.
TEST_F(StoredDataE2E, StartUpRemovesTheTemporariesKilledWritersLeft) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  const std::string demo = UserDir("demo");
  const std::string run_dir = engine_.run_dir();
  const std::vector<std::string> demo_files = fixtures::Entries(demo);
  const std::vector<std::string> left = {
      demo + "/demo01.eid~",           demo + "/a22.eid~",
      demo + "/demo01.eid~cp0badf00d", demo + "/.a22.eid.new-Ab12Cd",
      run_dir + "/locklog.~0badf00d",  run_dir + "/locklog.~12ab34cd",
      run_dir + "/.locklog.new-Ab12Cd",
  };
  for (const std::string& path : left) ASSERT_TRUE(PlantFile(path, "half written")) << path;
  const std::string live = run_dir + "/.locklog.new-Live01";
  ASSERT_TRUE(PlantFile(live, "being written"));
  fixtures::ForeignFlock writer(live);
  ASSERT_TRUE(writer.held());

  StartEngine();
  for (const std::string& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_EQ(fixtures::Entries(demo), demo_files);
  const CliRun run = Cli({"enrollids", "demo"});
  EXPECT_TRUE(Has(run.out, "enrollid: demo01")) << run.out;
  EXPECT_FALSE(Has(run.out, "a22")) << run.out;
}

// A directory or a link in place of the user file: the archive would lack
// it and its own restore would refuse it, losing the user on the way. No
// archive is written and the trace stream says why.
TEST_F(StoredDataE2E, SaveUserWithoutARegularUserFileWritesNoArchiveAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  const std::string archives = engine_.base() + "/archives";
  ASSERT_EQ(ReplyRc(Cli({"add-user", "dir"}).out, "TQ_ADD_USER_REPLY"), 0);
  ASSERT_EQ(ReplyRc(Cli({"add-user", "lnk"}).out, "TQ_ADD_USER_REPLY"), 0);
  const std::string dir_file = UserDir("dir") + "/dir.uid";
  ASSERT_TRUE(std::filesystem::remove(dir_file));
  ASSERT_TRUE(std::filesystem::create_directory(dir_file));
  const std::string lnk_file = UserDir("lnk") + "/lnk.uid";
  ASSERT_TRUE(std::filesystem::remove(lnk_file));
  std::filesystem::create_symlink(UserDir("demo") + "/demo.uid", lnk_file);

  for (const char* user : {"dir", "lnk"}) {
    SCOPED_TRACE(user);
    const std::string archive = std::string(user) + ".arc";
    const CliRun run = Cli({"save-user", user, archive});
    EXPECT_EQ(ReplyRc(run.out, "TQ_SAVE_SPEECH_USER_REPLY"), TQ_RC_SERVER_FILE_READ_ERROR)
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(archives + "/" + archive));
    EXPECT_TRUE(Has(Trace(), "the user file " + UserDir(user) + "/" + user + ".uid" +
                                 " is not a regular file"))
        << Trace();
  }
  EXPECT_THAT(fixtures::Entries(archives), ::testing::IsEmpty());
}

// A restored user directory had the restore's own mode (0775) whatever the
// one it replaced had.
TEST_F(StoredDataE2E, ARestoredUserDirectoryKeepsTheModeOfTheOneItReplaced) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  for (const mode_t mode : {mode_t{0755}, mode_t{0700}, mode_t{0775}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(UserDir("demo").c_str(), mode), 0);
    const CliRun run = Cli({"save-user", "demo", "demo.arc", ";", "restore-user", "demo", "demo.arc"});
    ASSERT_EQ(ReplyRcs(run.out, "TQ_SAVE_SPEECH_USER_REPLY"), std::vector<int>{0}) << run.out;
    ASSERT_EQ(ReplyRcs(run.out, "TQ_RESTORE_SPEECH_USER_REPLY"), std::vector<int>{0}) << run.out;
    struct stat st;
    ASSERT_EQ(::stat(UserDir("demo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

}  // namespace stored_data_e2e_test

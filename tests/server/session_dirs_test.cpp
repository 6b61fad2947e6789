/*
 * Checks how session and enrollment directories are made, emptied and removed, using real files
 * below a temporary directory. The fixture makes run the working directory, where ./<user>/<n> is
 * created, and names trn in SPCH_TRN for enrollment data. The Erase and Release calls take no
 * session: they work on the current one, which a test sets with CurrentSession and gives a path
 * first. Much of the checking is about what must survive, such as files of other types, other
 * sessions' data and whatever a link points at.
 */
#include "server/session_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/scoped_env.h"
#include "fixtures/session_fixtures.h"
#include "fixtures/temp_dir.h"
#include "foundation/sysvars.h"
#include "server/session.h"
#include "server_test_util.h"

namespace {

using fixtures::Entries;
using fixtures::IsDir;

using server_test::CurrentSession;
using server_test::Messages;
using server_test::Text;

// lstat looks at the entry itself, so a link counts as existing even when its target is gone, and
// a removed link is not mistaken for a removed target.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A failed assertion here marks the test as failed but returns only from this helper; the test
// itself goes on.
void Touch(const std::string& path) { ASSERT_TRUE(fixtures::WriteFile(path, "x")) << path; }

// A run directory as working directory and a training directory in SPCH_TRN.
class SessionDirs : public ::testing::Test {
 protected:
  // The working directory has to exist before it can be entered, and run() creates it on the way.
  SessionDirs() : cwd_(run()) {
    env_.Set("SPCH_TRN", trn());
    sysvend();
  }
  // This body runs before the members are destroyed, so the call comes while env_, cwd_ and dir_
  // still exist.
  ~SessionDirs() override { sysvend(); }

  static std::string Make(const std::string& p) {
    std::filesystem::create_directories(p);
    return p;
  }
  std::string run() const { return Make(dir_.path() + "/run"); }
  // Only names the directory, unlike run(), which creates it. That lets a test check that a
  // refused call did not even make the training directory.
  std::string trn() const { return dir_.path() + "/trn"; }

  // Must stay ahead of cwd_: the constructor needs its path to build cwd_, and members are
  // destroyed in reverse, so the temporary directory outlives the use of it as working directory.
  fixtures::TempDir dir_;
  fixtures::ScopedEnv env_;
  fixtures::ScopedCwd cwd_;
  // Each test starts with no current session; one that needs a session puts its own CurrentSession
  // on top.
  CurrentSession none_{nullptr};
};

// A restarted engine numbers past every ./<user>/<n> an earlier run left;
// names that are no number, files and links do not count.
TEST_F(SessionDirs, TheHighestSessionDirectoryNumberIsFoundBelowEveryUser) {
  EXPECT_EQ(Highest_Session_Directory_Number(), 0) << "nothing there";
  Make(run() + "/ann/3");
  Make(run() + "/ann/enroll");
  Make(run() + "/bob/12");
  Make(run() + "/bob/1x");
  Make(run() + "/audio");
  // Were files counted, this 40 would win over the 12 of bob.
  std::ofstream(run() + "/bob/40") << "a file";
  // The 77 can be reached through a link in place of a number, ann/77, and through one in place of
  // a user, carol/77. Following either would give 77 instead of 12.
  Make(dir_.path() + "/elsewhere/77");
  std::filesystem::create_directory_symlink(dir_.path() + "/elsewhere/77", run() + "/ann/77");
  std::filesystem::create_directory_symlink(dir_.path() + "/elsewhere", run() + "/carol");
  EXPECT_EQ(Highest_Session_Directory_Number(), 12);
}

TEST_F(SessionDirs, CreateMakesUserAndSessionDirectoriesAndEmptiesThem) {
  Make(run() + "/ann/3");
  Touch(run() + "/ann/3/1.pcm");
  Touch(run() + "/ann/3/notes.txt");
  char path[64] = "untouched";
  // A directory that is already there is no error: its data files are removed, other files such as
  // notes.txt stay, and the path is written to the buffer.
  ASSERT_EQ(Create_Session_Directory("ann", "3", path, sizeof path), 0);
  EXPECT_STREQ(path, "./ann/3");
  EXPECT_EQ(Entries(run() + "/ann/3"), (std::vector<std::string>{"notes.txt"}));

  ASSERT_EQ(Create_Session_Directory("bob", "enroll", path, sizeof path), 0);
  EXPECT_STREQ(path, "./bob/enroll");
  EXPECT_TRUE(IsDir(run() + "/bob/enroll"));
  struct stat st;
  ASSERT_EQ(::stat((run() + "/bob/enroll").c_str(), &st), 0);
  // Only the owner's bits are compared, since the umask may take away the others.
  EXPECT_EQ(st.st_mode & 0700, 0700u);
}

TEST_F(SessionDirs, CreateRefusesBadIdsAndSmallBuffersBeforeMakingAnything) {
  char path[64] = "untouched";
  // Two of the pairs would lead out of the run directory, both to an x beside it; the others have
  // an empty user and a user with a slash in it.
  for (auto [user, name] : {std::pair{"../x", "3"}, std::pair{"ann", "../../x"}, std::pair{"", "3"},
                            std::pair{"a/b", "3"}}) {
    // A fresh capture for each pair, so that exactly one warning is counted per call.
    fixtures::LogCapture cap;
    EXPECT_EQ(Create_Session_Directory(user, name, path, sizeof path), -1) << user << " " << name;
    EXPECT_EQ(Messages(cap, KDZAE0143W).size(), 1u);
  }
  // "./ann/3" needs eight bytes with its closing zero, so six are too few even though the ids are
  // good.
  char small[6];
  EXPECT_EQ(Create_Session_Directory("ann", "3", small, sizeof small), -1);
  EXPECT_STREQ(path, "untouched");
  // Not even ./ann exists after the call with the small buffer, so the size is checked before the
  // first directory is made.
  EXPECT_TRUE(Entries(run()).empty());
  EXPECT_FALSE(Exists(dir_.path() + "/x"));
}

TEST_F(SessionDirs, CreateFailureIsWarnedAndTraced) {
  Touch(run() + "/ann");  // a file where the user directory belongs
  fixtures::LogCapture cap;
  char path[64];
  EXPECT_EQ(Create_Session_Directory("ann", "3", path, sizeof path), -1);
  auto msgs = Messages(cap, KDZAE0143W);
  ASSERT_EQ(msgs.size(), 1u);
  // The warning names the whole path that was wanted, although it is ./ann that stands in the way.
  EXPECT_NE(msgs[0].find("Create_Session_Directory: Failed to create directory './ann/3'."),
            std::string::npos)
      << msgs[0];
  EXPECT_TRUE(server_test::Traced(cap, "Unable to create session directory: ./ann/3, errno: "));
}

TEST_F(SessionDirs, CleanRemovesTheEightDataTypesOnly) {
  const std::string d = Make(run() + "/s");
  // What counts is the ending after the last dot, so "S2.007.pcm" is data as well.
  const std::vector<std::string> data = {"1.pcm", "1.wav", "1.fes", "1.alt", "1.tag",
                                         "1.cep", "1.ccp", "1.bsf", "2.pcm", "S2.007.pcm"};
  // Near misses: capital letters, another type, a type without a dot, a type in front, and an
  // ending that merely begins with one.
  const std::vector<std::string> kept = {"1.PCM", "1.txt", "ccp", "pcm.1", "x.pcmx"};
  for (const auto& f : data) Touch(d + "/" + f);
  for (const auto& f : kept) Touch(d + "/" + f);
  // A directory stays even when its name ends like data, and cleaning does not go down into it.
  Make(d + "/sub.pcm");
  Touch(d + "/sub.pcm/inner.pcm");
  EXPECT_EQ(Clean_Session_Directory(d.c_str()), 0);
  std::vector<std::string> expect = kept;
  expect.push_back("sub.pcm");
  // The listing is compared in sorted order, so the names have to be sorted again once sub.pcm is
  // added.
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(Entries(d), expect);
  EXPECT_TRUE(Exists(d + "/sub.pcm/inner.pcm"));
}

TEST_F(SessionDirs, CleanRemovesLinksNotWhatTheyPointAt) {
  const std::string d = Make(run() + "/s");
  const std::string outside = dir_.path() + "/precious.pcm";
  Touch(outside);
  ASSERT_EQ(::symlink(outside.c_str(), (d + "/link.pcm").c_str()), 0);
  Clean_Session_Directory(d.c_str());
  EXPECT_FALSE(Exists(d + "/link.pcm"));
  EXPECT_TRUE(Exists(outside));
  // A missing directory and a null path both mean there is nothing to clean, which is success.
  EXPECT_EQ(Clean_Session_Directory((run() + "/missing").c_str()), 0);
  EXPECT_EQ(Clean_Session_Directory(nullptr), 0);
}

TEST_F(SessionDirs, LinksInTheRunDirectoryAreNotFollowed) {
  const std::string outside = Make(dir_.path() + "/outside");
  // The files outside are of types that cleaning removes, so their survival shows that the links
  // were not followed.
  Make(outside + "/3");
  Touch(outside + "/3/1.pcm");
  Touch(outside + "/1.cep");
  ASSERT_EQ(::symlink(outside.c_str(), (run() + "/ann").c_str()), 0);
  Make(run() + "/bob");
  ASSERT_EQ(::symlink((outside + "/3").c_str(), (run() + "/bob/3").c_str()), 0);

  char path[64] = "untouched";
  for (const char* user : {"ann", "bob"}) {
    fixtures::LogCapture cap;
    EXPECT_EQ(Create_Session_Directory(user, "3", path, sizeof path), -1) << user;
    EXPECT_EQ(Messages(cap, KDZAE0143W).size(), 1u);
  }
  // Here the session directory does not exist behind the link either. Had the link been followed,
  // a 4 would turn up in the listing of outside below.
  EXPECT_EQ(Create_Session_Directory("ann", "4", path, sizeof path), -1);
  EXPECT_STREQ(path, "untouched");
  // Cleaning a path that is itself a link returns 0 but removes nothing, whereas creating a
  // session there is an error.
  EXPECT_EQ(Clean_Session_Directory((run() + "/bob/3").c_str()), 0);
  EXPECT_EQ(Clean_Session_Directory((run() + "/ann").c_str()), 0);
  EXPECT_EQ(Entries(outside), (std::vector<std::string>{"1.cep", "3"}));
  EXPECT_EQ(Entries(outside + "/3"), (std::vector<std::string>{"1.pcm"}));
}

TEST_F(SessionDirs, EnrollDirectoriesAreMadeAndSetInTheSession) {
  Session s;
  CurrentSession cur(&s);
  // With 0 as the third argument the fourth is left out of the path, so the 9 appears nowhere.
  ASSERT_EQ(Make_Enroll_Directory("ann", "ann01", 0, 9), 0);
  const std::string e = trn() + "/ann/ann01";
  for (const char* sub : {"cep", "bsf", "tag"}) EXPECT_TRUE(IsDir(e + "/" + sub)) << sub;
  EXPECT_EQ(Text(s.getCepDirectory()), e + "/cep");
  EXPECT_EQ(Text(s.getBsfDirectory()), e + "/bsf");
  EXPECT_EQ(Text(s.getTagDirectory()), e + "/tag");

  // With 4 as the third argument the fourth becomes one more level, ann02/12. The directories in
  // the session are replaced by the new ones.
  ASSERT_EQ(Make_Enroll_Directory("ann", "ann02", 4, 12), 0);
  EXPECT_EQ(Text(s.getCepDirectory()), trn() + "/ann/ann02/12/cep");
  EXPECT_TRUE(IsDir(trn() + "/ann/ann02/12/tag"));
}

TEST_F(SessionDirs, EnrollDirectoryRefusesBadIdsAndReportsFailures) {
  Session s;
  CurrentSession cur(&s);
  for (auto [user, enroll] : {std::pair{"..", "e"}, std::pair{"ann", "../../e"}}) {
    fixtures::LogCapture cap;
    EXPECT_EQ(Make_Enroll_Directory(user, enroll, 0, 0), -1);
    EXPECT_EQ(Messages(cap, KDZAE0143W).size(), 1u);
  }
  EXPECT_FALSE(Exists(trn()));
  // A refused call leaves the session as it was, with no directory set.
  EXPECT_EQ(s.getCepDirectory(), nullptr);

  Make(trn() + "/ann");
  Touch(trn() + "/ann/e1");  // a file where the enrollment directory belongs
  fixtures::LogCapture cap;
  EXPECT_EQ(Make_Enroll_Directory("ann", "e1", 0, 0), -1);
  EXPECT_TRUE(server_test::Traced(
      cap, "Unable to create cep directory: " + trn() + "/ann/e1/cep, errno: "));
  auto msgs = Messages(cap, KDZAE0143W);
  // One warning covers the call, although three directories were wanted; the trace names cep as
  // the one that failed.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find("Make_Enroll_Directory: Failed to create directory"), std::string::npos)
      << msgs[0];
  EXPECT_FALSE(Exists(trn() + "/ann/e1/tag"));
}

TEST_F(SessionDirs, EraseRecognitionFilesRemovesOneUtterance) {
  Session s;
  CurrentSession cur(&s);
  const std::string d = Make(run() + "/ann/3");
  s.setSessionPath(d.c_str());
  for (const char* t : {"pcm", "wav", "cep", "ccp", "fes", "alt", "bsf", "tag"}) {
    Touch(d + "/5." + t);
    Touch(d + "/6." + t);
  }
  Touch(d + "/5.txt");
  EXPECT_EQ(Erase_Recognition_Files(5), 0);
  std::vector<std::string> left = Entries(d);
  // Seventeen files were made, eight for each utterance and 5.txt. The eight of utterance 5 go,
  // which leaves the eight of 6 and the text file.
  EXPECT_EQ(left.size(), 9u);
  EXPECT_TRUE(std::count(left.begin(), left.end(), "5.txt"));
  EXPECT_FALSE(std::count(left.begin(), left.end(), "5.pcm"));
  // Nothing of utterance 5 is left by now, and that is still success.
  EXPECT_EQ(Erase_Recognition_Files(5), 0);
}

TEST_F(SessionDirs, EraseEnrollmentFilesRemovesOneUtterance) {
  Session s;
  CurrentSession cur(&s);
  const std::string d = Make(run() + "/ann/enroll");
  s.Define_Session(1, "en_US", "ann", "ANN7", nullptr, nullptr, nullptr, nullptr, nullptr,
                   d.c_str(), nullptr);
  s.setScriptId("S");
  s.setCepDirectory(Make(trn() + "/cep").c_str());
  s.setBsfDirectory(Make(trn() + "/bsf").c_str());
  s.setTagDirectory(Make(trn() + "/tag").c_str());
  // The number is written in two ways: with three digits as in S7.003 and ANN7.003, and plain as
  // in 3.fes. Erasing 3 has to find both forms and leave the files of 004 alone.
  for (const char* f : {"S7.003", "3.fes", "3.alt", "S7.004"}) Touch(d + "/" + f);
  for (const char* sub : {"cep", "bsf", "tag"}) {
    Touch(trn() + "/" + sub + "/ANN7.003");
    Touch(trn() + "/" + sub + "/ANN7.004");
  }
  EXPECT_EQ(Erase_Enrollment_Files(3), 0);
  EXPECT_EQ(Entries(d), (std::vector<std::string>{"S7.004"}));
  for (const char* sub : {"cep", "bsf", "tag"})
    EXPECT_EQ(Entries(trn() + "/" + sub), (std::vector<std::string>{"ANN7.004"}));
}

TEST_F(SessionDirs, EraseRecognitionSessionRemovesTheDirectory) {
  Session s;
  CurrentSession cur(&s);
  char path[64];
  ASSERT_EQ(Create_Session_Directory("ann", "3", path, sizeof path), 0);
  s.setSessionPath(path);
  Touch(run() + "/ann/3/1.pcm");
  // The data file goes first, then the emptied session directory, then the user directory if
  // nothing else is in it.
  EXPECT_EQ(Erase_Recognition_Session(), 0);
  EXPECT_FALSE(Exists(run() + "/ann/3"));
  // Nothing else is in ./ann: it goes too.
  EXPECT_FALSE(Exists(run() + "/ann"));

  // A directory that still holds other files stays.
  ASSERT_EQ(Create_Session_Directory("ann", "4", path, sizeof path), 0);
  s.setSessionPath(path);
  Touch(run() + "/ann/4/keep.txt");
  // keep.txt is not a data type, so it is not removed and the directory cannot go; the call still
  // returns 0.
  EXPECT_EQ(Erase_Recognition_Session(), 0);
  EXPECT_TRUE(Exists(run() + "/ann/4/keep.txt"));

  Session bare;
  CurrentSession cur2(&bare);
  // A session without a path has nothing to erase, which counts as success.
  EXPECT_EQ(Erase_Recognition_Session(), 0);
}

// A session that ends keeping its data leaves nothing when it has none:
// the empty session directory goes, and ./<user> once empty; a directory
// with data, and ./<user> with another session's directory, stay.
TEST_F(SessionDirs, ReleaseRecognitionSessionRemovesOnlyEmptyDirectories) {
  Session s;
  CurrentSession cur(&s);
  char path[64];
  ASSERT_EQ(Create_Session_Directory("ann", "5", path, sizeof path), 0);
  // Both calls fill the same buffer, so path now holds ./ann/6 and the session works there while
  // ./ann/5 stays empty beside it.
  ASSERT_EQ(Create_Session_Directory("ann", "6", path, sizeof path), 0);
  s.setSessionPath(path);
  Touch(run() + "/ann/6/1.pcm");
  // Unlike erasing, releasing leaves data alone: 1.pcm keeps its directory in place.
  EXPECT_EQ(Release_Recognition_Session(), 0);
  EXPECT_TRUE(Exists(run() + "/ann/6/1.pcm"));

  ASSERT_EQ(Create_Session_Directory("ann", "5", path, sizeof path), 0);
  s.setSessionPath(path);
  // The empty 5 goes, but ./ann stays because 6 is still in it.
  EXPECT_EQ(Release_Recognition_Session(), 0);
  EXPECT_FALSE(Exists(run() + "/ann/5"));
  EXPECT_TRUE(IsDir(run() + "/ann/6"));

  ASSERT_EQ(::unlink((run() + "/ann/6/1.pcm").c_str()), 0);
  ASSERT_EQ(Create_Session_Directory("ann", "6", path, sizeof path), 0);
  s.setSessionPath(path);
  // Now 6 is empty and the last entry of ./ann, so both levels go in one call.
  EXPECT_EQ(Release_Recognition_Session(), 0);
  EXPECT_FALSE(Exists(run() + "/ann"));

  Session bare;
  CurrentSession cur2(&bare);
  EXPECT_EQ(Release_Recognition_Session(), 0);
}

}  // namespace

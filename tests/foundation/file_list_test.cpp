/*
 * Checks a directory lister that returns entries one at a time, filtered by kind and by extension.
 * Open fixes the directory, type and extension pattern, then Next hands out names until it returns
 * -1 and sets the entry to null; Close may be called at any time, even with nothing open. One
 * lister can be opened again without closing it, and each Open starts afresh. The fixture builds a
 * directory of near misses, and results are sorted before comparison because directory order is
 * not fixed.
 */
#include "foundation/file_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

namespace {

// Drains a listing; the order is the directory's, so results are sorted.
std::vector<std::string> Drain(FileList& fl) {
  std::vector<std::string> out;
  // Starts as a non-null dummy, so the null check after the loop proves that Next cleared it, even
  // for an empty listing.
  char* entry = reinterpret_cast<char*>(1);
  while (fl.Next(&entry) == 0) {
    EXPECT_NE(entry, nullptr);
    out.emplace_back(entry);
  }
  EXPECT_EQ(entry, nullptr);
  std::sort(out.begin(), out.end());
  return out;
}

class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"a.eid", "b.EID", ".c.eid", "eid", "x.ei", "a.pal", "b.pol", "c.pl", "d.paal"})
      ASSERT_TRUE(fixtures::WriteFile(dir_.file(f), "x"));
    // Directories that carry the same extension as the files, so only the type can tell them
    // apart.
    ASSERT_EQ(mkdir(dir_.file("d.eid").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file(".hidden.eid").c_str(), 0755), 0);
  }

  std::vector<std::string> List(FileListType type, const char* ext) {
    FileList fl;
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // Open, Drain simply returns an empty list.
    EXPECT_EQ(fl.Open(dir_.path().c_str(), type, ext), 0);
    return Drain(fl);
  }

  std::string Path(const char* name) { return dir_.file(name); }

  fixtures::TempDir dir_;
};

TEST_F(FileListTest, ListsByTypeAndExtension) {
  struct Case {
    FileListType type;
    const char* ext;
    std::vector<std::string> want;
  };
  // Expected names stand in byte order to match Drain's sort, so "b.EID" comes before "b.pol".
  // Extensions compare with case, and "?" takes exactly one character: "p?l" fits "pal" and "pol"
  // but not "pl" or "paal".
  const Case cases[] = {
      {FILELIST_FILES, "eid", {"a.eid"}},
      {FILELIST_FILES, "EID", {"b.EID"}},
      {FILELIST_FILES, "e?d", {"a.eid"}},
      {FILELIST_FILES, "p?l", {"a.pal", "b.pol"}},
      {FILELIST_FILES, "pl", {"c.pl"}},
      {FILELIST_FILES, "ei", {"x.ei"}},
      {FILELIST_FILES, "none", {}},
      {FILELIST_FILES, "*", {"a.eid", "a.pal", "b.EID", "b.pol", "c.pl", "d.paal", "eid", "x.ei"}},
      {FILELIST_SUBDIRS, "*", {"d.eid"}},
      {FILELIST_SUBDIRS, "eid", {"d.eid"}},
      {FILELIST_SUBDIRS, "pal", {}},
      {FILELIST_FULL_PATHS, "eid", {Path("a.eid")}},
      {FILELIST_FULL_PATHS, "p?l", {Path("a.pal"), Path("b.pol")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " ext " + c.ext);
    EXPECT_EQ(List(c.type, c.ext), c.want);
  }
}

TEST_F(FileListTest, SymbolicLinksCountAsWhatTheyPointTo) {
  ASSERT_EQ(symlink(Path("d.eid").c_str(), Path("link.eid").c_str()), 0);
  ASSERT_EQ(symlink(Path("a.eid").c_str(), Path("flink.eid").c_str()), 0);
  // symlink does not need its target to exist. With nothing behind it, the link is neither file
  // nor directory and appears in neither list.
  ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling.eid").c_str()), 0);
  EXPECT_EQ(List(FILELIST_SUBDIRS, "eid"), (std::vector<std::string>{"d.eid", "link.eid"}));
  EXPECT_EQ(List(FILELIST_FILES, "eid"), (std::vector<std::string>{"a.eid", "flink.eid"}));
}

TEST_F(FileListTest, OpenFailsOnMissingDirectoryOrPlainFile) {
  for (const std::string& p : {Path("a.eid"), Path("missing")}) {
    SCOPED_TRACE(p);
    FileList fl;
    EXPECT_EQ(fl.Open(p.c_str(), FILELIST_FILES, "*"), -1);
    // After a failed Open, Next must behave as at the end of a listing and still clear the
    // caller's pointer.
    char* entry = reinterpret_cast<char*>(1);
    EXPECT_EQ(fl.Next(&entry), -1);
    EXPECT_EQ(entry, nullptr);
  }
  FileList fl;
  EXPECT_EQ(fl.Open(nullptr, FILELIST_FILES, "*"), -1);
  EXPECT_EQ(fl.Open(dir_.path().c_str(), FILELIST_FILES, nullptr), -1);
}

TEST_F(FileListTest, NextWithoutOpenAndAfterTheEndKeepsFailing) {
  FileList fl;
  char* entry = reinterpret_cast<char*>(1);
  EXPECT_EQ(fl.Next(&entry), -1);
  EXPECT_EQ(entry, nullptr);
  // Closing a lister that was never opened succeeds, and so does closing it twice.
  EXPECT_EQ(fl.Close(), 0);
  EXPECT_EQ(fl.Close(), 0);

  ASSERT_EQ(fl.Open(dir_.path().c_str(), FILELIST_SUBDIRS, "*"), 0);
  ASSERT_EQ(fl.Next(&entry), 0);
  // The only visible subdirectory, so the first result is known whatever the directory order.
  EXPECT_STREQ(entry, "d.eid");
  for (int i = 0; i < 3; ++i) {
    entry = reinterpret_cast<char*>(1);
    EXPECT_EQ(fl.Next(&entry), -1);
    EXPECT_EQ(entry, nullptr);
  }
}

// Each Open takes its mode from its own type: a lister reused after a
// full-path or subdirectory listing must not keep that mode.
TEST_F(FileListTest, ReopenUsesOnlyTheNewType) {
  FileList fl;
  ASSERT_EQ(fl.Open(dir_.path().c_str(), FILELIST_FULL_PATHS, "eid"), 0);
  EXPECT_EQ(Drain(fl), (std::vector<std::string>{Path("a.eid")}));
  EXPECT_EQ(fl.Close(), 0);
  ASSERT_EQ(fl.Open(dir_.path().c_str(), FILELIST_FILES, "eid"), 0);
  EXPECT_EQ(Drain(fl), (std::vector<std::string>{"a.eid"}));

  // Opened again without Close, unlike the step above, so both ways of reusing a lister are
  // covered.
  ASSERT_EQ(fl.Open(dir_.path().c_str(), FILELIST_SUBDIRS, "eid"), 0);
  EXPECT_EQ(Drain(fl), (std::vector<std::string>{"d.eid"}));
  ASSERT_EQ(fl.Open(dir_.path().c_str(), FILELIST_FILES, "eid"), 0);
  EXPECT_EQ(Drain(fl), (std::vector<std::string>{"a.eid"}));
}

TEST_F(FileListTest, ReopenMidListingStartsOver) {
  FileList fl;
  ASSERT_EQ(fl.Open(dir_.path().c_str(), FILELIST_FILES, "*"), 0);
  char* entry = nullptr;
  ASSERT_EQ(fl.Next(&entry), 0);
  ASSERT_EQ(fl.Open(dir_.path().c_str(), FILELIST_FILES, "*"), 0);
  // Eight is every visible file. Had the second Open carried on from the old position, the entry
  // already read would be missing and the count would be 7.
  EXPECT_EQ(Drain(fl).size(), 8u);
}

TEST_F(FileListTest, DirectoryRemovedAfterOpenEndsTheListing) {
  fixtures::TempDir other;
  std::string sub = other.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  FileList fl;
  ASSERT_EQ(fl.Open(sub.c_str(), FILELIST_FILES, "*"), 0);
  // An open directory can be removed by name while its handle stays valid, so Next has to meet the
  // end of the listing rather than a failed Open.
  ASSERT_EQ(rmdir(sub.c_str()), 0);
  char* entry = reinterpret_cast<char*>(1);
  EXPECT_EQ(fl.Next(&entry), -1);
  EXPECT_EQ(entry, nullptr);
}

}  // namespace

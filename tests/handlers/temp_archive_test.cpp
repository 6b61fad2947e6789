/*
 * Exercises the temporary file an archive is written through and the sweep that clears abandoned
 * ones. TempArchive opens a file under a temporary name; Commit gives it the final name, and
 * destruction without Commit removes it. IsTempArchiveName recognises the temporary form, and
 * Remove_Temp_Archives deletes matching regular files below a directory, returns how many went,
 * and spares one that a live writer holds.
 */
#include "handlers/temp_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"

namespace {

using fixtures::TreeContents;
using fixtures::WriteFile;

TEST(TempArchive, TemporaryNamesAreOnlyThoseTheWriterMakes) {
  for (const char* name : {"a.arc.saving-Ab12Cd", "x.saving-000000", "a b.saving-zzzzzz"})
    EXPECT_TRUE(IsTempArchiveName(name)) << name;
  // Refused here are, among others, a suffix with no stem before it, five or seven trailing
  // characters in place of six, and an underscore among the six.
  for (const char* name : {"a.arc", "a.arc.XXXXXX", ".saving-Ab12Cd", "a.arc.saving-Ab12C",
                           "a.arc.saving-Ab12Cde", "a.arc.saving-Ab_2Cd", "a.arc.saving-", ""})
    EXPECT_FALSE(IsTempArchiveName(name)) << name;
  EXPECT_FALSE(IsTempArchiveName(nullptr));
}

TEST(TempArchive, AnUncommittedArchiveLeavesNothingAndTheTemporaryNameHasTheForm) {
  fixtures::TempDir dir;
  const std::string final_name = dir.file("a.arc");
  {
    TempArchive archive(final_name);
    ASSERT_GE(archive.fd(), 0);
    const std::string temp = archive.temp_path();
    // The form is that of a file name and not of a path, so only the part after the last slash is
    // tested.
    EXPECT_TRUE(IsTempArchiveName(temp.substr(temp.rfind('/') + 1).c_str())) << temp;
  }
  EXPECT_TRUE(TreeContents(dir.path()).empty());
}

// What a writer killed before its rename leaves goes at start-up; nothing
// else: no client's file, no link, nothing a link points at.
TEST(TempArchive, SweepRemovesOnlyTheWritersLeftovers) {
  fixtures::TempDir dir;
  const std::string archives = dir.file("archives");
  const std::string outside = dir.file("outside");
  std::string deep = archives;
  // The loop runs kSweepDepth + 1 times, which puts the deepest file one level past what the sweep
  // enters: a depth of 2 would give d/d/d.
  for (int i = 0; i <= kSweepDepth; ++i) deep += "/d";
  std::filesystem::create_directories(deep);
  std::filesystem::create_directories(outside + "/in.arc.saving-Ab12Cd");
  ASSERT_TRUE(WriteFile(archives + "/top.arc.saving-Ab12Cd", "half"));
  ASSERT_TRUE(WriteFile(archives + "/d/below.arc.saving-Ab12Cd", "half"));
  ASSERT_TRUE(WriteFile(deep + "/too-deep.arc.saving-Ab12Cd", "half"));
  ASSERT_TRUE(WriteFile(archives + "/whole.arc", "whole"));
  ASSERT_TRUE(WriteFile(outside + "/t.arc.saving-Ab12Cd", "outside"));
  ASSERT_EQ(::symlink((outside + "/t.arc.saving-Ab12Cd").c_str(),
                      (archives + "/link.arc.saving-Ab12Cd").c_str()),
            0);
  ASSERT_EQ(::symlink(outside.c_str(), (archives + "/out").c_str()), 0);
  ASSERT_EQ(::mkdir((archives + "/dir.arc.saving-Ab12Cd").c_str(), 0755), 0);
  const auto outside_before = TreeContents(outside);

  // The two are top.arc and d/below.arc; the link, the directory with a matching name and the file
  // that lies too deep are not counted.
  EXPECT_EQ(Remove_Temp_Archives(archives), 2);
  const auto after = TreeContents(archives);
  EXPECT_EQ(after.count("top.arc.saving-Ab12Cd"), 0u);
  EXPECT_EQ(after.count("d/below.arc.saving-Ab12Cd"), 0u);
  EXPECT_EQ(after.count(deep.substr(archives.size() + 1) + "/too-deep.arc.saving-Ab12Cd"), 1u);
  EXPECT_EQ(after.count("whole.arc"), 1u);
  EXPECT_EQ(after.count("link.arc.saving-Ab12Cd"), 1u);
  EXPECT_EQ(after.count("dir.arc.saving-Ab12Cd"), 1u);
  EXPECT_EQ(TreeContents(outside), outside_before);
  EXPECT_EQ(Remove_Temp_Archives(dir.file("missing")), 0);
}

// Engines may share the archive directory: an engine starting while
// another saves leaves that save's temporary alone, and the save ends
// under its final name.
TEST(TempArchive, SweepLeavesATemporaryALiveWriterHolds) {
  fixtures::TempDir dir;
  const std::string final_name = dir.file("live.arc");
  ASSERT_TRUE(WriteFile(dir.file("dead.arc.saving-Ab12Cd"), "half"));
  TempArchive archive(final_name);
  ASSERT_GE(archive.fd(), 0);
  ASSERT_EQ(::write(archive.fd(), "whole", 5), 5);
  // Only the dead file is counted. The archive is still open here, and its temporary must survive
  // for Commit to rename it.
  EXPECT_EQ(Remove_Temp_Archives(dir.path()), 1);
  EXPECT_EQ(fixtures::ReadFile(archive.temp_path()), "whole");
  ASSERT_TRUE(archive.Commit());
  EXPECT_EQ(fixtures::ReadFile(final_name), "whole");
  EXPECT_EQ(fixtures::Entries(dir.path()), std::vector<std::string>{"live.arc"});
}

}  // namespace

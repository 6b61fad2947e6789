/*
 * Runs Language against a temporary tree of language directories and checks what it lists, which
 * code page it reports and how it maps ids to paths. List fills up to three parallel lists, which
 * the fixture prepares and the tests read back as sorted rows. The mapping calls build a path
 * whether or not the directory is there, while Exists looks on disk. Bad ids give 106 and a null
 * path, except that Exists just answers 0. The last test changes the environment and the working
 * directory of the whole process and has to undo both.
 */
#include "userdata/language.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/str_list.h"
#include "foundation/sysvars.h"
#include "userdata_test_util.h"

namespace {

using userdata_test::Items;
using userdata_test::Sorted;

class LanguageTest : public ::testing::Test {
 protected:
  // The lists must be initialised before use: one that is not cannot grow, and List then fails
  // with 61.
  void SetUp() override {
    ASSERT_EQ(ids_.Initialize(4, 8), 0);
    ASSERT_EQ(dirs_.Initialize(4, 64), 0);
    ASSERT_EQ(descs_.Initialize(4, 32), 0);
  }

  // "id|directory|description" per listed language, sorted.
  std::vector<std::string> Rows() const {
    // One index reads all three lists, so this works only while List adds an entry to each of them
    // for each language, an empty description included. Sorting removes the dependence on the
    // order in which the directory is read.
    std::vector<std::string> rows;
    for (int i = 0; i < ids_.Size(); ++i)
      rows.push_back(std::string(ids_.Member(i)) + "|" + dirs_.Member(i) + "|" + descs_.Member(i));
    return Sorted(rows);
  }

  Morvind holder_;
  fixtures::UserTree tree_;
  StrLst ids_, dirs_, descs_;
};

TEST_F(LanguageTest, ListsEveryLanguageWithDirectoryAndDescription) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English", "1252"));
  ASSERT_TRUE(tree_.AddLanguage("ja", "Japanese", "932"));
  ASSERT_TRUE(tree_.AddLanguageDirectory("xx"));  // no language file
  ASSERT_TRUE(fixtures::WriteFile(tree_.langs_root() + "/notadir", ""));
  Language lang;
  ASSERT_EQ(lang.List(&ids_, &dirs_, &descs_, nullptr), 0);
  const std::string root = tree_.langs_root();
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"en|" + root + "/en|English", "ja|" + root + "/ja|Japanese",
                                      "xx|" + root + "/xx|"}));
}

TEST_F(LanguageTest, FilterMatchesExactlyOneNameOrNothing) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  ASSERT_TRUE(tree_.AddLanguage("EN2", "Other"));
  Language lang;
  struct Case {
    const char* filter;
    // The match is on the whole name and its case: "en" does not bring in "EN2", and "EN" finds
    // nothing. An empty filter matches nothing, whereas a null one lists everything.
    std::vector<std::string> ids;
  } cases[] = {{"en", {"en"}}, {"EN", {}}, {"xx", {}}, {"", {}}};
  for (const Case& c : cases) {
    // Planted on each turn to show that List empties the lists it is given, even when no language
    // matches.
    ASSERT_EQ(ids_.Add("stale"), 0);
    EXPECT_EQ(lang.List(&ids_, &dirs_, &descs_, c.filter), 0) << c.filter;
    EXPECT_EQ(Items(ids_), c.ids) << c.filter;
    EXPECT_EQ(descs_.Size(), static_cast<int>(c.ids.size()));
  }
}

TEST_F(LanguageTest, AbsentListsAreLeftAlone) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  ASSERT_EQ(descs_.Add("untouched"), 0);
  Language lang;
  EXPECT_EQ(lang.List(&ids_, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Items(ids_), std::vector<std::string>{"en"});
  EXPECT_EQ(Items(descs_), std::vector<std::string>{"untouched"});
}

TEST_F(LanguageTest, ListThatCannotGrowGives61) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  StrLst never_initialised;
  Language lang;
  // The id goes in before the directory is tried, so ids_ keeps "en" after the failure. After an
  // error the lists may therefore differ in length.
  EXPECT_EQ(lang.List(&ids_, &never_initialised, &descs_, nullptr), 61);
  EXPECT_EQ(Items(ids_), std::vector<std::string>{"en"});  // what was added stays
}

TEST_F(LanguageTest, CodepageComesFromTheLanguageFileElse850) {
  ASSERT_TRUE(tree_.AddLanguage("ja", "Japanese", "932"));
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));  // no code page
  ASSERT_TRUE(tree_.AddLanguageDirectory("xx"));
  Language lang;
  struct Case {
    const char* id;
    uint32_t cp;
  } cases[] = {{"ja", 932}, {"en", 850}, {"xx", 850}, {"absent", 850}};
  for (const Case& c : cases) {
    // Starts at 0 so that 850 can only have been written by the call. An absent language is no
    // error here: it returns 0 with the default.
    uint32_t cp = 0;
    EXPECT_EQ(lang.Query_Codepage(c.id, &cp), 0);
    EXPECT_EQ(cp, c.cp) << c.id;
  }
}

TEST_F(LanguageTest, MapsDirectoriesAndTellsWhetherTheDirectoryExists) {
  ASSERT_TRUE(tree_.AddLanguageDirectory("en"));  // empty, no language file
  Language lang;
  const char* path = nullptr;
  EXPECT_EQ(lang.Map_To_Directory("en", &path), 0);
  EXPECT_EQ(std::string(path), tree_.language_dir("en"));
  EXPECT_EQ(lang.Map_To_New_User("en", &path), 0);
  EXPECT_EQ(std::string(path), tree_.language_dir("en") + "/newuser");
  // "fr" has no directory at all, yet the path comes back with 0. Callers who need the directory
  // to be there must ask Exists.
  EXPECT_EQ(lang.Map_To_Models("fr", &path), 0);
  EXPECT_EQ(std::string(path), tree_.language_dir("fr") + "/models");

  EXPECT_EQ(lang.Exists("en", &path), 1);
  EXPECT_EQ(std::string(path), tree_.language_dir("en"));
  EXPECT_EQ(lang.Exists("fr", &path), 0);
  EXPECT_EQ(path, nullptr);
}

TEST_F(LanguageTest, BadIdsGive106AndNoPath) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English", "932"));
  Language lang;
  // "../langs/en" and "en/.." would both resolve to real directories in this tree; they are
  // refused for their form, not because nothing is found.
  for (const char* bad : {"", "..", "../langs/en", "en/..", ".en", "e\\n"}) {
    const char* path = "unset";
    EXPECT_EQ(lang.Map_To_Directory(bad, &path), 106) << bad;
    EXPECT_EQ(path, nullptr);
    path = "unset";
    EXPECT_EQ(lang.Map_To_New_User(bad, &path), 106);
    EXPECT_EQ(path, nullptr);
    path = "unset";
    EXPECT_EQ(lang.Map_To_Models(bad, &path), 106);
    EXPECT_EQ(path, nullptr);
    path = "unset";
    EXPECT_EQ(lang.Exists(bad, &path), 0);
    EXPECT_EQ(path, nullptr);
    uint32_t cp = 0;
    EXPECT_EQ(lang.Query_Codepage(bad, &cp), 106);
    // Even a refused id leaves a usable code page behind, not the 0 set above.
    EXPECT_EQ(cp, 850u);
  }
}

TEST_F(LanguageTest, WithoutReadOnlyRootLanguagesAreRelative) {
  ASSERT_TRUE(tree_.AddLanguage("en", "English"));
  // The working directory belongs to the whole process, so it is kept here and put back at the
  // end. getcwd allocates the buffer, hence the free.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(chdir(tree_.ro_root().c_str()), 0);
  {
    // env lives in an inner block so that its destructor has run before the second sysvend().
    fixtures::ScopedEnv env;
    env.Set("SPCH_RO", "");
    sysvend();
    Language lang;
    const char* path = nullptr;
    EXPECT_EQ(lang.Map_To_Models("en", &path), 0);
    EXPECT_STREQ(path, "langs/en/models");
    EXPECT_EQ(lang.Map_To_Directory("en", &path), 0);
    EXPECT_STREQ(path, "langs/en");
    EXPECT_EQ(lang.List(&ids_, &dirs_, &descs_, nullptr), 0);
    // List puts "./" in front where Map_To_Directory gives "langs/en", so the two paths must not
    // be compared as strings.
    EXPECT_EQ(Rows(), std::vector<std::string>{"en|./langs/en|English"});
  }
  sysvend();
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
}

}  // namespace

/*
 * Checks how the path variables are resolved: from the environment, from the "Variables:" lines of
 * a configuration file, or by derivation from one another. sysvget caches what it finds and
 * sysvend() empties that cache, so a test that wants a changed environment to be seen calls
 * sysvend() in between. The fixture clears the variables and the cache around each test. The last
 * test covers readVar, which expands a leading $NAME into a buffer of limited size.
 */
#include "foundation/sysvars.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "foundation/morvind.h"

namespace {

// A variable set in the shell that runs the tests would beat the derived values they expect, so a
// new path variable belongs in this list too.
const char* const kVarNames[] = {
    "SPCH_ROOT", "SPCH_BIN", "SPCH_RW",  "SPCH_USERS",  "SPCH_DUF",    "SPCH_RO",   "SPCH_PATH",
    "SPCH_RUN",  "SPCH_TRN", "SPCH_LOG", "SPCH_PCMFMT", "SPCH_PCMSAV", "SPCH_NONE", "SPCH_CFG"};

// Every path variable unset and the cache empty, before and after each test.
class SysVars : public ::testing::Test {
 protected:
  // Unsetting alone is not enough: a value cached earlier in the process would still be returned.
  void SetUp() override {
    for (const char* n : kVarNames) env_.Unset(n);
    sysvend();
  }
  // Runs before the members are destroyed, so no path into the temporary directory stays cached
  // after the directory's owner is gone.
  void TearDown() override { sysvend(); }

  // A configuration file with the given "Variables" lines; SPCH_CFG names it.
  std::string WriteConfig(const std::string& variables) {
    std::string path = dir_.file("engine.cfg");
    // EXPECT, because a fatal ASSERT returns without a value and does not compile in a function
    // that returns a string.
    EXPECT_TRUE(fixtures::WriteFile(path, "Variables:\n" + variables));
    env_.Set("SPCH_CFG", path);
    return path;
  }

  Morvind holder_;
  fixtures::ScopedEnv env_;
  fixtures::TempDir dir_;
};

// Follows the chain from one value: the root is the parent of bin, users hangs off SPCH_RW, and
// client.dfl off users. Variables with no derivation give an empty string, not null.
TEST_F(SysVars, OnlyBinDerivesTheRest) {
  env_.Set("SPCH_BIN", "/opt/e/bin");
  struct Case {
    Vvar v;
    const char* value;
  } cases[] = {
      {SPCH_BIN, "/opt/e/bin"},
      {SPCH_ROOT, "/opt/e"},
      {SPCH_RW, "/opt/e"},
      {SPCH_USERS, "/opt/e/users"},
      {SPCH_DUF, "/opt/e/users/client.dfl"},
      {SPCH_RUN, "/opt/e/temp"},
      {SPCH_TRN, "/opt/e/temp"},
      {SPCH_LOG, "/opt/e/temp"},
      {SPCH_RO, "/opt/e"},  // /opt/e/vocabs is not readable
      {SPCH_PATH, "/opt/e/langs/%L/pools"},
      {SPCH_PCMFMT, ""},
      {SPCH_PCMSAV, ""},
      {SPCH_NONE, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(sysvget(c.v), c.value) << c.v;
}

TEST_F(SysVars, ReadOnlyDirectoryIsVocabsWhenReadable) {
  ASSERT_EQ(mkdir(dir_.file("vocabs").c_str(), 0755), 0);
  // The bin directory is never created; the root comes from the text of the path alone.
  env_.Set("SPCH_BIN", dir_.file("bin"));
  EXPECT_EQ(std::string(sysvget(SPCH_RO)), dir_.file("vocabs"));
  EXPECT_EQ(std::string(sysvget(SPCH_PATH)), dir_.file("vocabs") + "/langs/%L/pools");
}

TEST_F(SysVars, EnvironmentBeatsVariablesBeatsDerivation) {
  WriteConfig(
      "\tSPCH_ROOT = /cfg\n"
      "\tSPCH_USERS = /cfg/people\n"
      "\tSPCH_RUN = /cfg/run\n"
      "\tSPCH_FOO = /ignored\n");
  env_.Set("SPCH_RUN", "/env/run");
  env_.Set("SPCH_TRN", "/env/trn");
  struct Case {
    Vvar v;
    const char* value;
  } cases[] = {
      {SPCH_ROOT, "/cfg"},                   // tag
      {SPCH_BIN, "/cfg/bin"},                // derived from the tag
      {SPCH_USERS, "/cfg/people"},           // tag beats derivation
      {SPCH_DUF, "/cfg/people/client.dfl"},  // derived from a tag value
      {SPCH_RUN, "/env/run"},                // environment beats tag
      {SPCH_TRN, "/env/trn"},                // environment beats derivation
      {SPCH_LOG, "/cfg/temp"},
  };
  for (const auto& c : cases) EXPECT_STREQ(sysvget(c.v), c.value) << c.v;
  // A name the engine does not know is dropped from the file, so the lookup gives null rather than
  // an empty string.
  EXPECT_EQ(sysvget("SPCH_FOO"), nullptr);
}

// Only the $NAME part is replaced, the rest is kept: "$HOME/u" becomes "/h/u". An unset name
// expands to nothing, and the empty result still counts as a value: SPCH_LOG does not fall back to
// a directory under /r.
TEST_F(SysVars, DollarValuesExpandFromEnvironment) {
  WriteConfig("\tSPCH_ROOT = /r\n\tSPCH_USERS = $HOME/u\n\tSPCH_LOG = $KEL_NOT_SET_VAR\n");
  env_.Set("HOME", "/h");
  EXPECT_STREQ(sysvget(SPCH_USERS), "/h/u");
  EXPECT_STREQ(sysvget(SPCH_LOG), "");
  sysvend();
  env_.Unset("HOME");
  EXPECT_STREQ(sysvget(SPCH_USERS), "/u");
}

TEST_F(SysVars, BinFallsBackToConfigurationDirectory) {
  // A missing configuration file: its directory still gives SPCH_BIN.
  env_.Set("SPCH_CFG", "/no/such/dir/engine.cfg");
  EXPECT_STREQ(sysvget(SPCH_BIN), "/no/such/dir");
  EXPECT_STREQ(sysvget(SPCH_ROOT), "/no/such");
  sysvend();

  // No configuration at all: the working directory.
  env_.Unset("SPCH_CFG");
  // Given a null buffer, getcwd allocates the result, which the caller has to free.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_STREQ(sysvget(SPCH_BIN), cwd);
  free(cwd);
  sysvend();

  // A configuration without SPCH_BIN/SPCH_ROOT but SPCH_ROOT in the environment.
  WriteConfig("\tSPCH_USERS = /u\n");
  env_.Set("SPCH_ROOT", "/envroot");
  // A known root goes before the configuration file's directory, which is the temporary directory
  // here.
  EXPECT_STREQ(sysvget(SPCH_BIN), "/envroot/bin");
  EXPECT_STREQ(sysvget(SPCH_USERS), "/u");
}

// The root is SPCH_BIN cut at its last slash. "bin" has none, so "/.." is appended; in "/bin" the
// slash comes first and nothing is left.
TEST_F(SysVars, RootOfBinWithoutSlashKeepsItWhole) {
  env_.Set("SPCH_BIN", "bin");
  EXPECT_STREQ(sysvget(SPCH_ROOT), "bin/..");
  sysvend();
  env_.Set("SPCH_BIN", "/bin");
  EXPECT_STREQ(sysvget(SPCH_ROOT), "");
}

// Names match case-sensitively, and an unknown or null name gives null. The enum overload answers
// out-of-place values such as -1 with an empty string instead.
TEST_F(SysVars, LookupByNameCoversOnlyRealVariables) {
  env_.Set("SPCH_BIN", "/x/bin");
  EXPECT_STREQ(sysvget("SPCH_USERS"), "/x/users");
  EXPECT_STREQ(sysvget("SPCH_PCMSAV"), "");
  EXPECT_EQ(sysvget("SPCH_NONE"), nullptr);
  EXPECT_EQ(sysvget("spch_users"), nullptr);
  EXPECT_EQ(sysvget(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_STREQ(sysvget(static_cast<Vvar>(13)), "");
  EXPECT_STREQ(sysvget(static_cast<Vvar>(-1)), "");
}

TEST_F(SysVars, SetReplacesAndEndForgets) {
  env_.Set("SPCH_BIN", "/a/bin");
  EXPECT_STREQ(sysvget(SPCH_RUN), "/a/temp");
  sysvset(SPCH_RUN, "/run/here");
  EXPECT_STREQ(sysvget(SPCH_RUN), "/run/here");
  // Values already derived stay cached; new derivations use the new value.
  sysvset(SPCH_RW, "/rw");
  EXPECT_STREQ(sysvget(SPCH_USERS), "/rw/users");
  sysvset(SPCH_NONE, "x");
  EXPECT_STREQ(sysvget(SPCH_NONE), "");

  // Forgets values given through sysvset as well: SPCH_RUN is derived again and does not return to
  // "/run/here".
  sysvend();
  env_.Set("SPCH_BIN", "/b/bin");
  EXPECT_STREQ(sysvget(SPCH_RUN), "/b/temp");
}

// Bin and root can each be derived from the other, so with both gone the lookup must still end.
// Only a non-null result is asked for, not a particular path.
TEST_F(SysVars, DroppingBothRootAndBinDoesNotRecurseForever) {
  env_.Set("SPCH_BIN", "/a/bin");
  EXPECT_STREQ(sysvget(SPCH_ROOT), "/a");
  env_.Unset("SPCH_BIN");
  sysvset(SPCH_BIN, nullptr);
  sysvset(SPCH_ROOT, nullptr);
  EXPECT_NE(sysvget(SPCH_USERS), nullptr);
}

TEST_F(SysVars, ExplicitConfigurationNameIsRead) {
  std::string path = dir_.file("other.cfg");
  ASSERT_TRUE(fixtures::WriteFile(path, "Variables:\n\tSPCH_BIN = /o/bin\n"));
  sysvars(path.c_str());
  EXPECT_STREQ(sysvget(SPCH_DUF), "/o/users/client.dfl");
}

// The size includes the terminator: "/home/me/u" has 10 characters, so 11 bytes hold it and 10
// keep only "/home/me/".
TEST(ReadVar, ExpandsIntoBoundedBuffer) {
  fixtures::ScopedEnv env;
  env.Set("KEL_RV", "/home/me");
  struct Case {
    const char* text;
    std::size_t size;
    const char* out;
    bool truncated;
  } cases[] = {
      {"$KEL_RV/u", 64, "/home/me/u", false},   {"$KEL_RV", 64, "/home/me", false},
      {"$KEL_RV/u", 11, "/home/me/u", false},  // exact fit
      {"$KEL_RV/u", 10, "/home/me/", true},     {"$KEL_RV/u", 1, "", true},
      {"$KEL_RV_UNSET/x/y", 64, "/x/y", false},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::memset(buf, 'Z', sizeof buf);
    // Starts as the opposite of the expected value, so a readVar that never writes the flag fails.
    bool cut = !c.truncated;
    EXPECT_EQ(readVar(c.text, buf, c.size, &cut), buf);
    EXPECT_STREQ(buf, c.out) << c.text << " in " << c.size;
    EXPECT_EQ(cut, c.truncated);
    if (c.size < sizeof buf) {
      EXPECT_EQ(buf[c.size], 'Z');  // nothing written past the end
    }
  }
}

}  // namespace

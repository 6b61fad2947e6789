/*
 * Checks the file names a Session builds for recognition, enrollment and user files, and that it
 * answers with a null pointer when a part is missing, malformed or too long. The tests start from
 * a fully filled session, change one part, the trace levels or the call id in wsi_current, and
 * compare the returned text. Part of what decides a name lives in process-wide records and an
 * environment variable, so the fixture sets these up and restores them. A returned name has to be
 * compared or copied before the next one is asked for, because the storage is reused.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fixtures/log_capture.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "foundation/sysvars.h"
#include "server/session.h"
#include "server_test_util.h"

namespace {

using server_test::Text;

// A session with every directory set, SPCH_LOG pointing at a temporary
// directory and the trace levels and server records put back afterwards.
class DataNames : public ::testing::Test {
 protected:
  DataNames() {
    env_.Set("SPCH_LOG", "/logs");
    sysvend();
    // At AUD 1 and TRN 0 names go to the session directory. Tests that want names under /logs
    // raise a level themselves.
    levels_.Set(Logfile::AUD, 1);
    levels_.Set(Logfile::TRN, 0);
    // The arguments reappear in the expected names: XYZ2 heads enrollment and user files, en_US
    // heads adw and adp files, dir_ is the user directory and /run/ann/3 holds the session's own
    // files.
    session_.Define_Session(1, "en_US", "ann", "XYZ2", "dict", nullptr, "ph", dir_.path().c_str(),
                            nullptr, "/run/ann/3", nullptr);
    session_.setScriptId("S");
    session_.setCepDirectory("/trn/cep");
    session_.setTagDirectory("/trn/tag");
    session_.setBsfDirectory("/trn/bsf");
    // The call id is process-wide and becomes a prefix of names under /logs, so a leftover value
    // would change the expected text.
    wsi_current.second_option.clear();
  }
  // The body runs before env_ is destroyed, so SPCH_LOG is still /logs during this call.
  ~DataNames() override { sysvend(); }

  // Declared first, so it is built before the other members change anything and destroyed after
  // them.
  server_test::SavedRecords records_;
  fixtures::ScopedEnv env_;
  server_test::LogLevels levels_;
  fixtures::TempDir dir_;
  Session session_;
};

// AUD 2 with call C and utterance 12 gives /logs/C.12.ep.pcm. At AUD 1 the same input gives
// /run/ann/3/12.pcm, without call id or ep. TRN 1 also selects /logs when AUD is 0.
TEST_F(DataNames, RecognitionNamesFollowTheTraceLevels) {
  struct Case {
    int aud, trn;
    const char* call;
    const char* type;
    int utt;
    const char* name;
  };
  const Case cases[] = {
      {2, 0, "C", "pcm", 12, "/logs/C.12.ep.pcm"},
      {2, 0, "", "pcm", 12, "/logs/12.ep.pcm"},
      {3, 0, "call-7", "fes", 1, "/logs/call-7.1.ep.fes"},
      {0, 1, "", "alt", 5, "/logs/5.ep.alt"},
      {1, 0, "C", "pcm", 12, "/run/ann/3/12.pcm"},
      {0, 0, "", "tag", 0, "/run/ann/3/0.tag"},
  };
  for (const Case& c : cases) {
    levels_.Set(Logfile::AUD, c.aud);
    levels_.Set(Logfile::TRN, c.trn);
    wsi_current.second_option = c.call;
    EXPECT_EQ(Text(session_.Recognition(c.type, c.utt)), c.name)
        << "AUD " << c.aud << " TRN " << c.trn << " call '" << c.call << "'";
  }
}

TEST_F(DataNames, CallIdThatIsNotAFileNameGivesNoName) {
  // The call id enters the name at this level, so a slash or a leading dot in it has to be refused
  // here.
  levels_.Set(Logfile::AUD, 2);
  for (const char* call : {"../etc", "a/b", ".hidden"}) {
    wsi_current.second_option = call;
    EXPECT_EQ(session_.Recognition("pcm", 1), nullptr) << call;
  }
}

// Speech files join the script id S to the tail of XYZ2, while cep, tag and bsf use the whole id
// in their own directories. Numbers are padded to three digits but not cut, so 7 becomes 007 and
// 1234 stays. A tmp name has no number, so utterances 7 and 99 share one file.
TEST_F(DataNames, EnrollmentNamesByType) {
  struct Case {
    const char* type;
    int utt;
    const char* name;
  };
  const Case cases[] = {
      {"pcm", 7, "/run/ann/3/S2.007"},   {"wav", 12, "/run/ann/3/S2.012"},
      {"cep", 7, "/trn/cep/XYZ2.007"},   {"tag", 7, "/trn/tag/XYZ2.007"},
      {"bsf", 123, "/trn/bsf/XYZ2.123"}, {"tmp", 7, "/trn/cep/XYZ2.tmp"},
      {"tmp", 99, "/trn/cep/XYZ2.tmp"},  {"fes", 7, "/run/ann/3/7.fes"},
      {"alt", 7, "/run/ann/3/7.alt"},    {"cep", 1234, "/trn/cep/XYZ2.1234"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(session_.Enrollment(c.type, c.utt)), c.name) << c.type << " " << c.utt;
  // A type has to match exactly: other case, a shortened or a lengthened type gives null.
  for (const char* none : {"ccp", "PCM", "pc", "pcmx", ""})
    EXPECT_EQ(session_.Enrollment(none, 7), nullptr) << none;
}

// Raising AUD moves fes files to /logs under the recognition naming, but training data such as cep
// stays in its directory.
TEST_F(DataNames, EnrollmentLabelAndAlternatesFilesFollowTheTraceLevels) {
  levels_.Set(Logfile::AUD, 2);
  EXPECT_EQ(Text(session_.Enrollment("fes", 7)), "/logs/7.ep.fes");
  EXPECT_EQ(Text(session_.Enrollment("cep", 7)), "/trn/cep/XYZ2.007");
}

TEST_F(DataNames, ShortEnrollmentIdIsUsedWhole) {
  session_.setEnrollId("ab");
  EXPECT_EQ(Text(session_.Enrollment("pcm", 1)), "/run/ann/3/Sab.001");
}

TEST_F(DataNames, MissingPartsOrBadIdsGiveNoName) {
  Session bare;
  EXPECT_EQ(bare.Recognition("pcm", 1), nullptr);
  EXPECT_EQ(bare.Enrollment("cep", 1), nullptr);
  EXPECT_EQ(bare.Find("usr", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(bare.Path("label"), nullptr);

  // The enrollment id is still good here, so the null pcm name comes from the script id alone. The
  // cep name has no script id, so its null comes from the enrollment id set next.
  session_.setScriptId("../S");
  EXPECT_EQ(session_.Enrollment("pcm", 1), nullptr);
  session_.setEnrollId("x/y");
  EXPECT_EQ(session_.Enrollment("cep", 1), nullptr);
  EXPECT_EQ(session_.Find("usr", nullptr, nullptr, nullptr), nullptr);
}

TEST_F(DataNames, NameLongerThan511BytesIsRefused) {
  // The directory is 501 bytes. Adding /1.pcm makes 507, which fits, while /123456789.pcm adds 14
  // and makes 515, over the limit.
  const std::string dir = "/" + std::string(500, 'd');
  session_.setSessionPath(dir.c_str());
  EXPECT_EQ(Text(session_.Recognition("pcm", 1)), dir + "/1.pcm");
  EXPECT_EQ(session_.Recognition("pcm", 123456789), nullptr);
}

TEST_F(DataNames, SecondNameOverwritesTheFirst) {
  const char* first = session_.Recognition("pcm", 1);
  const char* second = session_.Recognition("fes", 2);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "/run/ann/3/2.fes");
}

// With no descriptor or size asked for, Find just builds the name; this test creates none of the
// files.
TEST_F(DataNames, FindNamesUserFilesByEnrollmentOrLanguage) {
  const std::string user = dir_.path();
  EXPECT_EQ(Text(session_.Find("usr", nullptr, nullptr, nullptr)), user + "/XYZ2.usr");
  EXPECT_EQ(Text(session_.Find("adw", nullptr, nullptr, nullptr)), user + "/en_US.adw");
  EXPECT_EQ(Text(session_.Find("adp", nullptr, nullptr, nullptr)), user + "/en_US.adp");
}

// The descriptor comes back readable from the start of the file and belongs to the caller, who
// closes it.
TEST_F(DataNames, FindOpensAndSizesTheFile) {
  ASSERT_TRUE(fixtures::WriteFile(dir_.file("XYZ2.mnr"), "12345"));
  fixtures::LogCapture cap;
  int fd = -1, size = -1;
  const char* name = session_.Find("mnr", "Noise file:", &fd, &size);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), dir_.file("XYZ2.mnr"));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 5);
  char buf[8] = {};
  EXPECT_EQ(::read(fd, buf, sizeof buf), 5);
  ::close(fd);
  EXPECT_TRUE(server_test::Traced(cap, "Noise file:")) << "label traced";
}

// Once a descriptor is asked for, a missing file turns the result into null instead of a name.
TEST_F(DataNames, FindOfAMissingFileTracesMissing) {
  fixtures::LogCapture cap;
  int fd = 0;
  EXPECT_EQ(session_.Find("mnr", "Noise file:", &fd, nullptr), nullptr);
  EXPECT_TRUE(server_test::Traced(cap, "*MISSING*"));
}

TEST_F(DataNames, PathTracesTheUserDirectoryUnderItsLabel) {
  fixtures::LogCapture cap;
  EXPECT_EQ(Text(session_.Path("User path:")), dir_.path());
  EXPECT_TRUE(server_test::Traced(cap, "User path:"));
  // Without this the trace from the first call would still be there and hide whether a null label
  // keeps Path silent.
  cap.clear();
  session_.Path(nullptr);
  EXPECT_TRUE(cap.texts().empty());
}

}  // namespace

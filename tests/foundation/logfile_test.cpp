/*
 * Checks the log from the piece handed to Log up to the line that reaches the capture or the
 * files. Log joins pieces until a line end, escapes high bytes and limits the length, and a
 * two-bit level per category decides what is traced. LogMessage sends an identified message to the
 * message library and, if ENG is on, a second form to the trace. In the capture, lines() holds
 * both kinds of record, while texts() holds the trace text without its header. The log is shared
 * by the whole process, so the fixture sets levels and pending text back before each test.
 */
#include "foundation/logfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "foundation/session_context.h"

namespace {

// Logs from a static initialiser of this translation unit, before main.
struct EarlyLogger : Morvind {
  // The Morvind base is constructed before this body runs, which is what makes LoggerP usable
  // here.
  EarlyLogger() {
    fixtures::LogCapture cap;
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("early piece");
    LoggerP->Log(" completed\n");
    LoggerP->Unlock();
    // The capture ends with the constructor, so its texts are copied out for the test that runs
    // after main has started.
    texts = cap.texts();
    constructed = Morvind::logger_initialized;
  }
  std::vector<std::string> texts;
  int constructed = 0;
};
// Being static, this object keeps the log set up for the whole run, so the Morvind objects in the
// tests are not the last ones.
EarlyLogger early_logger;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Back to the initial mask: ENG and API at level 1.
    LoggerP->Set_Log_Level(0xffffffffu, 0);
    // Each category has a field of two bits, and the mask selects whole fields. Kind 1 writes 01
    // into the two chosen here, giving 0x40000000 | 0x10.
    LoggerP->Set_Log_Level(0xc0000000u | 0x30u, 1);
    // Finish whatever an earlier piece left pending, then start clean.
    LoggerP->SetCategory(Logfile::ENG);
    // The line end pushes out pending text, and the clear after it drops that line from the
    // capture.
    LoggerP->Log("\n");
    cap_.clear();
  }
  // Declared before the capture, so it is constructed first and destroyed last, and the log is up
  // for as long as the capture exists.
  Morvind holder_;
  fixtures::LogCapture cap_;
};

TEST(LogStaticInit, LogIsUsableFromStaticInitialisers) {
  EXPECT_GE(early_logger.constructed, 1);
  ASSERT_EQ(early_logger.texts.size(), 1u);
  EXPECT_EQ(early_logger.texts[0], "early piece completed");
}

TEST_F(LogTest, InitialMaskEnablesEngAndApiAtLevelOneOnly) {
  Morvind fresh;
  struct Case {
    int category;
    int level;
    bool on;
  } cases[] = {
      {Logfile::ENG, 1, true},  {Logfile::ENG, 2, false}, {Logfile::API, 1, true},
      {Logfile::API, 2, false}, {Logfile::AUD, 1, false}, {Logfile::AUD, 3, false},
      {Logfile::SEQ, 1, false}, {Logfile::ENG, 0, true},
  };
  // A level is on when it is not above the value of the category's field. ENG holds 1, so levels 0
  // and 1 pass and 2 does not.
  EXPECT_EQ(LoggerP->LevelMask(), 0x40000010u);
  for (const auto& c : cases)
    EXPECT_EQ(LoggerP->Enabled(c.category, c.level), c.on) << c.category << "/" << c.level;
}

TEST_F(LogTest, SetLogLevelChangesOnlySelectedCategories) {
  struct Case {
    uint32_t mask;
    int kind;
    uint32_t expected;
  } cases[] = {
      {0x30000000u, 2, 0x40000010u | 0x20000000u},
      {0x30000000u, 3, 0x40000010u | 0x30000000u},
      {0xc0000000u, 0, 0x00000010u},
      {0xc0000000u, 4, 0x00000010u},
      {0x0000000cu, 1, 0x40000014u},
  };
  for (const auto& c : cases) {
    LoggerP->Set_Log_Level(0xffffffffu, 0);
    LoggerP->Set_Log_Level(0xc0000000u | 0x30u, 1);
    // Fields outside the mask keep their value: 0x0000000c with kind 1 adds 0x4 to 0x40000010.
    // Kind 4 does not fit into two bits and leaves the field at 0.
    LoggerP->Set_Log_Level(c.mask, c.kind);
    EXPECT_EQ(LoggerP->LevelMask(), c.expected) << std::hex << c.mask << " kind " << c.kind;
  }
}

TEST_F(LogTest, SequenceWritesAtLevelZeroAndAlwaysRecordsRoutine) {
  // SEQ is off here, yet level 0 is written.
  Morvind::Sequence(Trace, 0, "Test LevelZero");
  ASSERT_EQ(cap_.texts().size(), 1u);
  EXPECT_EQ(cap_.texts()[0], " --- Sequence ---  Test LevelZero");
  EXPECT_STREQ(Morvind::current_routine, "Test LevelZero");

  cap_.clear();
  LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::SEQ].mask, 1);
  Morvind::Sequence(Trace, 2, "Test LevelTwo");
  EXPECT_TRUE(cap_.texts().empty());
  // The routine is recorded although the line was suppressed, so the current routine can be relied
  // on at any trace level.
  EXPECT_STREQ(Morvind::current_routine, "Test LevelTwo");
  Morvind::Sequence(Trace, 1, "Test LevelOne");
  EXPECT_EQ(cap_.texts().size(), 1u);
}

TEST_F(LogTest, LinesCarryComponentCategoryLogIdAndIncreasingSequence) {
  SessionContext::setLogId("[sid=%s]", "abc");
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::API);
  LoggerP->Log("one\ntwo\n");
  LoggerP->Unlock();
  // The log id outlives the call that set it and would otherwise appear in the lines of later
  // tests.
  SessionContext::setLogId("%s", "");
  ASSERT_EQ(cap_.lines().size(), 2u);
  std::smatch m;
  // Group 2 is the sequence number. Both lines come from one Log call, yet each gets its own
  // header and number.
  std::regex re(R"(^(\w*)API \[sid=abc\]\[seq=(\d+)\] (one|two)$)");
  ASSERT_TRUE(std::regex_match(cap_.lines()[0].text, m, re)) << cap_.lines()[0].text;
  // Taken now because the next match overwrites m.
  int first = std::stoi(m[2]);
  ASSERT_TRUE(std::regex_match(cap_.lines()[1].text, m, re)) << cap_.lines()[1].text;
  EXPECT_EQ(std::stoi(m[2]), first + 1);
}

TEST_F(LogTest, PieceWithoutNewlineWaitsForTheRestOfTheLine) {
  LoggerP->Lock();
  LoggerP->Log("abc");
  EXPECT_TRUE(cap_.lines().empty());
  // The line end completes "abcdef", while "ghi" stays pending until the next call brings its own
  // line end.
  LoggerP->Log("def\nghi");
  LoggerP->Log("\n");
  LoggerP->Unlock();
  ASSERT_EQ(cap_.texts().size(), 2u);
  EXPECT_EQ(cap_.texts()[0], "abcdef");
  EXPECT_EQ(cap_.texts()[1], "ghi");
}

TEST_F(LogTest, HighBytesAreEscapedInOctal) {
  LoggerP->Log("caf\xe9!\n");
  ASSERT_EQ(cap_.texts().size(), 1u);
  // The byte 0xe9 is 351 in octal, so one input byte becomes four characters of output.
  EXPECT_EQ(cap_.texts()[0], "caf\\351!");
}

TEST_F(LogTest, OverlongPieceIsSentAfterPendingAndTruncated) {
  std::string big(3000, 'x');
  LoggerP->Lock();
  LoggerP->Log("pending");
  int added = LoggerP->Log("%s\n", big.c_str());
  LoggerP->Unlock();
  // The pending text goes out as a line of its own, so that the long piece has the full limit to
  // itself.
  ASSERT_EQ(cap_.texts().size(), 2u);
  EXPECT_EQ(cap_.texts()[0], "pending");
  EXPECT_EQ(cap_.texts()[1].size(), 2044u + 16u);
  EXPECT_EQ(cap_.texts()[1], std::string(2044, 'x') + " ... (truncated)");
  // The result counts the 2044 characters kept, the 16 of the mark and one more, not the 3001 that
  // were asked for.
  EXPECT_EQ(added, 2044 + 17);
}

// Pieces that do not fit whole, however long the escaped form, carry the
// truncation mark; a piece that just fits does not.
TEST_F(LogTest, PieceStoppedAtTheEscapedLimitIsMarkedTruncated) {
  const std::string mark = " ... (truncated)";
  std::string escaped511;
  // Each escape takes four characters, so 511 of them fill the limit of 2044 exactly, and the cut
  // does not fall inside an escape.
  for (int i = 0; i < 511; ++i) escaped511 += "\\351";
  struct Case {
    const char* what;
    std::string pending, piece;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain text past the limit", "", std::string(2100, 'x'), {std::string(2044, 'x') + mark}},
      {"escapes fill the limit", "", std::string(600, '\xe9'), {escaped511 + mark}},
      {"after a short pending part", "p", std::string(2100, 'x'),
       {"p", std::string(2044, 'x') + mark}},
      {"only the line end past the limit", "", std::string(2044, 'x') + "\n",
       {std::string(2044, 'x') + mark}},
      {"line end just at the limit", "", std::string(2043, 'x') + "\n", {std::string(2043, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cap_.clear();
    LoggerP->Lock();
    LoggerP->Log("%s", c.pending.c_str());
    // The limit counts the line end: 2043 characters and a line end make 2044 and fit, while 2044
    // and a line end make 2045 and are marked. A truncated piece goes out at once, even without a
    // line end of its own.
    LoggerP->Log("%s", c.piece.c_str());
    LoggerP->Unlock();
    EXPECT_EQ(cap_.texts(), c.lines);
  }
}

TEST_F(LogTest, MutexFailureReportsThePthreadCode) {
  // Not held by this thread: the recursive mutex refuses with EPERM.
  EXPECT_EQ(LoggerP->Unlock(), Logfile::kMutexFailed);
  ASSERT_EQ(cap_.texts().size(), 1u);
  // The code is the return value of the pthread call, which does not set errno. The failure is
  // reported through the log itself.
  EXPECT_EQ(cap_.texts()[0], "Error: Unable to clear log mutex, rc " + std::to_string(EPERM) + ".");
}

TEST_F(LogTest, HeaderFillsEightyColumns) {
  LoggerP->Header("Closing log file.");
  ASSERT_EQ(cap_.texts().size(), 1u);
  // The title and the space after it take 18 columns, which leaves 62 for dashes.
  EXPECT_EQ(cap_.texts()[0], "Closing log file. " + std::string(62, '-'));
}

TEST_F(LogTest, IdentifiedWarningReachesLibraryAndTrace) {
  SessionContext::setLogId("%s", "[sid=7]");
  LogMessage(KDZAE0099W, "Resolve::File", "Required tag '%s' is missing in file '%s'.",
             AsText("tag1"), AsFileName("/x/y.cfg"));
  SessionContext::setLogId("%s", "");
  // One message makes two records: first the library's, with the log id, then the trace's, with
  // the severity spelled out.
  ASSERT_EQ(cap_.lines().size(), 2u);
  EXPECT_EQ(cap_.lines()[0].kind, 'W');
  // The library's number is not the digits of the identifier: 0099 has number 93 here, and 0414
  // has 335 in the next test.
  EXPECT_EQ(cap_.lines()[0].number, 93);
  EXPECT_EQ(
      cap_.lines()[0].text,
      "KDZAE0099W: [sid=7] Resolve::File: Required tag 'tag1' is missing in file '/x/y.cfg'.");
  EXPECT_EQ(cap_.texts()[0],
            "KDZAE0099W: Warning: Resolve::File: Required tag 'tag1' is missing in file "
            "'/x/y.cfg'.");
}

TEST_F(LogTest, SeveritiesAndArgumentTypes) {
  LogMessage(KDZAE0414E, "Test Alloc", "Failed to allocate %d bytes (%.1f%%) %c.", 12, 0.5, 'q');
  LogMessage(KDZAE0050I, "Test Stop", "ASR Engine 0x%x is shutting down!", 0x1f);
  ASSERT_EQ(cap_.lines().size(), 4u);
  EXPECT_EQ(cap_.lines()[0].kind, 'E');
  EXPECT_EQ(cap_.lines()[0].number, 335);
  EXPECT_EQ(cap_.lines()[0].text, "KDZAE0414E:  Test Alloc: Failed to allocate 12 bytes (0.5%) q.");
  EXPECT_EQ(cap_.texts()[0],
            "KDZAE0414E: Error! Test Alloc: Failed to allocate 12 bytes (0.5%) q.");
  // Index 2 is the library record of the second message, since each message adds two lines. Its
  // trace form has neither a severity word nor the routine name.
  EXPECT_EQ(cap_.lines()[2].kind, 'I');
  EXPECT_EQ(cap_.lines()[2].number, 47);
  EXPECT_EQ(cap_.texts()[1], "KDZAE0050I: ASR Engine 0x1f is shutting down!");
}

TEST_F(LogTest, WideIntegerArgumentsArePassedWhole) {
  const int64_t big = -5000000000;
  const uint64_t huge = UINT64_MAX;
  const long l = 1L << 40;
  const std::size_t z = (std::size_t{1} << 33) + 7;
  // The small 12 at the end would come out wrong if one of the wide values before it were passed
  // in the wrong size.
  LogMessage(KDZAE0001W, "Test Wide", "%lld %llu %ld %zu %d", static_cast<long long>(big), huge,
             l, z, 12);
  // The int64_t goes in without a cast, because on some platforms it is long and not long long,
  // and %lld must still print it whole.
  LogMessage(KDZAE0001W, "Test Wide", "%lld", big);
  const std::string values = "-5000000000 18446744073709551615 1099511627776 8589934599 12";
  ASSERT_EQ(cap_.lines().size(), 4u);
  EXPECT_EQ(cap_.lines()[0].text, "KDZAE0001W:  Test Wide: " + values);
  EXPECT_EQ(cap_.texts()[0], "KDZAE0001W: Warning: Test Wide: " + values);
  EXPECT_EQ(cap_.lines()[2].text, "KDZAE0001W:  Test Wide: -5000000000");
  EXPECT_EQ(cap_.texts()[1], "KDZAE0001W: Warning: Test Wide: -5000000000");
}

TEST_F(LogTest, IdentifiedMessageSkipsTraceWhenEngIsOff) {
  // This mask is the ENG field. Turning it off drops the trace form only, and the library still
  // gets the warning.
  LoggerP->Set_Log_Level(0xc0000000u, 0);
  LogMessage(KDZAE0001W, "Test Quiet", "quiet %d", 1);
  ASSERT_EQ(cap_.lines().size(), 1u);
  EXPECT_EQ(cap_.lines()[0].kind, 'W');
  EXPECT_EQ(cap_.lines()[0].number, 1);
}

TEST_F(LogTest, UserTextReachesLibraryAsUtf8) {
  // In code page 1252 the byte 0xe9 is an accented e, which is c3 a9 in UTF-8. The library gets
  // those two bytes, while the trace shows the original byte in octal.
  SessionContext::set_codepage(1252);
  LogMessage(KDZAE0004W, "Test Utf8", "user '%s'", AsText("Jos\xe9"));
  ASSERT_GE(cap_.lines().size(), 2u);
  EXPECT_EQ(cap_.lines()[0].text, "KDZAE0004W:  Test Utf8: user 'Jos\xc3\xa9'");
  EXPECT_EQ(cap_.texts()[0], "KDZAE0004W: Warning: Test Utf8: user 'Jos\\351'");
}

// Adds real files: a temporary directory that serves as SPCH_RUN and holds the properties file the
// library reads when the log is opened.
class LogFilesTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    setenv("SPCH_RUN", dir_.path().c_str(), 1);
    fixtures::WriteFile(dir_.file("kelmond_log.properties"), "output = rmlog.out\n");
  }
  void TearDown() override {
    // Closing here covers tests that stop at a failed assertion, and it happens before dir_ is
    // destroyed, while the directory still exists.
    LoggerP->Close();
    unsetenv("SPCH_RUN");
  }
  fixtures::TempDir dir_;
};

TEST_F(LogFilesTest, OpenWritesLibraryOutputAndErrorsGoToBothFiles) {
  std::string path = dir_.file("engine.log");
  ASSERT_EQ(LoggerP->Open(path.c_str(), "w", nullptr, dir_.path().c_str(), "kelmond", "ASR"), 0);
  // State 0 means open and 3 means closed; a later test sees 1 after a failed open.
  EXPECT_EQ(Logfile::state(), 0);
  LoggerP->Print("hello %d", 5);
  LoggerP->Log("traced line\n");
  LoggerP->Error("bad thing %s", "happened");
  LoggerP->Close();
  EXPECT_EQ(Logfile::state(), 3);

  std::string trace = fixtures::ReadFile(path);
  // Print indents its text by four spaces, unlike Error below.
  EXPECT_NE(trace.find("    hello 5\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("bad thing happened\n"), std::string::npos) << trace;
  std::string errors = fixtures::ReadFile(dir_.file("error.log"));
  EXPECT_NE(errors.find("  ===================================  ["), std::string::npos) << errors;
  EXPECT_NE(errors.find("bad thing happened\n"), std::string::npos) << errors;
  std::string lib = fixtures::ReadFile(dir_.file("rmlog.out"));
  // The component "ASR" given to Open and the category ENG are written together without a space.
  EXPECT_NE(lib.find("T ASRENG "), std::string::npos) << lib;
  EXPECT_NE(lib.find("] traced line\n"), std::string::npos) << lib;
  // Like the header above, this line fills 80 columns: 7 for the word and its space, 73 for
  // dashes.
  EXPECT_NE(lib.find("ERROR! " + std::string(73, '-')), std::string::npos) << lib;
  EXPECT_NE(lib.find("Closing log file. "), std::string::npos) << lib;
}

// Trace lines are batched; a flush or an identified message writes them
// out, in order, while the log stays open.
TEST_F(LogFilesTest, BufferedTraceReachesTheLibraryFileOnFlushAndBeforeMessages) {
  std::string path = dir_.file("engine.log");
  ASSERT_EQ(LoggerP->Open(path.c_str(), "w", nullptr, dir_.path().c_str(), "kelmond", "ASR"), 0);
  LoggerP->Log("first batched line\n");
  // The file is read while the log is open, so without this call the line could still be waiting
  // in the batch.
  LoggerP->Flush();
  std::string lib = fixtures::ReadFile(dir_.file("rmlog.out"));
  EXPECT_NE(lib.find("] first batched line\n"), std::string::npos) << lib;

  LoggerP->Log("second batched line\n");
  // There is no Flush here: the message itself must write out the waiting trace line first, or the
  // file would show the two in the wrong order.
  LogMessage(KDZAE0004W, "Test Order", "after the trace");
  lib = fixtures::ReadFile(dir_.file("rmlog.out"));
  size_t trace = lib.find("] second batched line\n");
  size_t warning = lib.find("KDZAE0004W");
  ASSERT_NE(trace, std::string::npos) << lib;
  ASSERT_NE(warning, std::string::npos) << lib;
  EXPECT_LT(trace, warning) << lib;
}

TEST_F(LogFilesTest, MissingPropertiesFailsOpenAndFallsBackToConsole) {
  fixtures::TempDir other;
  std::string path = dir_.file("engine.log");
  // The properties file is in dir_, but the directory passed for it is the empty one, so the open
  // fails even though the log path is good.
  EXPECT_EQ(LoggerP->Open(path.c_str(), "w", nullptr, other.path().c_str(), "kelmond", "ASR"), -1);
  EXPECT_EQ(Logfile::state(), 1);
}

TEST(Timestamp, HasMonthDayTimeMillisAndYear) {
  std::string t = Timestamp();
  // The day may be padded with a space instead of a zero, so the pattern takes either before its
  // last digit.
  EXPECT_TRUE(
      std::regex_match(t, std::regex(R"([A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d\.\d{3} \d{4})")))
      << t;
}

TEST(ErrMsg, TableByIndex) {
  EXPECT_STREQ(errmsg(RE_OPEN), "SPCH101 Failed to open file '%s'");
  EXPECT_STREQ(errmsg(RE_OBSOLETE), "SPCH300 Obsolete enrollment file '%s'");
  // An index without an entry gives null, so a caller must check before using the result as a
  // format.
  EXPECT_EQ(errmsg(static_cast<re_errors>(10)), nullptr);
}

TEST(GetReg, UnsetIsNullNotEmpty) {
  unsetenv("KEL_SURELY_UNSET");
  EXPECT_EQ(getreg("KEL_SURELY_UNSET"), nullptr);
  setenv("KEL_SET_EMPTY", "", 1);
  // Set but empty differs from unset, and this check must come first because the comparison below
  // reads the string.
  ASSERT_NE(getreg("KEL_SET_EMPTY"), nullptr);
  EXPECT_STREQ(getreg("KEL_SET_EMPTY"), "");
}

}  // namespace

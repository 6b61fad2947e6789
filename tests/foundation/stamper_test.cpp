/*
 * Checks the timed, labelled lines that Stamper writes to a text file, its answers when it has no
 * usable file, and the reference counts that Morvind objects keep on the log and the tracer.
 * Counts are compared with values read at the start of the test.
 */
#include "foundation/stamper.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/temp_dir.h"
#include "foundation/morvind.h"

namespace {

TEST(Stamper, NothingHappensWithoutAFile) {
  Stamper s;
  EXPECT_EQ(s.Event("lbl", "x %d\n", 1), -1);
  EXPECT_EQ(s.Continue("more\n"), -1);
  EXPECT_EQ(s.Flush(), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.state(), Stamper::kNeverOpened);
}

TEST(Stamper, EventLinesAndTimeZero) {
  fixtures::TempDir dir;
  std::string path = dir.file("stamps.txt");
  {
    Stamper s;
    EXPECT_EQ(s.Use_File(path.c_str()), 0);
    EXPECT_EQ(s.Event("start", "frame %d", 7), 7);
    // Event added no line end, so this text finishes the same line. Each call returns the length
    // of its own text, 7 and 6, without the columns in front.
    EXPECT_EQ(s.Continue(" done\n"), 6);
    EXPECT_EQ(s.Time_Zero("zero", 42u), 0);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.state(), Stamper::kClosed);
  }
  std::string text = fixtures::ReadFile(path);
  // A line is 12 columns of time, a space, a label padded to 8, three spaces and the text. The
  // second line is 12 + 1 + 8 + 3 + 9 + 1 = 34 characters.
  ASSERT_EQ(text.size(), 12 + 1 + 8 + 3 + 7 + 6 + 12 + 1 + 8 + 3 + 9 + 1);
  EXPECT_EQ(text.substr(12, 15), "    start   fra");
  EXPECT_EQ(text.substr(text.size() - 34), "          42     zero   time zero\n");
}

TEST(Stamper, UnopenablePathFailsAndContinueStaysRefused) {
  Stamper s;
  s.Use_File("/nonexistent-dir/x/y");
  EXPECT_EQ(s.Open(), -1);
  EXPECT_EQ(s.state(), Stamper::kFailed);
  EXPECT_EQ(s.Continue("x"), -1);
}

// Reference counts only: static objects keep the log up in this program, so
// the tear-down itself is watched in lifecycle/log_lifecycle_test.cpp.
TEST(Morvind, ObjectsCountTheirLogAndTracerReferences) {
  int log_refs = Morvind::logger_initialized;
  int trace_refs = Morvind::trace_initialized;
  {
    Morvind a;
    EXPECT_EQ(Morvind::logger_initialized, log_refs + 1);
    EXPECT_EQ(Morvind::trace_initialized, trace_refs + 1);
    {
      Morvind b;
      EXPECT_EQ(Morvind::trace_initialized, trace_refs + 2);
    }
  }
  EXPECT_EQ(Morvind::logger_initialized, log_refs);
  EXPECT_EQ(Morvind::trace_initialized, trace_refs);
}

TEST(Morvind, CurrentProgramKeepsThePointer) {
  // Static because the pointer itself is kept and outlives this test.
  static const char kName[] = "kelmond-test";
  Morvind::CurrentProgram(kName);
  EXPECT_EQ(Morvind::current_program, kName);
}

}  // namespace

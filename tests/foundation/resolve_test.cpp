/*
 * Drives Resolve through small stanza files and package files in a temporary directory, and
 * compares its return codes, outputs, trace lines and captured messages with exact expectations.
 * The tests go from reading parameters, through stanza lookup and path building, to loading items
 * from disk and from packages, so the later groups lean on behaviour the earlier ones pin down.
 * The first successful open on a resolver is the primary file and the next one the secondary,
 * until close starts the order again. Returned paths, kept buffers and package data belong to the
 * resolver, so the tests read them while it is still in scope. The log capture gathers output for
 * a whole test, which is why loops that count messages per case clear it first.
 */
#include "foundation/resolve.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/package_writer.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/morvind.h"
#include "foundation/shared_file_image.h"

namespace {

using acoustic_fixture::PackageBytes;
using acoustic_fixture::PutLe32;
using fixtures::WriteFile;
using acoustic_fixture::WritePackage;

// Members are constructed before SetUp runs, so the directory and the capture exist by the time it
// touches the log. They are destroyed in reverse order: the capture first, then the directory,
// then holder_.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ENG at level 1, and no piece of an earlier line left pending.
    LoggerP->Set_Log_Level(0xc0000000u, 1);
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("\n");
    LoggerP->Unlock();
    // Drops whatever the newline above produced, so that a test starts with no captured lines and
    // its counts cover its own calls alone.
    cap_.clear();
  }
  // Returns the full path, which the tests also use to build expected messages. The check is an
  // EXPECT because an ASSERT returns without a value and cannot be used in a function that returns
  // a string; after a failed write the test records the failure and goes on.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  int Count(const MessageId& id) const { return fixtures::Count(cap_, id); }
  // Counts captured lines of any kind but trace. A result of 0 therefore shows that no message was
  // reported under any id, where Count speaks for a single id.
  int Messages() const {
    int n = 0;
    for (const auto& l : cap_.lines()) n += l.kind != 'T';
    return n;
  }
  // A trace line, exactly.
  bool Traced(const std::string& line) const {
    // Whole-line equality, so the indentation and the column padding in the expected strings are
    // part of what is tested.
    for (const auto& t : cap_.texts())
      if (t == line) return true;
    return false;
  }
  // Gives the failure output something to show when an expected trace line is absent. It guards
  // the empty capture, since back() on an empty container is undefined.
  std::string LastTrace() const { return cap_.texts().empty() ? "" : cap_.texts().back(); }

  Morvind holder_;
  fixtures::TempDir dir_;
  fixtures::LogCapture cap_;
};

// ---------------------------------------------------------------- parameters

TEST_F(ResolveTest, IntegerParameterTakesLeadingDigitsDefaultsAndClamps) {
  std::string file = Write("p.ini",
                           "Parameters:\n"
                           "\tdigits = 12abc\n"
                           "\tempty =\n"
                           "\tsigned =   -7x\n"
                           "\tplus = +5\n"
                           "\thigh = 200\n"
                           "\tlow = -3\n"
                           "\thuge = 99999999999\n"
                           "\tedge = 100\n");
  // The arguments are a name that appears in the open traces, the number of path results held at
  // once, and whether loaded buffers stay with the resolver.
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);
  // The number is read the way strtol reads it: blanks and a sign first, then digits up to the
  // first other character, so "12abc" gives 12 and "-7x" gives -7. A tag that is present but empty
  // gives 0 and not its default of 9; the default is for absent tags. 99999999999 does not fit an
  // int, so it is held at 2147483647, and that number is then cut to the maximum of 1000. Both
  // bounds are inclusive, as "edge" shows with 100.
  struct Case {
    const char* tag;
    int def, min, max;
    int value;
    // Serves twice: as the expected return code and as the expected number of warnings, because a
    // clamped value gives 1 of each and an accepted one gives 0.
    int rc;
    const char* trace;
  } cases[] = {
      {"digits", 0, 0, 1000, 12, 0, "    digits                  = 12"},
      {"empty", 9, -5, 5, 0, 0, "    empty                   = 0"},
      {"signed", 0, -10, 10, -7, 0, "    signed                  = -7"},
      {"plus", 0, 0, 10, 5, 0, "    plus                    = 5"},
      {"edge", 0, 0, 100, 100, 0, "    edge                    = 100"},
      {"missing", 7, 0, 10, 7, 0, "    missing                 = 7"},
      {"high", 0, 0, 100, 100, 1,
       "    high                    = 200 exceeds recommended value of 100"},
      {"low", 0, 0, 100, 0, 1, "    low                     = -3 is below recommended value of 0"},
      {"huge", 0, 0, 1000, 1000, 1,
       "    huge                    = 2147483647 exceeds recommended value of 1000"},
      // A default goes through the range test like a value from the file.
      {"absent", 5, 10, 20, 10, 1,
       "    absent                  = 5 is below recommended value of 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    cap_.clear();
    // A value that no case expects, so an output left unwritten fails the comparison.
    int v = -12345;
    EXPECT_EQ(r.Parameter(c.tag, v, c.def, c.min, c.max), c.rc);
    EXPECT_EQ(v, c.value);
    EXPECT_TRUE(Traced(c.trace)) << LastTrace();
    EXPECT_EQ(Count(KDZAE0136W), c.rc);
    EXPECT_EQ(Messages(), c.rc);
  }
}

TEST_F(ResolveTest, OutOfRangeReportNamesValueTagAndFile) {
  std::string file = Write("p.ini", "Parameters:\n\thigh = 200\n\trate = 0.25\n");
  // A null name is accepted here. The reports checked below identify the file by its path and do
  // not need the name.
  Resolve r(nullptr, 1, 0);
  ASSERT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);
  int v;
  // The return codes are tested elsewhere; here only the texts matter. The output becomes 100, but
  // the report must quote the 200 that stands in the file, so it has to be made from the value
  // before clamping.
  r.Parameter("high", v, 0, 0, 100);
  double d;
  r.Parameter("rate", d, 0.0, 0.5, 1.0);
  std::vector<std::string> reports;
  // Filters by kind because the same reports also show up among the trace lines, which would
  // double the count of two.
  for (const auto& l : cap_.lines())
    if (l.kind == 'W') reports.push_back(l.text);
  ASSERT_EQ(reports.size(), 2u);
  // The message is searched for in the line rather than compared whole, so text around it does not
  // matter. The trace copies further down have a fixed form, with the word Warning after the id,
  // and are compared exactly.
  EXPECT_NE(reports[0].find("KDZAE0136W: "), std::string::npos);
  EXPECT_NE(reports[0].find(" Resolve::Parameter: Value 200 of tag 'high' in file '" + file +
                            "' is out of range."),
            std::string::npos)
      << reports[0];
  EXPECT_NE(reports[1].find(" Resolve::Parameter: Value 0.25 of tag 'rate' in file '" + file +
                            "' is out of range."),
            std::string::npos)
      << reports[1];
  EXPECT_TRUE(Traced("KDZAE0136W: Warning: Resolve::Parameter: Value 200 of tag 'high' in file '" +
                     file + "' is out of range."));
  EXPECT_TRUE(Traced("KDZAE0136W: Warning: Resolve::Parameter: Value 0.25 of tag 'rate' in file '" +
                     file + "' is out of range."));
}

TEST_F(ResolveTest, MissingRequiredParameterGivesMarkerAndReport) {
  std::string file = Write("p.ini", "Parameters:\n\tother = 1\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);

  // The outputs start from values other than the markers, so each check below proves that the call
  // wrote its result. The required default is what turns a missing tag from a silent fallback into
  // a report with return code 1.
  int i = 3;
  EXPECT_EQ(r.Parameter("need", i, Resolve::kRequiredInt, 0, 10), 1);
  // The marker comes back unclamped although it lies far below the minimum of 0. Callers can thus
  // tell a missing value from a low one.
  EXPECT_EQ(i, INT_MIN);
  int16_t s = 3;
  EXPECT_EQ(r.Parameter("need", s, Resolve::kRequiredInt, 0, 10), 1);
  // INT_MIN is 0x80000000, whose lower half is 0x0000. In a 16-bit variable a missing required
  // value therefore looks like an ordinary 0, and the return code is what tells them apart.
  EXPECT_EQ(s, 0);  // low 16 bits of the marker
  double d = 3;
  EXPECT_EQ(r.Parameter("need", d, Resolve::kRequiredReal, 0.0, 10.0), 1);
  EXPECT_EQ(d, DBL_MIN);
  const char* t = "x";
  // For text the null default itself means required, so there is no separate marker constant in
  // this call.
  EXPECT_EQ(r.Parameter("need", t, nullptr), 1);
  EXPECT_EQ(t, nullptr);

  EXPECT_EQ(Count(KDZAE0099W), 4);
  // Four calls give four messages in total, which also shows that no range warning is added for
  // the markers.
  EXPECT_EQ(Messages(), 4);
  EXPECT_TRUE(Traced("    need                     *UNDEFINED*"));
  EXPECT_TRUE(
      cap_.Contains(" Resolve::Parameter: Required tag 'need' is missing in file '" + file + "'."));
  EXPECT_TRUE(
      Traced("KDZAE0099W: Warning: Resolve::Parameter: Required tag 'need' is missing in "
             "file '" +
             file + "'."));
}

TEST_F(ResolveTest, SixteenBitParameterKeepsLowBits) {
  std::string file = Write("p.ini", "Parameters:\n\tbig = 70000\n\tneg = -2\n\tlow = -40000\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);
  // The range test works on the full int and narrowing comes last. 70000 is within its range and
  // then becomes 70000 - 65536 = 4464. -40000 is first raised to the minimum of -100, which fits.
  // Narrowed first, it would turn into 25536 and be cut to 100 instead, so the "low" case fixes
  // the order of the two steps.
  struct Case {
    const char* tag;
    int min, max;
    int16_t value;
    int rc;
  } cases[] = {
      {"big", 0, 100000, static_cast<int16_t>(70000 - 65536), 0},
      {"neg", -10, 10, -2, 0},
      {"low", -100, 100, -100, 1},
      {"missing", 0, 10, 4, 0},  // default 4
  };
  for (const auto& c : cases) {
    int16_t v = 0;
    EXPECT_EQ(r.Parameter(c.tag, v, 4, c.min, c.max), c.rc) << c.tag;
    EXPECT_EQ(v, c.value) << c.tag;
  }
}

TEST_F(ResolveTest, RealParameterBoundsAreInclusiveAndFloatVariantRounds) {
  std::string file = Write("p.ini",
                           "Parameters:\n"
                           "\tat_max = 2.5\n"
                           "\tat_min = -1\n"
                           "\ttrailing = 0.75ms\n"
                           "\tover = 3e2\n"
                           "\tunder = -0.5\n"
                           "\ttenth = 0.1\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);
  // The values and bounds compared here, such as 2.5, -1 and 0.75, have exact binary forms, so
  // plain equality is sound. A unit behind the number is dropped, as in "0.75ms", and the trace
  // prints the short form, so 3e2 appears as 300.
  struct Case {
    const char* tag;
    double def, min, max;
    double value;
    int rc;
    const char* trace;
  } cases[] = {
      {"at_max", 0, -1, 2.5, 2.5, 0, "    at_max                  = 2.5"},
      {"at_min", 0, -1, 2.5, -1, 0, "    at_min                  = -1"},
      {"trailing", 0, 0, 1, 0.75, 0, "    trailing                = 0.75"},
      {"over", 0, 0, 100, 100, 1,
       "    over                    = 300 exceeds recommended value of 100"},
      {"under", 0, 0, 1, 0, 1,
       "    under                   = -0.5 is below recommended value of 0"},
      {"missing", 0.5, 0, 1, 0.5, 0, "    missing                 = 0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    cap_.clear();
    double v = -1e9;
    EXPECT_EQ(r.Parameter(c.tag, v, c.def, c.min, c.max), c.rc);
    EXPECT_EQ(v, c.value);
    EXPECT_TRUE(Traced(c.trace)) << LastTrace();
    EXPECT_EQ(Count(KDZAE0136W), c.rc);
  }
  // The float variant narrows after reading: the double nearest to 0.1 rounds to 0.1f. Clamping
  // applies as well, so 300 against a maximum of 1.0 gives 1.0f and return code 1.
  float f = 0;
  EXPECT_EQ(r.Parameter("tenth", f, 0.0, 0.0, 1.0), 0);
  EXPECT_EQ(f, 0.1f);
  EXPECT_EQ(r.Parameter("over", f, 0.0, 0.0, 1.0), 1);
  EXPECT_EQ(f, 1.0f);
}

TEST_F(ResolveTest, TextParameterFoundOrDefaulted) {
  std::string file = Write("p.ini", "Parameters:\n\tname = some value \n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);
  const char* v = nullptr;
  EXPECT_EQ(r.Parameter("name", v, "def"), 0);
  // Blanks between the equal sign and the text are dropped, but the trailing blank stays part of
  // the value.
  EXPECT_STREQ(v, "some value ");
  EXPECT_TRUE(Traced("    name                    = some value "));
  const char* def = "fallback";
  EXPECT_EQ(r.Parameter("other", v, def), 0);
  // Compares addresses, not contents: the default is handed back as the caller's own pointer. It
  // must therefore live as long as the result is used.
  EXPECT_EQ(v, def);
  EXPECT_TRUE(Traced("    other                   = fallback"));
  EXPECT_EQ(Messages(), 0);
}

// ------------------------------------------------------------------- lookups

TEST_F(ResolveTest, LookupTriesSuffixedShortenedAndPlainStanzas) {
  // With the suffix "_enEnroll" three stanza names are tried in turn: the full one, the one with
  // "Enroll" cut off, and the plain one. Tag a is in all three and shows the order, b is missing
  // from the first, and c is in the plain stanza alone.
  std::string primary = Write("p.ini",
                              "Parameters_enEnroll:\n\ta = combined\n\td = primary-combined\n"
                              "Parameters_en:\n\ta = shortened\n\tb = shortened\n"
                              "Parameters:\n\ta = plain\n\tb = plain\n\tc = plain\n");
  // Tag d is in both files. The primary one wins because its stanza name is tried earlier, even
  // though the secondary file is asked first for any given name.
  std::string secondary = Write("s.ini", "Parameters:\n\td = secondary-plain\n\te = secondary\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly, "_enEnroll"), 0);
  ASSERT_EQ(r.open(secondary.c_str(), kStanzaReadOnly, "_enEnroll"), 0);
  struct Case {
    const char* tag;
    const char* value;
    int secondary;
  } cases[] = {
      {"a", "combined", 0},
      {"b", "shortened", 0},
      {"c", "plain", 0},
      // Each stanza name is tried in both files before the next name.
      {"d", "primary-combined", 0},
      {"e", "secondary", 1},
      {"f", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const char* v = r.Lookup(c.tag);
    if (c.value == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_STREQ(v, c.value);
    }
    // The flag describes the latest lookup. The case for f follows one that was found in the
    // secondary file and expects 0, so a miss has to reset it.
    EXPECT_EQ(r.FoundInSecondary(), c.secondary);
  }
}

TEST_F(ResolveTest, SuffixWithoutEnrollAndEmptySuffix) {
  // The "Parameters_" stanza is bait. The suffix "_x" does not end in "Enroll", so there is
  // nothing to shorten and b must go from "Parameters_x" straight to the plain stanza.
  std::string primary = Write("p.ini",
                              "Parameters:\n\ta = plain\n\tb = plain\n"
                              "Parameters_x:\n\ta = suffixed\n"
                              "Parameters_:\n\tb = shortened form is not tried\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly, "_x"), 0);
  EXPECT_STREQ(r.Lookup("a"), "suffixed");
  EXPECT_STREQ(r.Lookup("b"), "plain");
  // Reopening without a suffix must not reuse the earlier one: a now comes from the plain stanza.
  r.close();
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(r.Lookup("a"), "plain");
}

TEST_F(ResolveTest, SecondaryFileIsConsultedFirstUnlessTurnedOff) {
  std::string primary = Write("p.ini", "Parameters:\n\tn = 1\n\tonly = 5\n");
  std::string secondary = Write("s.ini", "Parameters:\n\tn = 2\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  // Becomes the secondary file simply by being the second successful open; no argument says so.
  ASSERT_EQ(r.open(secondary.c_str(), kStanzaReadWrite), 0);
  int v = 0;
  EXPECT_EQ(r.Parameter("n", v, 0, 0, 9), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(r.FoundInSecondary(), 1);
  // The last argument turns the secondary file off for this one call. The next call leaves it out
  // and may use both files again, falling back to the primary one for a tag the secondary lacks.
  EXPECT_EQ(r.Parameter("n", v, 0, 0, 9, false), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(r.FoundInSecondary(), 0);
  EXPECT_EQ(r.Parameter("only", v, 0, 0, 9), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(r.FoundInSecondary(), 0);
}

TEST_F(ResolveTest, SetStanzaSelectsTheStanzaSearched) {
  std::string primary = Write("p.ini", "Parameters:\n\tk = p\nModel:\n\tk = m\n");
  Resolve r("test", 1, 0);
  EXPECT_STREQ(r.GetStanza(), "Parameters");
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  r.SetStanza("Model");
  EXPECT_STREQ(r.GetStanza(), "Model");
  EXPECT_STREQ(r.Lookup("k"), "m");
  // Null is stored as an empty name and not as a return to "Parameters", so k is no longer found
  // although two stanzas hold it.
  r.SetStanza(nullptr);
  EXPECT_STREQ(r.GetStanza(), "");
  EXPECT_EQ(r.Lookup("k"), nullptr);
}

TEST_F(ResolveTest, OpenTracesAndCloseForgetsBothFiles) {
  std::string primary = Write("p.ini", "Parameters:\n\tk = p\n");
  std::string secondary = Write("s.ini", "Parameters:\n\tk = s\n");
  // The level is 2 for the two opens alone. The return codes are kept in locals and asserted
  // later, because a failing ASSERT leaves the test at once and would skip the line that puts the
  // level back to 1.
  LoggerP->Set_Log_Level(0xc0000000u, 2);
  Resolve r("acoustic", 1, 0);
  int rc1 = r.open(primary.c_str(), kStanzaReadOnly);
  int rc2 = r.open(secondary.c_str(), kStanzaReadOnly);
  LoggerP->Set_Log_Level(0xc0000000u, 1);
  ASSERT_EQ(rc1, 0);
  ASSERT_EQ(rc2, 0);
  EXPECT_TRUE(Traced("    acoustic                 " + primary));
  EXPECT_TRUE(Traced("    secondary acoustic       " + secondary));
  EXPECT_STREQ(r.Lookup("k"), "s");
  // Forgets the secondary file along with the primary one; if either stayed open, the lookup below
  // would still find k.
  EXPECT_EQ(r.close(), 0);
  EXPECT_EQ(r.Lookup("k"), nullptr);
  // The next open is a primary one again.
  ASSERT_EQ(r.open(secondary.c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(r.Lookup("k"), "s");
  EXPECT_EQ(r.FoundInSecondary(), 0);
}

TEST_F(ResolveTest, FailedPrimaryOpenLeavesNextOpenPrimary) {
  Resolve r("test", 1, 0);
  // A failed open must not count as the first one. If it did, the file opened next would be taken
  // as secondary and FoundInSecondary would give 1 at the end.
  EXPECT_EQ(r.open(dir_.file("missing.ini").c_str(), kStanzaReadOnly), kStanzaReadFailed);
  std::string primary = Write("p.ini", "Parameters:\n\tk = p\n");
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(r.Lookup("k"), "p");
  EXPECT_EQ(r.FoundInSecondary(), 0);
}

// ----------------------------------------------------------------- file tags

TEST_F(ResolveTest, FileTagsResolveAgainstTheirDescriptionsDirectory) {
  const std::string d = dir_.path();
  std::string existing = Write("present.bin", "x");
  // The relative paths are shortened as text: each ".." cancels the nearest directory before it,
  // so "a/b/../../c.bin" loses b, then a, and leaves c.bin. None of these directories exist, so
  // the result cannot depend on the disk. A leading ".." climbs out of the description's own
  // directory, and a bare "[3]" stays as it is, being a package entry and not a file name.
  std::string primary = Write("p.ini",
                              "Parameters:\n"
                              "\tplain = model.bin\n"
                              "\tup = sub/../model.bin\n"
                              "\tup2 = a/b/../../c.bin\n"
                              "\tdot = a/./b/./c.bin\n"
                              "\tabsolute = /opt/data/x.bin\n"
                              "\tentry = [3]\n"
                              "\tstar_found = *" +
                                  existing +
                                  "\n"
                                  "\tstar_missing = *gone.bin\n"
                                  "\tparent = ../up.bin\n");
  Resolve r("test", 4, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  // Cuts the last component off the temporary directory, which is where "../up.bin" should lead.
  // This relies on the path having no trailing slash.
  std::string parent = d.substr(0, d.rfind('/')) + "/up.bin";
  struct Case {
    const char* tag;
    std::string path;
  } cases[] = {
      {"plain", d + "/model.bin"}, {"up", d + "/model.bin"},          {"up2", d + "/c.bin"},
      {"dot", d + "/a/b/c.bin"},   {"absolute", "/opt/data/x.bin"},   {"entry", "[3]"},
      {"star_found", existing},    {"star_missing", d + "/gone.bin"}, {"parent", parent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // This form gives back a path without opening anything: model.bin and most of the others were
    // not created, and still no message may appear.
    const char* p = r.File(c.tag);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), c.path);
    char line[256];
    // Paths are traced with the tag padded to 24 columns and without the equal sign that parameter
    // traces have.
    std::snprintf(line, sizeof line, "    %-24s %s", c.tag, c.path.c_str());
    EXPECT_TRUE(Traced(line)) << LastTrace();
  }
  EXPECT_EQ(Messages(), 0);
}

TEST_F(ResolveTest, FileFoundInSecondaryResolvesAgainstSecondaryDirectory) {
  std::string primary = Write("p.ini", "Parameters:\n\tboth = p.bin\n\tmine = mine.bin\n");
  // The directory has to exist before Write can create a file in it.
  ASSERT_EQ(::mkdir(dir_.file("user").c_str(), 0755), 0);
  std::string secondary = Write("user/s.ini", "Parameters:\n\tboth = ./s.bin\n");
  Resolve r("test", 2, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  ASSERT_EQ(r.open(secondary.c_str(), kStanzaReadOnly), 0);
  // The base directory follows the file in which the tag was found, not the file opened last:
  // "both" comes from the secondary and lands in user, while "mine" is found in the primary and
  // stays beside it.
  EXPECT_STREQ(r.File("both"), (dir_.path() + "/user/s.bin").c_str());
  EXPECT_STREQ(r.File("mine"), (dir_.path() + "/mine.bin").c_str());
}

TEST_F(ResolveTest, MissingFileTagIsReportedUnlessOptional) {
  std::string primary = Write("p.ini", "Parameters:\n\tk = v\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  // The quiet form goes first, so that Messages can show it reported nothing. Both forms return
  // null for a missing tag; File adds the warning.
  EXPECT_EQ(r.FileQ("model"), nullptr);
  EXPECT_EQ(Messages(), 0);
  EXPECT_TRUE(Traced("    model                    *UNDEFINED*"));
  EXPECT_EQ(r.File("model"), nullptr);
  EXPECT_EQ(Count(KDZAE0099W), 1);
  EXPECT_TRUE(
      cap_.Contains(" Resolve::File: Required tag 'model' is missing in file '" + primary + "'."));
}

TEST_F(ResolveTest, PathRingKeepsTheLastNResults) {
  std::string primary = Write("p.ini", "Parameters:\n\ta = a.bin\n\tb = b.bin\n\tc = c.bin\n");
  // Two slots are reused in turn: a takes the first, b the second, and c the first again. After
  // that the pointer a reads as c.bin, so a caller that needs a path beyond the next few calls
  // must copy it or ask for more slots.
  Resolve r("test", 2, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  const char* a = r.File("a");
  const char* b = r.File("b");
  EXPECT_STREQ(a, (dir_.path() + "/a.bin").c_str());
  EXPECT_NE(a, b);
  const char* c = r.File("c");
  EXPECT_EQ(c, a);  // the ring wrapped onto a's slot
  EXPECT_STREQ(b, (dir_.path() + "/b.bin").c_str());
  EXPECT_STREQ(c, (dir_.path() + "/c.bin").c_str());
}

TEST_F(ResolveTest, OverlongPathKeepsItsTailAndIsReported) {
  // One component of 5000 characters goes past the limit of 4096 on its own, whatever the length
  // of the temporary directory.
  std::string name = std::string(5000, 'n') + "/tail.bin";
  std::string primary = Write("p.ini", "Parameters:\n\tlong = " + name + "\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  const char* p = r.File("long");
  ASSERT_NE(p, nullptr);
  std::string path(p);
  // 4095 characters and the terminator fill the 4096. The directory at the front and the file name
  // at the end both survive, so the characters lost come from the middle.
  EXPECT_EQ(path.size(), 4095u);
  EXPECT_EQ(path.substr(0, dir_.path().size() + 1), dir_.path() + "/");
  EXPECT_EQ(path.substr(path.size() - 9), "/tail.bin");
  EXPECT_EQ(Count(KDZAE0132W), 1);
  EXPECT_TRUE(cap_.Contains("Exceeded limit of 4096 characters in a filename."));
}

// ------------------------------------------------------------ loading files

TEST_F(ResolveTest, LoadsWholeItemsFromDisk) {
  Write("table.bin", "0123456789AB");
  std::string primary = Write("p.ini", "Parameters:\n\ttable = table.bin\n");
  // Twelve bytes in items of 4 make a count of 3 in both modes. What differs is who owns the
  // buffer: without keeping, the caller must pass it to Delete; with keeping, it is released
  // together with the resolver.
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    Resolve r("test", 1, keep);
    ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
    EXPECT_EQ(r.SavingBuffers(), keep);
    const void* buf = nullptr;
    int count = 0;
    const char* p = r.File("table", 4, buf, count);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, (dir_.path() + "/table.bin").c_str());
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::memcmp(buf, "0123456789AB", 12), 0);
    if (keep == 0) r.Delete(buf, nullptr);  // the caller's; kept ones go with r
  }
}

TEST_F(ResolveTest, LoadFailuresLeaveInvalidMarker) {
  Write("odd.bin", "0123456789");
  Write("empty.bin", "");
  std::string primary = Write("p.ini",
                              "Parameters:\n\todd = odd.bin\n\tgone = gone.bin\n"
                              "\tempty = empty.bin\n");
  Resolve r("test", 1, 1);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  const void* buf = nullptr;
  int count = 0;

  // Ten bytes hold two items of 4 with 2 bytes left over. For a file on disk such a remainder
  // means damage and the load is refused.
  EXPECT_EQ(r.File("odd", 4, buf, count), nullptr);
  EXPECT_EQ(buf, Resolve::InvalidBuffer());
  EXPECT_EQ(count, -1);
  EXPECT_EQ(Count(KDZAE0088W), 1);
  EXPECT_TRUE(
      Traced("    Resolve::File: Error!    Corrupted data, found 2 4-byte items in "
             "10-byte file."))
      << LastTrace();

  EXPECT_EQ(r.File("gone", 4, buf, count), nullptr);
  EXPECT_EQ(buf, Resolve::InvalidBuffer());
  EXPECT_EQ(count, -1);
  EXPECT_EQ(Count(KDZAE0004W), 1);
  EXPECT_TRUE(cap_.Contains("Resolve::File: Failed to open file '" + dir_.path() + "/gone.bin'"));

  // A missing tag is told apart from a failed load: it gives a null buffer and count 0, while a
  // file that is named but unusable gives the invalid marker and -1.
  EXPECT_EQ(r.File("none", 4, buf, count), nullptr);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Count(KDZAE0099W), 1);
  EXPECT_EQ(r.FileQ("none", 4, buf, count), nullptr);
  EXPECT_EQ(Count(KDZAE0099W), 1);

  // An empty file holds zero items.
  EXPECT_NE(r.File("empty", 4, buf, count), nullptr);
  // Zero items is a success, so the path and the buffer are both non-null. A caller must test the
  // returned path and not take a count of 0 for failure.
  EXPECT_EQ(count, 0);
  EXPECT_NE(buf, nullptr);
  r.Delete(Resolve::InvalidBuffer(), nullptr);  // ignored
}

TEST_F(ResolveTest, DeleteHandsKeptBuffersOver) {
  Write("t.bin", "abcdefgh");
  std::string primary = Write("p.ini", "Parameters:\n\tt = t.bin\n");
  Resolve r("test", 1, 1);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  // The same tag is loaded twice to get two kept buffers, one to be replaced and one to be simply
  // dropped.
  const void* first = nullptr;
  const void* second = nullptr;
  int count = 0;
  ASSERT_NE(r.File("t", 1, first, count), nullptr);
  ASSERT_NE(r.File("t", 1, second, count), nullptr);
  // The replacement is the resolver's from now on; the sanitizer build
  // reports it if it is leaked, and a double free if the old one is freed
  // again at destruction.
  void* converted = std::malloc(32);
  r.Delete(first, converted);
  r.Delete(second, nullptr);
  // A buffer the resolver did not hand out is accepted too. The test frees neither block itself,
  // so Delete has to release the first and take over the second.
  void* foreign = std::malloc(8);
  void* foreign_replacement = std::malloc(8);
  r.Delete(foreign, foreign_replacement);
}

// ------------------------------------------------------------------ packages

class ResolvePackageTest : public ResolveTest {
 protected:
  // Builds a package that later tests address by position, counted from 1, or by name. The name
  // "abc" is used twice on purpose, so its second entry can be reached by position 3 but not by
  // name.
  void SetUp() override {
    // The base part has to be called explicitly, because this override hides it; without it the
    // log level and the capture would not be prepared.
    ResolveTest::SetUp();
    pkg_ = dir_.file("model.pkg");
    ASSERT_TRUE(WritePackage(pkg_, {{"abc", "hello"}, {"xy", "12345678"}, {"abc", "dup"}}));
  }
  std::string pkg_;
};

TEST_F(ResolvePackageTest, EntriesByPositionAndName) {
  std::string primary = Write("p.ini",
                              "Parameters:\n"
                              "\tfirst = model.pkg[1]\n"
                              "\tsecond = " +
                                  pkg_ +
                                  "[2]\n"
                                  "\tbyname = [xy]\n"
                                  "\tdup = [abc]\n"
                                  "\tthird = model.pkg[3]\n");
  Resolve r("test", 4, 1);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  // The order of the cases matters: a bare "[xy]" refers to the package already mapped, and
  // "first" is the case that maps it. The relative and the absolute spelling lead to the same
  // package name, so "second" is not taken for another package. Unlike on disk, a remainder is no
  // error here: 8 bytes in items of 3 give a count of 2, and 3 bytes in items of 2 give 1.
  struct Case {
    const char* tag;
    int item_size;
    std::string path;
    std::string bytes;
    int count;
  } cases[] = {
      {"first", 1, pkg_ + "[1]", "hello", 5}, {"second", 4, pkg_ + "[2]", "12345678", 2},
      {"byname", 3, "[xy]", "12345678", 2},  // remainder ignored
      {"dup", 1, "[abc]", "hello", 5},       // first of the name
      {"third", 2, pkg_ + "[3]", "dup", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const void* buf = nullptr;
    int count = 0;
    const char* p = r.File(c.tag, c.item_size, buf, count);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), c.path);
    EXPECT_EQ(count, c.count);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(buf), c.bytes.size()), c.bytes);
  }
  EXPECT_EQ(Messages(), 0);
}

TEST_F(ResolvePackageTest, BadIndexesAreReported) {
  // The "zero" tag also maps the package, even though its index is bad, and the bare references
  // after it depend on that. Entries count from 1, so 0 and 4 are both outside a package of three.
  // The twenty-digit index does not fit 64 bits and must be refused, not wrapped round to some
  // valid entry.
  std::string primary = Write("p.ini",
                              "Parameters:\n"
                              "\tzero = model.pkg[0]\n"
                              "\tpast = [4]\n"
                              "\tfar = [99999999999999999999]\n"
                              "\tunknown = [zz]\n"
                              "\tempty = []\n"
                              "\tgood = [1]\n");
  Resolve r("test", 1, 1);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  struct Case {
    const char* tag;
    // Messages quote the bracket part alone, with the package named separately, so "model.pkg[0]"
    // is expected as "[0]".
    const char* reference;
  } cases[] = {
      {"zero", "[0]"},     {"past", "[4]"}, {"far", "[99999999999999999999]"},
      {"unknown", "[zz]"}, {"empty", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    cap_.clear();
    const void* buf = nullptr;
    int count = 0;
    EXPECT_EQ(r.File(c.tag, 1, buf, count), nullptr);
    EXPECT_EQ(buf, Resolve::InvalidBuffer());
    EXPECT_EQ(count, -1);
    EXPECT_EQ(Count(KDZAE0135W), 1);
    EXPECT_TRUE(Traced(std::string("    Resolve::File: Error!    Invalid pkg file index ") +
                       c.reference + " in " + pkg_ + "."))
        << LastTrace();
    EXPECT_TRUE(cap_.Contains(std::string("Resolve::File: Invalid index '") + c.reference +
                              "' in package file '" + pkg_ + "'."));
  }
  // The package stays mapped for good references.
  const void* buf = nullptr;
  int count = 0;
  EXPECT_NE(r.File("good", 1, buf, count), nullptr);
  EXPECT_EQ(count, 5);
}

TEST_F(ResolvePackageTest, OnlyOnePackagePerResolver) {
  std::string other = dir_.file("other.pkg");
  ASSERT_TRUE(WritePackage(other, {{"o", "other"}}));
  std::string primary =
      Write("p.ini", "Parameters:\n\ta = model.pkg[1]\n\tb = other.pkg[1]\n\tc = [2]\n");
  Resolve r("test", 1, 1);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  const void* buf = nullptr;
  int count = 0;
  ASSERT_NE(r.File("a", 1, buf, count), nullptr);
  // The refusal comes from the package's name alone; other.pkg is well formed. Replacing the first
  // mapping would leave the buffer from "a" pointing at memory that is gone.
  EXPECT_EQ(r.File("b", 1, buf, count), nullptr);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(Count(KDZAE0134W), 1);
  EXPECT_TRUE(cap_.Contains("Resolve::File: Mapped file '" + pkg_ + "' already exists."));
  EXPECT_TRUE(Traced("    Resolve::File: Error!    Failed to resolve " + other +
                     " Only one mapped file allowed " + pkg_ + " already exists."))
      << LastTrace();
  // The refused package leaves no trace on the resolver: a bare reference still means the first
  // one.
  ASSERT_NE(r.File("c", 1, buf, count), nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(buf), 8), "12345678");
}

TEST_F(ResolvePackageTest, DamagedPackagesAreRefusedAndRetried) {
  const std::string good = PackageBytes({{"a", "1234"}, {"b", "5678"}});  // T 24, 32 bytes
  // Works on a copy, so each case has exactly one damaged field and the good bytes stay intact for
  // the repair step below.
  auto patched = [&](std::size_t at, uint32_t v) {
    std::string s = good;
    PutLe32(&s, at, v);
    return s;
  };
  // The table takes bytes 0 to 24 and the two entries 24 to 28 and 28 to 32, with their ends
  // stored at offsets 12 and 20. An end of 4096 is past the 32 bytes, an end of 25 is before the
  // second entry's start at 28, and an end of 8 for the first entry is inside the table. Cutting
  // the file to 16 bytes leaves less than the table's own length.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"bad magic", "PKG0" + good.substr(4)},
      {"table length 65536", patched(4, 65536)},
      {"table past the end", good.substr(0, 16)},
      {"entry ends past the file", patched(20, 4096)},
      {"entry ends before it starts", patched(20, 25)},
      {"first entry ends inside the table", patched(12, 8)},
      {"too short for a header", "PKG1"},
  };
  std::string bad = dir_.file("bad.pkg");
  std::string primary = Write("p.ini", "Parameters:\n\tm = bad.pkg[1]\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cap_.clear();
    ASSERT_TRUE(WriteFile(bad, c.bytes));
    // A new resolver for each case, since the repaired package from the previous round would stay
    // mapped and hide the damaged one.
    Resolve r("test", 1, 1);
    ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
    const void* buf = nullptr;
    int count = 0;
    EXPECT_EQ(r.File("m", 1, buf, count), nullptr);
    EXPECT_EQ(buf, Resolve::InvalidBuffer());
    EXPECT_EQ(count, -1);
    EXPECT_EQ(Count(KDZAE0133W), 1);
    EXPECT_TRUE(cap_.Contains("Resolve::File: Invalid data format in package file '" + bad + "'."));
    EXPECT_TRUE(
        Traced("    Resolve::File: Error!    Invalid data in pkg file " + bad + " - wrong format."))
        << LastTrace();
    // Nothing stays mapped: a repaired file is mapped on the next reference.
    ASSERT_TRUE(WriteFile(bad, good));
    ASSERT_NE(r.File("m", 1, buf, count), nullptr);
    EXPECT_EQ(count, 4);
  }
}

TEST_F(ResolvePackageTest, UnmappablePackageIsReportedWithTheFailure) {
  // An empty file can be opened but not mapped, because mmap refuses a length of 0. It thus
  // reaches the second kind of failure, after the missing file has shown the first.
  Write("empty.pkg", "");
  std::string primary =
      Write("p.ini", "Parameters:\n\tgone = gone.pkg[1]\n\tempty = empty.pkg[1]\n");
  Resolve r("test", 1, 1);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  const void* buf = nullptr;
  int count = 0;
  EXPECT_EQ(r.File("gone", 1, buf, count), nullptr);
  EXPECT_TRUE(cap_.Contains("Resolve::File: Error, open failed, mapping file '" +
                            dir_.file("gone.pkg") + "'."));
  EXPECT_TRUE(Traced("    Resolve::File: Error!    Invalid data in pkg file " +
                     dir_.file("gone.pkg") + " - open failed."));
  EXPECT_EQ(r.File("empty", 1, buf, count), nullptr);
  EXPECT_TRUE(cap_.Contains("Error, mmap failed, mapping file '" + dir_.file("empty.pkg") + "'."));
  // Failing to map has its own message id. The id for a wrong format stays unused because the
  // contents were never examined.
  EXPECT_EQ(Count(KDZAE0155W), 2);
  EXPECT_EQ(Count(KDZAE0133W), 0);
}

TEST_F(ResolvePackageTest, WithoutKeptBuffersEntryReferencesAreFileNames) {
  std::string primary = Write("p.ini", "Parameters:\n\tm = model.pkg[1]\n");
  Resolve r("test", 1, 0);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  const void* buf = nullptr;
  int count = 0;
  // With buffers not kept there is nowhere to hold a mapping, so the brackets are taken as part of
  // an ordinary file name. No file is called "model.pkg[1]", and the result is the plain open
  // failure.
  EXPECT_EQ(r.File("m", 1, buf, count), nullptr);
  EXPECT_EQ(Count(KDZAE0004W), 1);
}

TEST_F(ResolvePackageTest, DeleteNeverFreesPackageData) {
  std::string primary = Write("p.ini", "Parameters:\n\tm = model.pkg[2]\n");
  Resolve r("test", 1, 1);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  const void* buf = nullptr;
  int count = 0;
  ASSERT_NE(r.File("m", 1, buf, count), nullptr);
  void* converted = std::malloc(16);
  r.Delete(buf, converted);  // kept from now on, freed with the resolver
  // Loading again gives the package's own 8 bytes and not the converted block. The replacement is
  // held for release and does not stand in for the entry.
  ASSERT_NE(r.File("m", 1, buf, count), nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(buf), 8), "12345678");
}

// An empty entry last in the package points at the package's end: still
// the package's, never freed.
TEST_F(ResolvePackageTest, DeleteLeavesAnEmptyLastEntryAlone) {
  const std::string pkg = dir_.file("empty_last.pkg");
  ASSERT_TRUE(WritePackage(pkg, {{"abc", "hello"}, {"nil", ""}}));
  std::string primary = Write("p.ini", "Parameters:\n\tm = " + pkg + "[nil]\n");
  Resolve r("test", 1, 1);
  ASSERT_EQ(r.open(primary.c_str(), kStanzaReadOnly), 0);
  const void* buf = nullptr;
  // Starts at -1 so that the expected 0 must have been written by the call.
  int count = -1;
  ASSERT_NE(r.File("m", 1, buf, count), nullptr);
  EXPECT_EQ(count, 0);
  r.Delete(buf, nullptr);  // the sanitizer build reports a bad free
  // Loads the entry once more to show that Delete left the mapping in place.
  ASSERT_NE(r.File("m", 1, buf, count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(ResolvePackageTest, DescriptionOpenedWithItsPackage) {
  std::string pkg = PackageBytes({{"dsc", "Parameters:\n\tm = [tab]\n\tn = 3\n"}, {"tab", "ABCD"}});
  // The same text as the "dsc" entry. This form of open takes the description's text from the
  // caller and does not look it up in the package.
  const std::string text = "Parameters:\n\tm = [tab]\n\tn = 3\n";
  {
    Resolve r("test", 1, 1);
    // The image is built from bytes in memory, so nothing has to exist under the /models name,
    // which serves as a label. Ownership moves into open, whether or not it succeeds, because the
    // pointer is given up at the call.
    auto image = std::make_unique<SharedFileImage>(static_cast<int>(pkg.size()), pkg.data());
    ASSERT_EQ(
        r.open("/models/desc.pkg", std::move(image), static_cast<int>(text.size()), text.c_str()),
        0);
    const void* buf = nullptr;
    int count = 0;
    ASSERT_NE(r.File("m", 2, buf, count), nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(static_cast<const char*>(buf), 4), "ABCD");
    int n = 0;
    EXPECT_EQ(r.Parameter("n", n, 0, 0, 9), 0);
    EXPECT_EQ(n, 3);
  }
  {
    Resolve r("test", 1, 0);  // nowhere to keep the package
    auto image = std::make_unique<SharedFileImage>(static_cast<int>(pkg.size()), pkg.data());
    EXPECT_EQ(
        r.open("/models/desc.pkg", std::move(image), static_cast<int>(text.size()), text.c_str()),
        -1);
  }
  {
    std::string damaged = pkg;
    PutLe32(&damaged, 4, 65536);
    Resolve r("test", 1, 1);
    auto image =
        std::make_unique<SharedFileImage>(static_cast<int>(damaged.size()), damaged.data());
    EXPECT_EQ(
        r.open("/models/desc.pkg", std::move(image), static_cast<int>(text.size()), text.c_str()),
        -1);
    // The capture is not cleared between the blocks, so a count of 1 also shows that the two
    // earlier opens did not report a format error.
    EXPECT_EQ(Count(KDZAE0133W), 1);
    // A bad package takes its description with it: after the failed open the text is not
    // searchable either, so the resolver is not left half opened.
    EXPECT_EQ(r.Lookup("n"), nullptr);
  }
}

// Buffers handed out point into the mapped package, so a description that
// comes with another package must not replace it.
TEST_F(ResolvePackageTest, SecondPackageImageIsRefusedAndFirstStaysMapped) {
  const std::string text = "Parameters:\n\tm = [tab]\n";
  std::string first = dir_.file("first.pkg");
  std::string second = dir_.file("second.pkg");
  ASSERT_TRUE(WritePackage(first, {{"tab", "ABCD"}}));
  ASSERT_TRUE(WritePackage(second, {{"tab", "wxyz"}}));
  // Maps a real file, and records a failed mapping here, near its cause. An EXPECT is needed
  // because the lambda returns the image.
  auto map = [](const std::string& path) {
    auto image = std::make_unique<SharedFileImage>(path.c_str(), true);
    EXPECT_EQ(image->failure, nullptr);
    return image;
  };
  const int length = static_cast<int>(text.size());

  Resolve r("test", 1, 1);
  // The package is known from here on by the description's name and not by the path of first.pkg,
  // as the refusal messages below show.
  ASSERT_EQ(r.open("/models/a.dsc", map(first), length, text.c_str()), 0);
  const void* buf = nullptr;
  int count = 0;
  ASSERT_NE(r.File("m", 1, buf, count), nullptr);
  ASSERT_EQ(count, 4);

  cap_.clear();
  EXPECT_EQ(r.open("/models/b.dsc", map(second), length, text.c_str()), -1);
  EXPECT_EQ(Count(KDZAE0134W), 1);
  EXPECT_TRUE(cap_.Contains("Resolve::open: Mapped file '/models/a.dsc' already exists."));
  EXPECT_TRUE(Traced("    Resolve::open: Error!    Failed to resolve /models/b.dsc Only one "
                     "mapped file allowed /models/a.dsc already exists."))
      << LastTrace();
  // Read after the refusal to show that the earlier buffer still points at live data.
  EXPECT_EQ(std::string(static_cast<const char*>(buf), 4), "ABCD");

  // The same name again: the mapped package serves, the new image goes.
  ASSERT_EQ(r.open("/models/a.dsc", map(second), length, text.c_str()), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(buf), 4), "ABCD");
  const void* again = nullptr;
  ASSERT_NE(r.File("m", 1, again, count), nullptr);
  EXPECT_EQ(again, buf);

  r.Delete(buf, nullptr);  // inside the package: never freed
  EXPECT_EQ(std::string(static_cast<const char*>(again), 4), "ABCD");
}

}  // namespace

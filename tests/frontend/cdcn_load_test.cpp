/*
 * Checks how CDCN2 loads its codebook means, codebook precision and environment vectors, and how
 * it turns bad ones down. The tests write good or deliberately damaged files into the fixture's
 * temporary directory, call init, then look at the return value, the captured warnings and the
 * fields left in the object. In the damaged-file tests the files not under test are valid, so the
 * expected warning has a single cause. The last test leaves the files out and drives the record
 * reader on bytes in memory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "acoustic_fixture/cdcn_files.h"
#include "cdcn_test_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "frontend/cdcn_records.h"

namespace {

using acoustic_fixture::CdcnBook;
using acoustic_fixture::CdcnEnvironmentBytes;
using acoustic_fixture::CdcnMeansBytes;
using acoustic_fixture::CdcnRecord;
using acoustic_fixture::DefaultCdcnBook;
using fixtures::Messages;
using fixtures::WriteFile;

// A substring match, so callers can give just the part of a message they care about. An empty list
// gives false.
bool Has(const std::vector<std::string>& texts, const std::string& needle) {
  for (const auto& t : texts)
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

TEST_F(CdcnTest, GeneratedSetLoads) {
  CDCN2 cdcn;
  ASSERT_EQ(acoustic_fixture::WriteCdcnSet(dir_.path(), "enr1") ? 0 : -1, 0);
  ASSERT_EQ(cdcn.init(dir_.file("cdcn.mean").c_str(), dir_.file("cdcn.var").c_str(),
                      dir_.file("enr1.nnq").c_str()),
            0);
  EXPECT_EQ(cdcn.bookSize, 16);
  EXPECT_EQ(cdcn.dim(), 13);
  // 24 is the filter count: 240 / ln 10 = 240 / 2.302585, about 104.23.
  EXPECT_NEAR(cdcn.cepScale, 24 * 10 / std::log(10.0), 1e-4);
  EXPECT_EQ(fixtures::Identified(cap_), 0u);
  // The noise is the silence centroid in internal units.
  const CdcnBook book = DefaultCdcnBook();
  for (int j = 0; j < 13; ++j) {
    // Loaded values are the file's values divided by cepScale. Multiplying brings them back to the
    // units of book.means, so a file value of 104.23 is held as about 1.
    EXPECT_NEAR(cdcn.noise[j] * cdcn.cepScale, book.means[0][j], 1e-4);
    EXPECT_EQ(cdcn.tilt[j], 0.0f);
  }
}

TEST_F(CdcnTest, MissingEnvironmentFileFailsInit) {
  CDCN2 cdcn;
  const CdcnBook book = DefaultCdcnBook();
  ASSERT_TRUE(acoustic_fixture::WriteCdcnMeans(MeansPath(), book.means));
  ASSERT_TRUE(acoustic_fixture::WriteCdcnPrecision(VarPath(), book.precision));
  EXPECT_EQ(Init(cdcn), -1);
  const auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(Has(warnings, "CDCN2::init: Failed to open file '" + NnqPath() + "'."));
  // Nothing is left to normalise with.
  std::vector<float> in(13, 1.0f), out(13, 0.0f);
  // Both pointers are real 13-float buffers, so the -1 comes from the failed init and not from the
  // arguments.
  EXPECT_EQ(cdcn.compute(in.data(), out.data(), 1), -1);
}

TEST_F(CdcnTest, WrongSizedEnvironmentRecordFailsInit) {
  const std::vector<float> v13(13, 0.1f), v12(12, 0.1f), v14(14, 0.1f);
  // A record is a four-byte count followed by that many floats, 56 bytes for 13, with noise stored
  // before tilt. A record that can be read whole reports its own count, such as 12; one whose
  // bytes run out reports -1. That includes a file ending before the tilt and one with three
  // bytes, too few even for a count. The %s marks where the path goes.
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {CdcnEnvironmentBytes(v12, v13), "'noise' vector in file '%s', 12 != 13"},
      {CdcnEnvironmentBytes(v14, v13), "'noise' vector in file '%s', 14 != 13"},
      {CdcnEnvironmentBytes(v13, v12), "'tilt' vector in file '%s', 12 != 13"},
      // A tilt record that announces 13 floats and holds 12.
      {CdcnRecord(v13) + CdcnRecord(v13).substr(0, 4 + 4 * 12), "'tilt' vector in file '%s', -1 != 13"},
      {CdcnRecord(v13), "'tilt' vector in file '%s', -1 != 13"},
      {"", "'noise' vector in file '%s', -1 != 13"},
      {std::string("\x0d\x00\x00", 3), "'noise' vector in file '%s', -1 != 13"},
  };
  const CdcnBook book = DefaultCdcnBook();
  ASSERT_TRUE(acoustic_fixture::WriteCdcnMeans(MeansPath(), book.means));
  ASSERT_TRUE(acoustic_fixture::WriteCdcnPrecision(VarPath(), book.precision));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each case expects exactly one warning, so those of the case before must go first.
    cap_.clear();
    ASSERT_TRUE(WriteFile(NnqPath(), c.bytes));
    CDCN2 cdcn;
    EXPECT_EQ(Init(cdcn), -1);
    const auto warnings = Messages(cap_, KDZAE0183W);
    ASSERT_EQ(warnings.size(), 1u);
    std::string text = c.expected;
    text.replace(text.find("%s"), 2, NnqPath());
    EXPECT_TRUE(Has(warnings, "CDCN2::init: Wrong sized initial " + text)) << warnings[0];
  }
}

TEST_F(CdcnTest, DamagedCodebookFilesAreRefused) {
  const CdcnBook book = DefaultCdcnBook(4, 13);
  // The third codeword's record now holds 12 values while its neighbours hold 13.
  std::vector<std::vector<float>> shortRecord = book.means;
  shortRecord[2].pop_back();
  std::string overCount = CdcnMeansBytes(book.means);
  overCount[0] = 5;  // five codewords announced, four present
  // The count is stored low byte first, so setting byte 3 turns 4 into 0x7f000004, over two
  // thousand million codewords. The loader has to refuse this from the file size instead of trying
  // to allocate or read that many.
  std::string hugeCount = CdcnMeansBytes(book.means);
  hugeCount[3] = 0x7f;
  std::string truncated = CdcnMeansBytes(book.means);
  truncated.pop_back();
  // Either the means or the precision is damaged in a case, not both. The short precision keeps 20
  // of 56 bytes: the count of 13 and four floats.
  struct Case {
    const char* name;
    std::string means;
    std::string var;
  } cases[] = {
      {"record of 12", CdcnMeansBytes(shortRecord), CdcnRecord(book.precision)},
      {"count above the records", overCount, CdcnRecord(book.precision)},
      {"count above the file", hugeCount, CdcnRecord(book.precision)},
      {"truncated last record", truncated, CdcnRecord(book.precision)},
      {"no codewords", CdcnMeansBytes({}), CdcnRecord(book.precision)},
      {"negative count", std::string("\xff\xff\xff\xff", 4), CdcnRecord(book.precision)},
      {"empty means", "", CdcnRecord(book.precision)},
      {"precision of 12", CdcnMeansBytes(book.means),
       CdcnRecord(std::vector<float>(12, 1.0f))},
      {"short precision", CdcnMeansBytes(book.means), CdcnRecord(book.precision).substr(0, 20)},
  };
  std::vector<float> noise, tilt;
  acoustic_fixture::SilenceEnvironment(book, 24, &noise, &tilt);
  ASSERT_TRUE(acoustic_fixture::WriteCdcnEnvironment(NnqPath(), noise, tilt));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cap_.clear();
    ASSERT_TRUE(WriteFile(MeansPath(), c.means));
    ASSERT_TRUE(WriteFile(VarPath(), c.var));
    CDCN2 cdcn;
    EXPECT_EQ(Init(cdcn), -1);
    const auto warnings = Messages(cap_, KDZAE0088W);
    ASSERT_EQ(warnings.size(), 1u);
    // The file name is left out of the match because the cases differ in which of the two files is
    // at fault.
    EXPECT_TRUE(Has(warnings, "CDCN2::init_read_cdcn_book: Failed to read file '"));
    // A book refused halfway counts as no book, even when some of its codewords were readable.
    EXPECT_EQ(cdcn.bookSize, 0);
  }
}

// The environment file is missing too, yet the only warning names the precision file: init stops
// at the first file it cannot open.
TEST_F(CdcnTest, MissingCodebookFileGivesOpenWarning) {
  const CdcnBook book = DefaultCdcnBook(4, 13);
  ASSERT_TRUE(acoustic_fixture::WriteCdcnMeans(MeansPath(), book.means));
  CDCN2 cdcn;
  EXPECT_EQ(Init(cdcn), -1);
  const auto warnings = Messages(cap_, KDZAE0004W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(Has(warnings, "Failed to open file '" + VarPath() + "'."));
}

TEST_F(CdcnTest, SymlinkedEnvironmentFileIsNotFollowed) {
  CDCN2 cdcn;
  const CdcnBook book = DefaultCdcnBook();
  std::vector<float> noise, tilt;
  acoustic_fixture::SilenceEnvironment(book, 24, &noise, &tilt);
  // The link's target is a valid environment, so init would succeed if the link were followed.
  ASSERT_TRUE(acoustic_fixture::WriteCdcnEnvironment(dir_.file("real.nnq"), noise, tilt));
  ASSERT_TRUE(acoustic_fixture::WriteCdcnMeans(MeansPath(), book.means));
  ASSERT_TRUE(acoustic_fixture::WriteCdcnPrecision(VarPath(), book.precision));
  ASSERT_EQ(::symlink(dir_.file("real.nnq").c_str(), NnqPath().c_str()), 0);
  EXPECT_EQ(Init(cdcn), -1);
  EXPECT_EQ(Messages(cap_, KDZAE0004W).size(), 1u);
}

TEST_F(CdcnTest, OutputWiderThanInputIsRefused) {
  CDCN2 cdcn;
  // Settings go in before Load, because init checks them and Load also builds the environment from
  // them.
  cdcn.outDimension = 14;
  EXPECT_EQ(Load(cdcn, DefaultCdcnBook()), -1);
  const auto warnings = Messages(cap_, KDZAE0175W);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(Has(warnings, "CDCN2::init: Output dimension 14 should be less than or equal to 13"));
}

TEST_F(CdcnTest, DimensionsBeyondTheWorkArraysAreRefused) {
  // Each row breaks a limit around the usual 24, 13, 13, 0. In the row with dimension 129 the
  // output is raised as well, so that it is not wider than the input. With a pitch slot the
  // working dimension is one smaller, so a dimension of 1 leaves nothing.
  struct Case {
    int filters, dim, out, pitch;
  } cases[] = {{129, 13, 13, 0}, {0, 13, 13, 0}, {24, 129, 129, 0}, {24, 0, 0, 0},
               {24, 1, 1, 1},    {24, 13, 0, 0}};
  for (const Case& c : cases) {
    CDCN2 cdcn;
    cdcn.numFilters = c.filters;
    cdcn.cepDimension = c.dim;
    cdcn.outDimension = c.out;
    cdcn.pitchSlot = c.pitch;
    EXPECT_EQ(Init(cdcn), -1) << c.filters << " " << c.dim;
    EXPECT_EQ(cdcn.dim(), 0);
  }
}

// ReadVector returns the count found in the record, or -1 when the bytes cannot hold it, and
// stores floats only if that count is the one asked for. Here a record takes 4 + 3 * 4 = 16 bytes.
TEST(CdcnRecords, VectorRecordsStayInTheirBytes) {
  const std::string rec = CdcnRecord({1.0f, 2.0f, 3.0f});
  const auto* bytes = reinterpret_cast<const unsigned char*>(rec.data());
  float dst[4] = {9, 9, 9, 9};
  {
    cdcn_records::Reader r(bytes, rec.size());
    EXPECT_EQ(r.ReadVector(3, dst), 3);
    EXPECT_EQ(dst[2], 3.0f);
    EXPECT_EQ(r.left(), 0u);
  }
  {
    // Another count stores nothing and reads no floats.
    float other[2] = {7, 7};
    cdcn_records::Reader r(bytes, rec.size());
    // The caller asked for 2 and gets the real count, 3, which is what a message such as "12 !=
    // 13" needs.
    EXPECT_EQ(r.ReadVector(2, other), 3);
    EXPECT_EQ(other[0], 7.0f);
  }
  {
    cdcn_records::Reader r(bytes, rec.size() - 1);
    EXPECT_EQ(r.ReadVector(3, dst), -1);
  }
  // Codeword counts are held to what the bytes can carry.
  EXPECT_EQ(cdcn_records::CheckedBookSize(2, 2 * (4 + 4 * 13), 13), 2);
  // A codeword of 13 values takes 56 bytes, so 112 bytes carry two and not three.
  EXPECT_EQ(cdcn_records::CheckedBookSize(3, 2 * (4 + 4 * 13), 13), -1);
  EXPECT_EQ(cdcn_records::CheckedBookSize(0, 100, 13), -1);
  // 0x7fffffff * 56 does not fit in 32 bits, so a check that multiplied in int could wrap and
  // accept this count.
  EXPECT_EQ(cdcn_records::CheckedBookSize(0x7fffffff, 1000, 13), -1);
}

}  // namespace

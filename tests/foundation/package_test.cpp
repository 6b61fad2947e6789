/*
 * Checks PackageReader on packages that PackageBytes builds in memory, then checks the writer
 * against a literal array. A package is a magic and a table length, one 8-byte row per entry with
 * a four-byte name and the offset where its data ends, then the data back to back. An entry starts
 * where the one before it ends, the first at the table length. The reader tests copy their bytes
 * into an Exact, call Open, and then ask by position, counted from 1, or by name.
 */
#include "foundation/package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/package_writer.h"

namespace {

using acoustic_fixture::PackageBytes;
using acoustic_fixture::PutLe32;

// The bytes in a heap block of exactly their size, so that a read past the
// end is caught by the address sanitizer.
struct Exact {
  explicit Exact(const std::string& s)
      : size(s.size()), data(std::make_unique<unsigned char[]>(s.size() ? s.size() : 1)) {
    if (size) std::memcpy(data.get(), s.data(), size);
  }
  // Stays 0 for an empty string, although the block then has one byte.
  std::size_t size;
  std::unique_ptr<unsigned char[]> data;
};

std::string EntryText(const PackageEntry& e) {
  // The data has no terminator, since the next entry may follow at once, so the length must bound
  // it.
  return std::string(reinterpret_cast<const char*>(e.data), e.length);
}

// The repeated abc shows which one Find returns; the empty xy shares its offset with q.
const std::vector<acoustic_fixture::PackageItem> kItems = {
    {"abc", "hello"}, {"xy", ""}, {"q", "12345678"}, {"abc", "second abc"}};

TEST(PackageReader, ReadsEntriesByPositionInOrder) {
  Exact bytes(PackageBytes(kItems));
  PackageReader r;
  ASSERT_EQ(r.Open(bytes.data.get(), bytes.size), kPackageOk);
  EXPECT_TRUE(r.valid());
  ASSERT_EQ(r.entries(), 4);
  // Header and four rows of 8 bytes put the data at 40; the entries then start at 40, 45, 45 and
  // 53, and the package ends at 63.
  uint32_t expected_offset = 8 * 5;
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    PackageEntry e;
    ASSERT_TRUE(r.Entry(k, &e));
    EXPECT_STREQ(e.name, kItems[k - 1].name.c_str());
    EXPECT_EQ(e.offset, expected_offset);
    EXPECT_EQ(EntryText(e), kItems[k - 1].bytes);
    // An entry points into the caller's bytes, so these must outlive it.
    EXPECT_EQ(e.data, bytes.data.get() + e.offset);
    expected_offset += e.length;
  }
  EXPECT_EQ(expected_offset, bytes.size);
}

TEST(PackageReader, PositionsOutsideTheTableGiveNoEntry) {
  Exact bytes(PackageBytes(kItems));
  PackageReader r;
  ASSERT_EQ(r.Open(bytes.data.get(), bytes.size), kPackageOk);
  PackageEntry e;
  // Valid positions here are 1 to 4. Eight times 1 << 30 needs more than 32 bits, so a row offset
  // computed before the range check could wrap back into the table.
  for (int position : {0, -1, 5, 1 << 30}) EXPECT_FALSE(r.Entry(position, &e)) << position;
}

TEST(PackageReader, FindsTheFirstEntryOfAName) {
  Exact bytes(PackageBytes(kItems));
  PackageReader r;
  ASSERT_EQ(r.Open(bytes.data.get(), bytes.size), kPackageOk);
  struct Case {
    const char* name;
    int position;
  } cases[] = {
      {"abc", 1},  {"xy", 2}, {"q", 3}, {"ab", 0},  // a prefix of a stored name is another name
      {"abcd", 0},                                  // longer than any stored name
      {"zz", 0},   {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Find(c.name), c.position) << c.name;
  // 0 means not found, which can't clash with a position.
  EXPECT_EQ(r.Find(nullptr), 0);
}

TEST(PackageReader, FourByteNameWithoutPaddingIsWholeName) {
  std::string pkg = PackageBytes({{"abc", "x"}});
  // The first row starts at 8, so this replaces the zero that pads its name.
  pkg[8 + 3] = 'd';
  Exact bytes(pkg);
  PackageReader r;
  ASSERT_EQ(r.Open(bytes.data.get(), bytes.size), kPackageOk);
  PackageEntry e;
  ASSERT_TRUE(r.Entry(1, &e));
  // A four-byte name fills its field, so the terminator has to come from the entry.
  EXPECT_STREQ(e.name, "abcd");
  EXPECT_EQ(r.Find("abcd"), 1);
  EXPECT_EQ(r.Find("abc"), 0);
}

TEST(PackageReader, EmptyTableAndTrailingBytesAreValid) {
  Exact empty(PackageBytes({}));
  PackageReader r;
  ASSERT_EQ(r.Open(empty.data.get(), empty.size), kPackageOk);
  EXPECT_EQ(r.entries(), 0);
  EXPECT_EQ(r.Find(""), 0);

  // The last end offset, not the buffer size, closes the last entry.
  Exact padded(PackageBytes({{"a", "1"}}) + "unused tail");
  ASSERT_EQ(r.Open(padded.data.get(), padded.size), kPackageOk);
  PackageEntry e;
  ASSERT_TRUE(r.Entry(1, &e));
  EXPECT_EQ(EntryText(e), "1");
}

TEST(PackageReader, RefusesDamagedPackages) {
  // The rows end their data at 28 and 32. The edits below use offset 4 for the table length, and
  // 12 and 20 for the two end offsets.
  const std::string good = PackageBytes({{"a", "1234"}, {"b", "5678"}});  // T = 24, size 32
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"no bytes", "", kPackageTooShort},
      {"magic only", "PKG1", kPackageTooShort},
      {"seven bytes", good.substr(0, 7), kPackageTooShort},
      {"wrong magic", "PKG2" + good.substr(4), kPackageBadMagic},
      {"lower-case magic", "pkg1" + good.substr(4), kPackageBadMagic},
      {"table length 0",
       [&] {
         std::string s = good;
         PutLe32(&s, 4, 0);
         return s;
       }(),
       kPackageBadTable},
      {"table length 4",
       [&] {
         std::string s = good;
         PutLe32(&s, 4, 4);
         return s;
       }(),
       kPackageBadTable},
      {"table length not a multiple of 8",
       [&] {
         std::string s = good;
         // 20 lies within the 32 bytes, so it is the multiple-of-8 rule that refuses it.
         PutLe32(&s, 4, 20);
         return s;
       }(),
       kPackageBadTable},
      {"table length 65536",
       [&] {
         std::string s = good;
         PutLe32(&s, 4, 65536);
         return s;
       }(),
       kPackageBadTable},
      {"table length near 2^32",
       [&] {
         std::string s = good;
         PutLe32(&s, 4, 0xFFFFFFF8u);
         return s;
       }(),
       kPackageBadTable},
      {"table longer than the file", good.substr(0, 20), kPackageBadTable},
      {"first entry ends before the table",
       [&] {
         std::string s = good;
         PutLe32(&s, 12, 16);
         return s;
       }(),
       kPackageBadEntry},
      {"second entry ends before it starts",
       [&] {
         std::string s = good;
         // One less than 28, where the second entry starts.
         PutLe32(&s, 20, 27);
         return s;
       }(),
       kPackageBadEntry},
      {"last entry ends past the file", good.substr(0, 31), kPackageBadEntry},
      {"entry end near 2^32",
       [&] {
         std::string s = good;
         PutLe32(&s, 20, 0xFFFFFFFFu);
         return s;
       }(),
       kPackageBadEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exact bytes(c.bytes);
    PackageReader r;
    EXPECT_EQ(r.Open(bytes.data.get(), bytes.size), c.status);
    // After a refusal the queries may still be called and find nothing.
    EXPECT_FALSE(r.valid());
    EXPECT_EQ(r.entries(), 0);
    PackageEntry e;
    EXPECT_FALSE(r.Entry(1, &e));
    EXPECT_EQ(r.Find("a"), 0);
  }
}

TEST(PackageReader, FailedOpenForgetsThePreviousPackage) {
  Exact good(PackageBytes({{"a", "1"}}));
  // Sixteen bytes with table length 0, which is refused too, so the status shows that the magic is
  // judged first.
  Exact bad(std::string("PKG2") + std::string(12, '\0'));
  PackageReader r;
  ASSERT_EQ(r.Open(good.data.get(), good.size), kPackageOk);
  EXPECT_EQ(r.Open(bad.data.get(), bad.size), kPackageBadMagic);
  EXPECT_EQ(r.entries(), 0);
  EXPECT_EQ(r.Find("a"), 0);
}

// Every single-byte change of the header and table, and every truncation,
// either is refused or leaves all entries inside the bytes.
TEST(PackageReader, NoDamageLetsAnEntryReachOutsideTheBytes) {
  const std::string good = PackageBytes({{"a", "12"}, {"bb", ""}, {"ccc", "3456789"}});
  std::vector<std::string> variants;
  for (std::size_t at = 0; at < 8 * 4; ++at)
    for (int v : {0x00, 0x01, 0x07, 0x08, 0x10, 0x20, 0x7F, 0x80, 0xFF}) {
      std::string s = good;
      s[at] = static_cast<char>(v);
      variants.push_back(s);
    }
  for (std::size_t n = 0; n < good.size(); ++n) variants.push_back(good.substr(0, n));
  for (const auto& s : variants) {
    Exact bytes(s);
    PackageReader r;
    if (r.Open(bytes.data.get(), bytes.size) != kPackageOk) continue;
    for (int k = 1; k <= r.entries(); ++k) {
      PackageEntry e;
      ASSERT_TRUE(r.Entry(k, &e));
      // Widened before adding, as a sum kept in 32 bits could wrap and pass.
      ASSERT_LE(std::size_t{e.offset} + e.length, bytes.size);
      // Data that began inside the table would pass the check above.
      ASSERT_GE(e.offset, 8u * static_cast<uint32_t>(r.entries() + 1));
    }
  }
}

TEST(PackageWriter, WritesTheLayoutByteForByte) {
  std::string pkg = PackageBytes({{"ab", "xyz"}, {"c", "w"}});
  // 24 is the header plus two rows of 8; xyz runs from 24 to 27 and w to 28.
  const unsigned char expected[] = {'P', 'K', 'G', '1', 24, 0, 0, 0,  //
                                    'a', 'b', 0,   0,   27, 0, 0, 0,  //
                                    'c', 0,   0,   0,   28, 0, 0, 0,  //
                                    'x', 'y', 'z', 'w'};
  ASSERT_EQ(pkg.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(pkg.data(), expected, sizeof expected), 0);
  EXPECT_EQ(acoustic_fixture::GetLe32(pkg, 12), 27u);
}

}  // namespace

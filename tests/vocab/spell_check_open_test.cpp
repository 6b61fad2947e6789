/*
 * Checks the byte layout the spelling-tree writer produces and how SpellCheck::Open answers good,
 * damaged and missing files. The table-driven tests take bytes from the writer, store them as they
 * are or with one part changed, and expect a particular result code and, for a failed open, one
 * warning. A failed open must leave the object closed, so that Match gives null and a later Open
 * can succeed. An object that is already open refuses a second Open until Close.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "spell_check_dictionary.h"
#include "vocab/spell_check.h"

namespace spell_open_test {

using fixtures::Count;
using fixtures::LogCapture;
using spell_dictionary::Files;
using spell_dictionary::Phones;

// Overwrites four bytes in place, low byte first. The value goes through uint32_t so that the
// shifts work on its plain bit pattern, and at + 3 must lie inside the string.
void SetInt32(std::string* bytes, std::size_t at, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

TEST(SpellingTreeWriter, HeaderAndTableReadBack) {
  fixtures::SpellingTreeBytes bytes;
  ASSERT_TRUE(fixtures::BuildSpellingTree(spell_dictionary::Small(-4), &bytes));
  const auto* t = reinterpret_cast<const unsigned char*>(bytes.tree.data());
  EXPECT_EQ(static_cast<int16_t>(t[0] | t[1] << 8), -4);
  // 26 letters from a to z, plus a closing entry that holds the file size, so subtree i ends where
  // subtree i + 1 begins.
  EXPECT_EQ(t[2] | t[3] << 8, 27);
  EXPECT_EQ(t[4], 'a');
  EXPECT_EQ(t[5], 31);
  auto entry = [&](int i) {
    const unsigned char* e = t + 6 + 4 * i;
    return static_cast<int32_t>(e[0] | e[1] << 8 | e[2] << 16 | static_cast<uint32_t>(e[3]) << 24);
  };
  EXPECT_EQ(entry(0), 6 + 4 * 27);
  EXPECT_EQ(entry(26), static_cast<int32_t>(bytes.tree.size()));
  EXPECT_EQ(t[entry(0)], 1);                // every subtree starts with marker 1
  EXPECT_EQ(entry('c' - 'a'), entry('c' - 'a' + 1));  // nothing under 'c'
  EXPECT_EQ(bytes.baseforms[0], '\0');      // position 0 holds no record
}

// Zed starts below a, the first character of the table above, and the byte 5 inside a word falls
// under the marker limit of 31.
TEST(SpellingTreeWriter, RefusesWhatTheLayoutCannotHold) {
  fixtures::SpellingTreeBytes bytes;
  for (const char* bad : {"", "Zed", "a\x05z"}) {
    fixtures::SpellingTree t;
    t.spellings = {{bad, {{"\x01", ""}}}};
    EXPECT_FALSE(fixtures::BuildSpellingTree(t, &bytes)) << bad;
  }
}

struct OpenCase {
  const char* name;
  int version;
  bool baseform_file;
  int result;
  // Counted once when Open fails; for the cases that succeed it names a warning that must stay
  // away.
  MessageId warning;
};

TEST(SpellCheckOpen, ResultsAndWarningsByVersionAndFiles) {
  const OpenCase cases[] = {
      {"v-4", -4, true, SpellCheck::kOpened, KDZAE0004W},
      {"v-3", -3, true, SpellCheck::kOpened, KDZAE0004W},
      {"v-2 needs no baseform file", -2, false, SpellCheck::kOpened, KDZAE0004W},
      {"v-4 without baseform file", -4, false, SpellCheck::kBaseformsNotOpened, KDZAE0004W},
      {"v-1", -1, true, SpellCheck::kBadVersion, KDZAE0139W},
      {"v0", 0, true, SpellCheck::kBadVersion, KDZAE0139W},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    auto spec = spell_dictionary::Small(c.version);
    fixtures::SpellingTreeBytes bytes;
    ASSERT_TRUE(fixtures::BuildSpellingTree(spec, &bytes));
    ASSERT_TRUE(fixtures::WriteFile(f.tree, bytes.tree));
    if (c.baseform_file) {
      ASSERT_TRUE(fixtures::WriteFile(f.bsf, bytes.baseforms));
    }
    LogCapture cap;
    SpellCheck sc;
    // The baseform path is passed even when no file was written there: version -4 fails on it,
    // version -2 does not need it.
    EXPECT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), c.result);
    EXPECT_EQ(sc.IsOpen(), c.result == SpellCheck::kOpened);
    EXPECT_EQ(Count(cap, c.warning), c.result == SpellCheck::kOpened ? 0 : 1) << fixtures::Dump(cap);
    if (c.result != SpellCheck::kOpened) {
      EXPECT_EQ(sc.Match("ab"), nullptr);
    }
  }
}

TEST(SpellCheckOpen, RefusesDamagedTreeFiles) {
  fixtures::SpellingTreeBytes good;
  ASSERT_TRUE(fixtures::BuildSpellingTree(spell_dictionary::Small(-4), &good));
  const std::size_t table = 6;
  struct Damage {
    const char* name;
    std::string tree;
    int result;
    MessageId warning;
  };
  std::string descending = good.tree;
  SetInt32(&descending, table + 4 * 2, 6);  // before the table's end
  std::string past_end = good.tree;
  SetInt32(&past_end, table + 4 * 26, static_cast<int32_t>(good.tree.size() + 1));
  std::string out_of_order = good.tree;
  // Entry 1 now equals the file size while entry 2 is smaller, so the offsets fall, although each
  // one on its own lies within the file.
  SetInt32(&out_of_order, table + 4 * 1, static_cast<int32_t>(good.tree.size()));
  std::string negative_count = good.tree;
  // The two count bytes become 0xFFFF, which is -1 as a signed 16-bit value.
  negative_count[2] = '\xFF';
  negative_count[3] = '\xFF';
  std::string no_marker_room = good.tree;
  no_marker_room[5] = 0;
  const Damage cases[] = {
      {"missing file", "", SpellCheck::kTreeNotOpened, KDZAE0004W},
      {"short header", good.tree.substr(0, 5), SpellCheck::kHeaderNotRead, KDZAE0088W},
      {"short table", good.tree.substr(0, 6 + 4 * 10), SpellCheck::kTableNotRead, KDZAE0088W},
      {"negative table size", negative_count, SpellCheck::kTableNotRead, KDZAE0088W},
      {"offset inside header", descending, SpellCheck::kTableNotRead, KDZAE0009W},
      {"offset past the end", past_end, SpellCheck::kTableNotRead, KDZAE0009W},
      {"offsets not ascending", out_of_order, SpellCheck::kTableNotRead, KDZAE0009W},
      {"marker limit 0", no_marker_room, SpellCheck::kTableNotRead, KDZAE0009W},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    // The case name works as a switch: renaming it would write the tree file and so test something
    // else.
    if (std::strcmp(c.name, "missing file") != 0) {
      ASSERT_TRUE(fixtures::WriteFile(f.tree, c.tree));
    }
    ASSERT_TRUE(fixtures::WriteFile(f.bsf, good.baseforms));
    LogCapture cap;
    SpellCheck sc;
    EXPECT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), c.result);
    EXPECT_EQ(Count(cap, c.warning), 1) << fixtures::Dump(cap);
    EXPECT_FALSE(sc.IsOpen());
    EXPECT_EQ(sc.Match("abc"), nullptr);
  }
}

TEST(SpellCheckOpen, SecondOpenGivesOneAndChangesNothing) {
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spell_dictionary::Small(-4), f.tree, f.bsf));
  // The other tree is version -2, whose baseforms come back empty, so the phone bytes checked
  // below can come from the first tree alone.
  Files other;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spell_dictionary::Small(-2), other.tree, other.bsf));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  EXPECT_EQ(sc.Open(other.tree.c_str(), other.bsf.c_str()), SpellCheck::kAlreadyOpen);
  EXPECT_EQ(Phones(sc.Match("ab")), "\x01\x02");  // still the first tree's baseforms
}

TEST(SpellCheckOpen, OpensAgainAfterFailureAndAfterClose) {
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spell_dictionary::Small(-4), f.tree, f.bsf));
  SpellCheck sc;
  {
    LogCapture cap;
    // Version -4 needs a baseform file, so this open fails. The failure must not leave the object
    // half open, or the next call would give kAlreadyOpen.
    EXPECT_EQ(sc.Open(f.tree.c_str(), nullptr), SpellCheck::kBaseformsNotOpened);
  }
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  EXPECT_EQ(Phones(sc.Match("abd")), "\x07");
  sc.Close();
  EXPECT_FALSE(sc.IsOpen());
  // Close also drops the position, so the bare Match() gives null too.
  EXPECT_EQ(sc.Match("abd"), nullptr);
  EXPECT_EQ(sc.Match(), nullptr);
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  EXPECT_EQ(Phones(sc.Match("abd")), "\x07");
}

}  // namespace spell_open_test

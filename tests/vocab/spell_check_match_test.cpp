/*
 * Checks what lookups in an opened spelling tree return. Match(spelling) looks in the subtree of
 * the first character and gives the first baseform, and each bare Match() gives the next until
 * null, so a call depends on the position the last one left. Some tests compare results for
 * well-formed trees of three versions; others change or cut the file bytes to see that a failed
 * read is reported, that a subtree that cannot be loaded yields null and that an unreadable record
 * yields an empty baseform.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "spell_check_dictionary.h"
#include "vocab/spell_check.h"

namespace spell_match_test {

using fixtures::Count;
using fixtures::LogCapture;
using spell_dictionary::Files;
using spell_dictionary::Phones;

// The text Phones gives for a null pointer. It keeps a spelling that is not found apart from one
// found with an empty baseform.
const char kNull[] = "<null>";

struct MatchCase {
  const char* spelling;
  std::vector<std::string> baseforms;  // Match(spelling), then each Match(); kNull ends
  const char* sounds_like;             // after Match(spelling), v-4
};

TEST(SpellCheckMatch, BaseformsInFileOrder) {
  const MatchCase cases[] = {
      {"ab", {"\x01\x02", kNull}, "ay bee"},  // also the start of longer spellings
      {"abc", {"\x03", "\x04\x05", "\x06", kNull, kNull}, "first"},
      {"abd", {"\x07", kNull}, nullptr},
      {"b", {"", kNull}, nullptr},  // position 0: the empty baseform
      {"xyz", {"\x08\x09\x0A", kNull}, nullptr},
      {"a", {kNull}, nullptr},   // only a prefix
      {"xy", {kNull}, nullptr},  // only a prefix
      {"abcd", {kNull}, nullptr},
      {"abe", {kNull}, nullptr},
      {"aa", {kNull}, nullptr},
      {"c", {kNull}, nullptr},   // empty subtree
      {"Ab", {kNull}, nullptr},  // below the first character, no case folding
      {"~", {kNull}, nullptr},   // past the table
      {"", {kNull}, nullptr},
  };
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spell_dictionary::Small(-4), f.tree, f.bsf));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  LogCapture cap;
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.spelling);
    // Soundslike is read before the bare Match() calls move on, since the expected text belongs to
    // the first baseform. The loop then asks as often as the case lists results, so the second
    // null for abc shows that the end stays the end.
    std::vector<std::string> got{Phones(sc.Match(c.spelling))};
    if (got[0] != kNull && c.sounds_like) {
      EXPECT_STREQ(sc.Soundslike(), c.sounds_like);
    } else if (got[0] != kNull && std::string(c.spelling) != "b") {
      EXPECT_EQ(sc.Soundslike(), nullptr);
    }
    while (got.size() < c.baseforms.size()) got.push_back(Phones(sc.Match()));
    EXPECT_EQ(got, c.baseforms);
  }
  EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
}

TEST(SpellCheckMatch, LookupsAcrossSubtreesKeepWorking) {
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spell_dictionary::Small(-3), f.tree, f.bsf));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Phones(sc.Match("xyz")), "\x08\x09\x0A");
    EXPECT_EQ(Phones(sc.Match("abc")), "\x03");
    EXPECT_EQ(sc.Match("c"), nullptr);  // empty subtree keeps "a" loaded
    // This is abc's second baseform: the failed lookup of c left the position in the a subtree as
    // it was.
    EXPECT_EQ(Phones(sc.Match()), "\x04\x05");
    EXPECT_EQ(Phones(sc.Match("b")), "");
    EXPECT_EQ(sc.Match(), nullptr);
  }
  EXPECT_EQ(sc.Soundslike(), nullptr);  // version -3 records carry no text
}

TEST(SpellCheckMatch, VersionTwoGivesEmptyBaseformsAndNoSoundsLike) {
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spell_dictionary::Small(-2), f.tree, f.bsf));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), nullptr), SpellCheck::kOpened);
  for (const char* s : {"ab", "abc", "abd", "b", "xyz"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Phones(sc.Match(s)), "");
    EXPECT_EQ(sc.Soundslike(), nullptr);
  }
  // abc has three baseforms, so three empty results come before the null, even though no baseform
  // file was given.
  EXPECT_EQ(Phones(sc.Match("abc")), "");
  EXPECT_EQ(Phones(sc.Match()), "");
  EXPECT_EQ(Phones(sc.Match()), "");
  EXPECT_EQ(sc.Match(), nullptr);
  EXPECT_EQ(sc.Match("a"), nullptr);
}

TEST(SpellCheckMatch, SpellingsPastTheMarkerLimit) {
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spell_dictionary::LongSpellings(), f.tree, f.bsf));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  // Shorter than the limit: both baseforms.
  EXPECT_EQ(Phones(sc.Match("abc")), "\x15");
  EXPECT_EQ(Phones(sc.Match()), "\x16");
  EXPECT_EQ(sc.Match(), nullptr);
  // At or past the limit: only the first.
  EXPECT_EQ(Phones(sc.Match("abcdef")), "\x11");
  EXPECT_EQ(sc.Match(), nullptr);
  EXPECT_EQ(Phones(sc.Match("abcdxx")), "\x13");
  EXPECT_EQ(Phones(sc.Match("abcdyy")), "\x14");
  EXPECT_EQ(sc.Match("abcdzz"), nullptr);
  EXPECT_EQ(sc.Match("abcd"), nullptr);
}

TEST(SpellCheckMatch, SubtreeNotStartingWithOneIsBadData) {
  Files f;
  fixtures::SpellingTreeBytes bytes;
  ASSERT_TRUE(fixtures::BuildSpellingTree(spell_dictionary::Small(-4), &bytes));
  // The header takes 6 bytes and the table 27 entries of 4, so the subtree starts at byte 114.
  // Open does not refuse a tree for this byte; the error shows up when the subtree is loaded.
  bytes.tree[6 + 4 * 27] = '\2';  // first byte of the 'a' subtree
  ASSERT_TRUE(fixtures::WriteFile(f.tree, bytes.tree));
  ASSERT_TRUE(fixtures::WriteFile(f.bsf, bytes.baseforms));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  LogCapture cap;
  EXPECT_EQ(sc.LoadSubtree('a'), 0);
  EXPECT_EQ(sc.Match("ab"), nullptr);
  // LoadSubtree and Match each try the load and each warn, so a failed load is not taken as done.
  EXPECT_EQ(Count(cap, KDZAE0009W), 2) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "First character 'a' in subtree of size 34 is not 1?"))
      << fixtures::Dump(cap);
  EXPECT_EQ(sc.LoadSubtree('b'), 1);
  EXPECT_EQ(Phones(sc.Match("b")), "");
}

TEST(SpellCheckMatch, UnreadableRecordGivesTheEmptyBaseform) {
  Files f;
  fixtures::SpellingTreeBytes bytes;
  ASSERT_TRUE(fixtures::BuildSpellingTree(spell_dictionary::Small(-4), &bytes));
  ASSERT_TRUE(fixtures::WriteFile(f.tree, bytes.tree));
  ASSERT_TRUE(fixtures::WriteFile(f.bsf, bytes.baseforms.substr(0, 2)));  // 1 + "ab"'s length byte
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  LogCapture cap;
  EXPECT_EQ(Phones(sc.Match("ab")), "");  // record cut short
  EXPECT_EQ(Phones(sc.Match("abc")), "");  // record past the end
  EXPECT_EQ(Phones(sc.Match()), "");
  // Three reads fail, one for ab and two for abc, and each warns. The result is empty and not null
  // because the spelling itself was found in the tree.
  EXPECT_EQ(Count(cap, KDZAE0088W), 3) << fixtures::Dump(cap);
  // Position 0 holds no record, so the one for ab starts at 1.
  EXPECT_TRUE(fixtures::Traced(cap, "Failed to read bsf for ab at 1.")) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "Error reading bsf at")) << fixtures::Dump(cap);
}

TEST(SpellCheckMatch, SubtreeThatNoLongerReadsIsNotLoaded) {
  Files f;
  fixtures::SpellingTreeBytes bytes;
  ASSERT_TRUE(fixtures::BuildSpellingTree(spell_dictionary::Small(-4), &bytes));
  ASSERT_TRUE(fixtures::WriteFile(f.tree, bytes.tree));
  ASSERT_TRUE(fixtures::WriteFile(f.bsf, bytes.baseforms));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  EXPECT_EQ(Phones(sc.Match("xyz")), "\x08\x09\x0A");
  // The file shrinks under the open tree: the 'a' subtree is cut short.
  ASSERT_TRUE(fixtures::WriteFile(f.tree, bytes.tree.substr(0, 6 + 4 * 27 + 5)));
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  LogCapture cap;
  EXPECT_EQ(sc.LoadSubtree('a'), 0);
  EXPECT_EQ(sc.Match("ab"), nullptr);
  // xyz was found before the file shrank, but the failed load must not leave its position behind:
  // a bare Match() gives null and adds no third warning.
  EXPECT_EQ(sc.Match(), nullptr);
  EXPECT_EQ(Count(cap, KDZAE0088W), 2) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "Failed to read 34 bytes at offset 114.")) << fixtures::Dump(cap);
}

// A tree whose subtree ends in the middle of an entry: lookups stay inside
// the bytes read.
TEST(SpellCheckMatch, TruncatedSubtreeStaysInBounds) {
  fixtures::SpellingTreeBytes bytes;
  ASSERT_TRUE(fixtures::BuildSpellingTree(spell_dictionary::Small(-4), &bytes));
  const std::size_t start = 6 + 4 * 27;
  // The whole subtree has 34 bytes, so each cut from 1 to 23 really shortens it.
  for (std::size_t cut = 1; cut < 24; ++cut) {
    SCOPED_TRACE(cut);
    std::string tree = bytes.tree.substr(0, 6);
    const std::size_t end = start + cut;
    for (int i = 0; i < 27; ++i) {
      std::string entry(4, '\0');
      // Entry 0 points to the start and the other 26 to the end, which makes a the one subtree
      // that is not empty. With cut 5 these are 114 and 119, and the file is 119 bytes long.
      auto at = static_cast<uint32_t>(i == 0 ? start : end);
      for (int k = 0; k < 4; ++k) entry[k] = static_cast<char>((at >> (8 * k)) & 0xFF);
      tree += entry;
    }
    tree += bytes.tree.substr(start, cut);
    Files f;
    ASSERT_TRUE(fixtures::WriteFile(f.tree, tree));
    ASSERT_TRUE(fixtures::WriteFile(f.bsf, bytes.baseforms));
    SpellCheck sc;
    ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
    LogCapture cap;
    for (const char* s : {"ab", "abc", "abd", "abz", "a"}) {
      // What is found depends on the cut, so the results are not compared; the point is that the
      // walk comes to an end.
      sc.Match(s);
      while (sc.Match() != nullptr) {
      }
    }
    StrLst out;
    ASSERT_EQ(out.Initialize(8, 8), 0);
    growable_array<const char*> known(1, 1);
    // Even one byte makes the subtree non-empty, so completion reports 1 at each cut.
    EXPECT_EQ(sc.AutoComplete("a", 100, known, &out), 1);
  }
}

}  // namespace spell_match_test

/*
 * Writes a spelling tree to disk, opens it and asks for the spellings that continue a prefix.
 * RunCases carries the table-driven tests: one open tree answers a list of cases in turn, each
 * with fresh known and output lists, so a case also shows that the lookups before it did no harm.
 * The rest cover spellings hundreds or thousands of characters long, a tree that was not opened
 * and a list that was not initialised.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spell_check_dictionary.h"
#include "vocab/spell_check.h"

namespace spell_complete_test {

using spell_dictionary::Files;

struct CompleteCase {
  const char* name;
  const char* prefix;
  int limit;
  // Spellings the caller already has: they are not offered again, yet they count toward limit.
  std::vector<const char*> known;
  // A result of 1 does not promise additions: abx adds nothing and gives 1, while c, whose subtree
  // is empty, gives 0.
  int result;
  std::vector<std::string> added;
};

std::vector<std::string> Items(const StrLst& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Size(); ++i) out.emplace_back(list.Member(i));
  return out;
}

void RunCases(const fixtures::SpellingTree& spec, const std::vector<CompleteCase>& cases) {
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spec, f.tree, f.bsf));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  for (const CompleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    growable_array<const char*> known(4, 4);
    for (const char* k : c.known) known.append(k);
    StrLst out;
    ASSERT_EQ(out.Initialize(4, 8), 0);
    EXPECT_EQ(sc.AutoComplete(c.prefix, c.limit, known, &out), c.result);
    EXPECT_EQ(Items(out), c.added);
  }
}

// With limit 3 and one known spelling there is room for two, ab and abc. The first match is
// offered even at limit 0, unless it is known already. Versions -4 and -2 must give the same
// answers, since completion depends on the spellings and not on the baseforms.
TEST(SpellCheckAutoComplete, OffersNewSpellingsUnderThePrefix) {
  const std::vector<CompleteCase> cases = {
      {"stored prefix first, each spelling once", "ab", 10, {}, 1, {"ab", "abc", "abd"}},
      {"prefix not stored", "a", 10, {}, 1, {"ab", "abc", "abd"}},
      {"known spelling skipped", "ab", 10, {"abc"}, 1, {"ab", "abd"}},
      {"limit counts known ones", "ab", 3, {"zz"}, 1, {"ab", "abc"}},
      {"limit 0 still offers the first", "ab", 0, {}, 1, {"ab"}},
      {"limit at known count offers the first", "a", 2, {"q", "r"}, 1, {"ab"}},
      {"known first is not re-added", "ab", 1, {"ab"}, 1, {}},
      {"known first, room for more", "ab", 3, {"ab"}, 1, {"abc", "abd"}},
      {"exact last spelling", "abd", 10, {}, 1, {"abd"}},
      {"other subtree", "x", 10, {}, 1, {"xyz"}},
      {"prefix not in the tree", "abx", 10, {}, 1, {}},
      {"prefix longer than any spelling", "abcd", 10, {}, 1, {}},
      {"empty subtree", "c", 10, {}, 0, {}},
      {"below the first character", "A", 10, {}, 0, {}},
      {"empty prefix", "", 10, {}, 0, {}},
  };
  RunCases(spell_dictionary::Small(-4), cases);
  RunCases(spell_dictionary::Small(-2), cases);
}

TEST(SpellCheckAutoComplete, SpellingsPastTheMarkerLimit) {
  RunCases(spell_dictionary::LongSpellings(),
           {
               {"all", "a", 10, {}, 1, {"abc", "abcdef", "abcdxx", "abcdyy"}},
               {"limited", "a", 3, {}, 1, {"abc", "abcdef", "abcdxx"}},
               // A prefix as long as the limit cannot tell how far later
               // entries share it: only the first spelling.
               {"prefix at the limit", "abcd", 10, {}, 1, {"abcdef"}},
               {"inside a repeated part", "abcdx", 10, {}, 1, {"abcdxx"}},
           });
}

TEST(SpellCheckAutoComplete, LongSpellingsNeedNoFixedBuffer) {
  fixtures::SpellingTree t;
  t.version = -3;
  const std::string longest(5000, 'q');
  t.spellings = {{"q" + std::string(300, 'r'), {{"\x01", ""}}}, {longest, {{"\x02", ""}}}};
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(t, f.tree, f.bsf));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  growable_array<const char*> known(1, 1);
  StrLst out;
  ASSERT_EQ(out.Initialize(2, 16), 0);
  EXPECT_EQ(sc.AutoComplete("q", 10, known, &out), 1);
  // q sorts before r, so the run of 5000 q comes out first although it was handed to the writer
  // second.
  EXPECT_EQ(Items(out), (std::vector<std::string>{longest, "q" + std::string(300, 'r')}));
  EXPECT_EQ(spell_dictionary::Phones(sc.Match(longest.c_str())), "\x02");
}

TEST(SpellCheckAutoComplete, ClosedTreeOrFullListGivesZero) {
  SpellCheck closed;
  growable_array<const char*> known(1, 1);
  StrLst out;
  ASSERT_EQ(out.Initialize(2, 8), 0);
  EXPECT_EQ(closed.AutoComplete("ab", 10, known, &out), 0);
  Files f;
  ASSERT_TRUE(fixtures::WriteSpellingTree(spell_dictionary::Small(-4), f.tree, f.bsf));
  SpellCheck sc;
  ASSERT_EQ(sc.Open(f.tree.c_str(), f.bsf.c_str()), SpellCheck::kOpened);
  // The same query gives 1 with an initialised list, so the 0 comes from the list and not from the
  // prefix.
  StrLst never_initialised;
  EXPECT_EQ(sc.AutoComplete("ab", 10, known, &never_initialised), 0);
}

}  // namespace spell_complete_test

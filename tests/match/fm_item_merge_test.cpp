/*
 * Merges the active words of one FM_Item into another and checks the resulting nodes. An ordinary
 * tree takes over lexeme numbers unchanged; one prepared by Init_Merge has a fixed number of parts
 * and shifts each part's lexemes past those already there, which Convert_StateZero_Lex reverses.
 * Any selection must be made before Merge_Tree, since the other tree's active bits decide which
 * words go in. Random vocabularies are checked against a tree built directly from the same words.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "acoustic_fixture/fm_tree_files.h"
#include "fm_item_test_util.h"

namespace fm_item_merge_test {

using acoustic_fixture::FmLeaf;
using acoustic_fixture::FmPhoneNode;
using fmtest::BuildWords;
using fmtest::FakeBaseforms;
using fmtest::FmTestTranslator;
using fmtest::Leaves;
using fmtest::NodeWords;
using fmtest::TestWord;

// Lexemes listed in active stay on, the rest of the tree's leaves go off.
void SelectOnly(FM_Item& tree, const std::vector<int>& active) {
  std::vector<int> word_of(static_cast<std::size_t>(tree.lexeme_count()));
  for (std::size_t i = 0; i < word_of.size(); ++i) word_of[i] = static_cast<int>(i);
  // The map makes each lexeme its own word, and initActive switches the leaves off. A second
  // initActive on the same tree would keep the earlier selection, so call this once per tree,
  // after its build.
  tree.initActive(word_of.data(), static_cast<int>(word_of.size()));
  for (int l : active) tree.setActive(l);
}

struct MergeCase {
  const char* name;
  std::vector<TestWord> other_words;
  std::vector<int> other_active;  // empty: all active
  // Nodes of both trees before the merge less those after it, inactive words included: 3 + 5 - 6 =
  // 2 in the first case, 3 + 9 - 6 = 6 in the second.
  int32_t nodes_saved;
};

TEST(FmItemMerge, ActiveWordsJoinTheTree) {
  const std::vector<int32_t> expected = {FmPhoneNode(5, 5), FmPhoneNode(6, 1), FmLeaf(2, 2),
                                         FmPhoneNode(7, 2), FmLeaf(3, 3),      FmLeaf(4, 1)};
  const std::vector<MergeCase> cases = {
      {"all active", {{{5, 6}, 2}, {{5, 7}, 4}}, {}, 2},
      {"inactive words stay out", {{{5, 6}, 2}, {{5, 7}, 4}, {{5, 7, 1}, 1}, {{8}, 5}}, {2, 4}, 6},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FmTestTranslator t(20);
    FakeBaseforms forms;
    FM_Item mine(1, "mine");
    ASSERT_EQ(BuildWords(mine, {{{5, 7}, 3}}, 4, 0, t, forms), 0);
    FM_Item other(2, "other");
    ASSERT_EQ(BuildWords(other, c.other_words, 6, 0, t, forms), 0);
    if (!c.other_active.empty()) SelectOnly(other, c.other_active);
    const std::vector<int32_t> other_before = NodeWords(other);

    ASSERT_EQ(mine.Merge_Tree(&other, 2, &t), 0);
    EXPECT_EQ(NodeWords(mine), expected);
    EXPECT_EQ(mine.nodes_saved, c.nodes_saved);
    // One past the highest lexeme merged, which is 4, and not the 6 of the other tree's header.
    EXPECT_EQ(mine.lexeme_count(), 5);
    EXPECT_EQ(mine.complete, 0);
    EXPECT_EQ(mine.kind, FM_Item::kBuilt);
    EXPECT_TRUE(fmtest::Bit(mine, -1));
    EXPECT_TRUE(fmtest::Bit(mine, mine.node_count()));
    for (int32_t p = 0; p < mine.node_count(); ++p)
      EXPECT_EQ(fmtest::Bit(mine, p), fm_layout::IsLeaf(mine.nodes[p])) << p;
    EXPECT_EQ(NodeWords(other), other_before);
  }
}

TEST(FmItemMerge, StateZeroTreeRaisesLexemesPerPart) {
  FmTestTranslator t(20);
  FakeBaseforms forms;
  FM_Item a(1, "a"), b(2, "b");
  ASSERT_EQ(BuildWords(a, {{{4}, 1}, {{6}, 2}}, 3, 0, t, forms), 0);
  ASSERT_EQ(BuildWords(b, {{{4}, 1}, {{5}, 3}}, 4, 0, t, forms), 0);
  FM_Item zero(9, "zero");
  zero.Init_Merge(2, &t);
  EXPECT_EQ(zero.node_count(), 0);
  EXPECT_EQ(zero.nodes[-1], 1);
  EXPECT_EQ(zero.nodes[0], 0);
  ASSERT_EQ(zero.Merge_Tree(&a, 11, &t), 0);
  EXPECT_EQ(zero.lexeme_count(), 3);
  // The first part took lexemes 0 to 2, so 1 and 3 of this tree go in as 4 and 6, and a further
  // part would start at 7.
  ASSERT_EQ(zero.Merge_Tree(&b, 12, &t), 0);
  EXPECT_EQ(NodeWords(zero), (std::vector<int32_t>{FmPhoneNode(4, 2), FmLeaf(1, 2), FmLeaf(4, 1), FmPhoneNode(5, 1),
                                                   FmLeaf(6, 1), FmPhoneNode(6, 1), FmLeaf(2, 1)}));
  EXPECT_EQ(zero.parts_merged, 2);
  EXPECT_EQ(zero.merge_offsets[1], 3);
  EXPECT_EQ(zero.merge_offsets[2], 7);
  int lexeme = 6, vocabulary = 0;
  zero.Convert_StateZero_Lex(lexeme, vocabulary);
  EXPECT_EQ(lexeme, 3);
  EXPECT_EQ(vocabulary, 12);

  // Every slot used: refused, nothing changed.
  const std::vector<int32_t> before = NodeWords(zero);
  EXPECT_EQ(zero.Merge_Tree(&a, 13, &t), -1);
  EXPECT_EQ(NodeWords(zero), before);
  EXPECT_EQ(zero.parts_merged, 2);
  EXPECT_EQ(zero.lexeme_count(), 7);
}

TEST(FmItemMerge, ConvertStateZeroLexemes) {
  FmTestTranslator t(20);
  FM_Item zero(0, "zero");
  zero.Init_Merge(2, &t);
  zero.merge_offsets[1] = 100;
  zero.merge_offsets[2] = 250;
  zero.merged_vocabs[0] = 7;
  zero.merged_vocabs[1] = 9;
  zero.parts_merged = 2;
  struct Case {
    int lexeme, want_lexeme, want_vocabulary;
  };
  // The first part covers 0 to 99 and the second 100 to 249, so 120 becomes 120 - 100 = 20 in
  // vocabulary 9. From 250 on no part matches: the lexeme stays as it is and the vocabulary
  // becomes -1.
  for (const Case& c : {Case{120, 20, 9}, Case{260, 260, -1}, Case{250, 250, -1}, Case{0, 0, 7}, Case{99, 99, 7},
                        Case{100, 0, 9}}) {
    int lexeme = c.lexeme, vocabulary = 0;
    zero.Convert_StateZero_Lex(lexeme, vocabulary);
    EXPECT_EQ(lexeme, c.want_lexeme) << c.lexeme;
    EXPECT_EQ(vocabulary, c.want_vocabulary) << c.lexeme;
  }
}

// Random vocabularies: merging a tree's active words into another gives the
// tree built from both sets of words.
void MergeEqualsUnionBuild(bool liaisons, uint32_t seed) {
  // A fixed seed gives the same words on each run, so a failing round can be repeated.
  std::mt19937 rng(seed);
  FmTestTranslator t(12);
  uint8_t flags[12] = {};
  flags[2] = flags[7] = 1;
  if (liaisons) {
    t.num_acceptors = 2;
    t.acceptor_flags = flags;
  }
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // With na at 0 the merge goes into an empty tree; nb is at least 1, yet the selection may
    // still leave none of its words active.
    const int na = static_cast<int>(rng() % 12), nb = static_cast<int>(rng() % 12) + 1;
    std::vector<TestWord> a, b, both;
    std::vector<int> active;
    auto random_word = [&](int lexeme) {
      TestWord w{{}, lexeme};
      const int length = 1 + static_cast<int>(rng() % 4);
      // Few phones and at most four per word make shared prefixes and equal words likely.
      for (int i = 0; i < length; ++i) w.phones.push_back(static_cast<int16_t>(1 + rng() % 11));
      return w;
    };
    for (int l = 1; l <= na; ++l) {
      a.push_back(random_word(l));
      both.push_back(a.back());
    }
    for (int l = na + 1; l <= na + nb; ++l) {
      b.push_back(random_word(l));
      if (rng() % 3 != 0) {
        active.push_back(l);
        both.push_back(b.back());
      }
    }
    // All three trees share one numbering and count, so their leaves compare directly; lexemes a
    // tree has no word for are left out of it.
    const int count = na + nb + 1;
    FakeBaseforms forms;
    FM_Item mine(0, "a"), other(1, "b"), whole(2, "both");
    ASSERT_EQ(BuildWords(mine, a, count, 0, t, forms), 0);
    ASSERT_EQ(BuildWords(other, b, count, 0, t, forms), 0);
    ASSERT_EQ(BuildWords(whole, both, count, 0, t, forms), 0);
    SelectOnly(other, active);
    ASSERT_EQ(mine.Merge_Tree(&other, 1, &t), 0);
    EXPECT_EQ(Leaves(mine), Leaves(whole));
    EXPECT_EQ(NodeWords(mine), NodeWords(whole));
    if (liaisons) {
      EXPECT_EQ(mine.header[FM_Item::kAcceptorBoundary], whole.header[FM_Item::kAcceptorBoundary]);
    }
  }
}

TEST(FmItemMerge, MergeOfTwoTreesEqualsBuildOfTheUnion) { MergeEqualsUnionBuild(false, 2029); }

TEST(FmItemMerge, MergeWithAcceptorsEqualsBuildOfTheUnion) { MergeEqualsUnionBuild(true, 4242); }

// A merged root past 0x10000 nodes starts again as a new root; every skip
// offset stays below 0x20000 and every word keeps its path.
TEST(FmItemMerge, LargeRootIsCut) {
  FmTestTranslator t(256);
  FakeBaseforms forms;
  std::vector<TestWord> a, b;
  int lexeme = 1;
  // Odd last phones go to one tree and even ones to the other, so no word occurs twice and the
  // merge must interleave them under each middle phone. Each tree has 255 * 127 = 32385 words in 1
  // + 255 + 2 * 32385 = 65026 nodes, just under 0x10000.
  for (int x = 1; x < 256; ++x)
    for (int y = 1; y < 254; y += 2) {
      a.push_back({{5, static_cast<int16_t>(x), static_cast<int16_t>(y)}, lexeme++});
      b.push_back({{5, static_cast<int16_t>(x), static_cast<int16_t>(y + 1)}, lexeme++});
    }
  FM_Item mine(0, "a"), other(1, "b");
  ASSERT_EQ(BuildWords(mine, a, lexeme, 0, t, forms), 0);
  ASSERT_EQ(BuildWords(other, b, lexeme, 0, t, forms), 0);
  ASSERT_EQ(mine.Merge_Tree(&other, 1, &t), 0);
  int roots = 0;
  // A root's skip counts the nodes below it, so skip + 1 leads to the next root.
  for (int32_t p = 0; p < mine.node_count(); p += fm_layout::Skip(mine.nodes[p]) + 1) {
    ASSERT_FALSE(fm_layout::IsLeaf(mine.nodes[p]));
    ASSERT_EQ(fm_layout::Phone(mine.nodes[p]), 5);
    ASSERT_LT(fm_layout::Skip(mine.nodes[p]), 0x20000);
    ++roots;
  }
  // Uncut, the single root would have a skip of 129795, which is also below 0x20000, so only this
  // count shows that the cut took place.
  EXPECT_GE(roots, 2);
  const auto leaves = Leaves(mine);
  ASSERT_EQ(leaves.size(), a.size() + b.size());
  // Strictly rising phone strings mean that the cut kept the sort order and that no word was
  // duplicated.
  for (std::size_t i = 1; i < leaves.size(); ++i) ASSERT_LT(leaves[i - 1].second, leaves[i].second) << i;
}

}  // namespace fm_item_merge_test

#include <gtest/gtest.h>

#include <vector>

#include "fm_item_test_util.h"

namespace fm_item_active_test {

using fmtest::BuildWords;
using fmtest::FakeBaseforms;
using fmtest::FmTestTranslator;
using fmtest::Leaves;
using fmtest::TestWord;

// Lexemes 1 .. 15, one phone each, so tree order is lexeme order.
void BuildFifteen(FM_Item& tree, FmTestTranslator& t, FakeBaseforms& forms) {
  std::vector<TestWord> words;
  for (int l = 1; l <= 15; ++l) words.push_back({{static_cast<int16_t>(l)}, l});
  ASSERT_EQ(BuildWords(tree, words, 16, 0, t, forms), 0);
}

TEST(FmItemActive, ResetLexemesRenumbersAndSwitchesOff) {
  struct Case {
    int start, removed, inserted;
    int32_t lexemes;
    std::vector<int> after;  // lexemes of the leaves, in order
  };
  const std::vector<Case> cases = {
      {10, 3, 5, 18, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17}},
      {10, 3, 1, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {10, 3, 3, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inserted);
    FmTestTranslator t(20);
    FakeBaseforms forms;
    FM_Item tree(0, "v");
    BuildFifteen(tree, t, forms);
    tree.resetLexemes(c.start, c.removed, c.inserted);
    EXPECT_EQ(tree.lexeme_count(), c.lexemes);
    std::vector<int> lexemes;
    for (const auto& leaf : Leaves(tree)) lexemes.push_back(leaf.first);
    EXPECT_EQ(lexemes, c.after);
    // Leaf k (at position 2k + 1) is active through the bit of the leaf before.
    for (int k = 0; k < 15; ++k) {
      const int old_lexeme = k + 1;
      const bool removed = old_lexeme >= c.start && old_lexeme < c.start + c.removed;
      EXPECT_EQ(fmtest::Bit(tree, k == 0 ? -1 : 2 * k - 1), !removed) << old_lexeme;
    }
  }
}

TEST(FmItemActive, InitActiveMakesLeavesSelectable) {
  FmTestTranslator t(20);
  FakeBaseforms forms;
  FM_Item tree(0, "v");
  // Lexemes 1 .. 5; tree order 3, 1, 5, 2, 4.
  ASSERT_EQ(BuildWords(tree, {{{4}, 1}, {{8}, 2}, {{2}, 3}, {{9}, 4}, {{6}, 5}}, 6, 0, t, forms), 0);
  const int word_of[6] = {0, 0, 1, 2, 2, 3};
  tree.initActive(word_of, 6);
  ASSERT_NE(tree.first_lexeme, nullptr);
  EXPECT_EQ(std::vector<int32_t>(tree.first_lexeme, tree.first_lexeme + 5), (std::vector<int32_t>{0, 2, 3, 5, 6}));
  const int32_t n = tree.node_count();
  ASSERT_EQ(n, 10);
  for (int32_t p = -1; p < n - 1; ++p) EXPECT_FALSE(fmtest::Bit(tree, p)) << p;
  EXPECT_TRUE(fmtest::Bit(tree, n - 1));
  EXPECT_EQ(tree.lexeme_position[0], n);
  EXPECT_EQ(tree.lexeme_position[3], -1);
  EXPECT_EQ(tree.lexeme_position[1], 1);
  EXPECT_EQ(tree.lexeme_position[4], 7);

  // The first word's lexeme is active through bit -1.
  tree.setActive(3);
  EXPECT_TRUE(fmtest::Bit(tree, -1));
  tree.setActive(2);
  EXPECT_TRUE(fmtest::Bit(tree, 5));
  tree.setInactive(3);
  EXPECT_FALSE(fmtest::Bit(tree, -1));
  EXPECT_TRUE(fmtest::Bit(tree, 5));
  // Numbers outside the tree are ignored.
  tree.setActive(-1);
  tree.setActive(6);

  // A second call leaves the selection alone.
  tree.initActive(word_of, 6);
  EXPECT_TRUE(fmtest::Bit(tree, 5));
}

// A tree whose header claims more lexemes than the vocabulary's table
// holds: only the table's lexemes become selectable, nothing reads past it.
TEST(FmItemActive, InitActiveStaysWithinTheWordTable) {
  FmTestTranslator t(20);
  FakeBaseforms forms;
  FM_Item tree(0, "v");
  ASSERT_EQ(BuildWords(tree, {{{4}, 1}, {{8}, 2}, {{2}, 3}}, 4, 0, t, forms), 0);
  tree.header[FM_Item::kLexemes] = 1000000;
  const std::vector<int> word_of = {0, 1};  // lexemes 0 and 1 only
  tree.initActive(word_of.data(), static_cast<int>(word_of.size()));
  ASSERT_NE(tree.lexeme_position, nullptr);
  EXPECT_EQ(tree.first_lexeme[2], 2);
  tree.setActive(1);
  tree.setActive(3);  // beyond the table: ignored
  tree.setActive(999999);
  int active_leaves = 0;
  for (int32_t p = -1; p < tree.node_count() - 1; ++p) active_leaves += fmtest::Bit(tree, p) ? 1 : 0;
  EXPECT_EQ(active_leaves, 1);
}

TEST(FmItemActive, FreeTreeEmptiesAndMoveVocabRenames) {
  FmTestTranslator t(20);
  FakeBaseforms forms;
  FM_Item tree(4, "a name longer than thirty-two characters");
  EXPECT_STREQ(tree.name, "a name longer than thirty-two ch");
  EXPECT_EQ(tree.vocab, 4);
  tree.Move_Vocab(8);
  EXPECT_EQ(tree.vocab, 8);
  BuildFifteen(tree, t, forms);
  tree.freeTree();
  EXPECT_EQ(tree.nodes, nullptr);
  EXPECT_EQ(tree.active, nullptr);
  EXPECT_EQ(tree.node_count(), 0);
}

}  // namespace fm_item_active_test

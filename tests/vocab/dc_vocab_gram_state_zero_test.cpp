#include <gtest/gtest.h>

#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "match/fm_item.h"
#include "vocab/dc_vocab_list.h"

namespace dc_vocab_gram_state_zero_test {

using namespace dc_vocab_gram_fixture;

using GramStateZero = GramTest;

// Adds a vocabulary of words whose tree is built from the toy pool; null
// when the table refuses it.
GramVocab* AddWithTree(const char* name, const std::vector<std::string>& words) {
  auto* v = new GramVocab(name, 0, words);
  if (Vocab_List.Add(v, 0) < 0) {
    delete v;
    return nullptr;
  }
  std::vector<int> numbers;
  for (int w = 1; w < static_cast<int>(words.size()); ++w) numbers.push_back(w);
  int missing = -1;
  EXPECT_EQ(v->FindBsfs(static_cast<int>(numbers.size()), numbers.data(), 0, nullptr, &missing, nullptr), 0);
  EXPECT_EQ(missing, 0);
  return v;
}

TEST_F(GramStateZero, MergesTheTreesOfBoundExternalsOnly) {
  Vocab_List.Cleanup();
  GramVocab* a = AddWithTree("ext.a", {"???", "a", "bad"});
  GramVocab* b = AddWithTree("ext.b", {"???", "cab", "dab"});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a->Tree(), nullptr);
  ASSERT_NE(b->Tree(), nullptr);
  const int lexemes_a = a->Tree()->lexeme_count();
  const int lexemes_b = b->Tree()->lexeme_count();
  {
    GramVocab g("g", 40, {"???", "x"});
    // Slot 2 is never bound, slot 4 names a number the table does not hold.
    g.SetExternalSlots({4, a->Number(), -1, b->Number(), 450});
    g.Build_StateZeroFM();
    FM_Item* tree = g.StateZeroTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->parts_merged, 2);
    ASSERT_NE(tree->merged_vocabs, nullptr);
    EXPECT_EQ(tree->merged_vocabs[0], a->Number());
    EXPECT_EQ(tree->merged_vocabs[1], b->Number());
    EXPECT_EQ(tree->lexeme_count(), lexemes_a + lexemes_b);
    // A lexeme of the second part maps back to its own vocabulary.
    int lexeme = lexemes_a + 1;
    int vocabulary = -1;
    tree->Convert_StateZero_Lex(lexeme, vocabulary);
    EXPECT_EQ(vocabulary, b->Number());
    EXPECT_EQ(lexeme, 1);

    // Rebuilt in the same object after a vocabulary goes.
    Vocab_List.Drop(a->Number());
    g.Build_StateZeroFM();
    EXPECT_EQ(g.StateZeroTree(), tree);
    EXPECT_EQ(tree->parts_merged, 1);
    EXPECT_EQ(tree->merged_vocabs[0], b->Number());
    EXPECT_EQ(tree->lexeme_count(), lexemes_b);
  }
  Vocab_List.Cleanup();
}

TEST_F(GramStateZero, NothingWithoutExternalSlots) {
  GramVocab g("g", 41, {"???", "x"});
  g.Build_StateZeroFM();
  EXPECT_EQ(g.StateZeroTree(), nullptr);
}

}  // namespace dc_vocab_gram_state_zero_test

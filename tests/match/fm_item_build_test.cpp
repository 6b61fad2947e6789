/*
 * Builds FM_Item trees from small word lists and compares node array, header fields and active
 * bits with the expected values. The translator's boundary, silence and acceptor settings steer
 * the build, so tests set them before BuildWords. Nodes are stored depth first, with words sorted
 * by their phones rather than by lexeme. A word without usable phones is left out and clears
 * complete, whereas an invalid phone fails the whole build.
 */
#include <gtest/gtest.h>

#include <vector>

#include "acoustic_fixture/fm_tree_files.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "fm_item_test_util.h"
#include "foundation/message_ids.h"

namespace fm_item_build_test {

using acoustic_fixture::FmLeaf;
using acoustic_fixture::FmPhoneNode;
using fmtest::BuildWords;
using fmtest::FakeBaseforms;
using fmtest::FmTestTranslator;
using fmtest::NodeWords;
using fmtest::TestWord;

struct BuildCase {
  const char* name;
  std::vector<TestWord> words;
  int count;
  // Lexeme of slot 0; count includes that slot. Base 0 with count 4 builds lexemes 1 to 3, base 10
  // with count 2 builds 10 and 11.
  int base;
  // A phone node's second number is how many nodes lie below it; a leaf's is one more than the
  // phones its word shares with the next word. In the first case 5 7 is followed by 5 7 9, so leaf
  // 1 holds 2 + 1 = 3; the last leaf has no next word and holds 1.
  std::vector<int32_t> nodes;
};

TEST(FmItemBuild, LaysWordsOutAsPrefixTree) {
  const std::vector<BuildCase> cases = {
      {"shared prefixes",
       {{{5, 7}, 1}, {{5, 7, 9}, 2}, {{5, 8}, 3}},
       4,
       0,
       {FmPhoneNode(5, 6), FmPhoneNode(7, 3), FmLeaf(1, 3), FmPhoneNode(9, 1), FmLeaf(2, 2), FmPhoneNode(8, 1),
        FmLeaf(3, 1)}},
      {"given out of order",
       {{{5, 8}, 1}, {{5, 7, 9}, 2}, {{5, 7}, 3}},
       4,
       0,
       {FmPhoneNode(5, 6), FmPhoneNode(7, 3), FmLeaf(3, 3), FmPhoneNode(9, 1), FmLeaf(2, 2), FmPhoneNode(8, 1),
        FmLeaf(1, 1)}},
      {"equal strings share a node", {{{3}, 1}, {{3}, 2}}, 3, 0, {FmPhoneNode(3, 2), FmLeaf(1, 2), FmLeaf(2, 1)}},
      {"separate roots", {{{4}, 1}, {{2, 200}, 2}}, 3, 0,
       {FmPhoneNode(2, 2), FmPhoneNode(200, 1), FmLeaf(2, 1), FmPhoneNode(4, 1), FmLeaf(1, 1)}},
      {"full build leaves lexeme 0 out", {{{3}, 0}, {{4}, 1}}, 2, 0, {FmPhoneNode(4, 1), FmLeaf(1, 1)}},
      {"partial build takes baseforms[0]", {{{3}, 10}, {{4}, 11}}, 2, 10,
       {FmPhoneNode(3, 1), FmLeaf(10, 1), FmPhoneNode(4, 1), FmLeaf(11, 1)}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    FmTestTranslator t(256);
    FakeBaseforms forms;
    FM_Item tree(3, "voc");
    ASSERT_EQ(BuildWords(tree, c.words, c.count, c.base, t, forms), FM_Item::kReady);
    EXPECT_EQ(NodeWords(tree), c.nodes);
    EXPECT_EQ(tree.kind, FM_Item::kBuilt);
    EXPECT_EQ(tree.lexeme_count(), c.count + c.base);
    EXPECT_EQ(tree.header[FM_Item::kVersion], 4);
    EXPECT_EQ(tree.complete, c.base == 0 ? 1 : 0);
    EXPECT_EQ(tree.badBsf(), 0);
    // All active: every leaf's own bit, bit -1 and bit n.
    EXPECT_TRUE(fmtest::Bit(tree, -1));
    EXPECT_TRUE(fmtest::Bit(tree, tree.node_count()));
    for (int32_t p = 0; p < tree.node_count(); ++p)
      EXPECT_EQ(fmtest::Bit(tree, p), fm_layout::IsLeaf(tree.nodes[p])) << p;
    // Guard words lie on both sides of the nodes and are not part of node_count.
    EXPECT_EQ(tree.nodes[-1], 1);
    EXPECT_EQ(tree.nodes[tree.node_count()], 0);
  }
}

TEST(FmItemBuild, NodesSavedCountsSharedPhones) {
  FmTestTranslator t(20);
  FakeBaseforms forms;
  FM_Item tree(0, "v");
  ASSERT_EQ(BuildWords(tree, {{{5, 7}, 1}, {{5, 7, 9}, 2}, {{5, 8}, 3}}, 4, 0, t, forms), 0);
  // 7 phones + 3 leaves in 7 nodes.
  EXPECT_EQ(tree.nodes_saved, 3);
}

TEST(FmItemBuild, BoundaryOnlyBaseformSetsBadBsf) {
  FmTestTranslator t(20);
  t.boundary_phone = 1;
  FakeBaseforms forms;
  FM_Item tree(0, "v");
  fixtures::LogCapture cap;
  // Lexeme 1 has nothing left without its boundary phone and is dropped; 1 4 1 loses both ends and
  // enters the tree as 4.
  ASSERT_EQ(BuildWords(tree, {{{1}, 1}, {{1, 4, 1}, 2}}, 3, 0, t, forms), 0);
  EXPECT_EQ(tree.badBsf(), 1);
  EXPECT_EQ(tree.complete, 0);
  EXPECT_EQ(NodeWords(tree), (std::vector<int32_t>{FmPhoneNode(4, 1), FmLeaf(2, 1)}));
}

TEST(FmItemBuild, MissingBaseformLeavesLexemeOut) {
  FmTestTranslator t(20);
  FakeBaseforms forms;
  FM_Item tree(0, "v");
  fixtures::LogCapture cap;
  // Lexeme 1 has no baseform at all, which clears complete as a bad one does but leaves badBsf at
  // 0.
  ASSERT_EQ(BuildWords(tree, {{{4}, 2}}, 3, 0, t, forms), 0);
  EXPECT_EQ(tree.complete, 0);
  EXPECT_EQ(tree.badBsf(), 0);
  EXPECT_EQ(NodeWords(tree), (std::vector<int32_t>{FmPhoneNode(4, 1), FmLeaf(2, 1)}));
}

TEST(FmItemBuild, LongBaseformIsCutTo62Phones) {
  FmTestTranslator t(100);
  FakeBaseforms forms;
  FM_Item tree(0, "v");
  std::vector<int16_t> phones;
  for (int i = 0; i < 70; ++i) phones.push_back(static_cast<int16_t>(10 + i));
  fixtures::TraceLevels levels;
  levels.Set(Logfile::FM, 1);
  fixtures::LogCapture cap;
  ASSERT_EQ(BuildWords(tree, {{phones, 1}}, 2, 0, t, forms), 0);
  // A chain of 62 phones plus the leaf: node 0 has 62 nodes below it, node 61 has one.
  ASSERT_EQ(tree.node_count(), 63);
  for (int i = 0; i < 62; ++i) EXPECT_EQ(tree.nodes[i], FmPhoneNode(10 + i, 62 - i)) << i;
  EXPECT_EQ(tree.nodes[62], FmLeaf(1, 1));
  EXPECT_TRUE(fixtures::Traced(cap, "FM_Class: truncating bsf 1 of 70 phones")) << fixtures::Dump(cap);
}

TEST(FmItemBuild, InvalidPhoneFailsTheBuild) {
  struct Case {
    const char* name;
    int16_t phone;
  };
  // With a phone set of 20 the valid numbers are 1 to 19, so 20 is the first one too high.
  for (const Case& c : {Case{"zero", 0}, Case{"negative", -3}, Case{"past the phone set", 20}}) {
    SCOPED_TRACE(c.name);
    FmTestTranslator t(20);
    FakeBaseforms forms;
    FM_Item tree(0, "voc");
    fixtures::LogCapture cap;
    EXPECT_EQ(BuildWords(tree, {{{4}, 1}, {{4, c.phone}, 2}}, 3, 0, t, forms), FM_Item::kBadPhone);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0089W), 1) << fixtures::Dump(cap);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0090W), 1);
    const auto texts = fixtures::Messages(cap, KDZAE0089W);
    ASSERT_EQ(texts.size(), 1u);
    // The 3 is the count passed in, slot 0 included, although only two words were given.
    EXPECT_NE(texts[0].find("Failed to define 3 lexemes for vocabulary 'voc'."), std::string::npos) << texts[0];
    EXPECT_EQ(tree.nodes, nullptr);
  }
}

TEST(FmItemBuild, AcceptorLedWordsComeLastAndSetTheBoundary) {
  FmTestTranslator t(20);
  uint8_t flags[20] = {};
  flags[3] = 1;
  t.num_acceptors = 1;
  t.acceptor_flags = flags;
  FakeBaseforms forms;
  FM_Item tree(0, "v");
  ASSERT_EQ(BuildWords(tree, {{{3, 4}, 1}, {{5}, 2}, {{2}, 3}}, 4, 0, t, forms), 0);
  EXPECT_EQ(NodeWords(tree), (std::vector<int32_t>{FmPhoneNode(2, 1), FmLeaf(3, 1), FmPhoneNode(5, 1), FmLeaf(2, 1),
                                                   FmPhoneNode(3, 2), FmPhoneNode(4, 1), FmLeaf(1, 1)}));
  // Position of the last node ahead of the acceptor-led roots: phones 2 and 5 with their leaves
  // fill 0 to 3, and phone 3 starts at 4.
  EXPECT_EQ(tree.header[FM_Item::kAcceptorBoundary], 3);
}

TEST(FmItemBuild, SilenceWordsAreFound) {
  FmTestTranslator t(20);
  t.silence_phone = 9;
  t.ddollar_phone = 11;
  FakeBaseforms forms;
  FM_Item tree(0, "v");
  // Only a word made of a single silence or ddollar phone counts, so 9 2 is not listed.
  ASSERT_EQ(BuildWords(tree, {{{9}, 1}, {{9, 2}, 2}, {{11}, 3}, {{4}, 4}}, 5, 0, t, forms), 0);
  EXPECT_EQ(tree.silence_words, 2);
  EXPECT_EQ(tree.silence_lexemes[0], 1);
  EXPECT_EQ(tree.silence_lexemes[1], 3);
}

}  // namespace fm_item_build_test

/*
 * Checks the subtree of phone paths that the builder sends to the fast match, from tree node to
 * returned scores. get_phones turns a node's path into phones and tells how many are firm,
 * aw_fmscore puts a candidate behind that firm prefix, and aw_score stores a path as words.
 * send_tree checks the list before submitting it, and wait_tree copies the answers out.
 * init_awtree starts a new list and has to come before a new set of paths, since each path is
 * compared with what was added before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addword_rig.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "match/fm_class.h"

namespace addword_subtree_test {

using addword_rig::Rig;
using Words = std::vector<uint16_t>;

// Toy phone numbers.
constexpr uint8_t kX = 2, kA = 3, kB = 4, kC = 5, kD = 6, kE = 7;

// The phone sits in the high byte and the depth, counted from 1, below it: W(kA, 1) is 3 << 8 | 1,
// or 769. As the depth is at least 1, no word is 0, which leaves 0 free to end a list.
uint16_t W(uint8_t phone, int depth, bool leaf = false) {
  return static_cast<uint16_t>(phone << 8 | depth | (leaf ? AWP_Class::kLeafBit : 0));
}

std::string Path(std::initializer_list<uint8_t> phones) {
  return std::string(phones.begin(), phones.end());
}

// The pointer lives only as long as s. A temporary from Path lasts until the end of the full
// expression, long enough for the call it is passed to.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.c_str());
}

// A fast match that records the submitted subtree and answers with the
// given leaves.
class FakeFastMatch : public FM_Class {
 public:
  FakeFastMatch() : FM_Class(nullptr, nullptr) {}
  int Run_Tree(unsigned short* entries) override {
    // Each run replaces the recorded list. It is recorded even when run_rc reports a failure, so
    // an empty one shows that no words were submitted since it was last cleared.
    sent.clear();
    for (unsigned short* w = entries; *w != 0; ++w) sent.push_back(*w);
    return run_rc;
  }
  // Hands out pointers into the fake's own vectors, valid until the next call of Leaves. They are
  // set on failure too.
  int Wait_Tree(FM_ScoreStruct** scores, short** ends) override {
    *scores = leaves.data();
    *ends = frames.data();
    return wait_rc;
  }
  int Close_Bsfgen() override { return 0; }
  // n matched leaves, leaf i + 1 scoring 10 i and ending at frame 100 + i.
  void Leaves(int n) {
    // The extra entry stays zeroed, and its lexeme of 0 ends the list.
    leaves.assign(static_cast<std::size_t>(n) + 1, FM_ScoreStruct{});
    frames.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
      leaves[static_cast<std::size_t>(i)].lexeme = i + 1;
      // Fits an int16_t for the sizes used here: 2000 leaves end at a score of 19990.
      leaves[static_cast<std::size_t>(i)].score = static_cast<int16_t>(10 * i);
      frames[static_cast<std::size_t>(i)] = static_cast<short>(100 + i);
    }
  }

  Words sent;
  int run_rc = 0;
  int wait_rc = 0;
  std::vector<FM_ScoreStruct> leaves;
  std::vector<short> frames;
};

// The number of the fixture's output with these phones.
int OutputOf(const addword_rig::LtsData& data, const std::vector<uint8_t>& phones) {
  // Outputs are numbered from 1, so entry 0 is output 1 and a result of 0 means not found.
  for (std::size_t k = 0; k < data.outputs.size(); ++k)
    if (data.outputs[k] == phones) return static_cast<int>(k + 1);
  return 0;
}

// Only the part of a path that differs from the last one is added. After A B C, the path A B D
// adds just D at depth 3. A path that is equal to the last one or a prefix of it has no differing
// part, so its final phone is repeated as a leaf. After the short path A, the path A B D writes B
// again, because the comparison is with A and not with the earlier A B C.
TEST(AddwordSubtree, PathsShareTheirPrefix) {
  struct Row {
    const char* what;
    std::vector<std::string> paths;
    std::vector<int> starts;  // compare index before each path
    Words words;
  } rows[] = {
      {"diverging last phone",
       {Path({kA, kB, kC}), Path({kA, kB, kD})},
       {-1, 0},
       {W(kA, 1), W(kB, 2), W(kC, 3, true), W(kD, 3, true)}},
      {"the same path again",
       {Path({kA, kB, kC}), Path({kA, kB, kC})},
       {-1, 0},
       {W(kA, 1), W(kB, 2), W(kC, 3, true), W(kC, 3, true)}},
      {"a prefix of the last path",
       {Path({kA, kB, kC}), Path({kA, kB})},
       {-1, 0},
       {W(kA, 1), W(kB, 2), W(kC, 3, true), W(kB, 2, true)}},
      {"a longer path",
       {Path({kA, kB}), Path({kA, kB, kC})},
       {-1, 0},
       {W(kA, 1), W(kB, 2, true), W(kC, 3, true)}},
      {"nothing shared",
       {Path({kA}), Path({kB, kC})},
       {-1, 0},
       {W(kA, 1, true), W(kB, 1), W(kC, 2, true)}},
      {"compared from the firm prefix",
       {Path({kA, kB, kC}), Path({kA, kB, kD})},
       {-1, 2},
       {W(kA, 1), W(kB, 2), W(kC, 3, true), W(kD, 3, true)}},
      {"after a prefix, the next path branches from it",
       {Path({kA, kB, kC}), Path({kA}), Path({kA, kB, kD})},
       {-1, 0, 0},
       {W(kA, 1), W(kB, 2), W(kC, 3, true), W(kA, 1, true), W(kB, 2), W(kD, 3, true)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    AWP_Class builder;
    builder.init_awtree();
    for (std::size_t i = 0; i < r.paths.size(); ++i) {
      // -1 goes with the first path, which has nothing to be compared with. Starting at 2 takes
      // the first two phones as shared and gives the same words as comparing from 0.
      builder.subtree_start = r.starts[i];
      EXPECT_TRUE(builder.aw_score(Bytes(r.paths[i])));
    }
    EXPECT_EQ(builder.subtree, r.words);
    EXPECT_EQ(builder.subtree_count, static_cast<int>(r.words.size()));
    EXPECT_EQ(AWP_Class::check_tree(builder.subtree.data(), builder.subtree_count), 0);
  }
}

TEST(AddwordSubtree, PathsThatCannotBeAdded) {
  AWP_Class builder;
  builder.init_awtree();
  EXPECT_FALSE(builder.aw_score(Bytes("")));
  const std::string deepest(AWP_Class::kSubtreeMaxDepth, static_cast<char>(kA));
  const std::string too_deep(AWP_Class::kSubtreeMaxDepth + 1, static_cast<char>(kA));
  EXPECT_FALSE(builder.aw_score(Bytes(too_deep)));
  // The refused paths left no words behind, not even the part of the long one that would have
  // fitted.
  EXPECT_TRUE(builder.subtree.empty());
  EXPECT_TRUE(builder.aw_score(Bytes(deepest)));
  EXPECT_EQ(builder.subtree.back(), W(kA, AWP_Class::kSubtreeMaxDepth, true));
  EXPECT_EQ(AWP_Class::check_tree(builder.subtree.data(), builder.subtree_count), 0);
}

// After a word that is not a leaf, the next must be exactly one deeper, as a path has to go on to
// its leaf. After a leaf the next may be at the same depth, higher up or one deeper, but may not
// skip a depth: 1 to 3 fails in either case. An empty list passes.
TEST(AddwordSubtree, CheckTree) {
  struct Row {
    const char* what;
    Words words;
    int rc;
  } rows[] = {
      {"back to depth 1 after a leaf at 3",
       {W(kA, 1), W(kB, 2), W(kC, 3, true), W(kD, 1, true)},
       0},
      {"depth 3 after a non-leaf at 1", {W(kA, 1), W(kC, 3, true)}, 1},
      {"depth 3 after a leaf at 1", {W(kA, 1, true), W(kC, 3, true)}, 1},
      {"same depth after a non-leaf", {W(kA, 1), W(kB, 1, true)}, 1},
      {"same depth after a leaf", {W(kA, 1), W(kB, 2, true), W(kC, 2, true)}, 0},
      {"one word", {W(kA, 1, true)}, 0},
      {"none", {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(AWP_Class::check_tree(r.words.data(), static_cast<int>(r.words.size())), r.rc);
  }
}

TEST(AddwordSubtree, SendingAndCollecting) {
  Rig rig;
  ASSERT_EQ(rig.Initialize(), 0);
  AWP_Class& b = *rig.builder;
  FakeFastMatch fm;

  // Without a fast match weight nothing is asked.
  b.fm_weight = 0.0f;
  b.init_awtree();
  b.aw_score(Bytes(Path({kA, kB})));
  // Both calls succeed although the session has no fast match yet, so a weight of 0 has to be
  // tested before the fast match is looked for.
  EXPECT_EQ(b.send_tree(0), 0);
  EXPECT_EQ(b.wait_tree(0), 0);

  b.fm_weight = 0.5f;
  {
    fixtures::LogCapture cap;
    EXPECT_EQ(b.send_tree(0), AWP_Class::kFastMatchFailed);  // the session has no fast match
    EXPECT_EQ(fixtures::Count(cap, KDZAE0230W), 1);
    EXPECT_TRUE(cap.Contains("Failed fast match.  Return code 4.")) << fixtures::Dump(cap);
    EXPECT_EQ(b.wait_tree(0), AWP_Class::kFastMatchCollect);
  }
  rig.session.setFM(&fm);
  b.init_awtree();
  b.aw_score(Bytes(Path({kA, kB, kC})));
  b.aw_score(Bytes(Path({kA, kD})));
  ASSERT_EQ(b.send_tree(0), 0);
  // The second path shares only A with the first, so D follows at depth 2. The fake stops at the
  // closing 0, which is not part of the recorded words.
  EXPECT_EQ(fm.sent, (Words{W(kA, 1), W(kB, 2), W(kC, 3, true), W(kD, 2, true)}));

  fm.Leaves(2);
  ASSERT_EQ(b.wait_tree(0), 0);
  ASSERT_NE(b.fm_leaves, nullptr);
  // The builder holds copies, so its leaves do not depend on the fast match's own arrays.
  EXPECT_NE(b.fm_leaves, fm.leaves.data());
  EXPECT_EQ(b.fm_leaves[0].lexeme, 1);
  EXPECT_EQ(b.fm_leaves[1].score, 10);
  EXPECT_EQ(b.fm_ends[1], 101);
  EXPECT_EQ(b.fm_leaves[2].lexeme, 0);

  // More leaves than the copies hold: the list still ends.
  fm.Leaves(2000);
  ASSERT_EQ(b.wait_tree(0), 0);
  // The last slot is kept for the end mark, which leaves room for kLeafCopies - 1 leaves. Leaf i
  // carries lexeme i + 1, so the last one kept, at kLeafCopies - 2, has lexeme kLeafCopies - 1.
  EXPECT_EQ(b.fm_leaves[AWP_Class::kLeafCopies - 2].lexeme, AWP_Class::kLeafCopies - 1);
  EXPECT_EQ(b.fm_leaves[AWP_Class::kLeafCopies - 1].lexeme, 0);

  fm.wait_rc = 4;
  EXPECT_EQ(b.wait_tree(0), AWP_Class::kFastMatchCollect);
  fm.run_rc = 4;
  EXPECT_EQ(b.send_tree(0), AWP_Class::kFastMatchFailed);

  // A list that breaks the rules never reaches the fast match.
  fixtures::LogCapture cap;
  fm.run_rc = 0;
  fm.sent.clear();
  b.subtree = {W(kA, 1), W(kC, 3, true)};
  EXPECT_EQ(b.send_tree(0), AWP_Class::kInvalidSubtree);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0233W), 1);
  EXPECT_TRUE(cap.Contains("Invalid fast match tree.  Return code 1."));
  EXPECT_TRUE(fm.sent.empty());
  // fm is declared after rig and so destroyed before it; the session must not keep a pointer to
  // it.
  rig.session.setFM(nullptr);
}

// A phone is firm once no later letter can change it. At "c" alone the rule is still waiting, so
// the phone is C with a firm length of 0 and a result of 1. The null output settles it as C, while
// a following "e" turns it into D. The silence that mode 1 adds counts in path_len but not in
// firm_len, hence 3 and 2 for the full path.
TEST(AddwordSubtree, RuledPhonesOfAPath) {
  Rig rig;
  const addword_rig::LtsData data = rig.Data();
  ASSERT_EQ(rig.Initialize(data), 0);
  AWP_Class& b = *rig.builder;
  const int c = OutputOf(data, {kC});
  const int e = OutputOf(data, {kE});
  const int null = b.null_output;
  ASSERT_NE(c, 0);
  ASSERT_NE(e, 0);
  // root -> "c" -> null -> "e"
  tree root{0, 0, 0, 0, 0, 0, nullptr};
  tree n1{0, 0, static_cast<uint8_t>(c), 1, 0, 0, &root};
  tree n2{0, 0, static_cast<uint8_t>(null), 2, 0, 0, &n1};
  tree n3{0, 0, static_cast<uint8_t>(e), 3, 0, 0, &n2};
  struct Row {
    const char* what;
    const tree* node;
    int mode;
    std::string phones;
    int path_len, firm_len, result;
  } rows[] = {
      {"soft c before a front vowel", &n3, 0, Path({kD, kE}), 2, 2, 0},
      {"mode 1 ends with silence", &n3, 1, Path({kD, kE, kX}), 3, 2, 0},
      {"mode 2", &n3, 2, Path({kD, kE}), 2, 2, 0},
      {"the rule waits for the next letter", &n1, 0, Path({kC}), 1, 0, 1},
      {"the null output adds nothing", &n2, 1, Path({kC, kX}), 2, 1, 0},
      {"the root has no phones", &root, 0, "", 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    unsigned char phones[AWP_Class::kPathBytes] = {};
    EXPECT_EQ(b.get_phones(r.node, phones, r.mode), r.result);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(phones)), r.phones);
    EXPECT_EQ(b.path_len, r.path_len);
    EXPECT_EQ(b.firm_len, r.firm_len);
  }
  // A finished answer gives its stored string.
  b.baseform_texts = {Path({kA, kB})};
  tree ranked = n3;
  // Rank 1 selects the first stored string. Mode 2 passes over the rank and works the phones out
  // from the nodes again.
  ranked.rank = 1;
  unsigned char phones[AWP_Class::kPathBytes] = {};
  EXPECT_EQ(b.get_phones(&ranked, phones, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(phones)), Path({kA, kB}));
  EXPECT_EQ(b.get_phones(&ranked, phones, 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(phones)), Path({kD, kE}));
}

TEST(AddwordSubtree, CandidatesOfAnExpansion) {
  Rig rig;
  const addword_rig::LtsData data = rig.Data();
  ASSERT_EQ(rig.Initialize(data), 0);
  AWP_Class& b = *rig.builder;
  // Expanding the last letter after a path "a": firm prefix "a", nothing
  // pending.
  b.init_awtree();
  b.fm_phones[0] = kA;
  b.fm_phones[1] = 0;
  b.firm_len = 1;
  b.raw_count = 0;
  b.last_letter = 1;
  EXPECT_EQ(b.aw_fmscore(OutputOf(data, {kE})), 1);  // a hiatus: X comes between the vowels
  EXPECT_EQ(b.aw_fmscore(OutputOf(data, {kB})), 1);
  EXPECT_EQ(b.aw_fmscore(b.null_output), 1);  // silence alone
  // kX serves both as the sound between two vowels and as the closing silence. The first candidate
  // is A X E X, four words. The second, A B X, shares A and adds two. The third, A X, adds only a
  // leaf at depth 2.
  EXPECT_EQ(b.subtree, (Words{W(kA, 1), W(kX, 2), W(kE, 3), W(kX, 4, true), W(kB, 2),
                              W(kX, 3, true), W(kX, 2, true)}));
  EXPECT_EQ(AWP_Class::check_tree(b.subtree.data(), b.subtree_count), 0);
  // Not the last letter: a null output gives no phones.
  b.init_awtree();
  b.last_letter = 0;
  // Ends the prefix after A again, whatever the calls above left behind it.
  b.fm_phones[1] = 0;
  EXPECT_EQ(b.aw_fmscore(b.null_output), 1);  // the firm prefix alone
  b.firm_len = 0;
  b.fm_phones[0] = 0;
  b.init_awtree();
  // With no firm prefix and no phones from the output there is no path to add, which is reported
  // as -1 and leaves the list empty.
  EXPECT_EQ(b.aw_fmscore(b.null_output), -1);
  EXPECT_TRUE(b.subtree.empty());
}

}  // namespace addword_subtree_test

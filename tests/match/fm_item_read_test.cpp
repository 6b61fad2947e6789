/*
 * Checks that FM_Item::Define_Vocab turns stored tree bytes into the expected node words, whether
 * they come from a file named in a stanza or from the "fmc" entry of a package, and that it
 * refuses damaged or unsuitable trees. Most tests encode a header and node words, hand them to a
 * fresh FM_Item and compare the words, end markers, leaf bits and silence words it then holds. A
 * refused tree must leave nodes null. In the package tests the byte string is declared before the
 * tree, because a version 5 tree points into those bytes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/fm_tree_files.h"
#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/package_writer.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "fm_item_test_util.h"
#include "foundation/message_ids.h"
#include "foundation/package.h"
#include "foundation/resolve.h"

namespace fm_item_read_test {

using acoustic_fixture::FmcEntryBytes;
using acoustic_fixture::FmLeaf;
using acoustic_fixture::FmPhoneNode;
using acoustic_fixture::FmTreeFileBytes;
using acoustic_fixture::FmTreeHeader;
using fmtest::BuildWords;
using fmtest::FakeBaseforms;
using fmtest::FmTestTranslator;
using fmtest::NodeWords;

// (5 7) 1, (5 7 9) 2, (5 8) 3, (9) 4 over ten phones.
const std::vector<int32_t> kNodes = {FmPhoneNode(5, 6), FmPhoneNode(7, 3), FmLeaf(1, 3),
                                     FmPhoneNode(9, 1), FmLeaf(2, 2),      FmPhoneNode(8, 1),
                                     FmLeaf(3, 1),      FmPhoneNode(9, 1), FmLeaf(4, 1)};

// Lexemes 0 to 4 and phones 0 to 9 are in range under this header. kNodes just fits, with lexeme 4
// and phone 9 as its highest, so lexeme 5 and phone 10 are the first values a bad tree can get
// wrong.
FmTreeHeader Header(int version) {
  FmTreeHeader h;
  h.lexemes = 5;
  h.phones = 10;
  h.silence = 9;
  h.version = version;
  return h;
}

// A vocabulary directory whose stanza names the FM Tree file "tree.fm".
struct TreeDir {
  fixtures::TempDir dir;
  Resolve resolve{"fm", 4, 1};

  // Null bytes leave tree.fm unwritten while the stanza still names it, which is how the
  // missing-file test gets its open error.
  explicit TreeDir(const std::string* bytes) {
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(dir.file("v.ini"),
                                                  acoustic_fixture::StanzaText({{"Vocab", "FM-Control", "tree.fm"}})));
    if (bytes != nullptr) {
      EXPECT_TRUE(fixtures::WriteFile(dir.file("tree.fm"), *bytes));
    }
    EXPECT_EQ(resolve.open(dir.file("v.ini").c_str(), kStanzaReadOnly), 0);
    resolve.SetStanza("Vocab");
  }
};

// The resolver in d ends with this call while the callers inspect the tree afterwards, so a tree
// read from a file must not depend on it. The defaults leave out the baseforms, which only the
// version 1 conversion is given.
int ReadFile(FM_Item& tree, const std::string& bytes, PhoneTranslatorView& t, const int* baseforms = nullptr,
             int lexemes = 0, BaseformView* cloud = nullptr) {
  TreeDir d(&bytes);
  return tree.Define_Vocab(&d.resolve, lexemes, baseforms, cloud, &t);
}

TEST(FmItemRead, FileVersionsGiveTheTree) {
  for (int version : {3, 4, 5}) {
    SCOPED_TRACE(version);
    FmTestTranslator t(10);
    t.silence_phone = 9;
    FM_Item tree(0, "v");
    fixtures::LogCapture cap;
    ASSERT_EQ(ReadFile(tree, FmTreeFileBytes(Header(version), kNodes), t), 0) << fixtures::Dump(cap);
    // A phone node's second number is how many words of its subtree follow it: root 5 at index 0
    // has 6, so the next root is at 0 + 6 + 1 = 7. A leaf's second number is the level, with roots
    // at 1, of the node that comes next.
    EXPECT_EQ(NodeWords(tree), kNodes);
    EXPECT_EQ(tree.kind, FM_Item::kRead);
    EXPECT_EQ(tree.lexeme_count(), 5);
    EXPECT_EQ(tree.header[FM_Item::kVersion], version);
    // The nine nodes lie between two end words, 1 before the first and 0 after the last, so nodes
    // points one word into its storage and both neighbours must be readable.
    EXPECT_EQ(tree.nodes[-1], 1);
    EXPECT_EQ(tree.nodes[9], 0);
    EXPECT_TRUE(fmtest::Bit(tree, -1));
    EXPECT_TRUE(fmtest::Bit(tree, 9));
    // Between the ends a bit is set exactly where a leaf stands, which for kNodes means 2, 4, 6
    // and 8.
    for (int32_t p = 0; p < 9; ++p) EXPECT_EQ(fmtest::Bit(tree, p), fm_layout::IsLeaf(kNodes[p])) << p;
    // Phone 9 also ends the path (5 7 9), but only the word that consists of the silence phone
    // alone counts, so lexeme 4 is listed and lexeme 2 is not.
    EXPECT_EQ(tree.silence_words, 1);
    EXPECT_EQ(tree.silence_lexemes[0], 4);
    EXPECT_EQ(fixtures::Identified(cap), 0u);
  }
}

TEST(FmItemRead, VersionOneIsBuiltFromBaseforms) {
  FmTestTranslator t(10);
  FakeBaseforms forms;
  forms.Add(11, {4});
  forms.Add(12, {3, 2});
  // The index is the lexeme and the value its baseform id; -1 means lexeme 0 has no word. The
  // result comes from these baseforms and not from the kNodes words in the file: (3 2) precedes
  // (4) by phone order although its lexeme, 2, is the higher one.
  const int ids[3] = {-1, 11, 12};
  FM_Item tree(0, "v");
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  ASSERT_EQ(ReadFile(tree, FmTreeFileBytes(Header(1), kNodes), t, ids, 3, &forms), 0);
  EXPECT_TRUE(fixtures::Traced(cap, "FM_Item: Converting old format FM Tree.")) << fixtures::Dump(cap);
  EXPECT_EQ(tree.kind, FM_Item::kBuilt);
  EXPECT_EQ(NodeWords(tree),
            (std::vector<int32_t>{FmPhoneNode(3, 2), FmPhoneNode(2, 1), FmLeaf(2, 1), FmPhoneNode(4, 1), FmLeaf(1, 1)}));

  // A failed conversion is the build error.
  forms.Add(12, {3, 12});
  FM_Item bad(0, "v");
  // Baseform 12 now holds phone 12, which the translator's ten phones do not include, so the build
  // fails and the tree stays empty.
  EXPECT_EQ(ReadFile(bad, FmTreeFileBytes(Header(1), kNodes), t, ids, 3, &forms), FM_Item::kBadFile);
  EXPECT_TRUE(fixtures::Traced(cap, "FM_Item: Build error for FM Tree file: ")) << fixtures::Dump(cap);
  EXPECT_EQ(bad.nodes, nullptr);
}

TEST(FmItemRead, MissingFileIsTheOpenError) {
  FmTestTranslator t(10);
  FM_Item tree(0, "v");
  TreeDir d(nullptr);
  fixtures::LogCapture cap;
  EXPECT_EQ(tree.Define_Vocab(&d.resolve, 0, nullptr, nullptr, &t), FM_Item::kBadFile);
  // The return code is the same kBadFile that a damaged tree gives. The logged message tells the
  // two apart: KDZAE0004W here, KDZAE0088W for a tree that was read and refused.
  EXPECT_EQ(fixtures::Count(cap, KDZAE0004W), 1) << fixtures::Dump(cap);
  EXPECT_EQ(tree.nodes, nullptr);
}

// Version 3 kept bit 25 as a flag; it stays only as the top bit of a root's
// offset that ends on the root's last leaf.
TEST(FmItemRead, VersionThreeBit25KeptOnlyOnLongRoots) {
  FmTestTranslator t(256);
  FakeBaseforms forms;
  std::vector<fmtest::TestWord> words;
  int lexeme = 1;
  // Each y takes a phone node and a leaf, and each x one node more, so root 5 spans 255 * (1 + 2 *
  // 255) = 130305 words. That lies between 65536 and 131071, which sets the top bit of its offset.
  for (int x = 1; x < 256; ++x)
    for (int y = 1; y < 256; ++y) words.push_back({{5, static_cast<int16_t>(x), static_cast<int16_t>(y)}, lexeme++});
  words.push_back({{6}, lexeme++});
  FM_Item built(0, "v");
  ASSERT_EQ(BuildWords(built, words, lexeme, 0, t, forms), 0);
  std::vector<int32_t> nodes = NodeWords(built);
  // These two checks guard the test itself: without a root this long, bit 25 would never be a true
  // part of an offset and the reader could pass by clearing it everywhere.
  ASSERT_GE(fm_layout::Skip(nodes[0]), 0x10000);
  ASSERT_TRUE(nodes[0] & (1 << 25));
  std::vector<int32_t> flagged = nodes;
  const int32_t bit25 = 1 << 25;
  flagged[1] |= bit25;                    // not a root
  flagged[flagged.size() - 2] |= bit25;   // a root whose offset would leave the tree
  FmTreeHeader h;
  h.lexemes = lexeme;
  h.phones = 256;
  h.version = 3;
  FM_Item tree(0, "v");
  fixtures::LogCapture cap;
  ASSERT_EQ(ReadFile(tree, FmTreeFileBytes(h, flagged), t), 0) << fixtures::Dump(cap);
  // Comparing with the unflagged words shows both sides of the rule: the two added bits are gone,
  // and root 5 still has its own.
  EXPECT_EQ(NodeWords(tree), nodes);
  // Read as version 4 the flags are offsets, and the tree is refused.
  h.version = 4;
  FM_Item v4(0, "v");
  EXPECT_EQ(ReadFile(v4, FmTreeFileBytes(h, flagged), t), FM_Item::kBadFile);
}

// The header's node count is the number of node words given.
constexpr int32_t kAsGiven = INT32_MIN;

struct BadTree {
  const char* name;
  std::string bytes;
};

// Trees from outside are checked before anything walks them.
TEST(FmItemRead, BadTreesAreReadErrors) {
  // Encodes a tree and, if a count is given, overwrites the node count at byte 4 of the header so
  // that it disagrees with the data. The marker for "no override" is INT32_MIN because a small
  // negative count such as -2 is itself a case.
  auto with = [](int version, std::vector<int32_t> nodes, int32_t node_count = kAsGiven) {
    std::string bytes = FmTreeFileBytes(Header(version), nodes);
    if (node_count != kAsGiven) acoustic_fixture::PutLe32(&bytes, 4, static_cast<uint32_t>(node_count));
    return bytes;
  };
  // 63 nested phones put the leaf on level 64. The skips are consistent, since node i plus 63 - i
  // plus 1 is 64, the end of the tree, for every i, so depth is what gets this tree refused.
  std::vector<int32_t> deep;
  for (int i = 0; i < 63; ++i) deep.push_back(FmPhoneNode(3, 63 - i));
  deep.push_back(FmLeaf(1, 1));
  std::vector<int32_t> leaf_level = kNodes;
  // The node after this leaf is phone 9 under (5 7), on level 3, so a return level of 2
  // contradicts the layout.
  leaf_level[2] = FmLeaf(1, 2);
  // Root 5 covers just one word, index 1, and that word is a phone node instead of a leaf.
  std::vector<int32_t> ends_on_phone = {FmPhoneNode(5, 1), FmPhoneNode(6, 1), FmLeaf(1, 1)};
  // Root 5 ends before index 3, but its child 6 runs to 1 + 2 + 1 = 4. That is still inside the
  // four-word tree, so a check against the total size alone would miss it.
  std::vector<int32_t> past_parent = {FmPhoneNode(5, 2), FmPhoneNode(6, 2), FmLeaf(1, 1), FmLeaf(2, 1)};
  const std::vector<BadTree> cases = {
      {"short header", FmTreeFileBytes(Header(4), {}).substr(0, 20)},
      {"node count past the data", with(4, kNodes, 10)},
      {"negative node count", with(4, kNodes, -2)},
      {"version 5 without its closing word", with(5, kNodes).substr(0, 28 + 4 * 10)},
      {"unknown version", with(6, kNodes)},
      {"skip past the end", with(4, {FmPhoneNode(5, 2), FmLeaf(1, 1)})},
      {"skip past the parent", with(4, past_parent)},
      {"subtree ends on a phone", with(4, ends_on_phone)},
      {"no leaf at the end", with(4, {FmPhoneNode(5, 1), FmLeaf(1, 1), FmPhoneNode(6, 0)})},
      {"phone past the phone set", with(4, {FmPhoneNode(10, 1), FmLeaf(1, 1)})},
      {"lexeme past the count", with(4, {FmPhoneNode(5, 1), FmLeaf(5, 1)})},
      {"negative lexeme", with(4, {FmPhoneNode(5, 1), FmLeaf(-1, 1)})},
      {"path deeper than 63 levels", with(4, deep)},
      {"wrong return level", with(4, leaf_level)},
      {"last leaf returns deeper", with(4, {FmPhoneNode(5, 1), FmLeaf(1, 2)})},
  };
  for (const BadTree& c : cases) {
    SCOPED_TRACE(c.name);
    FmTestTranslator t(10);
    FM_Item tree(0, "v");
    fixtures::TraceLevels levels;
    levels.Set(Logfile::ENG, 1);
    fixtures::LogCapture cap;
    EXPECT_EQ(ReadFile(tree, c.bytes, t), FM_Item::kBadFile);
    // A refusal logs one warning and leaves the item as if nothing had been read, with null nodes
    // and a count of 0.
    EXPECT_EQ(fixtures::Count(cap, KDZAE0088W), 1) << fixtures::Dump(cap);
    EXPECT_TRUE(fixtures::Traced(cap, "FM_Item: Read error for FM Tree file: ")) << fixtures::Dump(cap);
    EXPECT_EQ(tree.nodes, nullptr);
    EXPECT_EQ(tree.node_count(), 0);
  }
}

// A tree laid out for a larger phone set than the model's: the search would
// index the model's phone-score rows with its phones and its silence phone.
TEST(FmItemRead, TreesBeyondTheModelsPhonesAreRefused) {
  struct Case {
    const char* name;
    int32_t header_phones;
    int32_t silence;
    std::vector<int32_t> nodes;
    int result;
  };
  // The header's phone count may exceed the model's ten, as in the first row, as long as the
  // phones in use and the silence phone stay below both counts. A silence phone of -1 means there
  // is none and is accepted, while -5 is refused.
  const std::vector<Case> cases = {
      {"phones within both sets", 40, 9, kNodes, 0},
      {"phone past the model's set", 40, 9, {FmPhoneNode(5, 1), FmLeaf(1, 1), FmPhoneNode(30, 1), FmLeaf(2, 1)},
       FM_Item::kBadFile},
      {"phone 255", 256, 9, {FmPhoneNode(255, 1), FmLeaf(1, 1)}, FM_Item::kBadFile},
      {"silence phone past the model's set", 256, 200, kNodes, FM_Item::kBadFile},
      {"silence phone past the header's set", 9, 9, {FmPhoneNode(5, 1), FmLeaf(1, 1)}, FM_Item::kBadFile},
      {"negative silence phone", 10, -5, kNodes, FM_Item::kBadFile},
      {"no silence phone", 10, -1, kNodes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FmTreeHeader h = Header(4);
    h.phones = c.header_phones;
    h.silence = c.silence;
    FmTestTranslator t(10);
    t.silence_phone = 9;
    FM_Item file(0, "v");
    EXPECT_EQ(ReadFile(file, FmTreeFileBytes(h, c.nodes), t), c.result);
    // The same trees go in through a package as well, in both versions, so that the version 5
    // entry, which is used without a copy, has to pass the same checks as the others.
    for (int version : {4, 5}) {
      h.version = version;
      const std::string bytes = acoustic_fixture::PackageBytes({{"fmc", FmcEntryBytes(h, c.nodes)}});
      PackageReader package;
      ASSERT_EQ(package.Open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), kPackageOk);
      FM_Item tree(0, "v");
      EXPECT_EQ(tree.Define_Vocab(&package, &t), c.result) << version;
      if (c.result != 0) {
        EXPECT_EQ(tree.nodes, nullptr);
      }
    }
  }
}

struct PackageCase {
  const char* name;
  std::vector<acoustic_fixture::PackageItem> items;
  int result;
};

TEST(FmItemRead, PackageEntries) {
  FmTreeHeader v4 = Header(4);
  // The codes separate the reasons: kNoEntry when there is no "fmc" entry, kNoMarker when the word
  // before the nodes is not 1 or the entry ends after its 28-byte header, and kBadFile for the
  // rest. Version 1 falls under kBadFile, as this call passes no baseforms to build from.
  const std::vector<PackageCase> cases = {
      {"version 3", {{"fmc", FmcEntryBytes(Header(3), kNodes)}}, 0},
      {"version 4", {{"x", "abc"}, {"fmc", FmcEntryBytes(v4, kNodes)}}, 0},
      {"version 5", {{"fmc", FmcEntryBytes(Header(5), kNodes)}}, 0},
      {"no word 1", {{"fmc", FmcEntryBytes(v4, kNodes, 0)}}, FM_Item::kNoMarker},
      {"header only", {{"fmc", FmcEntryBytes(v4, {}).substr(0, 28)}}, FM_Item::kNoMarker},
      {"version 1", {{"fmc", FmcEntryBytes(Header(1), kNodes)}}, FM_Item::kBadFile},
      {"no fmc", {{"fmx", FmcEntryBytes(v4, kNodes)}}, FM_Item::kNoEntry},
      {"bad tree", {{"fmc", FmcEntryBytes(v4, {FmPhoneNode(5, 3), FmLeaf(1, 1)})}}, FM_Item::kBadFile},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = acoustic_fixture::PackageBytes(c.items);
    PackageReader package;
    ASSERT_EQ(package.Open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), kPackageOk);
    FmTestTranslator t(10);
    FM_Item tree(0, "v");
    fixtures::LogCapture cap;
    ASSERT_EQ(tree.Define_Vocab(&package, &t), c.result);
    if (c.result != 0) {
      EXPECT_EQ(tree.nodes, nullptr);
      continue;
    }
    EXPECT_EQ(NodeWords(tree), kNodes);
    EXPECT_EQ(tree.kind, FM_Item::kRead);
    EXPECT_EQ(tree.complete, 1);
    EXPECT_TRUE(fmtest::Bit(tree, -1));
    EXPECT_TRUE(fmtest::Bit(tree, 9));
    EXPECT_EQ(tree.nodes[-1], 1);
    EXPECT_EQ(tree.nodes[9], 0);
  }
  FM_Item tree(0, "v");
  FmTestTranslator t(10);
  // A null package has its own code, kNoPackage, distinct from a package that lacks the entry.
  EXPECT_EQ(tree.Define_Vocab(static_cast<const PackageReader*>(nullptr), &t), FM_Item::kNoPackage);
}

TEST(FmItemRead, VersionFiveEntryIsUsedInPlace) {
  const std::string bytes = acoustic_fixture::PackageBytes({{"fmc", FmcEntryBytes(Header(5), kNodes)}});
  PackageReader package;
  ASSERT_EQ(package.Open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), kPackageOk);
  FmTestTranslator t(10);
  FM_Item tree(0, "v");
  ASSERT_EQ(tree.Define_Vocab(&package, &t), 0);
  // A non-null package_entry goes with nodes that point into the package, so the address checks
  // below must find nodes inside the byte string.
  EXPECT_NE(tree.package_entry, nullptr);
  EXPECT_GE(reinterpret_cast<const char*>(tree.nodes), bytes.data());
  EXPECT_LT(reinterpret_cast<const char*>(tree.nodes), bytes.data() + bytes.size());
  // Renumbering works on a copy; the package bytes stay as they were.
  const std::string before = bytes;
  tree.resetLexemes(2, 1, 3);
  EXPECT_EQ(tree.package_entry, nullptr);
  EXPECT_EQ(bytes, before);
  // Node 8 is the leaf of lexeme 4, which the renumbering turns into 6. Written in place, that
  // would have changed the package bytes compared above.
  EXPECT_EQ(fm_layout::Lexeme(tree.nodes[8]), 6);
}

// A root-level leaf (a lexeme without phones) before the silence word: the
// silence search steps over it instead of jumping by its lexeme bits.
TEST(FmItemRead, SilenceSearchStepsOverRootLeaves) {
  // Read as offsets, the lexeme bits of 7 or 300 could carry the search past index 2, where
  // silence phone 9 stands, and lexeme 4 would not be found.
  const std::vector<int32_t> nodes = {FmLeaf(7, 1), FmLeaf(300, 1), FmPhoneNode(9, 1), FmLeaf(4, 1)};
  FmTreeHeader h = Header(5);
  // 301 is the smallest count that admits lexeme 300, so the tree passes the range check and
  // reaches the silence search.
  h.lexemes = 301;
  const std::string bytes = acoustic_fixture::PackageBytes({{"fmc", FmcEntryBytes(h, nodes)}});
  PackageReader package;
  ASSERT_EQ(package.Open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), kPackageOk);
  FmTestTranslator t(10);
  t.silence_phone = 9;
  FM_Item tree(0, "v");
  ASSERT_EQ(tree.Define_Vocab(&package, &t), 0);
  EXPECT_EQ(tree.silence_words, 1);
  EXPECT_EQ(tree.silence_lexemes[0], 4);
}

// Random vocabularies: a built tree written as a version-4 file reads back
// as the same node words.
TEST(FmItemRead, BuiltTreeReadsBackFromVersionFourFile) {
  // The fixed seed and plain remainders, with no library distribution, give the same vocabularies
  // on every platform, so a failing round can be repeated.
  std::mt19937 rng(29);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    FmTestTranslator t(16);
    FakeBaseforms forms;
    std::vector<fmtest::TestWord> words;
    const int count = 1 + static_cast<int>(rng() % 30);
    // Lexeme 0 never gets a word, which keeps a gap in every vocabulary, and a count of 1 gives a
    // round with no words at all. Phones run from 1 to 15, within the translator's 16.
    for (int l = 1; l < count; ++l) {
      fmtest::TestWord w{{}, l};
      const int length = 1 + static_cast<int>(rng() % 5);
      for (int i = 0; i < length; ++i) w.phones.push_back(static_cast<int16_t>(1 + rng() % 15));
      words.push_back(w);
    }
    FM_Item built(0, "v");
    ASSERT_EQ(BuildWords(built, words, count, 0, t, forms), 0);
    FmTreeHeader h;
    // The header is taken from the built tree, so the limits the reader checks against are the
    // ones the tree was built under.
    h.lexemes = built.lexeme_count();
    h.phones = built.header[FM_Item::kPhoneCount];
    h.silence = built.header[FM_Item::kSilencePhone];
    h.acceptor_boundary = built.header[FM_Item::kAcceptorBoundary];
    h.version = 4;
    FM_Item read(0, "v");
    ASSERT_EQ(ReadFile(read, FmTreeFileBytes(h, NodeWords(built)), t), 0);
    EXPECT_EQ(NodeWords(read), NodeWords(built));
  }
}

}  // namespace fm_item_read_test

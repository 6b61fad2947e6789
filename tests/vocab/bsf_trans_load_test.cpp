/*
 * Loads BsfTrans from a small toy model and checks the tables it builds, then spoils that model in
 * one way after another and checks how the load is refused. Each test starts from its own copy of
 * the toy files, changes it if needed, and writes it to a temporary directory. The phone count of
 * 12, the 30 arcs and the 32 alloarcs are shared by the expectations throughout, so a change to
 * the toy model affects most of this code. After a failed load, the translator must still answer a
 * walk request with -1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bsf_trans_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/word_list_files.h"
#include "foundation/message_ids.h"

namespace bsf_trans_load_test {

using acoustic_fixture::ToyTranslatorFiles;
using acoustic_fixture::TranslatorFiles;
using fixtures::Count;

TEST(BsfTransLoad, ToyModelCountsSpecialPhonesAndMaps) {
  fixtures::TempDir dir;
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, ToyTranslatorFiles(), dir), BsfTrans::kOk);
  EXPECT_EQ(t.GetPhoneNum(), 12);
  EXPECT_EQ(t.GetNumArcs(), 30);
  EXPECT_EQ(t.GetNumAlloarcs(), 32);
  EXPECT_EQ(t.MaxAlloarcsPerPhone(), 3);
  EXPECT_EQ(t.silence_phone, 2);
  EXPECT_EQ(t.ddollar_phone, 1);
  EXPECT_EQ(t.boundary_phone, 11);
  EXPECT_EQ(t.liaisons_enabled, 0);
  EXPECT_EQ(t.acceptor_flags, nullptr);
  // A name's position in this array is its expected phone number, checked in both directions.
  const char* names[] = {"#", "D$", "X", "a", "b", "c", "d", "e", "i", "o", "u", "|"};
  for (int p = 0; p < 12; ++p) {
    EXPECT_EQ(t.Phone(names[p]), p) << names[p];
    EXPECT_STREQ(t.PhoneName(static_cast<int16_t>(p)), names[p]);
    EXPECT_EQ(t.IsActivePhone(static_cast<int16_t>(p)), p != 0 && p != 11) << names[p];
    // With two arguments TPhone maps a phone through the numbered map: the toy's map 1 returns the
    // phone itself, while maps 0 and 2 give 0. With one argument it only tells whether that map
    // was loaded.
    EXPECT_EQ(t.TPhone(0, static_cast<int16_t>(p)), 0);
    EXPECT_EQ(t.TPhone(1, static_cast<int16_t>(p)), p);
    EXPECT_EQ(t.TPhone(2, static_cast<int16_t>(p)), 0);
  }
  EXPECT_TRUE(t.TPhone(2));
  EXPECT_FALSE(t.TPhone(3));
  EXPECT_LT(t.Phone("zz"), 0);
  // The valid numbers are 0 to 11, so 12 and -1 are the nearest ones outside and must give null.
  EXPECT_EQ(t.PhoneName(12), nullptr);
  EXPECT_EQ(t.PhoneName(-1), nullptr);
  EXPECT_FALSE(t.IsActivePhone(12));
  // Arc 6 (the first of "a") has two alloarcs, 6 and 7.
  EXPECT_EQ(t.ArcofAlloarc(6), 6);
  EXPECT_EQ(t.ArcofAlloarc(7), 6);
  // Two more alloarcs than arcs shift the numbering by two at the end of the table: alloarc 31
  // belongs to arc 29.
  EXPECT_EQ(t.ArcofAlloarc(31), 29);
  EXPECT_EQ(t.PhoneofArc(6), 3);
  EXPECT_EQ(t.PhoneofAlloarc(31), 10);
  int left = 0, right = 0;
  // The bounds come back through the reference arguments: one phone of context on each side. The
  // rows in LoadFailures that ask for offsets -2 and 2 step just outside them.
  EXPECT_EQ(t.ContextBounds(left, right), 0);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 1);
}

TEST(BsfTransLoad, InitializeFromFileResults) {
  fixtures::TempDir dir;
  BsfTrans unnamed(nullptr);
  // The same object is tried twice in a row, and its name is still null afterwards, so a missing
  // file does not tie the translator to a name.
  EXPECT_EQ(unnamed.Initialize(nullptr, nullptr, nullptr), BsfTrans::kNoFile);
  EXPECT_EQ(unnamed.Initialize(nullptr, dir.file("absent.prm").c_str(), nullptr),
            BsfTrans::kNoFile);
  EXPECT_EQ(unnamed.name(), nullptr);
  int16_t phones[] = {3};
  int16_t out[8];
  EXPECT_EQ(unnamed.Phones2Alloarcs(1, phones, out), -1);

  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, ToyTranslatorFiles(), dir), BsfTrans::kOk);
  const std::string prm = dir.file("model.prm");
  EXPECT_STREQ(t.name(), prm.c_str());
  // Initializing again with the same name succeeds without loading. Another name is refused with
  // kOtherName even though no such file was written, so the name is compared before the file is
  // looked for.
  EXPECT_EQ(t.Initialize(nullptr, prm.c_str(), nullptr), BsfTrans::kOk);
  EXPECT_EQ(t.Initialize(nullptr, dir.file("other.prm").c_str(), nullptr), BsfTrans::kOtherName);
  EXPECT_EQ(t.GetPhoneNum(), 12) << "a repeated Initialize loads nothing";
}

TEST(BsfTransLoad, ScrambledSpellingsAndSpellMap) {
  fixtures::TempDir dir;
  TranslatorFiles f = ToyTranslatorFiles();
  // The same phone list is stored in scrambled form, and names must still resolve in both
  // directions.
  f.phone_spellings = fixtures::ScrambledWordListBytes(f.phones);
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
  EXPECT_EQ(t.Phone("u"), 10);
  EXPECT_STREQ(t.PhoneName(3), "a");

  // Names out of order with a 16-bit map giving the sorted order.
  fixtures::TempDir dir2;
  TranslatorFiles g = ToyTranslatorFiles();
  std::swap(g.phones[3], g.phones[4]);  // "b" is phone 3, "a" phone 4
  g.spell_map.clear();
  // Each position in sort order holds a phone number. Position 3 holds 4 because "a", the fourth
  // name in order, is now phone 4.
  for (uint16_t w : {0, 1, 2, 4, 3, 5, 6, 7, 8, 9, 10, 11}) {
    // Each entry is written as two bytes, low byte first.
    g.spell_map += static_cast<char>(w & 0xFF);
    g.spell_map += static_cast<char>(w >> 8);
  }
  BsfTrans m(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(m, g, dir2), BsfTrans::kOk);
  EXPECT_EQ(m.Phone("a"), 4);
  EXPECT_EQ(m.Phone("b"), 3);
}

TEST(BsfTransLoad, AlphabetsFromPrototypes) {
  struct Row {
    const char* language;  // null: no tag
    const char* alphabet;
    const char* personal;
    const char* combined;
  };
  // The part of Alphabet before the slash follows the language tag in the combined name, and the
  // part after it is the personal alphabet: De with "ab/Q" gives "Deab" and "Q". With neither tag
  // present, both names fall back to "R".
  const Row rows[] = {
      {"En", "R", "R", "EnR"},
      {nullptr, "xx/R", "R", "xx"},
      {nullptr, nullptr, "R", "R"},
      {"De", "ab/Q", "Q", "Deab"},
  };
  for (const Row& row : rows) {
    fixtures::TempDir dir;
    TranslatorFiles f = ToyTranslatorFiles();
    if (row.language != nullptr) f.prototypes.push_back({"Language", row.language});
    if (row.alphabet != nullptr) f.prototypes.push_back({"Alphabet", row.alphabet});
    f.prototypes.push_back({"Migratible-Alphabet", "RQ"});
    BsfTrans t(nullptr);
    ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
    EXPECT_STREQ(t.PersonalAlphabet(), row.personal) << row.combined;
    EXPECT_STREQ(t.LanguageAlphabet(), row.combined);
    // The name tested may be longer than a listed letter: "Q1" is accepted by the list "RQ".
    EXPECT_TRUE(t.MigratibleAlphabet("Q1"));
    EXPECT_FALSE(t.MigratibleAlphabet("x"));
  }
}

TEST(BsfTransLoad, SpecialPhonesStanzaReplacesDefaults) {
  fixtures::TempDir dir;
  TranslatorFiles f = ToyTranslatorFiles();
  // Each tag works on its own. The silence phone moves to 0, the absent tag keeps its default of
  // 1, and an unknown name sets -1 instead of keeping the default, without failing the load.
  f.special_phones = {{"Silence-Phone", "#"}, {"Boundary-Phone", "nope"}};
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
  EXPECT_EQ(t.silence_phone, 0);
  EXPECT_EQ(t.ddollar_phone, 1);
  EXPECT_EQ(t.boundary_phone, -1);
}

// One row per refusal: how the toy files are spoiled, the warning, the
// result.
TEST(BsfTransLoad, LoadFailures) {
  // The spoil functions are lambdas without captures, which convert to plain function pointers; a
  // capture would not compile here.
  struct Row {
    const char* what;
    void (*spoil)(TranslatorFiles&);
    const MessageId* id;
    int result;
  };
  // Several rows use the first value past a limit: alloarc 32 of 32, arc 30 of 30, question 2 of
  // 2, a root equal to the node count. In the tree table, row 0 is the header and row 7 an inner
  // node, so setting a child of row 7 to 7 makes it its own child.
  const Row rows[] = {
      {"liaison number 8",
       [](TranslatorFiles& f) {
         // Seven liaisons are the limit, so 8 is the smallest count that is refused.
         f.liaisons = {{"Number", "8"}};
       },
       &KDZAE0023W, BsfTrans::kBadData},
      {"phone arcs one entry too many", [](TranslatorFiles& f) { f.phone_arcs.push_back(-1); },
       &KDZAE0009W, BsfTrans::kBadData},
      {"phone arcs end before the last phone",
       [](TranslatorFiles& f) { f.phone_arcs.resize(f.phone_arcs.size() - 3); }, &KDZAE0009W,
       BsfTrans::kBadData},
      {"question length not a multiple of P", [](TranslatorFiles& f) { f.questions.push_back(0); },
       &KDZAE0026W, BsfTrans::kBadData},
      {"P x Q mismatch", [](TranslatorFiles& f) { f.tree[0][2] = 3; }, &KDZAE0027W,
       BsfTrans::kBadData},
      {"tree count", [](TranslatorFiles& f) { f.roots.pop_back(); }, &KDZAE0028W,
       BsfTrans::kBadData},
      {"root at the node count",
       [](TranslatorFiles& f) { f.roots[4] = static_cast<int32_t>(f.tree.size()); }, &KDZAE0029W,
       BsfTrans::kBadData},
      {"negative root", [](TranslatorFiles& f) { f.roots[4] = -2; }, &KDZAE0029W,
       BsfTrans::kBadData},
      {"leaf alloarc at L", [](TranslatorFiles& f) { f.tree[1][3] = 32; }, &KDZAE0009W,
       BsfTrans::kBadData},
      {"inner node question at Q", [](TranslatorFiles& f) { f.tree[7][2] = 2; }, &KDZAE0009W,
       BsfTrans::kBadData},
      {"inner node child at the node count",
       [](TranslatorFiles& f) { f.tree[7][1] = static_cast<int32_t>(f.tree.size()); }, &KDZAE0009W,
       BsfTrans::kBadData},
      {"inner node asks left of the header bound", [](TranslatorFiles& f) { f.tree[7][3] = -2; },
       &KDZAE0009W, BsfTrans::kBadData},
      {"inner node asks right of the header bound", [](TranslatorFiles& f) { f.tree[7][3] = 2; },
       &KDZAE0009W, BsfTrans::kBadData},
      {"tree with a cycle", [](TranslatorFiles& f) { f.tree[7][1] = 7; }, &KDZAE0009W,
       BsfTrans::kBadData},
      {"alloarc arc out of range", [](TranslatorFiles& f) { f.alloarc_arc[3] = 30; }, &KDZAE0030W,
       BsfTrans::kBadData},
      {"phone arc out of range", [](TranslatorFiles& f) { f.phone_arcs[0] = -2; }, &KDZAE0030W,
       BsfTrans::kBadData},
      {"phonology maps 2 x P", [](TranslatorFiles& f) { f.maps.resize(24); }, &KDZAE0009W,
       BsfTrans::kBadData},
      {"no phones", [](TranslatorFiles& f) { f.phone_spellings = std::string(1, '\2'); },
       &KDZAE0022W, BsfTrans::kBadData},
      {"unknown L1",
       [](TranslatorFiles& f) {
         f.liaisons = {{"Number", "1"}, {"L1", "zz"}};
       },
       &KDZAE0024W, BsfTrans::kBadLiaisonPhone},
      {"missing L2",
       [](TranslatorFiles& f) {
         // A liaison that is counted but not named gives the same warning and result as an unknown
         // name.
         f.liaisons = {{"Number", "2"}, {"L1", "b"}};
       },
       &KDZAE0024W, BsfTrans::kBadLiaisonPhone},
      {"unknown acceptor",
       [](TranslatorFiles& f) {
         // Acceptor problems return kBadData; kBadLiaisonPhone is kept for L1 and L2 in these
         // rows.
         f.liaisons = {
             {"Number", "1"}, {"L1", "b"}, {"Number of Acceptors", "1"}, {"Acceptors", "zz"}};
       },
       &KDZAE0025W, BsfTrans::kBadData},
      {"missing Acceptors",
       [](TranslatorFiles& f) {
         f.liaisons = {{"Number", "1"}, {"L1", "b"}, {"Number of Acceptors", "1"}};
       },
       &KDZAE0025W, BsfTrans::kBadData},
      {"too few acceptors",
       [](TranslatorFiles& f) {
         // Three are declared and two are listed. The opposite, more names than declared, loads
         // normally in the liaison test.
         f.liaisons = {
             {"Number", "1"}, {"L1", "b"}, {"Number of Acceptors", "3"}, {"Acceptors", "a e"}};
       },
       &KDZAE0025W, BsfTrans::kBadData},
      {"unknown onset",
       [](TranslatorFiles& f) {
         // A bad onset phone gives the same warning as a bad acceptor, since onset phones fill the
         // acceptor list when no count is given.
         f.liaisons = {{"Number", "1"}, {"L1", "b"}};
         f.onset = {{"Number", "1"}, {"O1", "zz"}};
       },
       &KDZAE0025W, BsfTrans::kBadData},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fixtures::TempDir dir;
    TranslatorFiles f = ToyTranslatorFiles();
    row.spoil(f);
    fixtures::LogCapture cap;
    BsfTrans t(nullptr);
    EXPECT_EQ(bsf_trans_fixture::Load(t, f, dir), row.result);
    // Exactly one warning is required, so a load that reports the same problem twice fails here
    // too.
    EXPECT_EQ(Count(cap, *row.id), 1) << fixtures::Dump(cap);
    int16_t phones[] = {3, 3, 3};
    int16_t out[8];
    // The pointer is set to the middle of three phones so that a neighbour exists on each side, as
    // the context bounds of 1 require.
    EXPECT_EQ(t.Phones2Alloarcs(1, phones + 1, out), -1) << "a failed load walks nothing";
  }
}

TEST(BsfTransLoad, MissingFilesAreTracedAndRefused) {
  // Leaving out any one of these tags must refuse the load. The spell map is on the list although
  // the toy names are already in sorted order.
  const char* tags[] = {"Phone-Spellings", "Phone-SpellMap", "Alloarc->Arc", "Questions",
                        "Decision-Tree",   "Tree-Roots",     "Phone->Arcs"};
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    fixtures::TempDir dir;
    TranslatorFiles f = ToyTranslatorFiles();
    f.omitted_tags = {tag};
    fixtures::LogCapture cap;
    BsfTrans t(nullptr);
    EXPECT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kBadData);
    EXPECT_TRUE(fixtures::Traced(cap, std::string("Failed to load ") + tag)) << fixtures::Dump(cap);
  }
}

TEST(BsfTransLoad, FourMapsAndNoMaps) {
  fixtures::TempDir dir;
  TranslatorFiles f = ToyTranslatorFiles();
  // Twelve phones make 48 bytes four whole maps. The added bytes are all 5, which is why the last
  // phone of map 3 gives 5.
  f.maps.resize(48, 5);
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
  EXPECT_TRUE(t.TPhone(3));
  EXPECT_EQ(t.TPhone(3, 11), 5);

  fixtures::TempDir dir2;
  TranslatorFiles g = ToyTranslatorFiles();
  // Having no maps is valid, and every TPhone query then answers false. Two maps are refused in
  // LoadFailures.
  g.maps.clear();
  BsfTrans u(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(u, g, dir2), BsfTrans::kOk);
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(u.TPhone(k));
}

// The translator keeps copies: the resolver that loaded it may go first.
TEST(BsfTransLoad, OutlivesItsResolver) {
  fixtures::TempDir dir;
  std::string text;
  ASSERT_TRUE(acoustic_fixture::WriteTranslatorFiles(dir.path(), ToyTranslatorFiles(), &text));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("model.prm"), text));
  BsfTrans t(nullptr);
  {
    // The inner block destroys the resolver before the walk and the name lookups below, so
    // anything still pointing into it would be caught dangling.
    Resolve resolver("test", 2, 1);
    ASSERT_EQ(resolver.open(dir.file("model.prm").c_str(), 0), 0);
    ASSERT_EQ(t.Initialize(nullptr, resolver, "toy"), BsfTrans::kOk);
    // After the load the resolver is left on the Parameters stanza, whichever others were visited.
    EXPECT_STREQ(resolver.GetStanza(), "Parameters");
  }
  const int16_t phones[] = {2, 3, 2};
  int16_t out[8];
  // The phone walked is 3, "a", with phone 2 on both sides. It yields three alloarcs, the first
  // being 6, which belongs to the phone's first arc.
  ASSERT_EQ(t.Phones2Alloarcs(1, phones + 1, out), 3);
  EXPECT_EQ(out[0], 6);
  EXPECT_STREQ(t.PhoneName(3), "a");
  EXPECT_EQ(t.Phone("u"), 10);
}

TEST(BsfTransLoad, WarningTextsAreKept) {
  fixtures::TempDir dir;
  TranslatorFiles f = ToyTranslatorFiles();
  f.liaisons = {{"Number", "8"}};
  fixtures::LogCapture cap;
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kBadData);
  const auto texts = fixtures::Messages(cap, KDZAE0023W);
  ASSERT_EQ(texts.size(), 1u);
  // The spelling in the expected texts is part of the check: "liasons" here and "nunber" below
  // must match letter for letter, so correcting the message breaks this test.
  EXPECT_NE(texts[0].find("Exceeded limit of 7 liasons."), std::string::npos) << texts[0];

  fixtures::TempDir dir2;
  TranslatorFiles g = ToyTranslatorFiles();
  g.liaisons = {{"Number", "1"}, {"L1", "zz"}};
  BsfTrans u(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(u, g, dir2), BsfTrans::kBadLiaisonPhone);
  // One capture spans both loads, and the different message ids keep their counts apart.
  const auto l1 = fixtures::Messages(cap, KDZAE0024W);
  ASSERT_EQ(l1.size(), 1u);
  EXPECT_NE(l1[0].find("Invalid phone nunber for liason phone 'zz'."), std::string::npos) << l1[0];
}

}  // namespace bsf_trans_load_test

/*
 * Checks how BsfTrans reads its liaison settings, first through the static pattern parser and then
 * through whole loads. The load tests replace stanzas in a copy of the toy files, write them out
 * and inspect the translator's fields. Expected phone numbers are positions in the toy phone list,
 * where a is 3 and b is 4.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsf_trans_fixture.h"

namespace bsf_trans_liaison_test {

using acoustic_fixture::ToyTranslatorFiles;
using acoustic_fixture::TranslatorFiles;

// Values split at blanks. Unless raw is set, a blank frames each side of a pattern and a dot at an
// end suppresses it there: "s" becomes " s ", ".ent" becomes "ent ".
TEST(BsfTransLiaison, PatternFraming) {
  struct Row {
    const char* value;
    bool raw;
    std::vector<std::string> patterns;
  };
  const std::string longer(300, 'q');
  const Row rows[] = {
      {"s .ent x.", false, {" s ", "ent ", " x"}},
      {".ab.", false, {"ab"}},
      {"  a   b ", false, {" a ", " b "}},
      {"", false, {}},
      {"   ", false, {}},
      {"p1 .p2", true, {"p1", ".p2"}},
      {longer.c_str(), false, {" " + longer + " "}},
  };
  for (const Row& row : rows) {
    BsfTrans::PatternList list;
    // The stale entry must vanish, even for an empty value.
    list.patterns = {"stale"};
    EXPECT_EQ(BsfTrans::Load_Liaison(row.value, &list, row.raw),
              static_cast<int>(row.patterns.size()))
        << row.value;
    EXPECT_EQ(list.patterns, row.patterns) << row.value;
  }
  BsfTrans::PatternList none;
  EXPECT_EQ(BsfTrans::Load_Liaison(nullptr, &none, false), 0);
}

TEST(BsfTransLiaison, NumberOfBlank) {
  EXPECT_EQ(BsfTrans::Number_of_Blank(nullptr), 0);
  EXPECT_EQ(BsfTrans::Number_of_Blank(""), 0);
  // Each blank counts, runs included: 1 + 2 + 1.
  EXPECT_EQ(BsfTrans::Number_of_Blank(" a  b "), 4);
}

TEST(BsfTransLiaison, NumberZeroReadsNoLiaisonStanza) {
  fixtures::TempDir dir;
  TranslatorFiles f = ToyTranslatorFiles();
  // The toy model has no phone zz, so reading either name would fail the load.
  f.liaisons = {{"Number", "0"}, {"L1", "zz"}};
  f.onset = {{"Number", "1"}, {"O1", "zz"}};
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
  EXPECT_EQ(t.liaisons_enabled, 0);
  EXPECT_EQ(t.num_liaisons, 0);
  EXPECT_EQ(t.acceptor_flags, nullptr);
}

TEST(BsfTransLiaison, AcceptorsAndPatterns) {
  fixtures::TempDir dir;
  TranslatorFiles f = ToyTranslatorFiles();
  f.liaisons = {{"Number", "2"},
                {"L1", "b"},
                {"L2", "d"},
                {"Number of Acceptors", "2"},
                {"Acceptors", "e  a o"}};
  f.generate = {
      {"Never", "x."}, {"Always_L2", ".s"}, {"Terms__L1S", ".ent .er"}, {"Terms__L1P", "c d"}};
  f.accept = {{"Never", ".h."}};
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
  EXPECT_EQ(t.liaisons_enabled, 1);
  EXPECT_EQ(t.onset_mode, 0);
  EXPECT_EQ(t.num_liaisons, 2);
  EXPECT_EQ(t.liaison_phones[0], 4);
  EXPECT_EQ(t.liaison_phones[1], 6);
  EXPECT_EQ(t.num_acceptors, 2);
  EXPECT_EQ(t.Acceptors(), (std::vector<uint8_t>{7, 3}));
  ASSERT_NE(t.acceptor_flags, nullptr);
  for (int p = 0; p < 12; ++p) EXPECT_EQ(t.acceptor_flags[p], p == 7 || p == 3 ? 1 : 0) << p;
  EXPECT_EQ(t.GenerateNever().patterns, (std::vector<std::string>{" x"}));
  // Always and the Terms lists count liaisons from 1, so Always_L2 fills list 2 only.
  EXPECT_EQ(t.Always(1).count(), 0);
  EXPECT_EQ(t.Always(2).patterns, (std::vector<std::string>{"s "}));
  EXPECT_EQ(t.TermsPatterns(1).patterns, (std::vector<std::string>{"ent ", "er "}));
  EXPECT_EQ(t.TermsPhones(1).patterns, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(t.AcceptNever().patterns, (std::vector<std::string>{"h"}));
}

TEST(BsfTransLiaison, OnsetModeWithoutAcceptorCount) {
  fixtures::TempDir dir;
  TranslatorFiles f = ToyTranslatorFiles();
  f.liaisons = {{"Number", "1"}, {"L1", "c"}};
  // Without an acceptor count, the onset phones become the acceptors, in stanza order.
  f.onset = {{"Number", "2"}, {"O1", "u"}, {"O2", "i"}};
  BsfTrans t(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(t, f, dir), BsfTrans::kOk);
  EXPECT_EQ(t.onset_mode, 1);
  EXPECT_EQ(t.num_acceptors, 2);
  EXPECT_EQ(t.Acceptors(), (std::vector<uint8_t>{10, 8}));
}

}  // namespace bsf_trans_liaison_test

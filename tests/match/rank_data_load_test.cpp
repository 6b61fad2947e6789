/*
 * Checks how RankData::Init fills its tables from the files or package entries a stanza names, and
 * what the getters return before and after it. Each loading test writes a small model, opens it
 * through a resolver, calls Init with a fake translator that supplies the phone and arc counts,
 * and compares the tables with hand-known values. Init takes effect once per object: a later call
 * succeeds without reading. Tables from a package belong to the resolver, so it has to outlive the
 * RankData that uses them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "acoustic_fixture/rank_files.h"
#include "fake_translator.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "match/rank_data.h"
#include "rank_model.h"

namespace rank_load_test {

using match_test::FakeTranslator;
using match_test::RankModel;

// The toy model: 30 arcs, 20 ranks, the stanza as the generator writes it.
TEST(RankDataLoad, ToyModelLoads) {
  fixtures::TempDir dir;
  const auto toy = acoustic_fixture::ToyRankFiles(30, 20);
  ASSERT_TRUE(fixtures::WriteFile(dir.file("toy.tls"), acoustic_fixture::RankTailBytes(toy.tails)));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("toy.rnk"), acoustic_fixture::RankProbBytes(toy.probabilities)));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("toy.trn"), acoustic_fixture::TransProbBytes(toy.trans)));
  ASSERT_TRUE(fixtures::WriteFile(dir.file("toy.ini"),
                                  acoustic_fixture::ToyRanksStanza(toy, "toy.tls", "toy.rnk", "toy.trn")));
  Resolve r("toy", 4, 1);
  // The three tables and the stanza that names them have to be on disk before the resolver opens
  // it and Init follows the names.
  ASSERT_EQ(r.open(dir.file("toy.ini").c_str(), kStanzaReadOnly), 0);
  r.SetStanza("Acoustics");

  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 2);
  levels.Set(Logfile::SIG, 2);
  fixtures::LogCapture cap;
  FakeTranslator t(12, 30, std::vector<int16_t>(32, 7));
  RankData rd;
  ASSERT_EQ(rd.Init(&t, &r), 0) << fixtures::Dump(cap);
  EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
  // The stanza the caller had selected is still current after Init, so loading the ranks does not
  // disturb the caller's later lookups.
  EXPECT_STREQ(r.GetStanza(), "Acoustics");

  EXPECT_TRUE(rd.initialised());
  // The tail table has one row and one column more than there are arcs, 30 + 1 = 31, hence the 31
  // * 31 entries checked below.
  EXPECT_EQ(rd.rows(), 31);
  EXPECT_EQ(rd.columns(), 31);
  EXPECT_EQ(rd.num_arcs, 30);
  EXPECT_EQ(rd.num_alloarcs, 32);
  EXPECT_EQ(rd.Ranks(), 20);
  int phones = 0, per_frame = 0;
  ASSERT_EQ(rd.GetMiscData(&phones, &per_frame), 0);
  EXPECT_EQ(phones, 12);
  EXPECT_EQ(per_frame, 20);
  int count = 0;
  const float* list = nullptr;
  ASSERT_EQ(rd.GetProbList(&count, &list), 0);
  ASSERT_EQ(count, 20);
  // The list holds successive halves, 0.5 for the first rank down to 2 to the power -20. Powers of
  // two are exact in a float, so they can be compared without a tolerance.
  for (int i = 0; i < count; ++i) EXPECT_EQ(list[i], std::ldexp(1.0f, -(i + 1))) << i;
  EXPECT_EQ(rd.min_prob_fm, 0x1p-30f);
  EXPECT_EQ(rd.min_prob_dm, 0x1p-30f);
  EXPECT_EQ(rd.FloorProbability(), 0x1p-30f);
  for (int i = 0; i < 31 * 31; ++i) {
    // A tail of 1 has score 0, so a uniform table gives zeros throughout.
    ASSERT_EQ(rd.tail_table()[i], 1.0f) << i;
    ASSERT_EQ(rd.tail_scores()[i], 0) << i;
  }
  for (int a = 0; a < 30; ++a) {
    EXPECT_EQ(rd.trans[a].self, 0.5f);
    EXPECT_EQ(rd.trans[a].forward, 0.5f);
  }
  // 23 stored positions for a list of 20.
  EXPECT_TRUE(fixtures::Traced(cap, "RankData::ReadRankProbs: num_rows (23) != num_probs (20)"))
      << fixtures::Dump(cap);
  // The floor at position 21 is 2 to the power -30, about 0.00000000093, which six decimals print
  // as zero. The exact value is checked above through min_prob_dm and min_prob_fm.
  EXPECT_TRUE(fixtures::Traced(cap, "RankData::ReadRankProbs: min_prob_dm at 21 = 0.000000"));
  EXPECT_TRUE(fixtures::Traced(cap, "RankData::ReadRankProbs: min_prob_fm at 21 = 0.000000"));
}

// All three tags name entries of a package: the tables are the entries'
// bytes where the resolver mapped them, without reciprocals or
// normalisation.
TEST(RankDataLoad, PackageEntriesAreUsedInPlace) {
  RankModel m(2, 3);
  // Two arcs make a 3 by 3 tail table. The 0 and the -1 are there to show what happens to tails
  // that have no logarithm.
  m.package = {{"tls", acoustic_fixture::FloatBytes({1, 0.5f, 0, -1, 1, 1, 1, 1, 0.25f})},
               {"rnk", acoustic_fixture::RankProbBytes({0.5f, 0.25f, 0.125f, 0.01f, 0.001f, 0})},
               {"trn", acoustic_fixture::FloatBytes({1, 2, 0.25f, 0.75f})}};
  m.Set("Tail_File", "model.pkg[tls]");
  m.Set("Rank_Prob_File", "model.pkg[rnk]");
  m.Set("Trans_Prob_File", "model.pkg[trn]");
  // Positions count from zero over the stored probabilities: 3 picks 0.01 and 4 picks 0.001, both
  // beyond the three values that form the list.
  m.Set("Min_Position_FM", "3");
  m.Set("Min_Position_DM", "4");
  auto r = m.Open();
  ASSERT_NE(r, nullptr);
  fixtures::LogCapture cap;
  FakeTranslator t(2, 2);
  {
    // The inner block ends the RankData before the resolver, so that the check after it can show
    // the entries were not freed along with the tables.
    RankData rd;
    ASSERT_EQ(rd.Init(&t, r.get()), 0) << fixtures::Dump(cap);
    EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);

    const void* tails = nullptr;
    const void* probs = nullptr;
    const void* trans = nullptr;
    int n = 0;
    // The entries are looked up again under the stanza that holds their tags, to get the addresses
    // the tables must share.
    r->SetStanza("Ranks");
    ASSERT_NE(r->File("Tail_File", 4, tails, n), nullptr);
    ASSERT_NE(r->File("Rank_Prob_File", 4, probs, n), nullptr);
    ASSERT_NE(r->File("Trans_Prob_File", 4, trans, n), nullptr);
    EXPECT_EQ(rd.tail_table(), tails);
    int count = 0;
    const float* list = nullptr;
    ASSERT_EQ(rd.GetProbList(&count, &list), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list, static_cast<const float*>(probs) + 2);
    EXPECT_EQ(static_cast<const void*>(rd.trans), trans);

    // Halving a tail lowers its score by 77, so 0.5 gives -77 and 0.25 gives -154. The tails 0 and
    // -1 score 0, the same as a tail of 1.
    const int16_t scores[] = {0, -77, 0, 0, 0, 0, 0, 0, -154};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rd.tail_scores()[i], scores[i]) << i;
    // The first pair adds up to 3 and is kept as it stands; normalised it would read 1/3 and 2/3.
    EXPECT_EQ(rd.trans[0].self, 1.0f);
    EXPECT_EQ(rd.trans[0].forward, 2.0f);
    EXPECT_EQ(rd.trans[1].forward, 0.75f);
    EXPECT_EQ(rd.min_prob_fm, 0.01f);
    EXPECT_EQ(rd.min_prob_dm, 0.001f);
  }
  // The entries outlive the tables (they are the resolver's).
  const void* tails = nullptr;
  int n = 0;
  ASSERT_NE(r->File("Tail_File", 4, tails, n), nullptr);
  EXPECT_EQ(static_cast<const float*>(tails)[1], 0.5f);
}

TEST(RankDataLoad, SecondInitReadsNothing) {
  RankModel m;
  auto r = m.Open();
  ASSERT_NE(r, nullptr);
  FakeTranslator t(3, 4);
  RankData rd;
  ASSERT_EQ(rd.Init(&t, r.get()), 0);

  RankModel empty;
  // With every key emptied and a translator of other sizes, a second load could not go unnoticed:
  // it would find no files, and nine arcs would make 10 rows instead of 5.
  for (auto& kv : empty.keys) kv.second.clear();
  auto r2 = empty.Open();
  ASSERT_NE(r2, nullptr);
  FakeTranslator other(9, 9);
  fixtures::LogCapture cap;
  EXPECT_EQ(rd.Init(&other, r2.get()), 0);
  EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
  EXPECT_STREQ(r2->GetStanza(), "Parameters");
  EXPECT_EQ(rd.rows(), 5);
  EXPECT_EQ(rd.num_phones, 3);
  EXPECT_EQ(rd.num_rank_probs(), 5);
}

TEST(RankDataLoad, GettersBeforeInitLeaveOutputsAlone) {
  RankData rd;
  float prob = 42.0f;
  // 42 is a value no getter would produce here, so any write to an output shows up even though the
  // call failed.
  int count = 42, phones = 42, per_frame = 42;
  float* list = reinterpret_cast<float*>(&prob);
  const float* const_list = &prob;
  EXPECT_EQ(rd.GetProb(0, &prob), -1);
  EXPECT_EQ(rd.GetProbList(&count, &list), -1);
  // The overload for a const list reports the missing tables with the named code kNoRankTables.
  EXPECT_EQ(rd.GetProbList(&count, &const_list), RankProbabilities::kNoRankTables);
  EXPECT_EQ(rd.GetMiscData(&phones, &per_frame), -1);
  EXPECT_EQ(prob, 42.0f);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(phones, 42);
  EXPECT_EQ(per_frame, 42);
  EXPECT_EQ(list, &prob);
  EXPECT_EQ(const_list, &prob);
  EXPECT_EQ(rd.Ranks(), 0);
}

TEST(RankDataLoad, RanksIsTheShorterOfLabelsAndList) {
  struct Case {
    const char* per_frame;
    // The list always has five probabilities, so labels per frame of 3, 5 and 9 give 3, 5 and 5
    // ranks.
    int ranks;
  } cases[] = {{"3", 3}, {"5", 5}, {"9", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_frame);
    RankModel m(4, 5);
    m.Set("Arcs_Per_Frame", c.per_frame);
    auto r = m.Open();
    ASSERT_NE(r, nullptr);
    FakeTranslator t(3, 4);
    RankData rd;
    ASSERT_EQ(rd.Init(&t, r.get()), 0);
    EXPECT_EQ(rd.Ranks(), c.ranks);
    float p = 0;
    // Ranks are counted from zero here: rank 1 is the second probability, 0.25, whatever the
    // number of labels per frame.
    EXPECT_EQ(rd.GetProb(1, &p), 0);
    EXPECT_EQ(p, 0.25f);
  }
}

}  // namespace rank_load_test

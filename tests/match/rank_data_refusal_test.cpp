/*
 * Checks that RankData refuses bad input as a whole: Init returns -1, logs what went wrong and
 * leaves no counts or tables behind. A table-driven test spoils a valid RankModel, opens it, runs
 * Init and then looks at the object, the resolver's stanza and the captured log. Two further tests
 * call the readers without Init, for a matrix file that cannot be opened and for the freeing of
 * what was read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/rank_files.h"
#include "fake_translator.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "match/rank_data.h"
#include "rank_model.h"

namespace rank_refusal_test {

using acoustic_fixture::FloatBytes;
using acoustic_fixture::RankProbBytes;
using acoustic_fixture::RankTailBytes;
using acoustic_fixture::TransProbBytes;
using match_test::FakeTranslator;
using match_test::RankModel;

// The text is matched as a substring of the messages logged under this id, so a short piece such
// as "(6 or 200)." is enough.
struct Expected {
  const MessageId* id;
  std::string text;  // "@" stands for the model directory
};

// The change runs on a fresh default model before Open writes it to disk, so it can replace file
// bytes, keys or the package. Each listed message must appear; extra messages do not fail the case
// and order is not checked.
struct Case {
  const char* name;
  std::function<void(RankModel&)> change;
  std::vector<Expected> messages;
};

std::vector<std::vector<float>> Rows(int rows, int columns) {
  return std::vector<std::vector<float>>(static_cast<size_t>(rows),
                                         std::vector<float>(static_cast<size_t>(columns), 1.0f));
}

std::string Replace(std::string s, const std::string& dir) {
  // The search resumes behind the inserted path, so an '@' within the directory name is not
  // replaced again and the loop ends.
  for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + dir.size()))
    s.replace(at, 1, dir);
  return s;
}

// Init's own message, on top of those of the reader. A missing Tail_File gives return code 1 in
// place of -1, so that case spells out its text.
const std::string kTailFailed = "RankData::Init: Failed with return code -1 reading mapped Rank Tail file.";
const std::string kProbFailed = "RankData::Init: Failed with return code -1 reading Rank Probability file.";
const std::string kTransFailed =
    "RankData::Init: Failed with return code -1 reading Rank Transition Probabilities file.";

// The default model has 4 arcs (tail rows and columns 5), a list of 5
// ranks and 8 stored rank positions, floors at position 6.
TEST(RankDataRefusal, FailedInitReportsAndFreesEverything) {
  // RankProbBytes takes the row count to declare as an optional second argument, so the count can
  // disagree with the values. With 8 declared and 2 present, the reader gets 2 * 4 = 8 bytes and
  // reports that as the return code. Cutting 4 bytes off the tail file costs its last row one
  // float, leaving 16 of 20 bytes.
  const Case cases[] = {
      {"tail tag missing", [](RankModel& m) { m.Set("Tail_File", ""); },
       {{&KDZAE0193W, "RankData::ReadTails: Failed to resolve Tail_File"},
        {&KDZAE0191W, "RankData::Init: Failed with return code 1 reading mapped Rank Tail file."}}},
      {"tail rows", [](RankModel& m) { m.tail = RankTailBytes(Rows(4, 5)); },
       {{&KDZAE0196W, "RankData::ReadMatrix: Found 4 rows in file '@/model.tls' but expected 5."},
        {&KDZAE0192W, "RankData::ReadTails: Failed with return code -1 reading file '@/model.tls'."},
        {&KDZAE0191W, "RankData::ReadTails: Failed with return code -1 reading Rank Tail file."},
        {&KDZAE0191W, kTailFailed}}},
      {"tail columns",
       [](RankModel& m) {
         auto rows = Rows(5, 5);
         rows[3].pop_back();
         m.tail = RankTailBytes(rows);
       },
       {{&KDZAE0195W, "RankData::ReadMatrix: Found 4 columns in file '@/model.tls' but expected 5."},
        {&KDZAE0191W, kTailFailed}}},
      {"tail short row", [](RankModel& m) { m.tail.resize(m.tail.size() - 4); },
       {{&KDZAE0198W, "RankData::ReadMatrix: Read 16 bytes from '@/model.tls', but expected 20, return code 0."},
        {&KDZAE0191W, kTailFailed}}},
      {"tail entry size",
       [](RankModel& m) {
         // The entry is bare floats without row or column counts, so the check is on the total: 4
         // arcs need (4 + 1) * (4 + 1) = 25 values.
         m.package = {{"tls", FloatBytes(std::vector<float>(24, 1.0f))}};
         m.Set("Tail_File", "model.pkg[tls]");
       },
       {{&KDZAE0196W, "RankData::ReadTails: Found 24 rows in file '@/model.pkg[tls]' but expected 25."},
        {&KDZAE0191W, kTailFailed}}},
      {"prob tag missing", [](RankModel& m) { m.Set("Rank_Prob_File", ""); },
       {{&KDZAE0193W, "RankData::ReadRankProbs: Failed to resolve Rank_Prob_File"},
        {&KDZAE0191W, kProbFailed}}},
      {"prob rows below list", [](RankModel& m) { m.prob = RankProbBytes({0.5f, 0.25f, 0.125f, 0.0625f}); },
       {{&KDZAE0196W, "RankData::ReadRankProbs: Found 4 rows in file '@/model.rnk' but expected 5."},
        {&KDZAE0192W, "RankData::ReadRankProbs: Failed with return code -1 reading file '@/model.rnk'."},
        {&KDZAE0191W, kProbFailed}}},
      {"fm floor not read", [](RankModel& m) { m.Set("Min_Position_FM", "7"); },
       {{&KDZAE0199W,
         "RankData::ReadRankProbs: Number of rows (8) in file '@/model.rnk' is less than the minimum "
         "rank position (7 or 6)."},
        {&KDZAE0191W, kProbFailed}}},
      {"dm floor past rows", [](RankModel& m) { m.Set("Min_Position_DM", "200"); },
       {{&KDZAE0199W, "(6 or 200)."}, {&KDZAE0191W, kProbFailed}}},
      {"negative floor", [](RankModel& m) { m.Set("Min_Position_DM", "-1"); },
       {{&KDZAE0199W, "(6 or -1)."}, {&KDZAE0191W, kProbFailed}}},
      {"prob values missing",
       [](RankModel& m) { m.prob = RankProbBytes(m.toy.probabilities, 10); },
       {{&KDZAE0192W, "RankData::ReadRankProbs: Failed with return code 0 reading file '@/model.rnk'."},
        {&KDZAE0192W, "RankData::ReadRankProbs: Failed with return code -1 reading file '@/model.rnk'."},
        {&KDZAE0191W, kProbFailed}}},
      {"prob list cut short",
       [](RankModel& m) { m.prob = RankProbBytes({0.5f, 0.25f}, 8); },
       {{&KDZAE0192W, "RankData::ReadRankProbs: Failed with return code 8 reading file '@/model.rnk'."},
        {&KDZAE0191W, kProbFailed}}},
      {"prob entry below list",
       [](RankModel& m) {
         m.package = {{"rnk", RankProbBytes({0.5f, 0.25f, 0.125f, 0.0625f})}};
         m.Set("Rank_Prob_File", "model.pkg[rnk]");
         // Floors of 1 lie inside the 4 values, so it is the count against the list of 5 that
         // refuses.
         m.Set("Min_Position_FM", "1");
         m.Set("Min_Position_DM", "1");
       },
       {{&KDZAE0196W, "RankData::ReadRankProbs: Found 4 rows in file '@/model.pkg[rnk]' but expected 5."},
        {&KDZAE0191W, kProbFailed}}},
      {"floor past entry",
       [](RankModel& m) {
         m.package = {{"rnk", RankProbBytes(m.toy.probabilities)}};
         m.Set("Rank_Prob_File", "model.pkg[rnk]");
         // Positions count from 0, so 8 is the first one past 8 rows. A package entry still
         // accepts 7, whereas the plain file form does not read its last row and already refuses
         // 7.
         m.Set("Min_Position_FM", "8");
       },
       {{&KDZAE0199W,
         "RankData::ReadRankProbs: Number of rows (8) in file '@/model.pkg[rnk]' is less than the "
         "minimum rank position (8 or 6)."},
        {&KDZAE0191W, kProbFailed}}},
      {"trans tag missing", [](RankModel& m) { m.Set("Trans_Prob_File", ""); },
       {{&KDZAE0193W, "RankData::ReadTransProbs: Failed to resolve Trans_Prob_File"},
        {&KDZAE0191W, kTransFailed}}},
      {"trans four columns",
       [](RankModel& m) { m.trans = TransProbBytes({{0.5f, 0.5f}, {1, 2, 3, 4}, {0.5f, 0.5f}, {0.5f, 0.5f}}); },
       {{&KDZAE0197W, "RankData::ReadTransProbs: Invalid number of columns read (4) from file '@/model.trn'"},
        {&KDZAE0192W, "RankData::ReadTransProbs: Failed with return code -1 reading file '@/model.trn'."},
        {&KDZAE0191W, kTransFailed}}},
      {"trans rows", [](RankModel& m) { m.trans = TransProbBytes(Rows(3, 2)); },
       {{&KDZAE0196W, "RankData::ReadTransProbs: Found 3 rows in file '@/model.trn' but expected 4."},
        {&KDZAE0191W, kTransFailed}}},
      {"trans short pair", [](RankModel& m) { m.trans.resize(m.trans.size() - 4); },
       {{&KDZAE0198W, "RankData::ReadTransProbs: Read 4 bytes from '@/model.trn', but expected 8, return code 0."},
        {&KDZAE0191W, kTransFailed}}},
      {"trans third column missing",
       [](RankModel& m) {
         m.trans = TransProbBytes({{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {1, 2, 3}});
         // These 12 bytes are the three floats of the last row. The expected message tells of a
         // 4-byte read that finds nothing: a three-column row has one float read on its own, while
         // a two-column row is read as a pair of 8 bytes.
         m.trans.resize(m.trans.size() - 12);
       },
       {{&KDZAE0198W, "RankData::ReadTransProbs: Read 0 bytes from '@/model.trn', but expected 4, return code 0."},
        {&KDZAE0191W, kTransFailed}}},
      {"trans entry size",
       [](RankModel& m) {
         // 4 arcs need two floats each, 8 in all; the message counts floats as rows.
         m.package = {{"trn", FloatBytes(std::vector<float>(7, 0.5f))}};
         m.Set("Trans_Prob_File", "model.pkg[trn]");
       },
       {{&KDZAE0196W, "RankData::ReadTransProbs: Found 7 rows in file '@/model.pkg[trn]' but expected 8."},
        {&KDZAE0191W, kTransFailed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 4 arcs agree with the translator below, so only the change can make Init refuse.
    RankModel m(4, 5);
    c.change(m);
    auto r = m.Open();
    ASSERT_NE(r, nullptr);
    FakeTranslator t(3, 4);
    fixtures::LogCapture cap;
    RankData rd;
    EXPECT_EQ(rd.Init(&t, r.get()), -1);
    // Most cases leave the other files readable, so these checks also cover data taken in before
    // the failure.
    EXPECT_FALSE(rd.initialised());
    EXPECT_EQ(rd.rows(), 0);
    EXPECT_EQ(rd.columns(), 0);
    EXPECT_EQ(rd.num_rank_probs(), 0);
    EXPECT_EQ(rd.num_arcs, 0);
    EXPECT_EQ(rd.tail_table(), nullptr);
    EXPECT_EQ(rd.tail_scores(), nullptr);
    EXPECT_EQ(rd.trans, nullptr);
    // The rank keys stand in the "Ranks" stanza, yet the resolver must be at "Parameters" after a
    // failure too, or the caller's next lookup would go to the wrong stanza.
    EXPECT_STREQ(r->GetStanza(), "Parameters");
    for (const Expected& e : c.messages) {
      const std::string want = Replace(e.text, m.dir.path());
      bool found = false;
      for (const std::string& got : fixtures::Messages(cap, *e.id))
        found = found || got.find(want) != std::string::npos;
      EXPECT_TRUE(found) << e.id->id << " " << want << "\n" << fixtures::Dump(cap);
    }
  }
}

TEST(RankDataRefusal, MatrixFileThatDoesNotOpen) {
  fixtures::TempDir dir;
  fixtures::LogCapture cap;
  RankData rd;
  float buffer[4];
  const std::string path = dir.file("missing.tls");
  // No Init is needed, as the sizes come in as arguments; 2 * 2 = 4 floats fit the buffer. Return
  // code 2 in the message is ENOENT, the error for a missing file.
  EXPECT_EQ(rd.ReadMatrix(path.c_str(), buffer, 4, 2, 2), -1);
  const auto msgs = fixtures::Messages(cap, KDZAE0194W);
  ASSERT_EQ(msgs.size(), 1u) << fixtures::Dump(cap);
  EXPECT_NE(msgs[0].find("RankData::ReadMatrix: Failed with return code 2 opening file '" + path + "'."),
            std::string::npos)
      << msgs[0];
}

// A path form called on its own (here before any Init): what it read is
// freed with the object (the leak checker of the sanitizer build sees it).
TEST(RankDataRefusal, ReadersOnTheirOwnFreeWithTheObject) {
  RankModel m(2, 5);
  // No Init has given this object a table size, so the tail file gets no rows either. ReadTails
  // must accept it and still leave a table that is not null.
  m.tail = RankTailBytes({});
  ASSERT_NE(m.Open(), nullptr);
  fixtures::LogCapture cap;
  auto rd = std::make_unique<RankData>();
  // ReadTransProbs checks the row count of the file against num_arcs, which has to be set by hand
  // without Init.
  rd->num_arcs = 2;
  EXPECT_EQ(rd->ReadTransProbs(m.dir.file("model.trn").c_str()), 0);
  EXPECT_EQ(rd->ReadTails(m.dir.file("model.tls").c_str()), 0);
  ASSERT_NE(rd->trans, nullptr);
  EXPECT_EQ(rd->trans[1].forward, 0.5f);
  EXPECT_NE(rd->tail_table(), nullptr);
  EXPECT_FALSE(rd->initialised());
  // Destroyed while the capture still exists, so a message logged during cleanup is counted below.
  rd.reset();
  EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
}

}  // namespace rank_refusal_test

/*
 * Drives Phonetics from network files on disk through to the notifications a client receives. The
 * init cases write a network, whole or damaged, and compare the code Init_Phonetics returns. The
 * run cases put a registered client, rank tables and a loaded network in place first; a Block then
 * grows by frames and is passed from its first row on every call. Notices are read back by
 * draining the client's queue, so a check sees just what arrived since the previous read.
 */
#include "frontend/phonetics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "phonetics_test_util.h"

namespace {

using acoustic_fixture::LabelNetwork;
using acoustic_fixture::PhoneNetwork;
using acoustic_fixture::StanzaLine;
using phonetics_test::FakeRanks;
using phonetics_test::NetworkFiles;
using phonetics_test::Notice;
using phonetics_test::Watcher;

// 10 log10 of the rank probabilities below, as sent: trunc(x + 0.5).
constexpr int16_t kRank1Score = -2;  // 0.5

// The front end's label block: speech rows carry labels at ranks 1..3,
// a silence row -1 and the running count of its frames.
class Block {
 public:
  static constexpr int kStride = 4;
  void Speech(int16_t label) { rows_.insert(rows_.end(), {0, label, label, label}); }
  // Silent frames in a row share one row, so the block grows in its count and not in its length: 5
  // speech frames and 75 silent ones make 6 rows, the last being -1, 75.
  void Silence() {
    // The test for an empty block comes first, as there is no last row to look at after Handed();
    // the silence then opens a new row with a count of 1.
    if (frames() > 0 && rows_[(frames() - 1) * kStride] == -1) {
      ++rows_[(frames() - 1) * kStride + 1];
      return;
    }
    rows_.insert(rows_.end(), {-1, 1, 0, 0});
  }
  int frames() const { return static_cast<int>(rows_.size()) / kStride; }
  // Passes all rows so far, not just the new one: the third speech frame is sent with the two
  // before it.
  void Feed(Phonetics& p, bool start = false) {
    p.Process_Phonetics(rows_.data(), frames(), kStride, 1, start ? 1 : 0, 0);
  }
  void End(Phonetics& p) { p.Process_Phonetics(rows_.data(), frames(), kStride, 0, 0, 1); }
  // Both steps belong together: the next Feed counts its rows from zero again, so Phonetics must
  // not go on from its place in the old block.
  void Handed(Phonetics& p) {
    rows_.clear();
    p.Reset_Labels();
  }

 private:
  std::vector<int16_t> rows_;
};

std::vector<int16_t> Repeat(int n, int16_t v) { return std::vector<int16_t>(n, v); }

class PhoneticsInit : public ::testing::Test {
 protected:
  // Every call loads into a new Phonetics, because an object that has loaded once answers
  // kSearchInitialised. A failed write is reported with EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  int Init(const PhoneNetwork& network, const std::vector<StanzaLine>& extra = {}) {
    Phonetics p;
    EXPECT_TRUE(files_.Write(network, extra));
    return p.Init_Phonetics(files_.resolve());
  }
  NetworkFiles files_;
};

TEST_F(PhoneticsInit, TheGeneratedNetworkLoadsWithDefaultSettings) {
  NetworkFiles files;
  ASSERT_TRUE(files.Write(LabelNetwork(3)));
  Phonetics p;
  EXPECT_FALSE(p.Enabled());
  ASSERT_EQ(p.Init_Phonetics(files.resolve()), Phonetics::kInitOk);
  EXPECT_TRUE(p.Enabled());
  EXPECT_EQ(p.States(), 3);
  EXPECT_EQ(p.MaxDelay(), 30);
  EXPECT_DOUBLE_EQ(p.Threshold(), 10.0);
  EXPECT_EQ(p.SilenceId(), 3);  // no map: N stands for silence
  EXPECT_EQ(p.PhoneId(2), 2);
  // The refused second load leaves the first network in use.
  EXPECT_EQ(p.Init_Phonetics(files.resolve()), Phonetics::kSearchInitialised);
  EXPECT_TRUE(p.Enabled());
}

TEST_F(PhoneticsInit, SettingsComeFromThePhoneticsStanza) {
  NetworkFiles files;
  ASSERT_TRUE(files.Write(LabelNetwork(2), {{"Phonetics", "Phonetics_Search_Threshold", "5"},
                                            {"Phonetics", "Phonetics_Max_Delay", "0"}}));
  Phonetics p;
  ASSERT_EQ(p.Init_Phonetics(files.resolve()), Phonetics::kInitOk);
  EXPECT_DOUBLE_EQ(p.Threshold(), 5.0);
  EXPECT_EQ(p.MaxDelay(), 1);  // a decision waits at least one frame
}

TEST_F(PhoneticsInit, AMapGivesThePhoneIdsAndTheSilenceId) {
  PhoneNetwork network = LabelNetwork(2);
  // Two states take three entries, the last being the silence id. 0x10007 is 65536 + 7, which
  // shows that the upper half is dropped.
  network.map = {0x10007, 8, 9};
  NetworkFiles files;
  ASSERT_TRUE(files.Write(network));
  Phonetics p;
  ASSERT_EQ(p.Init_Phonetics(files.resolve()), Phonetics::kInitOk);
  EXPECT_EQ(p.PhoneId(0), 7);  // low 16 bits
  EXPECT_EQ(p.PhoneId(1), 8);
  EXPECT_EQ(p.SilenceId(), 9);
}

TEST_F(PhoneticsInit, DamagedNetworksAreRefusedWithTheFirstFailingCheck) {
  struct Case {
    const char* what;
    void (*damage)(PhoneNetwork&);
    int result;
  };
  // Each case changes one member of a network that otherwise loads. The counts {-3, 6, 6} still
  // add up to 9, so the sum alone would not reveal them.
  const Case cases[] = {
      {"version 2", [](PhoneNetwork& n) { n.version = 2; }, Phonetics::kBadVersion},
      {"T not the transitions", [](PhoneNetwork& n) { n.total = 10; }, Phonetics::kTransitionsNotTotal},
      {"probabilities short", [](PhoneNetwork& n) { n.probabilities.pop_back(); },
       Phonetics::kProbabilitiesNotTotal},
      {"map of N entries", [](PhoneNetwork& n) { n.map = {1, 2, 3}; }, Phonetics::kMapNotStatesPlusOne},
      {"map of N + 2 entries", [](PhoneNetwork& n) { n.map = {1, 2, 3, 4, 5}; },
       Phonetics::kMapNotStatesPlusOne},
      // Checked before use: the search indexes with them.
      {"target N", [](PhoneNetwork& n) { n.targets[4] = 3; }, Phonetics::kNetworkInconsistent},
      {"negative target", [](PhoneNetwork& n) { n.targets[0] = -1; }, Phonetics::kNetworkInconsistent},
      {"start state N", [](PhoneNetwork& n) { n.start_states[1] = 3; }, Phonetics::kNetworkInconsistent},
      {"final state -1", [](PhoneNetwork& n) { n.final_states[2] = -1; },
       Phonetics::kNetworkInconsistent},
      {"counts not adding up to T", [](PhoneNetwork& n) { n.transition_counts = {3, 3, 2}; },
       Phonetics::kNetworkInconsistent},
      {"negative count", [](PhoneNetwork& n) { n.transition_counts = {-3, 6, 6}; },
       Phonetics::kNetworkInconsistent},
      {"no start state", [](PhoneNetwork& n) { n.start_states.clear(); },
       Phonetics::kNetworkInconsistent},
      {"no state", [](PhoneNetwork& n) { n.transition_counts.clear(); },
       Phonetics::kNetworkInconsistent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhoneNetwork network = LabelNetwork(3);
    c.damage(network);
    EXPECT_EQ(Init(network), c.result);
  }
}

TEST_F(PhoneticsInit, AControlFileCutShortNamesWhatIsMissing) {
  // LabelNetwork(3): 1, 3, (3 3 3), 3, (0 1 2), 3, (0 1 2), 9: 14 items.
  const std::string whole = acoustic_fixture::PhoneControlBytes(LabelNetwork(3));
  // The item numbers in the cases rest on this layout, so a change in the fixture's format stops
  // the test here.
  ASSERT_EQ(whole.size(), 14u * 4);
  // The number of leading items kept. With 4, the file ends after two of the three transition
  // counts; with 5 the counts are complete and the start count is the first thing missing.
  const struct {
    int items;
    int result;
  } cases[] = {{0, Phonetics::kNoControl},
               {1, Phonetics::kShortForStates},
               {2, Phonetics::kShortForTransitionCounts},
               {4, Phonetics::kShortForTransitionCounts},
               {5, Phonetics::kShortForStartCount},
               {6, Phonetics::kShortForStartStates},
               {8, Phonetics::kShortForStartStates},
               {9, Phonetics::kShortForFinalCount},
               {10, Phonetics::kShortForFinalStates},
               {13, Phonetics::kShortForTransitionTotal},
               {14, Phonetics::kInitOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    NetworkFiles files;
    ASSERT_TRUE(files.Write(LabelNetwork(3)));
    // Overwrites the control file alone; the stanza and the other network files stay as written.
    ASSERT_TRUE(fixtures::WriteFile(files.dir().file("net.pnc"), whole.substr(0, 4 * c.items)));
    Phonetics p;
    EXPECT_EQ(p.Init_Phonetics(files.resolve()), c.result);
    EXPECT_EQ(p.Enabled(), c.result == Phonetics::kInitOk);
  }
}

TEST_F(PhoneticsInit, MissingOrUnreadableControlDataIsResultOne) {
  NetworkFiles files;
  ASSERT_TRUE(files.Write(LabelNetwork(2)));
  ASSERT_EQ(std::remove(files.dir().file("net.pnc").c_str()), 0);
  Phonetics p;
  EXPECT_EQ(p.Init_Phonetics(files.resolve()), Phonetics::kNoControl);
  // A control file that is not whole 32-bit items does not load.
  ASSERT_TRUE(fixtures::WriteFile(files.dir().file("net.pnc"), std::string(7, '\1')));
  // The same object is used again: a load that failed for want of control data does not count as
  // initialised. Seven bytes are one item and three bytes over.
  EXPECT_EQ(p.Init_Phonetics(files.resolve()), Phonetics::kNoControl);
  EXPECT_FALSE(p.Enabled());
}

// A registered client, rank tables of three ranks and a loaded network.
class PhoneticsRun : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this helper only, and the calling test runs on.
  void Load(const PhoneNetwork& network, const std::vector<StanzaLine>& extra = {}) {
    ASSERT_TRUE(files_.Write(network, extra));
    ASSERT_EQ(p_.Init_Phonetics(files_.resolve()), Phonetics::kInitOk);
  }
  // Feeds n speech frames of label; the notices each frame brought.
  std::vector<std::vector<Notice>> Speak(int n, int16_t label, bool start = false) {
    // The client is drained after every frame, so entry i belongs to frame i + 1. The first entry
    // also takes whatever was unread before the call, which is why tests read the client before
    // they resume speech.
    std::vector<std::vector<Notice>> out;
    for (int i = 0; i < n; ++i) {
      block_.Speech(label);
      block_.Feed(p_, start && i == 0);
      out.push_back(client_.Phonetics());
    }
    return out;
  }
  // Leaves the notices in the queue for the test to read.
  void Silent(int n) {
    for (int i = 0; i < n; ++i) {
      block_.Silence();
      block_.Feed(p_);
    }
  }

  Watcher client_;
  // Rank 1 has 0.5, or -3.01 dB; adding 0.5 gives -2.51, which truncates to the -2 of kRank1Score.
  // Members are destroyed in reverse order, so these tables stay installed until p_ is gone.
  FakeRanks ranks_{{0.5f, 0.3f, 0.1f}, 0.01f};
  NetworkFiles files_;
  Phonetics p_;
  Block block_;
};

TEST_F(PhoneticsRun, OneSelfLoopingStateIsDecidedMaxDelayFramesLate) {
  Load(LabelNetwork(1));
  // With the default delay of 30, frame 31 decides frame 1 and frame 40 decides frame 10, which
  // leaves 30 labels for the end.
  const auto per_frame = Speak(40, 0, true);
  for (int f = 0; f < 40; ++f) {
    SCOPED_TRACE(f + 1);
    if (f + 1 <= 30) {
      EXPECT_TRUE(per_frame[f].empty());
      continue;
    }
    ASSERT_EQ(per_frame[f].size(), 1u);
    EXPECT_EQ(per_frame[f][0].ids, std::vector<int16_t>{0});
    EXPECT_EQ(per_frame[f][0].scores, std::vector<int16_t>{kRank1Score});
    EXPECT_EQ(per_frame[f][0].zeros, Repeat(2, 0));
  }
  // The end sends the 30 pending labels, then the empty end mark.
  block_.End(p_);
  const auto end = client_.Phonetics();
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(end[0].ids, Repeat(30, 0));
  EXPECT_TRUE(end[1].ids.empty());
}

TEST_F(PhoneticsRun, SeventyFiveSilentFramesGoAsRunsOfThirtyThirtyAndFifteen) {
  Load(LabelNetwork(1));
  Speak(5, 0, true);
  // Five frames are too few to be decided by the delay, so they go out when the silence begins. Of
  // the 75 silent frames 60 are sent in full runs and 15 wait for speech. Label 1 is the silence
  // id here: one state and no map.
  Silent(75);
  auto got = client_.Phonetics();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].ids, Repeat(5, 0));  // the search finished at the silence
  EXPECT_EQ(got[1].ids, Repeat(30, 1));
  EXPECT_EQ(got[1].scores, Repeat(30, 0));
  EXPECT_EQ(got[2].ids, Repeat(30, 1));
  const auto resumed = Speak(1, 0);
  ASSERT_EQ(resumed[0].size(), 1u);
  EXPECT_EQ(resumed[0][0].ids, Repeat(15, 1));
}

TEST_F(PhoneticsRun, SilenceRunsSurviveTheHandingOverOfTheLabelBlock) {
  Load(LabelNetwork(1));
  Speak(1, 0, true);
  Silent(20);
  block_.Handed(p_);
  // Frame 10 of this block completes the run of 30 begun in the old one; the other 10 stay pending
  // across the next handover too.
  Silent(20);  // the new block's row counts from 1 again
  auto got = client_.Phonetics();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].ids, Repeat(30, 1));
  block_.Handed(p_);
  const auto resumed = Speak(1, 0);
  ASSERT_EQ(resumed[0].size(), 1u);
  EXPECT_EQ(resumed[0][0].ids, Repeat(10, 1));
}

TEST_F(PhoneticsRun, AnEndDuringTheSearchSendsThePendingLabelsThenAnEmptyNotice) {
  PhoneNetwork network = LabelNetwork(1);
  // State 0 becomes 41 in the notices, and 49 stands for silence.
  network.map = {41, 49};
  Load(network);
  Speak(3, 0, true);
  block_.End(p_);
  const auto got = client_.Phonetics();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ids, Repeat(3, 41));
  EXPECT_EQ(got[0].scores, Repeat(3, kRank1Score));
  EXPECT_TRUE(got[1].ids.empty());
  // Ended once: a second end sends nothing.
  block_.End(p_);
  EXPECT_TRUE(client_.Phonetics().empty());
}

TEST_F(PhoneticsRun, AnUtteranceEndingInSilenceSendsNoEmptyNotice) {
  Load(LabelNetwork(1));
  Speak(3, 0, true);
  Silent(2);
  // The silence has already finished the search, so the end has no labels to send and no end mark;
  // the two silent frames, short of a full run, are not sent either.
  block_.End(p_);
  const auto got = client_.Phonetics();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ids, Repeat(3, 0));
}

TEST_F(PhoneticsRun, TheSearchRestartsWhenNotificationsComeBack) {
  Load(LabelNetwork(1), {{"Phonetics", "Phonetics_Max_Delay", "2"}});
  auto first = Speak(3, 0, true);
  EXPECT_TRUE(first[1].empty());
  ASSERT_EQ(first[2].size(), 1u);  // frame 1, two frames late
  client_.Register(kNotifyPhonetics, 0);
  // These frames have no listener and do not turn up later: the notice checked at the end holds a
  // single label.
  Speak(5, 0);
  client_.Register(kNotifyPhonetics, 1);
  // The first call restarts without labelling; then frames 1 and 2 wait.
  const auto again = Speak(4, 0);
  EXPECT_TRUE(again[0].empty());
  EXPECT_TRUE(again[1].empty());
  EXPECT_TRUE(again[2].empty());
  ASSERT_EQ(again[3].size(), 1u);
  EXPECT_EQ(again[3][0].ids, std::vector<int16_t>{0});
}

TEST_F(PhoneticsRun, TheBetterRankWinsWhenALabelRepeats) {
  Load(LabelNetwork(2), {{"Phonetics", "Phonetics_Max_Delay", "1"}});
  // Label 1 at ranks 1 and 3, label 0 at rank 2.
  const int16_t row[] = {0, 1, 0, 1};
  // The second call repeats the first row and adds one, as a growing block would.
  const int16_t rows[] = {0, 1, 0, 1, 0, 1, 0, 1};
  p_.Process_Phonetics(row, 1, Block::kStride, 1, 1, 0);
  p_.Process_Phonetics(rows, 2, Block::kStride, 1, 0, 0);
  const auto got = client_.Phonetics();
  ASSERT_EQ(got.size(), 1u);
  // The count is left open because the search may decide more than the one frame the delay forces.
  const int n = static_cast<int>(got[0].ids.size());
  ASSERT_GE(n, 1);
  EXPECT_EQ(got[0].ids, Repeat(n, 1));
  // Rank 3 has 0.1, which would score -9 (-10 + 0.5, truncated), so -2 shows that rank 1 was kept.
  EXPECT_EQ(got[0].scores, Repeat(n, kRank1Score));
}

TEST_F(PhoneticsRun, ScoresAreTenthsOfDecibelsFlooredAtTheFloorProbability) {
  Load(LabelNetwork(3));
  const int32_t states[] = {0, 1, 2, 2, 0};
  const double scores[] = {0.5, 0.001, 1.0, std::nan(""), 2.0};
  // Called directly, without a search, to choose the scores freely. Truncation goes toward zero,
  // so the floor's -19.5 becomes -19; NaN takes the floor as well.
  p_.Ship_Phonetics(5, states, scores);
  const auto got = client_.Phonetics();
  ASSERT_EQ(got.size(), 1u);
  // -3.01, floor -20, 0, floor, 3.01; each + 0.5 and truncated.
  EXPECT_EQ(got[0].scores, (std::vector<int16_t>{-2, -19, 0, -19, 3}));
  EXPECT_EQ(got[0].ids, (std::vector<int16_t>{0, 1, 2, 2, 0}));
}

// Stands outside PhoneticsRun because that fixture installs rank tables. Forty frames exceed the
// delay of 30, so labelled frames would have brought notices by now.
TEST(PhoneticsWithoutRankTables, FramesAreNotLabelled) {
  Watcher client;
  NetworkFiles files;
  ASSERT_TRUE(files.Write(LabelNetwork(1)));
  Phonetics p;
  ASSERT_EQ(p.Init_Phonetics(files.resolve()), Phonetics::kInitOk);
  Block block;
  for (int i = 0; i < 40; ++i) {
    block.Speech(0);
    block.Feed(p, i == 0);
  }
  EXPECT_TRUE(client.Phonetics().empty());
}

// Client and rank tables are both present, which leaves the lack of a loaded network as the one
// reason for silence, at the end call too.
TEST(PhoneticsDisabled, NothingIsSentBeforeASuccessfulInit) {
  Watcher client;
  FakeRanks ranks({0.5f}, 0.01f);
  Phonetics p;
  Block block;
  for (int i = 0; i < 40; ++i) {
    block.Speech(0);
    block.Feed(p, i == 0);
  }
  block.End(p);
  EXPECT_TRUE(client.Phonetics().empty());
}

}  // namespace

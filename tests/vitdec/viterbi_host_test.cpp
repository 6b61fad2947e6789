/*
 * Drives ViterbiHost from rows of ranked labels to finished word lists. Scripted fakes supply the
 * rank tables, the label rows and the enabled cores, while small graphs are loaded into real
 * ViteCore objects through the host's shared data. A decoding test loads its graphs, adds frames,
 * calls start_utterance and then match_frame, continuing from the frame that call returned. Most
 * of these tests ask when an utterance ends: at the end of the labels, or early by a firm-up, also
 * across skipped frames. The rest cover scoring, settings, graph checks, table reloads and the
 * text pool.
 */
#include "vitdec/viterbi_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "vitdec/vit_error.h"
#include "vitdec_graphs.h"
#include "vite_core_fixture.h"
#include "viterbi_host_fakes.h"

namespace viterbi_host_test {

using vitdec::GraphBuilder;
using vitdec::ViteCore;
using vitdec::ViterbiHost;
using vite_core_fixture::Built;
using vite_core_fixture::Keys;
using viterbi_host_fakes::Cores;
using viterbi_host_fakes::Frames;
using viterbi_host_fakes::Ranks;

// 0.26 is the default ac_weight, so this gives the scores of a host whose keys leave that weight
// alone.
float L(double p) { return static_cast<float>(std::log10(p) * 0.26); }

TEST(ViterbiHost, ScoresRankedLabelsPerArc) {
  Ranks ranks;
  Frames frames;
  Cores cores;
  Keys plain("ViterbiHost.use_trans_probs = 0\n");
  ViterbiHost host(plain.get(), &ranks, &frames, &cores);
  ASSERT_EQ(host.arc_count(), 4);
  ASSERT_EQ(host.rank_scores().size(), 4u);
  // Entry 0 scores the floor, which goes to arcs absent from the row; entry r belongs to rank r
  // counted from 1. Three ranks therefore give four entries.
  EXPECT_FLOAT_EQ(host.rank_scores()[0], L(0.01));
  EXPECT_FLOAT_EQ(host.rank_scores()[2], L(0.2));
  // Arc 2 comes first and gets 0.5, arc 0 gets 0.2 and arc 3 gets 0.1; arc 1 is absent and falls
  // to the floor of 0.01.
  const int16_t labels[] = {2, 0, 3};
  host.ScoreFrame(labels, 3);
  const float want[] = {L(0.2), L(0.01), L(0.5), L(0.1)};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(host.frame_scores()[i], want[i]) << i;

  // With transitions: t + [j + 1] for labelled arcs, t + [0] for the rest.
  ranks.data.transitions = {0.5f, 0.25f, 0.8f, 1.0f};
  // The changed transitions need a new host: the first one loaded its tables in its constructor
  // and has transitions switched off.
  ViterbiHost trans(nullptr, &ranks, &frames, &cores);
  trans.ScoreFrame(labels, 3);
  const float with[] = {L(0.5) + L(0.2), L(0.25) + L(0.01), L(0.8) + L(0.5), L(1.0) + L(0.1)};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(trans.frame_scores()[i], with[i]) << i;
  // Labels outside the model's arcs are ignored.
  const int16_t odd[] = {-1, 9, 1};
  // An ignored label still uses up its rank: label 1 stands third and is scored with 0.1, not 0.5.
  trans.ScoreFrame(odd, 3);
  EXPECT_FLOAT_EQ(trans.frame_scores()[1], L(0.25) + L(0.1));
  EXPECT_FLOAT_EQ(trans.frame_scores()[0], L(0.5) + L(0.01));
}

TEST(ViterbiHost, KeysAndDefaults) {
  Ranks ranks;
  Frames frames;
  Cores cores;
  ViterbiHost plain(nullptr, &ranks, &frames, &cores);
  EXPECT_EQ(plain.options().use_trans_probs, 1);
  EXPECT_DOUBLE_EQ(plain.options().ac_weight, 0.26);
  EXPECT_EQ(plain.options().nbest_size, 0);
  EXPECT_EQ(plain.options().internal_nbest_size, 100);
  EXPECT_EQ(plain.options().generate_lattice, 0);
  Keys keys(
      "ViterbiHost.ac_weight = 0.5\nViteCore.nbest_size = 3\nViteCore.internal_nbest_size = 7\n"
      "ViteCore.generate_lattice = 1\nViteCore.apost_generate_lattice = 0\n");
  // The weight is read under the host's own prefix, the N-best and lattice settings under
  // ViteCore.
  ViterbiHost set(keys.get(), &ranks, &frames, &cores);
  EXPECT_DOUBLE_EQ(set.options().ac_weight, 0.5);
  EXPECT_EQ(set.options().nbest_size, 3);
  EXPECT_EQ(set.options().internal_nbest_size, 7);
  EXPECT_EQ(set.options().generate_lattice, 0);  // the later key wins
  EXPECT_FLOAT_EQ(set.rank_scores()[1], static_cast<float>(std::log10(0.5) * 0.5));
}

TEST(ViterbiHost, SetPassesTimeoutsAndSpeedToEnabledCores) {
  Ranks ranks;
  Frames frames;
  Cores cores;
  ViteCore a(nullptr, 30, 20), b(nullptr, 30, 20);
  cores.Add(&a, "a", 1);
  cores.Add(&b, "b", 2);
  ViterbiHost host(nullptr, &ranks, &frames, &cores);
  // A return of 0 means the setting was taken, 1 that it was not. Number 40 changes the host
  // itself, while 36, 35 and 51 go on to both cores.
  EXPECT_EQ(host.Set(40, 5), 0);
  EXPECT_EQ(host.nbest_size(), 5);
  EXPECT_EQ(host.Set(36, 12), 0);
  EXPECT_EQ(host.Set(35, 9), 0);
  EXPECT_EQ(host.Set(51, 4), 0);
  for (ViteCore* c : {&a, &b}) {
    EXPECT_EQ(c->command_timeout(), 12);
    EXPECT_EQ(c->unambig_timeout(), 9);
    EXPECT_FLOAT_EQ(c->beam(), 4.0f);
  }
  EXPECT_EQ(host.Set(41, 1), 1);
  EXPECT_EQ(a.command_timeout(), 12);
}

// Silence (label 0) into null 3, which goes on with WORD (label 1) into
// final null 4. dead_end: the silence ends in null 4 itself.
GraphBuilder SilenceThenWord(bool dead_end, float cost = 0.0f) {
  vitdec::LexImageBuilder lex;
  lex.AddWord("~SILx", {1});
  lex.AddWord("WORD", {2});
  GraphBuilder b(2, 3);
  b.Start(2);
  b.Arc(2, 0, cost, 0);
  // With dead_end no arc enters null 3, so WORD cannot be reached and a path that has left the
  // silence has nowhere further to go.
  b.Arc(0, dead_end ? 4 : 3, 0.0f, 0);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(1, 4, 0.0f, 1);
  b.Final(4, 0.0f);
  b.Lexicon(lex.Image());
  return b;
}

// WORD alone: label 1 from start null 1 into final null 2.
GraphBuilder WordOnly(float cost) {
  vitdec::LexImageBuilder lex;
  lex.AddWord("WORD", {2});
  GraphBuilder b(1, 2);
  b.Start(1);
  // The value is added to the path's score and a larger one makes the path better, despite the
  // parameter's name.
  b.Arc(1, 0, cost, 1);
  b.Arc(0, 2, 0.0f, 0);
  b.Final(2, 0.0f);
  b.Lexicon(lex.Image());
  return b;
}

// Cores are loaded against the host's shared data, so the tests declare the rig before their
// cores, and the cores are destroyed first.
struct Rig {
  Ranks ranks;
  Frames frames;
  Cores cores;
  std::unique_ptr<ViterbiHost> host;
  Rig() { host = std::make_unique<ViterbiHost>(nullptr, &ranks, &frames, &cores); }
  void Load(ViteCore& core, const GraphBuilder& b) { core.load_vocab(host->shared(), Built(b)); }
};

TEST(ViterbiHost, FirmUpOfTheBestCoreEndsTheBatch) {
  Rig rig;
  ViteCore core(nullptr, 5, 0);
  rig.Load(core, SilenceThenWord(true));
  rig.cores.Add(&core, "g", 3);
  // Rows have three ranks, so {0, 1} is padded with its last label to {0, 1, 1}. Silence leads in
  // all six rows, and they fit in one read of up to 16.
  for (int t = 0; t < 6; ++t) rig.frames.Frame({0, 1});
  rig.host->start_utterance();
  EXPECT_EQ(core.utterance_id(), 7);
  // Read after start_utterance, so the drop by one below shows that finishing gives back a mark
  // held during the utterance.
  const int base_marks = rig.host->arena().number_of_marks();
  int next = -1;
  EXPECT_EQ(rig.host->match_frame(0, &next), ViterbiHost::kFirmUp);
  // The returned position lies past the whole batch of six, although matching stopped after its
  // first frame.
  EXPECT_EQ(next, 6);
  EXPECT_EQ(rig.host->frame_count(), 0);
  EXPECT_EQ(rig.host->finished(), 1);
  EXPECT_EQ(rig.host->arena().number_of_marks(), base_marks - 1);
  // Finished after the first frame: its silence ends at record time 1 and
  // no later frame left a record.
  ASSERT_EQ(core.res_bounds.size() >= 2, true);
  ASSERT_EQ(core.res_bounds[1], 1);
  EXPECT_STREQ(core.res_words[0].spelling, "~SILx");
  EXPECT_EQ(core.res_words[0].end, 1);
  EXPECT_LE(core.frame_blocks.getSize(), 2u);
}

TEST(ViterbiHost, EndOfLabelsFinishesEveryCoreOnce) {
  Rig rig;
  // Timeouts of 50 keep six frames from firming up, which leaves the end of the labels to finish
  // both cores.
  ViteCore a(nullptr, 50, 50), b(nullptr, 50, 50);
  rig.Load(a, SilenceThenWord(false));
  rig.Load(b, WordOnly(0.0f));
  rig.cores.Add(&a, "a", 1);
  rig.cores.Add(&b, "b", 2);
  for (int t = 0; t < 3; ++t) rig.frames.Frame({0, 1});
  for (int t = 0; t < 3; ++t) rig.frames.Frame({1, 0});
  rig.frames.skip_to = 40;
  rig.host->start_utterance();
  int next = -1;
  EXPECT_EQ(rig.host->match_frame(0, &next), ViterbiHost::kNeedLabels);
  EXPECT_EQ(next, 6);
  EXPECT_EQ(rig.host->frame_count(), 6);
  // Frame 6 is past the rows: Read reports silence, Skip moves on to 40 and, with end set, closes
  // the utterance.
  EXPECT_EQ(rig.host->match_frame(6, &next), ViterbiHost::kEndOfUtterance);
  EXPECT_EQ(next, 40);
  EXPECT_EQ(rig.host->finished(), 1);
  ASSERT_GE(a.res_bounds.size(), 2);
  ASSERT_GE(b.res_bounds.size(), 2);
  EXPECT_EQ(a.res_bounds[1], 2);  // ~SILx WORD
  EXPECT_EQ(b.res_bounds[1], 1);
  // A second call finds the cores finished: their lists stay as left.
  a.res_bounds.clear();
  b.res_bounds.clear();
  // The lists were emptied first because finishing again would put entries back into them.
  EXPECT_EQ(rig.host->match_frame(6, &next), ViterbiHost::kEndOfUtterance);
  EXPECT_EQ(a.res_bounds.size(), 0);
  EXPECT_EQ(b.res_bounds.size(), 0);
}

TEST(ViterbiHost, FirmupInAHoleOnlyWhenTheAcceptingCoreLeads) {
  struct Case {
    bool silence_first;
    float word_cost;  // the silence-free core's offset
    int want;
  };
  // Silence leads the one row, so the silence core beats WORD at offset 0 and trails it at 5.0. In
  // the first case WORD is the better core too, but it comes second and cannot hold back the core
  // that already accepted.
  const Case cases[] = {
      {true, 5.0f, ViterbiHost::kFirmUp},     // the first core offered accepts
      {false, 0.0f, ViterbiHost::kFirmUp},    // it beats the core that declined
      {false, 5.0f, ViterbiHost::kNeedLabels},  // a better core declined first
  };
  for (const Case& c : cases) {
    Rig rig;
    ViteCore hole(nullptr, 5, 5), word(nullptr, 5, 5);
    rig.Load(hole, SilenceThenWord(false));
    rig.Load(word, WordOnly(c.word_cost));
    if (c.silence_first) rig.cores.Add(&hole, "hole", 1);
    rig.cores.Add(&word, "word", 2);
    if (!c.silence_first) rig.cores.Add(&hole, "hole", 1);
    rig.frames.Frame({0, 1});
    // One frame, then a skip from 1 to 10 that does not end the utterance: a pause of 9 frames
    // against timeouts of 5.
    rig.frames.skip_to = 10;
    rig.frames.end = 0;
    rig.host->start_utterance();
    int next = -1;
    ASSERT_EQ(rig.host->match_frame(0, &next), ViterbiHost::kNeedLabels);
    EXPECT_EQ(rig.host->match_frame(1, &next), c.want) << c.silence_first << " " << c.word_cost;
    EXPECT_EQ(next, 10);
    EXPECT_EQ(rig.host->finished(), c.want == ViterbiHost::kFirmUp ? 1 : 0);
    // A declined firm-up has to leave the core unfinished, with no entry in its lists.
    EXPECT_EQ(hole.res_bounds.size() >= 2, c.want == ViterbiHost::kFirmUp);
  }
}

// The hole from frame 4 to 10 follows either silence alone or silence at
// frame 0 and then the word. Counted from that silence, both pauses pass
// the command timeout; after the word only the hole itself is a pause.
TEST(ViterbiHost, AHoleAfterAWordCountsFromTheWordNotTheSilenceBeforeIt) {
  struct Case {
    int word_frames;
    int want;
  };
  // The first case has four frames of silence, the second one of silence and three of the word.
  // Both total four, so the hole starts at the same frame.
  const Case cases[] = {{0, ViterbiHost::kFirmUp}, {3, ViterbiHost::kNeedLabels}};
  for (const Case& c : cases) {
    Rig rig;
    ViteCore core(nullptr, 5, 5);
    rig.Load(core, SilenceThenWord(false));
    rig.cores.Add(&core, "g", 1);
    for (int t = 0; t < 4 - c.word_frames; ++t) rig.frames.Frame({0, 1});
    for (int t = 0; t < c.word_frames; ++t) rig.frames.Frame({1, 0});
    rig.frames.skip_to = 10;
    rig.frames.end = 0;
    rig.host->start_utterance();
    int next = -1;
    ASSERT_EQ(rig.host->match_frame(0, &next), ViterbiHost::kNeedLabels) << c.word_frames;
    ASSERT_EQ(next, 4);
    // The core's own check answers 1 in both cases, so relying on it alone would also end the
    // utterance after the word. It is asked before match_frame, while the core is still
    // unfinished.
    EXPECT_EQ(core.silence_firmup(10), 1) << "counted from the last silence";
    EXPECT_EQ(rig.host->match_frame(4, &next), c.want) << c.word_frames;
    EXPECT_EQ(next, 10);
    EXPECT_EQ(rig.host->finished(), c.want == ViterbiHost::kFirmUp ? 1 : 0) << c.word_frames;
  }
}

// Three frames of WORD (ending at time 3) and two of silence, then a hole:
// the pause counts from the word's end, not from the silence's (time 5).
TEST(ViterbiHost, AHoleAfterSilenceCountsFromTheSpeechsEnd) {
  struct Case {
    int skip_to;
    int want;
  };
  // Counted from time 3 the pauses are 4, 5 and 9 against a timeout of 5, so reaching it exactly
  // is enough. The skip to 8 tells the two ways of counting apart: from time 5 it would be a pause
  // of 3 and no firm-up.
  const Case cases[] = {
      {7, ViterbiHost::kNeedLabels}, {8, ViterbiHost::kFirmUp}, {12, ViterbiHost::kFirmUp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "skip to " << c.skip_to);
    Rig rig;
    ViteCore core(nullptr, 5, 5);
    // In this graph the word takes label 0 and the silence label 1, the reverse of
    // SilenceThenWord, so the rows below are swapped too.
    rig.Load(core, vitdec_graphs::WordThenSilence(false));
    rig.cores.Add(&core, "g", 1);
    for (int t = 0; t < 3; ++t) rig.frames.Frame({0, 1});
    for (int t = 0; t < 2; ++t) rig.frames.Frame({1, 0});
    rig.frames.skip_to = c.skip_to;
    rig.frames.end = 0;
    rig.host->start_utterance();
    int next = -1;
    ASSERT_EQ(rig.host->match_frame(0, &next), ViterbiHost::kNeedLabels);
    ASSERT_EQ(next, 5);
    EXPECT_EQ(rig.host->match_frame(5, &next), c.want);
    EXPECT_EQ(next, c.skip_to);
    EXPECT_EQ(rig.host->finished(), c.want == ViterbiHost::kFirmUp ? 1 : 0);
    if (c.want != ViterbiHost::kFirmUp) continue;
    ASSERT_GE(core.res_bounds.size(), 2);
    ASSERT_EQ(core.res_bounds[1], 2);
    EXPECT_STREQ(core.res_words[0].spelling, "WORD");
  }
}

TEST(ViterbiHost, GraphWhoseLabelsPassTheArcsIsRefused) {
  Rig rig;
  ViteCore core(nullptr, 5, 5);
  // The graph uses labels 0 and 1 and needs two arcs, so one is too few. The host took a count of
  // 4 when it was built; load_rank_data makes it read the changed one although the session is the
  // same.
  rig.ranks.data.arc_count = 1;
  rig.host->load_rank_data();
  vitdec::ArcGraph g;
  SilenceThenWord(false).Build(&g);
  int32_t size = 0;
  std::unique_ptr<char[]> bytes = g.dump_float(size);
  EXPECT_THROW(rig.host->DefineVitGraph(&core, bytes.get(), 1, static_cast<uint32_t>(size)), vitdec::VitError);
  EXPECT_EQ(core.graph(), nullptr);
  rig.ranks.data.arc_count = 2;
  rig.host->load_rank_data();
  EXPECT_NO_THROW(rig.host->DefineVitGraph(&core, bytes.get(), 1, static_cast<uint32_t>(size)));
  EXPECT_NE(core.graph(), nullptr);
  const char junk[16] = "VITIMAGE junk";
  EXPECT_THROW(rig.host->DefineVitGraph(&core, junk, 1, sizeof junk), vitdec::VitError);
}

TEST(ViterbiHost, NewSessionReloadsTheTables) {
  Rig rig;
  EXPECT_EQ(rig.ranks.loads, 1);
  rig.host->start_utterance();
  EXPECT_EQ(rig.ranks.loads, 1);
  int other = 0;
  // A session is told apart by its pointer alone, so the address of an unrelated object is enough
  // to stand for a new one.
  rig.ranks.id = &other;
  rig.ranks.data.ranks = {0.9f};
  rig.host->start_utterance();
  EXPECT_EQ(rig.ranks.loads, 2);
  EXPECT_EQ(rig.host->rank_scores().size(), 2u);
}

// A graph defined for another session is checked against that session's
// model; the tables of the utterance under way stay until the next one.
TEST(ViterbiHost, DefiningForAnotherSessionKeepsTheTablesUntilTheNextUtterance) {
  Rig rig;
  rig.ranks.data.arc_count = 2;
  rig.host->load_rank_data();
  rig.host->start_utterance();
  vitdec::ArcGraph g;
  SilenceThenWord(false).Build(&g);
  int32_t size = 0;
  std::unique_ptr<char[]> bytes = g.dump_float(size);
  int other = 0;
  rig.ranks.id = &other;
  rig.ranks.data.arc_count = 1;
  rig.ranks.data.ranks = {0.9f};
  ViteCore refused(nullptr, 5, 5);
  // The host's loaded tables have two arcs, which this graph would satisfy; the refusal shows that
  // the check used the new session's count of 1.
  EXPECT_THROW(rig.host->DefineVitGraph(&refused, bytes.get(), 1, static_cast<uint32_t>(size)), vitdec::VitError);
  EXPECT_EQ(rig.host->arc_count(), 2);
  EXPECT_EQ(rig.host->rank_scores().size(), 4u);
  // The session pointer stays the same while its count grows to 3, so the check has to read the
  // model again instead of reusing the 1.
  rig.ranks.data.arc_count = 3;
  ViteCore taken(nullptr, 5, 5);
  EXPECT_NO_THROW(rig.host->DefineVitGraph(&taken, bytes.get(), 1, static_cast<uint32_t>(size)));
  EXPECT_EQ(rig.host->arc_count(), 2);
  // The new session's tables take over here. Replacing them at the define would change the scores
  // in the middle of an utterance.
  rig.host->start_utterance();
  EXPECT_EQ(rig.host->arc_count(), 3);
  EXPECT_EQ(rig.host->rank_scores().size(), 2u);
}

TEST(ViterbiHost, TextPoolKeepsCountedTexts) {
  vitdec::HostTextPool pool;
  char* a = pool.Add("order");
  EXPECT_STREQ(a, "order");
  uint16_t n = 0;
  // The length sits in the two bytes before the text and leaves out the terminator; memcpy reads
  // it whatever its alignment.
  std::memcpy(&n, a - 2, 2);
  EXPECT_EQ(n, 5);
  std::string long_name(700, 'x');
  char* b = pool.Add(long_name.c_str());
  // Two texts of 700 characters do not both fit in the first block beside "order", so a second
  // block is opened, and the pointers handed out earlier must stay valid.
  char* c = pool.Add(long_name.c_str());
  EXPECT_EQ(std::string(b), long_name);
  EXPECT_EQ(std::string(c), long_name);
  EXPECT_STREQ(a, "order");
  EXPECT_EQ(pool.blocks(), 2);
  pool.Reset();
  EXPECT_EQ(pool.Add("x"), a);  // reused from the first block
  // Starts at 1 because one Reset has already run; the one that completes kReleaseEvery drops the
  // blocks beyond the first.
  for (int i = 1; i < vitdec::HostTextPool::kReleaseEvery; ++i) pool.Reset();
  EXPECT_EQ(pool.blocks(), 1);
}

}  // namespace viterbi_host_test

/*
 * Checks the ViteCore beam search on small hand-built graphs whose scores can be added up by hand,
 * and on random graphs scored by a plain dynamic programme. A GraphBuilder collects arcs, final
 * costs and a lexicon image, and load_vocab takes the built graph together with the state shared
 * by a Host. Some tests then step the search themselves: mark the arena, start the utterance,
 * reset the shared best score, advance a frame, release the arena. Others leave the run to Decode.
 * Results are read from the res_ arrays, or from the active tokens and the trace records while the
 * arena is still marked.
 */
#include "vitdec/vite_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "vitdec_graphs.h"
#include "vite_core_fixture.h"
#include "vitdec/vit_error.h"

namespace vite_core_test {

using vitdec::GraphBuilder;
using vitdec::kNoScore;
using vitdec::ViteCore;
using vite_core_fixture::Built;
using vite_core_fixture::Decode;
using vite_core_fixture::EntryIds;
using vite_core_fixture::Frames;
using vite_core_fixture::Host;
using vite_core_fixture::Keys;

// Lexemes: 0 A, 1 B, 2 C, 3 ~SIL, 4 <epsilon>.
std::string Lexicon() {
  // The order of the AddWord calls fixes the lexeme numbers. The graphs use these numbers as
  // labels and the tests expect them as word ids, so a word put in the middle would shift them
  // all.
  vitdec::LexImageBuilder lex;
  lex.AddWord("A", {10});
  lex.AddWord("B", {11});
  lex.AddWord("C", {12});
  lex.AddWord("~SIL", {13});
  lex.AddWord("<epsilon>", {14});
  return lex.Image();
}

// Null 3 start, null 4 final; words A, B and silence in parallel, looping.
GraphBuilder Loop() {
  // Three emitting states, 0 to 2, come first and the two null states follow as 3 and 4. The last
  // argument of Arc is an index into the frame's scores when the arc enters an emitting state, and
  // a lexeme when it enters a null state. Emitting states can repeat without an arc for it.
  GraphBuilder b(3, 2);
  b.Start(3);
  b.Arc(3, 0, 0.0f, 0);
  b.Arc(0, 4, 0.0f, 0);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(1, 4, 0.0f, 1);
  b.Arc(3, 2, 0.0f, 2);
  b.Arc(2, 4, 0.0f, 3);
  // This null arc closes the loop: a word that ends in 4 puts a token back in 3 within the same
  // frame, so another word can begin in the next one.
  b.Arc(4, 3, 0.0f, 4);
  b.Final(4, 0.0f);
  b.Lexicon(Lexicon());
  return b;
}

TEST(ViteCore, SpeedAccuracyAndTimeouts) {
  struct Case {
    int id, value, rc;
    float beam;
    int command, unambig;
  };
  const Case cases[] = {
      {51, 2, 0, 8.0f, 30, 20},   {51, 4, 0, 4.0f, 30, 20},  {51, 7, 0, 6.0f, 30, 20},
      {51, -1, 0, 4.0f, 30, 20},  {51, -151, 0, 10.0f, 30, 20},
      {35, 50, 0, 6.0f, 50, 50},  // raises the command timeout too
      {35, 10, 0, 6.0f, 30, 10},  {36, 10, 0, 6.0f, 10, 10},  // lowers the unambiguous one
      {36, 40, 0, 6.0f, 40, 20},  {12, 5, 1, 6.0f, 30, 20},
  };
  // A new core for each case keeps one setting from leaking into the next. The timeout cases keep
  // the unambiguous timeout at or below the command timeout: from 30/20, setting 35 to 50 gives
  // 50/50 and setting 36 to 10 gives 10/10, while setting 36 to 40 moves only the command timeout.
  // The case with id 12 returns 1 and changes nothing.
  for (const Case& c : cases) {
    ViteCore core(nullptr, 30, 20);
    EXPECT_EQ(core.Set(c.id, c.value), c.rc) << c.id << " " << c.value;
    EXPECT_FLOAT_EQ(core.beam(), c.beam) << c.id << " " << c.value;
    // The speed setting moves only the main beam; the word-end beam stays at 6 in every case.
    EXPECT_FLOAT_EQ(core.word_end_beam(), 6.0f);
    EXPECT_EQ(core.command_timeout(), c.command) << c.id << " " << c.value;
    EXPECT_EQ(core.unambig_timeout(), c.unambig) << c.id << " " << c.value;
  }
}

TEST(ViteCore, KeysAndTheirDefaults) {
  ViteCore plain(nullptr, 0, 0);
  EXPECT_EQ(plain.options().max_active_states, 4000);
  EXPECT_EQ(plain.options().nbest_size, 100);
  EXPECT_DOUBLE_EQ(plain.options().lattice_beam, 6.0);
  ASSERT_NE(plain.lattice(), nullptr);
  EXPECT_FLOAT_EQ(plain.lattice()->lattice_beam(), 5.0f);  // the lattice's own default
  EXPECT_EQ(plain.lattice()->nbest_size(), 0);

  Keys keys(
      "ViteCore.max_beam_size = 3\nViteCore.nbest_size = 0\nViteCore.generate_lattice = 0\n"
      "ViteCore.max_active_states = -5\n");
  // The lattice and word beams have no key here, so they follow max_beam_size down to 3. The limit
  // of -5 active states is raised to 1, and with both generate_lattice and nbest_size at 0 no
  // lattice is made.
  ViteCore core(keys.get(), 0, 0);
  EXPECT_FLOAT_EQ(core.beam(), 3.0f);
  EXPECT_DOUBLE_EQ(core.options().lattice_beam, 3.0);
  EXPECT_DOUBLE_EQ(core.options().word_beam, 3.0);
  EXPECT_EQ(core.lattice(), nullptr);
  EXPECT_EQ(core.max_active_states(), 1);

  // Asking for a single N-best entry is enough to bring the lattice back. A test that wants none
  // must therefore set both keys to 0.
  Keys forced("ViteCore.generate_lattice = 0\nViteCore.nbest_size = 1\n");
  ViteCore lat(forced.get(), 0, 0);
  EXPECT_NE(lat.lattice(), nullptr);

  // A negative weight is not taken over; the lattice works with 0.5 instead.
  Keys weight("ViteCore.apost_weight = -1\n");
  ViteCore odd(weight.get(), 0, 0);
  EXPECT_DOUBLE_EQ(odd.lattice()->apost_weight(), 0.5);
}

TEST(ViteCore, TransparentLexemesBySpellingPrefix) {
  vitdec::LexImageBuilder lex;
  const std::vector<std::pair<std::string, bool>> words = {
      {"~SILx", true},         {"~SI", false},         {".(TRM)", true},
      {"BOUNDARY_WORD", true}, {"<silence>", true},    {"<noisy_sil>", true},
      {"WORD", false},         {"<silence", false},    {"<epsilon>", false}};
  // Words are added in list order, so the index in the list is also the lexeme id used in the loop
  // below. The near misses matter most: "~SILx" matches with a tail after the prefix, while "~SI"
  // and "<silence" stop short of one.
  for (const auto& w : words) lex.AddWord(w.first, {1});
  GraphBuilder b(1, 1);
  b.Arc(1, 0, 0.0f, 0);
  b.Arc(0, 1, 0.0f, 0);
  b.Final(1, 0.0f);
  b.Lexicon(lex.Image());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(core.is_transparent(static_cast<long>(i)), words[i].second) << words[i].first;
  // The sentinel record at the head of a path carries lexeme -1, so both lookups have to answer
  // for it, and the answer is false.
  EXPECT_FALSE(core.is_transparent(-1));
  EXPECT_FALSE(core.container().is_transparent(-1));
}

// A negative label would read before the scores; the highest one leaves
// no count of scores one past it.
TEST(ViteCore, RefusesAcousticLabelsNoScoreVectorHolds) {
  for (const int label : {-3, INT32_MAX}) {
    SCOPED_TRACE(label);
    GraphBuilder b(1, 1);
    // The label under test sits on the arc into the emitting state, where it serves as an index
    // into the scores. The graph is refused at loading, before any frame could use that index.
    b.Arc(1, 0, 0.0f, label);
    b.Arc(0, 1, 0.0f, 0);
    b.Lexicon(Lexicon());
    Host host;
    ViteCore core(nullptr, 0, 0);
    EXPECT_THROW(core.load_vocab(host.share, Built(b)), vitdec::VitError);
  }
}

// Null 4 start. Token order after frame 0: b (state 1) first, then a (0).
// a's self-loop falls out of the beam at frame 1 though a -> c scores 0.
TEST(ViteCore, TokenBelowBeamLosesItsArcs) {
  GraphBuilder b(3, 2);
  // Null 3 is the start and null 4 only receives b's word end. The arc to b is added before the
  // arc to a, and that puts b's token first in the list.
  b.Start(3);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(3, 0, 0.0f, 0);
  b.Arc(0, 2, 0.0f, 2);
  b.Arc(1, 4, 0.0f, 1);
  b.Lexicon(Lexicon());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  // Trace records are looked at only between mark and release. The res_ arrays are still read
  // after the release in other tests.
  host.arena.mark();
  core.start_utterance(1);
  const float f0[] = {0.0f, 0.0f, -50.0f};
  const float f1[] = {-10.0f, 0.0f, 0.0f};
  // The best score lives in the state shared by the host, not in the core, so the caller resets it
  // before each scored frame. A best left over from an earlier frame could hold the beam's
  // threshold too high, as scores add up and mostly fall.
  host.share.best = kNoScore;
  core.AdvanceFrame(f0, 0);
  ASSERT_EQ(core.emitting_count(), 2);
  // The state word can carry other bits beside the state number, so the number is masked out
  // before it is compared.
  EXPECT_EQ(core.active_state(0) & vitdec::kDestMask, 1u);
  host.share.best = kNoScore;
  core.AdvanceFrame(f1, 1);
  // Both tokens enter the frame at 0. b repeats at 0, which puts the threshold at 0 - 6 = -6; a
  // would repeat at -10 and is dropped together with its arc to c, although that arc would have
  // reached 0. Only b is left.
  ASSERT_EQ(core.emitting_count(), 1);
  EXPECT_EQ(core.active_state(0) & vitdec::kDestMask, 1u);
  host.arena.release();
}

// Emitting candidates survive at exactly best - beam; word ends only strictly
// above the threshold.
TEST(ViteCore, BeamEdgeKeepsEmittingDropsNull) {
  GraphBuilder b(3, 3);
  b.Start(3);
  b.Arc(3, 0, 0.0f, 0);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(3, 2, 0.0f, 2);
  b.Arc(1, 4, 0.0f, 0);           // word end at exactly -6
  b.Arc(2, 5, 0.0f, 1);           // word end at -5.5
  b.Lexicon(Lexicon());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  host.arena.mark();
  core.start_utterance(1);
  const float f0[] = {0.0f, -6.0f, -5.5f};
  host.share.best = kNoScore;
  // The best score is 0 and both beams are 6, so the threshold is -6. State 1 at exactly -6 stays,
  // but its word end at -6 is dropped; the word end of state 2 at -5.5 stays.
  core.AdvanceFrame(f0, 0);
  EXPECT_EQ(core.emitting_count(), 3);
  // Emitting tokens come first in the list and null tokens after them, so the one surviving null
  // token has index 3.
  ASSERT_EQ(core.active_count(), 4);
  EXPECT_EQ(core.active_state(3), 5u);
  // Records are filed by time, which is the frame number plus one: a word that ends in frame 0 has
  // time 1.
  ASSERT_EQ(core.container().get_max_time(), 1);
  auto it = core.container().begin(1);
  ASSERT_FALSE(it.null());
  EXPECT_EQ(it->state, 5);
  EXPECT_EQ(it->time, 1);
  EXPECT_FLOAT_EQ(it->score, -5.5f);
  // The first word of a path chains to a sentinel with lexeme -1, not to a null pointer.
  EXPECT_EQ(it->prev->lexeme, -1);
  ++it;
  EXPECT_TRUE(it == core.container().end(1));
  host.arena.release();
}

TEST(ViteCore, MaxActiveKeepsEveryTieAtTheThreshold) {
  struct Case {
    std::vector<float> scores;
    int kept;
  };
  const Case cases[] = {
      {{0.0f, -1.0f, -1.0f, -1.0f}, 4},
      {{0.0f, -1.0f, -2.0f, -3.0f}, 2},
      {{-1.0f, -1.0f, -1.0f, -1.0f}, 4},
  };
  // With a limit of 2 the threshold is the second best score, and tokens equal to it stay. Scores
  // 0, -1, -1, -1 keep all four; 0, -1, -2, -3 keep two. The scores all lie within the beam of 6,
  // so nothing but the limit can cut here.
  for (const Case& c : cases) {
    GraphBuilder b(4, 1);
    b.Start(4);
    for (int s = 0; s < 4; ++s) b.Arc(4, s, 0.0f, s);
    b.Lexicon(Lexicon());
    Keys keys("ViteCore.max_active_states = 2\n");
    Host host;
    ViteCore core(keys.get(), 0, 0);
    core.load_vocab(host.share, Built(b));
    host.arena.mark();
    core.start_utterance(1);
    host.share.best = kNoScore;
    core.AdvanceFrame(c.scores.data(), 0);
    EXPECT_EQ(core.emitting_count(), c.kept);
    host.arena.release();
  }
}

TEST(ViteCore, ListsGrowPastTheirFirstSize) {
  // 200 emitting states in parallel with max_active 10: the successor list
  // starts at 19 slots and must grow.
  const int n = 200;
  GraphBuilder b(n, 2);
  b.Start(n);
  for (int s = 0; s < n; ++s) {
    b.Arc(n, s, 0.0f, s);
    b.Arc(s, n + 1, 0.0f, 0);
  }
  b.Final(n + 1, 0.0f);
  b.Lexicon(Lexicon());
  Keys keys("ViteCore.max_active_states = 10\n");
  Host host;
  ViteCore core(keys.get(), 0, 0);
  core.load_vocab(host.share, Built(b));
  std::vector<float> f(n);
  // Scores fall by 0.1 from state to state, so there are no ties and exactly 10 tokens are kept.
  // In the first frame the beam of 6 still lets through about 60 states, far more than the list's
  // first size.
  for (int s = 0; s < n; ++s) f[s] = -0.1f * static_cast<float>(s);
  Decode(core, host, Frames(3, f));
  EXPECT_EQ(core.emitting_count(), 10);
  EXPECT_FLOAT_EQ(core.res_scores[0], 0.0f);
  EXPECT_EQ(EntryIds(core, 0), std::vector<int32_t>{0});
}

TEST(ViteCore, FinishedBeforeAnyFrame) {
  vite_core_fixture::SearchLevel level(1);
  fixtures::LogCapture cap;
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(Loop()));
  host.arena.mark();
  // No frame follows, so each of the closing calls has to cope with an utterance that holds only
  // its start.
  core.start_utterance(7);
  core.compute_lattice(0);
  core.nbest_det(100);
  core.finish_utterance();
  core.dump_nbest();
  host.arena.release();
  EXPECT_EQ(core.res_words.size(), 0);
  // Entry i covers the words from res_bounds[i] up to res_bounds[i + 1]. An empty result still has
  // its entry 0, with equal bounds, confidence 0 and the score kNoScore.
  ASSERT_EQ(core.res_bounds.size(), 2);
  EXPECT_EQ(core.res_bounds[0], 0);
  EXPECT_EQ(core.res_bounds[1], 0);
  ASSERT_EQ(core.res_confidences.size(), 1);
  EXPECT_EQ(core.res_confidences[0], 0.0f);
  ASSERT_EQ(core.res_scores.size(), 1);
  EXPECT_EQ(core.res_scores[0], kNoScore);
  EXPECT_TRUE(fixtures::Traced(cap, "Final state not reached in utterance 7."))
      << fixtures::Dump(cap);
}

TEST(ViteCore, NeverFinalGivesNoWords) {
  // Null 2 is reached in each frame, but no state has been declared final, so no path can be
  // completed.
  GraphBuilder b(1, 2);
  b.Start(1);
  b.Arc(1, 0, 0.0f, 0);
  b.Arc(0, 2, 0.0f, 0);
  b.Lexicon(Lexicon());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  Decode(core, host, Frames(3, {-1.0f}));
  EXPECT_EQ(core.res_words.size(), 0);
  EXPECT_EQ(core.res_scores[0], kNoScore);
}

// A for frames 0-2, B for frames 3-5.
TEST(ViteCore, EntryZeroTimesAndScores) {
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(Loop()));
  Frames frames;
  for (int t = 0; t < 3; ++t) frames.push_back({-1.0f, -20.0f, -20.0f});
  for (int t = 0; t < 3; ++t) frames.push_back({-20.0f, -2.0f, -20.0f});
  // Staying in the wrong word costs 20 a frame, so the change falls exactly after the third one. A
  // ends at time 3 with 3 * -1 = -3, and B at time 6 with -3 + 3 * -2 = -9. Word scores run on
  // from the start of the utterance: B shows -9, not its own -6. B starts one after A's end, at 4.
  Decode(core, host, frames);
  ASSERT_GE(core.res_bounds.size(), 2);
  ASSERT_EQ(core.res_bounds[1], 2);
  const vitdec::vitCoreResStruct& a = core.res_words[0];
  const vitdec::vitCoreResStruct& b = core.res_words[1];
  EXPECT_EQ(a.reserved, 0);
  EXPECT_EQ(a.word_id, 0);
  EXPECT_STREQ(a.spelling, "A");
  EXPECT_EQ(a.start, 2);
  EXPECT_EQ(a.end, 3);
  EXPECT_FLOAT_EQ(a.score, -3.0f);
  EXPECT_EQ(b.word_id, 1);
  EXPECT_EQ(b.start, 4);
  EXPECT_EQ(b.end, 6);
  EXPECT_FLOAT_EQ(b.score, -9.0f);
  EXPECT_FLOAT_EQ(core.res_scores[0], -9.0f);
  // The confidence of an entry is the mean over its words.
  EXPECT_NEAR(core.res_confidences[0], (a.confidence + b.confidence) / 2, 1e-3);
  // The N-best entry of the same words follows, starting at 0.
  ASSERT_GE(core.res_bounds.size(), 3);
  const vitdec::vitCoreResStruct& n0 = core.res_words[core.res_bounds[1]];
  EXPECT_EQ(n0.start, 0);
  // N-best words carry the id mapped by lexeme2word, while entry zero holds the lexeme itself.
  EXPECT_EQ(n0.word_id, core.container().lexeme2word(0));
}

// A ends in a non-final state with the better score, B in a final one.
TEST(ViteCore, ApplyFinalScoresChoosesTheToken) {
  struct Case {
    const char* keys;
    int32_t lexeme;
    float score;
  };
  const Case cases[] = {{"", 1, -11.0f}, {"ViteCore.apply_final_scores = 0\n", 0, 0.0f}};
  // With final scores on, A's token at 0 is passed over because state 3 is not final, and B wins
  // with -1 - 10 = -11. With them off the best token wins as it stands: A at 0.
  for (const Case& c : cases) {
    GraphBuilder b(2, 3);
    b.Start(2);
    b.Arc(2, 0, 0.0f, 0);
    b.Arc(0, 3, 0.0f, 0);
    b.Arc(2, 1, 0.0f, 1);
    b.Arc(1, 4, 0.0f, 1);
    b.Final(4, -10.0f);
    b.Lexicon(Lexicon());
    Keys keys(c.keys);
    Host host;
    ViteCore core(keys.get(), 0, 0);
    core.load_vocab(host.share, Built(b));
    Decode(core, host, {{0.0f, -1.0f}}, false);
    ASSERT_EQ(core.res_bounds[1], 1) << c.keys;
    EXPECT_EQ(core.res_words[0].word_id, c.lexeme) << c.keys;
    EXPECT_FLOAT_EQ(core.res_scores[0], c.score) << c.keys;
  }
}

TEST(ViteCore, WithoutLatticeEveryWordHasConfidence100) {
  Keys keys("ViteCore.generate_lattice = 0\nViteCore.nbest_size = 0\n");
  Host host;
  ViteCore core(keys.get(), 0, 0);
  core.load_vocab(host.share, Built(Loop()));
  Frames frames;
  // The cheap word alternates, A on even frames and B on odd ones. Changing words each frame costs
  // 1 per frame against 9 for staying, so four frames give four words of one frame each.
  for (int t = 0; t < 4; ++t) frames.push_back({t % 2 == 0 ? -1.0f : -9.0f, t % 2 == 0 ? -9.0f : -1.0f, -9.0f});
  Decode(core, host, frames);  // the lattice forwarders do nothing
  ASSERT_EQ(core.res_bounds.size(), 2);
  ASSERT_EQ(core.res_bounds[1], 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(core.res_words[i].confidence, 100.0f);
  EXPECT_EQ(core.res_confidences[0], 100.0f);
  // Without a lattice nothing is filed by time, which leaves the container's last time at -1.
  EXPECT_EQ(core.container().get_max_time(), -1);
}

// Silence 0 into null 3 ("~SILx", with out-arcs) or 4 (none), word 1 after 3.
GraphBuilder FirmUpGraph(bool dead_end) {
  vitdec::LexImageBuilder lex;
  lex.AddWord("~SILx", {1});
  lex.AddWord("WORD", {2});
  GraphBuilder b(2, 3);
  b.Start(2);
  b.Arc(2, 0, 0.0f, 0);
  // The target decides which timeout applies. From null 3 WORD may still follow, so the longer
  // command timeout holds; null 4 has no arcs out, so nothing can follow and the unambiguous
  // timeout is enough.
  b.Arc(0, dead_end ? 4 : 3, 0.0f, 0);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(1, 4, 0.0f, 1);
  b.Final(4, 0.0f);
  b.Lexicon(lex.Image());
  return b;
}

TEST(ViteCore, SilenceFirmUpWaitsItsTimeout) {
  struct Case {
    bool dead_end;
    int not_yet, fires;
  };
  // Silence ends at time 1; command timeout 5, unambiguous 2.
  const Case cases[] = {{false, 5, 6}, {true, 2, 3}};
  // The firm-up comes once the time since the silence ended reaches the timeout. With 5 that is 6
  // - 1 = 5 but not 5 - 1 = 4; at the dead end with 2 it is 3 - 1 = 2 but not 2 - 1 = 1.
  for (const Case& c : cases) {
    Host host;
    ViteCore core(nullptr, 5, 2);
    core.load_vocab(host.share, Built(FirmUpGraph(c.dead_end)));
    host.arena.mark();
    core.start_utterance(1);
    const float f0[] = {0.0f, -100.0f};
    host.share.best = kNoScore;
    EXPECT_EQ(core.AdvanceFrame(f0, 0), 0);
    const int active = core.active_count();
    EXPECT_EQ(core.silence_firmup(c.not_yet), 0) << c.dead_end;
    EXPECT_EQ(core.silence_firmup(c.fires), 1) << c.dead_end;
    // Without scores AdvanceFrame only answers the firm-up question for the given time. The tokens
    // stay as they were, which the unchanged active count confirms below.
    EXPECT_EQ(core.AdvanceFrame(nullptr, c.not_yet), 0);
    EXPECT_EQ(core.AdvanceFrame(nullptr, c.fires), 1);
    EXPECT_EQ(core.active_count(), active);
    host.arena.release();
  }
}

TEST(ViteCore, TheFramesOwnFirmUpWaitsForAPause) {
  struct Case {
    int timeout;
    int after_silence, after_word;
  };
  // The silence ends at time 1, the word at time 2. Once the word ended the
  // path is speaking, not pausing: a word after the silence never firms the
  // utterance up within the frame, however long after the silence it ends.
  const Case cases[] = {{0, 1, 0}, {1, 0, 0}};
  for (const Case& c : cases) {
    Host host;
    // Both timeouts get one value, so the result does not depend on which of them applies.
    ViteCore core(nullptr, c.timeout, c.timeout);
    core.load_vocab(host.share, Built(FirmUpGraph(false)));
    host.arena.mark();
    core.start_utterance(1);
    const float silence[] = {0.0f, -100.0f};
    const float word[] = {-100.0f, 0.0f};
    host.share.best = kNoScore;
    // The silence ends at time 1, in this very frame, so it has lasted 0: enough for a timeout of
    // 0, too short for 1.
    EXPECT_EQ(core.AdvanceFrame(silence, 0), c.after_silence) << c.timeout;
    host.share.best = kNoScore;
    EXPECT_EQ(core.AdvanceFrame(word, 1), c.after_word) << c.timeout;
    // Offered at the word's end, the path's last silence is long enough.
    EXPECT_EQ(core.silence_firmup(2), 1) << c.timeout;
    host.arena.release();
  }
}

// Three frames of WORD, then a long silence: the frame's own firm-up fires
// once the silence has lasted the timeout since the word ended (time 3),
// whatever silence record the frame's best word end is.
TEST(ViteCore, SilenceAfterSpeechFirmsUpOnceItLastsTheTimeout) {
  struct Case {
    bool dead_end;
    int command, unambig;
    int fires_at;  // first frame whose advance asks for the firm-up
  };
  const Case cases[] = {{false, 5, 5, 7}, {false, 5, 2, 7}, {true, 5, 2, 4}, {true, 9, 9, 11}};
  // Frame t ends at time t + 1 and the word ended at time 3. A timeout of 5 is met in frame 7, as
  // 8 - 3 = 5, and one of 2 in frame 4, as 5 - 3 = 2. The second case still waits for 5, because
  // its silence is not a dead end and the shorter timeout does not count.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dead end " << c.dead_end << ", timeouts " << c.command
                                      << "/" << c.unambig);
    Host host;
    ViteCore core(nullptr, c.command, c.unambig);
    core.load_vocab(host.share, Built(vitdec_graphs::WordThenSilence(c.dead_end)));
    host.arena.mark();
    core.start_utterance(1);
    const float word[] = {0.0f, -100.0f};
    const float silence[] = {-100.0f, 0.0f};
    int fired = -1;
    // The limit on frames ends the loop when the firm-up never comes; fired then stays at -1 and
    // the check fails.
    for (int t = 0; t < 63 && fired < 0; ++t) {
      host.share.best = kNoScore;
      if (core.AdvanceFrame(t < 3 ? word : silence, t) == 1) fired = t;
    }
    EXPECT_EQ(fired, c.fires_at);
    host.arena.release();
  }
}

TEST(ViteCore, NoSilenceOnThePathNeverFirmsUp) {
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(Loop()));
  host.arena.mark();
  core.start_utterance(1);
  // Silence at -5 is inside the beam of 6, so its token survives beside A's. Even with timeouts of
  // 0 it must not fire, since the best path holds only A.
  const float f[] = {0.0f, -5.0f, -5.0f};
  host.share.best = kNoScore;
  EXPECT_EQ(core.AdvanceFrame(f, 0), 0);
  EXPECT_EQ(core.silence_firmup(1000), 0);
  host.arena.release();
}

// A's word end reaches null 2 at -1; the null arcs after it (2 -> 3 -> 4
// at -22, 2 -> 4 at -31) lie below the frame's threshold of -7 and are
// propagated afterwards with the lattice variant and no threshold.
GraphBuilder NullChain() {
  GraphBuilder b(1, 4);
  b.Start(1);
  b.Arc(1, 0, 0.0f, 0);
  b.Arc(0, 2, 0.0f, 0);
  // The arcs out of null 2 stand in this order on purpose: the direct way reaches 4 first with -1
  // - 30 = -31, and the way through 3 then raises it to -1 - 20 - 1 = -22.
  b.Arc(2, 3, -20.0f, 4);
  b.Arc(2, 4, -30.0f, 2);
  b.Arc(3, 4, -1.0f, 1);
  b.Final(4, 0.0f);
  b.Lexicon(Lexicon());
  return b;
}

TEST(ViteCore, LatticeNullPropagationRecordsEveryNullArc) {
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(NullChain()));
  host.arena.mark();
  core.start_utterance(1);
  const float f0[] = {-1.0f};
  host.share.best = kNoScore;
  core.AdvanceFrame(f0, 0);
  // Only state 0 and null 2 are active, both at -1. The next null arc would give -21, below the
  // threshold of -1 - 6 = -7.
  ASSERT_EQ(core.active_count(), 2);
  core.PropagateNulls_lattice(kNoScore, -1);  // no frame: nothing
  ASSERT_EQ(core.active_count(), 2);
  ASSERT_EQ(core.trace_records(), 1);

  core.PropagateNulls_lattice(kNoScore, 0);
  // The tokens PropagateNulls would give: 3 at -21, 4 raised to -22 via 3.
  ASSERT_EQ(core.active_count(), 4);
  EXPECT_EQ(core.emitting_count(), 1);
  const uint32_t states[] = {0, 2, 3, 4};
  const float scores[] = {-1.0f, -1.0f, -21.0f, -22.0f};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(core.active_state(i) & vitdec::kDestMask, states[i]) << i;
    EXPECT_FLOAT_EQ(core.active_score(i), scores[i]) << i;
  }
  // Time 1 keeps A's word end first, then one record per arc taken, each
  // chained to the record of the token it left.
  vitdec::TraceRecordContainer& c = core.container();
  ASSERT_EQ(c.get_max_time(), 1);
  std::vector<vitdec::TraceBackStruct*> recs;
  for (auto it = c.begin(1); it != c.end(1); ++it) recs.push_back(&*it);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(core.trace_records(), 4);
  struct Want {
    int32_t lexeme, state;
    float score;
    int prev;  // index in recs, -1: the sentinel
  };
  const Want want[] = {{0, 2, -1.0f, -1}, {4, 3, -21.0f, 0}, {2, 4, -31.0f, 0}, {1, 4, -22.0f, 1}};
  // The arc that loses at state 4 keeps its record too, at -31 beside -22, so the lattice can
  // offer both ways. Token 4 itself must point at the better record, the last one.
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(recs[k]->lexeme, want[k].lexeme) << k;
    EXPECT_EQ(recs[k]->state, want[k].state) << k;
    EXPECT_EQ(recs[k]->time, 1) << k;
    EXPECT_FLOAT_EQ(recs[k]->score, want[k].score) << k;
    if (want[k].prev < 0) {
      ASSERT_NE(recs[k]->prev, nullptr);
      EXPECT_EQ(recs[k]->prev->lexeme, -1) << k;
    } else {
      EXPECT_EQ(recs[k]->prev, recs[static_cast<size_t>(want[k].prev)]) << k;
    }
  }
  // Every null token points at its best record in the frame's one block.
  EXPECT_EQ(core.active_trace(1), recs[0]);
  EXPECT_EQ(core.active_trace(2), recs[1]);
  EXPECT_EQ(core.active_trace(3), recs[3]);
  // The vmap belongs to the host and outlives the call, so propagation has to leave it without
  // pages or entries.
  EXPECT_EQ(host.vmap.pages_in_use(), 0);
  for (int32_t s = 0; s < 5; ++s) EXPECT_EQ(host.vmap.get(s), 0u) << s;

  core.compute_lattice(0);  // records of one time chain to each other only
  core.finish_utterance();
  host.arena.release();
  EXPECT_FLOAT_EQ(core.res_scores[0], -22.0f);
  // The best path runs back through the null records, from B over <epsilon> to A, so the lexemes
  // of null arcs appear in the result.
  EXPECT_EQ(EntryIds(core, 0), (std::vector<int32_t>{0, 4, 1}));

  // Without lattice and with a beam that lets the null arcs through: the
  // same score, with only the word end on the path.
  Keys keys("ViteCore.generate_lattice = 0\nViteCore.nbest_size = 0\nViteCore.max_beam_size = 100\n");
  Host plain_host;
  ViteCore plain(keys.get(), 0, 0);
  plain.load_vocab(plain_host.share, Built(NullChain()));
  // A beam of 100 puts the threshold at -101, so both null arcs are followed within the frame.
  // They leave no records here, which is why the path shows A alone.
  Decode(plain, plain_host, {{-1.0f}}, false);
  EXPECT_FLOAT_EQ(plain.res_scores[0], -22.0f);
  EXPECT_EQ(EntryIds(plain, 0), std::vector<int32_t>{0});
}

// ---- oracle ----

// Random grammar: null layers where null arcs go from one layer to the next,
// word ends land in layer 0, emitting chains of 1-3 states with one label
// each; scored against a full dynamic programme.
struct RandomGraph {
  // Only a placeholder: the real builder is made once the numbers of states are known.
  GraphBuilder builder{0, 1};
  int E = 0, N = 0, start = 0;
  struct A {
    int from, to;
    float cost;
    int label;
  };
  // Arcs and finals are also kept as plain data, so that Exhaustive can score the graph without
  // going through the core's own tables.
  std::vector<A> arcs;
  std::vector<std::pair<int, float>> finals;
};

RandomGraph MakeRandom(std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Costs lie between -2 and 0, so no loop in the graph can raise a score.
  auto cost = [&rng] { return -std::uniform_real_distribution<float>(0.0f, 2.0f)(rng); };
  RandomGraph g;
  const int layers = pick(1, 3);
  std::vector<std::vector<int>> layer(static_cast<size_t>(layers));
  int nulls = 0;
  for (auto& l : layer) {
    const int n = pick(1, 3);
    for (int i = 0; i < n; ++i) l.push_back(nulls++);
  }
  const int chains = pick(1, 5);
  std::vector<std::vector<int>> chain;
  int emitting = 0;
  for (int c = 0; c < chains; ++c) {
    std::vector<int> states;
    for (int k = pick(1, 3); k > 0; --k) states.push_back(emitting++);
    chain.push_back(states);
  }
  g.E = emitting;
  g.N = nulls;
  // Null states are numbered after the emitting ones, so a null number can become a state only
  // once all chains are made and g.E is fixed.
  auto null_state = [&g](int k) { return g.E + k; };
  g.start = null_state(layer[0][0]);
  for (int li = 0; li + 1 < layers; ++li) {
    for (int from : layer[static_cast<size_t>(li)]) {
      for (int to : layer[static_cast<size_t>(li) + 1]) {
        // About two in three of the possible arcs are made, and only from one layer to the next.
        // Null arcs thus form no cycle, and following them comes to an end.
        if (pick(0, 2) != 0) g.arcs.push_back({null_state(from), null_state(to), cost(), 5});
      }
    }
  }
  for (const auto& states : chain) {
    // One or two null states enter the chain, all with the chain's label.
    const int first = states.front();
    const int l = pick(0, layers - 1);
    const auto& ll = layer[static_cast<size_t>(l)];
    // The label is the number of the state entered, so each emitting state reads a score of its
    // own. Arcs into the same state must agree on the label, because Exhaustive keeps one per
    // state for the repeats.
    g.arcs.push_back({null_state(ll[static_cast<size_t>(pick(0, static_cast<int>(ll.size()) - 1))]),
                      first, cost(), first});
    // Half of the chains get a second way in. It may leave from the same null state as the first,
    // which also tests parallel arcs with different costs.
    if (pick(0, 1) == 1) {
      const auto& l2 = layer[static_cast<size_t>(pick(0, layers - 1))];
      g.arcs.push_back(
          {null_state(l2[static_cast<size_t>(pick(0, static_cast<int>(l2.size()) - 1))]), first,
           cost(), first});
    }
    for (size_t k = 1; k < states.size(); ++k)
      g.arcs.push_back({states[k - 1], states[k], cost(), states[k]});
    const auto& l0 = layer[0];
    // Word ends land in the first layer, from which the null arcs lead on to the later ones. The
    // label here is a lexeme, one of the words or silence.
    g.arcs.push_back({states.back(), null_state(l0[static_cast<size_t>(pick(0, static_cast<int>(l0.size()) - 1))]),
                      cost(), pick(0, 3)});
  }
  // The last null state is always final, so the graph has at least one final state. It may still
  // be out of reach, and then no path is complete.
  for (int k = 0; k < nulls; ++k) {
    if (pick(0, 1) == 1 || k == nulls - 1) g.finals.push_back({null_state(k), cost()});
  }
  g.builder = GraphBuilder(g.E, g.N);
  g.builder.Start(g.start);
  for (const auto& a : g.arcs) g.builder.Arc(a.from, a.to, a.cost, a.label);
  for (const auto& f : g.finals) g.builder.Final(f.first, f.second);
  g.builder.Lexicon(Lexicon());
  return g;
}

// Best complete score by dynamic programming over all states, no pruning;
// null closure relaxed until nothing changes.
float Exhaustive(const RandomGraph& g, const Frames& frames) {
  const float none = -std::numeric_limits<float>::infinity();
  const int states = g.E + g.N;
  std::vector<float> tok(static_cast<size_t>(states), none);
  std::vector<int> label(static_cast<size_t>(states), 0);
  // A state that repeats has no arc to take a label from, so the label is looked up here from the
  // arcs that enter it.
  for (const auto& a : g.arcs) {
    if (a.to < g.E) label[static_cast<size_t>(a.to)] = a.label;
  }
  auto close_nulls = [&](std::vector<float>& v) {
    // One pass may use a state before a later arc raises it, so passes repeat until one changes
    // nothing. This ends because null arcs have no cycle.
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& a : g.arcs) {
        if (a.from >= g.E && a.to >= g.E && v[a.from] != none && v[a.from] + a.cost > v[a.to]) {
          v[a.to] = v[a.from] + a.cost;
          changed = true;
        }
      }
    }
  };
  tok[static_cast<size_t>(g.start)] = 0.0f;
  // Null states reachable from the start must hold their scores before the first frame, as chains
  // may be entered from them.
  close_nulls(tok);
  for (const auto& f : frames) {
    std::vector<float> next(static_cast<size_t>(states), none);
    // A repeat adds the frame's score but no arc cost.
    for (int s = 0; s < g.E; ++s) {
      if (tok[s] != none) next[s] = std::max(next[s], tok[s] + f[label[s]]);
    }
    for (const auto& a : g.arcs) {
      if (a.to < g.E && tok[a.from] != none)
        next[a.to] = std::max(next[a.to], tok[a.from] + a.cost + f[a.label]);
    }
    // Word ends leave from the scores of this frame, not the last, and take no time of their own.
    // They have to come after the emitting step and before the null closure, which carries them on
    // to the later layers.
    for (const auto& a : g.arcs) {
      if (a.from < g.E && a.to >= g.E && next[a.from] != none)
        next[a.to] = std::max(next[a.to], next[a.from] + a.cost);
    }
    close_nulls(next);
    tok = next;
  }
  float best = none;
  // Only final states count. If none holds a token, the result stays at minus infinity.
  for (const auto& fin : g.finals) {
    if (tok[fin.first] != none) best = std::max(best, tok[fin.first] + fin.second);
  }
  return best;
}

TEST(ViteCore, UnlimitedSearchMatchesExhaustiveSearch) {
  std::mt19937 rng(53);
  // Beams and limit are too wide to cut anything at these scores, so the search has to find the
  // true best path. The fixed seed repeats the same graphs on each run.
  Keys keys("ViteCore.max_beam_size = 100000\nViteCore.max_active_states = 100000\n"
            "ViteCore.lattice_beam = 100000\n");
  int compared = 0;
  for (int trial = 0; trial < 200; ++trial) {
    RandomGraph g = MakeRandom(rng);
    Host host;
    ViteCore core(keys.get(), 0, 0);
    core.load_vocab(host.share, Built(g.builder));
    Frames frames(static_cast<size_t>(std::uniform_int_distribution<int>(1, 8)(rng)));
    for (auto& f : frames) {
      f.resize(static_cast<size_t>(core.score_count()));
      for (auto& x : f) x = -std::uniform_real_distribution<float>(0.0f, 4.0f)(rng);
    }
    Decode(core, host, frames);
    const float want = Exhaustive(g, frames);
    ASSERT_GE(core.res_scores.size(), 1) << trial;
    // No complete path exists, and the core says so with kNoScore rather than infinity.
    if (std::isinf(want)) {
      EXPECT_EQ(core.res_scores[0], kNoScore) << trial;
      continue;
    }
    ++compared;
    EXPECT_NEAR(core.res_scores[0], want, 1e-4) << trial;
    // The traceback's last record carries the best score before the final cost.
    ASSERT_GT(core.tb_scores.size(), 0) << trial;
  }
  // Cases without a complete path are not compared, so this makes sure that enough real
  // comparisons took place.
  EXPECT_GT(compared, 100);
}

// The same graphs with the lattice on, and the lattice variant of null
// propagation after every frame: it finds nothing left to raise, records
// every null arc of the frame's null tokens, and the best path stays the
// one found without lattice.
TEST(ViteCore, LatticeOnOrOffFindsOneBestPath) {
  std::mt19937 rng(5353);
  const std::string wide =
      "ViteCore.max_beam_size = 100000\nViteCore.max_active_states = 100000\n"
      "ViteCore.lattice_beam = 100000\n";
  Keys on_keys(wide);
  Keys off_keys(wide + "ViteCore.generate_lattice = 0\nViteCore.nbest_size = 0\n");
  int compared = 0;
  for (int trial = 0; trial < 200; ++trial) {
    RandomGraph g = MakeRandom(rng);
    // Each core gets a host of its own, so the two runs share neither the best score nor the
    // arena.
    Host off_host;
    ViteCore off(off_keys.get(), 0, 0);
    off.load_vocab(off_host.share, Built(g.builder));
    Host host;
    ViteCore on(on_keys.get(), 0, 0);
    on.load_vocab(host.share, Built(g.builder));
    Frames frames(static_cast<size_t>(std::uniform_int_distribution<int>(1, 8)(rng)));
    for (auto& f : frames) {
      f.resize(static_cast<size_t>(on.score_count()));
      for (auto& x : f) x = -std::uniform_real_distribution<float>(0.0f, 4.0f)(rng);
    }
    Decode(off, off_host, frames, false);

    const vitdec::ArcGraph& graph = *on.graph();
    // The utterance is stepped by hand because the lattice variant has to run after each frame,
    // before the next one starts.
    host.arena.mark();
    on.start_utterance(-1);
    for (size_t t = 0; t < frames.size(); ++t) {
      host.share.best = kNoScore;
      on.AdvanceFrame(frames[t].data(), static_cast<int>(t));
      const uint32_t time = static_cast<uint32_t>(t) + 1;
      // The number of word-end records the frame has already filed. The records for null arcs are
      // expected right behind them.
      const int32_t kept = on.frame_counts[time];
      std::vector<std::pair<uint32_t, float>> before;
      for (int32_t i = 0; i < on.active_count(); ++i)
        before.push_back({on.active_state(i), on.active_score(i)});
      on.PropagateNulls_lattice(kNoScore, static_cast<long>(t));
      // AdvanceFrame has already followed the null arcs with nothing cut, so this call may add
      // records but must not add, reorder or raise a token.
      ASSERT_EQ(on.active_count(), static_cast<int32_t>(before.size())) << trial;
      for (int32_t i = 0; i < on.active_count(); ++i) {
        EXPECT_EQ(on.active_state(i), before[static_cast<size_t>(i)].first) << trial;
        EXPECT_EQ(on.active_score(i), before[static_cast<size_t>(i)].second) << trial;
      }
      // One record per null arc of each null token, in token and arc order.
      const vitdec::TraceBackStruct* rec = on.frame_blocks[time] + kept;
      int32_t added = 0;
      for (int32_t i = on.emitting_count(); i < on.active_count(); ++i) {
        const int32_t s = static_cast<int32_t>(on.active_state(i) & vitdec::kDestMask);
        for (int32_t a = graph.arc_begin_table[s]; a < graph.arc_begin_table[s + 1]; ++a) {
          const vitdec::ArcGraphArc& arc = graph.arc_table[a];
          // Arcs into emitting states belong to the next frame and leave no record here.
          if (arc.destination() < graph.nstates) continue;
          ASSERT_LT(added, on.frame_counts[time] - kept) << trial;
          EXPECT_EQ(rec->lexeme, arc.label) << trial;
          EXPECT_EQ(rec->state, arc.destination()) << trial;
          EXPECT_EQ(rec->time, static_cast<int32_t>(time)) << trial;
          // Equality is exact on purpose: the record holds the very sum of arc cost and token
          // score, even when that arc is not the best way into its state.
          EXPECT_EQ(rec->score, arc.cost + on.active_score(i)) << trial;
          EXPECT_EQ(rec->prev, on.active_trace(i)) << trial;
          ++rec;
          ++added;
        }
      }
      EXPECT_EQ(on.frame_counts[time], kept + added) << trial;
    }
    on.compute_lattice(0);
    on.nbest_det(100);
    on.finish_utterance();
    on.dump_nbest();
    host.arena.release();

    ASSERT_GE(on.res_scores.size(), 1) << trial;
    // Both runs add the same numbers along the same path, so scores are compared exactly. Only the
    // comparison with Exhaustive, which may add in another order, needs a tolerance.
    EXPECT_EQ(on.res_scores[0], off.res_scores[0]) << trial;
    ASSERT_EQ(on.res_bounds[1], off.res_bounds[1]) << trial;
    for (int32_t w = 0; w < off.res_bounds[1]; ++w) {
      EXPECT_EQ(on.res_words[w].word_id, off.res_words[w].word_id) << trial;
      EXPECT_EQ(on.res_words[w].end, off.res_words[w].end) << trial;
      EXPECT_EQ(on.res_words[w].score, off.res_words[w].score) << trial;
    }
    const float want = Exhaustive(g, frames);
    // The jump comes after the comparison of the two runs, so graphs without a complete path are
    // still checked with the lattice on and off.
    if (std::isinf(want)) continue;
    ++compared;
    EXPECT_NEAR(on.res_scores[0], want, 1e-4) << trial;
  }
  EXPECT_GT(compared, 100);
}

}  // namespace vite_core_test

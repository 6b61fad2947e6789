/*
 * Decodes tiny hand-made graphs with chosen frame scores and checks what comes out: trace records,
 * the word lattice, confidences and the N-best list. A test loads a graph, marks the arena, runs
 * the frames, then calls compute_lattice, nbest_det, finish_utterance and dump_nbest in that order
 * before it releases the arena. Tests that look into the lattice take these steps themselves; the
 * others use Decode. In the results, res_bounds delimits the entries: entry 0 is the best path as
 * lexeme numbers, silence included, and later entries are N-best hypotheses as word numbers.
 */
#include "vitdec/vite_core_lat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "vite_core_fixture.h"

namespace vite_core_lat_test {

using vitdec::GraphBuilder;
using vitdec::kNoScore;
using vitdec::ViteCore;
using vite_core_fixture::Built;
using vite_core_fixture::Decode;
using vite_core_fixture::EntryIds;
using vite_core_fixture::Frames;
using vite_core_fixture::Host;
using vite_core_fixture::Keys;

// Lexemes: 0 A(01), 1 A(02), 2 B, 3 C, 4 ~SIL, 5 <epsilon>.
std::string Lexicon() {
  vitdec::LexImageBuilder lex;
  lex.AddWord("A", {10, 11});
  lex.AddWord("B", {12});
  lex.AddWord("C", {13});
  lex.AddWord("~SIL", {14});
  lex.AddWord("<epsilon>", {15});
  return lex.Image();
}

// Null start n, null final n + 1; one emitting state i per lexeme of
// lexemes, label i, in the order given.
GraphBuilder Parallel(const std::vector<int32_t>& lexemes) {
  const int n = static_cast<int>(lexemes.size());
  GraphBuilder b(n, 2);
  b.Start(n);
  for (int i = 0; i < n; ++i) {
    // The label picks the column of the frame scores, so column i belongs to the i-th listed
    // lexeme. With {0, 4}, column 0 scores A and column 1 scores silence, between null states 2
    // and 3.
    b.Arc(n, i, 0.0f, i);
    b.Arc(i, n + 1, 0.0f, lexemes[static_cast<size_t>(i)]);
  }
  b.Final(n + 1, 0.0f);
  b.Lexicon(Lexicon());
  return b;
}

// A (label 0) from null 2 to null 3, then B (label 1) to final null 4.
GraphBuilder Sequence() {
  GraphBuilder b(2, 3);
  b.Start(2);
  // No arc loops on an emitting state, yet one such state can absorb many frames: nine for A with
  // the frames below. Staying in a state needs no arc in the graph.
  b.Arc(2, 0, 0.0f, 0);
  b.Arc(0, 3, 0.0f, 0);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(1, 4, 0.0f, 2);
  b.Final(4, 0.0f);
  b.Lexicon(Lexicon());
  return b;
}

// Frames 0-8 A at -1, frames 9-14 B at -2; the other word far out of beam.
Frames SequenceFrames() {
  Frames f;
  // A collects 9 * -1 = -9 and B 6 * -2 = -12. The -1000 makes the word change after the ninth
  // frame the one path that can compete.
  for (int t = 0; t < 9; ++t) f.push_back({-1.0f, -1000.0f});
  for (int t = 0; t < 6; ++t) f.push_back({-1000.0f, -2.0f});
  return f;
}

void RunFrames(ViteCore& core, Host& host, const Frames& frames) {
  // Opens the utterance and leaves it open, so the caller can inspect the lattice. The caller has
  // to finish the utterance and release this mark.
  host.arena.mark();
  core.start_utterance(-1);
  for (size_t t = 0; t < frames.size(); ++t) {
    // The shared best score is reset so that a frame starts without the best of the frame before
    // it.
    host.share.best = kNoScore;
    core.AdvanceFrame(frames[t].data(), static_cast<int>(t));
  }
}

TEST(TraceRecords, PronunciationsShareTheirWord) {
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(Parallel({0, 1})));
  vitdec::TraceRecordContainer& c = core.container();
  EXPECT_EQ(c.lexeme2word(0), c.lexeme2word(1));
  EXPECT_NE(c.lexeme2word(0), c.lexeme2word(2));
  EXPECT_STREQ(c.spelling_of_word(c.lexeme2word(1)), "A");
  EXPECT_STREQ(c.spelling_of_lexeme(0), "A(01)");
  EXPECT_STREQ(c.spelling_of_lexeme(1), "A(02)");
  EXPECT_EQ(c.lexeme2baseformid(0), 10);
  EXPECT_EQ(c.lexeme2baseformid(1), 11);
  EXPECT_TRUE(c.is_epsilon(5));
  EXPECT_FALSE(c.is_epsilon(4));
  // Silence is transparent without being epsilon. Numbers outside the lexicon are accepted too: -1
  // is not transparent, and 99 maps to word -1.
  EXPECT_TRUE(c.is_transparent(4));
  EXPECT_FALSE(c.is_transparent(-1));
  EXPECT_EQ(c.lexeme2word(99), -1);
}

// A word of two emitting states ends first at frame 1 (time 2).
TEST(TraceRecords, FramesWithoutWordEndsAreEmpty) {
  GraphBuilder b(2, 3);
  b.Start(2);
  b.Arc(2, 0, 0.0f, 0);
  // State 0 leads to state 1 and not to a null state, so no word can end after the first frame.
  // State 1 then ends B in null 3 and C in null 4 at the same time.
  b.Arc(0, 1, 0.0f, 1);
  b.Arc(1, 3, 0.0f, 2);
  b.Arc(1, 4, -0.5f, 3);
  b.Final(4, -1.0f);
  b.Lexicon(Lexicon());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  vitdec::TraceRecordContainer& c = core.container();
  EXPECT_EQ(c.get_max_time(), -1);
  EXPECT_TRUE(c.begin(0).null());
  RunFrames(core, host, {{-1.0f, -1.0f}, {-1.0f, -1.0f}});
  EXPECT_EQ(c.get_max_time(), 2);
  // A time without word ends gives a null iterator equal to its end, so a loop over it runs zero
  // times. Times past the last record or below zero give null as well.
  EXPECT_TRUE(c.begin(1).null());
  EXPECT_TRUE(c.begin(1) == c.end(1));
  EXPECT_TRUE(c.begin(7).null());
  EXPECT_TRUE(c.end(-1).null());
  int count = 0;
  for (auto it = c.begin(2); it != c.end(2); ++it) {
    ++count;
    EXPECT_EQ(it->time, 2);
    // Both words are the first of their path, so their predecessor is the start record, which
    // carries lexeme -1.
    EXPECT_EQ(it->prev->lexeme, -1);
    // Null 4 is final with cost -1. Null 3 is not final, which shows as kNoScore rather than as a
    // cost of 0.
    EXPECT_EQ(c.final_cost(it), it->state == 4 ? -1.0f : kNoScore);
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(core.trace_records(), 2);
  host.arena.release();
}

TEST(ViteCoreLat, LogAddition) {
  struct Case {
    float a, b, want;
  };
  // The sum is taken in base 10: 10^-1 + 10^-2 = 0.11 = 10^-1 * 1.1, hence -1 + log10(1.1). Across
  // a gap of 301 the larger value comes back unchanged, and -FLT_MAX behaves as probability zero.
  const Case cases[] = {
      {0.0f, 301.0f, 301.0f},
      {301.0f, 0.0f, 301.0f},
      {0.0f, 0.0f, static_cast<float>(std::log10(2.0))},
      {-1.0f, -2.0f, static_cast<float>(-1.0 + std::log10(1.1))},
      {-FLT_MAX, -5.0f, -5.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(vitdec::LatLogAdd(c.a, c.b), c.want) << c.a << " " << c.b;
}

// A at -1 and B at -2 per frame, two frames: both end in the final state.
TEST(ViteCoreLat, BeamDecidesWhichPathsStay) {
  struct Case {
    const char* keys;
    size_t arcs;
  };
  // Over two frames A totals -2 and B -4. A beam of 0 keeps the best path alone, while the default
  // beam is wide enough for the gap of 2.
  const Case cases[] = {{"ViteCore.lattice_beam = 0\n", 1}, {"", 2}};
  for (const Case& c : cases) {
    Keys keys(c.keys);
    Host host;
    ViteCore core(keys.get(), 0, 0);
    core.load_vocab(host.share, Built(Parallel({0, 2})));
    RunFrames(core, host, {{-1.0f, -2.0f}, {-1.0f, -2.0f}});
    core.compute_lattice(0);
    vitdec::ViteCoreLat& lat = *core.lattice();
    ASSERT_EQ(lat.arcs.size(), c.arcs) << c.keys;
    EXPECT_EQ(lat.arcs[0].lexeme, 0);
    EXPECT_EQ(lat.final_nodes.size(), 1u);
    // Both arcs leave the start node: its backward score log-adds them.
    const vitdec::LatticeStateScore& start = lat.nodes[static_cast<size_t>(lat.arcs.back().from)];
    EXPECT_EQ(start.c, 0);
    // The path totals -2 and -4 enter at half scale, as -1 and -2. Alone A gives -1; with B the
    // sum is 10^-1 + 10^-2, which is -1 + log10(1.1).
    const double want = c.arcs == 1 ? -1.0 : -1.0 + std::log10(1.1);
    EXPECT_NEAR(start.b, want, 1e-5) << c.keys;
    core.finish_utterance();
    host.arena.release();
  }
}

TEST(ViteCoreLat, ConfidencesFromFrameAgreement) {
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(Sequence()));
  RunFrames(core, host, SequenceFrames());
  EXPECT_EQ(core.count_usefull_traces(15), 2);
  core.compute_lattice(0);
  vitdec::ViteCoreLat& lat = *core.lattice();
  ASSERT_EQ(lat.arcs.size(), 2u);
  // A covers frames 0-9 (duration 10), B 10-15 (duration 6): D = 8.
  const double va = std::pow(10.0, -9.0 / 10.0);
  const double vb = std::pow(10.0, -12.0 / 6.0);
  ASSERT_EQ(lat.best_path_words.size(), 2u);
  const vitdec::vitCoreResStruct& a = lat.best_path_words[0];
  const vitdec::vitCoreResStruct& b = lat.best_path_words[1];
  EXPECT_EQ(a.start, 1);  // the first word sums from frame 1
  EXPECT_EQ(a.end, 9);
  EXPECT_EQ(b.start, 10);
  EXPECT_EQ(b.end, 15);
  EXPECT_FLOAT_EQ(a.score, -9.0f);
  EXPECT_FLOAT_EQ(b.score, -12.0f);
  EXPECT_STREQ(a.spelling, "A");
  // The frame sum covers frames 1 to 9 for A and 10 to 15 for B, hence the factors 9 and 6. A
  // comes to about 283 and B to 15, so these confidences are not percentages and may exceed 100.
  EXPECT_NEAR(a.confidence, 100.0 * 20.0 * 9.0 * va / 8.0, 1e-3);
  EXPECT_NEAR(b.confidence, 100.0 * 20.0 * 6.0 * vb / 8.0, 1e-3);
  ASSERT_EQ(lat.log_conf.size(), 2u);  // last word first
  // The logarithm is taken before the factor 100: for B it is log10(0.15), about -0.82.
  EXPECT_NEAR(lat.log_conf[0], std::log10(20.0 * 6.0 * vb / 8.0), 1e-5);
  core.nbest_det(100);
  core.finish_utterance();
  core.dump_nbest();
  host.arena.release();
  // Entry 0 owns words 0 and 1, so the N-best entry starts at index 2. That is why the words are
  // read at 2 and 3 below.
  ASSERT_EQ(core.res_bounds[1], 2);
  EXPECT_NEAR(core.res_words[0].confidence, a.confidence, 1e-3);
  EXPECT_NEAR(core.res_words[1].confidence, b.confidence, 1e-3);
  // The N-best entry: same words, first word from 0, word times at node times.
  ASSERT_EQ(core.res_bounds.size(), 3);
  const vitdec::vitCoreResStruct& na = core.res_words[2];
  const vitdec::vitCoreResStruct& nb = core.res_words[3];
  EXPECT_EQ(na.start, 0);
  EXPECT_EQ(na.end, 9);
  EXPECT_FLOAT_EQ(na.score, -9.0f);
  EXPECT_EQ(nb.start, 10);
  EXPECT_EQ(nb.end, 15);
  EXPECT_FLOAT_EQ(nb.score, -12.0f);
  EXPECT_EQ(nb.word_id, core.container().lexeme2word(2));
  EXPECT_STREQ(nb.spelling, "B");
  // The entry's score is the sum of its words, -9 - 12. As the sole hypothesis it receives the
  // whole confidence of 100.
  EXPECT_FLOAT_EQ(core.res_scores[1], -21.0f);
  EXPECT_FLOAT_EQ(core.res_confidences[1], 100.0f);
}

// The word ends in a non-final state; only an epsilon arc reaches the final.
TEST(ViteCoreLat, NoCompletePathKeepsConfidence100) {
  // Raises the search and lattice trace level for the length of the test, so that the message can
  // reach the capture.
  vite_core_fixture::SearchLevel level(1);
  fixtures::LogCapture cap;
  GraphBuilder b(1, 3);
  b.Start(1);
  b.Arc(1, 0, 0.0f, 0);
  b.Arc(0, 2, 0.0f, 0);
  b.Arc(2, 3, 0.0f, 5);
  b.Final(3, 0.0f);
  b.Lexicon(Lexicon());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  Decode(core, host, {{-1.0f}, {-1.0f}});
  EXPECT_TRUE(fixtures::Traced(cap, "ViteCore:compute_lattice: no complete path found"))
      << fixtures::Dump(cap);
  // With no word ending in a final state the lattice stays empty, and nbest_det has to cope with
  // that. The results still hold the best path, as their one entry, with its confidence left at
  // 100.
  EXPECT_TRUE(core.lattice()->arcs.empty());
  ASSERT_EQ(core.res_bounds.size(), 2);
  ASSERT_EQ(core.res_bounds[1], 1);
  EXPECT_EQ(core.res_words[0].confidence, 100.0f);
}

// A ends in null 4, B in null 5; both enter the one emitting state of C,
// where only the token from A survives. The forward-lexeme map adds C from 5.
TEST(ViteCoreLat, ForwardMapAddsTheMergedWord) {
  GraphBuilder b(3, 4);
  b.Start(3);
  b.Arc(3, 0, 0.0f, 0);
  b.Arc(0, 4, 0.0f, 0);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(1, 5, 0.0f, 2);
  b.Arc(4, 2, 0.0f, 2);
  b.Arc(5, 2, 0.0f, 2);
  b.Arc(2, 6, 0.0f, 3);
  b.Final(6, 0.0f);
  b.Lexicon(Lexicon());
  auto g = Built(b);
  // The map has to be built while the test still owns the graph, since load_vocab takes the graph
  // over.
  g->build_forward_lex_hash();
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, std::move(g));
  // A reaches null 4 with -1 and B null 5 with -1.5. Both then compete for the same state of C,
  // and the better token, from A, is the one that gets a trace record.
  RunFrames(core, host, {{-1.0f, -1.5f, -9.0f}, {-9.0f, -9.0f, -1.0f}});
  core.compute_lattice(0);
  vitdec::ViteCoreLat& lat = *core.lattice();
  // C from 4 (a record), C from 5 (the map), A and B from the start.
  ASSERT_EQ(lat.arcs.size(), 4u);
  int mapped = 0;
  for (const vitdec::LatticeArc& a : lat.arcs) {
    if (a.lexeme == 3 && lat.nodes[static_cast<size_t>(a.from)].c == 1) ++mapped;
  }
  // Counts both arcs of C, the one from the trace record and the one added through the map.
  EXPECT_EQ(mapped, 2);
  core.nbest_det(100);
  core.finish_utterance();
  core.dump_nbest();
  host.arena.release();
  auto word = [&core](long lexeme) {
    return static_cast<int32_t>(core.container().lexeme2word(lexeme));
  };
  ASSERT_EQ(core.res_bounds.size(), 4);
  EXPECT_EQ(EntryIds(core, 1), (std::vector<int32_t>{word(0), word(3)}));
  EXPECT_EQ(EntryIds(core, 2), (std::vector<int32_t>{word(2), word(3)}));
  // A then C scores -1 - 1 = -2. B then C scores -1.5 - 1 = -2.5, although the search itself never
  // finished that path.
  EXPECT_FLOAT_EQ(core.res_scores[1], -2.0f);
  EXPECT_FLOAT_EQ(core.res_scores[2], -2.5f);
}

TEST(ViteCoreNbest, SilenceOnlyPathIsNoEntry) {
  struct Case {
    float a;  // A's score per frame; silence scores -1
    std::vector<std::vector<int32_t>> entries;
  };
  Host probe_host;
  ViteCore probe(nullptr, 0, 0);
  // A separate core supplies A's word number, because the table of expected entries below is
  // written before the cores under test exist.
  probe.load_vocab(probe_host.share, Built(Parallel({0, 4})));
  const int32_t a_word = static_cast<int32_t>(probe.container().lexeme2word(0));
  // Silence wins both times with -2 and appears as lexeme 4 in entry 0. At -2 per frame A totals
  // -4 and becomes the one N-best entry; at -5 it totals -10 and drops out, and the silence path
  // does not take its place.
  const Case cases[] = {{-2.0f, {{4}, {a_word}}}, {-5.0f, {{4}}}};
  for (const Case& c : cases) {
    Host host;
    ViteCore core(nullptr, 0, 0);
    core.load_vocab(host.share, Built(Parallel({0, 4})));
    Decode(core, host, {{c.a, -1.0f}, {c.a, -1.0f}});
    ASSERT_EQ(static_cast<size_t>(core.res_bounds.size()), c.entries.size() + 1) << c.a;
    for (size_t e = 0; e < c.entries.size(); ++e)
      EXPECT_EQ(EntryIds(core, static_cast<int>(e)), c.entries[e]) << c.a;
  }
}

// Two pronunciations of A, silence looping after them: every path says "A".
TEST(ViteCoreNbest, VariantsMergeIntoOneEntry) {
  GraphBuilder b(3, 2);
  b.Start(3);
  b.Arc(3, 0, 0.0f, 0);
  b.Arc(0, 4, 0.0f, 0);
  b.Arc(3, 1, 0.0f, 1);
  b.Arc(1, 4, 0.0f, 1);
  // Null 4 is both the final state and the start of the silence loop, so a path may end right
  // after A or pass through silence first.
  b.Arc(4, 2, 0.0f, 2);
  b.Arc(2, 4, 0.0f, 4);
  b.Final(4, 0.0f);
  b.Lexicon(Lexicon());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  // Paths differ in pronunciation and in the frames given to silence. Once silence is dropped and
  // lexemes are mapped to words they all read the same, so one hypothesis remains beside the best
  // path and holds the full confidence.
  Decode(core, host, Frames(3, {-1.0f, -1.5f, -1.2f}));
  ASSERT_EQ(core.res_bounds.size(), 3);
  EXPECT_EQ(EntryIds(core, 1),
            std::vector<int32_t>{static_cast<int32_t>(core.container().lexeme2word(0))});
  EXPECT_FLOAT_EQ(core.res_confidences[1], 100.0f);
}

// Three words with distinct scores, one frame.
TEST(ViteCoreNbest, DepthAndOrder) {
  struct Case {
    int depth;
    int entries;
  };
  const Case cases[] = {{100, 3}, {2, 2}, {1, 1}};
  for (const Case& c : cases) {
    Host host;
    ViteCore core(nullptr, 0, 0);
    core.load_vocab(host.share, Built(Parallel({0, 2, 3})));
    RunFrames(core, host, {{-1.0f, -2.0f, -3.0f}});
    core.compute_lattice(0);
    core.nbest_det(c.depth);
    core.finish_utterance();
    core.dump_nbest();
    host.arena.release();
    // The 2 stands for the best path in entry 0 and for the closing bound: three hypotheses make
    // four entries and five bounds.
    ASSERT_EQ(core.res_bounds.size(), c.entries + 2) << c.depth;
    // The best path twice: as lexemes, then as word numbers.
    EXPECT_EQ(EntryIds(core, 0), std::vector<int32_t>{0});
    double sum = 0;
    for (int e = 1; e <= c.entries; ++e) {
      // The expected order follows the scores -1, -2 and -3: A, B, C. Lexeme 1 is skipped because
      // it is A's second pronunciation and not in this graph.
      const int32_t lexeme = e == 1 ? 0 : e == 2 ? 2 : 3;
      EXPECT_EQ(EntryIds(core, e), std::vector<int32_t>{static_cast<int32_t>(
                                       core.container().lexeme2word(lexeme))});
      EXPECT_FLOAT_EQ(core.res_scores[e], -static_cast<float>(e));
      const vitdec::vitCoreResStruct& w = core.res_words[core.res_bounds[e]];
      EXPECT_EQ(w.start, 0);
      EXPECT_EQ(w.end, 1);
      sum += core.res_confidences[e];
    }
    // The confidences are shared out among the hypotheses that are returned, so they add up to 100
    // even when the depth cuts the list short.
    EXPECT_NEAR(sum, 100.0, 1e-3);
  }
}

// A and B tie; B's token comes first, so the best path is B while the search
// yields A first. B moves to the front.
TEST(ViteCoreNbest, BestPathEntryMovesFirst) {
  GraphBuilder b(2, 2);
  b.Start(2);
  // The order of these two arcs is the point of the test: B is entered first and wins the tie.
  // Listing A first would make it the best path and leave nothing to move.
  b.Arc(2, 1, 0.0f, 1);
  b.Arc(2, 0, 0.0f, 0);
  b.Arc(0, 3, 0.0f, 0);
  b.Arc(1, 3, 0.0f, 2);
  b.Final(3, 0.0f);
  b.Lexicon(Lexicon());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  RunFrames(core, host, {{-1.0f, -1.0f}});
  core.compute_lattice(0);
  core.nbest_det(100);
  vitdec::ViteCoreLat& lat = *core.lattice();
  ASSERT_EQ(lat.results.size(), 2u);
  // The result's parent hypothesis carries the word, so the check goes one step back from
  // results[0].
  EXPECT_EQ(lat.hyps[static_cast<size_t>(lat.hyps[static_cast<size_t>(lat.results[0])].parent)].word,
            core.container().lexeme2word(2));
  core.finish_utterance();
  core.dump_nbest();
  host.arena.release();
  EXPECT_EQ(EntryIds(core, 0), std::vector<int32_t>{2});
  const int32_t b_word = static_cast<int32_t>(core.container().lexeme2word(2));
  const int32_t a_word = static_cast<int32_t>(core.container().lexeme2word(0));
  EXPECT_EQ(EntryIds(core, 1), std::vector<int32_t>{b_word});
  EXPECT_EQ(EntryIds(core, 2), std::vector<int32_t>{a_word});
  // Moving B to the front must not change its score: the two entries still tie, and their
  // confidences still share the 100.
  EXPECT_FLOAT_EQ(core.res_scores[2], core.res_scores[1]);
  EXPECT_NEAR(core.res_confidences[1] + core.res_confidences[2], 100.0, 1e-3);
}

// Silence, A, B and C, one frame each at -0.5, -1, -2 and -3.
TEST(ViteCoreNbest, WordScoresAreTheWordsOwn) {
  GraphBuilder b(4, 5);
  b.Start(4);
  b.Arc(4, 0, 0.0f, 0);
  b.Arc(0, 5, 0.0f, 4);
  b.Arc(5, 1, 0.0f, 1);
  b.Arc(1, 6, 0.0f, 0);
  b.Arc(6, 2, 0.0f, 2);
  b.Arc(2, 7, 0.0f, 2);
  b.Arc(7, 3, 0.0f, 3);
  b.Arc(3, 8, 0.0f, 3);
  b.Final(8, 0.0f);
  b.Lexicon(Lexicon());
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(b));
  Frames frames(4, std::vector<float>(4, -1000.0f));
  const float own[] = {-0.5f, -1.0f, -2.0f, -3.0f};
  // Frame t favours state t alone, so the path spends exactly one frame in each of the four
  // states.
  for (size_t t = 0; t < 4; ++t) frames[t][t] = own[t];
  Decode(core, host, frames);
  ASSERT_EQ(core.res_bounds.size(), 3);
  // The best path keeps silence as lexeme 4, while the N-best entry checked next has three words.
  EXPECT_EQ(EntryIds(core, 0), (std::vector<int32_t>{4, 0, 2, 3}));
  ASSERT_EQ(core.res_bounds[2] - core.res_bounds[1], 3);
  EXPECT_FLOAT_EQ(core.res_scores[1], -6.5f);
  // The leading silence counts with the first word; the words sum to the
  // entry's score.
  struct Want {
    long lexeme;
    int32_t start, end;
    float score;
  };
  // A takes the silence in: -0.5 - 1 = -1.5 over times 0 to 2. A later word starts one after the
  // end of the word before it, so B has 3 to 3 and C 4 to 4. The three scores add up to -6.5.
  const Want want[] = {{0, 0, 2, -1.5f}, {2, 3, 3, -2.0f}, {3, 4, 4, -3.0f}};
  float sum = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const vitdec::vitCoreResStruct& w = core.res_words[core.res_bounds[1] + k];
    EXPECT_EQ(w.word_id, core.container().lexeme2word(want[k].lexeme)) << k;
    EXPECT_EQ(w.start, want[k].start) << k;
    EXPECT_EQ(w.end, want[k].end) << k;
    EXPECT_FLOAT_EQ(w.score, want[k].score) << k;
    EXPECT_EQ(w.confidence, 100.0f) << k;
    sum += w.score;
  }
  EXPECT_FLOAT_EQ(sum, core.res_scores[1]);
}

TEST(ViteCore, TraceLinesAtEveryLevel) {
  // Level 3 lasts until the end of the test. The loop below looks for text from the frame search,
  // the traceback and the printed best path, so a whole utterance is decoded.
  vite_core_fixture::SearchLevel level(3);
  fixtures::LogCapture cap;
  Host host;
  ViteCore core(nullptr, 0, 0);
  core.load_vocab(host.share, Built(Sequence()));
  Decode(core, host, SequenceFrames());
  for (const char* line : {"Time: 3", "Best Null states", " trace: ", "Best path in utterance 1.",
                           "Number of traceback records", " 1>V2  B "}) {
    EXPECT_TRUE(fixtures::Traced(cap, line)) << line;
  }
}

}  // namespace vite_core_lat_test

/*
 * Feeds graph images to the reader over three routes, a stream, a mapped file and a block in
 * memory, and checks that they agree on what they accept, what they refuse and what they load.
 * Images come from writing a built graph; the rejection tests damage a copy and expect the same
 * error text from each route. Other tests check lookups, spellings, text listings and console
 * messages on graphs as built. The yes/no graph has emitting states 0 to 3 and null states 4 and
 * 5.
 */
#include "vitdec/arc_graph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "vitdec/vit_error.h"
#include "vitdec_graphs.h"

namespace arc_graph_test {

using namespace vitdec;
using namespace vitdec_graphs;

enum class Reader { kStream, kMapped, kMemory };
const Reader kReaders[] = {Reader::kStream, Reader::kMapped, Reader::kMemory};

const char* Name(Reader r) {
  return r == Reader::kStream ? "stream" : r == Reader::kMapped ? "mapped" : "memory";
}

// Loads image through one reader; the text of the failure, or "".
std::string Load(ArcGraph& g, const std::string& image, Reader how, const fixtures::TempDir& dir,
                 std::string* keep_alive) {
  try {
    if (how == Reader::kStream) {
      std::istringstream in(image);
      g.read(in);
    } else if (how == Reader::kMapped) {
      const std::string path = dir.file("graph.vit");
      if (!fixtures::WriteFile(path, image)) return "write failed";
      g.read(path.c_str(), 0);
    } else {
      *keep_alive = image;
      // The graph goes on pointing into the block it is given, so the copy lives in keep_alive,
      // which the caller must hold for as long as it reads the graph. The stream above may end
      // with this function because that reader fills the graph's own arrays.
      g.read(keep_alive->data(), 1, static_cast<uint32_t>(keep_alive->size()));
    }
  } catch (const VitError& e) {
    return e.what();
  }
  return "";
}

class VitGraphs : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the graphs go before the strings and the directory
  // that back them.
  fixtures::TempDir dir_;
  std::string memory_[3];
  ArcGraph graphs_[3];

  // Every reader must give up with the invalid-format text.
  void ExpectRejected(const std::string& image, const std::string& what) {
    for (Reader r : kReaders) {
      ArcGraph g;
      std::string keep;
      EXPECT_EQ(Load(g, image, r, dir_, &keep), kInvalidGraphText) << what << " via " << Name(r);
    }
  }
};

TEST_F(VitGraphs, AllReadersYieldTheBuiltGraph) {
  ArcGraph built;
  BuildYesNo(&built);
  const std::string image = Written(built);
  const Snapshot want = Snap(built);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Load(graphs_[i], image, kReaders[i], dir_, &memory_[i]), "") << Name(kReaders[i]);
    const Snapshot got = Snap(graphs_[i]);
    EXPECT_EQ(got.counts, want.counts);
    EXPECT_EQ(got.arc_dest, want.arc_dest);
    EXPECT_EQ(got.arc_cost, want.arc_cost);
    EXPECT_EQ(got.arc_label, want.arc_label);
    EXPECT_EQ(got.arc_begin, want.arc_begin);
    EXPECT_EQ(got.finals, want.finals);
    EXPECT_EQ(got.final_costs, want.final_costs);
    EXPECT_EQ(got.lexicon, want.lexicon);
    EXPECT_EQ(got.epsilon, 3);
  }
  // Only the stream reader fills the graph's own arrays.
  EXPECT_EQ(graphs_[0].arcs.getSize(), 8u);
  EXPECT_EQ(graphs_[1].arcs.getSize(), 0u);
  EXPECT_EQ(graphs_[2].arcs.array, nullptr);
  // The arcs follow 1024 bytes of header, seven counts and the arc section's own count word: 1024
  // + 28 + 4 = 1056. The in-memory graph points straight at them.
  EXPECT_EQ(reinterpret_cast<const char*>(graphs_[2].arc_table), memory_[2].data() + 1056);
}

TEST_F(VitGraphs, BuilderGroupsArcsAndFlagsWordEnds) {
  ArcGraph g;
  BuildYesNo(&g);
  EXPECT_EQ(g.start_state, 4);
  EXPECT_EQ(g.nlexemes, 4);
  EXPECT_EQ(g.flex_size, 12 + 8 * 2);
  const std::vector<int32_t> begin(g.arc_begin_table, g.arc_begin_table + 7);
  // There is one entry per state plus an end mark, so state s owns the arcs from begin[s] up to
  // begin[s + 1]: state 4 has arcs 4 to 6 and state 5 has arc 7.
  EXPECT_EQ(begin, (std::vector<int32_t>{0, 1, 2, 3, 4, 7, 8}));
  // 4 -> 0 -> 1 -> 5: only the arc into 1 (which ends a word) is flagged.
  EXPECT_EQ(g.arc_table[g.arc_begin_table[4]].dest, 0u);
  EXPECT_EQ(g.arc_table[g.arc_begin_table[0]].dest, kWordEndFlag | 1u);
  EXPECT_EQ(g.arc_table[g.arc_begin_table[4] + 1].dest, kWordEndFlag | 2u);
}

TEST_F(VitGraphs, AnyWrongMagicByteIsRejected) {
  ArcGraph built;
  BuildYesNo(&built);
  const std::string image = Written(built);
  for (int i = 0; i < 8; ++i) {
    std::string bad = image;
    // Flipping bit 0x20 only changes the case of a letter, 'V' to 'v', so the match has to be
    // exact.
    bad[i] ^= 0x20;
    ExpectRejected(bad, "byte " + std::to_string(i));
  }
  // The rest of the header line is free text to the check.
  std::string odd = image;
  odd[9] = 'x';
  for (Reader r : kReaders) {
    ArcGraph g;
    std::string keep;
    EXPECT_EQ(Load(g, odd, r, dir_, &keep), "") << Name(r);
  }
}

TEST_F(VitGraphs, DamagedImagesAreRejected) {
  ArcGraph built;
  BuildYesNo(&built);
  const std::string image = Written(built);
  const Layout l = LayoutOf(image);
  // The fixed offsets are counts: 1024 emitting states, 1028 null states, 1032 arcs, 1040 the
  // start state, 1044 lexemes and 1048 flex_size. Apart from the four cuts, the damage keeps the
  // image size and breaks a rule of the content. For example, arc_begin + 8 turns entry 2 from 2
  // into 5 while entry 3 is still 3, arc_begin + 24 makes the end mark 7 with eight arcs present,
  // and destination 6 is one past the last state.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"four bytes", [](std::string& s) { s.resize(4); }},
      {"header only", [](std::string& s) { s.resize(1024); }},
      {"cut in the arcs", [&](std::string& s) { s.resize(l.arcs + 20); }},
      {"cut in the lexicon", [](std::string& s) { s.resize(s.size() - 1); }},
      {"arc count word", [&](std::string& s) { PutWord(s, l.arcs - 4, 9); }},
      {"huge arc count", [](std::string& s) { PutWord(s, 1032, 0x7FFFFFF0); }},
      {"negative states", [](std::string& s) { PutWord(s, 1024, -1); }},
      {"no null state", [](std::string& s) { PutWord(s, 1028, 0); }},
      {"arc_begin descends", [&](std::string& s) { PutWord(s, l.arc_begin + 8, 5); }},
      {"arc_begin ends short", [&](std::string& s) { PutWord(s, l.arc_begin + 24, 7); }},
      {"destination out of range", [&](std::string& s) { PutWord(s, l.arcs, 6); }},
      {"emitting start", [](std::string& s) { PutWord(s, 1040, 0); }},
      {"emitting final", [&](std::string& s) { PutWord(s, l.finals, 2); }},
      {"flex_size", [](std::string& s) { PutWord(s, 1048, 12); }},
      {"flex range past M", [&](std::string& s) { PutWord(s, l.flex_count, 1); }},
      {"negative flex start", [&](std::string& s) { PutWord(s, l.flex_start, -1); }},
      {"lexeme count", [](std::string& s) { PutWord(s, 1044, 3); }},
      {"lexicon size word", [&](std::string& s) { PutWord(s, l.lexicon - 4, 1 << 20); }},
      {"lexicon total size", [&](std::string& s) { PutWord(s, l.lexicon + 8, 61); }},
      {"spellings count", [&](std::string& s) { PutWord(s, l.lexicon + 16, 2); }},
      {"externs count", [&](std::string& s) { PutWord(s, l.lexicon + 36, 1); }},
      {"lexeme table offset", [&](std::string& s) { PutWord(s, l.lexicon + 4, 1 << 16); }},
      {"spelling past the text", [&](std::string& s) { PutWord(s, l.lexicon + 60, 400); }},
      {"unterminated text", [&](std::string& s) { s[s.size() - 1] = 'x'; }},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps the damage from piling up, so a rejection belongs to the case
    // named.
    std::string bad = image;
    c.damage(bad);
    ExpectRejected(bad, c.what);
  }
}

TEST_F(VitGraphs, FinalsMustAscend) {
  GraphBuilder b(1, 3);
  b.Start(1);
  b.Final(2, 0);
  // State 2 is a valid null state, so the repeat alone makes the build fail: finals must rise
  // strictly.
  b.Final(2, 0);
  b.Lexicon(YesNoLexicon());
  ArcGraph g;
  EXPECT_THROW(b.Build(&g), VitError);
}

TEST_F(VitGraphs, IntegerCostImagesAreConverted) {
  ArcGraph built;
  BuildYesNo(&built);
  std::ostringstream out;
  testing::internal::CaptureStdout();
  built.write_raw_int(out);
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Load(graphs_[i], out.str(), kReaders[i], dir_, &memory_[i]), "") << Name(kReaders[i]);
    for (int32_t a = 0; a < built.narcs; ++a) {
      // Costs are stored as whole ten-thousandths, cut toward zero, so an arc cost may be off by
      // almost 1e-4. The final cost, -0.25, is exactly -2500 and gets the tighter bound.
      EXPECT_NEAR(graphs_[i].arc_table[a].cost, built.arc_table[a].cost, 1e-4) << a;
    }
    EXPECT_NEAR(graphs_[i].final_cost_table[0], -0.25f, 1e-6);
  }
  // The mapped and in-memory graphs hold converted copies of the costs.
  EXPECT_EQ(graphs_[2].arc_table, graphs_[2].arcs.array);
  EXPECT_EQ(reinterpret_cast<const char*>(graphs_[2].arc_begin_table),
            memory_[2].data() + LayoutOf(out.str()).arc_begin);
}

TEST_F(VitGraphs, UnalignedImageIsCopied) {
  ArcGraph built;
  BuildYesNo(&built);
  // The leading space puts the image one byte past the start of the string's buffer. With that
  // buffer aligned, the image's words miss the four-byte boundaries and its tables can't be used
  // in place.
  std::string block = " " + Written(built);
  ArcGraph g;
  g.read(block.data() + 1, 1, static_cast<uint32_t>(block.size() - 1));
  EXPECT_EQ(g.narcs, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g.arc_table) % 4, 0u);
  EXPECT_STREQ(g.spelling_of_lexeme(2), "NO(01)");
}

TEST_F(VitGraphs, InMemoryWithoutLengthIsRejected) {
  ArcGraph built;
  BuildYesNo(&built);
  const std::string image = Written(built);
  ArcGraph g;
  // Without a length the reader has no end to check the sections against, and it refuses the
  // block.
  EXPECT_THROW(g.read(image.data(), 1), VitError);
}

// A stream that cannot tell its position.
class OneWayBuffer : public std::stringbuf {
 public:
  explicit OneWayBuffer(const std::string& s) : std::stringbuf(s) {}

 protected:
  // tellg gets its answer from seekoff, and -1 is its failure value, so the reader can't learn the
  // image size ahead of reading.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return pos_type(-1);
  }
};

TEST_F(VitGraphs, StreamReaderTakesAnUnseekableStream) {
  ArcGraph built;
  BuildYesNo(&built);
  const std::string image = Written(built);
  {
    OneWayBuffer buffer(image);
    std::istream in(&buffer);
    ArcGraph g;
    g.read(in);
    EXPECT_EQ(Snap(g).arc_cost, Snap(built).arc_cost);
  }
  // With ten bytes gone and no position to ask for, the loss can only show up during the read
  // itself.
  OneWayBuffer cut(image.substr(0, image.size() - 10));
  std::istream in(&cut);
  ArcGraph g;
  EXPECT_THROW(g.read(in), VitError);
}

TEST_F(VitGraphs, UnmappableFileNamesPathAndReason) {
  ArcGraph g;
  const std::string path = dir_.file("missing.vit");
  try {
    g.read(path.c_str(), 0);
    FAIL() << "no exception";
  } catch (const VitError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to memory map graph " + path + ": open failed.\n");
  }
}

TEST_F(VitGraphs, VerboseStreamReadListsSizeAndFinals) {
  ArcGraph built;
  BuildYesNo(&built);
  std::istringstream in(Written(built));
  ArcGraph g;
  g.verbose = 1;
  testing::internal::CaptureStdout();
  g.read(in);
  const std::string lexicon_size = std::to_string(built.lexvocab->hdr->totalSize);
  // This listing shows the final cost as held, -0.250, whereas print_fsm shows it negated.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Vocab image size " + lexicon_size + "\nFinal states: \n5\t-0.250\n");
}

// Null states 10..34 of which 10, 20 and 30 are final.
ArcGraph* FinalsGraph(ArcGraph* g, std::vector<int32_t> finals) {
  GraphBuilder b(10, 25);
  b.Start(10);
  for (int32_t f : finals) b.Final(f, -1);
  b.Lexicon(YesNoLexicon());
  b.Build(g);
  return g;
}

TEST_F(VitGraphs, FindFinalState) {
  ArcGraph g;
  FinalsGraph(&g, {10, 20, 30});
  // The misses fall between finals, on the last null state 34, on an emitting state, and one step
  // outside the states at -1 and 35. The graphs with one final and with none cover the shortest
  // searches.
  const struct {
    int32_t state;
    int32_t index;
  } cases[] = {{10, 0},  {20, 1}, {30, 2},  {25, -1}, {11, -1},
               {34, -1}, {5, -1}, {-1, -1}, {35, -1}};
  for (const auto& c : cases) EXPECT_EQ(g.find_final_state(c.state), c.index) << c.state;
  ArcGraph one;
  FinalsGraph(&one, {17});
  EXPECT_EQ(one.find_final_state(17), 0);
  EXPECT_EQ(one.find_final_state(18), -1);
  ArcGraph none;
  FinalsGraph(&none, {});
  EXPECT_EQ(none.find_final_state(17), -1);
}

TEST_F(VitGraphs, EpsilonIsTheHighestMatchingLexeme) {
  // Each word has one pronunciation, so lexeme and word numbers agree. The match is by prefix:
  // "<epsilon>x" at 3 wins over "<epsilon>" at 1. Where nothing matches, as with "<epsilo",
  // epsilon is the lexeme count, 3, one past the last lexeme.
  struct Case {
    std::vector<std::string> words;
    int32_t epsilon;
  } cases[] = {
      {{"A", "<epsilon>", "B", "<epsilon>x"}, 3},
      {{"<epsilon>", "A"}, 0},
      {{"A", "<epsilo", "B"}, 3},
  };
  for (const Case& c : cases) {
    LexImageBuilder lex;
    for (const std::string& w : c.words) lex.AddWord(w, {1});
    GraphBuilder b(0, 1);
    b.Lexicon(lex.Image());
    ArcGraph g;
    b.Build(&g);
    EXPECT_EQ(g.epsilon, c.epsilon) << c.words[0];
  }
}

TEST_F(VitGraphs, SpellingOfLexeme) {
  LexImageBuilder lex;
  lex.AddWord("YES", {1, 2});
  lex.AddWord(std::string(300, 'W'), {3});
  GraphBuilder b(0, 1);
  b.Lexicon(lex.Image());
  ArcGraph g;
  b.Build(&g);
  // The lexicon has three lexemes and no epsilon word, so epsilon is the number just past them. It
  // still has a spelling, while 4 and -1 yield null and a message. The 300-letter word shows that
  // a long spelling isn't cut.
  ASSERT_EQ(g.epsilon, 3);
  EXPECT_STREQ(g.spelling_of_lexeme(0), "YES(01)");
  EXPECT_STREQ(g.spelling_of_lexeme(1), "YES(02)");
  EXPECT_EQ(std::string(g.spelling_of_lexeme(2)), std::string(300, 'W') + "(01)");
  EXPECT_STREQ(g.spelling_of_lexeme(3), "<epsilon>");
  testing::internal::CaptureStderr();
  EXPECT_EQ(g.spelling_of_lexeme(4), nullptr);
  EXPECT_EQ(g.spelling_of_lexeme(-1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Lexeme index out of range:4\nLexeme index out of range:-1\n");
}

TEST_F(VitGraphs, LexemeViewKeepsWordIndexAndRanges) {
  LexImageBuilder lex;
  lex.AddWord("A", {1, 2, 3});
  lex.AddWord("B", {4});
  lex.SetRemainder("tail");
  std::string image = lex.Image();
  // Bytes 44 and 48 hold the start and the length of the range, so 5 and 2 read back as 5 up to 7.
  PutWord(image, 44, 5);
  PutWord(image, 48, 2);
  auto view = LexVocabAPI::Open(image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_NE(view, nullptr);
  // Slot 0 is -1 and the later slots give each word's first lexeme: A takes 0 to 2, so B starts at
  // 3.
  EXPECT_EQ(std::vector<int32_t>(view->word_index.array,
                                 view->word_index.array + view->word_index.getSize()),
            (std::vector<int32_t>{-1, 0, 3}));
  EXPECT_EQ(view->range1_begin, 5);
  EXPECT_EQ(view->range1_end, 7);
  EXPECT_EQ(std::string(view->remainder, 4), "tail");
  EXPECT_STREQ(view->spelling(3), "B");
  EXPECT_EQ(LexVocabAPI::Open(image.data(), static_cast<uint32_t>(image.size() - 1)), nullptr);
}

TEST_F(VitGraphs, PrintFsmListsNullStatesFirst) {
  ArcGraph g;
  BuildYesNo(&g);
  char* text = nullptr;
  size_t length = 0;
  // The text and its length are only settled once the stream is closed or flushed, and the buffer
  // is the caller's to free.
  FILE* out = open_memstream(&text, &length);
  g.print_fsm(out);
  std::fclose(out);
  // Costs are printed negated. Arcs into emitting states show their label in brackets, arcs into
  // null states the lexeme's spelling, and the final state with its cost comes last.
  EXPECT_EQ(std::string(text, length),
            "4\t0\t[10]\t0.1000\n"
            "4\t2\t[12]\t0.0500\n"
            "4\t3\t[13]\t10.0000\n"
            "5\t4\t<epsilon>\t1.2500\n"
            "0\t1\t[11]\t0.2000\n"
            "1\t5\tYES(01)\t0.3000\n"
            "2\t5\tNO(01)\t0.5000\n"
            "3\t5\tYES(02)\t-0.5000\n"
            "5\t0.2500\n");
  std::free(text);
}

TEST_F(VitGraphs, TopologyCheckNamesBackwardNullArcs) {
  GraphBuilder b(0, 3);
  b.Start(0);
  b.Arc(0, 1, 0, 0);
  b.Arc(1, 2, 0, 0);
  b.Lexicon(YesNoLexicon());
  ArcGraph ordered;
  b.Build(&ordered);
  testing::internal::CaptureStderr();
  ordered.check_topology();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The same builder is built again with one more arc, which leads back to a lower null state. The
  // check reports this on stderr and doesn't throw.
  b.Arc(2, 0, 0, 0);
  ArcGraph looped;
  b.Build(&looped);
  testing::internal::CaptureStderr();
  looped.check_topology();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Null states not in topological order!\n");
}

TEST_F(VitGraphs, ArcAndFinalPositions) {
  ArcGraph g;
  BuildYesNo(&g);
  ArcGraphIterator* begin = g.ArcBegin(4);
  ArcGraphIterator* end = g.ArcEnd(4);
  EXPECT_EQ(begin->state, 4);
  EXPECT_EQ(begin->graph, &g);
  EXPECT_EQ(end->arc - begin->arc, 3);
  // A state number outside the graph gives a position whose arc is null, not a null position.
  EXPECT_EQ(g.ArcBegin(99)->arc, nullptr);
  EXPECT_EQ(g.FinalBegin().index, 0);
  EXPECT_EQ(g.FinalEnd().index, 1);
}

TEST_F(VitGraphs, OpenFailureAndMissingSpellingsAreReported) {
  std::fstream f;
  const std::string path = dir_.file("absent");
  testing::internal::CaptureStderr();
  // A failed open is reported on stderr and doesn't throw. In the same way, writing an empty graph
  // below prints a message and leaves the output untouched.
  ArcGraph::GETFILE(f, path.c_str(), std::ios::in | std::ios::binary);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open " + path + "\n");
  ArcGraph empty;
  std::ostringstream out;
  testing::internal::CaptureStderr();
  empty.write(out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ArcGraph::get_spellings not implemented in this codebase\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace arc_graph_test

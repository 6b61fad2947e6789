/*
 * Checks the graph writers by comparing the bytes they produce at computed offsets and by reading
 * the images back through the stream, mapped and in-memory routes. Quiet runs a writer with stdout
 * captured, so a test gets the image and, if it asks, the console text. The forward-lexeme table
 * must be built before a writer runs for its entries to reach the image. The float and integer
 * writers work out the table's size count from the table itself, while the swapping writer stores
 * the field as held.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "vitdec/arc_graph.h"
#include "vitdec_graphs.h"

namespace arc_graph_write_test {

using namespace vitdec;
using namespace vitdec_graphs;

// The yes/no graph with its forward-lexeme table built.
void BuildWithTable(ArcGraph* g) {
  BuildYesNo(g);
  g->build_forward_lex_hash();
}

// The member function pointer lets one wrapper serve the writers that take just a stream. *console
// is replaced, not appended to.
std::string Quiet(void (ArcGraph::*writer)(std::ostream&), ArcGraph& g,
                  std::string* console = nullptr) {
  std::ostringstream out;
  testing::internal::CaptureStdout();
  (g.*writer)(out);
  const std::string said = testing::internal::GetCapturedStdout();
  if (console != nullptr) *console = said;
  return out.str();
}

TEST(VitWriters, IntegerCostsTruncateTowardZero) {
  GraphBuilder b(3, 1);
  b.Start(3);
  const float costs[] = {-1.23456f, -0.00009f, 2.5f};
  for (int i = 0; i < 3; ++i) b.Arc(3, i, costs[i], i);
  b.Final(3, -1.23456f);
  b.Lexicon(YesNoLexicon());
  ArcGraph g;
  b.Build(&g);
  const std::string image = Quiet(&ArcGraph::write_raw_int, g);
  EXPECT_EQ(image.substr(0, 27), "VITIMAGE\ncost_format=int32\n");
  const Layout l = LayoutOf(image);
  // Costs are multiplied by 10000 and the fraction is dropped: -1.23456 gives -12345.6 and is
  // stored as -12345, where rounding would give -12346, and -0.9 becomes 0.
  const int32_t want[] = {-12345, 0, 25000};
  // An arc takes 12 bytes with the cost in its second word, hence the + 4.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WordAt(image, l.arcs + 12 * i + 4), want[i]) << i;
  EXPECT_EQ(WordAt(image, l.final_costs), -12345);
}

TEST(VitWriters, FloatWritersAndDumpAgree) {
  ArcGraph g;
  BuildWithTable(&g);
  std::string console;
  const std::string raw = Quiet(&ArcGraph::write_raw_float, g, &console);
  const std::string lexicon_size = std::to_string(g.lexvocab->hdr->totalSize);
  EXPECT_EQ(console,
            "ArcGraph: Writing float native order\nArcGraph: lexvocab size " + lexicon_size + "\n");
  EXPECT_EQ(raw.substr(0, 27), "VITIMAGE\ncost_format=float\n");
  // The header is filled with zeros up to byte 1024. The byte there is nonzero because the first
  // count, 4 emitting states, starts with its low byte on a little-endian machine.
  EXPECT_EQ(raw.find_first_not_of('\0', 27), 1024u);
  // write yields the same bytes as write_raw_float but prints nothing.
  EXPECT_EQ(Quiet(&ArcGraph::write, g, &console), raw);
  EXPECT_EQ(console, "");
  int32_t size = 0;
  g.verbose = 1;
  testing::internal::CaptureStderr();
  std::unique_ptr<char[]> block = g.dump_float(size);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Binary graph size " + std::to_string(raw.size()) + "\n");
  ASSERT_EQ(static_cast<size_t>(size), raw.size());
  EXPECT_EQ(std::string(block.get(), raw.size()), raw);
}

TEST(VitWriters, IntWriterNamesItsSections) {
  ArcGraph g;
  BuildWithTable(&g);
  std::string console;
  Quiet(&ArcGraph::write_raw_int, g, &console);
  EXPECT_EQ(console, "flarc_size " + std::to_string(g.nflex) + "\nArcGraph: lexvocab size " +
                         std::to_string(g.lexvocab->hdr->totalSize) + "\n");
}

TEST(VitWriters, EmptyForwardTableWritesSeventhCountFromNullStates) {
  ArcGraph g;
  BuildYesNo(&g);
  const std::string image = Written(g);
  // Two null states at 8 bytes each plus 12 give 28, even with no entries in the table.
  EXPECT_EQ(WordAt(image, 1048), 8 * 2 + 12);
  EXPECT_EQ(WordAt(image, LayoutOf(image).flex - 4), 0);
}

TEST(VitWriters, SwappedImageReversesEveryWord) {
  ArcGraph g;
  BuildWithTable(&g);
  const std::string native = Quiet(&ArcGraph::write_raw_int, g);
  const std::string swapped = Quiet(&ArcGraph::write_swap_int, g);
  ASSERT_EQ(swapped.size(), native.size());
  EXPECT_EQ(swapped.substr(0, 1024), native.substr(0, 1024));
  const uint64_t lexicon = LayoutOf(native).lexicon;
  // Only the words between the text header and the lexicon are reversed, the lexicon's size word
  // included; the two outer parts are compared unchanged.
  for (uint64_t at = 1024; at < lexicon; at += 4) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, native.data() + at, 4);
    std::memcpy(&b, swapped.data() + at, 4);
    // The seventh count is flex_size as held.
    if (at == 1048) a = static_cast<uint32_t>(g.flex_size);
    EXPECT_EQ(__builtin_bswap32(a), b) << at;
  }
  EXPECT_EQ(swapped.substr(lexicon), native.substr(lexicon));
}

// Written three ways, read back three ways: the same graph each time.
TEST(VitWriters, RoundTripThroughEveryReader) {
  ArcGraph g;
  BuildWithTable(&g);
  Snapshot want = Snap(g);
  // flex_size is left to the writers by the hash builder.
  EXPECT_EQ(g.flex_size, 12 + 8 * 2);
  // The table was built after flex_size was set, so a loaded graph holds the count worked out from
  // nflex and nnull, not the 28 still kept in g.
  want.counts[6] = 12 + 8 * (g.nflex + g.nnull);
  int32_t size = 0;
  std::unique_ptr<char[]> dumped = g.dump_float(size);
  struct Image {
    const char* name;
    std::string bytes;
    bool int_costs;
  } images[] = {
      {"write", Written(g), false},
      {"write_raw_int", Quiet(&ArcGraph::write_raw_int, g), true},
      {"dump_float", std::string(dumped.get(), static_cast<size_t>(size)), false},
  };
  fixtures::TempDir dir;
  for (Image& image : images) {
    const std::string path = dir.file(std::string(image.name) + ".vit");
    ASSERT_TRUE(fixtures::WriteFile(path, image.bytes));
    ArcGraph from_stream;
    ArcGraph mapped;
    ArcGraph in_memory;
    std::istringstream in(image.bytes);
    from_stream.read(in);
    mapped.read(path.c_str(), 0);
    in_memory.read(image.bytes.data(), 1, static_cast<uint32_t>(image.bytes.size()));
    for (ArcGraph* read : {&from_stream, &mapped, &in_memory}) {
      const Snapshot got = Snap(*read);
      EXPECT_EQ(got.counts, want.counts) << image.name;
      EXPECT_EQ(got.arc_dest, want.arc_dest) << image.name;
      EXPECT_EQ(got.arc_label, want.arc_label) << image.name;
      EXPECT_EQ(got.arc_begin, want.arc_begin) << image.name;
      EXPECT_EQ(got.finals, want.finals) << image.name;
      EXPECT_EQ(got.flex_packed, want.flex_packed) << image.name;
      EXPECT_EQ(got.flex_dest, want.flex_dest) << image.name;
      EXPECT_EQ(got.flex_count, want.flex_count) << image.name;
      EXPECT_EQ(got.flex_start, want.flex_start) << image.name;
      EXPECT_EQ(got.lexicon, want.lexicon) << image.name;
      ASSERT_EQ(got.arc_cost.size(), want.arc_cost.size());
      for (size_t i = 0; i < want.arc_cost.size(); ++i) {
        // Going through whole ten-thousandths may change a cost by almost 1e-4, while float images
        // must give back the exact value.
        if (image.int_costs) {
          EXPECT_NEAR(got.arc_cost[i], want.arc_cost[i], 1e-4) << image.name;
        } else {
          EXPECT_EQ(got.arc_cost[i], want.arc_cost[i]) << image.name;
        }
      }
      EXPECT_NEAR(got.final_costs[0], want.final_costs[0], 1e-4) << image.name;
      // A loaded graph writes the image it was read from.
      if (!image.int_costs) {
        // Integer images are left out because write stores float costs, so its output couldn't
        // equal them.
        EXPECT_EQ(Written(*read), image.bytes) << image.name;
      }
    }
  }
}

TEST(VitWriters, RawStoresAdvanceByFour) {
  char block[8];
  char* at = block;
  // write_raw moves the caller's pointer on by the four bytes it stores, so calls in a row fill a
  // block without gaps.
  ArcGraph::write_raw(at, static_cast<int32_t>(-7));
  ArcGraph::write_raw(at, 0.5f);
  EXPECT_EQ(at, block + 8);
  int32_t i;
  float f;
  std::memcpy(&i, block, 4);
  std::memcpy(&f, block + 4, 4);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(f, 0.5f);
}

}  // namespace arc_graph_write_test

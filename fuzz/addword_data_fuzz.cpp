// Add-word letter-to-sound data fuzz target: loads the letter-to-sound
// tables (AWP_Class::Read_Delayed) from arbitrary images, then turns
// arbitrary spellings into letter sequences. The input is a "PKG1" package
// (entries: tools/addword_fixture/addword_fuzz_seeds.h); each table is named
// by the description only when present and used in place. Whatever the
// bytes, the load either refuses the data or gives tables whose tree walks
// end inside their images and whose leaves, lists and acronym runs lie
// inside theirs.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "addword/awpclass.h"
#include "addword_fixture/addword_fuzz_seeds.h"
#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "fuzz_util.h"

namespace {

// The entry point writes a description naming the tables found in the package, opens it over the
// package's own bytes, and fills the builder's fields directly from the "set" entry. Read_Delayed
// then loads the tables. CheckTables and WalkTree recompute the bounds from the loaded images
// before a spelling is tried, so a bad offset is caught at the table that holds it.
Morvind g_log_holder;

using fuzz_util::Check;

// Upper limits only: std::min leaves smaller settings as they are, so the loader still meets them.
constexpr int kMaxMapSize = 600;
constexpr int kMaxOutputs = 4000;

// Built byte by byte, so p needs no alignment; the shifts are unsigned to keep the top byte out of
// signed overflow. FE FF FF FF gives -2.
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// Walks every root of a loaded tree with made-up answers, as the search's
// walks do, and checks that each walk ends at a leaf inside the
// probabilities.
void WalkTree(const AWP_Class& b, const uint8_t* image, int32_t size, const uint8_t* probs,
              int32_t prob_size) {
  // The image opens with one 4-byte root offset per symbol, so with a map of 30 no node may start
  // before byte 120.
  const int64_t roots = 4 * static_cast<int64_t>(b.map_size);
  for (int s = 0; s < b.map_size; ++s) {
    int32_t offset = Le32(image + 4 * s);
    int steps = 0;
    // A positive offset is a node; zero or less is a leaf, negated to give its place in the
    // probabilities.
    while (offset > 0) {
      // A node has two 4-byte child offsets, one byte at 8, and answer bits from byte 9 on.
      Check(offset >= roots && offset + 9 <= size);
      Check(image[offset + 8] <= 15);
      // Varies the answer by depth and symbol. Symbol 5 at step 2 gives 79, which is the lowest
      // bit of the tenth answer byte.
      const int v = (steps * 37 + s) % 256;
      Check(offset + 9 + v / 8 < size);
      const bool yes = (image[offset + 9 + v / 8] >> (7 - v % 8) & 1) != 0;
      // A set bit follows the first child, a clear bit the second.
      offset = Le32(image + offset + (yes ? 0 : 4));
      // Counts nodes at nine bytes each, so 900 bytes allow 100 steps; child offsets that form a
      // loop end here instead of running forever.
      Check(++steps <= size / 9);
    }
    // A leaf holds a 2-byte value for each output in the symbol's list: a leaf at -100 with five
    // outputs needs at least 110 bytes of probabilities.
    const int16_t* list = b.letter_output_lists[static_cast<std::size_t>(s)];
    Check(list != nullptr &&
          -static_cast<int64_t>(offset) + 2 * static_cast<int64_t>(list[0]) <= prob_size);
    Check(probs != nullptr);
  }
}

void CheckTables(const AWP_Class& b) {
  const int total = b.letter_output_count + b.acro_output_count;
  // Outputs are numbered from 1, and phones[0] is the length of the run that follows it.
  for (int k = 1; k <= total; ++k) {
    const unsigned char* phones = b.los.getLoPhones(k);
    Check(phones != nullptr &&
          phones + 1 + phones[0] <= b.letter_outputs_image + b.letter_outputs_size);
    // The searches look these up in the model's phone tables.
    for (int j = 1; j <= phones[0]; ++j) Check(phones[j] >= 1 && phones[j] < b.phone_count);
  }
  const int16_t* image_end = b.letter_output_image.data() + b.letter_output_image.size();
  for (int s = 0; s < b.map_size; ++s) {
    const int16_t* list = b.los.getLoList(static_cast<short>(s));
    Check(list != nullptr && list + 1 + list[0] <= image_end);
    for (int j = 1; j <= list[0]; ++j) Check(list[j] >= 1 && list[j] <= total);
    int i = b.acronym_offsets[s];
    // The run ends at a zero. The check comes before the step, so the next element read is still
    // inside the list.
    for (; b.acronym_list2[i] != 0; ++i) Check(i + 1 < b.acronym_list_length);
  }
  WalkTree(b, b.tree1_image, b.tree1_size, b.prob1_image, b.prob1_size);
  if (b.tree_count == 2) WalkTree(b, b.tree2_image, b.tree2_size, b.prob2_image, b.prob2_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  PackageReader package;
  if (package.Open(data, size) != kPackageOk) return 0;

  PackageEntry entry;
  addword_fixture::DataFuzzSettings settings;
  if (const int at = package.Find("set"); at > 0 && package.Entry(at, &entry))
    settings = addword_fixture::ParseDataFuzzSettings(entry.data, entry.length);
  const struct {
    const char* entry;
    const char* tag;
  } files[] = {
      {"lo", "Letter Outputs"},   {"lsq", "Lseq File"},       {"lol", "Letter Output List"},
      {"acr", "Acronym File"},    {"t1", "Tree1 Compressed"}, {"p1", "Prob1 Compressed"},
      {"t2", "Tree2 Compressed"}, {"p2", "Prob2 Compressed"}, {"big", "Bigrams"}};
  // An entry "lo" adds the line "Letter Outputs = [lo]", with tabs; an absent table gets no line.
  std::string text = "Phonetic Baseform Builder:\n";
  for (const auto& f : files)
    if (package.Find(f.entry) > 0) text += std::string("\t") + f.tag + "\t= [" + f.entry + "]\n";

  Resolve resolver("fuzz", 4, 30);
  auto image = std::make_unique<SharedFileImage>(static_cast<int>(size), data);
  if (resolver.open("addword.adw", std::move(image), static_cast<int>(text.size()), text.c_str()) !=
      0)
    return 0;

  // Declared after the resolver it points to, so it is destroyed first.
  AWP_Class b;
  b.resolver = &resolver;
  b.letter_output_count = std::min<int16_t>(settings.letter_outputs, kMaxOutputs);
  b.acro_output_count = std::min<int16_t>(settings.acronym_outputs, kMaxOutputs);
  b.map_size = std::min<int16_t>(settings.map_size, kMaxMapSize);
  b.tree_format = settings.tree_format;
  b.tree_count = settings.trees;
  b.bigrams_present = settings.bigrams != 0 ? 1 : 0;
  b.phone_count = settings.phone_count;
  // One bit per phone with room for index phone_count + 1: 40 phones take 6 bytes.
  b.bigram_row_bytes = (b.phone_count + 1) / 8 + 1;
  b.frontier_limit = 16;
  b.answer_limit = 8;
  b.stack_limit = b.stack_limit2 = 4;
  // Element 0 is the count of the separators after it, kept to eight at most.
  b.separators.assign(1, 0);
  for (std::size_t i = 0; i < settings.separators.size() && i < 8; ++i) {
    b.separators.push_back(static_cast<unsigned char>(settings.separators[i]));
    ++b.separators[0];
  }
  if (b.Read_Delayed() != 0) return 0;
  Check(b.loaded == 1);
  CheckTables(b);

  if (const int at = package.Find("spl"); at > 0 && package.Entry(at, &entry)) {
    const std::string all(reinterpret_cast<const char*>(entry.data), entry.length);
    std::size_t start = 0;
    // A last line without a newline ends at the entry's end; start then passes the size and stops
    // the loop.
    for (int n = 0; n < 64 && start < all.size(); ++n) {
      const std::size_t end = std::min(all.find('\n', start), all.size());
      const std::string spelling = all.substr(start, end - start);
      // Gives init_lseq an output buffer as long as the spelling.
      std::string cleaned = spelling;
      if (b.init_lseq(spelling.c_str(), cleaned.data()) == 0)
        Check(b.letter_count <= static_cast<int>(spelling.size()) &&
              cleaned.size() == spelling.size());
      // The same spelling without an output buffer; the letters must still index the map.
      if (b.init_lseq(spelling.c_str(), nullptr) == 0)
        for (int i = 0; i < b.letter_count; ++i)
          Check(b.letters[static_cast<std::size_t>(i)] < b.map_size);
      start = end + 1;
    }
  }
  return 0;
}

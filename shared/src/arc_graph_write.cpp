/*
 * Serializes an arc graph into one binary image: a text header, the table sizes, the arc,
 * final-state and forward-lexeme tables, then the lexicon block. One template does all the layout
 * work and pushes bytes into a sink, which is either an output stream or a memory block. The
 * stream writers differ only in cost format, byte order and messages. The in-memory variant
 * computes the image size beforehand, so its formula and the template's layout must change
 * together.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "vitdec/arc_graph.h"

namespace vitdec {

namespace {

constexpr uint32_t kImageHeaderBytes = 1024;

uint32_t Swapped(uint32_t v) { return __builtin_bswap32(v); }

// cost x 10000 toward zero, kept inside 32 bits.
int32_t IntegerCost(float cost) {
  // Truncation drops the fraction: -1.23456 becomes -12345.6 and then -12345. The NaN test comes
  // first because a NaN fails both range tests and would reach the cast, which is undefined for
  // it.
  const double scaled = std::trunc(static_cast<double>(cost) * 10000.0);
  if (std::isnan(scaled)) return 0;
  if (scaled <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (scaled >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(scaled);
}

class StreamSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  void Put(const void* bytes, size_t n) {
    out_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
  }

 private:
  std::ostream& out_;
};

// Has no end check: the block must be at least as long as everything WriteImage puts into it.
class BlockSink {
 public:
  explicit BlockSink(char* at) : at_(at) {}
  void Put(const void* bytes, size_t n) {
    std::memcpy(at_, bytes, n);
    at_ += n;
  }

 private:
  char* at_;
};

}  // namespace

template <class Sink>
void ArcGraph::WriteImage(Sink& sink, CostFormat format, bool swap, bool messages) {
  // If the lexicon is still absent after this call, nothing at all is written, not even the
  // header.
  if (lxsp.getSize() == 0) get_spellings();
  if (lexvocab == nullptr) return;
  const bool int_costs = format == CostFormat::kInt32;
  auto word = [&](uint32_t v) {
    if (swap) v = Swapped(v);
    sink.Put(&v, 4);
  };
  auto signed_word = [&](int32_t v) { word(static_cast<uint32_t>(v)); };
  auto cost = [&](float c) {
    uint32_t bits;
    if (int_costs) {
      bits = static_cast<uint32_t>(IntegerCost(c));
    } else {
      std::memcpy(&bits, &c, 4);
    }
    word(bits);
  };
  const int32_t states = nstates + nnull;
  const int32_t lex_bytes = lexvocab->hdr->totalSize;

  if (messages && !int_costs) std::printf("ArcGraph: Writing float native order\n");
  char header[kImageHeaderBytes] = {};
  const char* text = int_costs ? "VITIMAGE\ncost_format=int32\n" : "VITIMAGE\ncost_format=float\n";
  std::memcpy(header, text, std::strlen(text));
  sink.Put(header, sizeof header);

  for (int32_t v : {nstates, nnull, narcs, nfinals, start_state, nlexemes}) signed_word(v);
  // Bytes of the forward-lexeme section: 12 for its three counts, 8 for each arc, and 8 for each
  // null state's count and start. One null state and no arcs give 20.
  signed_word(swap ? flex_size
                   : static_cast<int32_t>((static_cast<int64_t>(nnull) + nflex) * 8 + 12));
  signed_word(narcs);
  for (int32_t i = 0; i < narcs; ++i) {
    word(arc_table[i].dest);
    cost(arc_table[i].cost);
    signed_word(arc_table[i].label);
  }
  signed_word(states + 1);
  // One entry more than there are states, so that the arcs of state s end where entry s + 1
  // begins.
  for (int32_t s = 0; s <= states; ++s) signed_word(arc_begin_table[s]);
  signed_word(nfinals);
  for (int32_t i = 0; i < nfinals; ++i) signed_word(final_table[i]);
  signed_word(nfinals);
  for (int32_t i = 0; i < nfinals; ++i) cost(final_cost_table[i]);

  if (messages && int_costs) std::printf("flarc_size %ld\n", static_cast<long>(nflex));
  // The swapped image reverses the forward-lexeme words as well, so that
  // its whole body reads in one byte order.
  signed_word(nflex);
  for (int32_t i = 0; i < nflex; ++i) {
    word(flex_table[i].packed);
    signed_word(flex_table[i].dest);
  }
  signed_word(nnull);
  for (int32_t k = 0; k < nnull; ++k) signed_word(flex_count_table[k]);
  signed_word(nnull);
  for (int32_t k = 0; k < nnull; ++k) signed_word(flex_start_table[k]);

  if (messages) std::printf("ArcGraph: lexvocab size %ld\n", static_cast<long>(lex_bytes));
  signed_word(lex_bytes);
  sink.Put(lexvocab->hdr, static_cast<size_t>(lex_bytes));
}

void ArcGraph::write(std::ostream& out) {
  StreamSink sink(out);
  WriteImage(sink, CostFormat::kFloat, false, false);
}

void ArcGraph::write_raw_float(std::ostream& out) {
  StreamSink sink(out);
  WriteImage(sink, CostFormat::kFloat, false, true);
}

void ArcGraph::write_raw_int(std::ostream& out) {
  StreamSink sink(out);
  WriteImage(sink, CostFormat::kInt32, false, true);
}

void ArcGraph::write_swap_int(std::ostream& out) {
  StreamSink sink(out);
  WriteImage(sink, CostFormat::kInt32, true, false);
}

std::unique_ptr<char[]> ArcGraph::dump_float(int32_t& size) {
  size = 0;
  if (lxsp.getSize() == 0) get_spellings();
  if (lexvocab == nullptr) return nullptr;
  const int64_t states = static_cast<int64_t>(nstates) + nnull;
  // 1068 is the 1024 header bytes plus eleven words: six sizes, the section length, and the counts
  // before arcs, arc starts, final states and final costs. The 12 covers the three forward-lexeme
  // counts, the last 4 the lexicon length.
  const int64_t bytes =
      1068 +
      4 * (3 * static_cast<int64_t>(narcs) + (states + 1) + 2 * static_cast<int64_t>(nfinals)) +
      12 + 4 * (2 * static_cast<int64_t>(nflex) + 2 * static_cast<int64_t>(nnull)) + 4 +
      lexvocab->hdr->totalSize;
  if (verbose) std::fprintf(stderr, "Binary graph size %ld\n", static_cast<long>(bytes));
  std::unique_ptr<char[]> block(new char[static_cast<size_t>(bytes)]);
  BlockSink sink(block.get());
  WriteImage(sink, CostFormat::kFloat, false, false);
  size = static_cast<int32_t>(bytes);
  return block;
}

// memcpy lets p sit at an address that is not a multiple of four.
void ArcGraph::write_raw(char*& p, const int32_t& v) {
  std::memcpy(p, &v, 4);
  p += 4;
}

void ArcGraph::write_raw(char*& p, const float& v) {
  std::memcpy(p, &v, 4);
  p += 4;
}

}  // namespace vitdec

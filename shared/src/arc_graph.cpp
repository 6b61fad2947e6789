/*
 * Loads a graph from a stream, a mapped file or an image in memory, checks it, and answers lookups
 * on it. Each loader sets the table pointers, has CheckTables test what they lead to, and then
 * opens the lexicon stored at the end of the data. Lookups of arcs, final states and forward
 * lexemes read through those pointers, which lead either to the graph's own arrays or straight
 * into the image. States below nstates are emitting; the nnull states numbered after them are null
 * states.
 */
#include "vitdec/arc_graph.h"

#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "foundation/shared_file_image.h"
#include "vitdec/vit_error.h"

namespace vitdec {

namespace {

constexpr uint32_t kHeaderBytes = 1024;
constexpr char kMagic[8] = {'V', 'I', 'T', 'I', 'M', 'A', 'G', 'E'};
constexpr char kIntCostLine[] = "cost_format=int32";
// Arcs start after the header, the seven counts and the arc count word.
constexpr uint64_t kArcsAt = 1056;

[[noreturn]] void Invalid() { throw VitError(kInvalidGraphText); }

// The cost line is looked for right after the magic bytes and a newline, so its text starts at
// byte 9. The terminator is left out of the comparison, so whatever follows in the header does not
// matter.
bool IntCosts(const char* header) {
  return header[8] == '\n' && std::memcmp(header + 9, kIntCostLine, sizeof kIntCostLine - 1) == 0;
}

// Integer costs count ten-thousandths: a stored 12345 becomes 1.2345 and -5000 becomes -0.5.
float IntCost(uint32_t bits) {
  int32_t v;
  std::memcpy(&v, &bits, 4);
  return static_cast<float>(static_cast<double>(v) / 10000.0);
}

// The arrays declare a cost as float even when the data holds an integer there, so the four bytes
// are taken back as bits, not converted by value.
float IntCost(float stored) {
  uint32_t bits;
  std::memcpy(&bits, &stored, 4);
  return IntCost(bits);
}

int32_t Word(const char* at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

ArcGraph::ArcGraph() : spelling_buffer_(256) {}

ArcGraph::~ArcGraph() = default;

// Measures the bytes from the current position to the end and goes back, so that ReadStream can
// bound its counts by them.
void ArcGraph::read(std::istream& in) {
  const std::streampos at = in.tellg();
  if (at != std::streampos(-1)) {
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(at);
    if (!in || end < at) Invalid();
    ReadStream(in, static_cast<uint64_t>(end - at));
    return;
  }
  // An unseekable stream is taken whole first, so that no count read from
  // it allocates more than the bytes that are there.
  std::string bytes;
  char chunk[65536];
  // The last read usually comes up short and fails the stream, yet gcount still reports the bytes
  // it got; testing both keeps that tail. The read after it delivers nothing and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    bytes.append(chunk, static_cast<size_t>(in.gcount()));
  std::istringstream whole(bytes);
  ReadStream(whole, bytes.size());
}

void ArcGraph::ReadStream(std::istream& in, uint64_t bytes) {
  const std::streampos origin = in.tellg();
  auto left = [&]() -> uint64_t {
    const std::streampos now = in.tellg();
    if (!in || now == std::streampos(-1)) Invalid();
    return bytes - static_cast<uint64_t>(now - origin);
  };
  char header[kHeaderBytes];
  if (!in.read(header, kHeaderBytes) || std::memcmp(header, kMagic, sizeof kMagic) != 0) Invalid();
  const bool int_costs = IntCosts(header);
  in >>= nstates;
  in >>= nnull;
  in >>= narcs;
  in >>= nfinals;
  in >>= start_state;
  in >>= nlexemes;
  in >>= flex_size;
  if (!in) Invalid();
  // The calls follow the order of the sections in the data. Each one is passed the number of
  // elements that the bytes still left can hold: 100 four-byte ones when 400 bytes remain.
  if (!ReadArray(in, arcs, left() / sizeof(ArcGraphArc)) || !ReadArray(in, arc_begin, left() / 4) ||
      !ReadArray(in, finals, left() / 4) || !ReadArray(in, final_costs, left() / 4) ||
      !ReadArray(in, flex_arcs, left() / sizeof(FLexArc)) ||
      !ReadArray(in, flex_count, left() / 4) || !ReadArray(in, flex_start, left() / 4) || !in) {
    Invalid();
  }
  int32_t length = 0;
  in >>= length;
  if (!in || length < 0 || static_cast<uint64_t>(length) > left()) Invalid();
  if (verbose) std::printf("Vocab image size %ld\n", static_cast<long>(length));
  lex_vocab_image.reset(new char[static_cast<size_t>(length)]);
  if (!in.read(lex_vocab_image.get(), length)) Invalid();

  // Added in 64 bits, so two large counts cannot overflow. arc_begin has one entry more than there
  // are states, because a state's arcs end where the next state's begin.
  const int64_t states = static_cast<int64_t>(nstates) + nnull;
  if (static_cast<int64_t>(arcs.getSize()) != narcs || arc_begin.getSize() != states + 1 ||
      static_cast<int64_t>(finals.getSize()) != nfinals ||
      final_costs.getSize() != finals.getSize() ||
      static_cast<int64_t>(flex_count.getSize()) != nnull ||
      flex_start.getSize() != flex_count.getSize()) {
    Invalid();
  }
  // Converts in place and must run only once: a second pass would take the finished floats for
  // integers.
  if (int_costs) {
    for (uint32_t i = 0; i < arcs.getSize(); ++i) arcs[i].cost = IntCost(arcs[i].cost);
    for (uint32_t i = 0; i < final_costs.getSize(); ++i) final_costs[i] = IntCost(final_costs[i]);
  }
  nflex = static_cast<int32_t>(flex_arcs.getSize());
  // The arrays have their final size and place by now. CheckTables reads through the pointers, so
  // they have to be set first.
  PointAtOwnArrays();
  CheckTables();
  OpenLexicon(lex_vocab_image.get(), static_cast<uint32_t>(length));
  if (verbose) {
    std::printf("Final states: \n");
    for (int32_t i = 0; i < nfinals; ++i)
      std::printf("%ld\t%.3f\n", static_cast<long>(finals[i]), final_costs[i]);
  }
}

// With in_memory 0, p is a path and length is not used; otherwise p is the image itself and length
// its size. An aligned image is used where it lies, so the caller must keep it alive as long as
// the graph.
void ArcGraph::read(const char* p, int in_memory, uint32_t length) {
  const char* base = p;
  uint64_t bytes = length;
  if (in_memory == 0) {
    image = std::make_unique<SharedFileImage>(p, true);
    if (image->failure != nullptr) {
      const std::string path = p != nullptr ? p : "";
      std::vector<char> text(path.size() + std::strlen(image->failure) + 64);
      std::snprintf(text.data(), text.size(), "Unable to memory map graph %s: %s.\n", path.c_str(),
                    image->failure);
      throw VitError(text.data());
    }
    base = reinterpret_cast<const char*>(image->address);
    bytes = image->length;
  } else if (base == nullptr) {
    Invalid();
  } else if (reinterpret_cast<uintptr_t>(base) % alignof(uint32_t) != 0) {
    // Package entries need not be aligned; the tables are used in place, so
    // such an image is taken into an aligned copy.
    aligned_copy_.reset(new uint32_t[(bytes + 3) / 4]);
    // Rounding up to whole words leaves room for the odd bytes at the end: 1057 bytes take 265
    // words.
    std::memcpy(aligned_copy_.get(), base, bytes);
    base = reinterpret_cast<const char*>(aligned_copy_.get());
  }
  MapImage(base, bytes);
}

// Takes the tables in place: fixed counts first, then sections that each start with a count word.
// The section bounds are all tested before a table pointer is set.
void ArcGraph::MapImage(const char* base, uint64_t length) {
  if (length < kArcsAt || std::memcmp(base, kMagic, sizeof kMagic) != 0) Invalid();
  const char* counts = base + kHeaderBytes;
  nstates = Word(counts);
  nnull = Word(counts + 4);
  narcs = Word(counts + 8);
  nfinals = Word(counts + 12);
  start_state = Word(counts + 16);
  nlexemes = Word(counts + 20);
  flex_size = Word(counts + 24);
  // Negative counts must be gone before section() casts a count to unsigned and uses it as a size.
  if (nstates < 0 || nnull < 0 || narcs < 0 || nfinals < 0) Invalid();
  const int64_t states = static_cast<int64_t>(nstates) + nnull;

  // Each section's count word must agree with the header, and every
  // section must lie inside the bytes.
  uint64_t at = kArcsAt - 4;
  // On entry, at stands on the section's count word; on return it stands just past the section.
  // For 3 final states of 4 bytes it advances by 4 + 12 = 16.
  auto section = [&](int64_t count, uint64_t element) -> const char* {
    if (at + 4 > length || Word(base + at) != count) Invalid();
    const char* start = base + at + 4;
    at += 4 + element * static_cast<uint64_t>(count);
    if (at > length) Invalid();
    return start;
  };
  const char* arc_bytes = section(narcs, sizeof(ArcGraphArc));
  const char* begin_bytes = section(states + 1, 4);
  const char* final_bytes = section(nfinals, 4);
  const char* cost_bytes = section(nfinals, 4);
  if (at + 4 > length) Invalid();
  // The header has no count for this section, so its count word is read here without moving at,
  // and section() then reads it again.
  const int32_t m = Word(base + at);
  if (m < 0) Invalid();
  const char* flex_bytes = section(m, sizeof(FLexArc));
  const char* count_bytes = section(nnull, 4);
  const char* start_bytes = section(nnull, 4);
  if (at + 4 > length) Invalid();
  const int32_t lex_length = Word(base + at);
  at += 4;
  if (lex_length < 0 || at + static_cast<uint64_t>(lex_length) > length) Invalid();

  arc_table = reinterpret_cast<const ArcGraphArc*>(arc_bytes);
  arc_begin_table = reinterpret_cast<const int32_t*>(begin_bytes);
  final_table = reinterpret_cast<const int32_t*>(final_bytes);
  final_cost_table = reinterpret_cast<const float*>(cost_bytes);
  flex_table = reinterpret_cast<const FLexArc*>(flex_bytes);
  flex_count_table = reinterpret_cast<const int32_t*>(count_bytes);
  flex_start_table = reinterpret_cast<const int32_t*>(start_bytes);
  nflex = m;
  if (IntCosts(base)) {
    // The search adds float costs: integer ones are converted into copies.
    arcs.resize(narcs, 0);
    if (narcs != 0)
      std::memcpy(static_cast<void*>(arcs.array), arc_bytes,
                  sizeof(ArcGraphArc) * static_cast<size_t>(narcs));
    for (int32_t i = 0; i < narcs; ++i) arcs[i].cost = IntCost(arcs[i].cost);
    final_costs.resize(nfinals, 0);
    // final_cost_table still points into the image here and is the source. It is switched to the
    // converted array only after the loop.
    for (int32_t i = 0; i < nfinals; ++i) final_costs[i] = IntCost(final_cost_table[i]);
    arc_table = arcs.array;
    final_cost_table = final_costs.array;
  }
  CheckTables();
  OpenLexicon(base + at, static_cast<uint32_t>(lex_length));
}

void ArcGraph::PointAtOwnArrays() {
  arc_table = arcs.array;
  arc_begin_table = arc_begin.array;
  final_table = finals.array;
  final_cost_table = final_costs.array;
  flex_table = flex_arcs.array;
  flex_count_table = flex_count.array;
  flex_start_table = flex_start.array;
}

// Tests what the lookups and walks take for granted when they index the tables without bounds
// checks.
void ArcGraph::CheckTables() const {
  const int64_t states = static_cast<int64_t>(nstates) + nnull;
  if (nstates < 0 || nnull < 1 || narcs < 0 || nfinals < 0 || nlexemes < 0 || nflex < 0) Invalid();
  if (states > static_cast<int64_t>(kDestMask) + 1) Invalid();
  // With 5 entries and 3 null states the size must be 12 + 8 * 8 = 76.
  if (flex_size != 12 + 8 * (static_cast<int64_t>(nflex) + nnull)) Invalid();
  if (!is_null(start_state)) Invalid();
  int32_t previous = 0;
  // Offsets may repeat, which gives a state without arcs, but may not fall, and the entry past the
  // last state has to equal narcs.
  for (int64_t s = 0; s <= states; ++s) {
    const int32_t begin = arc_begin_table[s];
    if (begin < previous || begin > narcs) Invalid();
    previous = begin;
  }
  if (previous != narcs) Invalid();
  for (int32_t i = 0; i < narcs; ++i) {
    if (arc_table[i].destination() >= states) Invalid();
  }
  for (int32_t i = 0; i < nfinals; ++i) {
    // find_final_state halves this list, so it has to rise strictly, without duplicates.
    if (!is_null(final_table[i]) || (i > 0 && final_table[i] <= final_table[i - 1])) Invalid();
  }
  for (int32_t k = 0; k < nnull; ++k) {
    const int32_t count = flex_count_table[k];
    const int32_t start = flex_start_table[k];
    // Null states may share a range of entries, so only the bounds are tested and not whether
    // ranges overlap.
    if (count < 0 || start < 0 || static_cast<int64_t>(start) + count > nflex) Invalid();
  }
  for (int32_t i = 0; i < nflex; ++i) {
    if (!is_null(flex_table[i].dest)) Invalid();
  }
}

void ArcGraph::OpenLexicon(const char* lex, uint32_t length) {
  lexvocab = LexVocabAPI::Open(lex, length);
  if (lexvocab == nullptr || lexvocab->lexemes() != nlexemes) Invalid();
  set_epsilon();
}

// Searches downwards for a spelling that starts with epsilon_spelling, so the highest matching
// index wins. Without a match, epsilon becomes the lexeme count, one past the last index.
void ArcGraph::set_epsilon() {
  const size_t n = std::strlen(epsilon_spelling);
  if (lexvocab != nullptr) {
    epsilon = lexvocab->lexemes();
    for (int32_t i = lexvocab->lexemes() - 1; i >= 0; --i) {
      if (std::strncmp(lexvocab->spelling(i), epsilon_spelling, n) == 0) {
        epsilon = i;
        return;
      }
    }
    return;
  }
  epsilon = static_cast<int32_t>(lxsp.getSize());
  for (int32_t i = epsilon - 1; i >= 0; --i) {
    if (lxsp[i] != nullptr && std::strncmp(lxsp[i], epsilon_spelling, n) == 0) {
      epsilon = i;
      return;
    }
  }
}

// Apart from the epsilon text, the result lives in a buffer that the next call overwrites. Null
// means the index is out of range.
const char* ArcGraph::spelling_of_lexeme(int32_t i) {
  if (i == epsilon) return epsilon_spelling;
  if (lexvocab == nullptr || i < 0 || i >= lexvocab->lexemes()) {
    std::fprintf(stderr, "Lexeme index out of range:%d\n", i);
    return nullptr;
  }
  const uint32_t word = lexvocab->word_of(i);
  // Numbers the lexemes of one word from 1 by counting the neighbours just below i that have the
  // same word. If lexemes 7, 8 and 9 belong to the word "read", lexeme 9 gives read(03).
  long k = 1;
  for (int32_t j = i - 1; j >= 0 && lexvocab->word_of(j) == word; --j) ++k;
  const char* text = lexvocab->spelling_of_word(word);
  for (;;) {
    const int n =
        std::snprintf(spelling_buffer_.data(), spelling_buffer_.size(), "%s(%02ld)", text, k);
    // snprintf returns the length it needed. A length equal to the buffer size means the
    // terminator did not fit, so the text is written again into a larger buffer.
    if (n >= 0 && static_cast<size_t>(n) < spelling_buffer_.size()) break;
    spelling_buffer_.resize(spelling_buffer_.size() * 2);
  }
  return spelling_buffer_.data();
}

// Returns the position in final_table, which is also the position in final_cost_table, or -1.
int32_t ArcGraph::find_final_state(int32_t s) const {
  if (!is_null(s) || nfinals <= 0) return -1;
  int32_t lo = 0;
  int32_t hi = nfinals - 1;
  if (s < final_table[lo] || s > final_table[hi]) return -1;
  if (s == final_table[lo]) return lo;
  if (s == final_table[hi]) return hi;
  // Neither end matches, and s lies between them. With finals 10, 14, 20, 31 and s = 15, mid 2
  // holds 20 and becomes hi, mid 1 holds 14 and becomes lo, and the next mid equals hi, so s is
  // not in the list.
  for (;;) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (mid == lo || mid == hi) return -1;
    if (final_table[mid] == s) return mid;
    if (final_table[mid] > s) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
}

// Binary search in the state's slice of the flex table, which has to be in ascending lexeme order.
// Returns 1 with dest and cost filled in, or 0 with both untouched. If a lexeme occurs twice in
// the slice, the entry met first is taken.
int ArcGraph::find_forward_lexeme(int32_t lexeme, int32_t state, int32_t& dest,
                                  vSTAT_TYPE& cost) const {
  if (!is_null(state)) return 0;
  const int32_t k = state - nstates;
  const int32_t count = flex_count_table[k];
  // An empty slice must leave here: hi would be lo - 1, and the tests of both ends would read
  // entries outside the slice.
  if (count == 0) return 0;
  int32_t lo = flex_start_table[k];
  int32_t hi = lo + count - 1;
  const FLexArc* found = nullptr;
  if (lexeme < flex_table[lo].lexeme() || lexeme > flex_table[hi].lexeme()) return 0;
  if (lexeme == flex_table[lo].lexeme()) {
    found = &flex_table[lo];
  } else if (lexeme == flex_table[hi].lexeme()) {
    found = &flex_table[hi];
  }
  while (found == nullptr) {
    const int32_t mid = lo + ((hi - lo) + 1) / 2;
    if (mid == lo || mid == hi) return 0;
    const int32_t at = flex_table[mid].lexeme();
    if (at == lexeme) {
      found = &flex_table[mid];
    } else if (at > lexeme) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  dest = found->dest;
  cost = found->cost();
  return 1;
}

// The result is a member that the next ArcBegin overwrites. ArcEnd fills a different member, so a
// begin and an end can be held together. Both give a null arc for a state out of range.
ArcGraphIterator* ArcGraph::ArcBegin(int32_t s) {
  first_iterator_ = {s, this, nullptr};
  if (s >= 0 && s < nstates + nnull && arc_table != nullptr)
    first_iterator_.arc = arc_table + arc_begin_table[s];
  return &first_iterator_;
}

ArcGraphIterator* ArcGraph::ArcEnd(int32_t s) {
  second_iterator_ = {s, this, nullptr};
  if (s >= 0 && s < nstates + nnull && arc_table != nullptr)
    second_iterator_.arc = arc_table + arc_begin_table[s + 1];
  return &second_iterator_;
}

// Goes through the null states in number order, so an arc into one already marked leads backwards.
// A finding is printed and nothing is raised.
void ArcGraph::check_topology() const {
  std::vector<char> walked(static_cast<size_t>(nnull), 0);
  for (int32_t s = nstates; s < nstates + nnull; ++s) {
    for (int32_t a = arc_begin_table[s]; a < arc_begin_table[s + 1]; ++a) {
      const int32_t d = arc_table[a].destination();
      if (is_null(d) && walked[d - nstates])
        std::fprintf(stderr, "Null states not in topological order!\n");
      walked[s - nstates] = 1;
    }
  }
}

// Costs are printed with their sign reversed. How a label prints depends on the ends of its arc:
// as a number into an emitting state, as a lexeme's spelling from an emitting to a null state, and
// as the epsilon mark between null states.
void ArcGraph::print_fsm(FILE* out) {
  auto print_state = [&](int32_t s) {
    for (int32_t a = arc_begin_table[s]; a < arc_begin_table[s + 1]; ++a) {
      const ArcGraphArc& arc = arc_table[a];
      const int32_t d = arc.destination();
      std::fprintf(out, "%ld\t%ld\t", static_cast<long>(s), static_cast<long>(d));
      if (!is_null(d)) {
        std::fprintf(out, "[%ld]", static_cast<long>(arc.label));
      } else if (is_null(s)) {
        std::fputs("<epsilon>", out);
      } else {
        const char* text = spelling_of_lexeme(arc.label);
        std::fputs(text != nullptr ? text : "(null)", out);
      }
      std::fprintf(out, "\t%.4f\n", -arc.cost);
    }
  };
  for (int32_t s = nstates; s < nstates + nnull; ++s) print_state(s);
  for (int32_t s = 0; s < nstates; ++s) print_state(s);
  for (int32_t i = 0; i < nfinals; ++i) {
    std::fprintf(out, "%ld\t%.4f\n", static_cast<long>(final_table[i]), -final_cost_table[i]);
  }
}

void ArcGraph::PrintForwardEntry(FILE* out, int32_t from, int32_t to, float cost, int32_t lexeme) {
  const char* text = spelling_of_lexeme(lexeme);
  std::fprintf(out, "%8ld -> %8ld  %6.2f %s\n", static_cast<long>(from), static_cast<long>(to),
               cost, text != nullptr ? text : "(null)");
}

void ArcGraph::print_lattice_info(FILE* out) {
  std::fprintf(out, "Forward lexeme map:\n");
  for (int32_t k = 0; k < nnull; ++k) {
    for (int32_t i = flex_start_table[k]; i < flex_start_table[k] + flex_count_table[k]; ++i) {
      PrintForwardEntry(out, nstates + k, flex_table[i].dest, flex_table[i].cost(),
                        flex_table[i].lexeme());
    }
  }
}

void ArcGraph::get_spellings() {
  if (lexvocab != nullptr) return;
  std::fprintf(stderr, "ArcGraph::get_spellings not implemented in this codebase\n");
}

// A failure is only reported on cerr, so callers have to look at the stream's state themselves.
void ArcGraph::GETFILE(std::fstream& f, const char* path, std::ios::openmode mode) {
  if (path == nullptr) {
    std::cerr << "Unable to open " << std::endl;
    return;
  }
  f.open(path, mode);
  if (f.fail() || f.bad()) std::cerr << "Unable to open " << path << std::endl;
}

}  // namespace vitdec

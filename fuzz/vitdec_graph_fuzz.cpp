// Graph images from arbitrary bytes through the three readers: a stream, a
// mapped file and a block in memory, the last bare or as the "fsm" entry of
// a package, at an aligned or an odd address. A graph that loads is listed,
// queried, written, and must read back to the same image.
// A graph that loads is also decoded for up to 30 frames of scores taken
// from the input bytes, then finished with a lattice and N-best lists.
// Input: a mode byte (bit 0: wrap in a package, bit 1: odd address; the
// high bits choose the frame count), then the image.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/package.h"
#include "fuzz_util.h"
#include "vitdec/arc_graph.h"
#include "vitdec/vit_error.h"
#include "vitdec/vite_core.h"
#include "vitdec/vite_core_lat.h"

namespace {

using fuzz_util::Check;
using vitdec::ArcGraph;
using vitdec::VitError;

constexpr int32_t kMaxWalk = 4096;

FILE* Sink() {
  static FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

std::string WriteImage(ArcGraph& g) {
  std::ostringstream out;
  g.write(out);
  return out.str();
}

void Exercise(ArcGraph& g) {
  const int32_t states = g.nstates + g.nnull;
  g.print_fsm(Sink());
  g.print_lattice_info(Sink());
  g.check_topology();
  for (int32_t i = 0; i < g.nfinals && i < kMaxWalk; ++i) {
    Check(g.find_final_state(g.final_table[i]) == i);
    (void)g.find_final_state(g.final_table[i] + 1);
  }
  for (int32_t s = g.nstates; s < states && s - g.nstates < kMaxWalk; ++s) {
    const int32_t k = s - g.nstates;
    for (int32_t i = 0; i < g.flex_count_table[k] && i < 16; ++i) {
      int32_t dest = -1;
      float cost = 0;
      const int32_t lexeme = g.flex_table[g.flex_start_table[k] + i].lexeme();
      if (g.find_forward_lexeme(lexeme, s, dest, cost) == 1) Check(g.is_null(dest));
      (void)g.find_forward_lexeme(lexeme + 1, s, dest, cost);
    }
  }
  for (int32_t i = 0; i < g.nlexemes && i < kMaxWalk; ++i)
    Check(g.spelling_of_lexeme(i) != nullptr);
  Check(g.spelling_of_lexeme(g.epsilon) != nullptr);

  const std::string image = WriteImage(g);
  int32_t size = 0;
  std::unique_ptr<char[]> dumped = g.dump_float(size);
  Check(static_cast<size_t>(size) == image.size() &&
        std::memcmp(dumped.get(), image.data(), image.size()) == 0);
  ArcGraph back;
  std::istringstream in(image);
  try {
    back.read(in);
  } catch (const VitError&) {
    Check(false);
  }
  Check(back.nstates == g.nstates && back.nnull == g.nnull && back.narcs == g.narcs &&
        back.nflex == g.nflex && back.epsilon == g.epsilon);
  Check(WriteImage(back) == image);
}

// Scores larger than this many labels are not worth a frame vector here.
constexpr int32_t kMaxLabels = 1 << 16;

void Decode(std::unique_ptr<ArcGraph> g, const uint8_t* data, size_t size, int frames) {
  vitdec::VirtMap vmap;
  vitdec::ChunkAlloc arena;
  arena.init(1 << 20);
  vitdec::ViteCoreShareData share;
  share.vmap = &vmap;
  share.arena = &arena;
  vitdec::ViteCore core(nullptr, 10, 5);
  try {
    core.load_vocab(share, std::move(g));
  } catch (const VitError&) {
    return;
  }
  if (core.score_count() > kMaxLabels) return;
  std::vector<float> scores(static_cast<size_t>(core.score_count()));
  arena.mark();
  core.start_utterance(-1);
  size_t at = 0;
  for (int t = 0; t < frames; ++t) {
    for (float& x : scores) {
      x = -static_cast<float>(data[at % size]) / 16.0f;
      ++at;
    }
    share.best = vitdec::kNoScore;
    (void)core.AdvanceFrame(scores.data(), t);
  }
  core.compute_lattice(0);
  core.nbest_det(100);
  core.finish_utterance();
  core.dump_nbest();
  core.print_lattice(Sink());
  core.print_nbest(Sink());
  Check(core.res_bounds.size() == core.res_scores.size() + 1);
  Check(core.res_confidences.size() == core.res_scores.size());
  arena.release();
}

const std::string& ScratchFile() {
  static const std::string path =
      fuzz_util::ScratchDirectory("/tmp/vitdec_graph_fuzz.XXXXXX") + "/graph.vit";
  return path;
}

void Try(const std::function<void(ArcGraph&)>& load) {
  ArcGraph g;
  try {
    load(g);
  } catch (const VitError&) {
    return;
  }
  Exercise(g);
}

// Package bytes with one entry "fsm" holding image.
std::string Package(const uint8_t* image, size_t size) {
  std::string bytes(16, '\0');
  std::memcpy(bytes.data(), "PKG1", 4);
  const uint32_t table = 16;
  const uint32_t end = table + static_cast<uint32_t>(size);
  std::memcpy(bytes.data() + 4, &table, 4);
  std::memcpy(bytes.data() + 8, "fsm", 3);
  std::memcpy(bytes.data() + 12, &end, 4);
  bytes.append(reinterpret_cast<const char*>(image), size);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const bool packaged = (data[0] & 1) != 0;
  const size_t shift = (data[0] & 2) != 0 ? 1 : 0;
  const uint8_t* image = data + 1;
  const size_t length = size - 1;

  Try([&](ArcGraph& g) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(image), length));
    g.read(in);
  });
  {
    auto g = std::make_unique<ArcGraph>();
    bool loaded = true;
    try {
      std::istringstream in(std::string(reinterpret_cast<const char*>(image), length));
      g->read(in);
    } catch (const VitError&) {
      loaded = false;
    }
    if (loaded) Decode(std::move(g), data, size, 1 + (data[0] >> 2) % 30);
  }
  if (length > 0) {
    Check(fuzz_util::WriteAll(ScratchFile(), image, length));
    Try([&](ArcGraph& g) { g.read(ScratchFile().c_str(), 0); });
  }
  // Exact size, so that any read past the image is caught.
  std::vector<uint8_t> block;
  const uint8_t* bytes = nullptr;
  size_t count = 0;
  PackageReader package;
  std::string packed;
  if (packaged) {
    packed = Package(image, length);
    block.assign(shift, 0);
    block.insert(block.end(), packed.begin(), packed.end());
    if (package.Open(block.data() + shift, packed.size()) != kPackageOk) return 0;
    PackageEntry entry;
    const int at = package.Find("fsm");
    Check(at > 0 && package.Entry(at, &entry));
    bytes = entry.data;
    count = entry.length;
  } else {
    block.assign(shift, 0);
    block.insert(block.end(), image, image + length);
    bytes = block.data() + shift;
    count = length;
  }
  Try([&](ArcGraph& g) {
    g.read(reinterpret_cast<const char*>(bytes), 1, static_cast<uint32_t>(count));
  });
  return 0;
}

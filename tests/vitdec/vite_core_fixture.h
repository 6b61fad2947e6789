#pragma once

// A host stand-in for the core's tests: shared data, parameter keys and a
// decoding driver.
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "vitdec/arc_graph.h"
#include "vitdec/chunk_alloc.h"
#include "vitdec/vite_core.h"
#include "vitdec/vite_core_lat.h"

namespace vite_core_fixture {

struct Host {
  vitdec::VirtMap vmap;
  vitdec::ChunkAlloc arena;
  vitdec::ViteCoreShareData share;
  Host() {
    arena.init(1 << 20);
    share.vmap = &vmap;
    share.arena = &arena;
  }
};

// "ViteCore." keys from text lines such as "ViteCore.max_beam_size = 3\n".
class Keys {
 public:
  explicit Keys(const std::string& lines) {
    const std::string path = dir_.file("core.ini");
    fixtures::WriteFile(path, "Parameters:\n" + lines);
    ok_ = resolve_.open(path.c_str(), kStanzaReadOnly) == 0;
  }
  Resolve* get() { return ok_ ? &resolve_ : nullptr; }

 private:
  fixtures::TempDir dir_;
  Resolve resolve_{"vitcore", 2, 0};
  bool ok_ = false;
};

// Search trace lines at a level while alive.
class SearchLevel {
 public:
  explicit SearchLevel(int level) : saved_(LoggerP->LevelMask()) {
    LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::SRCH].mask |
                               Logfile::StaticLogTypes[Logfile::LAT].mask,
                           level);
  }
  ~SearchLevel() {
    LoggerP->Set_Log_Level(0xFFFFFFFFu, 3);
    LoggerP->Set_Log_Level(~saved_, 0);
  }
  SearchLevel(const SearchLevel&) = delete;
  SearchLevel& operator=(const SearchLevel&) = delete;

 private:
  uint32_t saved_;
};

inline std::unique_ptr<vitdec::ArcGraph> Built(const vitdec::GraphBuilder& b) {
  auto g = std::make_unique<vitdec::ArcGraph>();
  b.Build(g.get());
  return g;
}

using Frames = std::vector<std::vector<float>>;

// One utterance the way the host runs it.
inline void Decode(vitdec::ViteCore& core, Host& host, const Frames& frames, bool nbest = true) {
  host.arena.mark();
  core.start_utterance(-1);
  for (size_t t = 0; t < frames.size(); ++t) {
    host.share.best = vitdec::kNoScore;
    core.AdvanceFrame(frames[t].data(), static_cast<int>(t));
  }
  if (nbest) {
    core.compute_lattice(0);
    core.nbest_det(100);
  }
  core.finish_utterance();
  if (nbest) core.dump_nbest();
  host.arena.release();
}

// Words of entry e of the core's lists, by word id.
inline std::vector<int32_t> EntryIds(vitdec::ViteCore& core, int e) {
  std::vector<int32_t> ids;
  for (int32_t i = core.res_bounds[e]; i < core.res_bounds[e + 1]; ++i)
    ids.push_back(core.res_words[i].word_id);
  return ids;
}

}  // namespace vite_core_fixture

// The grammar decoder behind the graph-grammar service: one Viterbi host,
// made with the first graph a session defines, over the session's rank
// tables and label buffer and the enabled graph grammars of the table.
#include <algorithm>
#include <cstring>
#include <new>
#include <memory>
#include <vector>

#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "match/rank_data.h"
#include "server/server_records.h"
#include "server/session.h"
#include "vitdec/vit_error.h"
#include "vitdec/viterbi_host.h"
#include "vitdec/vite_core.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/graph_grammars.h"

namespace {

// Compares sizes only, not field order; get_results therefore copies the words member by member
// instead of casting the array.
static_assert(sizeof(vitCoreResStruct) == sizeof(vitdec::vitCoreResStruct));

class SessionRanks final : public vitdec::HostRankTables {
 public:
  const void* session() override { return sessionState(); }
  bool Load(Data* out) override {
    Session* s = sessionState();
    const RankData* r = s != nullptr ? s->getRankData() : nullptr;
    if (r == nullptr || !r->initialised()) return false;
    int n = 0;
    const float* probs = nullptr;
    if (r->GetProbList(&n, &probs) != 0 || probs == nullptr || n < 0) return false;
    out->floor = r->FloorProbability();
    out->ranks.assign(probs, probs + n);
    out->arc_count = r->num_alloarcs;
    out->transitions.clear();
    // The transitions stay empty unless the session has both tables and the map covers every
    // alloarc index read below.
    const BsfTrans* t = s->getProtData().ProtBsfTrans;
    if (r->trans != nullptr && t != nullptr && t->GetNumAlloarcs() >= r->num_alloarcs) {
      for (int32_t l = 0; l < r->num_alloarcs; ++l) {
        const int16_t arc = t->ArcofAlloarc(static_cast<int16_t>(l));
        // An alloarc that maps to no valid arc still gets an entry, 1.0, so that index l keeps
        // matching its alloarc.
        out->transitions.push_back(arc >= 0 && arc < r->num_arcs ? r->trans[arc].self : 1.0f);
      }
    }
    return true;
  }
};

class SessionFrames final : public vitdec::HostLabelFrames {
 public:
  int Read(int from, const int16_t** labels, int* count) override {
    labelBuffer* b = Buffer();
    // Without a session or buffer the host is told silence, and labels and count are left unset.
    if (b == nullptr) return kSilence;
    int16_t* at = nullptr;
    const int r = b->readLabels(16, 16, 2, from, &at, count);
    *labels = at;
    return r;
  }
  int Skip(int* frame) override {
    labelBuffer* b = Buffer();
    return b == nullptr ? 1 : b->skipLabels(frame);
  }
  int ranks_per_frame() override {
    labelBuffer* b = Buffer();
    return b != nullptr ? b->numRanks() : 0;
  }
  int utterance_number() override { return wsi_current.decoding_utterance; }

 private:
  static labelBuffer* Buffer() {
    Session* s = sessionState();
    return s != nullptr ? static_cast<labelBuffer*>(s->getlabelBuf()) : nullptr;
  }
};

// Lists the enabled graph grammars in table order. The vocabulary pointer handed over here is cast
// back to DC_Vocab in get_results, so it must be pushed as exactly that type.
class TableCores final : public vitdec::HostCores {
 public:
  void Enabled(std::vector<vitdec::HostCore>* out) override {
    out->clear();
    for (int n = 0; n < DC_Vocab_List::kCapacity; ++n) {
      DC_Vocab* v = Vocab_List.Get(n);
      if (v == nullptr || v->Type(DC_Vocab::kViterbi) == 0 || v->Is_Enabled() == 0) continue;
      auto* core = static_cast<vitdec::ViteCore*>(v->GraphCore());
      if (core == nullptr) continue;
      out->push_back({core, v, v->Get_Id(), v->Number()});
    }
  }
};

// Owns the one Viterbi host. Load creates it on demand, and it goes once Close has been called and
// the last counted core is released, in either order. Until then the utterance calls fall back to
// the base class or do nothing.
class GraphHost final : public GraphGrammars {
 public:
  void* Load(const char* path, const unsigned char* data, uint32_t length) override {
    Session* s = sessionState();
    Resolve* resolve = s != nullptr ? s->getResolve() : nullptr;
    // A load after Close revives the service, so releasing the last core no longer drops the host.
    closed_ = false;
    try {
      // The graph is checked against the defining session's model; the score
      // tables follow the session at the next utterance's start.
      if (host_ == nullptr) host_ = std::make_unique<vitdec::ViterbiHost>(resolve, &ranks_, &frames_, &cores_);
      // The unique_ptr frees the core if defining the graph throws; only a core that is handed out
      // gets counted.
      auto core = std::make_unique<vitdec::ViteCore>(resolve, command_, unambig_);
      // Set reaches the host at once but not cores made later, so a remembered speed is replayed
      // before the graph is defined.
      if (speed_set_) core->Set(vitdec::ViteCore::kSetSpeedAccuracy, speed_);
      if (data != nullptr) {
        host_->DefineVitGraph(core.get(), reinterpret_cast<const char*>(data), 1, length);
      } else {
        host_->DefineVitGraph(core.get(), path != nullptr ? path : "", 0);
      }
      ++cores_alive_;
      return core.release();
    } catch (const vitdec::VitError& e) {
      KEL_TRACE(Logfile::ENG, 1, "Graph grammar %s: %s\n", path != nullptr ? path : "", e.what());
    } catch (const std::bad_alloc&) {
      KEL_TRACE(Logfile::ENG, 1, "Graph grammar %s: out of memory\n", path != nullptr ? path : "");
    }
    DropIfClosed();
    return nullptr;
  }

  void Release(void* core) override {
    if (core == nullptr) return;
    delete static_cast<vitdec::ViteCore*>(core);
    // Each non-null release must pair with one successful Load, or the host would go too early or
    // stay too long.
    --cores_alive_;
    DropIfClosed();
  }

  void Timeouts(int command, int unambig) override {
    // Only stored: the next Load passes both values to its core, and nothing is forwarded to the
    // host here.
    command_ = command;
    unambig_ = unambig;
  }

  void Close() override {
    closed_ = true;
    DropIfClosed();
  }

  void Set(int id, int value) override {
    if (id == vitdec::ViteCore::kSetSpeedAccuracy) {
      speed_ = value;
      speed_set_ = true;
    } else if (id == vitdec::ViteCore::kSetCommandTimeout) {
      // Setting one timeout drags the other along to keep unambig_ no greater than command_. From
      // 25 and 25, a command timeout of 10 lowers both to 10; an unambig timeout of 40 then raises
      // both to 40.
      command_ = value;
      unambig_ = std::min(unambig_, value);
    } else if (id == vitdec::ViteCore::kSetUnambigTimeout) {
      unambig_ = value;
      command_ = std::max(command_, value);
    }
    if (host_ != nullptr) host_->Set(id, value);
  }

  void start_utterance() override {
    if (host_ != nullptr) host_->start_utterance();
  }

  int match_frame(int frame, int* next) override {
    if (host_ == nullptr) return GraphGrammars::match_frame(frame, next);
    // Seeded with frame so that *next is defined even if the host leaves it alone.
    int at = frame;
    const int r = host_->match_frame(frame, &at);
    if (next != nullptr) *next = at;
    return r;
  }

  void get_results(GraphResults* out) override {
    if (out == nullptr) return;
    if (host_ == nullptr) {
      GraphGrammars::get_results(out);
      return;
    }
    vitdec::HostResults r;
    host_->get_results(&r);
    *out = GraphResults{};
    out->vocabulary = static_cast<DC_Vocab*>(r.vocabulary);
    out->nphrases = r.nphrases;
    out->nwords = r.nwords;
    // The copies live in a member because the caller keeps the pointer; the next get_results may
    // move or overwrite them. The bounds, scores and names are passed on as the host's own arrays.
    words_.resize(static_cast<size_t>(r.nwords));
    for (int i = 0; i < r.nwords; ++i) {
      const vitdec::vitCoreResStruct& w = r.words[i];
      words_[static_cast<size_t>(i)] = {w.reserved, w.word_id, w.spelling, w.start, w.end, w.score, w.confidence};
    }
    out->words = words_.empty() ? nullptr : words_.data();
    out->bounds = r.bounds;
    out->scores = r.scores;
    out->names = r.names;
    out->best = r.best;
    out->best_core = r.best_core;
    // Bounds 0 and 1 enclose the words of the first path: with bounds 0, 3 the last word is index
    // 2, and its end is reported. An empty path gives index -1 and leaves best_end at 0.
    if (r.best_core != nullptr && r.best_core->res_bounds.size() >= 2) {
      const int32_t last = r.best_core->res_bounds[1] - 1;
      if (last >= 0 && last < r.best_core->res_words.size()) out->best_end = r.best_core->res_words[last].end;
    }
  }

 private:
  // Called from both Close and Release, so the host outlives any core still counted.
  void DropIfClosed() {
    if (closed_ && cores_alive_ <= 0) {
      host_.reset();
      cores_alive_ = 0;
    }
  }

  SessionRanks ranks_;
  SessionFrames frames_;
  TableCores cores_;
  std::unique_ptr<vitdec::ViterbiHost> host_;
  std::vector<vitCoreResStruct> words_;
  int cores_alive_ = 0;
  bool closed_ = false;
  int command_ = 25;
  int unambig_ = 25;
  int speed_ = 0;
  bool speed_set_ = false;
};

}  // namespace

GraphGrammars& GraphDecoder() {
  // Built on the first call, so it is ready even for callers running during static initialisation.
  static GraphHost host;
  return host;
}

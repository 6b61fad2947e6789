#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/growable_array.h"
#include "vitdec/chunk_alloc.h"
#include "vitdec/vite_core.h"

class Resolve;

namespace vitdec {

// What the host reads of the engine. The vocabulary layer implements the
// three views; the host never links it. One thread.

// The current session's rank tables.
class HostRankTables {
 public:
  struct Data {
    float floor = 0.0f;          // probability of a rank past the list
    std::vector<float> ranks;    // probability of rank 1 .. n
    int32_t arc_count = 0;       // allophone arcs (labels) of the model
    // First transition value per arc (its transition class's self-loop);
    // empty when the model has none.
    std::vector<float> transitions;
  };
  virtual ~HostRankTables() = default;
  // Identity of the session whose tables Load gives now (compared only).
  virtual const void* session() = 0;
  // false when the session has no rank tables.
  virtual bool Load(Data* out) = 0;
};

// The current session's label frames.
class HostLabelFrames {
 public:
  // Read results: labels handed out (kRead, kReadEnd), or why not.
  static constexpr int kRead = 0;
  static constexpr int kReadEnd = 1;
  static constexpr int kSilence = 4;

  virtual ~HostLabelFrames() = default;
  // At most 16 frames from `from`: *labels holds *count * ranks_per_frame()
  // labels, best first per frame, valid until the next call.
  virtual int Read(int from, const int16_t** labels, int* count) = 0;
  // Moves *frame to the next speech start; 1 at the end of the utterance.
  virtual int Skip(int* frame) = 0;
  virtual int ranks_per_frame() = 0;
  virtual int utterance_number() = 0;
};

// One enabled graph grammar.
struct HostCore {
  ViteCore* core = nullptr;
  void* vocabulary = nullptr;  // the caller's, passed through
  const char* name = "";       // the vocabulary's name
  int number = 0;              // the vocabulary's slot
};

// The enabled graph grammars in vocabulary-table order.
class HostCores {
 public:
  virtual ~HostCores() = default;
  // Replaces out's contents.
  virtual void Enabled(std::vector<HostCore>* out) = 0;
};

// Settings of the host, with their keys and defaults.
struct ViterbiHostOptions {
  int use_trans_probs = 1;
  double ac_weight = 0.26;
  int nbest_size = 0;
  int internal_nbest_size = 100;
  int generate_lattice = 0;

  // "ViterbiHost." and "ViteCore." keys; null resolve gives the defaults.
  static ViterbiHostOptions Read(Resolve* resolve);
};

// Blocks of counted texts, reused at every reset; pointers stay valid
// until the next reset.
class HostTextPool {
 public:
  static constexpr int32_t kFirstBlock = 1016;
  static constexpr int32_t kReleaseEvery = 256;

  HostTextPool();
  HostTextPool(const HostTextPool&) = delete;
  HostTextPool& operator=(const HostTextPool&) = delete;

  // Stores a 16-bit length, the characters and a zero; the characters.
  char* Add(const char* text);
  void Reset();
  int32_t blocks() const { return static_cast<int32_t>(blocks_.size()); }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    int32_t room;
  };
  std::vector<Block> blocks_;
  int32_t current_ = 0;
  int32_t used_ = 0;
  int32_t resets_ = 0;
};

// The merged N-best list of an utterance. The arrays belong to the host and
// are valid until its next start_utterance or get_results.
struct HostResults {
  void* vocabulary = nullptr;
  int nphrases = 0;
  int nwords = 0;
  vitCoreResStruct* words = nullptr;
  int32_t* bounds = nullptr;  // phrase k: words bounds[k] .. bounds[k+1]-1
  float* scores = nullptr;
  char** names = nullptr;
  int best = 0;  // index of the best core among the enabled ones
  ViteCore* best_core = nullptr;
};

// Feeds the enabled cores frame by frame and merges their results. Owns
// the score tables, the state map and trace arena the cores share, and the
// merged lists; the views must outlive it.
class ViterbiHost {
 public:
  // match_frame results.
  static constexpr int kNeedLabels = -2;
  static constexpr int kEndOfUtterance = -1;
  static constexpr int kFirmUp = -4;
  static constexpr int kSetNbestSize = 40;
  static constexpr int kMaxFrames = 16;
  static constexpr int32_t kMapTable = 64768;
  static constexpr int32_t kMapPool = 259072;
  static constexpr int32_t kArenaBucket = 1048576;

  // resolve (may be null) is read here only.
  ViterbiHost(Resolve* resolve, HostRankTables* ranks, HostLabelFrames* frames, HostCores* cores);
  ~ViterbiHost();
  ViterbiHost(const ViterbiHost&) = delete;
  ViterbiHost& operator=(const ViterbiHost&) = delete;

  void load_rank_data();
  // 0, or 1 for an unknown id.
  int Set(int id, int value);
  // Loads a graph into core: data is a path (flag 0) or an image of length
  // bytes (flag 1) that outlives the core. Raises VitError as the loader
  // does, and when the graph's labels do not fit the arcs of the current
  // session's model. The score tables stay as they are: they change only
  // at start_utterance.
  void DefineVitGraph(ViteCore* core, const char* data, int flag, uint32_t length = 0);
  void start_utterance();
  int match_frame(int frame, int* next);
  void get_results(HostResults* out);
  void finish_utterance(ViteCore* core);

  // Scores of a frame of ranked labels (tests, benchmarks).
  void ScoreFrame(const int16_t* labels, int ranks);
  const float* frame_scores() const { return frame_scores_.data(); }
  const std::vector<float>& rank_scores() const { return rank_scores_; }
  int32_t arc_count() const { return arc_count_; }
  int32_t frame_count() const { return frame_count_; }
  int finished() const { return finished_; }
  int nbest_size() const { return opt_.nbest_size; }
  const ViterbiHostOptions& options() const { return opt_; }
  ViteCoreShareData& shared() { return share_; }
  ChunkAlloc& arena() { return arena_; }
  HostTextPool& text_pool() { return pool_; }

 private:
  void FinishAll();
  void ReleaseArena();
  // Arcs of the model of the session that defines a graph now.
  int32_t DefiningArcCount();
  void Merge(HostResults* out);
  void Confidences(int P, int* nphrases);

  ViterbiHostOptions opt_;
  HostRankTables* ranks_;
  HostLabelFrames* frames_;
  HostCores* cores_;
  std::vector<float> rank_scores_;
  std::vector<float> frame_scores_;
  std::vector<float> trans_scores_;
  std::vector<float> trans_floor_scores_;
  std::vector<HostCore> enabled_;
  int32_t frame_count_ = 0;
  int finished_ = 0;
  int32_t arc_count_ = 0;
  const void* session_ = nullptr;
  VirtMap vmap_;
  ChunkAlloc arena_;
  bool marked_ = false;
  ViteCoreShareData share_;
  growable_array<vitCoreResStruct> words_{100, 512};
  growable_array<int32_t> bounds_{10, 512};
  growable_array<float> scores_{10, 512};
  growable_array<char*> names_{10, 512};
  HostTextPool pool_;
};

}  // namespace vitdec

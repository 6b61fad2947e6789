#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/morvind.h"

// One hypothesis of the phone search: a state at one frame.
struct LeafNode {
  double score = 0.0;
  double observation = 0.0;  // of the node's frame
  int32_t state = -1;        // -1 while the node is free
  int32_t successors = 0;
  LeafNode* predecessor = nullptr;  // also the free-list link
  LeafNode* next = nullptr;         // next node of the same frame, newer first
};

// Delayed-decision Viterbi search over a small state network. Frames are
// numbered from the last decided frame (frame 0); a frame is decided once
// every surviving hypothesis passes through a single node at it, or, at the
// latest, max_delay frames after it, following the best hypothesis.
class Leaf_Search : public Morvind {
 public:
  enum : int { kInitOk = 0, kAlreadyInitialised = 1 };
  // Nodes the pool gains whenever it runs dry.
  static constexpr int kPoolGrowth = 1000;

  Leaf_Search() = default;
  ~Leaf_Search() override = default;
  Leaf_Search(const Leaf_Search&) = delete;
  Leaf_Search& operator=(const Leaf_Search&) = delete;

  // The network of n states: counts[i] transitions leave state i; their
  // targets and probabilities follow each other in state order. The search
  // keeps views of the three arrays (the caller keeps them alive and
  // unchanged) and trusts them: counts non-negative, every target in
  // [0, n). max_delay below 1 counts as 1. A state's score survives a frame
  // when it is at least threshold times the frame's best.
  int Init(int n, const int32_t* counts, const int32_t* targets, const float* probabilities,
           int max_delay, double threshold);
  bool Initialised() const { return n_ > 0; }

  // Drops every hypothesis and starts from the k states (each scored 1/k;
  // states outside the network are passed over).
  void Start(int k, const int32_t* states);
  // One frame of per-state observation probabilities (n values). Returns
  // how many frames it decided; *labels and *scores then point at their
  // states and observations in time order, valid until the next call.
  int Frame(const double* observations, const int32_t** labels, const double** scores);
  // Decides every pending frame, ending on the best of the k final states
  // that is still reachable, else on the best hypothesis of the newest
  // frame. Returns the count; outputs as for Frame.
  int Finish(int k, const int32_t* finals, const int32_t** labels, const double** scores);

  // Node bookkeeping, frames relative to frame 0.
  // A node at frame for state, counted as a successor of predecessor.
  LeafNode* Add(int frame, int state, double score, double observation, LeafNode* predecessor);
  // From frame back, frees nodes without successors while a frame frees
  // any. The latest frame left with exactly one node by a removal, or 0.
  int Delete_Unextended(int frame);
  // Frees the nodes of frame whose predecessors are free; how many.
  int Delete_Forward(int frame);
  // Keeps only keep at frame, drops what hung on the others and prunes
  // earlier frames. The latest later frame a removal left with one node,
  // else frame.
  int Delete_Except(LeafNode* keep, int frame);
  // Frees the frames before frame and makes frame frame 0.
  void Shift(int frame);

  int PoolSize() const { return pool_size_; }
  // The newest frame.
  int Time() const { return t_; }
  int NodesAt(int frame) const { return frame >= 0 && frame <= t_ ? counts_[frame] : 0; }
  int MaxDelay() const { return d_; }

 private:
  void Release(LeafNode* node);
  // Frames last + 1 .. frame get the states and observations of the path
  // that ends at node (at frame). The count.
  int TracePath(LeafNode* node, int frame);

  int n_ = 0;
  int d_ = 0;
  double threshold_ = 0.0;
  const int32_t* transition_counts_ = nullptr;
  std::vector<int32_t> first_;  // where each state's transitions start
  const int32_t* targets_ = nullptr;
  const float* probabilities_ = nullptr;

  int t_ = 0;
  int last_ = 0;
  double best_ = 1.0;  // the newest frame's divisor
  std::vector<double> state_scores_;
  std::vector<LeafNode*> back_;
  std::vector<double> back_probability_;

  std::vector<int32_t> out_labels_;
  std::vector<double> out_scores_;

  std::vector<LeafNode*> frames_;  // newest node first
  std::vector<int32_t> counts_;

  std::vector<std::unique_ptr<LeafNode[]>> pool_;
  int pool_size_ = 0;
  LeafNode* free_ = nullptr;
};

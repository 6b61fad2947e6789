/*
 * Each call of Frame extends the hypotheses of the newest frame by one step, prunes weak ones and
 * returns the states that have become certain. Nodes point back to their predecessors and count
 * their successors, so a dead branch can be unwound and a path read backwards. Decided labels are
 * copied out before Shift frees their nodes and renumbers the rest. Init must come first, then
 * Start for each search, Frame for each observation vector and Finish for what is still pending.
 */
#include "frontend/leaf_search.h"

#include <algorithm>

int Leaf_Search::Init(int n, const int32_t* counts, const int32_t* targets,
                      const float* probabilities, int max_delay, double threshold) {
  if (Initialised()) return kAlreadyInitialised;
  Morvind::Sequence(Trace, 3, "Leaf_Search Init");
  n_ = std::max(n, 0);
  d_ = std::max(max_delay, 1);
  threshold_ = threshold;
  transition_counts_ = counts;
  targets_ = targets;
  probabilities_ = probabilities;
  first_.assign(static_cast<std::size_t>(n_) + 1, 0);
  // Running totals: counts {2, 1, 3} give first_ {0, 2, 3, 6}, so state 1 owns transition 2 alone.
  for (int i = 0; i < n_; ++i) first_[i + 1] = first_[i] + counts[i];
  state_scores_.assign(static_cast<std::size_t>(n_), 0.0);
  back_.assign(static_cast<std::size_t>(n_), nullptr);
  back_probability_.assign(static_cast<std::size_t>(n_), 0.0);
  out_labels_.assign(static_cast<std::size_t>(d_) + 1, 0);
  out_scores_.assign(static_cast<std::size_t>(d_) + 1, 0.0);
  // Room for frames 0 to d_ + 1, since Frame adds the newest one before it forces a decision.
  frames_.assign(static_cast<std::size_t>(d_) + 2, nullptr);
  counts_.assign(static_cast<std::size_t>(d_) + 2, 0);
  return kInitOk;
}

// The caller must already have unlinked the node from its frame and settled its predecessor's
// successor count. State -1 is what Delete_Forward and Finish recognise a freed node by.
void Leaf_Search::Release(LeafNode* node) {
  node->state = -1;
  node->successors = 0;
  node->next = nullptr;
  node->predecessor = free_;
  free_ = node;
}

LeafNode* Leaf_Search::Add(int frame, int state, double score, double observation,
                           LeafNode* predecessor) {
  if (free_ == nullptr) {
    // Grows only; nodes stay where they are, so pointers between them hold.
    pool_.push_back(std::make_unique<LeafNode[]>(kPoolGrowth));
    LeafNode* block = pool_.back().get();
    for (int i = kPoolGrowth - 1; i >= 0; --i) Release(&block[i]);
    pool_size_ += kPoolGrowth;
  }
  LeafNode* node = free_;
  free_ = node->predecessor;
  node->score = score;
  node->observation = observation;
  node->state = state;
  node->successors = 0;
  node->predecessor = predecessor;
  if (predecessor) ++predecessor->successors;
  node->next = frames_[frame];
  frames_[frame] = node;
  ++counts_[frame];
  return node;
}

void Leaf_Search::Start(int k, const int32_t* states) {
  // The free list is rebuilt from every pool block, so nodes of the last search return without
  // being unlinked one by one.
  free_ = nullptr;
  for (auto& block : pool_)
    for (int i = kPoolGrowth - 1; i >= 0; --i) Release(&block[i]);
  std::fill(frames_.begin(), frames_.end(), nullptr);
  std::fill(counts_.begin(), counts_.end(), 0);
  std::fill(back_.begin(), back_.end(), nullptr);
  t_ = 0;
  last_ = 0;
  best_ = 1.0;
  if (k <= 0) return;
  const double score = 1.0 / k;
  for (int i = 0; i < k; ++i)
    if (states[i] >= 0 && states[i] < n_) Add(0, states[i], score, 0.0, nullptr);
}

int Leaf_Search::Delete_Unextended(int frame) {
  int decision = 0;
  // Freeing a node may leave its predecessor without successors, so the walk goes on to the frame
  // before; once a frame frees nothing, no older one can have changed. Going backwards, the first
  // frame found with one node is the latest.
  for (int f = frame; f >= 0; --f) {
    int freed = 0;
    for (LeafNode** link = &frames_[f]; *link != nullptr;) {
      LeafNode* node = *link;
      if (node->successors > 0) {
        link = &node->next;
        continue;
      }
      *link = node->next;
      if (node->predecessor) --node->predecessor->successors;
      Release(node);
      --counts_[f];
      ++freed;
    }
    if (freed == 0) break;
    if (decision == 0 && counts_[f] == 1) decision = f;
  }
  return decision;
}

int Leaf_Search::Delete_Forward(int frame) {
  int freed = 0;
  for (LeafNode** link = &frames_[frame]; *link != nullptr;) {
    LeafNode* node = *link;
    // A free predecessor keeps state -1 until the next Add.
    if (node->predecessor == nullptr || node->predecessor->state >= 0) {
      link = &node->next;
      continue;
    }
    *link = node->next;
    // The predecessor's successor count needs no update here, because that node is already free.
    Release(node);
    --counts_[frame];
    ++freed;
  }
  return freed;
}

int Leaf_Search::Delete_Except(LeafNode* keep, int frame) {
  for (LeafNode** link = &frames_[frame]; *link != nullptr;) {
    LeafNode* node = *link;
    if (node == keep) {
      link = &node->next;
      continue;
    }
    *link = node->next;
    if (node->predecessor) --node->predecessor->successors;
    Release(node);
    --counts_[frame];
  }
  int decision = frame;
  // Must run oldest frame first, since each frame's freed nodes are the mark by which the next one
  // finds its orphans. No Add may come between, or a reused node would pass for a live
  // predecessor.
  for (int f = frame + 1; f <= t_; ++f) {
    if (Delete_Forward(f) == 0) break;
    if (counts_[f] == 1) decision = f;
  }
  if (frame > 0) Delete_Unextended(frame - 1);
  return decision;
}

void Leaf_Search::Shift(int frame) {
  for (int f = 0; f < frame; ++f) {
    for (LeafNode* node = frames_[f]; node != nullptr;) {
      LeafNode* next = node->next;
      Release(node);
      node = next;
    }
  }
  // With t_ 5 and frame 2, four frames are kept: 2 to 5 become 0 to 3, and slots 4 and 5 are
  // cleared.
  const int kept = t_ - frame + 1;
  for (int f = 0; f < kept; ++f) {
    frames_[f] = frames_[f + frame];
    counts_[f] = counts_[f + frame];
  }
  for (int f = kept; f <= t_; ++f) {
    frames_[f] = nullptr;
    counts_[f] = 0;
  }
  // These predecessors were freed above; without the reset, later walks would follow them into
  // reused nodes.
  for (LeafNode* node = frames_[0]; node != nullptr; node = node->next) node->predecessor = nullptr;
  t_ -= frame;
  last_ = 0;
}

int Leaf_Search::TracePath(LeafNode* node, int frame) {
  // Frame last_ is left out: it was returned with the previous decision or is the start frame,
  // which has no observation.
  const int count = frame - last_;
  for (int i = count - 1; i >= 0 && node != nullptr; --i) {
    out_labels_[i] = node->state;
    out_scores_[i] = node->observation;
    node = node->predecessor;
  }
  return count;
}

int Leaf_Search::Frame(const double* observations, const int32_t** labels, const double** scores) {
  *labels = out_labels_.data();
  *scores = out_scores_.data();
  if (!Initialised() || frames_[t_] == nullptr) return 0;
  if (t_ + 1 >= static_cast<int>(frames_.size())) return 0;
  const int previous = t_;
  ++t_;
  std::fill(state_scores_.begin(), state_scores_.end(), 0.0);
  std::fill(back_.begin(), back_.end(), nullptr);
  for (LeafNode* node = frames_[previous]; node != nullptr; node = node->next) {
    const int from = node->state;
    const int end = first_[from + 1];
    for (int i = first_[from]; i < end; ++i) {
      const int j = targets_[i];
      const double v = node->score * probabilities_[i];
      // Equality lets a product of 0 still set back_, so the state counts as reached; among equal
      // scores the later transition wins.
      if (state_scores_[j] <= v) {
        state_scores_[j] = v;
        back_[j] = node;
        back_probability_[j] = probabilities_[i];
      }
    }
  }
  // Only states reached from the previous frame can hold a hypothesis.
  int best = -1;
  for (int j = 0; j < n_; ++j) {
    state_scores_[j] *= observations[j];
    if (back_[j] != nullptr && (best < 0 || state_scores_[j] > state_scores_[best])) best = j;
  }
  if (best < 0) {
    // Nothing leaves the previous frame: the search waits for its next start.
    t_ = previous;
    return 0;
  }
  // Dividing by the best makes threshold_ relative and keeps long products from shrinking to 0.
  // With scores 0.02 and 0.004 the second becomes 0.2 and survives a threshold of 0.1.
  best_ = state_scores_[best] > 0.0 ? state_scores_[best] : 1.0;
  if (state_scores_[best] > 0.0)
    for (double& s : state_scores_) s /= best_;
  int added = 0;
  for (int j = 0; j < n_; ++j) {
    if (back_[j] != nullptr && state_scores_[j] >= threshold_) {
      Add(t_, j, state_scores_[j], observations[j], back_[j]);
      ++added;
    }
  }
  // When nothing passes, for example with all scores 0 and a positive threshold, the best state
  // alone keeps the search alive.
  if (added == 0) Add(t_, best, state_scores_[best], observations[best], back_[best]);

  // Starts one frame back, because the newest nodes have no successors yet and would all be freed.
  int decision = Delete_Unextended(previous);
  if (decision > 0) {
    TracePath(frames_[decision], decision);
  } else if (t_ - last_ > d_) {
    LeafNode* keep = back_[best];
    // back_[best] lies at frame t_ - 1, so d_ - 1 steps lead to frame t_ - d_: with d_ 3 and t_ 4,
    // two steps go from frame 3 to frame 1.
    for (int f = previous; f > t_ - d_ && keep != nullptr; --f) keep = keep->predecessor;
    if (keep == nullptr) return 0;
    decision = Delete_Except(keep, t_ - d_);
    TracePath(frames_[decision], decision);
  } else {
    return 0;
  }
  const int decided = decision - last_;
  Shift(decision);
  return decided;
}

int Leaf_Search::Finish(int k, const int32_t* finals, const int32_t** labels,
                        const double** scores) {
  *labels = out_labels_.data();
  *scores = out_scores_.data();
  if (!Initialised() || t_ == last_) return 0;
  int win = -1;
  for (int i = 0; i < k; ++i) {
    const int j = finals[i];
    if (j < 0 || j >= n_) continue;
    const LeafNode* b = back_[j];
    // Pruning after the last frame may have freed this predecessor. The final state itself may
    // have missed the threshold, as long as its predecessor lives.
    if (b == nullptr || b->state < 0 || b->successors < 1) continue;
    if (win < 0 || state_scores_[j] > state_scores_[win]) win = j;
  }
  if (win >= 0) {
    // Divides the transition back out to recover the observation. A predecessor score of 0.5,
    // probability 0.4 and observation 0.1 give 0.02; with best_ 0.04 the stored score is 0.5, and
    // 0.5 * 0.04 / 0.2 is 0.1 again.
    const double through = back_[win]->score * back_probability_[win];
    const int count = TracePath(back_[win], t_ - 1) + 1;
    out_labels_[count - 1] = win;
    out_scores_[count - 1] = through > 0.0 ? state_scores_[win] * best_ / through : 0.0;
    return count;
  }
  // The list runs from newest to oldest node, so on equal scores the node added first wins, which
  // is the lowest state.
  LeafNode* end = nullptr;
  for (LeafNode* node = frames_[t_]; node != nullptr; node = node->next)
    if (end == nullptr || node->score >= end->score) end = node;
  return TracePath(end, t_);
}

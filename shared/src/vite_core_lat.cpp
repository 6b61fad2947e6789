/*
 * Turns the trace records of a decoder search into a word lattice, confidences for the best path
 * and an N-best list of distinct word sequences. compute_lattice walks the records backwards in
 * time, prunes against the best complete path, fills nodes and arcs, and rates the best path's
 * words. nbest_det then searches those arcs best first through ExpandSet, and dump_nbest and
 * print_nbest read the entries from hyps through results. Call them in that order, since
 * print_nbest uses the total that dump_nbest stores. Scores are base-10 logarithms, scaled by aw_
 * before LatLogAdd sums them.
 */
#include "vitdec/vite_core_lat.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <deque>

#include "foundation/logfile.h"
#include "foundation/resolve.h"

namespace vitdec {

// Adds two probabilities held as base-10 logs: the result is log10(10^a + 10^b). For a = b = -5 it
// gives -5 + log10(2), about -4.7. Beyond a gap of 300 the smaller term cannot change the sum, and
// the limit also keeps pow inside the range of a double.
float LatLogAdd(float a, float b) {
  const float d = b - a;
  if (d > 300.0f) return b;
  if (std::fabs(d) < 300.0f) return a + static_cast<float>(std::log10(1.0 + std::pow(10.0, d)));
  return a;
}

ViteCoreLat::ViteCoreLat(TraceRecordContainer& container, Resolve* r) : c_(&container) {
  if (r != nullptr) {
    constexpr int kMin = INT_MIN + 1;
    r->Parameter("ViteCore.debug_lattice", debug_lattice_, 0, kMin, INT_MAX);
    r->Parameter("ViteCore.lattice_beam", lattice_beam_, 5.0, -DBL_MAX, DBL_MAX);
    r->Parameter("ViteCore.apply_final_scores", apply_final_scores_, 1, kMin, INT_MAX);
    r->Parameter("ViteCore.nbest_size", nbest_size_, 0, kMin, INT_MAX);
    r->Parameter("ViteCore.apost_weight", aw_, 0.5, -DBL_MAX, DBL_MAX);
  }
  // The N-best scores divide by the weight.
  if (!(aw_ > 0.0)) {
    // The negated test above also catches NaN, which a plain aw_ <= 0 would let through.
    KEL_TRACE(Logfile::LAT, 1, "apost_weight %.3f taken as 0.5\n", aw_);
    aw_ = 0.5;
  }
  hyps.reserve(100);
}

bool ViteCoreLat::Skipped(long lexeme) const {
  return c_->is_transparent(lexeme) || c_->is_epsilon(lexeme);
}

// Returns the index in nodes for a state at a frame, creating the node on first use. The per-frame
// entry keeps best values (a: record score, b: continuation to the end, c: node index), while the
// node itself holds forward sum a, backward sum b and time c. On a repeat visit the backward
// scores are therefore summed but the other two are maximised.
long ViteCoreLat::NodeAt(long state, long time, float record_score, float continuation,
                         float backward) {
  auto& at = time_nodes_[static_cast<size_t>(time)];
  // filled_ lists the frames in use, so the next compute_lattice clears just those. A frame may be
  // listed twice, which is harmless.
  if (at.empty()) filled_.push_back(static_cast<size_t>(time));
  auto [it, fresh] = at.try_emplace(state);
  if (fresh) {
    it->second = {record_score, continuation, static_cast<long>(nodes.size())};
    nodes.push_back({kNoScore, backward, time});
  } else {
    LatticeStateScore& node = nodes[static_cast<size_t>(it->second.c)];
    node.b = LatLogAdd(node.b, backward);
    it->second.a = std::max(it->second.a, record_score);
    it->second.b = std::max(it->second.b, continuation);
  }
  return it->second.c;
}

// Builds the lattice from the last frame to the first, then runs a forward sum over it and
// measures how well it agrees with the best path. With no frames or no complete record all outputs
// end up empty. The members are reused between utterances, so everything is reset here first.
void ViteCoreLat::compute_lattice() {
  arcs.clear();
  nodes.clear();
  final_nodes.clear();
  best_words_.clear();
  const int32_t T = c_->get_max_time();
  auto no_lattice = [this] {
    nodes.clear();
    arcs.clear();
    final_nodes.clear();
    log_conf.clear();
    best_path_words.clear();
  };
  if (T < 1) {
    no_lattice();
    return;
  }
  const size_t frames = static_cast<size_t>(T) + 1;
  for (size_t f : filled_) {
    time_nodes_[f].clear();
    time_lexemes_[f].clear();
  }
  filled_.clear();
  if (time_nodes_.size() < frames) time_nodes_.resize(frames);
  if (time_lexemes_.size() < frames) time_lexemes_.resize(frames);
  // -2 marks frames that no best-path word covers.
  bp_word_.assign(frames, -2);
  bp_base_.assign(frames, -2);
  agree_.assign(frames, 0.0f);
  const float aw = static_cast<float>(aw_);

  // Best complete record.
  const TraceBackStruct* best_rec = nullptr;
  float best = kNoScore;
  for (TraceRecordIterator it = c_->begin(T), e = c_->end(T); it != e; ++it) {
    float v = it->score;
    if (apply_final_scores_ != 0) {
      const float fc = c_->final_cost(it);
      if (fc == kNoScore) continue;
      v += fc;
    }
    if (best_rec == nullptr || v > best) {
      best = v;
      best_rec = &*it;
    }
  }
  if (best_rec == nullptr) {
    KEL_TRACE(Logfile::LAT, 1, "\nViteCore:compute_lattice: no complete path found\n");
    no_lattice();
    return;
  }

  // Best path per frame; a shared frame keeps the earlier word.
  std::vector<const TraceBackStruct*> path;
  // Runs from the last word to the first, so the earlier word overwrites the boundary frame. With
  // words ending at 10 and 25, frames 10 to 25 are filled first and 0 to 10 after, leaving frame
  // 10 to the first word.
  for (const TraceBackStruct* r = best_rec; r->prev != nullptr && r->lexeme != -1; r = r->prev) {
    const TraceBackStruct* p = r->prev;
    const long w = c_->lexeme2word(r->lexeme);
    const long b = c_->lexeme2baseformid(r->lexeme);
    for (long f = std::max(p->time, 0); f <= r->time && f <= T; ++f) {
      bp_word_[static_cast<size_t>(f)] = w;
      bp_base_[static_cast<size_t>(f)] = b;
    }
    path.push_back(r);
  }
  std::reverse(path.begin(), path.end());
  for (const TraceBackStruct* r : path) {
    if (!Skipped(r->lexeme)) best_words_.push_back(c_->lexeme2word(r->lexeme));
  }

  if (debug_lattice_ != 0) std::printf("Processing final states\n");
  for (TraceRecordIterator it = c_->begin(T), e = c_->end(T); it != e; ++it) {
    float fc = 0.0f;
    if (apply_final_scores_ != 0) {
      fc = c_->final_cost(it);
      if (fc == kNoScore) {
        // A record without a final cost is dropped unless incomplete_ is set.
        if (incomplete_ == 0) continue;
        fc = best - best_rec->score;  // the best record's final cost
      }
    }
    if (best - (it->score + fc) <= lattice_beam_) {
      auto& at_t = time_nodes_[static_cast<size_t>(T)];
      // One node per state: the first record of a state that falls inside the beam seeds it, and
      // later ones are ignored.
      if (at_t.find(it->state) == at_t.end()) {
        const long idx = NodeAt(it->state, T, it->score, fc, aw * fc);
        final_nodes.push_back(idx);
        if (debug_lattice_ != 0) std::printf("Adding path: %.3f -> %ld\n", it->score + fc, idx);
      }
    }
  }

  long visited = 0;
  // Going down in time means that every arc leaving a node is stored before any arc entering it.
  // The backward sums and the reverse walks over arcs rely on this order.
  for (int32_t t = T; t >= 1; --t) {
    auto& here = time_nodes_[static_cast<size_t>(t)];
    if (here.empty()) continue;
    if (debug_lattice_ != 0) std::printf("Time: %ld\n", static_cast<long>(t));
    // Several records may share a state at this frame; the forward map needs just the best score
    // of each.
    std::map<long, float> best_of_state;
    for (TraceRecordIterator it = c_->begin(t), e = c_->end(t); it != e; ++it) {
      auto [s, fresh] = best_of_state.try_emplace(it->state, it->score);
      if (!fresh) s->second = std::max(s->second, it->score);
    }

    if (debug_lattice_ != 0) std::printf("Applying forward map\n");
    auto& lexemes = time_lexemes_[static_cast<size_t>(t)];
    // Tries each lexeme traced from this frame on the other states that have records here, adding
    // arcs the search itself did not keep. This must precede the trace loop, which reads the
    // finished backward sums of this frame's nodes and must also see the nodes added here.
    // Stepping by upper_bound visits each distinct lexeme once.
    for (auto key = lexemes.begin(); key != lexemes.end();
         key = lexemes.upper_bound(key->first)) {
      const long L = key->first;
      for (const auto& [s, rec_score] : best_of_state) {
        int32_t o = 0;
        float cost = 0.0f;
        if (L > INT32_MAX ||
            c_->graph()->find_forward_lexeme(static_cast<int32_t>(L), static_cast<int32_t>(s), o,
                                             cost) == 0)
          continue;
        auto range = lexemes.equal_range(L);
        for (auto e = range.first; e != range.second; ++e) {
          const MapLexemeArc m = e->second;
          if (m.to_state != o) continue;
          // The traced record has already stored this very arc, so adding it again would count it
          // twice.
          if (m.from_state == s) break;
          // Swaps the transition cost but keeps the acoustic part. A traced score of -12 with cost
          // -2 leaves -10; a state whose own cost is -3 then gets -13.
          const float v = cost + m.acoustic;
          const LatticeStateScore& to = nodes[static_cast<size_t>(m.to_node)];
          const float cont = time_nodes_[static_cast<size_t>(to.c)][m.to_state].b;
          const float total = rec_score + cont + v;
          if (best - total < lattice_beam_) {
            // to.b is read before NodeAt is called, because NodeAt can append to nodes and leave
            // the reference dangling.
            const float back = aw * v + to.b;
            const long n = NodeAt(s, t, rec_score, cont + v, back);
            arcs.push_back({n, m.to_node, L, v});
          }
        }
      }
    }

    if (debug_lattice_ != 0) std::printf("Processing traces\n");
    for (TraceRecordIterator it = c_->begin(t), e = c_->end(t); it != e; ++it) {
      ++visited;
      auto found = here.find(it->state);
      const TraceBackStruct* p = it->prev;
      // Follow a record only if its state is already linked to the end of the utterance. Requiring
      // an earlier predecessor keeps arcs strictly forward in time, so the lattice has no cycles.
      if (found == here.end() || p == nullptr || p->time < 0 || p->time >= t) continue;
      const long n = found->second.c;
      const float cont = found->second.b;
      const float s_w = it->score - p->score;
      // The sum is the best full path through this record: its score up to here plus the best
      // continuation. With best -100 and a beam of 5, a sum of -106 is dropped.
      if (best - (cont + it->score) > lattice_beam_) continue;
      const float back = aw * s_w + nodes[static_cast<size_t>(n)].b;
      const long pn = NodeAt(p->state, p->time, p->score, s_w + cont, back);
      arcs.push_back({pn, n, it->lexeme, s_w});
      int32_t o = 0;
      float cost = 0.0f;
      if (it->lexeme >= 0 && c_->graph()->find_forward_lexeme(it->lexeme, p->state, o, cost) != 0) {
        if (o != it->state)
          std::printf("Wrong map entry %s %ld -> %ld; is  -> %ld ",
                      c_->spelling_of_lexeme(it->lexeme), static_cast<long>(p->state),
                      static_cast<long>(it->state), static_cast<long>(o));
        auto& from = time_lexemes_[static_cast<size_t>(p->time)];
        if (from.empty()) filled_.push_back(static_cast<size_t>(p->time));
        // Filed under the frame where the lexeme starts, which the outer loop has yet to reach, so
        // the forward map there can reuse it.
        from.insert({it->lexeme, MapLexemeArc{p->state, it->state, n, s_w - cost}});
      }
    }
  }
  if (debug_lattice_ != 0) std::printf("Traces visited during lattice build: %ld\n", visited);

  if (arcs.empty()) {
    log_conf.clear();
    best_path_words.clear();
    return;
  }
  // The last arc stored starts earliest in the walk; its source becomes the single start node,
  // with log probability 0.
  start_node_ = arcs.back().from;
  nodes[static_cast<size_t>(start_node_)].a = 0.0f;
  // Reverse order completes a node's forward sum before any arc leaving it is read.
  for (auto a = arcs.rbegin(); a != arcs.rend(); ++a) {
    LatticeStateScore& to = nodes[static_cast<size_t>(a->to)];
    to.a = LatLogAdd(to.a, aw * a->score + nodes[static_cast<size_t>(a->from)].a);
  }
  if (debug_lattice_ != 0) {
    for (size_t i = 0; i < nodes.size(); ++i)
      std::printf("state %5ld    forw. %f  backw. %f   apost. %f\n", static_cast<long>(i),
                  nodes[i].a, nodes[i].b, nodes[i].a + nodes[i].b);
  }

  // Frame-wise agreement of the lattice with the best path.
  double D = 0.0;
  for (const LatticeArc& a : arcs) {
    const long from_t = nodes[static_cast<size_t>(a.from)].c;
    // An arc covers the frames after its source node, except that one starting at 0 also owns
    // frame 0. Arcs 0 to 10 and 10 to 25 thus cover 11 and 15 frames and add 5.5 and 7.5 to D.
    const long start = from_t == 0 ? 0 : from_t + 1;
    D += 0.5 * static_cast<double>(nodes[static_cast<size_t>(a.to)].c - start + 1);
  }
  for (auto a = arcs.rbegin(); a != arcs.rend(); ++a) {
    const long from_t = nodes[static_cast<size_t>(a->from)].c;
    const long to_t = nodes[static_cast<size_t>(a->to)].c;
    const long start = from_t == 0 ? 0 : from_t + 1;
    const long duration = to_t - start + 1;
    if (duration <= 0) continue;
    // The mean score per frame, turned back into a probability: -2 over 10 frames gives 10^-0.2,
    // about 0.63.
    const float v = static_cast<float>(std::pow(10.0, a->score / duration));
    const long w = c_->lexeme2word(a->lexeme);
    const long b = c_->lexeme2baseformid(a->lexeme);
    for (long f = start; f <= to_t && f <= T; ++f) {
      // A different word with the same baseform id still counts as agreement.
      if (bp_word_[static_cast<size_t>(f)] == w || bp_base_[static_cast<size_t>(f)] == b)
        agree_[static_cast<size_t>(f)] += v;
    }
    if (debug_lattice_ != 0)
      std::printf("%ld\t%ld\tt:%ld\t%s\t%.3f\n", a->from, a->to, to_t,
                  c_->spelling_of_lexeme(a->lexeme), a->score);
  }
  if (debug_lattice_ != 0) {
    for (long n : final_nodes)
      std::printf("%ld\t%.3f\n", n, nodes[static_cast<size_t>(n)].b / aw);
    std::printf("Lattice arcs:%ld\n", static_cast<long>(arcs.size()));
  }

  const size_t words = path.size();
  log_conf.assign(words, 0.0f);
  best_path_words.clear();
  for (size_t k = 0; k < words; ++k) {
    const TraceBackStruct* r = path[k];
    const TraceBackStruct* p = r->prev;
    const long start = p->time + 1;
    const long end = r->time;
    double S = 0.0;
    for (long f = std::max(start, 0L); f <= end && f <= T; ++f) S += agree_[static_cast<size_t>(f)];
    // A lattice of zero total duration has nothing to disagree with.
    const double g = D > 0.0 ? 20.0 * S / D : 1.0;
    // log_conf runs from the last word to the first, while best_path_words runs in time order.
    // With D = 13 and S = 0.65, g is 1, stored as 0 here and as 100 below; larger values are not
    // capped.
    log_conf[words - 1 - k] = static_cast<float>(std::log10(g));
    // The end frame identifies the word because boundary frames were left to the earlier word.
    const long bw = end >= 0 && end <= T ? bp_word_[static_cast<size_t>(end)] : -1;
    best_path_words.push_back({0, r->lexeme, c_->spelling_of_word(bw), static_cast<int32_t>(start),
                               static_cast<int32_t>(end), r->score - p->score,
                               static_cast<float>(100.0 * g)});
  }
}

// Writes the arcs from the start of the utterance on, then the final nodes, with signs flipped so
// scores become costs. It expects the final nodes' b still multiplied by aw_, as compute_lattice
// leaves it, so call it before nbest_det rescales them.
void ViteCoreLat::print_lattice(FILE* out) {
  std::fprintf(out, "# input-voc: /dynamic/\n");
  std::fprintf(out, "# output-voc: /dynamic/\n");
  for (auto a = arcs.rbegin(); a != arcs.rend(); ++a) {
    std::fprintf(out, "%ld\t%ld\tt:%ld\t%s\t%.3f\n", a->from, a->to,
                 nodes[static_cast<size_t>(a->to)].c, c_->spelling_of_lexeme(a->lexeme),
                 -a->score);
  }
  for (long n : final_nodes)
    std::fprintf(out, "%ld\t%.3f\n", n, -nodes[static_cast<size_t>(n)].b / aw_);
}

// ---- determinised N-best ----

void ViteCoreLat::ExpandSet(int32_t set, int32_t parent, TEHeapSort<DetNbestArcPtr>& heap) {
  // Extends one hypothesis by one word towards the start of the utterance. A state set holds the
  // nodes reachable for one word sequence, each with its best score to the end. Candidates are
  // merged per word and node, so each distinct word yields one new hypothesis and no word sequence
  // appears twice.
  std::map<DetArcRecord, float> cand;
  auto offer = [&cand](DetArcRecord key, float v) {
    auto [it, fresh] = cand.try_emplace(key, v);
    if (!fresh) it->second = std::max(it->second, v);
  };
  // Transparent arcs are followed backwards in time; merging per node
  // (latest time first) keeps the best score of every path through them.
  std::map<std::pair<long, long>, float> pending;
  auto visit = [&](long n, float s) {
    // Reaching the start node completes the sequence; the key {-1, -1} stands for that.
    if (n == start_node_) offer({-1, -1}, s);
    for (int32_t ai : into_[static_cast<size_t>(n)]) {
      const LatticeArc& a = arcs[static_cast<size_t>(ai)];
      const float v = s + a.score;
      if (Skipped(a.lexeme)) {
        // Negating the time makes begin() the latest node. Arcs lead only to earlier nodes, so a
        // node taken out can receive no further score.
        auto key = std::make_pair(-nodes[static_cast<size_t>(a.from)].c, a.from);
        auto [it, fresh] = pending.try_emplace(key, v);
        if (!fresh) it->second = std::max(it->second, v);
      } else {
        offer({static_cast<int32_t>(c_->lexeme2word(a.lexeme)), static_cast<int32_t>(a.from)}, v);
      }
    }
  };
  const std::vector<DetStateRecord> records = state_sets[static_cast<size_t>(set)];
  for (const DetStateRecord& r : records) visit(r.node, r.score);
  while (!pending.empty()) {
    auto it = pending.begin();
    const long n = it->first.second;
    const float s = it->second;
    pending.erase(it);
    visit(n, s);
  }

  auto it = cand.begin();
  // Relies on the keys sorting by word first, with -1 ahead of the real words; the grouping below
  // needs the same order.
  if (it != cand.end() && it->first.word == -1) {
    const int32_t idx = static_cast<int32_t>(hyps.size());
    hyps.push_back({it->second, it->second, -1, -1, 0, parent});
    heap.add_to_heap({idx, it->second});
    if (debug_lattice_ != 0) std::printf(" new record: %s %5ld %8.3f\n", "_FINAL_", 0L, it->second);
    ++it;
  }
  while (it != cand.end()) {
    const int32_t word = it->first.word;
    DetNbestArc h{kNoScore, kNoScore, static_cast<int32_t>(state_sets.size()), word, 0, parent};
    std::vector<DetStateRecord> group;
    for (; it != cand.end() && it->first.word == word; ++it) {
      const int32_t node = it->first.node;
      const float v = it->second;
      // The hypothesis takes its score and its start time from the best node of the group.
      if (group.empty() || v > h.score) {
        h.score = v;
        h.time = static_cast<int32_t>(nodes[static_cast<size_t>(node)].c);
      }
      // Adding the best score from the start gives the exact value of the best completion, so no
      // promising hypothesis is ranked too low.
      h.priority = std::max(h.priority, v + forward_[static_cast<size_t>(node)]);
      group.push_back({node, v});
      if (debug_lattice_ != 0)
        std::printf(" new record: %s %5ld %8.3f t:%5ld\n", c_->spelling_of_word(word),
                    static_cast<long>(node), v, nodes[static_cast<size_t>(node)].c);
    }
    state_sets.push_back(std::move(group));
    const int32_t idx = static_cast<int32_t>(hyps.size());
    hyps.push_back(h);
    heap.add_to_heap({idx, h.priority});
    if (debug_lattice_ != 0) h.print(c_);
  }
}

// Fills results with indices into hyps of complete hypotheses, taken from the heap in priority
// order. A depth of -1 means the configured size; zero or less stops at the first complete path.
// hyps only grows during the search, so indices and parent links stay valid.
void ViteCoreLat::nbest_det(int depth) {
  if (depth == -1) depth = nbest_size_;
  results.clear();
  if (arcs.empty()) return;
  hyps.clear();
  state_sets.clear();
  const float aw = static_cast<float>(aw_);

  forward_.assign(nodes.size(), kNoScore);
  forward_[static_cast<size_t>(start_node_)] = 0.0f;
  into_.assign(nodes.size(), {});
  // Best single path here, unweighted, unlike the weighted sums in nodes[].a.
  for (auto a = arcs.rbegin(); a != arcs.rend(); ++a) {
    float& f = forward_[static_cast<size_t>(a->to)];
    f = std::max(f, forward_[static_cast<size_t>(a->from)] + a->score);
  }
  for (size_t i = 0; i < arcs.size(); ++i)
    into_[static_cast<size_t>(arcs[i].to)].push_back(static_cast<int32_t>(i));

  std::vector<DetStateRecord> initial;
  for (long n : final_nodes) {
    LatticeStateScore& node = nodes[static_cast<size_t>(n)];
    // Takes the weight back out, leaving the plain final cost. The node is changed in place, so
    // this pass expects b as compute_lattice left it.
    node.b = node.b / aw;
    initial.push_back({static_cast<int32_t>(n), node.b});
  }
  state_sets.push_back(std::move(initial));
  // Entry 0 is the root: it stands for the end of the utterance, and walks along parent stop
  // there.
  hyps.push_back({0.0f, 0.0f, -1, -1, c_->get_max_time(), -1});

  TEHeapSort<DetNbestArcPtr> heap;
  heap.make_space(100);
  ExpandSet(0, 0, heap);
  DetNbestArcPtr top{};
  while (heap.remove_from_heap(top) != 0) {
    const DetNbestArc h = hyps[static_cast<size_t>(top.index)];
    if (h.word == -1) {
      // A complete path directly under the root has no real words, just skipped ones, and is left
      // out.
      if (h.parent != 0) results.push_back(top.index);
      if (debug_lattice_ != 0) std::printf("Complete path: %8.3f\n", h.score);
      if (static_cast<int>(results.size()) >= depth) break;
      continue;
    }
    if (debug_lattice_ != 0) std::printf("Extending:\n");
    ExpandSet(h.state_set, top.index, heap);
  }

  // The best path's own sequence goes first.
  for (size_t i = 0; i < results.size(); ++i) {
    size_t k = 0;
    bool agree = true;
    // The search ran backwards, so following parent from a complete entry yields the words in
    // spoken order, as in best_words_.
    for (int32_t x = hyps[static_cast<size_t>(results[i])].parent; x > 0;
         x = hyps[static_cast<size_t>(x)].parent, ++k) {
      if (k >= best_words_.size() || hyps[static_cast<size_t>(x)].word != best_words_[k]) {
        agree = false;
        break;
      }
    }
    if (!agree) continue;
    const int32_t moved = results[i];
    const float score = hyps[static_cast<size_t>(moved)].score;
    // Entries that are overtaken get the moved entry's score, so the list never increases: -10,
    // -11, -12 with the third moved up becomes -12 three times.
    for (size_t j = i; j > 0; --j) {
      results[j] = results[j - 1];
      hyps[static_cast<size_t>(results[j])].score = score;
    }
    results[0] = moved;
    break;
  }
}

// Appends every entry to the output arrays; with no results they and total_ stay untouched.
// Confidence is the entry's share of the list's weighted probability. With weight 0.5, scores of
// -10 and -12 become -5 and -6, giving about 90.9 and 9.1.
void ViteCoreLat::dump_nbest(growable_array<vitCoreResStruct>& words,
                             growable_array<int32_t>& bounds, growable_array<float>& scores,
                             growable_array<float>& confidences) {
  if (results.empty()) return;
  const float aw = static_cast<float>(aw_);
  float total = kNoScore;
  for (int32_t r : results) total = LatLogAdd(total, aw * hyps[static_cast<size_t>(r)].score);
  total_ = total;
  for (int32_t r : results) {
    const DetNbestArc& complete = hyps[static_cast<size_t>(r)];
    scores.append(complete.score);
    confidences.append(static_cast<float>(100.0 * std::pow(10.0, aw * complete.score - total)));
    int32_t count = 0;
    int32_t prev_end = -1;
    for (int32_t x = complete.parent; x > 0; x = hyps[static_cast<size_t>(x)].parent) {
      const DetNbestArc& X = hyps[static_cast<size_t>(x)];
      const DetNbestArc& Y = hyps[static_cast<size_t>(X.parent)];
      vitCoreResStruct w{};
      w.word_id = X.word;
      w.spelling = c_->spelling_of_word(X.word);
      // The parent is the following word, and its start node closes this one, so skipped arcs
      // between the two count with the earlier word. For the last word the parent is the root,
      // which holds the final frame.
      w.end = Y.time;
      w.start = count == 0 ? 0 : std::min(prev_end + 1, w.end);
      // The word's own score. The first word's runs from the complete path,
      // so leading silence counts with it and the words sum to the entry.
      w.score = (count == 0 ? complete.score : X.score) - Y.score;
      w.confidence = 100.0f;
      words.append(w);
      prev_end = w.end;
      ++count;
    }
    // bounds holds running offsets into words: entries of 3 and 2 words give 0, 3, 5. Later calls
    // continue from the last offset.
    if (bounds.size() == 0) bounds.append(0);
    bounds.append(bounds[bounds.size() - 1] + count);
  }
}

void ViteCoreLat::print_nbest(FILE* out) {
  // compute_lattice empties nodes when it finds no path but leaves results alone, so this test
  // keeps old entries from being printed.
  if (!nodes.empty()) {
    const float aw = static_cast<float>(aw_);
    for (size_t i = 0; i < results.size(); ++i) {
      const DetNbestArc& complete = hyps[static_cast<size_t>(results[i])];
      if (i == 0) {
        // Utterances that printed nothing get an empty numbered line as soon as a later one has
        // output.
        for (; print_expected_ < print_utt_; ++print_expected_)
          std::fprintf(out, "%d: \n", print_expected_);
        std::fprintf(out, "%d: ", print_utt_);
        print_expected_ = print_utt_ + 1;
      } else {
        std::fprintf(out, "%d:%ld ", print_utt_, static_cast<long>(i));
      }
      for (int32_t x = complete.parent; x > 0; x = hyps[static_cast<size_t>(x)].parent)
        std::fprintf(out, " %s", c_->spelling_of_word(hyps[static_cast<size_t>(x)].word));
      // Node 0 is the first final node, so its time is the last frame and vf is the score per
      // frame.
      const long t0 = nodes[0].c;
      std::fprintf(out, " [ps=%.3f] [vf=%.3f] \n", static_cast<double>(aw * complete.score - total_),
                   t0 != 0 ? static_cast<double>(complete.score) / static_cast<double>(t0) : 0.0);
    }
  }
  // Counts every call, with or without output, to keep the numbering in step with the utterances.
  ++print_utt_;
}

// The container is used only for real words, not for a final entry with word -1.
void DetNbestArc::print(TraceRecordContainer* c) const {
  std::printf(" %-20s next: %8ld  time: %ld %8.3f %8.3f\n",
              word == -1 ? "_FINAL_" : c->spelling_of_word(word), static_cast<long>(state_set),
              static_cast<long>(time), score, priority);
}

}  // namespace vitdec

// Merging the cores' N-best lists and their confidences.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "vitdec/viterbi_host.h"

namespace vitdec {

namespace {

// A candidate must score above this to be picked; when none does, merging stops early.
constexpr float kLowestScore = -65536.0f;
constexpr int32_t kShortWord = 6;  // frames; shorter words carry no confidence

// Matches anywhere in the spelling, so a longer word containing one of these markers is silent as
// well. A null spelling is not silent and stays in the result.
bool Silent(const char* spelling) {
  static constexpr const char* kSilent[] = {"(TRM)", "~SIL", "BOUNDARY_WORD", "<silence>",
                                           "<noisy_sil>"};
  if (spelling == nullptr) return false;
  for (const char* s : kSilent) {
    if (std::strstr(spelling, s) != nullptr) return true;
  }
  return false;
}

// The bounds hold one more element than there are entries, as entry e spans bounds e to e + 1. An
// empty list gives 0 rather than -1.
int32_t Entries(const ViteCore* c) { return std::max(c->res_bounds.size() - 1, 0); }

// Both ends count: frames 10 to 15 make 6, still short under the <= tests below, and 10 to 16 make
// 7.
int32_t Length(const vitCoreResStruct& w) { return w.end - w.start + 1; }

// Compresses high values in two steps and keeps the result within 1 to 99: 83 becomes 63, and 200
// becomes 102, then 92.4. Applying it twice changes the value again, so each confidence must pass
// through once.
float Squeeze(float v) {
  if (v > 53.0f) v = 53.0f + (v - 53.0f) / 3.0f;
  if (v > 90.0f) v = 90.0f + (v - 90.0f) * 0.2f;
  if (v > 99.0f) v = 99.0f;
  if (v < 1.0f) v = 1.0f;
  return v;
}

float Clamp(float v) { return std::clamp(v, 1.0f, 99.0f); }

}  // namespace

// The result points into buffers of this host, so it holds only until the next get_results or
// start_utterance.
void ViterbiHost::get_results(HostResults* out) {
  *out = HostResults{};
  cores_->Enabled(&enabled_);
  words_.clear();
  bounds_.clear();
  scores_.clear();
  names_.clear();
  pool_.Reset();
  if (enabled_.empty()) return;
  out->vocabulary = enabled_[0].vocabulary;
  int32_t total = Entries(enabled_[0].core);
  for (size_t i = 1; i < enabled_.size(); ++i) {
    const int32_t e = Entries(enabled_[i].core);
    // Only one core contributes its entry 0; the others start at entry 1. Lists of 10, 5 and 0
    // entries give 14.
    if (e > 0) total += e - 1;
  }
  if (total == 0) return;

  std::vector<int32_t> taken(enabled_.size(), 0);
  const int32_t picks = std::min(opt_.internal_nbest_size, total);
  bounds_.append(0);
  int P = 0;
  for (; P < picks; ++P) {
    int from = -1;
    float best = kLowestScore;
    // Merges by comparing the next unused entry of each core. The strict comparison gives ties to
    // the earlier core.
    for (size_t i = 0; i < enabled_.size(); ++i) {
      const ViteCore* c = enabled_[i].core;
      if (taken[i] >= Entries(c) || taken[i] >= c->res_scores.size()) continue;
      const float v = c->res_scores[taken[i]];
      if (v > best) {
        best = v;
        from = static_cast<int>(i);
      }
    }
    if (from < 0) break;
    ViteCore* c = enabled_[static_cast<size_t>(from)].core;
    const int32_t e = taken[static_cast<size_t>(from)]++;
    float score = c->res_scores[e];
    if (P == 0) {
      out->best = from;
      out->best_core = c;
      out->vocabulary = enabled_[static_cast<size_t>(from)].vocabulary;
      for (size_t i = 0; i < enabled_.size(); ++i) {
        // The overall best path is now chosen, so the other cores' own best paths are passed over.
        if (static_cast<int>(i) != from) taken[i] = std::max(taken[i], 1);
      }
      score = e < c->res_confidences.size() ? c->res_confidences[e] : 0.0f;
    }
    names_.append(pool_.Add(enabled_[static_cast<size_t>(from)].name));
    scores_.append(score);
    for (int32_t w = c->res_bounds[e]; w < c->res_bounds[e + 1]; ++w) {
      if (!Silent(c->res_words[w].spelling)) words_.append(c->res_words[w]);
    }
    bounds_.append(words_.size());
  }
  if (P == 0) {
    bounds_.clear();
    return;
  }
  int nphrases = P;
  if (opt_.nbest_size == 0) {
    nphrases = 1;
  } else {
    // Two extra places hold the best path and its repeat: nbest_size 5 asks for up to 7 phrases,
    // of which Confidences later removes one.
    nphrases = std::min(nphrases, std::max(opt_.nbest_size + 2, 1));
  }
  // Must run before the pointers and counts are taken, since it removes elements from the arrays.
  Confidences(P, &nphrases);
  out->nphrases = nphrases;
  out->nwords = bounds_[nphrases];
  out->words = words_.data();
  out->bounds = bounds_.data();
  out->scores = scores_.data();
  out->names = names_.data();
}

// All P phrases supply evidence, but only the first K receive confidences. Phrase 0 starts from
// the core's word confidences, the others from how strongly the alternatives agree on each frame.
void ViterbiHost::Confidences(int P, int* nphrases) {
  int K = *nphrases;
  // Phrase 1 is needed for the blend and the final ratio even if only one phrase is handed out.
  if (K == 1 && P > 1) K = 2;
  vitCoreResStruct* w = words_.data();
  auto first = [&](int p) { return bounds_[p]; };
  auto last = [&](int p) { return bounds_[p + 1]; };

  // Phrase 0: length-weighted mean and lowest of its long words.
  {
    double sum = 0.0;
    double frames = 0.0;
    float lowest = 100.0f;
    for (int32_t i = first(0); i < last(0); ++i) {
      const int32_t n = Length(w[i]);
      if (n <= kShortWord) continue;
      sum += static_cast<double>(w[i].confidence) * n;
      frames += n;
      lowest = std::min(lowest, w[i].confidence);
    }
    const float mean = frames > 0.0 ? static_cast<float>(sum / frames) : 0.0f;
    // Raises longer phrases: up to 6 words the factor is 1, and 13 words give 2.
    const float factor = std::max(1.0f, static_cast<float>(last(0) - first(0)) * 2.0f / 13.0f);
    scores_[0] = (mean + lowest) * 0.5f * factor;
    if (factor > 1.0f) {
      for (int32_t i = first(0); i < last(0); ++i) w[i].confidence *= factor;
    }
  }
  auto squeeze_zero = [&]() {
    for (int32_t i = first(0); i < last(0); ++i) w[i].confidence = Squeeze(w[i].confidence);
    scores_[0] = Squeeze(scores_[0]);
  };
  if (P == 1) {
    squeeze_zero();
    return;
  }

  // Posterior mass of the alternatives' long words, spread over frames.
  double mass = 0.0;
  // Gives each distinct spelling a number, so that frames can be compared by integer.
  std::map<std::string, int32_t> numbers;
  std::vector<int32_t> number(static_cast<size_t>(words_.size()), -1);
  std::map<std::tuple<int32_t, int32_t, int32_t>, double> links;
  int32_t F = 0;
  for (int p = 1; p < P; ++p) {
    for (int32_t i = first(p); i < last(p); ++i) {
      const std::string spelling = w[i].spelling != nullptr ? w[i].spelling : "";
      auto it = numbers.emplace(spelling, static_cast<int32_t>(numbers.size())).first;
      number[static_cast<size_t>(i)] = it->second;
      F = std::max(F, w[i].end);
      const int32_t n = Length(w[i]);
      if (n <= kShortWord) continue;
      mass += n * 0.5;
      // The same word with the same frames adds up across phrases. Score -10 over 10 frames is -1
      // per frame, giving 0.1 * 10 = 1, while mass grows by 5.
      links[{it->second, w[i].start, w[i].end}] += std::pow(10.0, static_cast<double>(w[i].score) / n) * n;
    }
  }
  std::vector<int32_t> marks(static_cast<size_t>(F) + 1);
  std::vector<double> spread(static_cast<size_t>(F) + 1);
  for (int p = 1; p < K; ++p) {
    scores_[p] = 0.0f;
    std::fill(marks.begin(), marks.end(), -1);
    std::fill(spread.begin(), spread.end(), 0.0);
    for (int32_t i = first(p); i < last(p); ++i) {
      assert(number[static_cast<size_t>(i)] >= 0);
      // Clamped because these frames index arrays that end at F.
      const int32_t from = std::clamp(w[i].start, 0, F);
      const int32_t to = std::clamp(w[i].end, 0, F);
      for (int32_t f = from; f <= to; ++f) marks[static_cast<size_t>(f)] = number[static_cast<size_t>(i)];
    }
    for (const auto& [key, weight] : links) {
      const auto [word, start, end] = key;
      const double share = weight / (end - start + 1);
      for (int32_t f = std::max(start, 0); f <= std::min(end, F); ++f) {
        // A link supports the phrase only on frames where it has the same word. Weight 1 over 10
        // frames, overlapping on 5, yields 0.5, which with mass 5 is a confidence of 10.
        if (marks[static_cast<size_t>(f)] == word) spread[static_cast<size_t>(f)] += share;
      }
    }
    double sum = 0.0;
    float lowest = 1000.0f;
    int long_words = 0;
    for (int32_t i = first(p); i < last(p); ++i) {
      double got = 0.0;
      for (int32_t f = std::max(w[i].start, 0); f <= std::min(w[i].end, F); ++f)
        got += spread[static_cast<size_t>(f)];
      w[i].confidence = mass > 0.0 ? static_cast<float>(got / mass * 100.0) : 0.0f;
      if (Length(w[i]) <= kShortWord) continue;
      sum += w[i].confidence;
      lowest = std::min(lowest, w[i].confidence);
      ++long_words;
    }
    if (long_words > 0) {
      const float mean = static_cast<float>(sum / long_words);
      // Counts long words only: up to 4 leave the score alone, and 8 double it.
      const float factor = std::max(1.0f, long_words * 0.25f);
      scores_[p] = std::max(0.0f, (mean + lowest) * 0.5f * factor);
      if (factor > 1.0f) {
        for (int32_t i = first(p); i < last(p); ++i)
          if (Length(w[i]) > kShortWord) w[i].confidence *= factor;
      }
    }
    if (p == 1) {
      // Phrase 1 weighs six times as much as phrase 0: scores 10 and 60 blend to 60, which is then
      // squeezed to about 55.3.
      scores_[0] = (scores_[1] * 6.0f + scores_[0]) * 0.5f;
      // Words are paired by position, which needs equal word counts.
      if (last(0) - first(0) == last(1) - first(1)) {
        for (int32_t k = 0; k < last(0) - first(0); ++k)
          w[first(0) + k].confidence += 6.0f * w[first(1) + k].confidence;
      }
      squeeze_zero();
    }
  }

  // Brings the alternatives to the level of phrase 0: with 55.3 against 10, a phrase at 8 ends
  // near 44. A zero score for phrase 1 uses 100 instead of dividing by zero.
  const float R = scores_[1] > 0.0f ? scores_[0] / scores_[1] : 100.0f;
  auto scale = [&](int p) {
    scores_[p] = Clamp(scores_[p] * R);
    for (int32_t i = first(p); i < last(p); ++i) w[i].confidence = Clamp(w[i].confidence * R);
  };
  for (int p = 2; p < K; ++p) {
    // Scaling lags one phrase behind so that this cap compares two unscaled scores; the last
    // phrase is scaled after the loop.
    scores_[p] = std::min(scores_[p], scores_[p - 1]);
    scale(p - 1);
  }
  scale(K - 1);

  if (*nphrases > 1) {
    // The second entry repeats the best path: it only fed the blend.
    const int32_t from = first(1);
    const int32_t n = last(1) - from;
    for (int32_t k = 0; k < n; ++k) words_.remove(from);
    // Dropping the end of entry 1 joins its neighbours: bounds 0, 3, 6, 10 with n = 3 become 0, 3,
    // 7.
    bounds_.remove(2);
    for (int32_t p = 2; p < bounds_.size(); ++p) bounds_[p] -= n;
    scores_.remove(1);
    names_.remove(1);
    --*nphrases;
  }
}

}  // namespace vitdec

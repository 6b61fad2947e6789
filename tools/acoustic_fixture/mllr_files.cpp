/*
 * Turns groups of diagonal Gaussians into the bytes of four speaker-adaptation files and writes
 * them to a directory. The groups come from a prototype set, one Gaussian per label, or from a
 * seeded random generator. Statistics computed from the groups feed both the prior statistics file
 * and the preconditioner file, so these two must come from the same PriorStats. The functions
 * share no state; the random ones depend on their seed and on the order of their draws. The fuzz
 * seeds at the end put a selector byte in front of the same kinds of bytes.
 */
#include "acoustic_fixture/mllr_files.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/rng.h"

namespace acoustic_fixture {

namespace {

// Takes the dimension from the first Gaussian found, skipping empty groups, and gives 0 when there
// is none. Callers index every Gaussian up to this d, so all must share it.
int GroupsDim(const GaussianGroups& groups) {
  for (const auto& group : groups)
    if (!group.empty()) return static_cast<int>(group[0].mean.size());
  return 0;
}

// Mean and variance of an equal-weight mixture of Gaussians.
DiagGaussian Moments(const std::vector<DiagGaussian>& parts, int d) {
  DiagGaussian out{std::vector<double>(d, 0.0), std::vector<double>(d, 0.0)};
  if (parts.empty()) return out;
  for (int i = 0; i < d; ++i) {
    double mean = 0.0;
    double square = 0.0;
    for (const DiagGaussian& g : parts) {
      mean += g.mean[i];
      // E[x^2] of one part is its variance plus its squared mean. Means 1 and 3 with variances 1
      // give mean 2 and square (2 + 10) / 2 = 6, so the variance is 6 - 4 = 2: 1 within the parts
      // and 1 between them.
      square += g.var[i] + g.mean[i] * g.mean[i];
    }
    mean /= static_cast<double>(parts.size());
    square /= static_cast<double>(parts.size());
    out.mean[i] = mean;
    // Rounding can bring the difference to zero or just below; the floor keeps the variance usable
    // as a divisor and under a logarithm.
    out.var[i] = std::max(square - mean * mean, 1e-6);
  }
  return out;
}

// The band Gaussian of L3 prototype q in every dimension (the bands as the
// sampler reads them: dimension i in band min(i, B - 1)).
DiagGaussian PrototypeGaussian(const PrototypeSet& set, int q) {
  const int P = set.band_prots;
  DiagGaussian g{std::vector<double>(set.dim), std::vector<double>(set.dim)};
  for (int i = 0; i < set.dim; ++i) {
    // Dimensions past the last band stay in it: with 3 bands and 5 dimensions the bands are 0, 1,
    // 2, 2, 2.
    const int b = std::min(i, set.bands - 1);
    const int j = set.level[2].index[static_cast<std::size_t>(q) * set.bands + b];
    const std::size_t at = static_cast<std::size_t>(i) * P + j;
    // Inverts the stored scaling. The variance is positive only for a negative bv: -0.5 gives 1.
    g.mean[i] = -0.5 * set.bm[at];
    g.var[i] = -1.0 / (2.0 * set.bv[at]);
  }
  return g;
}

}  // namespace

GaussianGroups LabelGaussians(const PrototypeSet& set) {
  std::vector<DiagGaussian> all;
  std::vector<std::vector<DiagGaussian>> by_label(static_cast<std::size_t>(set.label_words));
  for (int q = 0; q < set.level[2].count; ++q) {
    const DiagGaussian g = PrototypeGaussian(set, q);
    // Goes into the overall pool even when the label below is out of range, so such a prototype
    // still counts in the fallback for labels without prototypes.
    all.push_back(g);
    const int label = set.l3map[q];
    if (label >= 0 && label < set.label_words) by_label[label].push_back(g);
  }
  GaussianGroups groups;
  // Walks the labels in order, so the group index equals the label and each group holds exactly
  // one Gaussian.
  for (const auto& parts : by_label)
    groups.push_back({Moments(parts.empty() ? all : parts, set.dim)});
  return groups;
}

GaussianGroups RandomGaussianGroups(int d, int groups, int per_group, uint64_t seed) {
  Rng rng(seed);
  GaussianGroups out;
  for (int g = 0; g < groups; ++g) {
    std::vector<double> centre(d);
    // The centre is drawn before the group's Gaussians, which then scatter around it with a
    // smaller deviation (0.5 against 1.5). Reordering any draw changes the output for a given
    // seed.
    for (double& v : centre) v = 1.5 * rng.Normal();
    std::vector<DiagGaussian> group;
    for (int k = 0; k < per_group; ++k) {
      DiagGaussian gauss{centre, std::vector<double>(d)};
      for (int i = 0; i < d; ++i) {
        gauss.mean[i] += 0.5 * rng.Normal();
        // The constant keeps variances well away from zero, as later code divides by them.
        gauss.var[i] = 0.3 + rng.Uniform();
      }
      group.push_back(gauss);
    }
    out.push_back(group);
  }
  return out;
}

std::vector<float> SampleGroupFrames(const GaussianGroups& groups, int count, uint64_t seed,
                                     std::vector<int>* labels) {
  Rng rng(seed);
  const int d = GroupsDim(groups);
  std::vector<float> frames;
  // Cleared before the early return, so labels and frames agree in length even when nothing can be
  // drawn.
  labels->clear();
  // Only groups with Gaussians are drawn.
  std::vector<int> usable;
  // Keeps the original indices: if groups 0 and 2 hold Gaussians, usable is {0, 2} and a draw of 1
  // labels the frame 2.
  for (int g = 0; g < static_cast<int>(groups.size()); ++g)
    if (!groups[g].empty()) usable.push_back(g);
  if (usable.empty()) return frames;
  for (int f = 0; f < count; ++f) {
    const int g = usable[rng.Below(static_cast<int>(usable.size()))];
    // The group is drawn first, each with equal chance, so a Gaussian alone in its group comes up
    // twice as often as one in a group of two.
    const DiagGaussian& gauss = groups[g][rng.Below(static_cast<int>(groups[g].size()))];
    for (int i = 0; i < d; ++i)
      frames.push_back(static_cast<float>(gauss.mean[i] + std::sqrt(gauss.var[i]) * rng.Normal()));
    labels->push_back(g);
  }
  return frames;
}

// Sums one-dimensional log densities, which the diagonal covariance allows. g and k must be valid
// indices and x must hold as many floats as the mean.
double LogDensity(const GaussianGroups& groups, int g, int k, const float* x) {
  const DiagGaussian& gauss = groups[g][k];
  double sum = 0.0;
  for (std::size_t i = 0; i < gauss.mean.size(); ++i) {
    const double diff = x[i] - gauss.mean[i];
    sum -= 0.5 * (std::log(2.0 * std::numbers::pi * gauss.var[i]) + diff * diff / gauss.var[i]);
  }
  return sum;
}

std::string SecondaryModelBytes(const GaussianGroups& groups) {
  const int d = GroupsDim(groups);
  std::string out;
  // The table has one entry more than there are groups, so group g covers rows offset[g] up to,
  // but not including, offset[g + 1]. Sizes 2, 0, 3 give the count 4 and then 0, 2, 2, 5; an empty
  // group repeats its offset.
  AppendI32(&out, static_cast<int32_t>(groups.size() + 1));
  int32_t offset = 0;
  AppendI32(&out, offset);
  for (const auto& group : groups) {
    offset += static_cast<int32_t>(group.size());
    AppendI32(&out, offset);
  }
  for (const auto& group : groups) {
    for (const DiagGaussian& g : group) {
      // Collects the terms of the log density that do not depend on x. The row's product with [1,
      // x, x^2] then equals LogDensity up to float rounding. The sum stays in double and is
      // narrowed once.
      double constant = 0.0;
      for (int i = 0; i < d; ++i)
        constant -= 0.5 * std::log(2.0 * std::numbers::pi * g.var[i]) +
                    g.mean[i] * g.mean[i] / (2.0 * g.var[i]);
      AppendF32(&out, static_cast<float>(constant));
      for (int i = 0; i < d; ++i) AppendF32(&out, static_cast<float>(g.mean[i] / g.var[i]));
      for (int i = 0; i < d; ++i) AppendF32(&out, static_cast<float>(-1.0 / (2.0 * g.var[i])));
    }
  }
  return out;
}

PriorStats IdentityPriorStats(const GaussianGroups& groups, double beta) {
  PriorStats stats;
  const int d = GroupsDim(groups);
  const int n = d + 1;
  stats.d = d;
  stats.beta = beta;
  // G holds element (r, c) of dimension i at i * n * n + r * n + c, and K holds element r at i * n
  // + r.
  stats.G.assign(static_cast<std::size_t>(d) * n * n, 0.0);
  stats.K.assign(static_cast<std::size_t>(d) * n, 0.0);
  std::size_t count = 0;
  for (const auto& group : groups) count += group.size();
  // Without Gaussians the division below would be by zero; d is 0 then, so G and K are empty.
  if (count == 0) return stats;
  const double weight = beta / static_cast<double>(count);
  for (const auto& group : groups) {
    for (const DiagGaussian& g : group) {
      // E[x x^T] of x = [1, features] under g.
      std::vector<double> moment(static_cast<std::size_t>(n) * n);
      std::vector<double> x(static_cast<std::size_t>(n), 1.0);
      for (int i = 0; i < d; ++i) x[1 + i] = g.mean[i];
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) moment[r * n + c] = x[r] * x[c];
      // Adds the variances to the product of the means. Index 0 is the constant 1 and has no
      // variance, hence the shift by one. For d = 1, mean 2 and variance 3 the matrix is [1 2; 2
      // 7].
      for (int i = 0; i < d; ++i) moment[(1 + i) * n + 1 + i] += g.var[i];
      for (int i = 0; i < d; ++i) {
        const double precision = weight / g.var[i];
        double* G = stats.G.data() + static_cast<std::size_t>(i) * n * n;
        for (std::size_t e = 0; e < moment.size(); ++e) G[e] += precision * moment[e];
        double* K = stats.K.data() + static_cast<std::size_t>(i) * n;
        // At the identity, column i + 1 of G_i exceeds K_i by precision * var[i] = weight in
        // element i + 1 per Gaussian, which sums to beta. The gradient of the objective's
        // log-determinant term is also beta there, so the two cancel and the identity is a
        // stationary point.
        for (int r = 0; r < n; ++r) K[r] += precision * g.mean[i] * x[r];
      }
    }
  }
  return stats;
}

std::string PriorStatsBytes(const PriorStats& stats) {
  const int d = stats.d;
  const int n = d + 1;
  std::string out;
  AppendI32(&out, d);
  AppendF32(&out, static_cast<float>(stats.beta));
  // G is symmetric, so the upper triangle row by row is enough: n * (n + 1) / 2 floats per
  // dimension, 6 for d = 2. K follows whole.
  for (int i = 0; i < d; ++i)
    for (int r = 0; r < n; ++r)
      for (int c = r; c < n; ++c)
        AppendF32(&out, static_cast<float>(stats.G[(static_cast<std::size_t>(i) * n + r) * n + c]));
  for (double k : stats.K) AppendF32(&out, static_cast<float>(k));
  return out;
}

PriorDistribution IdentityPriorDistribution(int d, double tau, int L) {
  PriorDistribution prior;
  const int n = d + 1;
  const std::size_t elements = static_cast<std::size_t>(d) * n;
  prior.d = d;
  prior.D.assign(elements, static_cast<float>(tau));
  std::vector<double> identity(elements, 0.0);
  // Row i of a transform is the offset followed by the matrix row, so the diagonal sits at column
  // 1 + i.
  for (int i = 0; i < d; ++i) identity[static_cast<std::size_t>(i) * n + 1 + i] = 1.0;
  std::vector<double> m(elements);
  for (std::size_t e = 0; e < elements; ++e) m[e] = tau * identity[e];
  // With L = d each diagonal element is touched by two of the vectors. Their summed outer products
  // then have a largest eigenvalue of 4 * tau / 8 = tau / 2, which leaves at least tau / 2 of D.
  const float entry = static_cast<float>(std::sqrt(tau / 8.0));
  // The test on d guards the remainders below against division by zero.
  for (int j = 0; j < L && d > 0; ++j) {
    std::vector<float> u(elements, 0.0f);
    const int a = j % d;
    const int b = (j + 1) % d;
    // Adding rather than assigning matters for d = 1, where a and b are the same element and it
    // must become twice entry.
    u[static_cast<std::size_t>(a) * n + 1 + a] += entry;
    u[static_cast<std::size_t>(b) * n + 1 + b] += entry;
    double along = 0.0;
    for (std::size_t e = 0; e < elements; ++e) along += u[e] * identity[e];
    // Subtracts u (u . identity), so m ends as (D - sum of u u^T) times the identity without
    // forming the full matrix. With tau = 10 and L = d = 3 each diagonal element loses 2.5 twice
    // and ends at 5; with L = 0 it stays 10.
    for (std::size_t e = 0; e < elements; ++e) m[e] -= u[e] * along;
    prior.U.push_back(u);
  }
  for (double v : m) prior.m.push_back(static_cast<float>(v));
  return prior;
}

std::string PriorDistributionBytes(const PriorDistribution& prior) {
  std::string out;
  // The count covers D and m besides the low-rank arrays, so it is 2 when L = 0. The dimension
  // itself is not written.
  AppendI32(&out, static_cast<int32_t>(prior.U.size() + 2));
  AppendF32s(&out, prior.D);
  for (const auto& u : prior.U) AppendF32s(&out, u);
  AppendF32s(&out, prior.m);
  return out;
}

std::vector<float> PreconditionerFor(const PriorStats& stats) {
  const int d = stats.d;
  const int n = d + 1;
  std::vector<float> values;
  for (int i = 0; i < d; ++i)
    for (int k = 0; k < n; ++k) {
      const double g = stats.G[(static_cast<std::size_t>(i) * n + k) * n + k];
      // The log-determinant adds 1 to the curvature of the diagonal elements at the identity. For
      // d = 1, mean 2 and variance 3 the two values are 1 / sqrt(1/3) = 1.732 and 1 / sqrt(7/3 +
      // 1) = 0.548.
      const double t = k == i + 1 ? 1.0 : 0.0;
      values.push_back(static_cast<float>(1.0 / std::sqrt(std::fabs(g / stats.beta + t))));
    }
  return values;
}

// Writes bare floats with no count or dimension in front, d * (d + 1) of them for values from
// PreconditionerFor.
std::string PreconditionerBytes(const std::vector<float>& values) {
  std::string out;
  AppendF32s(&out, values);
  return out;
}

bool WriteMllrFiles(const std::string& dir, const GaussianGroups& groups, double prior_frames) {
  const PriorStats stats = IdentityPriorStats(groups, prior_frames);
  const int d = stats.d;
  // The chain stops at the first failed write; files written before it remain.
  return WriteFileAtomic(dir + "/" + kSecondaryModelName, SecondaryModelBytes(groups)) &&
         WriteFileAtomic(dir + "/" + kPriorStatsName, PriorStatsBytes(stats)) &&
         WriteFileAtomic(
             dir + "/" + kPriorDistributionName,
             PriorDistributionBytes(IdentityPriorDistribution(d, kPriorPrecision, d))) &&
         WriteFileAtomic(dir + "/" + kPreconditionerName,
                         PreconditionerBytes(PreconditionerFor(stats)));
}

// The fixed seed makes the groups the same on each call, so seeds and scoring model match.
GaussianGroups AdaptFuzzGroups(bool wide) { return RandomGaussianGroups(wide ? 39 : 2, 3, 2, 17); }

std::string AdaptFuzzInput(int reader, bool image, bool wide, const std::string& bytes) {
  // Reader 2 as an image gives 2 | 4 = 6, and 14 when wide.
  std::string out(1, static_cast<char>((reader & 3) | (image ? 4 : 0) | (wide ? 8 : 0)));
  return out + bytes;
}

std::vector<FuzzSeed> AdaptFuzzSeeds() {
  std::vector<FuzzSeed> seeds;
  for (const bool wide : {false, true}) {
    const GaussianGroups groups = AdaptFuzzGroups(wide);
    const PriorStats stats = IdentityPriorStats(groups, kPriorFrames);
    const int d = stats.d;
    const std::string model = SecondaryModelBytes(groups);
    const std::string prior = PriorStatsBytes(stats);
    // The wide distribution without low-rank part keeps the seed small.
    const std::string distribution =
        PriorDistributionBytes(IdentityPriorDistribution(d, kPriorPrecision, wide ? 0 : d));
    const std::string preconditioner = PreconditionerBytes(PreconditionerFor(stats));
    const std::string tag = wide ? "d39_" : "d2_";
    seeds.push_back({tag + "model_file", AdaptFuzzInput(0, false, wide, model)});
    seeds.push_back({tag + "stats_image", AdaptFuzzInput(1, true, wide, prior)});
    seeds.push_back({tag + "prior_image", AdaptFuzzInput(2, true, wide, distribution)});
    seeds.push_back({tag + "preconditioner_file", AdaptFuzzInput(3, false, wide, preconditioner)});
    // The remaining forms and the damaged ones are made for d = 2 alone.
    if (wide) continue;
    seeds.push_back({tag + "model_image", AdaptFuzzInput(0, true, wide, model)});
    seeds.push_back({tag + "stats_file", AdaptFuzzInput(1, false, wide, prior)});
    seeds.push_back({tag + "prior_file", AdaptFuzzInput(2, false, wide, distribution)});
    seeds.push_back({tag + "preconditioner_image", AdaptFuzzInput(3, true, wide, preconditioner)});
    // Damaged forms.
    seeds.push_back(
        {tag + "model_short", AdaptFuzzInput(0, false, wide, model.substr(0, model.size() - 4))});
    std::string falling = model;
    // Byte 8 is the second offset, after the count and the leading 0. The table 0, 2, 4, 6 becomes
    // 0, 7, 4, 6 and falls from 7 to 4.
    PutLe32(&falling, 8, 7);
    seeds.push_back({tag + "model_falling_offsets", AdaptFuzzInput(0, true, wide, falling)});
    std::string one = distribution;
    // D and m alone already make 2, so a count of 1 cannot describe a distribution.
    PutLe32(&one, 0, 1);
    seeds.push_back({tag + "prior_count_1", AdaptFuzzInput(2, true, wide, one)});
    // Keeps 2 of the 6 floats that d = 2 needs.
    seeds.push_back({tag + "preconditioner_short",
                     AdaptFuzzInput(3, false, wide, preconditioner.substr(0, 8))});
  }
  return seeds;
}

}  // namespace acoustic_fixture

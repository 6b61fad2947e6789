/*
 * Builds seeded three-level prototype hierarchies and samples feature frames back from them. Band
 * Gaussians are drawn or supplied, L3 centres are grouped upward by two k-means passes, children
 * are reordered to lie consecutively, and each centre is then reduced to one band prototype index
 * per dimension. Randomness comes from generators passed by reference through the steps, so the
 * order of draws is part of the result: moving a draw changes the set a given seed yields. The
 * filling helpers append to the set's arrays and so expect a fresh set.
 */
#include "acoustic_fixture/vector_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "acoustic_fixture/rng.h"

namespace acoustic_fixture {

namespace {

using Point = std::vector<double>;

// Left squared because callers only compare distances. b needs at least as many coordinates as a.
double Distance2(const Point& a, const Point& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

// k groups of points; assign[i] is the group of point i. Starts from evenly
// spaced points; a group that empties keeps its centre.
std::vector<Point> KMeansPoints(const std::vector<Point>& points, int k, std::vector<int>* assign) {
  // Needs at least one point and k of at least 1, since points[0] and centres[0] are read
  // unconditionally. Eight points in four groups start from points 0, 2, 4 and 6; the cast also
  // widens g * n before the division.
  const int n = static_cast<int>(points.size());
  std::vector<Point> centres;
  for (int g = 0; g < k; ++g) centres.push_back(points[static_cast<std::size_t>(g) * n / k]);
  assign->assign(points.size(), 0);
  for (int iteration = 0; iteration < 25; ++iteration) {
    for (int i = 0; i < n; ++i) {
      int best = 0;
      double best_d = Distance2(points[i], centres[0]);
      for (int g = 1; g < k; ++g) {
        const double d = Distance2(points[i], centres[g]);
        // Strictly less, so a tie goes to the lower-numbered group and the grouping stays
        // deterministic.
        if (d < best_d) {
          best_d = d;
          best = g;
        }
      }
      (*assign)[i] = best;
    }
    // Centres move after the assignment, and the last round ends here without assigning again. On
    // return each non-empty group's centre is therefore exactly the mean of the points assign
    // gives it, even if some point now lies nearer another centre.
    for (int g = 0; g < k; ++g) {
      Point sum(points[0].size(), 0.0);
      int members = 0;
      for (int i = 0; i < n; ++i) {
        if ((*assign)[i] != g) continue;
        for (std::size_t d = 0; d < sum.size(); ++d) sum[d] += points[i][d];
        ++members;
      }
      // Avoids dividing by zero; the kept centre can still win points in a later round.
      if (members == 0) continue;
      for (double& v : sum) v /= members;
      centres[g] = sum;
    }
  }
  return centres;
}

// Stored row by row: prototype j of dimension d is at d * P + j, the index Quantise and
// SampleFrames use.
struct Band {
  std::vector<double> mean;  // D x P
  std::vector<double> var;
};

// Spreads P means evenly around a random offset, with deviations tied to the spacing so that
// neighbours overlap. For P = 2, spacing 1 and offset 0 the means are -0.5 and 0.5, and a uniform
// draw of 0.5 gives sigma 0.65, variance 0.4225. Each dimension draws its spacing, then its
// offset, then one sigma per prototype.
Band DrawBand(Rng& rng, const VectorSetOptions& o) {
  Band band;
  const int P = o.band_prots;
  for (int d = 0; d < o.bands; ++d) {
    const double spacing = 0.8 + 0.4 * rng.Uniform();
    const double offset = 0.5 * rng.Normal();
    for (int j = 0; j < P; ++j) {
      const double sigma = spacing * (0.5 + 0.3 * rng.Uniform());
      band.mean.push_back(offset + (j - (P - 1) / 2.0) * spacing);
      band.var.push_back(std::max(o.var_floor, sigma * sigma));
    }
  }
  return band;
}

// Expands the square in the log density so that a score is bv * (x * x + bm * x) + bp. With mu = 1
// and var = 0.5, bv is -1, bm is -2 and bp about -1.572; at x = 1 that gives 1 - 1.572 = -0.572,
// the log of the Gaussian's peak. The variance must be positive, as it is divided by and its
// logarithm taken.
void SetBandData(const Band& band, const VectorSetOptions& o, PrototypeSet* set) {
  set->bands = o.bands;
  set->dim = o.bands;
  set->band_prots = o.band_prots;
  for (std::size_t i = 0; i < band.mean.size(); ++i) {
    const double mu = band.mean[i];
    const double var = band.var[i];
    set->bv.push_back(static_cast<float>(-1.0 / (2.0 * var)));
    set->bm.push_back(static_cast<float>(-2.0 * mu));
    set->bp.push_back(static_cast<float>(-0.5 * std::log(2.0 * std::numbers::pi * var) -
                                         mu * mu / (2.0 * var)));
  }
}

// The band prototype whose mean is nearest, per band, among those the
// options let the set use.
std::vector<uint8_t> Quantise(const Point& centre, const Band& band, const VectorSetOptions& o) {
  // Indices are stored in one byte, so P may be at most 256.
  const int P = o.band_prots;
  const int first = std::clamp(o.band_first, 0, P - 1);
  // With P = 8, band_first 2 and band_count 3 the candidates are 2, 3 and 4; a count of 0 runs on
  // to P.
  const int last = o.band_count > 0 ? std::min(P, first + o.band_count) : P;
  // Clamped to P, not P - 1, so that a start beyond the last prototype gives an empty range
  // instead of admitting the last one.
  const int also_first = std::clamp(o.band_also_first, 0, P);
  const int also_last = std::min(P, also_first + std::max(0, o.band_also_count));
  std::vector<uint8_t> row;
  for (std::size_t b = 0; b < centre.size(); ++b) {
    // first is a candidate before either range is searched, so the row gets a valid index even
    // when both ranges are empty. Overlapping ranges do no harm, because only a strictly nearer
    // prototype replaces the best.
    int best = first;
    double best_d = std::abs(centre[b] - band.mean[b * P + first]);
    auto consider = [&](int from, int to) {
      for (int j = from; j < to; ++j) {
        const double d = std::abs(centre[b] - band.mean[b * P + j]);
        if (d < best_d) {
          best_d = d;
          best = j;
        }
      }
    };
    consider(first + 1, last);
    consider(also_first, also_last);
    row.push_back(static_cast<uint8_t>(best));
  }
  return row;
}

// Each prior starts from an equal share of the level, shifted by prior_offset, and is lowered by a
// small random amount. Four centres with offset -1 start from -1.386 - 1 = -2.386. One draw is
// made per centre, in row order, so the centres must already be in their final order.
void SetLevel(const std::vector<Point>& centres, const Band& band, const VectorSetOptions& o,
              Rng& rng, PrototypeLevel* level) {
  level->count = static_cast<int32_t>(centres.size());
  const double base = -std::log(static_cast<double>(centres.size())) + o.prior_offset;
  for (const Point& c : centres) {
    std::vector<uint8_t> row = Quantise(c, band, o);
    level->index.insert(level->index.end(), row.begin(), row.end());
    level->priors.push_back(static_cast<float>(base - 0.25 * rng.Uniform()));
  }
}

// Declared ahead because BuildSet calls it before its definition. The default for l3_order stands
// here alone, as C++ forbids repeating it at the definition.
PrototypeSet BuildOverCentres(const Band& band, const std::vector<Point>& l3,
                              const std::vector<int>& label, const VectorSetOptions& o, Rng& rng,
                              std::vector<int>* l3_order = nullptr);

// The hierarchy over the band data, centres drawn from rng.
PrototypeSet BuildSet(const Band& band, const VectorSetOptions& o, Rng& rng) {
  // L3 prototype p votes for label p * labels / n3, drawn around that
  // label's centre.
  const int labels = std::max(1, std::min(o.labels, o.n3));
  // All label centres are drawn before any L3 point, so a larger n3 leaves them unchanged as long
  // as the label count stays the same.
  std::vector<Point> centres;
  for (int l = 0; l < labels; ++l) {
    Point centre(static_cast<std::size_t>(o.bands));
    for (double& v : centre) v = 1.5 * rng.Normal();
    centres.push_back(centre);
  }
  std::vector<Point> l3;
  std::vector<int> label;
  for (int p = 0; p < o.n3; ++p) {
    // With n3 = 8 and 4 labels, p = 0 to 7 gives 0, 0, 1, 1, 2, 2, 3, 3. The product is taken in
    // 64 bits so that it cannot overflow before the division.
    const int l = static_cast<int>(static_cast<int64_t>(p) * labels / o.n3);
    Point point = centres[l];
    // The scatter is small beside the 1.5 spread of the label centres, which tends to keep a
    // label's prototypes together.
    for (double& v : point) v += 0.4 * rng.Normal();
    l3.push_back(point);
    label.push_back(l);
  }
  return BuildOverCentres(band, l3, label, o, rng);
}

// Label words and fan-out: the most L3 prototypes under one L1 prototype.
void SetShape(const VectorSetOptions& o, PrototypeSet* set) {
  // counts2 is read straight through, counts1 saying how many entries belong to each L1 prototype.
  // With counts1 {1, 3} and counts2 {2, 2, 3, 1} the sums are 2 and 6, so the fan-out is 6.
  set->label_words = std::max(o.label_words, o.labels);
  int32_t fan_out = 0;
  std::size_t at = 0;
  for (int32_t c1 : set->counts1) {
    int32_t under = 0;
    for (int32_t k = 0; k < c1; ++k) under += set->counts2[at++];
    fan_out = std::max(fan_out, under);
  }
  set->fan_out = fan_out;
}

// The band data, the three levels' rows and priors (drawn from rng in
// level order) and the shape, once the hierarchy's counts are set.
void FillLevels(const Band& band, const std::vector<Point>& l1, const std::vector<Point>& l2,
                const std::vector<Point>& l3, const VectorSetOptions& o, Rng& rng,
                PrototypeSet* set) {
  SetBandData(band, o, set);
  SetLevel(l1, band, o, rng, &set->level[0]);
  SetLevel(l2, band, o, rng, &set->level[1]);
  SetLevel(l3, band, o, rng, &set->level[2]);
  SetShape(o, set);
}

// The hierarchy over the band data and L3 centres with their labels; rng
// draws the priors.
PrototypeSet BuildOverCentres(const Band& band, const std::vector<Point>& l3,
                              const std::vector<int>& label, const VectorSetOptions& o, Rng& rng,
                              std::vector<int>* l3_order) {
  // group2[p] is the L2 group of L3 point p, and group1[i] the L1 group of L2 centre i. The second
  // pass clusters the L2 centres themselves, so each counts once however many points it holds.
  std::vector<int> group2;
  std::vector<Point> l2 = KMeansPoints(l3, o.n2, &group2);
  std::vector<int> group1;
  std::vector<Point> l1 = KMeansPoints(l2, o.n1, &group1);

  // Children consecutive: L2 by L1 group, L3 by (new) L2 position.
  std::vector<int> l2_order;
  PrototypeSet set;
  // With group1 = {1, 0, 1, 0} and two groups, l2_order becomes 1, 3, 0, 2 and counts1 {2, 2}. L1
  // needs no reordering because g already runs in its order. An empty group keeps its place with a
  // count of 0, so counts and rows stay aligned.
  for (int g = 0; g < o.n1; ++g) {
    int32_t children = 0;
    for (int i = 0; i < o.n2; ++i) {
      if (group1[i] != g) continue;
      l2_order.push_back(i);
      ++children;
    }
    set.counts1.push_back(children);
  }
  std::vector<Point> l2_sorted;
  std::vector<Point> l3_sorted;
  for (int i : l2_order) {
    l2_sorted.push_back(l2[i]);
    int32_t children = 0;
    // l3_sorted, l3map and l3_order grow together, so position i in all three refers to the same
    // original centre.
    for (int p = 0; p < o.n3; ++p) {
      if (group2[p] != i) continue;
      l3_sorted.push_back(l3[p]);
      set.l3map.push_back(label[p]);
      if (l3_order != nullptr) l3_order->push_back(p);
      ++children;
    }
    set.counts2.push_back(children);
  }

  // The sorted copies go in, not l2 and l3: rows in the old order would no longer match counts1,
  // counts2 and l3map.
  FillLevels(band, l1, l2_sorted, l3_sorted, o, rng, &set);
  return set;
}

// The options of a set over the given L3 centres.
VectorSetOptions OverCentres(const VectorSetOptions& options, const std::vector<Point>& l3) {
  // Dimensions are taken from the first centre, so all centres must have the same length. n1 and
  // n2 pass through unchanged.
  VectorSetOptions o = options;
  o.n3 = static_cast<int32_t>(l3.size());
  o.bands = l3.empty() ? 0 : static_cast<int32_t>(l3[0].size());
  return o;
}

// Works on a copy, leaving the caller's variances as given. Both vectors must hold bands *
// band_prots values.
Band FlooredBand(const std::vector<double>& mean, const std::vector<double>& var,
                 const VectorSetOptions& o) {
  Band band{mean, var};
  for (double& v : band.var) v = std::max(o.var_floor, v);
  return band;
}

// Each prototype of a level above L3 as the mean of its children.
std::vector<Point> ParentMeans(const std::vector<Point>& children, const std::vector<int32_t>& counts) {
  // Children are consumed in order, so they must already be grouped by parent. Values 1, 3, 5 with
  // counts {2, 1} give 2 and 5. A parent without children becomes a zero vector, the divisor being
  // at least 1.
  std::vector<Point> out;
  std::size_t at = 0;
  for (int32_t n : counts) {
    Point sum(children.empty() ? 0 : children[0].size(), 0.0);
    for (int32_t k = 0; k < n && at < children.size(); ++k, ++at)
      for (std::size_t d = 0; d < sum.size(); ++d) sum[d] += children[at][d];
    for (double& v : sum) v /= std::max<int32_t>(1, n);
    out.push_back(std::move(sum));
  }
  return out;
}

}  // namespace

// The generator draws only the priors here, so another seed changes neither the grouping nor the
// rows. Entries are appended to l3_order; pass it empty if its positions are to match the set's.
PrototypeSet BuildSetFromCentres(const std::vector<double>& band_mean,
                                 const std::vector<double>& band_var,
                                 const std::vector<std::vector<double>>& l3,
                                 const std::vector<int>& labels, const VectorSetOptions& options,
                                 std::vector<int>* l3_order) {
  const VectorSetOptions o = OverCentres(options, l3);
  Rng rng(o.seed);
  return BuildOverCentres(FlooredBand(band_mean, band_var, o), l3, labels, o, rng, l3_order);
}

// l3_order must be the one received when like was built: it puts the new centres in like's
// positions, which is what lets the counts and l3map be copied unchanged.
PrototypeSet BuildTwinSet(const PrototypeSet& like, const std::vector<int>& l3_order,
                          const std::vector<double>& band_mean, const std::vector<double>& band_var,
                          const std::vector<std::vector<double>>& l3,
                          const VectorSetOptions& options) {
  const VectorSetOptions o = OverCentres(options, l3);
  Rng rng(o.seed);
  const Band band = FlooredBand(band_mean, band_var, o);
  std::vector<Point> l3_sorted;
  for (int p : l3_order) l3_sorted.push_back(l3[static_cast<std::size_t>(p)]);
  // L1: the means of their groups' centres (the cluster evidence scores
  // them). L2: every one the mean of all centres, so that the search scores
  // every L3 prototype under a kept L1: groups made in like's geometry cut
  // away the right prototypes here.
  std::vector<Point> l2 = ParentMeans(l3_sorted, like.counts2);
  // Must run before the loop below overwrites l2, or every L1 prototype with children would become
  // the overall mean as well.
  const std::vector<Point> l1 = ParentMeans(l2, like.counts1);
  const Point all = ParentMeans(l3_sorted, {static_cast<int32_t>(l3_sorted.size())}).at(0);
  for (Point& p : l2) p = all;
  PrototypeSet set;
  set.counts1 = like.counts1;
  set.counts2 = like.counts2;
  set.l3map = like.l3map;
  FillLevels(band, l1, l2, l3_sorted, o, rng, &set);
  return set;
}

std::vector<std::vector<double>> KMeansCentres(const std::vector<std::vector<double>>& points,
                                               int k, std::vector<int>* assign) {
  return KMeansPoints(points, k, assign);
}

VectorSetOptions SmallVectorSetOptions(uint64_t seed) {
  VectorSetOptions o;
  o.seed = seed;
  o.bands = 3;
  o.band_prots = 2;
  o.n1 = 2;
  o.n2 = 4;
  o.n3 = 8;
  o.labels = 4;
  o.label_words = 4;
  return o;
}

// The band data and the hierarchy share one stream, with the band drawn first.
PrototypeSet GenerateVectorSet(const VectorSetOptions& options) {
  Rng rng(options.seed);
  const Band band = DrawBand(rng, options);
  return BuildSet(band, options, rng);
}

std::vector<PrototypeSet> GenerateClusteredSets(const VectorSetOptions& options, int clusters) {
  Rng rng(options.seed);
  const Band band = DrawBand(rng, options);
  std::vector<PrototypeSet> sets;
  for (int c = 0; c < clusters; ++c) {
    // Each cluster has its own seed, so asking for more clusters leaves the earlier ones
    // unchanged. Seed 1 gives 1000004, 1000005 and so on; the + 1 keeps cluster 0 of seed 0 off
    // the band data's own seed.
    Rng cluster_rng(options.seed * 1000003ull + static_cast<uint64_t>(c) + 1);
    sets.push_back(BuildSet(band, options, cluster_rng));
  }
  return sets;
}

// Undoes SetBandData's coefficients: bm = -3 and bv = -1 give mean 1.5 and variance 0.5.
// Prototypes are picked anew for each frame without regard to their priors. The set needs at least
// one L3 prototype.
std::vector<float> SampleFrames(const PrototypeSet& set, int count, uint64_t seed) {
  Rng rng(seed);
  const int P = set.band_prots;
  const PrototypeLevel& l3 = set.level[2];
  std::vector<float> frames;
  for (int f = 0; f < count; ++f) {
    const int q = rng.Below(l3.count);
    for (int d = 0; d < set.dim; ++d) {
      // A set with more dimensions than bands reuses its last band's index for the extra ones; in
      // sets built here the two are equal and b is d.
      const int b = std::min(d, set.bands - 1);
      const int j = l3.index[static_cast<std::size_t>(q) * set.bands + b];
      const double mu = -0.5 * set.bm[static_cast<std::size_t>(d) * P + j];
      const double var = -1.0 / (2.0 * set.bv[static_cast<std::size_t>(d) * P + j]);
      frames.push_back(static_cast<float>(mu + std::sqrt(var) * rng.Normal()));
    }
  }
  return frames;
}

}  // namespace acoustic_fixture

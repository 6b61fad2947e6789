#pragma once

#include <cstdint>
#include <vector>

#include "acoustic_fixture/prototype_set.h"

// Seeded, deterministic prototype sets in vector mode: B = D, band b is
// feature dimension b. Each dimension has P band prototypes, Gaussians whose
// atom is log N(x; mu, sigma^2) (bv = -1/(2 sigma^2), bm = -2 mu,
// bp = -ln(2 pi sigma^2)/2 - mu^2/(2 sigma^2)). L3 prototypes are drawn
// around label centres, L2 and L1 are k-means groups of the level below,
// each prototype's children consecutive. Variances floored at or above
// 1/(2 pi) and negative priors keep every prototype score negative.
namespace acoustic_fixture {

struct VectorSetOptions {
  uint64_t seed = 1;
  int32_t bands = 39;       // B = D
  int32_t band_prots = 8;   // P
  int32_t n1 = 4;
  int32_t n2 = 16;
  int32_t n3 = 64;
  int32_t labels = 32;       // n3 / labels L3 prototypes per label
  int32_t label_words = 32;  // word 13, at least labels
  double var_floor = 0.2;
  double prior_offset = -1.0;
  // The band prototypes the set's rows may use: band_count of them from
  // band_first (0: all), so that clusters sharing band data keep apart.
  int32_t band_first = 0;
  int32_t band_count = 0;
  // With band_also_count > 0 the rows may also use band_also_count from
  // band_also_first: a cluster's own band prototypes beside the quiet room's.
  int32_t band_also_first = 0;
  int32_t band_also_count = 0;
};

// The small set tests and fuzz seeds use: B = D = 3, P = 2, N1/N2/N3 =
// 2/4/8, four labels of two L3 prototypes each.
VectorSetOptions SmallVectorSetOptions(uint64_t seed = 1);

PrototypeSet GenerateVectorSet(const VectorSetOptions& options);
// clusters sets sharing the band data of the first; each cluster draws its
// own centres.
std::vector<PrototypeSet> GenerateClusteredSets(const VectorSetOptions& options, int clusters);
// k groups of points (k at most the points), starting from evenly spaced
// points, 25 rounds; assign[i] gets the group of point i. Deterministic.
std::vector<std::vector<double>> KMeansCentres(const std::vector<std::vector<double>>& points,
                                               int k, std::vector<int>* assign);
// A set over given band Gaussians (bands x band_prots means and variances,
// row per band, variances floored at var_floor) and L3 centres with their
// labels (n3 = centres, labels = the most labels); L2 and L1 are k-means
// groups as above, priors drawn from options.seed. n1, n2 must not exceed
// the centres. l3_order, when given, receives the centre each L3
// prototype was made from, in the set's order.
PrototypeSet BuildSetFromCentres(const std::vector<double>& band_mean,
                                 const std::vector<double>& band_var,
                                 const std::vector<std::vector<double>>& l3,
                                 const std::vector<int>& labels, const VectorSetOptions& options,
                                 std::vector<int>* l3_order = nullptr);
// A set shaped as like (its hierarchy, children and labels) over other L3
// centres: L3 prototype i is made from l3[l3_order[i]], L1 prototypes are
// the means of their groups' centres and every L2 prototype the mean of all
// centres (like's groups need not hold together among these centres). Two such sets label alike, prototype for
// prototype, so that either can be the active cluster of one model.
PrototypeSet BuildTwinSet(const PrototypeSet& like, const std::vector<int>& l3_order,
                          const std::vector<double>& band_mean, const std::vector<double>& band_var,
                          const std::vector<std::vector<double>>& l3,
                          const VectorSetOptions& options);
// count frames of D floats, frame after frame, each drawn from the band
// Gaussians of a randomly chosen L3 prototype.
std::vector<float> SampleFrames(const PrototypeSet& set, int count, uint64_t seed);

}  // namespace acoustic_fixture

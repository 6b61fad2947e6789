#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/fuzz_seed.h"
#include "acoustic_fixture/prototype_set.h"

// The speaker-adaptation files of a model set (layouts: engine/adapt/
// secondary_model.h, fmllr.h, fmaplr.h, stoch_fmllr.h), written beside the
// prototypes under the names the trainer looks for by default:
//   mllr_secondary_model   one diagonal Gaussian per label (allophone arc),
//                          the moments of the label's level-3 prototypes
//   mllr0                  prior statistics: the expected statistics of
//                          kPriorFrames frames of the model at the identity
//                          transform, which therefore maximises them
//   mllr_prior             prior distribution with L = d around the identity
//   mllr_preconditioner    the stochastic preconditioner of those statistics
// The writers take any dimension, so tests build small models (d = 1, 2, 3)
// by hand or from RandomGaussianGroups.
namespace acoustic_fixture {

struct DiagGaussian {
  std::vector<double> mean;
  std::vector<double> var;
};
// Group g holds the Gaussians of allophone arc g; all of one dimension.
using GaussianGroups = std::vector<std::vector<DiagGaussian>>;

// One Gaussian per label of set (labels 0 .. label_words - 1): mean and
// variance of the equal-weight mixture of the label's level-3 prototypes'
// band Gaussians. A label without prototypes gets the mixture of all.
GaussianGroups LabelGaussians(const PrototypeSet& set);
// groups groups of per_group Gaussians in d dimensions, means about 1.5
// apart, variances 0.3 .. 1.3; the same seed gives the same groups.
GaussianGroups RandomGaussianGroups(int d, int groups, int per_group, uint64_t seed);
// count frames (d floats each) from the groups: the group of frame f in
// (*labels)[f], its Gaussian chosen uniformly within the group.
std::vector<float> SampleGroupFrames(const GaussianGroups& groups, int count, uint64_t seed,
                                     std::vector<int>* labels);
// Log density of x under Gaussian k of group g, in double.
double LogDensity(const GaussianGroups& groups, int g, int k, const float* x);

// Rows [constant, mu / var, -1 / (2 var)] per Gaussian, the offsets table
// in front.
std::string SecondaryModelBytes(const GaussianGroups& groups);

// Batch statistics: d arrays of n x n (upper triangle used) and d x n.
struct PriorStats {
  int d = 0;
  double beta = 0;
  std::vector<double> G;
  std::vector<double> K;
};
// The expected statistics of beta frames spread evenly over every Gaussian
// of the groups, with the identity transform: G_i = E[x x^T / var_i],
// K_i = E[mu_i x / var_i] over x = [1, features], times beta. Their FMLLR
// objective is maximised at the identity.
PriorStats IdentityPriorStats(const GaussianGroups& groups, double beta);
std::string PriorStatsBytes(const PriorStats& stats);

// The prior on the transform: D and m d x n, U L arrays of d x n.
struct PriorDistribution {
  int d = 0;
  std::vector<float> D;
  std::vector<std::vector<float>> U;
  std::vector<float> m;
};
// D = tau everywhere; U_j (j < L <= d) holds sqrt(tau / 8) at the diagonal
// elements of rows j and j + 1 (mod d), so the precision stays at or above
// tau / 2; m = Lambda times the identity transform: the prior's mean is the
// identity.
PriorDistribution IdentityPriorDistribution(int d, double tau, int L);
std::string PriorDistributionBytes(const PriorDistribution& prior);

// 1 / sqrt|G_i[k][k] / beta + [k = i + 1]|: the stochastic preconditioner
// of stats at the identity transform.
std::vector<float> PreconditionerFor(const PriorStats& stats);
std::string PreconditionerBytes(const std::vector<float>& values);

// Defaults of the model set's files.
inline constexpr double kPriorFrames = 100.0;
inline constexpr double kPriorPrecision = 10.0;

inline constexpr const char* kSecondaryModelName = "mllr_secondary_model";
inline constexpr const char* kPriorStatsName = "mllr0";
inline constexpr const char* kPriorDistributionName = "mllr_prior";
inline constexpr const char* kPreconditionerName = "mllr_preconditioner";

// The four files above into dir for groups; false when one is not written.
bool WriteMllrFiles(const std::string& dir, const GaussianGroups& groups,
                    double prior_frames = kPriorFrames);

// Seeds of the adaptation model readers' fuzz target (fuzz/adapt_models_fuzz.cpp):
// a selector byte (bits 0-1 reader: 0 secondary model, 1 prior statistics,
// 2 prior distribution, 3 preconditioner; bit 2 image instead of file; bit 3
// d = 39 instead of 2), then the bytes.
// The model the fuzz target scores with: d = 39 when wide, else 2.
GaussianGroups AdaptFuzzGroups(bool wide);
std::string AdaptFuzzInput(int reader, bool image, bool wide, const std::string& bytes);
std::vector<FuzzSeed> AdaptFuzzSeeds();

}  // namespace acoustic_fixture

/*
 * Scores a frame against the prototypes of one arc and gives out the same Gaussians as precisions
 * and weighted means, from tables copied out of a labeler. Construction copies the tables, then
 * reads the arc map and after it the leaf map, whose length and range checks depend on what came
 * before. A query goes from the arc to a run of consecutive prototypes, from each to its leaf, and
 * through the leaf's index byte per band to a table column.
 */
#include "adapt/full_model.h"

#include <cmath>

#include "adapt/fmllrhelper.h"
#include "frontend/le_bytes.h"
#include "frontend/rlabel.h"
#include "frontend/rlabel_config.h"

namespace adapt {

namespace {

std::vector<float> CopyFloats(rlabel::LeFloats view) {
  std::vector<float> out(static_cast<std::size_t>(view.size() > 0 ? view.size() : 0));
  for (int i = 0; i < view.size(); ++i) out[i] = view[i];
  return out;
}

}  // namespace

FullModel::FullModel(const RLabel3& labeler, const char* arcMapPath, const char* leafMapPath)
    : dim_(labeler.get_dim()),
      bands_(labeler.get_bands()),
      band_prots_(labeler.get_protsPerBand()),
      leaves_(labeler.get_numL3Prots()) {
  bp_ = CopyFloats(labeler.get_aaa());
  bv_ = CopyFloats(labeler.get_bbb());
  bm_ = CopyFloats(labeler.get_ccc());
  prior_ = CopyFloats(labeler.getL3Prior());
  // The lookups below index these tables without bounds checks, so their sizes must agree here: a
  // row of band_prots_ values per band in bp_, and per dimension in bv_ and bm_.
  const bool shaped =
      dim_ > 0 && bands_ > 0 && band_prots_ > 0 && leaves_ > 0 && labeler.getL3Index() != nullptr &&
      bp_.size() == static_cast<std::size_t>(bands_) * band_prots_ &&
      bv_.size() == static_cast<std::size_t>(dim_) * band_prots_ && bm_.size() == bv_.size() &&
      prior_.size() == static_cast<std::size_t>(leaves_);
  // With leaves_ at 0 the leaf map's range check rejects any entry, so no arc can gain prototypes.
  if (!shaped) {
    // A labeler without a loaded set: a model with no leaves.
    leaves_ = 0;
  } else {
    const uint8_t* index = labeler.getL3Index();
    index_.assign(index, index + static_cast<std::size_t>(leaves_) * bands_);
    // A dimension that no band covers stays in band 0.
    band_of_dim_.assign(static_cast<std::size_t>(dim_), 0);
    for (int b = 0; b < bands_; ++b) {
      int first = 0;
      int count = 0;
      rlabel::BandDimensions(b, bands_, dim_, &first, &count);
      for (int i = first; i < first + count && i < dim_; ++i)
        if (i >= 0) band_of_dim_[i] = b;
    }
  }
  // The leaf map is read only once the arc map has loaded. If either fails both are dropped, so
  // arcs() does not report arcs that have no leaves.
  if (setArc2protMap(arcMapPath) != 0 || setProt2L3Map(leafMapPath) != 0) {
    arc_first_.clear();
    arc_last_.clear();
    prot_leaf_.clear();
    leaf_prot_.clear();
    prototypes_ = 0;
  }
}

FullModel::~FullModel() = default;

// Arc numbers 1 1 2 2 2 give arc 1 prototypes 0 to 1 and arc 2 prototypes 2 to 4. Storing only
// first and last works because an arc's prototypes must be adjacent.
int FullModel::setArc2protMap(const char* path) {
  arc_first_.clear();
  arc_last_.clear();
  // The leaf map is per prototype of the arc map: read it again after this.
  prot_leaf_.clear();
  leaf_prot_.assign(static_cast<std::size_t>(leaves_), -1);
  prototypes_ = 0;
  std::vector<unsigned char> bytes;
  if (read_model_file(path, &bytes) != 0 || bytes.size() < 4) return -1;
  const int64_t n = le_bytes::LoadI32(bytes.data());
  // Dividing the bytes left avoids an overflow that 4 * n could cause; bytes past the N entries
  // are ignored.
  if (n < 0 || static_cast<uint64_t>(n) > (bytes.size() - 4) / 4) return -1;
  std::vector<int> first(1, -1);
  std::vector<int> last(1, -1);
  int arc = 0;
  for (int64_t p = 0; p < n; ++p) {
    const int32_t a = le_bytes::LoadI32(bytes.data() + 4 + 4 * p);
    if (a == arc) {
      last[arc] = static_cast<int>(p);
      continue;
    }
    if (a != arc + 1) return -1;
    arc = a;
    first.push_back(static_cast<int>(p));
    last.push_back(static_cast<int>(p));
  }
  // The members change only after the whole file has passed, so a bad entry leaves the map empty.
  arc_first_ = std::move(first);
  arc_last_ = std::move(last);
  prototypes_ = static_cast<int>(n);
  return 0;
}

int FullModel::setProt2L3Map(const char* path) {
  prot_leaf_.clear();
  leaf_prot_.assign(static_cast<std::size_t>(leaves_), -1);
  std::vector<unsigned char> bytes;
  if (read_model_file(path, &bytes) != 0 ||
      bytes.size() / 4 < static_cast<std::size_t>(prototypes_))
    return -1;
  std::vector<int> leaf_of(static_cast<std::size_t>(prototypes_));
  for (int p = 0; p < prototypes_; ++p) {
    const int32_t leaf = le_bytes::LoadI32(bytes.data() + 4 * static_cast<std::size_t>(p));
    if (leaf < 0 || leaf >= leaves_) {
      // Undoes the entries already written for earlier prototypes.
      leaf_prot_.assign(static_cast<std::size_t>(leaves_), -1);
      return -1;
    }
    leaf_of[p] = leaf;
    // When prototypes share a leaf, the last one is kept here, while prot_leaf_ keeps the leaf of
    // each.
    leaf_prot_[leaf] = p;
  }
  prot_leaf_ = std::move(leaf_of);
  return 0;
}

int FullModel::prototype_of_leaf(int leaf) const {
  if (leaf < 0 || leaf >= static_cast<int>(leaf_prot_.size())) return -1;
  return leaf_prot_[leaf];
}

// Returns 0 without a leaf map too, which keeps the query loops from reaching LeafOf.
int FullModel::ArcSize(int arc) const {
  if (arc < 1 || arc >= static_cast<int>(arc_first_.size()) || prot_leaf_.empty()) return 0;
  return arc_last_[arc] - arc_first_[arc] + 1;
}

// Checks nothing: k must lie in 0 .. ArcSize(arc) - 1.
int FullModel::LeafOf(int arc, int k) const { return prot_leaf_[arc_first_[arc] + k]; }

// With 16 prototypes per band, dimension 3 and an index byte of 5 give column 3 * 16 + 5 = 53.
int FullModel::Column(int leaf, int i) const {
  const int b = band_of_dim_[i];
  return i * band_prots_ + index_[static_cast<std::size_t>(leaf) * bands_ + b];
}

float FullModel::calc_posteriors(const float* x, int arc, const float** posteriors, int* n) {
  const int count = ArcSize(arc);
  posteriors_.resize(static_cast<std::size_t>(count));
  *posteriors = posteriors_.data();
  *n = count;
  float sum = 0.0f;
  for (int k = 0; k < count; ++k) {
    const int leaf = LeafOf(arc, k);
    float l = prior_[leaf];
    for (int b = 0; b < bands_; ++b)
      l += bp_[static_cast<std::size_t>(b) * band_prots_ +
               index_[static_cast<std::size_t>(leaf) * bands_ + b]];
    for (int i = 0; i < dim_; ++i) {
      const int c = Column(leaf, i);
      // Equals -(x - mu)^2 / (2 sigma^2) without its constant mu^2 part. For mu = 1, sigma^2 = 1,
      // bv is -0.5 and bm is -2, so x = 3 adds -1.5.
      l += bv_[c] * x[i] * (x[i] + bm_[c]);
    }
    // Far from all prototypes this can underflow to 0, so the sum may be 0 even for an arc that
    // has some.
    posteriors_[k] = std::exp(0.5f * l);
    sum += posteriors_[k];
  }
  return sum;
}

int FullModel::get_p(int arc, const float** values, int* n) {
  const int count = ArcSize(arc);
  p_.resize(static_cast<std::size_t>(count) * dim_);
  *values = p_.data();
  *n = count;
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < dim_; ++i)
      p_[static_cast<std::size_t>(k) * dim_ + i] = -2.0f * bv_[Column(LeafOf(arc, k), i)];
  return count > 0 ? 0 : -1;
}

int FullModel::get_mu_p(int arc, const float** values, int* n) {
  const int count = ArcSize(arc);
  mu_p_.resize(static_cast<std::size_t>(count) * dim_);
  *values = mu_p_.data();
  *n = count;
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < dim_; ++i) {
      // For mu = 3 and sigma^2 = 4, bm is -6 and bv is -0.125; their product 0.75 is mu / sigma^2.
      const int c = Column(LeafOf(arc, k), i);
      // mu = -bm / 2 and 1 / sigma^2 = -2 bv.
      mu_p_[static_cast<std::size_t>(k) * dim_ + i] = bm_[c] * bv_[c];
    }
  return count > 0 ? 0 : -1;
}

}  // namespace adapt

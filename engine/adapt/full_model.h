#pragma once

#include <cstdint>
#include <vector>

#include "foundation/morvind.h"

class RLabel3;

namespace adapt {

// A model of the same kind as SecModel over the prototype labeler's own
// Gaussians: an arc's prototypes are leaves (level-3 prototypes) of the
// labeler, scored from its band tables. Nothing in the engine constructs it.
class FullModel : public Morvind {
 public:
  // Copies the active set's dimension and tables from labeler (which may
  // change or go afterwards), then reads the two maps; a map that does not
  // read leaves the model without arcs.
  FullModel(const RLabel3& labeler, const char* arcMapPath, const char* leafMapPath);
  ~FullModel() override;
  FullModel(const FullModel&) = delete;
  FullModel& operator=(const FullModel&) = delete;

  // int32 N, then N int32 arc numbers, one per prototype in order, starting
  // at 1 and never jumping by more than 1. 0, or -1 when the file does not
  // open, is short or an arc jumps (the map is then empty).
  int setArc2protMap(const char* path);
  // N int32 leaf numbers, one per prototype (N of the arc map). 0, or -1
  // when the file does not open, is short or names no leaf of the labeler.
  int setProt2L3Map(const char* path);

  // For each prototype of arc: e^(l/2), l the leaf's prior plus its band
  // terms at x (d floats). *posteriors gets the model's vector (valid until
  // the next call), *n its length; returns their sum (not normalised).
  float calc_posteriors(const float* x, int arc, const float** posteriors, int* n);
  // Precisions (1 / sigma^2) and means times precisions of arc's
  // prototypes: *values gets n rows of d floats (valid until the next call
  // of the same operation). 0, or -1 for an arc without prototypes.
  int get_p(int arc, const float** values, int* n);
  int get_mu_p(int arc, const float** values, int* n);

  int dim() const { return dim_; }
  // Arcs of the arc map (0 without one).
  int arcs() const { return arc_first_.empty() ? 0 : static_cast<int>(arc_first_.size()) - 1; }
  // Prototype of a leaf, -1 for none.
  int prototype_of_leaf(int leaf) const;

 private:
  // Leaf of prototype p of arc, or -1.
  int LeafOf(int arc, int k) const;
  int ArcSize(int arc) const;
  // Table column of dimension i for leaf.
  int Column(int leaf, int i) const;

  int dim_ = 0;
  int bands_ = 0;
  int band_prots_ = 0;
  int leaves_ = 0;
  std::vector<float> bp_, bv_, bm_;
  std::vector<uint8_t> index_;  // leaves x bands
  std::vector<float> prior_;
  std::vector<int> band_of_dim_;

  int prototypes_ = 0;
  std::vector<int> arc_first_;  // by arc number; [0] unused
  std::vector<int> arc_last_;
  std::vector<int> prot_leaf_;
  std::vector<int> leaf_prot_;

  std::vector<float> posteriors_;
  std::vector<float> p_;
  std::vector<float> mu_p_;
};

}  // namespace adapt

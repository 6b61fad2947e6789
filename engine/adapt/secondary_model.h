#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapt/fmllrhelper.h"
#include "foundation/morvind.h"

namespace adapt {

// The secondary model: for every allophone arc (group) a few diagonal
// Gaussians, each the coefficients of its log density as a quadratic in the
// feature: log N_r(x) = row_r . (1, x_1 .. x_d, x_1^2 .. x_d^2).
//
// Bytes (file or package entry alike; little-endian):
//   int32 K                       groups + 1
//   K int32 offsets               group g owns rows offset[g] .. offset[g+1] - 1
//   T x (2d + 1) float32 rows     T = offset[K - 1]
// Construction checks the bytes against what they announce (K >= 1, offsets
// from 0 up, never falling, the exact length) and fails with AdaptError
// otherwise, or when the file cannot be opened.
class SecModel : public Morvind {
 public:
  // Reads the file; the model owns its rows.
  SecModel(const char* path, int d);
  // Uses image (bytes long, owned by the caller, who keeps it alive while
  // the model lives) in place; an image off a 4-byte boundary is copied.
  SecModel(const unsigned char* image, std::size_t bytes, int d);
  ~SecModel() override;
  SecModel(const SecModel&) = delete;
  SecModel& operator=(const SecModel&) = delete;

  // Posteriors of x (d floats) over group g's Gaussians: *posteriors gets
  // the model's vector (valid until the next call), *n its length; returns
  // the normaliser sum exp(score_k - max score). A group outside
  // 0 .. K - 2, or one without Gaussians, gives n = 0 and 0.
  float calc_posteriors(const float* x, int g, const float** posteriors, int* n);
  // ln p(x | group g) = ln sum_k exp(score_k), in double; false for a
  // group without Gaussians. Overwrites the posterior vector.
  bool log_density(const float* x, int g, double* out);

  int dim() const { return dim_; }
  int groups() const { return offset_count_ - 1; }
  // Gaussians of group g (0 outside the groups).
  int group_size(int g) const;
  // Row of Gaussian k of group g: constant, d linear, d quadratic terms.
  const float* gaussian(int g, int k) const {
    return rows_ + static_cast<std::size_t>(offsets_[g] + k) * (2 * dim_ + 1);
  }
  bool owns_data() const { return owns_data_; }

 private:
  void Attach(const unsigned char* bytes, std::size_t size);

  std::vector<float> z_;
  std::vector<float> posteriors_;
  int dim_ = 0;
  bool owns_data_ = false;
  const float* rows_ = nullptr;
  const int32_t* offsets_ = nullptr;
  int offset_count_ = 0;
  std::vector<unsigned char> file_;
  ImageArray<int32_t> offset_view_;
  ImageArray<float> row_view_;
};

// True when bytes hold a secondary model of dimension d as announced.
bool secondary_model_valid(const unsigned char* bytes, std::size_t size, int d);

// e^x rounded to float, the bits of rounding the long double exponential:
// taken in double where that cannot change the float (x a double, and the
// float the same at both ends of an interval 2^-50 wide around the double
// result, which holds both exponentials), else in long double, three times
// slower.
float exp_to_float(long double x);

}  // namespace adapt

/*
 * Validates a block of bytes, exposes it as an offset table and a row matrix, and scores a feature
 * vector against one group of rows. Both constructors end in Attach, which sets the pointers the
 * scoring methods read. Those methods share z_ and posteriors_ as scratch, so calls on one object
 * must not overlap.
 */
#include "adapt/secondary_model.h"

#include <algorithm>
#include <cmath>

#include "adapt/matrix_util.h"
#include "frontend/le_bytes.h"

namespace adapt {

namespace {

// Offsets count, and the row count they announce, when the bytes hold them
// as announced.
bool SecModelShape(const unsigned char* bytes, std::size_t size, int d, int* count, int64_t* rows) {
  // The size test comes before the first load and keeps size - 4 below from wrapping round.
  if (bytes == nullptr || d < 1 || d > kMaxAdaptDim || size < 4) return false;
  const int64_t k = le_bytes::LoadI32(bytes);
  // Bounding k by the words present keeps each offset read in the loop inside the bytes.
  if (k < 1 || static_cast<uint64_t>(k) > (size - 4) / 4) return false;
  int64_t previous = 0;
  for (int64_t g = 0; g < k; ++g) {
    const int64_t offset = le_bytes::LoadI32(bytes + 4 + 4 * g);
    if (offset < previous) return false;
    previous = offset;
  }
  const uint64_t row_bytes = 4 * static_cast<uint64_t>(2 * d + 1);
  const uint64_t table = 4 + 4 * static_cast<uint64_t>(k);
  // The last offset is the row count, and the length must match exactly: d = 2, K = 3 and a last
  // offset of 5 need 16 + 5 * 20 = 116 bytes.
  if ((size - table) / row_bytes < static_cast<uint64_t>(previous) ||
      table + static_cast<uint64_t>(previous) * row_bytes != size)
    return false;
  *count = static_cast<int>(k);
  *rows = previous;
  return true;
}

}  // namespace

bool secondary_model_valid(const unsigned char* bytes, std::size_t size, int d) {
  int count = 0;
  int64_t rows = 0;
  return SecModelShape(bytes, size, d, &count, &rows);
}

SecModel::SecModel(const char* path, int d) : dim_(d), owns_data_(true) {
  if (read_model_file(path, &file_) != 0) throw AdaptError{kConstructionFailed};
  Attach(file_.data(), file_.size());
}

SecModel::SecModel(const unsigned char* image, std::size_t bytes, int d)
    : dim_(d), owns_data_(false) {
  Attach(image, bytes);
}

SecModel::~SecModel() = default;

void SecModel::Attach(const unsigned char* bytes, std::size_t size) {
  int64_t rows = 0;
  if (!SecModelShape(bytes, size, dim_, &offset_count_, &rows))
    throw AdaptError{kConstructionFailed};
  // The pointers are taken from the views, not from bytes, because a misaligned image is copied.
  offset_view_.Use(bytes + 4, static_cast<std::size_t>(offset_count_));
  row_view_.Use(bytes + 4 + 4 * static_cast<std::size_t>(offset_count_),
                static_cast<std::size_t>(rows) * (2 * dim_ + 1));
  offsets_ = offset_view_.data();
  rows_ = row_view_.data();
  z_.assign(static_cast<std::size_t>(2 * dim_ + 1), 0.0f);
  // The constant term's factor stays 1; scoring rewrites only the elements after it.
  z_[0] = 1.0f;
}

int SecModel::group_size(int g) const {
  if (g < 0 || g > offset_count_ - 2) return 0;
  return offsets_[g + 1] - offsets_[g];
}

float exp_to_float(long double x) {
  const double a = static_cast<double>(x);
  if (static_cast<long double>(a) == x) {
    const double e = std::exp(a);
    // Both exponentials lie within a few units of the double's last place
    // of e; a NaN compares unequal and goes the long way.
    const float low = static_cast<float>(e * (1.0 - 0x1p-50));
    const float high = static_cast<float>(e * (1.0 + 0x1p-50));
    // Different ends mean that a float rounding boundary lies between them, so double cannot
    // settle the result.
    if (low == high) return low;
  }
  return static_cast<float>(std::exp(x));
}

float SecModel::calc_posteriors(const float* x, int g, const float** posteriors, int* n) {
  const int count = group_size(g);
  *posteriors = posteriors_.data();
  *n = 0;
  if (g < 0 || g > offset_count_ - 2) return 0.0f;
  for (int i = 0; i < dim_; ++i) {
    z_[1 + i] = x[i];
    z_[1 + dim_ + i] = x[i] * x[i];
  }
  // Resizing may move the storage, so the caller's pointer is set again afterwards.
  if (posteriors_.size() != static_cast<std::size_t>(count)) posteriors_.resize(count);
  *posteriors = posteriors_.data();
  if (count == 0) return 0.0f;
  float* p = posteriors_.data();
  // A group's rows are contiguous, so one matrix-vector product gives all its scores.
  matrix_vec_gen(count, 2 * dim_ + 1, 1.0f, gaussian(g, 0), z_.data(), 0.0f, p);
  float best = p[0];
  for (int k = 1; k < count; ++k)
    if (p[k] > best) best = p[k];
  float sum = 0.0f;
  for (int k = 0; k < count; ++k) {
    // Taking off the best score makes the largest term 1, so finite scores cannot all underflow to
    // a zero sum: -1000 and -1001 give 1 and 0.368, then posteriors 0.731 and 0.269.
    p[k] = exp_to_float(static_cast<long double>(p[k]) - best);
    sum += p[k];
  }
  const float inverse = 1.0f / sum;
  for (int k = 0; k < count; ++k) p[k] *= inverse;
  *n = count;
  return sum;
}

// Factors the best score out of the sum and adds it back after the logarithm: scores -1000 and
// -1001 give -1000 + ln 1.368 = -999.687. When it returns false, out is left untouched.
bool SecModel::log_density(const float* x, int g, double* out) {
  const int count = group_size(g);
  if (count <= 0) return false;
  for (int i = 0; i < dim_; ++i) {
    z_[1 + i] = x[i];
    z_[1 + dim_ + i] = x[i] * x[i];
  }
  if (posteriors_.size() != static_cast<std::size_t>(count)) posteriors_.resize(count);
  float* scores = posteriors_.data();
  matrix_vec_gen(count, 2 * dim_ + 1, 1.0f, gaussian(g, 0), z_.data(), 0.0f, scores);
  double best = scores[0];
  for (int k = 1; k < count; ++k) best = std::max(best, static_cast<double>(scores[k]));
  double sum = 0.0;
  for (int k = 0; k < count; ++k) sum += std::exp(static_cast<double>(scores[k]) - best);
  *out = best + std::log(sum);
  return true;
}

}  // namespace adapt

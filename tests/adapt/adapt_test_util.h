#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/prototype_files.h"
#include "acoustic_fixture/rng.h"
#include "adapt/secondary_model.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/rlabel.h"

// Shared by the adaptation tests: double-precision references, random
// matrices and small models built with the fixture writers.
namespace adapt_test_util {

using Matrix = std::vector<double>;  // row-major

// Uniform values in [-1, 1), deterministic per seed.
inline std::vector<float> RandomFloats(std::size_t count, uint64_t seed) {
  acoustic_fixture::Rng rng(seed);
  std::vector<float> out(count);
  for (float& v : out) v = static_cast<float>(2.0 * rng.Uniform() - 1.0);
  return out;
}

// A symmetric positive-definite n x n matrix (full), well conditioned.
inline std::vector<float> RandomSpd(int n, uint64_t seed) {
  const std::vector<float> b = RandomFloats(static_cast<std::size_t>(n) * n, seed);
  std::vector<float> s(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) sum += b[i * n + k] * b[j * n + k];
      s[i * n + j] = static_cast<float>(sum);
    }
  return s;
}

// Symmetric storage with the strictly lower triangle spoiled: the helpers
// must not read it.
inline std::vector<float> SpoilLower(std::vector<float> s, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) s[i * n + j] = std::nanf("");
  return s;
}

// The symmetric matrix stored in the upper triangle of s, in double.
inline Matrix FromUpper(const std::vector<float>& s, int n) {
  Matrix out(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[i * n + j] = s[std::min(i, j) * n + std::max(i, j)];
  return out;
}

// ln |det a| by Gaussian elimination with partial pivoting; false when
// singular.
inline bool LogAbsDet(Matrix a, int n, double* logdet) {
  double sum = 0.0;
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    if (a[pivot * n + c] == 0.0) return false;
    for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
    sum += std::log(std::fabs(a[c * n + c]));
    for (int r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
    }
  }
  *logdet = sum;
  return true;
}

// a^-1 by Gauss-Jordan with partial pivoting.
inline Matrix Inverse(Matrix a, int n) {
  Matrix inv(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) inv[i * n + i] = 1.0;
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    for (int k = 0; k < n; ++k) {
      std::swap(a[c * n + k], a[pivot * n + k]);
      std::swap(inv[c * n + k], inv[pivot * n + k]);
    }
    const double p = a[c * n + c];
    for (int k = 0; k < n; ++k) {
      a[c * n + k] /= p;
      inv[c * n + k] /= p;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r * n + c];
      for (int k = 0; k < n; ++k) {
        a[r * n + k] -= f * a[c * n + k];
        inv[r * n + k] -= f * inv[c * n + k];
      }
    }
  }
  return inv;
}

// (s^-1) of a symmetric positive-definite s through its Cholesky factor.
inline Matrix CholeskyInverse(const Matrix& s, int n) {
  Matrix l(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j) {
    double diag = s[j * n + j];
    for (int k = 0; k < j; ++k) diag -= l[j * n + k] * l[j * n + k];
    l[j * n + j] = std::sqrt(diag);
    for (int i = j + 1; i < n; ++i) {
      double v = s[i * n + j];
      for (int k = 0; k < j; ++k) v -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = v / l[j * n + j];
    }
  }
  const Matrix linv = Inverse(l, n);
  Matrix out(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) out[i * n + j] += linv[k * n + i] * linv[k * n + j];
  return out;
}

// Solves a x = b (a n x n) in double.
inline std::vector<double> Solve(const Matrix& a, const std::vector<double>& b, int n) {
  const Matrix inv = Inverse(a, n);
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) x[i] += inv[i * n + k] * b[k];
  return x;
}

// Largest |a - b| relative to max(1, |b|).
inline double RelativeError(const std::vector<float>& a, const Matrix& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0, std::fabs(b[i])));
  return worst;
}

inline const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A secondary model over groups, used as an image held by the object.
class ImageModel {
 public:
  explicit ImageModel(const acoustic_fixture::GaussianGroups& groups)
      : bytes_(acoustic_fixture::SecondaryModelBytes(groups)),
        model_(Bytes(bytes_), bytes_.size(), static_cast<int>(groups.front().front().mean.size())) {
  }
  adapt::SecModel& model() { return model_; }

 private:
  std::string bytes_;
  adapt::SecModel model_;
};

// A labeler loaded with a prototype set written (combined form) into a
// temporary directory.
class LoadedLabeler {
 public:
  explicit LoadedLabeler(const acoustic_fixture::PrototypeSet& set, int ranks = 20) {
    using acoustic_fixture::StanzaText;
    ok_ = acoustic_fixture::WriteCombinedFiles({dir_.path(), "set", "", "0"}, set) &&
          acoustic_fixture::WriteFileAtomic(
              dir_.file("model.aid"), StanzaText({{"Files", "Enroll-Parameters", "enroll.enp"}})) &&
          acoustic_fixture::WriteFileAtomic(dir_.file("enroll.enp"),
                                            StanzaText({{"Script", "Cluster Prototypes Level 3",
                                                         std::to_string(set.level[2].count)}})) &&
          model_.open(dir_.file("model.aid").c_str(), kStanzaReadOnly) == 0 &&
          labeler_.init(dir_.path().c_str(), "set", -1, "0", ranks, &model_, 1) == 0;
    labeler_.twistKnob(1);
  }
  bool ok() const { return ok_; }
  RLabel3& labeler() { return labeler_; }
  const fixtures::TempDir& dir() const { return dir_; }

 private:
  fixtures::TempDir dir_;
  Resolve model_{"model", 14, 30};
  RLabel3 labeler_;
  bool ok_ = false;
};

}  // namespace adapt_test_util

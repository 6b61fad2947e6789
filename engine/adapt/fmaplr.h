#pragma once

#include <cstddef>
#include <vector>

#include "adapt/fmllr.h"

namespace adapt {

// FMLLR with a MAP prior: Fmllr's statistics and search (see fmllr.h) with
// a Gaussian prior on the transform's elements whose precision is
// Lambda = diag(D) - sum_j u_j u_j^T (u_j the d x n matrix U_j flattened by
// rows) and whose linear term is m.
//
// Prior distribution (file or package entry, little-endian, no gaps):
//   int32 count (L = count - 2), d x n floats D, L arrays of d x n floats U,
//   d x n floats m.
// Construction checks count >= 2 and the exact length; otherwise, or when a
// file does not open, it raises AdaptError.
template <class Model>
class Fmaplr : public Fmllr<Model> {
 public:
  // Image form: both images stay the caller's and must outlive the
  // estimator (copied when off a 4-byte boundary).
  Fmaplr(int d, Model* model, const unsigned char* distribution, std::size_t distribution_bytes,
         const unsigned char* stats, std::size_t stats_bytes, int max_iter);
  // Path form: both files are read.
  Fmaplr(int d, Model* model, const char* distribution_path, const char* stats_path, int max_iter);
  ~Fmaplr() override = default;

  // Bytes of a distribution of dimension d with count matrices.
  static std::size_t distribution_bytes(int d, std::size_t count) {
    return 4 + 4 * static_cast<std::size_t>(d) * (static_cast<std::size_t>(d) + 1) * count;
  }

 private:
  void AttachDistribution(const unsigned char* bytes, std::size_t size);

  std::vector<unsigned char> distribution_file_;
  ImageArray<float> D_view_;
  ImageArray<float> U_view_;
  ImageArray<float> m_view_;
};

template <class Model>
Fmaplr<Model>::Fmaplr(int d, Model* model, const unsigned char* distribution,
                      std::size_t distribution_size, const unsigned char* stats,
                      std::size_t stats_bytes, int max_iter)
    : Fmllr<Model>(d, model, stats, stats_bytes, max_iter) {
  AttachDistribution(distribution, distribution_size);
}

template <class Model>
Fmaplr<Model>::Fmaplr(int d, Model* model, const char* distribution_path, const char* stats_path,
                      int max_iter)
    : Fmllr<Model>(d, model, stats_path, max_iter) {
  if (read_model_file(distribution_path, &distribution_file_) != 0)
    throw AdaptError{kConstructionFailed};
  AttachDistribution(distribution_file_.data(), distribution_file_.size());
}

template <class Model>
void Fmaplr<Model>::AttachDistribution(const unsigned char* bytes, std::size_t size) {
  const int d = this->d;
  const std::size_t elements = static_cast<std::size_t>(d) * this->n;
  if (bytes == nullptr || size < 4) throw AdaptError{kConstructionFailed};
  const int32_t count = le_bytes::LoadI32(bytes);
  if (count < 2 || (size - 4) / (4 * elements) < static_cast<std::size_t>(count) ||
      size != distribution_bytes(d, static_cast<std::size_t>(count)))
    throw AdaptError{kConstructionFailed};
  const int L = count - 2;
  D_view_.Use(bytes + 4, elements);
  U_view_.Use(bytes + 4 + 4 * elements, elements * L);
  m_view_.Use(bytes + 4 + 4 * elements * (L + 1), elements);
  this->D = D_view_.data();
  this->U = L > 0 ? U_view_.data() : nullptr;
  this->m = m_view_.data();
  this->L = L;
}

extern template class Fmaplr<SecModel>;

}  // namespace adapt

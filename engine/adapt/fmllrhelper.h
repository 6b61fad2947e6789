#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// What the secondary model and the three transform estimators share: the
// construction failure, model bytes used in place or read from files, the
// frame block of the batch statistics and the per-frame weights.
namespace adapt {

// The one failure a model or estimator constructor raises (value 1: a file
// that cannot be opened, or bytes that do not hold what they announce). It
// never leaves this library: construct through adapt_construct.
struct AdaptError {
  int value;
};
inline constexpr int kConstructionFailed = 1;

// *out := a new T(args...); 0, or the error value (out then empty).
template <class T, class... Args>
int adapt_construct(std::unique_ptr<T>* out, Args&&... args) {
  try {
    *out = std::make_unique<T>(std::forward<Args>(args)...);
    return 0;
  } catch (const AdaptError& e) {
    out->reset();
    return e.value;
  }
}

// Feature dimensions the estimators accept: the statistics grow with d^3.
inline constexpr int kMaxAdaptDim = 128;
// Largest model file read: far above any secondary model or prior of
// kMaxAdaptDim, and a bound on what a damaged file can make us allocate.
inline constexpr std::size_t kMaxModelFileBytes = std::size_t{256} << 20;

// Whole file into bytes: 0; -1 when it cannot be opened or is not a
// regular file; -2 when it cannot be read or is larger than
// kMaxModelFileBytes.
int read_model_file(const char* path, std::vector<unsigned char>* bytes);

// Up to bytes bytes from the start of the file into out (resized to what
// was read): the count read, or -1 when the file cannot be opened or is not
// a regular file.
long long read_model_prefix(const char* path, std::size_t bytes, std::vector<unsigned char>* out);

// d, or AdaptError when it lies outside 1 .. kMaxAdaptDim.
int checked_adapt_dim(int d);

// The files and images are little-endian; in place they are read as the
// host's numbers.
static_assert(std::endian::native == std::endian::little, "model images are little-endian");

// count values of T (float or int32_t) at bytes: used where they lie when
// suitably aligned, else copied once (package entries need not be aligned).
template <class T>
class ImageArray {
 public:
  ImageArray() = default;
  ImageArray(const ImageArray&) = delete;
  ImageArray& operator=(const ImageArray&) = delete;

  void Use(const unsigned char* bytes, std::size_t count) {
    copy_.clear();
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(T) == 0) {
      data_ = reinterpret_cast<const T*>(bytes);
    } else {
      copy_.resize(count);
      if (count > 0) std::memcpy(copy_.data(), bytes, count * sizeof(T));
      data_ = copy_.data();
    }
  }
  const T* data() const { return data_; }
  bool copied() const { return data_ != nullptr && data_ == copy_.data(); }

 private:
  const T* data_ = nullptr;
  std::vector<T> copy_;
};

// A trace line "    <routine> Warning! <text>." in the ENG category.
void adapt_warning(const char* routine, const char* text);

// The frames waiting to be folded into the batch statistics: up to 16
// aligned frames, each as [1, y] (its feature in the current transformed
// space, which the posteriors use) and [1, x] (its raw feature, which the
// statistics use), with its model group and weights.
class FrameBlock {
 public:
  static constexpr int kCapacity = 16;

  explicit FrameBlock(int d);
  FrameBlock(const FrameBlock&) = delete;
  FrameBlock& operator=(const FrameBlock&) = delete;

  float* Y(int j) { return Y_.data() + static_cast<std::size_t>(j) * (dim + 1); }
  float* X(int j) { return X_.data() + static_cast<std::size_t>(j) * (dim + 1); }
  float* scale(int j) { return scale_.data() + static_cast<std::size_t>(j) * dim; }
  float* mean(int j) { return mean_.data() + static_cast<std::size_t>(j) * dim; }
  // (d + 1) x 16 floats on a 16-byte boundary.
  float* aligned() { return aligned_; }

  const int capacity = kCapacity;
  int count = 0;
  const int dim;
  int labels[kCapacity] = {};
  // 1: full blocks go through rank_16_update (set from the processor at
  // construction; tests may set it to force either path).
  int use_vector = 0;

 private:
  std::vector<float> Y_;
  std::vector<float> X_;
  std::vector<float> scale_;
  std::vector<float> mean_;
  std::vector<float> aligned_store_;
  float* aligned_ = nullptr;
};

// Per-frame weights of the statistics from the posteriors of y (d floats)
// over the Gaussians of group: for each Gaussian of posterior p >= floor
// with row [constant, a (d), q (d)], mean += p a and scale += -2 p q; both
// are cleared first. Returns the summed posterior mass (0 when none reaches
// the floor). A diagonal Gaussian with a = mu / sigma^2, q = -1 / (2 sigma^2)
// gives scale_i = sum p / sigma_i^2 and mean_i = sum p mu_i / sigma_i^2.
template <class Model>
float calc_scale(Model& model, const float* y, int group, float* scale, float* mean, float floor) {
  const float* posteriors = nullptr;
  int count = 0;
  model.calc_posteriors(y, group, &posteriors, &count);
  const int d = model.dim();
  for (int i = 0; i < d; ++i) {
    scale[i] = 0.0f;
    mean[i] = 0.0f;
  }
  float mass = 0.0f;
  for (int g = 0; g < count; ++g) {
    const float p = posteriors[g];
    if (!(p >= floor)) continue;
    const float* row = model.gaussian(group, g);
    const float* a = row + 1;
    const float* q = row + 1 + d;
    mass += p;
    const float minus_two_p = -2.0f * p;
    // Four lanes at a time (the -O2 build leaves a loop that needs an
    // alias check scalar), each element's multiply and add as one at a
    // time.
    using Quad = float __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 4 <= d; i += 4) {
      Quad m, s, va, vq;
      std::memcpy(&m, mean + i, sizeof m);
      std::memcpy(&s, scale + i, sizeof s);
      std::memcpy(&va, a + i, sizeof va);
      std::memcpy(&vq, q + i, sizeof vq);
      m += p * va;
      s += minus_two_p * vq;
      std::memcpy(mean + i, &m, sizeof m);
      std::memcpy(scale + i, &s, sizeof s);
    }
    for (; i < d; ++i) {
      mean[i] += p * a[i];
      scale[i] += minus_two_p * q[i];
    }
  }
  return mass;
}

}  // namespace adapt

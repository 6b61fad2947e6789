#pragma once

// Kernels built twice, for 256-bit vectors (AVX2) and for the baseline
// x86-64; the loader picks one from the processor. Fused multiply-add is
// never enabled, and the kernels only widen elementwise loops, so each
// element is rounded as by the plain code and both builds give the same
// bits. Only on functions of a file's own (an anonymous namespace) with no
// other declaration, which a public function calls: the two compilers
// disagree on clones declared in a header. Free functions only (one
// compiler cannot clone a member).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KEL_NO_WIDE_KERNELS)
#define KEL_WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define KEL_WIDE_KERNEL
#endif

// A kernel written with AVX2 intrinsics, beside a plain version of the
// same arithmetic, is marked KEL_AVX2_KERNEL and called only when
// wide_kernels_avx2() holds (KEL_HAVE_AVX2_KERNELS: such kernels can be
// built at all).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KEL_NO_WIDE_KERNELS)
#define KEL_HAVE_AVX2_KERNELS 1
#define KEL_AVX2_KERNEL __attribute__((target("avx2")))
#else
#define KEL_HAVE_AVX2_KERNELS 0
#define KEL_AVX2_KERNEL
#endif

#include <cstddef>
#include <new>
#include <vector>

namespace adapt {

// Eight floats: one AVX register, two SSE registers in the baseline build.
using Oct = float __attribute__((vector_size(32)));

// Storage of Oct on a 32-byte boundary. One compiler gives Oct only the
// baseline's 16-byte alignment, so a plain std::vector<Oct> may sit off
// the boundary that the AVX2 clone's aligned loads assume.
template <class T>
struct WideAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{32};
  WideAllocator() = default;
  template <class U>
  explicit WideAllocator(const WideAllocator<U>&) {}
  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new(count * sizeof(T), kAlign));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
  friend bool operator==(const WideAllocator&, const WideAllocator&) { return true; }
};
using OctVector = std::vector<Oct, WideAllocator<Oct>>;

inline bool wide_kernels_avx2() {
#if KEL_HAVE_AVX2_KERNELS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace adapt

#include "frontend/math_lookup.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// 2^28 + 256: for x in (-256, 256), 2^28 + 256 - x lies in [2^28, 2^29),
// where one mantissa step is 2^-24, so the mantissa field holds
// (256 - x) * 2^24 rounded to nearest even.
constexpr double kExpShift = 268435712.0;
constexpr uint64_t kMantissaMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kTwo32 = uint64_t{1} << 32;

uint64_t MantissaOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits & kMantissaMask;
}

}  // namespace

void Math_Lookup::init() {
  expMax = std::exp(256.0);
  addShift = std::ldexp(1.0, 44) + 16.0;
  addRange = (8.0 - std::ldexp(1.0, -8)) * (8.0 - std::ldexp(1.0, -8));
  expTiny = std::ldexp(1.0, -25);
  addSplit = -std::ldexp(1.0, -8);
  if (built) return;
  for (int i = 0; i < 256; ++i) {
    exp24[i] = std::exp(-std::ldexp(i, -24));
    exp16[i] = std::exp(-std::ldexp(i, -16));
    exp8[i] = std::exp(-std::ldexp(i, -8));
    exp0[i] = std::exp(-static_cast<double>(i));
  }
  for (int i = 0; i < 2048; ++i) logTable[i] = std::log1p(std::exp(-i / 256.0));
  built = 1;
}

double Math_Lookup::expneg(double x) const {
  if (!(x > -256.0)) return 0.0;
  if (x > 0.0) return explkp(x);
  // The mantissa is 2^32 + k with k = -x * 2^24 rounded; a k that rounds up
  // to 2^32 is below the tables.
  const uint64_t k = MantissaOf(kExpShift - x) - kTwo32;
  if (k >= kTwo32) return 0.0;
  return Product(static_cast<uint32_t>(k));
}

void Math_Lookup::expneg2(const double& a, const double& b, double& ea, double& eb) const {
  const double x = a;
  const double y = b;
  ea = expneg(x);
  eb = expneg(y);
}

double Math_Lookup::explkp(const double& x) const {
  if (std::isnan(x)) return x;
  if (x >= 256.0) return std::numeric_limits<double>::infinity();
  if (x <= -256.0) return 0.0;
  const uint64_t count = MantissaOf(kExpShift - x);
  // Above 2^-25 the count is that of 256 - x: scale back by e^256.
  if (x > expTiny) return Product(static_cast<uint32_t>(count & (kTwo32 - 1))) * expMax;
  // Otherwise it is 2^32 plus the count of -x; one that rounds up to 2^33
  // is below the tables.
  if (count >= 2 * kTwo32) return 0.0;
  return Product(static_cast<uint32_t>(count & (kTwo32 - 1)));
}

double Math_Lookup::logadd(const double& a, const double& b) const {
  const double d = a - b;
  const double base = d > addSplit ? a : b;
  if (!(d * d < addRange)) return base;
  // Here |d| < 8: the low 11 mantissa bits of d + 2^44 + 16 are 256 d
  // rounded, modulo 2048.
  const uint32_t low = static_cast<uint32_t>(MantissaOf(d + addShift) & 2047u);
  const uint32_t i = d >= 0.0 ? low : (2048u - low) & 2047u;
  return base + logTable[i];
}

void Math_Lookup::logadd2(double& a1, const double& b1, double& a2, const double& b2) const {
  a1 = logadd(a1, b1);
  a2 = logadd(a2, b2);
}

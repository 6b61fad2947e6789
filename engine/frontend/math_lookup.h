#pragma once

#include <cstdint>

// Table-driven exponentials and log-domain addition in doubles, for the
// per-frame work of the noise normaliser and the speech detector. Each owner
// holds one; init fills the tables once per object. Every operation is a
// few loads and multiplications.
class Math_Lookup {
 public:
  // Sets the constants and, the first time, the tables.
  void init();

  // e^x for x <= 0; 0 at or below -256 and for NaN. A positive x gets the
  // value of explkp. Relative error at most about 3e-8.
  double expneg(double x) const;
  // ea = expneg(a), eb = expneg(b).
  void expneg2(const double& a, const double& b, double& ea, double& eb) const;
  // e^x for any x: +inf at or above 256, 0 at or below -256, NaN for NaN.
  double explkp(const double& x) const;
  // ln(e^a + e^b), within 2^-8: the table steps 1/256 in a - b, b becomes
  // the base only once it leads a by 2^-8, and no correction is added once
  // |a - b| reaches 8 - 2^-8.
  double logadd(const double& a, const double& b) const;
  // a1 = logadd(a1, b1), a2 = logadd(a2, b2).
  void logadd2(double& a1, const double& b1, double& a2, const double& b2) const;

  double expMax = 0;           // e^256
  double addShift = 0;         // 2^44 + 16: puts 256 * difference in the low mantissa bits
  double addRange = 0;         // (8 - 2^-8)^2: no correction beyond this squared difference
  double expTiny = 0;          // 2^-25: where explkp switches to the e^256 scaling
  double addSplit = 0;         // -2^-8: the difference at which the base operand switches
  double exp24[256] = {};      // e^(-i 2^-24)
  double exp16[256] = {};      // e^(-i 2^-16)
  double exp8[256] = {};       // e^(-i 2^-8)
  double exp0[256] = {};       // e^(-i)
  double logTable[2048] = {};  // ln(1 + e^(-i / 256))
  int32_t built = 0;

 private:
  // Product of the four tables over the bytes of a count of 2^-24 steps.
  double Product(uint32_t k) const {
    return exp0[k >> 24] * exp8[(k >> 16) & 0xff] * exp16[(k >> 8) & 0xff] * exp24[k & 0xff];
  }
};

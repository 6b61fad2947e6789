/*
 * Finds an irreducible degree-31 polynomial over GF(2) and runs a table-driven CRC with it. The
 * folded seed gives the starting point, the search steps on until a candidate passes the test, and
 * the table built from the result drives the byte loop.
 */
#include "foundation/crc.h"

#include <bit>
#include <new>

namespace {

// u·v mod p over GF(2), p of degree 31 (bit 31 is its leading term).
uint32_t MulMod(uint32_t u, uint32_t v, uint32_t p) {
  uint64_t prod = 0;
  for (int i = 0; i < 32; ++i) {
    if (v & (1u << i)) prod ^= uint64_t{u} << i;
  }
  for (int j = 63; j >= 31; --j) {
    if (prod & (uint64_t{1} << j)) prod ^= uint64_t{p} << (j - 31);
  }
  return static_cast<uint32_t>(prod);
}

}  // namespace

int irreducible(uint32_t p) {
  // Bit 0 clear means x divides p; an even number of terms means x + 1 does. As 31 is prime, any
  // other p is irreducible exactly when x^(2^31) equals x mod p.
  if ((p & 1u) == 0) return 0;
  if (std::popcount(p) % 2 == 0) return 0;
  uint32_t u = 0x10000;  // x^16; 27 squarings give x^(2^31)
  for (int i = 0; i < 27; ++i) u = MulMod(u, u, p);
  return u == 2 ? 1 : 0;
}

uint32_t next_poly(uint32_t p) {
  do {
    p = (p + 2) | 0x80000001u;
  } while (!irreducible(p));
  return p;
}

uint32_t new_poly(std::span<uint8_t, 8> seed) {
  for (int i = 0; i < 4; ++i) seed[i] ^= seed[i + 4];
  uint32_t p = uint32_t{seed[0]} | uint32_t{seed[1]} << 8 | uint32_t{seed[2]} << 16 |
               uint32_t{seed[3]} << 24;
  return next_poly(p);
}

std::unique_ptr<CrcTable> crc_init(uint32_t q) {
  std::unique_ptr<CrcTable> table(new (std::nothrow) CrcTable);
  if (!table) return nullptr;
  int d = 0;
  for (int b = 31; b >= 1; --b) {
    if (q & (1u << b)) {
      d = b;
      break;
    }
  }
  const int shift = 32 - d;
  // With bit 31 of q set, shift is 1: the leading term drops out and the rest lines up with the
  // register's top. A q of 0 or 1 gives 32, an undefined shift, hence the guard.
  const uint32_t gen = shift >= 32 ? q : q << shift;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r << 1) ^ ((r & 0x80000000u) ? gen : 0u);
    table->entry[i] = r;
  }
  return table;
}

uint32_t crc_calc(const CrcTable& table, uint32_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ table.entry[(crc >> 24) ^ data[i]];
  return crc;
}

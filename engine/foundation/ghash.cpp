/*
 * Hashes bytes in groups of seven: Group splits one into two 28-bit halves, adds two table words
 * picked by key and position, and multiplies them; ghashr sums the products, folding after each
 * addition.
 */
#include "foundation/ghash.h"

#include <cstring>

const uint32_t randnums[64] = {
    0x31B8111F, 0x5DE900C7, 0x131ABFBB, 0x6FE3377C, 0x5A89E760, 0x789E8A58, 0x14930EEB, 0x4BE1B315,
    0x2B8EED39, 0x4110EDC9, 0x3B2B077F, 0x4541F3B7, 0x36C34C73, 0x4956719C, 0x57A3BA8D, 0x423912A1,
    0x593D42F4, 0x1D979A49, 0x15F404EE, 0x1D7488F4, 0x0DDCDE72, 0x77583126, 0x182F5711, 0x1287A5E2,
    0x01C8D47E, 0x04485FCA, 0x1D3580CC, 0x75F00B9B, 0x6CE4B26A, 0x431B6812, 0x23227A3E, 0x110840C1,
    0x048BB5E7, 0x1C2B9B92, 0x12023ED5, 0x359562AF, 0x2F69001B, 0x07B6949F, 0x0D791D33, 0x4C0D63F3,
    0x205B831E, 0x724F6364, 0x30CD688A, 0x25F96632, 0x7E2DE9D4, 0x1470867F, 0x17BBE9A5, 0x3A496443,
    0x151794C4, 0x04783E70, 0x3ECA9ABB, 0x14CDD54F, 0x50172F27, 0x78E3A78F, 0x20E788D6, 0x0C070B2A,
    0x69DD8B93, 0x4B84F1D1, 0x085701F7, 0x756C12BF, 0x1E666AB2, 0x3BCD8F24, 0x53AD5BD0, 0x36F4554D,
};

namespace {

// 2^31 is 1 modulo 2^31 - 1, so the top bit comes off and returns as 1: 0x80000004 becomes 5.
uint32_t Fold31(uint32_t v) { return (v & 0x80000000u) ? (v & 0x7FFFFFFFu) + 1 : v; }

// x·y modulo 2^31 - 1, in the 16-bit pieces the stored hashes were made with
// (each step wraps at 2^32).
uint32_t MulMod31(uint32_t x, uint32_t y) {
  const uint32_t xl = x & 0xFFFF, xh = x >> 16;
  const uint32_t yl = y & 0xFFFF, yh = y >> 16;
  const uint32_t lo = xl * yl;
  const uint32_t mid = xl * yh + xh * yl + (lo >> 16);
  // 2^32 counts as 2 and bit 15 of mid weighs 2^31, which counts as 1: x = y = 0x10000 gives 2.
  const uint32_t hi = (mid >> 15) + 2 * xh * yh;
  return Fold31((lo & 0xFFFF) + ((mid & 0x7FFF) << 16) + hi);
}

uint32_t Group(const uint8_t c[7], int g, int k) {
  uint32_t x = uint32_t{c[0]} >> 4 << 24 | uint32_t{c[1]} << 16 | uint32_t{c[3]} << 8 | c[5];
  uint32_t y = (uint32_t{c[0]} & 15) << 24 | uint32_t{c[2]} << 16 | uint32_t{c[4]} << 8 | c[6];
  // The largest case, k = 31 with g = 7, gives j = 45 and reads words 45 and 46.
  const int j = k + 2 * (g % 8);
  x += randnums[j];
  y += randnums[j + 1];
  return MulMod31(x, y);
}

}  // namespace

int ghashr(int length, const void* bytes, int key) {
  if (length <= 0) return 0;
  const auto* b = static_cast<const uint8_t*>(bytes);
  const int k = key & 31;
  // The first group is the short one, right-aligned behind zeros.
  uint8_t c[7] = {};
  // From 1 to 7, so full groups remain: length 7 gives 7, length 8 gives 1.
  const int t = (length - 1) % 7 + 1;
  std::memcpy(c + 7 - t, b, t);
  uint32_t h = Fold31(Group(c, 0, k));
  int g = 1;
  for (int pos = t; pos < length; pos += 7, ++g) h = Fold31(h + Group(b + pos, g, k));
  return static_cast<int>(h);
}

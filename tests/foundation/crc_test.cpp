/*
 * Checks the checksum built on a generated polynomial, along with saturating score addition and a
 * keyed hash. A seed block is folded into a starting value, next_poly searches upward from it for
 * an irreducible polynomial, crc_init turns that into a table and crc_calc runs data through the
 * table. Slow helpers that work bit by bit give independent answers to compare with. Other tests
 * pin exact values, so a change in any of these results shows up as a failure.
 */
#include "foundation/crc.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/ghash.h"
#include "foundation/score.h"

namespace {

constexpr uint32_t kSeedPoly = 0x8C04041B;  // from the seed block 01 02 .. 08

const uint8_t* CrcInput(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Bit-at-a-time division by the generator word; what the table must reproduce.
uint32_t CrcBitwise(uint32_t gen, uint32_t crc, const std::vector<uint8_t>& data) {
  for (uint8_t byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      // The input bit meets the top bit of the register before the shift, with the highest bit of
      // each byte going first.
      const uint32_t feedback = ((byte >> bit) & 1u) ^ (crc >> 31);
      crc <<= 1;
      if (feedback) crc ^= gen;
    }
  }
  return crc;
}

// Multiplies polynomials over GF(2): partial products are combined with XOR, so nothing carries.
// For example 7 times 3 is 7 ^ 14 = 9.
uint64_t Clmul(uint32_t a, uint32_t b) {
  uint64_t r = 0;
  for (int i = 0; i < 32; ++i) {
    // Widened to 64 bits before the shift, or the upper terms of the product would be lost.
    if (b & (1u << i)) r ^= uint64_t{a} << i;
  }
  return r;
}

// Position of the highest set bit: 0xB gives 3. Zero gives -1, so PolyMod tests for zero before it
// shifts.
int Degree(uint64_t p) { return 63 - std::countl_zero(p); }

// Remainder by long division, cancelling the top term each time. 9 mod 3 goes 9 ^ 12 = 5, 5 ^ 6 =
// 3, 3 ^ 3 = 0, so 3 divides 9.
uint64_t PolyMod(uint64_t a, uint64_t m) {
  const int dm = Degree(m);
  while (a != 0 && Degree(a) >= dm) a ^= m << (Degree(a) - dm);
  return a;
}

// Trial division by every polynomial of degree 1..15: slow but independent.
bool IrreducibleByTrialDivision(uint32_t p) {
  // If a polynomial of degree 31 splits, one factor has degree 15 or less, so divisors below 2^16
  // are enough. Larger degrees would need a higher bound.
  for (uint64_t d = 2; d < (1u << 16); ++d) {
    if (PolyMod(p, d) == 0) return false;
  }
  return true;
}

TEST(CrcPoly, SeedBlockIsFoldedInPlaceAndSearched) {
  std::array<uint8_t, 8> seed = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(new_poly(seed), kSeedPoly);
  // The first four bytes take the XOR with the last four: 1^5, 2^6 and 3^7 give 4, and 4^8 gives
  // 0x0C. Read with the lowest byte first that is 0x0C040404, the start value used in the
  // next_poly test below.
  EXPECT_EQ(seed, (std::array<uint8_t, 8>{0x04, 0x04, 0x04, 0x0C, 5, 6, 7, 8}));
}

TEST(CrcPoly, SeedsDifferingOnlyInTheFoldGiveTheSamePolynomial) {
  uint8_t a[8] = {0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0};
  // Each pair folds back to a's bytes: 0x11 ^ 0x01 is 0x10, up to 0x44 ^ 0x04, which is 0x40.
  uint8_t b[8] = {0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(new_poly(a), new_poly(b));
}

TEST(CrcPoly, IrreducibleRejectsFactorsOfXAndXPlusOne) {
  EXPECT_EQ(irreducible(0x8C04041A), 0);  // even: x divides it
  EXPECT_EQ(irreducible(0x8C040407), 0);  // even number of terms: x + 1 divides it
  EXPECT_EQ(irreducible(0x8C040405), 0);  // odd, odd weight, still reducible
  EXPECT_EQ(irreducible(kSeedPoly), 1);
  EXPECT_EQ(irreducible(0x80000009), 1);  // x^31 + x^3 + 1
  EXPECT_EQ(irreducible(0x80002001), 1);  // x^31 + x^13 + 1
}

TEST(CrcPoly, ProductsOfOddFactorsAreReducible) {
  // Both factors have a constant term and an odd number of terms, so only the
  // squaring test can catch the product.
  const uint32_t factors[][2] = {{0x7, 0x20000005}, {0xB, 0x10000003}, {0x8003, 0x10003}};
  for (const auto& f : factors) {
    const uint64_t p = Clmul(f[0], f[1]);
    // The two degrees add up to 31 in each row, for example 2 + 29, so the product still fits the
    // 32-bit argument.
    ASSERT_EQ(Degree(p), 31);
    ASSERT_EQ(std::popcount(p) % 2, 1);
    EXPECT_EQ(irreducible(static_cast<uint32_t>(p)), 0) << std::hex << p;
  }
}

TEST(CrcPoly, IrreducibleAgreesWithTrialDivision) {
  std::mt19937 rng(31);
  std::vector<uint32_t> values;
  for (uint32_t p = 0x8C040401; p <= kSeedPoly; p += 2) values.push_back(p);
  // Setting the top and bottom bits forces degree 31 and a constant term, so these values are not
  // rejected for being even.
  for (int i = 0; i < 24; ++i) values.push_back(rng() | 0x80000001u);
  values.push_back(0x80000009);  // x^31 + x^3 + 1
  values.push_back(0x80000041);  // x^31 + x^6 + 1
  int accepted = 0;
  for (uint32_t p : values) {
    // An even number of terms means x + 1 divides p, so the count settles those cases without the
    // slow trial division.
    const bool expect = std::popcount(p) % 2 == 1 && IrreducibleByTrialDivision(p);
    EXPECT_EQ(irreducible(p), expect ? 1 : 0) << std::hex << p;
    accepted += expect;
  }
  // Guards against a run in which both sides merely reject everything. The seed polynomial and the
  // two added trinomials should be accepted.
  EXPECT_GE(accepted, 3);
}

TEST(CrcPoly, NextPolySkipsToTheFollowingIrreducibleValue) {
  // The search sets the top and bottom bits first, so it begins at 0x8C040405 and passes over the
  // reducible odd values up to the seed polynomial.
  EXPECT_EQ(next_poly(0x0C040404), kSeedPoly);
  for (uint32_t p = 0x8C040407; p < kSeedPoly; p += 2)
    EXPECT_EQ(irreducible(p), 0) << std::hex << p;
  const uint32_t after = next_poly(kSeedPoly);
  // The search must move past its own argument even when that is already irreducible.
  EXPECT_GT(after, kSeedPoly);
  EXPECT_EQ(irreducible(after), 1);
  EXPECT_EQ(after & 0x80000001u, 0x80000001u);
}

TEST(CrcTable, EntriesFollowTheGeneratorWord) {
  auto t = crc_init(kSeedPoly);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entry[0], 0u);
  EXPECT_EQ(t->entry[1], 0x18080836u);
  EXPECT_EQ(t->entry[255], 0xCFBFABA2u);
  EXPECT_EQ(t->entry[0x61], 0x63232B98u);
}

TEST(CrcTable, GeneratorWordMovesTheTopTermToBit32) {
  // Entry 1 is the generator word itself.
  const struct {
    uint32_t q, gen;
  } cases[] = {
      {kSeedPoly, 0x18080836}, {0x04C11DB7, 0x30476DC0}, {3, 0x80000000}, {1, 1}, {0, 0},
  };
  for (const auto& c : cases) {
    auto t = crc_init(c.q);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->entry[1], c.gen) << std::hex << c.q;
  }
}

TEST(CrcCalc, KnownValues) {
  auto t = crc_init(kSeedPoly);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(crc_calc(*t, 0, CrcInput("abc"), 3), 0x296AC1D2u);
  // From a zero register a single byte yields its own table entry, here entry 0x61.
  EXPECT_EQ(crc_calc(*t, 0, CrcInput("a"), 1), 0x63232B98u);
  EXPECT_EQ(crc_calc(*t, 0, CrcInput("123456789"), 9), 0x97A03C2Au);
  EXPECT_EQ(crc_calc(*t, 0xFFFFFFFF, CrcInput("123456789"), 9), 0x7A3F79E6u);
  // With no bytes the start register is returned and the null pointer is not read.
  EXPECT_EQ(crc_calc(*t, 0xDEADBEEF, nullptr, 0), 0xDEADBEEFu);
}

TEST(CrcCalc, PiecesContinueFromThePreviousRegister) {
  auto t = crc_init(kSeedPoly);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(crc_calc(*t, crc_calc(*t, 0, CrcInput("ab"), 2), CrcInput("c"), 1), 0x296AC1D2u);

  std::vector<uint8_t> data(300);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t whole = crc_calc(*t, 0x12345678, data.data(), data.size());
  // The first cut is at 0, so an empty first piece is covered as well.
  for (size_t cut = 0; cut <= data.size(); cut += 37) {
    const uint32_t head = crc_calc(*t, 0x12345678, data.data(), cut);
    EXPECT_EQ(crc_calc(*t, head, data.data() + cut, data.size() - cut), whole) << cut;
  }
}

TEST(CrcCalc, TableMatchesBitwiseDivision) {
  std::mt19937 rng(11);
  for (uint32_t q : {kSeedPoly, 0x80000009u, 0x04C11DB7u}) {
    auto t = crc_init(q);
    ASSERT_NE(t, nullptr);
    // Takes the generator from the table itself, so the comparison checks the remaining entries
    // and the update step, not how the word was derived.
    const uint32_t gen = t->entry[1];
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> data(rng() % 64);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      const uint32_t start = rng();
      EXPECT_EQ(crc_calc(*t, start, data.data(), data.size()), CrcBitwise(gen, start, data));
    }
  }
}

TEST(Score, IaddSaturates) {
  const struct {
    short a, b, sum;
  } cases[] = {
      {30000, 30000, 32767}, {-30000, -30000, -32768}, {-32768, 0, -32768}, {32767, 0, 32767},
      {32767, 1, 32767},     {-32768, -1, -32768},     {100, -250, -150},   {32767, -32768, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(iadd(c.a, c.b), c.sum) << c.a << " + " << c.b;
  static_assert(iadd(kScoreMax, kScoreMax) == kScoreMax);
}

int Hash(const std::string& s, int key) {
  return ghashr(static_cast<int>(s.size()), s.data(), key);
}

TEST(GHash, FrozenValues) {
  // Stored language-model caches depend on these.
  std::string counting;
  // The bytes run from 0 to 199. Those from 128 on are negative where char is signed, so the value
  // also pins how they are widened.
  for (int i = 0; i < 200; ++i) counting.push_back(static_cast<char>(i));
  const struct {
    std::string text;
    int key;
    uint32_t hash;
  } cases[] = {
      {"a", 0, 0x798509CA},
      {"abcd", 0, 0x45102D4E},
      {"abcdefg", 7, 0x2D3D38C9},
      {"abcdefgh", 31, 0x1A2D0C93},
      {"user.lm.cache.k", 3, 0x4CDC03DF},
      {counting, 19, 0x14CCE620},
      {std::string(64, '\xff'), 31, 0x541C28BA},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(Hash(c.text, c.key)), c.hash) << c.text.size() << " bytes";
  }
}

TEST(GHash, EmptyOrNegativeLengthIsZeroWithoutReading) {
  EXPECT_EQ(ghashr(0, nullptr, 5), 0);
  EXPECT_EQ(ghashr(-1, nullptr, 5), 0);
}

TEST(GHash, OnlyTheLowFiveKeyBitsCount) {
  // 37 is 32 + 5, and -32 has its low five bits clear, so it acts as key 0.
  EXPECT_EQ(Hash("k3y!", 5), Hash("k3y!", 37));
  EXPECT_EQ(Hash("k3y!", 0), Hash("k3y!", -32));
  EXPECT_NE(Hash("k3y!", 5), Hash("k3y!", 6));
}

TEST(GHash, ShortLeadingGroupIsPaddedWithZerosInFront) {
  const std::string zeros(6, '\0');
  // One byte fills the last slot of a seven-byte group.
  EXPECT_EQ(Hash("x", 9), Hash(zeros + "x", 9));
  // Eight bytes: a one-byte group, then a full group.
  EXPECT_EQ(Hash("x1234567", 9), Hash(zeros + "x1234567", 9));
  EXPECT_NE(Hash("x1234567", 9), Hash("1234567x", 9));
}

TEST(GHash, TableWordsAreBelow2To31) {
  for (uint32_t w : randnums) EXPECT_LT(w, 0x80000000u);
}

}  // namespace

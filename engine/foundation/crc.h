#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// 32-bit CRC whose generator is derived from an 8-byte seed block. A writer and
// the reader of the same kind of file must use the same seed block.
//
// Typical use: poly = new_poly(seed); table = crc_init(poly) (once); then
// crc = crc_calc(*table, crc, data, n) over the data in any number of pieces.
// The register is fed most significant bit first; no reflection, no final XOR.

// Folds bytes 4..7 into bytes 0..3 of the seed block in place, then returns
// next_poly() of bytes 0..3 read little-endian. The caller's block is changed.
uint32_t new_poly(std::span<uint8_t, 8> seed);

// First value after p in the search order p = (p + 2) | 0x80000001 that is
// irreducible; never p itself. The result has bits 31 and 0 set.
uint32_t next_poly(uint32_t p);

// 1 when p (bit 31 set) is an irreducible polynomial of degree 31 over GF(2), else 0.
int irreducible(uint32_t p);

struct CrcTable {
  uint32_t entry[256];
};

// Builds the 256-entry table for polynomial q. The caller owns the table.
// Returns null when the storage cannot be obtained.
std::unique_ptr<CrcTable> crc_init(uint32_t q);

// Returns the register after feeding `length` bytes to `crc`; 0 bytes returns
// crc unchanged. `data` may be null only when length is 0.
uint32_t crc_calc(const CrcTable& table, uint32_t crc, const uint8_t* data, size_t length);

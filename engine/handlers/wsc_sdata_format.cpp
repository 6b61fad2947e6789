/*
 * Turns archive headers and block heads into bytes and back, and computes the CRC that covers them
 * and the data. The store and load functions keep no state and share the offset constants, so a
 * writer and a reader agree on each field's place. Crc gets its tables from Table, built at the
 * first call and kept from then on; a long archive is summed piece by piece by handing each result
 * to the next call.
 */
#include "handlers/wsc_sdata_format.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "foundation/crc.h"
#include "protocol/wire.h"

namespace sdata {

namespace {

// The byte table of the archive's polynomial and seven more, each the
// previous one shifted by a byte, so that eight bytes go in one step. The
// result is the byte-at-a-time CRC's.
struct SlicedTable {
  // t[k][i] is what byte i contributes to the register once k more bytes have gone through.
  uint32_t t[8][256];
};

const SlicedTable* Table() {
  static std::unique_ptr<SlicedTable> sliced;
  if (!sliced) {
    // Nine characters are copied; the polynomial folds the first eight.
    std::array<uint8_t, sizeof kCrcSeed> seed{};
    std::memcpy(seed.data(), kCrcSeed, seed.size());
    std::unique_ptr<CrcTable> base = crc_init(new_poly(std::span<uint8_t, 8>(seed.data(), 8)));
    // A failed build leaves the static pointer empty, so a later call tries again.
    if (!base) return nullptr;
    sliced.reset(new (std::nothrow) SlicedTable);
    if (!sliced) return nullptr;
    for (int i = 0; i < 256; ++i) sliced->t[0][i] = base->entry[i];
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) {
        const uint32_t v = sliced->t[k - 1][i];
        // Pushes one zero byte through the previous table's value, which is why table k needs k -
        // 1 and table 0 finished first.
        sliced->t[k][i] = (v << 8) ^ sliced->t[0][v >> 24];
      }
  }
  return sliced.get();
}

// The CRC takes the first byte as the highest, unlike the archive's little-endian integers.
uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The whole field goes into the archive and under the CRC, so it is zeroed first. Byte 128 stays
// zero and ends a longer id; a null id leaves the field empty.
void CopyId(char* field, const char* id) {
  std::memset(field, 0, kIdSize);
  if (id) std::strncpy(field, id, kIdSize - 1);
}

}  // namespace

const char* RestoreKind(uint16_t type) {
  switch (type) {
    case kTypePcm:
      return "pcm";
    // Labels come back as "lbl" even when they were saved from a "fes" file.
    case kTypeLabels:
      return "lbl";
    case kTypeAlternates:
      return "alt";
    case kTypeTags:
      return "tag";
    case kTypeCepstra:
      return "cep";
    case kTypeBaseforms:
      return "bsf";
    default:
      return nullptr;
  }
}

// count, end and crc stay 0 here; they are for the caller to set.
Header MakeHeader(uint32_t version, const char* user, const char* enrollment) {
  Header h;
  h.version = version;
  CopyId(h.user, user);
  CopyId(h.enrollment, enrollment);
  return h;
}

void StoreHeader(const Header& h, uint8_t out[kHeaderSize]) {
  std::memcpy(out + kMagicAt, kMagic, sizeof kMagic);
  wire::StoreU16(out + kWord1At, kWord1);
  wire::StoreU16(out + kWord2At, kWord2);
  wire::StoreU32(out + kVersionAt, h.version);
  std::memcpy(out + kUserAt, h.user, kIdSize);
  std::memcpy(out + kEnrollAt, h.enrollment, kIdSize);
  wire::StoreU32(out + kMarkerAt, kMarker);
  wire::StoreU32(out + kZeroAt, 0);
  wire::StoreU32(out + kCountAt, h.count);
  wire::StoreU32(out + kEndAt, h.end);
  wire::StoreU32(out + kCrcAt, h.crc);
}

bool LoadHeader(const uint8_t in[kHeaderSize], Header* h) {
  if (std::memcmp(in + kMagicAt, kMagic, sizeof kMagic) != 0) return false;
  h->version = wire::LoadU32(in + kVersionAt);
  std::memcpy(h->user, in + kUserAt, kIdSize);
  std::memcpy(h->enrollment, in + kEnrollAt, kIdSize);
  // The ids are only ever shown: keep them terminated whatever the file holds.
  h->user[kIdSize - 1] = '\0';
  h->enrollment[kIdSize - 1] = '\0';
  h->count = wire::LoadU32(in + kCountAt);
  h->end = wire::LoadU32(in + kEndAt);
  h->crc = wire::LoadU32(in + kCrcAt);
  return true;
}

// Must write the same offsets LoadBlockHead reads; that one skips the zero word.
void StoreBlockHead(const BlockHead& b, uint8_t out[kBlockHeadSize]) {
  wire::StoreU32(out + kBlockUtteranceAt, b.utterance);
  wire::StoreU16(out + kBlockTypeAt, b.type);
  wire::StoreU32(out + kBlockLengthAt, b.length);
  wire::StoreU32(out + kBlockZeroAt, 0);
}

BlockHead LoadBlockHead(const uint8_t in[kBlockHeadSize]) {
  BlockHead b;
  b.utterance = wire::LoadU32(in + kBlockUtteranceAt);
  b.type = wire::LoadU16(in + kBlockTypeAt);
  b.length = wire::LoadU32(in + kBlockLengthAt);
  return b;
}

// On false, *out is untouched. The split into pieces does not change the result.
bool Crc(uint32_t crc, const uint8_t* data, std::size_t length, uint32_t* out) {
  const SlicedTable* table = Table();
  if (!table) return false;
  const auto& t = table->t;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint32_t a = crc ^ BigEndian32(data + i);
    const uint32_t b = BigEndian32(data + i + 4);
    // The first of the eight bytes has seven behind it and so takes t[7], the last takes t[0]. For
    // 20 bytes this loop runs twice and the next one handles the remaining four.
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xff] ^ t[5][(a >> 8) & 0xff] ^ t[4][a & 0xff] ^
          t[3][b >> 24] ^ t[2][(b >> 16) & 0xff] ^ t[1][(b >> 8) & 0xff] ^ t[0][b & 0xff];
  }
  for (; i < length; ++i) crc = (crc << 8) ^ t[0][(crc >> 24) ^ data[i]];
  *out = crc;
  return true;
}

}  // namespace sdata

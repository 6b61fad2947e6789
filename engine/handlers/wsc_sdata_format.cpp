#include "handlers/wsc_sdata_format.h"

#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "foundation/crc.h"
#include "protocol/wire.h"

namespace sdata {

namespace {

const CrcTable* Table() {
  static std::unique_ptr<CrcTable> table;
  if (!table) {
    // Nine characters are copied; the polynomial folds the first eight.
    std::array<uint8_t, sizeof kCrcSeed> seed{};
    std::memcpy(seed.data(), kCrcSeed, seed.size());
    table = crc_init(new_poly(std::span<uint8_t, 8>(seed.data(), 8)));
  }
  return table.get();
}

void CopyId(char* field, const char* id) {
  std::memset(field, 0, kIdSize);
  if (id) std::strncpy(field, id, kIdSize - 1);
}

}  // namespace

const char* RestoreKind(uint16_t type) {
  switch (type) {
    case kTypePcm:
      return "pcm";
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

bool Crc(uint32_t crc, const uint8_t* data, std::size_t length, uint32_t* out) {
  const CrcTable* table = Table();
  if (!table) return false;
  *out = crc_calc(*table, crc, data, length);
  return true;
}

}  // namespace sdata

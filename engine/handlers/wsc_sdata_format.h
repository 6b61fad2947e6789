#pragma once

#include <cstddef>
#include <cstdint>

// The speech-data archive: a session's utterance files in one checksummed
// file. All integers little-endian, no gaps:
//
//   header, 290 bytes
//     0   char[4]   magic "W9QS"
//     4   u16       1
//     6   u16       3
//     8   u32       application version (the save request's)
//     12  char[129] user id, NUL-terminated, zero-filled
//     141 char[129] enrollment id, likewise
//     270 u32       0x1234
//     274 u32       0
//     278 u32       block count
//     282 u32       end offset (the archive's length)
//     286 u32       CRC of bytes 0-285 and 290 up to the end offset
//   then per block: u32 utterance, u16 type, u32 data length, u32 0, data.
//
// The CRC is the MSB-first table CRC over a polynomial made from kCrcSeed,
// register starting at 0, no final inversion.
namespace sdata {

inline constexpr char kMagic[4] = {'W', '9', 'Q', 'S'};
inline constexpr uint16_t kWord1 = 1;
inline constexpr uint16_t kWord2 = 3;
inline constexpr uint32_t kMarker = 0x1234;
inline constexpr std::size_t kIdSize = 129;

inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kWord1At = 4;
inline constexpr std::size_t kWord2At = 6;
inline constexpr std::size_t kVersionAt = 8;
inline constexpr std::size_t kUserAt = 12;
inline constexpr std::size_t kEnrollAt = 141;
inline constexpr std::size_t kMarkerAt = 270;
inline constexpr std::size_t kZeroAt = 274;
inline constexpr std::size_t kCountAt = 278;
inline constexpr std::size_t kEndAt = 282;
inline constexpr std::size_t kCrcAt = 286;
inline constexpr std::size_t kHeaderSize = 290;

static_assert(kUserAt == kVersionAt + 4 && kEnrollAt == kUserAt + kIdSize);
static_assert(kMarkerAt == kEnrollAt + kIdSize && kZeroAt == kMarkerAt + 4);
static_assert(kCountAt == kZeroAt + 4 && kEndAt == kCountAt + 4 && kCrcAt == kEndAt + 4);
static_assert(kHeaderSize == kCrcAt + 4);

inline constexpr std::size_t kBlockHeadSize = 14;
inline constexpr std::size_t kBlockUtteranceAt = 0;
inline constexpr std::size_t kBlockTypeAt = 4;
inline constexpr std::size_t kBlockLengthAt = 6;
inline constexpr std::size_t kBlockZeroAt = 10;
static_assert(kBlockZeroAt + 4 == kBlockHeadSize);

// Seed text of the CRC polynomial; its first eight characters go to
// new_poly. Writers and readers of every archive use it: never change it.
inline constexpr char kCrcSeed[] = "KELSDATA";
static_assert(sizeof kCrcSeed == 9, "the seed text holds eight characters");

// Block types.
enum : uint16_t {
  kTypePcm = 1,
  kTypeLabels = 2,
  kTypeAlternates = 3,
  kTypeTags = 4,
  kTypeCepstra = 5,
  kTypeBaseforms = 6,
};

// The name kind a block of a type is restored to; null for an unknown type.
const char* RestoreKind(uint16_t type);

// Pieces of file data move through one buffer of this size.
inline constexpr std::size_t kIoPiece = 65536;

// Flags of the save, size and restore requests.
inline constexpr uint32_t kFlagAllTags = 0x02;
inline constexpr uint32_t kFlagAppend = 0x04;
inline constexpr uint32_t kFlagSaveAdaptation = 0x10;
inline constexpr uint32_t kFlagAnyVersion = 0x20;
inline constexpr uint32_t kFlagDropAdaptation = 0x40;

// The size query's constant part: the header and two bytes more.
inline constexpr uint32_t kSizeBase = 292;
inline constexpr uint32_t kSizePerFile = 16;

struct Header {
  uint32_t version = 0;
  char user[kIdSize] = {};
  char enrollment[kIdSize] = {};
  uint32_t count = 0;
  uint32_t end = 0;
  uint32_t crc = 0;
};

// A header for the ids (each cut to 128 characters).
Header MakeHeader(uint32_t version, const char* user, const char* enrollment);
void StoreHeader(const Header& h, uint8_t out[kHeaderSize]);
// False when the magic is not "W9QS"; the other fixed words are not looked at.
bool LoadHeader(const uint8_t in[kHeaderSize], Header* h);

struct BlockHead {
  uint32_t utterance = 0;
  uint16_t type = 0;
  uint32_t length = 0;
};
void StoreBlockHead(const BlockHead& b, uint8_t out[kBlockHeadSize]);
BlockHead LoadBlockHead(const uint8_t in[kBlockHeadSize]);

// The archive CRC from crc (0 to start) over length bytes; false when the
// process-wide table cannot be built. The table is built on first use and
// kept for the life of the process.
bool Crc(uint32_t crc, const uint8_t* data, std::size_t length, uint32_t* out);

}  // namespace sdata

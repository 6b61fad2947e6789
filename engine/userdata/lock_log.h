#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The lock log <SPCH_RUN>/locklog: every lock file this engine made, so
// that the next start can remove the ones it left behind. A sequence of
// 264-byte records, little-endian:
//   offset 0  int32  reserved, always 0
//   offset 4  int32  lock time (modification time in whole seconds)
//   offset 8  256    lock file path, NUL-ended, zero-filled
namespace userdata {

constexpr std::size_t kLockRecordSize = 264;
constexpr std::size_t kLockReservedOffset = 0;
constexpr std::size_t kLockTimeOffset = 4;
constexpr std::size_t kLockPathOffset = 8;
constexpr std::size_t kLockPathSize = 256;
static_assert(kLockPathOffset + kLockPathSize == kLockRecordSize, "lock record layout");

struct LockRecord {
  int32_t time = 0;
  std::string path;
};

// Encodes r into out; false when the path does not fit (256 bytes or more).
bool StoreLockRecord(const LockRecord& r, uint8_t out[kLockRecordSize]);
// Decodes in; false when its path is not NUL-ended.
bool LoadLockRecord(const uint8_t in[kLockRecordSize], LockRecord* r);

// <SPCH_RUN>/locklog.
std::string LockLogPath();

// Appends a record: 0, 62 when the log cannot be opened, 63 when the record
// cannot be written (or its path does not fit).
int AddLock(const char* path, int32_t time);
// Drops the records of this path and time: 0, 61 out of memory, 62 when the
// log cannot be opened, 63 when it cannot be read or written.
int RemoveLock(const char* path, int32_t time);

}  // namespace userdata

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The lock log <SPCH_RUN>/locklog: every lock file this engine made, so
// that the next start can remove the ones it left behind. A sequence of
// 264-byte records, little-endian:
//   offset 0  uint32 low 32 bits of the lock file's inode
//   offset 4  int32  lock time (modification time in whole seconds)
//   offset 8  256    lock file path, NUL-ended, zero-filled
// The first word was once reserved and always 0; readers that only know the
// time ignore it. Time and inode together tell a lock that this engine
// left behind from one that another engine made in the same second.
namespace userdata {

constexpr std::size_t kLockRecordSize = 264;
constexpr std::size_t kLockInodeOffset = 0;
constexpr std::size_t kLockTimeOffset = 4;
constexpr std::size_t kLockPathOffset = 8;
constexpr std::size_t kLockPathSize = 256;
static_assert(kLockPathOffset + kLockPathSize == kLockRecordSize, "lock record layout");

struct LockRecord {
  int32_t time = 0;
  uint32_t inode = 0;  // low 32 bits
  std::string path;
};

// The part of an inode number that a record keeps.
inline uint32_t RecordedInode(uint64_t inode) { return static_cast<uint32_t>(inode); }

// Encodes r into out; false when the path does not fit (256 bytes or more).
bool StoreLockRecord(const LockRecord& r, uint8_t out[kLockRecordSize]);
// Decodes in; false when its path is not NUL-ended.
bool LoadLockRecord(const uint8_t in[kLockRecordSize], LockRecord* r);

// <SPCH_RUN>/locklog.
std::string LockLogPath();

// Appends a record: 0, 62 when the log cannot be opened, 63 when the record
// cannot be written (or its path does not fit).
int AddLock(const char* path, int32_t time, uint32_t inode);
// Drops the records of this path, time and inode. The log is rewritten
// through a temporary file renamed over it, so a failure leaves it whole.
// 0, 61 out of memory, 62 when the log cannot be opened or the new one
// made, 63 when either cannot be read or written.
int RemoveLock(const char* path, int32_t time, uint32_t inode);

// At start-up: removes the temporaries of lock log rewrites that a killed
// engine left in SPCH_RUN: the hidden ones of the shared replacement that
// no live writer holds, and "locklog.~XXXXXXXX" of earlier builds. The
// number removed.
int SweepLockLogTemporaries();

}  // namespace userdata

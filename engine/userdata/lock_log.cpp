/*
 * Keeps the lock log, a file of fixed-size records that each hold an inode, a time and a path.
 * AddLock appends one record in place, while RemoveLock reads the whole log, leaves out the
 * matching records and puts a new file in its place. StoreLockRecord and LoadLockRecord convert
 * between the struct and the stored bytes, so a change of layout must be made in both.
 * SweepLockLogTemporaries clears away what interrupted rewrites left in the run directory.
 */
#include "userdata/lock_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/fd_io.h"
#include "foundation/file_replacement.h"
#include "foundation/held_entries.h"
#include "foundation/logfile.h"
#include "foundation/stored_file.h"
#include "foundation/sysvars.h"
#include "userdata/result_codes.h"

namespace userdata {

namespace {

// Lowest byte first whatever the host's own order: 0x01020304 is stored as 04 03 02 01.
void StoreLe32(uint8_t* p, uint32_t u) {
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

uint32_t LoadLe32(const uint8_t* p) {
  // Each byte is widened to uint32_t before the shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Writes bytes over log through the shared replacement (a hidden temporary,
// held while written, synced and renamed): 0, 62 when the temporary cannot
// be made, 63 when it cannot be written or renamed.
int ReplaceLog(const std::string& log, const uint8_t* bytes, std::size_t n) {
  // The log itself is not opened for writing here, so a failure before the commit leaves the old
  // records in place.
  FileReplacement out;
  if (!out.Open(log)) return kFileOpenError;
  if (!out.Write(bytes, n) || !out.Commit()) return kFileWriteError;
  return kOk;
}

// "locklog.~" and eight hexadecimal digits, as earlier builds named the
// temporary of a rewrite.
bool IsEarlierLogTemporary(const std::string& name) {
  static constexpr char kPrefix[] = "locklog.~";
  constexpr std::size_t prefix = sizeof kPrefix - 1;
  // 9 prefix characters and 8 digits make 17, as in "locklog.~0a1b2c3d".
  if (name.size() != prefix + 8 || name.compare(0, prefix, kPrefix) != 0) return false;
  for (std::size_t i = prefix; i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Drops the result of fclose, which is fine for reading; AddLock releases its stream and closes it
// by hand to see that result.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool StoreLockRecord(const LockRecord& r, uint8_t out[kLockRecordSize]) {
  // One byte is kept for the closing NUL, so the longest path is kLockPathSize - 1 bytes. A NUL
  // inside the path would make it read back cut short, and RemoveLock could then never match it.
  if (r.path.size() >= kLockPathSize || r.path.find('\0') != std::string::npos) return false;
  // The zero fill supplies the path's terminator and gives the unused bytes a fixed value.
  std::memset(out, 0, kLockRecordSize);
  StoreLe32(out + kLockInodeOffset, r.inode);
  // The cast keeps the bit pattern, so a negative time survives: -1 is stored as four bytes of
  // 0xff and loads as -1 again.
  StoreLe32(out + kLockTimeOffset, static_cast<uint32_t>(r.time));
  std::memcpy(out + kLockPathOffset, r.path.data(), r.path.size());
  return true;
}

bool LoadLockRecord(const uint8_t in[kLockRecordSize], LockRecord* r) {
  const uint8_t* path = in + kLockPathOffset;
  // The search is bounded by the field, so a record without a terminator is refused before *r is
  // changed.
  const void* end = std::memchr(path, 0, kLockPathSize);
  if (end == nullptr) return false;
  r->time = static_cast<int32_t>(LoadLe32(in + kLockTimeOffset));
  r->inode = LoadLe32(in + kLockInodeOffset);
  r->path.assign(reinterpret_cast<const char*>(path),
                 static_cast<std::size_t>(static_cast<const uint8_t*>(end) - path));
  return true;
}

std::string LockLogPath() { return std::string(sysvget(SPCH_RUN)) + "/locklog"; }

int AddLock(const char* path, int32_t time, uint32_t inode) {
  const std::string log = LockLogPath();
  uint8_t record[kLockRecordSize];
  // The null test must come first, because the LockRecord builds a string from path.
  if (path == nullptr || !StoreLockRecord(LockRecord{time, inode, path}, record)) {
    KEL_TRACE(Logfile::ENG, 1, "    AddLock: fwrite failed, fn=%s.\n", log.c_str());
    return kFileWriteError;
  }
  // Appended in place: never through a link out of the run directory, and a
  // FIFO there is refused rather than waited on.
  File f(OpenStoredAppendStream(log.c_str()));
  if (!f) {
    KEL_TRACE(Logfile::ENG, 1, "    AddLock: fopen failed, fn=%s.\n", log.c_str());
    return kFileOpenError;
  }
  bool ok = std::fwrite(record, 1, sizeof record, f.get()) == sizeof record;
  // fclose stands to the left of && so that the stream is closed even after a short write. Its
  // result counts because buffered bytes may reach the file only at this point.
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) {
    KEL_TRACE(Logfile::ENG, 1, "    AddLock: fwrite failed, fn=%s.\n", log.c_str());
    return kFileWriteError;
  }
  return kOk;
}

// Drops every record whose time, inode and path all match, duplicates included. When none matches,
// the log is rewritten with the same records and the result is still kOk; a log that cannot be
// opened gives kFileOpenError.
int RemoveLock(const char* path, int32_t time, uint32_t inode) {
  const std::string log = LockLogPath();
  if (path == nullptr) return kFileWriteError;
  File in(OpenStoredStream(log.c_str(), StoredLinks::kRefuse));
  if (!in) {
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fopen read failed, fn=%s.\n", log.c_str());
    return kFileOpenError;
  }
  struct stat st;
  // The size must be a whole number of records. With a partial one at the end the log is left
  // untouched, since the loop below steps by full records.
  if (fstat(fileno(in.get()), &st) != 0 || st.st_size < 0 ||
      st.st_size % static_cast<off_t>(kLockRecordSize) != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fread failed, fn=%s.\n", log.c_str());
    return kFileWriteError;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // An empty log still gets a buffer of one byte. With nothrow a failed allocation gives null,
  // which becomes a result code and not an exception.
  std::unique_ptr<uint8_t[]> records(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (!records) {
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: malloc failed to allocate %d bytes.\n",
              static_cast<int>(kLockRecordSize));
    return kNoStorage;
  }
  if (std::fread(records.get(), 1, size, in.get()) != size) {
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fread failed, fn=%s.\n", log.c_str());
    return kFileWriteError;
  }
  in.reset();

  std::size_t kept = 0;
  for (std::size_t at = 0; at < size; at += kLockRecordSize) {
    LockRecord r;
    // A record that cannot be decoded is not dropped: it is carried over byte for byte.
    bool drop = LoadLockRecord(records.get() + at, &r) && r.time == time && r.inode == inode &&
                r.path == path;
    if (drop) continue;
    // Closes the gaps in place. With records A, B, C and B dropped, C moves from slot 2 to slot 1
    // and kept ends at two records. kept never passes at, so no unread record is overwritten.
    if (kept != at) std::memmove(records.get() + kept, records.get() + at, kLockRecordSize);
    kept += kLockRecordSize;
  }

  // When nothing is kept the log becomes an empty file; it is not deleted.
  int rc = ReplaceLog(log, records.get(), kept);
  if (rc == kFileOpenError)
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fopen write failed, fn=%s.\n", log.c_str());
  else if (rc != kOk)
    KEL_TRACE(Logfile::ENG, 1, "    RemoveLock: fwrite failed, fn=%s.\n", log.c_str());
  return rc;
}

// Returns how many files were removed, and 0 also when the run directory cannot be opened. The
// names are collected before the first removal, so deleting does not disturb the listing.
int SweepLockLogTemporaries() {
  const std::string run = sysvget(SPCH_RUN);
  const int dir = ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::vector<std::string> names;
  (void)ListDirectoryNames(dir, &names);
  const std::string own_temp = std::string(".locklog") + kReplacementMarker;
  int removed = 0;
  for (const std::string& name : names) {
    const bool ours = name.compare(0, own_temp.size(), own_temp) == 0 &&
                      Remove_Stale_Replacement(dir, name.c_str());
    // The name test stands before the removal in both cases, so other files of the run directory
    // are never handed to a removing call. A matching name is counted only when its removal
    // succeeded.
    if (!ours && !(IsEarlierLogTemporary(name) && RemoveUnheldFile(dir, name.c_str()))) continue;
    ++removed;
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s/%s\n", "Removed unfinished file", run.c_str(),
              name.c_str());
  }
  ::close(dir);
  return removed;
}

}  // namespace userdata

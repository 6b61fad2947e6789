/*
 * Loads a whole cache file into memory in one call, for callers that then parse the bytes. It
 * trusts only what it has read, so a file that changes size meanwhile still loads.
 */
#include "lm/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/fd_io.h"
#include "foundation/stored_file.h"

CacheFileRead ReadCacheFile(const std::string& path, std::vector<unsigned char>* bytes) {
  bytes->clear();
  ScopedFd fd(OpenStoredFile(path.c_str(), O_RDONLY, StoredLinks::kRefuse));
  if (!fd.ok()) return errno == ENOENT ? CacheFileRead::kMissing : CacheFileRead::kUnopenable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return CacheFileRead::kUnopenable;
  // The size is a hint; the bytes read are what counts.
  std::size_t have = 0;
  // The spare byte lets a file of the expected size end the loop in one pass: 100 bytes read into
  // 101 come up short, which means end of file. A full buffer means there may be more, so it
  // doubles.
  bytes->resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (have == bytes->size()) bytes->resize(2 * bytes->size());
    const long long got = ReadFull(fd.get(), bytes->data() + have, bytes->size() - have);
    if (got < 0) {
      bytes->clear();
      return CacheFileRead::kUnopenable;
    }
    have += static_cast<std::size_t>(got);
    if (have < bytes->size()) break;
  }
  bytes->resize(have);
  return CacheFileRead::kOk;
}

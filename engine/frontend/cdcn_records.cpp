/*
 * Reads whole files into memory and takes count-prefixed vectors out of them. LoadFile() supplies
 * the bytes, and ParseEnvironment() runs a Reader over them, which borrows the bytes and moves
 * forward only as records prove complete.
 */
#include "frontend/cdcn_records.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <new>

#include "foundation/fd_io.h"
#include "foundation/stored_file.h"
#include "frontend/rlabel_le.h"

namespace cdcn_records {

bool Reader::ReadInt(int32_t* value) {
  if (left_ < 4) return false;
  *value = rlabel::LoadI32(at_);
  at_ += 4;
  left_ -= 4;
  return true;
}

int Reader::ReadVector(int expected, float* dst) {
  int32_t count = 0;
  if (!ReadInt(&count)) return -1;
  // Returned as stored, even if negative, so only a result equal to expected means that dst was
  // filled.
  if (count != expected) return count;
  // Dividing left_ avoids the overflow that multiplying a huge count could cause.
  if (count < 0 || left_ / 4 < static_cast<std::size_t>(count)) {
    left_ = 0;
    return -1;
  }
  for (int i = 0; i < count; ++i) dst[i] = rlabel::LoadF32(at_ + 4 * static_cast<std::size_t>(i));
  at_ += 4 * static_cast<std::size_t>(count);
  left_ -= 4 * static_cast<std::size_t>(count);
  return count;
}

int CheckedBookSize(int32_t n, std::size_t left, int dim) {
  if (n < 1 || dim < 1) return -1;
  const std::size_t record = 4 + 4 * static_cast<std::size_t>(dim);
  // With dim 13 a record takes 56 bytes, so 10 codewords need 560.
  if (left / record < static_cast<std::size_t>(n)) return -1;
  return n;
}

LoadResult LoadFile(const char* path, FileBytes* out) {
  out->data.reset();
  out->size = 0;
  if (path == nullptr) return kCannotOpen;
  ScopedFd fd(OpenStoredFile(path, O_RDONLY, StoredLinks::kRefuse));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kCannotOpen;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxFileBytes)
    return kCannotRead;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // One byte more than announced shows a file that grew while read.
  std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size + 1]);
  if (!data) return kCannotRead;
  const long long got = ReadFull(fd.get(), data.get(), size + 1);
  // A file that shrank is accepted, and out->size then gives the bytes really read.
  if (got < 0 || static_cast<unsigned long long>(got) > size) return kCannotRead;
  out->data = std::move(data);
  out->size = static_cast<std::size_t>(got);
  return kLoaded;
}

// When tilt fails, noise has already been overwritten, so callers must check ok before relying on
// either.
Environment ParseEnvironment(const unsigned char* bytes, std::size_t size, int dim,
                             float* noise, float* tilt) {
  Environment env;
  Reader reader(bytes, size);
  env.noiseCount = reader.ReadVector(dim, noise);
  if (env.noiseCount != dim) return env;
  env.tiltCount = reader.ReadVector(dim, tilt);
  env.ok = env.tiltCount == dim;
  return env;
}

}  // namespace cdcn_records

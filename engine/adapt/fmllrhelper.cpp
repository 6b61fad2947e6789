#include "adapt/fmllrhelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapt/fmaplr.h"
#include "adapt/fmllr.h"
#include "adapt/rank16_update.h"
#include "adapt/secondary_model.h"
#include "adapt/stoch_fmllr.h"
#include "foundation/fd_io.h"
#include "foundation/logfile.h"
#include "foundation/stored_file.h"

namespace adapt {

namespace {

// A descriptor of a regular file, or -1. Opened without blocking, so a
// named pipe in a model's place cannot stall the engine.
int OpenModelFile(const char* path, struct stat* st) {
  if (path == nullptr) return -1;
  const int fd = OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int read_model_file(const char* path, std::vector<unsigned char>* bytes) {
  bytes->clear();
  struct stat st {};
  ScopedFd fd(OpenModelFile(path, &st));
  if (!fd.ok()) return -1;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxModelFileBytes) return -2;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  bytes->resize(size);
  // One byte more than announced finds a file that grew meanwhile.
  std::vector<unsigned char> extra(1);
  if (ReadFull(fd.get(), bytes->data(), size) != static_cast<long long>(size) ||
      ReadFull(fd.get(), extra.data(), 1) != 0) {
    bytes->clear();
    return -2;
  }
  return 0;
}

long long read_model_prefix(const char* path, std::size_t bytes, std::vector<unsigned char>* out) {
  out->clear();
  struct stat st {};
  ScopedFd fd(OpenModelFile(path, &st));
  if (!fd.ok()) return -1;
  out->resize(bytes);
  const long long got = ReadFull(fd.get(), out->data(), bytes);
  out->resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return got > 0 ? got : 0;
}

int checked_adapt_dim(int d) {
  if (d < 1 || d > kMaxAdaptDim) throw AdaptError{kConstructionFailed};
  return d;
}

void adapt_warning(const char* routine, const char* text) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s Warning! %s.\n", routine, text);
}

FrameBlock::FrameBlock(int d)
    : dim(d),
      Y_(static_cast<std::size_t>(kCapacity) * (d + 1), 0.0f),
      X_(static_cast<std::size_t>(kCapacity) * (d + 1), 0.0f),
      scale_(static_cast<std::size_t>(kCapacity) * d, 0.0f),
      mean_(static_cast<std::size_t>(kCapacity) * d, 0.0f),
      // 16 bytes more than the scratch needs, for the boundary.
      aligned_store_(static_cast<std::size_t>(kCapacity) * (d + 1) + 4, 0.0f) {
  for (int j = 0; j < kCapacity; ++j) {
    Y(j)[0] = 1.0f;
    X(j)[0] = 1.0f;
  }
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(aligned_store_.data());
  aligned_ = aligned_store_.data() + ((16 - at % 16) % 16) / sizeof(float);
  use_vector = vector_kernel_supported() ? 1 : 0;
}

// The estimators over the secondary model are compiled here once.
template class Fmllr<SecModel>;
template class Fmaplr<SecModel>;
template class StochFmllr<SecModel>;

}  // namespace adapt

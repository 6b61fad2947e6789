/*
 * Maps stored files privately and read-only and keeps the total of mapped bytes with its peak. The
 * two path constructors only open and check the file, then hand the descriptor to Map, which
 * closes it on failure and keeps it on success. A descriptor other than -1 therefore marks a
 * mapping that the destructor must undo, while a wrapped block stays at -1 and is left alone.
 */
#include "foundation/shared_file_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/stored_file.h"

uint32_t MaxSharedUsage = 0;

namespace {
uint32_t current_usage = 0;
}  // namespace

SharedFileImage::SharedFileImage(const char* path, bool, int offset, int length)
    : descriptor(-1), length(0), address(nullptr), failure(nullptr) {
  int fd = path != nullptr ? OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow) : -1;
  if (fd < 0) {
    failure = errno == EINVAL ? "not a regular file" : "open failed";
    return;
  }
  Map(fd, offset, length);
}

SharedFileImage::SharedFileImage(const char* path, ClientFileBound bound)
    : descriptor(-1), length(0), address(nullptr), failure(nullptr) {
  off_t size = 0;
  int fd = path != nullptr
               ? OpenStoredFile(path, O_RDONLY, StoredLinks::kRefuse, kStreamedFile, &size)
               : -1;
  if (fd < 0) {
    failure = errno == EINVAL ? "not a regular file" : "open failed";
    return;
  }
  if (static_cast<uint64_t>(size) > bound.max_length) failure = "file too large";
  if (failure != nullptr) {
    close(fd);
    return;
  }
  Map(fd, 0, 0);
}

void SharedFileImage::Map(int fd, int offset, int length) {
  // Kept in 64 bits so that an offset past the end shows as negative instead of wrapping: a
  // 100-byte file with offset 4096 gives -3996, which the range test below rejects.
  int64_t bytes = length;
  if (length == 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      failure = "fstat failed";
      close(fd);
      return;
    }
    bytes = static_cast<int64_t>(st.st_size) - offset;
  }
  // Set even when the mapping then fails, so a user must check failure or address before relying
  // on length.
  this->length = static_cast<uint32_t>(bytes);
  // A length the 32-bit member cannot hold, or a negative one, cannot be
  // mapped faithfully.
  void* p = MAP_FAILED;
  if (offset >= 0 && bytes > 0 && bytes <= static_cast<int64_t>(UINT32_MAX)) {
    p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_PRIVATE, fd, offset);
  }
  if (p == MAP_FAILED || p == nullptr) {
    failure = "mmap failed";
    close(fd);
    return;
  }
  descriptor = fd;
  address = static_cast<const unsigned char*>(p);
  current_usage += this->length;
  if (current_usage > MaxSharedUsage) MaxSharedUsage = current_usage;
}

SharedFileImage::SharedFileImage(int length, const void* block)
    : descriptor(-1),
      length(static_cast<uint32_t>(length)),
      address(static_cast<const unsigned char*>(block)),
      failure(nullptr) {}

SharedFileImage::~SharedFileImage() {
  if (descriptor == -1) return;
  // Needs address and length exactly as Map left them; these members are public, and a changed
  // length would also upset the total.
  munmap(const_cast<unsigned char*>(address), length);
  close(descriptor);
  current_usage -= length;
  descriptor = -1;
}

uint32_t SharedFileImage::CurrentUsage() { return current_usage; }

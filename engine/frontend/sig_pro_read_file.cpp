/*
 * Reads exactly length bytes from the start of a stored file into the caller's buffer; a failed
 * open or short read is logged and gives -1.
 */
#include <fcntl.h>

#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "foundation/stored_file.h"
#include "frontend/sig_pro.h"

int SigPro::read_binary_file(const char* path, void* buffer, int length) {
  static constexpr const char* kRoutine = "SigPro::read_binary_file";
  ScopedFd fd(path ? OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow) : -1);
  if (!fd.ok()) {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(path));
    return -1;
  }
  // A negative length must be caught before the cast to size_t.
  if (length < 0 || (length > 0 && buffer == nullptr) ||
      ReadFull(fd.get(), buffer, static_cast<std::size_t>(length)) != length) {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(path));
    return -1;
  }
  return 0;
}

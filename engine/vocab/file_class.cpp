#include "vocab/file_class.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/log_report.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"

fileClass::fileClass(const char* tag, const char* base, const char* extension, Resolve* resolver) {
  name_ = std::string(base != nullptr ? base : "") + "." + (extension != nullptr ? extension : "");
  if (resolver == nullptr) return;
  resolver->Set("Vocabulary", tag, name_.c_str());
  resolver->SetStanza("Vocabulary");
  const char* path = resolver->File(tag);
  if (path == nullptr) return;
  // Written in place: never through a link out of its directory, and a
  // FIFO there is refused rather than waited on.
  const int fd = OpenStoredFileForWrite(path, O_WRONLY | O_CREAT | O_TRUNC);
  file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (fd >= 0 && file_ == nullptr) ::close(fd);
  if (file_ == nullptr)
    LogMessage(KDZAE0004W, "fileClass::fileClass", "Failed to open file '%s'.", AsFileName(path));
}

fileClass::~fileClass() { close(); }

int32_t fileClass::put(const void* data, std::size_t bytes) {
  // Without a stream nothing can land: the derivation counts it as a failed write.
  if (file_ == nullptr) return -1;
  if (bytes > 0 && std::fwrite(data, 1, bytes, file_) != bytes) {
    LogMessage(KDZAE0019W, "fileClass::put", "Failed to write file '%s'.",
               AsFileName(name_.c_str()));
    return -1;
  }
  const int32_t before = written_;
  written_ += static_cast<int32_t>(bytes);
  return before;
}

int fileClass::close() {
  if (file_ == nullptr) return -1;
  const int rc = std::fclose(file_);
  file_ = nullptr;
  if (rc == 0) return 0;
  // Buffered bytes that never reached the disk are a failed write too.
  LogMessage(KDZAE0019W, "fileClass::put", "Failed to write file '%s'.", AsFileName(name_.c_str()));
  return -1;
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "vocab/bsf_pool.h"

namespace {

const char kFlush[] = "BsfPool::Flush";
const char kFlushError[] = "BsfPool::Flush: Error!";

// Opens path for writing without following a link at its place.
std::FILE* OpenForWrite(const char* path, int flags) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

int BsfPool::Write(int index, const unsigned char* baseform) {
  if (file_ == nullptr || baseform == nullptr) return -1;
  const char* spelling = spellings_->Get(index);
  const char* sounds = sounds_ != nullptr ? sounds_->Get(index) : nullptr;
  std::fwrite(spelling, 1, std::strlen(spelling) + 1, file_);
  if (version_ >= 1) {
    if (sounds == nullptr) sounds = "";
    std::fwrite(sounds, 1, std::strlen(sounds) + 1, file_);
  }
  std::fwrite(baseform + 1, 1, baseform[0], file_);
  std::fputc('\0', file_);
  if (!std::ferror(file_)) return 0;
  const int err = errno;
  LogMessage(KDZAE0021W, "BsfPool::Write", "Failed to save baseform for '%s', errno %d.", AsText(spelling), err);
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s', rc %d.\n", "BsfPool::Write: Error!", "Failed to save baseform for",
            spelling, err);
  CloseFile();
  return -1;
}

int BsfPool::Flush(int index) {
  if ((mode_ & (kChangeable | kInFile)) != (kChangeable | kInFile)) return 0;
  if (header_rewrite_) index = -1;
  if (index < 0) return Rewrite();
  file_ = OpenForWrite(name_.c_str(), O_APPEND);
  if (file_ == nullptr) {
    LogMessage(KDZAE0004W, kFlush, "Failed to open file '%s'.", AsFileName(name_.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", kFlushError, "Failed to open (for update) pool file",
              name_.c_str());
    return -1;
  }
  const unsigned char* b = Phones(index);
  if (b == nullptr) {
    CloseFile();
    return 0;
  }
  bool ok = Write(index, b) == 0;
  if (ok) {
    ok = std::fflush(file_) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
  }
  if (ok) {
    KEL_TRACE(Logfile::VOC, 2, " - appended to disk\n");
    return 0;
  }
  CloseFile();
  LogMessage(KDZAE0019W, kFlush, "Failed to write file '%s'.", AsFileName(name_.c_str()));
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s.\n", kFlushError, "Failed to append to file", name_.c_str(),
            "try re-writing it");
  return Rewrite();
}

int BsfPool::Rewrite() {
  const char* temp = temp_name_.c_str();
  file_ = OpenForWrite(temp, O_CREAT | O_TRUNC);
  if (file_ == nullptr) {
    LogMessage(KDZAE0004W, kFlush, "Failed to open file '%s'.", AsFileName(temp));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", kFlushError, "Failed to open (for update) pool file", temp);
    return -1;
  }
  const int had_header_rewrite = header_rewrite_;
  header_rewrite_ = 0;
  std::fputc('\0', file_);
  std::fprintf(file_, "%d.%s", version_, lang_alpha_.c_str());
  std::fputc('\0', file_);
  bool ok = !std::ferror(file_);
  int written = 0;
  if (ok) {
    spellings_->Iterate();
    for (int w = spellings_->Next(); ok && w >= 0; w = spellings_->Next()) {
      const unsigned char* b = Phones(w);
      if (b == nullptr) continue;
      ok = Write(w, b) == 0;
      ++written;
    }
  }
  if (ok) {
    ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
  }
  if (ok) ok = std::rename(temp, name_.c_str()) == 0;
  if (!ok) {
    CloseFile();
    unlink(temp);
    header_rewrite_ = had_header_rewrite;
    LogMessage(KDZAE0019W, kFlush, "Failed to write file '%s'.", AsFileName(temp));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", kFlushError, "Failed to append to temp pool", temp);
    return -1;
  }
  KEL_TRACE(Logfile::VOC, 2, " - re-wrote %d to disk\n", written);
  return 0;
}

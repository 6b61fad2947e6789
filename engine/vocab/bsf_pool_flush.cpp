/*
 * Brings a changeable pool's file up to date, either by appending one record or by writing the
 * whole file anew. Flush decides: an append serves a newly added word, while a changed header, a
 * reused or deleted entry, or a failed append leads to Rewrite. Both ways build records with
 * AppendRecord, whose layout must match what the loader reads.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/file_replacement.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/stored_file.h"
#include "vocab/bsf_pool.h"

namespace {

const char kFlush[] = "BsfPool::Flush";
const char kFlushError[] = "BsfPool::Flush: Error!";

// Opens the pool for an append: a regular file only (whatever took its
// place since it was loaded is refused, never waited on), and never through
// a link out of its directory.
std::FILE* OpenForAppend(const char* path) {
  const int fd = OpenStoredFileForWrite(path, O_WRONLY | O_APPEND);
  if (fd < 0) return nullptr;
  // For an existing descriptor "wb" does not truncate, so the records already there survive.
  // Closing the stream also closes fd; only a failed fdopen leaves that to this function.
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
  return f;
}

void TruncateTo(const char* path, off_t size) {
  const int fd = OpenStoredFileForWrite(path, O_WRONLY);
  if (fd < 0) return;
  (void)ftruncate(fd, size);
  close(fd);
}

}  // namespace

// version_, not the presence of sounds_, decides whether the sounds-like field is written, because
// the loader goes by the version too. In version 1, "cat" with no sounds-like text and phones 5
// and 9 takes 8 bytes: 4 for the spelling, 1 for the empty text, 2 phones and the final NUL.
void BsfPool::AppendRecord(std::string* out, int index, const unsigned char* baseform) const {
  const char* spelling = spellings_->Get(index);
  out->append(spelling, std::strlen(spelling) + 1);
  if (version_ >= 1) {
    const char* sounds = sounds_ != nullptr ? sounds_->Get(index) : nullptr;
    if (sounds == nullptr) sounds = "";
    out->append(sounds, std::strlen(sounds) + 1);
  }
  out->append(reinterpret_cast<const char*>(baseform + 1), baseform[0]);
  out->push_back('\0');
}

int BsfPool::Write(int index, const unsigned char* baseform) {
  if (file_ == nullptr || baseform == nullptr) return -1;
  std::string record;
  AppendRecord(&record, index, baseform);
  std::fwrite(record.data(), 1, record.size(), file_);
  // The stream is buffered, so success here is not yet success on disk; Flush learns that from
  // fflush and fclose.
  if (!std::ferror(file_)) return 0;
  const int err = errno;
  const char* spelling = spellings_->Get(index);
  LogMessage(KDZAE0021W, "BsfPool::Write", "Failed to save baseform for '%s', errno %d.", AsText(spelling), err);
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s', rc %d.\n", "BsfPool::Write: Error!", "Failed to save baseform for",
            spelling, err);
  CloseFile();
  return -1;
}

int BsfPool::Flush(int index) {
  // A pool without a file has nothing to write, and 0 lets Add and Delete succeed on it.
  if ((mode_ & (kChangeable | kInFile)) != (kChangeable | kInFile)) return 0;
  if (header_rewrite_) index = -1;
  if (index < 0) return Rewrite();
  file_ = OpenForAppend(name_.c_str());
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
  struct stat st;
  // Remembered so that a partial record can be cut off again; -1 means unknown and prevents the
  // truncation.
  const off_t before = fstat(fileno(file_), &st) == 0 ? st.st_size : -1;
  bool ok = Write(index, b) == 0;
  if (ok) {
    ok = std::fflush(file_) == 0;
    // fclose stands before ok so that the stream is closed even after a failed fflush. Clearing
    // file_ keeps CloseFile from closing it twice.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
  }
  if (ok) {
    KEL_TRACE(Logfile::VOC, 2, " - appended to disk\n");
    return 0;
  }
  CloseFile();
  // A record cut short would make the whole file unreadable at its next
  // load; the rewrite below writes it anew or leaves it as it was.
  if (before >= 0) TruncateTo(name_.c_str(), before);
  LogMessage(KDZAE0019W, kFlush, "Failed to write file '%s'.", AsFileName(name_.c_str()));
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s.\n", kFlushError, "Failed to append to file", name_.c_str(),
            "try re-writing it");
  return Rewrite();
}

int BsfPool::Rewrite() {
  const char* temp = temp_name_.c_str();
  std::string bytes(1, '\0');
  bytes += std::to_string(version_) + "." + lang_alpha_;
  bytes.push_back('\0');
  int written = 0;
  // Uses the same list walk as BsfPool::Iterate and Next, so a caller's walk does not survive a
  // rewrite.
  spellings_->Iterate();
  for (int w = spellings_->Next(); w >= 0; w = spellings_->Next()) {
    const unsigned char* b = Phones(w);
    // Emptied entries are not written, so the next load may number the entries differently.
    if (b == nullptr) continue;
    AppendRecord(&bytes, w, b);
    ++written;
  }
  FileReplacement out;
  if (!out.Open(name_, temp_name_)) {
    LogMessage(KDZAE0004W, kFlush, "Failed to open file '%s'.", AsFileName(temp));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", kFlushError, "Failed to open (for update) pool file", temp);
    return -1;
  }
  if (!out.Write(bytes.data(), bytes.size()) || !out.Commit()) {
    LogMessage(KDZAE0019W, kFlush, "Failed to write file '%s'.", AsFileName(temp));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", kFlushError, "Failed to append to temp pool", temp);
    return -1;
  }
  // Cleared only after the commit; until then each Flush has to try a full rewrite again.
  header_rewrite_ = 0;
  KEL_TRACE(Logfile::VOC, 2, " - re-wrote %d to disk\n", written);
  return 0;
}

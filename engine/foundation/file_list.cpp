/*
 * Walks one directory and hands out the entries that pass a type and extension filter. Open stores
 * the directory, pattern and mode; the first Next opens the stream, and later calls resume it.
 * Each result is built in one shared buffer, so a caller that keeps a name must copy it before
 * calling Next again.
 */
#include "foundation/file_list.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

std::unique_ptr<char[]> CopyText(const char* prefix, const char* text) {
  std::size_t a = std::strlen(prefix);
  std::size_t b = std::strlen(text);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[a + b + 1]);
  if (copy) {
    std::memcpy(copy.get(), prefix, a);
    std::memcpy(copy.get() + a, text, b + 1);
  }
  return copy;
}

}  // namespace

FileList::FileList(const char*) { entry_[0] = '\0'; }

FileList::~FileList() { Close(); }

int FileList::Open(const char* directory, FileListType type, const char* ext) {
  // Each listing takes its mode from its own type; nothing carries over.
  full_path_ = type == FILELIST_FULL_PATHS;
  want_dirs_ = type == FILELIST_SUBDIRS;
  Close();
  if (directory == nullptr || ext == nullptr) return -1;
  directory_ = CopyText("", directory);
  if (!directory_) return -1;
  pattern_ = CopyText(".", ext);
  if (!pattern_) return -1;
  // Length 0 stands for "match everything". Otherwise the full stop is counted: "txt" gives ".txt"
  // and 4.
  pattern_len_ = std::strcmp(ext, "*") == 0 ? 0 : static_cast<int32_t>(std::strlen(ext) + 1);

  struct stat st;
  if (stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return 0;
}

bool FileList::Matches(const char* name) const {
  if (pattern_len_ == 0) return true;
  std::size_t len = std::strlen(name);
  std::size_t plen = static_cast<std::size_t>(pattern_len_);
  // Requires at least one character before the full stop: with ".txt" a name needs 5 or more.
  if (len < plen + 1) return false;
  const char* tail = name + len - plen;
  for (std::size_t i = 0; i < plen; ++i) {
    if (pattern_[i] != '?' && pattern_[i] != tail[i]) return false;
  }
  return true;
}

int FileList::Next(char** entry) {
  if (stream_ == nullptr) {
    if (entry != nullptr) *entry = nullptr;
    if (!directory_) return -1;
    stream_ = opendir(directory_.get());
    if (stream_ == nullptr) return -1;
  }
  for (;;) {
    struct dirent* d = readdir(stream_);
    if (d == nullptr) {
      if (entry != nullptr) *entry = nullptr;
      return -1;
    }
    const char* name = d->d_name;
    if (name[0] == '.') continue;
    int n = std::snprintf(entry_, sizeof entry_, "%s/%s", directory_.get(), name);
    // A truncated path could name a different file, so it is skipped before stat sees it.
    if (n < 0 || n >= kEntrySize) continue;
    struct stat st;
    // Also passes over links whose target is gone and entries removed since readdir returned them.
    if (stat(entry_, &st) != 0) continue;
    if (S_ISDIR(st.st_mode) != want_dirs_) continue;
    if (!Matches(name)) continue;
    // Shortened only now, because stat needed the whole path.
    if (!full_path_) std::memmove(entry_, name, std::strlen(name) + 1);
    if (entry != nullptr) *entry = entry_;
    return 0;
  }
}

int FileList::Close() {
  directory_.reset();
  pattern_.reset();
  pattern_len_ = 0;
  if (stream_ != nullptr) {
    closedir(stream_);
    stream_ = nullptr;
  }
  return 0;
}

void FileList::Log(int) {}

void FileList::Display(int) {}

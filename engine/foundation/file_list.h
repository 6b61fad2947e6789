#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>

#include "foundation/morvind.h"

// What FileList::Open lists.
enum FileListType {
  FILELIST_FULL_PATHS = 0,  // plain files, as "<directory>/<name>"
  FILELIST_FILES = 1,       // plain files, by name
  FILELIST_SUBDIRS = 2,     // subdirectories, by name
};

// Lists, one at a time, the plain files or the subdirectories of one
// directory whose names end in a full stop and a given extension. Names
// beginning with a full stop are never listed; anything that is not a
// directory (after following symbolic links) counts as a file.
//
// Order: Open, Next until it returns -1, Close (or destroy).
class FileList : public Morvind {
 public:
  static constexpr int kEntrySize = 4096;

  // The argument is not used.
  explicit FileList(const char* unused = nullptr);
  ~FileList() override;
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // Starts a listing of directory. ext "*" matches every name; otherwise a
  // name matches when it is longer than "." + ext and ends in it, where "?"
  // in ext matches any one character (case counts). 0 when directory exists
  // and is a directory, else -1 (Next then returns -1).
  int Open(const char* directory, FileListType type, const char* ext);
  // Next matching entry: 0 with *entry set, or -1 with *entry null at the end
  // of the listing or when the directory cannot be read. *entry points into
  // the lister and is valid until the next Next, Open, Close or destruction.
  // Entries whose path would not fit kEntrySize are skipped.
  int Next(char** entry);
  // Ends a listing; safe on an idle lister. 0.
  int Close();

  void Log(int level) override;
  void Display(int level);

 private:
  bool Matches(const char* name) const;

  std::unique_ptr<char[]> directory_;
  std::unique_ptr<char[]> pattern_;
  int32_t pattern_len_ = 0;
  bool want_dirs_ = false;
  char entry_[kEntrySize];
  bool full_path_ = false;
  DIR* stream_ = nullptr;
};

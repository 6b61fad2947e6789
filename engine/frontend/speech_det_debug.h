#pragma once

#include <cstdio>
#include <string>

#include "frontend/speech_det.h"

// One debug output file of the speech detector: written under a temporary
// name in its directory (opened without following a symbolic link) and
// renamed into place when closed.
class SpeechDet::DebugFile {
 public:
  DebugFile() = default;
  ~DebugFile() { Close(); }
  DebugFile(const DebugFile&) = delete;
  DebugFile& operator=(const DebugFile&) = delete;

  // False (and nothing open) when the directory or the file cannot be had.
  bool Open(const std::string& dir, const std::string& name);
  void Close();
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
  int dir_ = -1;
  std::string name_;
  std::string temp_;
};

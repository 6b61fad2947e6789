#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// Small helpers shared by the fuzz targets.
namespace fuzz_util {

// A broken invariant is a crash the fuzzer reports.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

inline bool WriteAll(const std::string& path, const void* bytes, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// A fresh directory from a mkdtemp template ("/tmp/name.XXXXXX"), removed
// with everything in it when the process exits.
inline std::string ScratchDirectory(const char* name_template) {
  static const std::string* to_remove = nullptr;
  std::string path = name_template;
  Check(mkdtemp(path.data()) != nullptr);
  Check(to_remove == nullptr);  // one per process
  // Outlives every static, so the tree can go at exit.
  to_remove = new std::string(path);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(*to_remove, ec);
  });
  return path;
}

}  // namespace fuzz_util

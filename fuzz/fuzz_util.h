#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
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

// Names and contents (or "<dir>", "<other>") of one directory level.
inline std::map<std::string, std::string> Level(const std::string& dir) {
  std::map<std::string, std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out[name] = "<dir>";
    } else if (S_ISREG(st.st_mode)) {
      std::string bytes;
      if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
      }
      out[name] = bytes;
    } else {
      out[name] = "<other>";
    }
  }
  closedir(d);
  return out;
}

}  // namespace fuzz_util

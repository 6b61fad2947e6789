#pragma once

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>

// Scratch file contents for the benchmarks that read and write archives.
namespace bench_files {

// n bytes of seeded noise: nothing in them compresses or repeats.
inline std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

inline void Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace bench_files

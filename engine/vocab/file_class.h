#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class Resolve;

// One binary output file of a topic derivation. Its name is recorded under
// a tag of the resolver's "Vocabulary" stanza, so closing the resolver
// writes the key, and the file is created where that key resolves.
class fileClass {
 public:
  // Names the file "<base>.<extension>", records it under tag and creates
  // it (KDZAE0004W when it cannot be created).
  fileClass(const char* tag, const char* base, const char* extension, Resolve* resolver);
  ~fileClass();
  fileClass(const fileClass&) = delete;
  fileClass& operator=(const fileClass&) = delete;

  // Writes bytes; the offset before the write, or -1 when the file did not
  // open or the write fell short (KDZAE0019W).
  int32_t put(const void* data, std::size_t bytes);
  // 0, or -1 when the file did not open or did not close cleanly.
  int close();

  const char* name() const { return name_.c_str(); }
  bool is_open() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  int32_t written_ = 0;
  std::string name_;
};

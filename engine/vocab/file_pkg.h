#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/package.h"

// A package held in memory (a mapped image or a buffer the caller keeps
// alive and unchanged): its validated member table and an optional name.
class FilePKG {
 public:
  // name may be null.
  FilePKG(const unsigned char* bytes, std::size_t size, const char* name);

  // False when the bytes are not a valid package.
  bool valid() const { return reader_.valid(); }
  const unsigned char* base() const { return base_; }
  int members() const { return reader_.entries(); }
  const PackageReader* reader() const { return &reader_; }
  // Null when the package has no name.
  const char* name() const { return has_name_ ? name_.c_str() : nullptr; }
  // The first member called name; false when there is none.
  bool Member(const char* name, const unsigned char** data, uint32_t* length) const;

 private:
  PackageReader reader_;
  const unsigned char* base_;
  std::string name_;
  bool has_name_;
};

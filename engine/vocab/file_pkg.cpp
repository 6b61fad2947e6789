/*
 * Wraps package bytes in a PackageReader, which is reset when they are null or do not open, and
 * finds members by name; a failed lookup leaves the outputs untouched.
 */
#include "vocab/file_pkg.h"

FilePKG::FilePKG(const unsigned char* bytes, std::size_t size, const char* name)
    : base_(bytes), has_name_(name != nullptr) {
  if (name != nullptr) name_ = name;
  if (bytes == nullptr || reader_.Open(bytes, size) != kPackageOk) reader_.Reset();
}

bool FilePKG::Member(const char* name, const unsigned char** data, uint32_t* length) const {
  PackageEntry entry;
  const int position = name != nullptr ? reader_.Find(name) : 0;
  if (position == 0 || !reader_.Entry(position, &entry)) return false;
  *data = entry.data;
  *length = entry.length;
  return true;
}

#pragma once

#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"

// Writer of "PKG1" packages (the layout foundation/package.h reads): the
// table of up to three-character entry names with 32-bit little-endian end
// offsets, then the entries' data in order.
namespace acoustic_fixture {

struct PackageItem {
  std::string name;  // up to three characters
  std::string bytes;
};

// The bytes of a valid package holding items in order.
std::string PackageBytes(const std::vector<PackageItem>& items);
// Writes PackageBytes(items) to path (temporary file, then rename); false on failure.
bool WritePackage(const std::string& path, const std::vector<PackageItem>& items);

}  // namespace acoustic_fixture

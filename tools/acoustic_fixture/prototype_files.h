#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/package_writer.h"
#include "acoustic_fixture/prototype_set.h"

// Writes prototype sets to disk in the labeler's forms. Every file goes
// through a temporary file and a rename; each writer returns false when a
// file could not be written.
namespace acoustic_fixture {

// Where a set goes: base = dir "/" name cluster; version is the text the
// labeler is given (one or two digits).
struct ProtoFiles {
  std::string dir;
  std::string name;
  std::string cluster;  // decimal cluster number, or empty
  std::string version;

  std::string base() const { return dir + "/" + name + cluster; }
  // The configuration name the labeler tries first for this version.
  std::string ConfigPath() const;
  // base + printf(format) of the version's first character or text.
  std::string LevelPath(const char* format) const;
};

// Type 0: configuration (104 bytes, or the 100-byte form when untyped) and
// twelve files.
bool WriteSeparateFiles(const ProtoFiles& at, const PrototypeSet& set, bool untyped = false);
// Type 1: configuration and four combined files.
bool WriteCombinedFiles(const ProtoFiles& at, const PrototypeSet& set);
// Type 2: clustered configuration, merged image and selection image.
bool WriteClusteredFiles(const ProtoFiles& at, const std::vector<PrototypeSet>& clusters,
                         int32_t label_table);
// Type 1 as a package: the description <base>.a<v> (stanza "Prototypes",
// and stanza "Files" naming entries l<v>, j<v>, q<v>, b<v>, n<v>) and the
// package <name><cluster>.k<v> beside it.
bool WritePackageForm(const ProtoFiles& at, const PrototypeSet& set);

// The entries of the package form, in order.
std::vector<PackageItem> PackageFormItems(const ProtoFiles& at, const PrototypeSet& set);

}  // namespace acoustic_fixture

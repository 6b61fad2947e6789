/*
 * Writes prototype sets to disk as separate, combined, clustered or packaged files. ProtoFiles
 * turns a directory, name, cluster and version into paths, the byte builders of the prototype set
 * supply the contents, and the writers pair the two. In each form the type word in the
 * configuration has to match the files written with it. The writers stop at the first failure and
 * leave earlier files in place.
 */
#include "acoustic_fixture/prototype_files.h"

#include <cstdio>
#include <cstdlib>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/package_writer.h"
#include "frontend/rlabel_format.h"

namespace acoustic_fixture {

namespace {

std::string Format(const char* format, const std::string& base, const std::string& version,
                   bool first_character) {
  // snprintf cuts a longer path to 4095 characters.
  char buffer[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The argument type must match the conversion, a char for %c and a string for %s, or the call is
  // undefined. An empty version passes NUL for %c, which ends the returned string at that point.
  if (first_character)
    std::snprintf(buffer, sizeof buffer, format, base.c_str(), version.empty() ? '\0' : version[0]);
  else
    std::snprintf(buffer, sizeof buffer, format, base.c_str(), version.c_str());
#pragma GCC diagnostic pop
  return buffer;
}

}  // namespace

std::string ProtoFiles::ConfigPath() const {
  const int v = std::atoi(version.c_str());
  // A one-digit version is doubled: "5" gives ".l55", while "12" gives ".l12" and "05" gives
  // ".l05". The empty check must come before version[0] is used, since atoi also yields 0 for
  // empty text.
  if (v < 10 && !version.empty()) return base() + ".l" + version[0] + std::to_string(v);
  return base() + ".l" + version;
}

std::string ProtoFiles::LevelPath(const char* format) const {
  // Type 0 formats end in %c, the others in %s.
  std::string f(format);
  const bool first_character = f.size() >= 2 && f.compare(f.size() - 2, 2, "%c") == 0;
  return Format(format, base(), version, first_character);
}

bool WriteSeparateFiles(const ProtoFiles& at, const PrototypeSet& set, bool untyped) {
  bool ok = WriteFileAtomic(at.ConfigPath(), untyped ? UntypedConfigRecord(set)
                                                     : ConfigRecord(set, rlabel::kSeparateFiles));
  // Three passes of four files make the twelve. For the band files i picks the part (constants,
  // coefficients, offsets), for the others the level.
  for (int i = 0; i < 3 && ok; ++i) {
    ok = WriteFileAtomic(at.LevelPath(rlabel::kIndexLevelName[i]), IndexBytes(set, i)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kPriorsLevelName[i]), PriorBytes(set, i)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kBandPartName[i]), BandBytes(set, i)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kMapLevelName[i]), MapBytes(set, i));
  }
  return ok;
}

bool WriteCombinedFiles(const ProtoFiles& at, const PrototypeSet& set) {
  return WriteFileAtomic(at.ConfigPath(), ConfigRecord(set, rlabel::kCombinedFiles)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kIndexName), CombinedIndex(set)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kPriorsName), CombinedPriors(set)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kBandName), CombinedBand(set)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kMapName), CombinedMaps(set));
}

bool WriteClusteredFiles(const ProtoFiles& at, const std::vector<PrototypeSet>& clusters,
                         int32_t label_table) {
  return WriteFileAtomic(at.ConfigPath(), ClusteredConfig(clusters, label_table)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kMergedName), MergedImage(clusters)) &&
         WriteFileAtomic(at.LevelPath(rlabel::kSelectionName), SelectionImage(clusters));
}

// An entry name is one letter plus the whole version, so "12" gives "l12", which just fits the
// three characters a package name may have. The contents equal those of the combined files, hence
// the same type word.
std::vector<PackageItem> PackageFormItems(const ProtoFiles& at, const PrototypeSet& set) {
  const std::string& v = at.version;
  return {{"l" + v, ConfigRecord(set, rlabel::kCombinedFiles)},
          {"j" + v, CombinedIndex(set)},
          {"q" + v, CombinedPriors(set)},
          {"b" + v, CombinedBand(set)},
          {"n" + v, CombinedMaps(set)}};
}

bool WritePackageForm(const ProtoFiles& at, const PrototypeSet& set) {
  const std::string& v = at.version;
  // Used without the directory in the description, because both files lie side by side. Name
  // "toy", cluster "3" and version "12" give "toy3.k12", and its configuration is named
  // "toy3.k12[l12]".
  const std::string package = at.name + at.cluster + ".k" + v;
  const std::string description = StanzaText({
      {"Prototypes", "Name", at.name},
      {"Prototypes", "Enroll-Version", v},
      {"Files", rlabel::kTagConfig, package + "[l" + v + "]"},
      {"Files", rlabel::kTagIndex, package + "[j" + v + "]"},
      {"Files", rlabel::kTagPriors, package + "[q" + v + "]"},
      {"Files", rlabel::kTagBand, package + "[b" + v + "]"},
      {"Files", rlabel::kTagMap, package + "[n" + v + "]"},
  });
  // The package goes first, so a new description is written only once the package it names is in
  // place.
  return WritePackage(at.dir + "/" + package, PackageFormItems(at, set)) &&
         WriteFileAtomic(at.base() + ".a" + v, description);
}

}  // namespace acoustic_fixture

/*
 * Packs generated prototype sets into seeds for the labeler's fuzz target. Separate, Combined and
 * Clustered each turn sets into (item, bytes) pairs, and RLabelSeed looks every pair up in
 * RLabelFuzzItems to pick the entry name that places it in the package or on disk. The Item values
 * are indexes into that table, so the enum and the order in which the table is filled must change
 * together.
 */
#include "acoustic_fixture/rlabel_fuzz_seeds.h"

#include "acoustic_fixture/package_writer.h"
#include "acoustic_fixture/prototype_set.h"
#include "acoustic_fixture/vector_model.h"
#include "frontend/rlabel_format.h"

namespace acoustic_fixture {

namespace {

// Position of each item in RLabelFuzzItems().
enum Item {
  kConfig,
  kMerged,
  kSelection,
  kIndex,
  kPriors,
  kBand,
  kMap,
  // From here each name stands for three consecutive slots reached as kIndex1 + i: index 7 to 9,
  // priors 10 to 12, band 13 to 15, map 16 to 18.
  kIndex1,
  kPriors1 = kIndex1 + 3,
  kBand1 = kPriors1 + 3,
  kMap1 = kBand1 + 3,
};

// The items of one set: (item, bytes).
using Parts = std::vector<std::pair<int, std::string>>;

Parts Separate(const PrototypeSet& set) {
  Parts parts = {{kConfig, ConfigRecord(set, rlabel::kSeparateFiles)}};
  for (int i = 0; i < 3; ++i) {
    parts.push_back({kIndex1 + i, IndexBytes(set, i)});
    parts.push_back({kPriors1 + i, PriorBytes(set, i)});
    parts.push_back({kBand1 + i, BandBytes(set, i)});
    parts.push_back({kMap1 + i, MapBytes(set, i)});
  }
  return parts;
}

Parts Combined(const PrototypeSet& set) {
  return {{kConfig, ConfigRecord(set, rlabel::kCombinedFiles)},
          {kIndex, CombinedIndex(set)},
          {kPriors, CombinedPriors(set)},
          {kBand, CombinedBand(set)},
          {kMap, CombinedMaps(set)}};
}

// Needs at least one set: the config takes its label_words from sets[0].
Parts Clustered(const std::vector<PrototypeSet>& sets) {
  return {{kConfig, ClusteredConfig(sets, sets[0].label_words)},
          {kMerged, MergedImage(sets)},
          {kSelection, SelectionImage(sets)}};
}

// The package of parts: in the package while in_package(item), else on disk.
template <class InPackage>
std::string RLabelSeed(const Parts& parts, InPackage in_package) {
  std::vector<PackageItem> items;
  for (const auto& [item, bytes] : parts) {
    const FuzzItem& f = RLabelFuzzItems()[static_cast<std::size_t>(item)];
    // An item without a package entry name goes to disk even when in_package accepts it. In the
    // clustered package seed, kSelection is therefore written as "S" beside the packaged "l" and
    // "mg".
    const bool packaged = f.package_entry != nullptr && in_package(item);
    items.push_back({packaged ? f.package_entry : f.disk_entry, bytes});
  }
  return PackageBytes(items);
}

VectorSetOptions Tiny() {
  VectorSetOptions o;
  o.seed = 3;
  o.bands = 2;
  o.band_prots = 2;
  o.n1 = 1;
  o.n2 = 2;
  o.n3 = 4;
  o.labels = 2;
  o.label_words = 2;
  return o;
}

}  // namespace

const std::vector<FuzzItem>& RLabelFuzzItems() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<FuzzItem> items = [] {
    std::vector<FuzzItem> v = {
        {"l", "L", rlabel::kTagConfig, ".l00"},  {"mg", "MG", rlabel::kTagMerged, ".m0"},
        {nullptr, "S", nullptr, ".s0"},          {"j", "J", rlabel::kTagIndex, ".j0"},
        {"q", "Q", rlabel::kTagPriors, ".q0"},   {"b", "B", rlabel::kTagBand, ".b0"},
        {"n", "N", rlabel::kTagMap, ".n0"},
    };
    const char* const index[3][3] = {{"i1", "I1", ".i10"}, {"i2", "I2", ".i20"}, {"i3", "I3", ".i30"}};
    const char* const priors[3][3] = {{"p1", "P1", ".p10"}, {"p2", "P2", ".p20"}, {"p3", "P3", ".p30"}};
    const char* const band[3][3] = {{"bp", "BP", ".bp0"}, {"bv", "BV", ".bv0"}, {"bm", "BM", ".bm0"}};
    const char* const maps[3][3] = {{"m1", "M1", ".m10"}, {"m2", "M2", ".m20"}, {"m3", "M3", ".m30"}};
    // The four loops must run in the enum's order. The list above fills slots 0 to 6, so this loop
    // starts at kIndex1 = 7 and the last one ends at slot 18.
    for (int i = 0; i < 3; ++i)
      v.push_back({index[i][0], index[i][1], rlabel::kTagIndexLevel[i], index[i][2]});
    for (int i = 0; i < 3; ++i)
      v.push_back({priors[i][0], priors[i][1], rlabel::kTagPriorsLevel[i], priors[i][2]});
    for (int i = 0; i < 3; ++i)
      v.push_back({band[i][0], band[i][1], rlabel::kTagBandPart[i], band[i][2]});
    for (int i = 0; i < 3; ++i)
      v.push_back({maps[i][0], maps[i][1], rlabel::kTagMapLevel[i], maps[i][2]});
    return v;
  }();
  return items;
}

std::vector<FuzzSeed> RLabelFuzzSeeds() {
  const PrototypeSet tiny = GenerateVectorSet(Tiny());
  const std::vector<PrototypeSet> clusters = GenerateClusteredSets(Tiny(), 2);
  const PrototypeSet fixture = GenerateVectorSet({});
  auto all = [](int) { return true; };
  auto none = [](int) { return false; };
  // The l1 seed mixes both places: Separate yields 13 items, of which the config and the first
  // index level are packaged and the other 11 go to disk.
  return {
      {"tiny_combined_package", RLabelSeed(Combined(tiny), all)},
      {"tiny_combined_disk", RLabelSeed(Combined(tiny), none)},
      {"tiny_separate_package", RLabelSeed(Separate(tiny), all)},
      {"tiny_separate_l1_in_package",
       RLabelSeed(Separate(tiny), [](int item) { return item == kConfig || item == kIndex1; })},
      {"tiny_clustered_package", RLabelSeed(Clustered(clusters), all)},
      {"tiny_clustered_disk", RLabelSeed(Clustered(clusters), none)},
      {"fixture_combined_package", RLabelSeed(Combined(fixture), all)},
  };
}

}  // namespace acoustic_fixture

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A prototype set of the labeler in memory, and the bytes of each of its
// files (layout: engine/frontend/rlabel_format.h).
namespace acoustic_fixture {

struct PrototypeLevel {
  int32_t count = 0;
  std::vector<uint8_t> index;  // count rows of B band-prototype indices
  std::vector<float> priors;   // count priors
};

struct PrototypeSet {
  int32_t bands = 0;       // B
  int32_t dim = 0;         // D
  int32_t band_prots = 0;  // P
  std::vector<float> bp;   // B x P band constants
  std::vector<float> bv;   // D x P quadratic coefficients
  std::vector<float> bm;   // D x P offsets
  PrototypeLevel level[3];
  std::vector<int32_t> counts1;  // children of each L1 prototype
  std::vector<int32_t> counts2;  // children of each L2 prototype
  std::vector<int32_t> l3map;    // label of each L3 prototype
  int32_t label_words = 0;       // word 13
  int32_t fan_out = 0;           // word 15
};

// Running sums of counts from 0: the first child of each prototype.
std::vector<int32_t> Starts(const std::vector<int32_t>& counts);

// The 26 configuration words of set, with the given file type word.
std::vector<int32_t> ConfigWords(const PrototypeSet& set, int32_t type);
// One 104-byte record; the 100-byte form leaves the type word out.
std::string ConfigRecord(const PrototypeSet& set, int32_t type);
std::string UntypedConfigRecord(const PrototypeSet& set);
// Records of every cluster (type 2), the cluster count and label_table.
std::string ClusteredConfig(const std::vector<PrototypeSet>& clusters, int32_t label_table);

// Items of the separate files (type 0); level 0..2, part 0..2 (constants,
// coefficients, offsets).
std::string IndexBytes(const PrototypeSet& set, int level);
std::string PriorBytes(const PrototypeSet& set, int level);
std::string BandBytes(const PrototypeSet& set, int part);
std::string MapBytes(const PrototypeSet& set, int level);
// Combined files (type 1): the three parts one after the other.
std::string CombinedIndex(const PrototypeSet& set);
std::string CombinedPriors(const PrototypeSet& set);
std::string CombinedBand(const PrototypeSet& set);
std::string CombinedMaps(const PrototypeSet& set);
// Type 2: the fourteen blocks of every cluster in turn, and the selection
// image (the first cluster's L1 count of rows from each cluster's L1 level,
// then their priors).
std::string MergedImage(const std::vector<PrototypeSet>& clusters);
std::string SelectionImage(const std::vector<PrototypeSet>& clusters);

}  // namespace acoustic_fixture

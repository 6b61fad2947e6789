#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/rlabel_format.h"

// The labeler's configuration: the records of rlabel_format.h in memory, the
// version rule of the configuration file's name, and the bounds a record
// must keep before anything is sized from it.
namespace rlabel {

// One configuration record (one cluster).
struct Dimensions {
  int32_t n[3] = {0, 0, 0};    // N1, N2, N3
  int32_t map[3] = {0, 0, 0};  // lengths of the L1, L2, L3 maps
  int32_t labels = 0;          // word 13
  int32_t fan_out = 0;         // word 15
  int32_t bands = 0;           // B
  int32_t dim = 0;             // D
  int32_t band_prots = 0;      // P
  int32_t type = 0;            // word 25, 0 for a 100-byte record
};

struct Configuration {
  FileType type = kSeparateFiles;
  std::vector<Dimensions> clusters;  // one record unless clustered
  int32_t label_table = 0;           // clustered: size of the label lookup table
};

enum ConfigResult : int {
  kConfigOk = 0,
  // Not 100 bytes, 104 bytes or a clustered configuration's length.
  kConfigBadSize = -1,
  // A clustered configuration whose cluster count disagrees with its length.
  kConfigBadCount = -2,
};

// Reads bytes[0, length). For kConfigBadCount, *stored and *check (when not
// null) get the count word and the count the length gives.
int ParseConfiguration(const unsigned char* bytes, std::size_t length, Configuration* out,
                       int* stored = nullptr, int* check = nullptr);

// Bounds a record keeps: counts from 1, map lengths equal to the counts,
// B and D that the band-to-dimension table fits, P at most 256 (index rows
// are bytes), label arrays within 16-bit label ids. False otherwise.
bool RecordInBounds(const Dimensions& d);

// Feature dimensions of band b (B bands, D dimensions): *first and *count
// (1 or 2). D = B: dimension b; D = 40 or 60: 2b and 2b + 1; otherwise
// dimension 0 for band 0 and 2b - 1, 2b for every later band.
void BandDimensions(int b, int bands, int dim, int* first, int* count);

// Version texts are one or two decimal digits; others are refused.
bool VersionTextValid(const char* version);
// The configuration name tried first for a version below 10 (base ".l", the
// version's first character, the version in decimal), else the only one
// (base ".l" version).
std::string FirstConfigName(const std::string& base, const char* version);
// The name read when the first one does not exist, for a version below 10
// (base ".l0" and the version, "0" alone for version 0), and the version
// text that every later name then uses. False for a version of 10 or more.
bool FallbackConfigName(const std::string& base, const char* version, std::string* name,
                        std::string* new_version);

// The work-list size: the largest cutoff + 1 + max(fan_out, 800).
int WorkListSize(int largest_cutoff, int fan_out);

}  // namespace rlabel

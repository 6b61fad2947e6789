/*
 * Decodes the prototype set's configuration and derives from it what loading and scoring need: the
 * dimensions in each band, configuration file names and a work-list size. ParseConfiguration tells
 * the record kinds apart by length and type word, and checks only that structure. The ranges of
 * the values are left to RecordInBounds, which has to pass before the numbers are used as sizes or
 * offsets.
 */
#include "frontend/rlabel_config.h"

#include <cstdlib>

#include "frontend/rlabel_le.h"

namespace rlabel {

namespace {

// A prototype level large enough for any real model; the data itself
// bounds every count (it has to be read), this only keeps products in range.
constexpr int32_t kMaxPrototypes = 1 << 24;
constexpr int32_t kMaxBands = 1024;
constexpr int32_t kMaxDim = 4096;
// Prototype index rows hold one byte per band, which can address 256 atoms at most.
constexpr int32_t kMaxBandProts = 256;
// Label ids travel as int16.
constexpr int32_t kMaxLabels = 32767;
constexpr int32_t kMaxFanOut = 65535;
constexpr int32_t kMinFanOut = 800;

Dimensions FromWords(const unsigned char* record, bool typed) {
  auto word = [record](int i) { return LoadI32(record + 4 * i); };
  Dimensions d;
  d.n[0] = word(kWordN1);
  d.n[1] = word(kWordN2);
  d.n[2] = word(kWordN3);
  d.map[0] = word(kWordMap1);
  d.map[1] = word(kWordMap2);
  d.map[2] = word(kWordMap3);
  d.labels = word(kWordLabels);
  d.fan_out = word(kWordFanOut);
  d.bands = word(kWordBands);
  d.dim = word(kWordDim);
  d.band_prots = word(kWordBandProts);
  // An untyped record gets type 0 without its type word being read.
  d.type = typed ? word(kWordType) : 0;
  return d;
}

}  // namespace

int ParseConfiguration(const unsigned char* bytes, std::size_t length, Configuration* out,
                       int* stored, int* check) {
  *out = Configuration();
  if (length == kUntypedRecordBytes) {
    out->clusters.push_back(FromWords(bytes, false));
    return kConfigOk;
  }
  if (length < kRecordBytes) return kConfigBadSize;
  const Dimensions first = FromWords(bytes, true);
  if (first.type != kClustered) {
    if (length != kRecordBytes) return kConfigBadSize;
    // A type that is neither clustered nor combined counts as separate files.
    out->type = first.type == kCombinedFiles ? kCombinedFiles : kSeparateFiles;
    out->clusters.push_back(first);
    return kConfigOk;
  }
  if (length < kRecordBytes + kClusterTrailerBytes ||
      (length - kClusterTrailerBytes) % kRecordBytes != 0)
    return kConfigBadSize;
  const int32_t count = LoadI32(bytes + length - kClusterTrailerBytes);
  const auto records = static_cast<int64_t>((length - 4) / kRecordBytes);
  // The stored count must match what the length allows before the loop trusts it to read records;
  // on a mismatch both numbers go back and the cluster list stays empty.
  if (count != records) {
    if (stored) *stored = count;
    if (check) *check = static_cast<int>(records);
    return kConfigBadCount;
  }
  out->type = kClustered;
  for (int32_t c = 0; c < count; ++c)
    out->clusters.push_back(FromWords(bytes + static_cast<std::size_t>(c) * kRecordBytes, true));
  out->label_table = LoadI32(bytes + length - 4);
  return kConfigOk;
}

bool RecordInBounds(const Dimensions& d) {
  for (int i = 0; i < 3; ++i) {
    if (d.n[i] < 1 || d.n[i] > kMaxPrototypes || d.map[i] != d.n[i]) return false;
  }
  if (d.labels < 1 || d.labels > kMaxLabels) return false;
  if (d.fan_out < 0 || d.fan_out > kMaxFanOut) return false;
  if (d.bands < 1 || d.bands > kMaxBands || d.dim < 1 || d.dim > kMaxDim) return false;
  if (d.band_prots < 1 || d.band_prots > kMaxBandProts) return false;
  // The last band's dimensions lie below D.
  int first = 0;
  int count = 0;
  // Later bands start higher, so checking the last one covers the rest. D = 40 with 20 bands ends
  // at 38 + 2 = 40 and passes; 21 bands would end at 42 and fail.
  BandDimensions(d.bands - 1, d.bands, d.dim, &first, &count);
  return first + count <= d.dim;
}

// Splits the dimensions into consecutive runs of one or two. With D = 39 and 20 bands, band 0 has
// dimension 0, band 1 has 1 and 2, and band 19 has 37 and 38. Equal counts are tested first, so 40
// bands over D = 40 get one dimension each.
void BandDimensions(int b, int bands, int dim, int* first, int* count) {
  if (dim == bands) {
    *first = b;
    *count = 1;
  } else if (dim == 40 || dim == 60) {
    *first = 2 * b;
    *count = 2;
  } else if (b == 0) {
    *first = 0;
    *count = 1;
  } else {
    *first = 2 * b - 1;
    *count = 2;
  }
}

bool VersionTextValid(const char* version) {
  if (version == nullptr || version[0] == '\0') return false;
  for (int i = 0; version[i] != '\0'; ++i) {
    if (i >= 2 || version[i] < '0' || version[i] > '9') return false;
  }
  return true;
}

// Needs a version that passed VersionTextValid. Below 10 the first character is followed by the
// number, so "07" gives ".l07"; "12" gives ".l12".
std::string FirstConfigName(const std::string& base, const char* version) {
  const int v = std::atoi(version);
  if (v < 10) return base + ".l" + version[0] + std::to_string(v);
  return base + ".l" + version;
}

// Offers a second name for versions below 10 only: "7" becomes "07", while zero becomes a single
// "0". From 10 on the outputs are untouched.
bool FallbackConfigName(const std::string& base, const char* version, std::string* name,
                        std::string* new_version) {
  const int v = std::atoi(version);
  if (v >= 10) return false;
  *new_version = v == 0 ? "0" : "0" + std::to_string(v);
  *name = base + ".l" + *new_version;
  return true;
}

// Fan-outs below the minimum are raised to it: cutoff 100 with fan-out 500 gives 100 + 1 + 800 =
// 901, with fan-out 1200 it gives 1301.
int WorkListSize(int largest_cutoff, int fan_out) {
  return largest_cutoff + 1 + (fan_out > kMinFanOut ? fan_out : kMinFanOut);
}

}  // namespace rlabel

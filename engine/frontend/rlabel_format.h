#pragma once

#include <cstdint>

// Files of the prototype labeler (RLabel3). Every number in them is a 32-bit
// little-endian integer or IEEE single float; index rows are one byte per
// band. The labeler reads them, the acoustic fixture generator writes them;
// both take the layout from here.
//
// Configuration record: 26 words (a 100-byte record has no type word).
// Clustered configuration: one 104-byte record per cluster, then the cluster
// count and the size of the label lookup table.
//
// Files of a prototype set, base = <dir>/<name><cluster text>, v the version
// text and c its first character:
//   type 0 (separate)  .i1c .i2c .i3c index, .p1c .p2c .p3c priors,
//                      .bpc .bvc .bmc band data, .m1c .m2c .m3c maps
//   type 1 (combined)  .j<v> index, .q<v> priors, .b<v> band data, .n<v> maps,
//                      each file its three parts in level order
//   type 2 (clustered) .m<v> merged image of all clusters, .s<v> selection
//                      prototypes
// The configuration is .l<v> by the version rule (rlabel_config.h); a
// package description is <dir>/<name><cluster text>.a<v>.
namespace rlabel {

inline constexpr int kConfigWords = 26;
inline constexpr uint32_t kRecordBytes = 104;
inline constexpr uint32_t kUntypedRecordBytes = 100;
// Cluster count and label table size after the records.
inline constexpr uint32_t kClusterTrailerBytes = 8;

// Words of a configuration record that the labeler reads.
enum ConfigWord : int {
  kWordN1 = 0,
  kWordN2 = 2,
  kWordN3 = 4,
  kWordMap1 = 9,     // length of the L1 map (counts, one per L1 prototype)
  kWordMap2 = 10,    // length of the L2 map
  kWordMap3 = 12,    // length of the L3 map (label ids)
  kWordLabels = 13,  // size of the per-frame label arrays and rank lists
  kWordFanOut = 15,  // enters the work-list size
  kWordBands = 18,   // B
  kWordDim = 19,     // D
  kWordBandProts = 20,  // P
  kWordType = 25,
};

enum FileType : int {
  kSeparateFiles = 0,
  kCombinedFiles = 1,
  kClustered = 2,
};

// Tags of stanza "Files" that name package entries (or plain files).
inline constexpr const char kTagConfig[] = "Prots Config File";
inline constexpr const char kTagMerged[] = "Prots Merged File";
inline constexpr const char kTagIndex[] = "Prots Index File";
inline constexpr const char kTagPriors[] = "Prots Priors File";
inline constexpr const char kTagBand[] = "Prots Band File";
inline constexpr const char kTagMap[] = "Prots Map File";
inline constexpr const char* const kTagIndexLevel[3] = {
    "Prots Index L1 File", "Prots Index L2 File", "Prots Index L3 File"};
inline constexpr const char* const kTagPriorsLevel[3] = {
    "Prots Priors L1 File", "Prots Priors L2 File", "Prots Priors L3 File"};
// Band constants, quadratic coefficients, offsets.
inline constexpr const char* const kTagBandPart[3] = {
    "Prots Band L1 File", "Prots Band L2 File", "Prots Band L3 File"};
inline constexpr const char* const kTagMapLevel[3] = {
    "Prots Map L1 File", "Prots Map L2 File", "Prots Map L3 File"};

// Disk names: printf formats of base and the version's first character
// (type 0) or the version text (others).
inline constexpr const char* const kIndexLevelName[3] = {"%s.i1%c", "%s.i2%c", "%s.i3%c"};
inline constexpr const char* const kPriorsLevelName[3] = {"%s.p1%c", "%s.p2%c", "%s.p3%c"};
inline constexpr const char* const kBandPartName[3] = {"%s.bp%c", "%s.bv%c", "%s.bm%c"};
inline constexpr const char* const kMapLevelName[3] = {"%s.m1%c", "%s.m2%c", "%s.m3%c"};
inline constexpr const char kIndexName[] = "%s.j%s";
inline constexpr const char kPriorsName[] = "%s.q%s";
inline constexpr const char kBandName[] = "%s.b%s";
inline constexpr const char kMapName[] = "%s.n%s";
inline constexpr const char kMergedName[] = "%s.m%s";
inline constexpr const char kSelectionName[] = "%s.s%s";
// dir, name, cluster text, version text.
inline constexpr const char kPackageName[] = "%s/%s%s.a%s";

// In the merged image each index block is padded to a multiple of 4 bytes.
constexpr int64_t PaddedIndexBytes(int64_t count, int64_t bands) {
  return (count * bands + 3) / 4 * 4;
}

}  // namespace rlabel

/*
 * Converts prototype sets into the byte images of the labeler's files. Small builders each give
 * one level or part, and the combined images join three of them without separators or lengths, so
 * the counts in the configuration words are what tells the blocks apart. The clustered images
 * reuse the same builders for each cluster in turn, adding padding and running starts. Nothing
 * here touches the disk or changes a set.
 */
#include "acoustic_fixture/prototype_set.h"

#include "acoustic_fixture/le_bytes.h"
#include "frontend/rlabel_format.h"

namespace acoustic_fixture {

std::vector<int32_t> Starts(const std::vector<int32_t>& counts) {
  std::vector<int32_t> starts;
  int32_t at = 0;
  for (int32_t c : counts) {
    // The sum is stored before the count is added: {2, 3, 1} gives {0, 2, 5}, and the total 6 is
    // not stored.
    starts.push_back(at);
    at += c;
  }
  return starts;
}

std::vector<int32_t> ConfigWords(const PrototypeSet& set, int32_t type) {
  // Words not set below stay zero in the file.
  std::vector<int32_t> w(rlabel::kConfigWords, 0);
  w[rlabel::kWordN1] = set.level[0].count;
  w[rlabel::kWordN2] = set.level[1].count;
  w[rlabel::kWordN3] = set.level[2].count;
  // The map words are the lengths of the lists themselves, not the level counts, so they describe
  // exactly what MapBytes writes.
  w[rlabel::kWordMap1] = static_cast<int32_t>(set.counts1.size());
  w[rlabel::kWordMap2] = static_cast<int32_t>(set.counts2.size());
  w[rlabel::kWordMap3] = static_cast<int32_t>(set.l3map.size());
  w[rlabel::kWordLabels] = set.label_words;
  w[rlabel::kWordFanOut] = set.fan_out;
  w[rlabel::kWordBands] = set.bands;
  w[rlabel::kWordDim] = set.dim;
  w[rlabel::kWordBandProts] = set.band_prots;
  w[rlabel::kWordType] = type;
  return w;
}

std::string ConfigRecord(const PrototypeSet& set, int32_t type) {
  std::string out;
  AppendI32s(&out, ConfigWords(set, type));
  return out;
}

std::string UntypedConfigRecord(const PrototypeSet& set) {
  // The cut drops the type word at the end of the record, so the 0 passed here never reaches the
  // file.
  return ConfigRecord(set, 0).substr(0, rlabel::kUntypedRecordBytes);
}

std::string ClusteredConfig(const std::vector<PrototypeSet>& clusters, int32_t label_table) {
  std::string out;
  for (const PrototypeSet& set : clusters) out += ConfigRecord(set, rlabel::kClustered);
  // The cluster count follows the records instead of leading them: two clusters give 2 * 104 + 8 =
  // 216 bytes.
  AppendI32(&out, static_cast<int32_t>(clusters.size()));
  AppendI32(&out, label_table);
  return out;
}

std::string IndexBytes(const PrototypeSet& set, int level) {
  const std::vector<uint8_t>& rows = set.level[level].index;
  return std::string(rows.begin(), rows.end());
}

std::string PriorBytes(const PrototypeSet& set, int level) {
  std::string out;
  AppendF32s(&out, set.level[level].priors);
  return out;
}

std::string BandBytes(const PrototypeSet& set, int part) {
  std::string out;
  AppendF32s(&out, part == 0 ? set.bp : part == 1 ? set.bv : set.bm);
  return out;
}

std::string MapBytes(const PrototypeSet& set, int level) {
  std::string out;
  AppendI32s(&out, level == 0 ? set.counts1 : level == 1 ? set.counts2 : set.l3map);
  return out;
}

std::string CombinedIndex(const PrototypeSet& set) {
  return IndexBytes(set, 0) + IndexBytes(set, 1) + IndexBytes(set, 2);
}

std::string CombinedPriors(const PrototypeSet& set) {
  return PriorBytes(set, 0) + PriorBytes(set, 1) + PriorBytes(set, 2);
}

std::string CombinedBand(const PrototypeSet& set) {
  return BandBytes(set, 0) + BandBytes(set, 1) + BandBytes(set, 2);
}

std::string CombinedMaps(const PrototypeSet& set) {
  return MapBytes(set, 0) + MapBytes(set, 1) + MapBytes(set, 2);
}

// The fourteen blocks of a cluster are three index levels, three priors, three band parts, and
// five map blocks, as the first two maps also carry their starts.
std::string MergedImage(const std::vector<PrototypeSet>& clusters) {
  std::string out;
  for (const PrototypeSet& set : clusters) {
    for (int level = 0; level < 3; ++level) {
      std::string rows = IndexBytes(set, level);
      // Only index rows are single bytes, so only they are filled up with zero bytes to the padded
      // size; the other blocks consist of 32-bit items.
      rows.resize(static_cast<std::size_t>(
          rlabel::PaddedIndexBytes(set.level[level].count, set.bands)));
      out += rows;
    }
    for (int level = 0; level < 3; ++level) out += PriorBytes(set, level);
    for (int part = 0; part < 3; ++part) out += BandBytes(set, part);
    AppendI32s(&out, set.counts1);
    AppendI32s(&out, Starts(set.counts1));
    AppendI32s(&out, set.counts2);
    // l3map holds labels rather than child counts, so it gets no starts.
    AppendI32s(&out, Starts(set.counts2));
    AppendI32s(&out, set.l3map);
  }
  return out;
}

std::string SelectionImage(const std::vector<PrototypeSet>& clusters) {
  // Must come before clusters[0] is read.
  if (clusters.empty()) return {};
  // The first cluster fixes the number of rows and bands for all. A larger cluster is cut to fit
  // and a smaller one is filled up.
  const int32_t count = clusters[0].level[0].count;
  std::string rows;
  std::string priors;
  for (const PrototypeSet& set : clusters) {
    const PrototypeLevel& l1 = set.level[0];
    for (int32_t q = 0; q < count; ++q) {
      for (int32_t b = 0; b < clusters[0].bands; ++b) {
        // Rows are spaced by this cluster's own band count, which may differ from the width being
        // written.
        const std::size_t at = static_cast<std::size_t>(q) * set.bands + b;
        // The range test comes before the read, so a missing row or band becomes a zero byte. With
        // counts 4 and 3, the second cluster's row 3 is all zero and its prior is -1.0e4.
        rows.push_back(q < l1.count && b < set.bands ? static_cast<char>(l1.index[at]) : 0);
      }
      AppendF32(&priors, q < l1.count ? l1.priors[q] : -1.0e4f);
    }
  }
  // Priors are gathered apart so that they follow the rows of all clusters: 2 clusters of 4 rows
  // and 3 bands give 24 row bytes, then 8 floats.
  return rows + priors;
}

}  // namespace acoustic_fixture

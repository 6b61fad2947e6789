/*
 * Writes a complete small acoustic model: prototype files in several forms, optional clustered
 * sets and phone model, adaptation files, and the text files that tie them together. ModelSetPaths
 * derives the names once, and both the writers and the acoustic-id text use them, so the text
 * refers to what was written. A success flag passes through the steps and a failure skips the
 * later writes, leaving earlier files in place. The acoustic-id file comes last because it needs
 * the lines gathered from the phone model step.
 */
#include "acoustic_fixture/model_set.h"

#include <cstdio>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/prototype_files.h"
#include "acoustic_fixture/toy_phone_model.h"

namespace acoustic_fixture {

namespace {

// Search widths of the three speed/accuracy stanzas.
struct Widths {
  const char* stanza;
  int cutoff1;
  int cutoff2;
  // The deltas are kept as text so that they reach the file exactly as spelled here.
  const char* delta1;
  const char* delta2;
};
constexpr Widths kWidths[] = {
    {"Parameters", 400, 400, "12.0", "12.0"},
    {"AccuracyParameters", 800, 1000, "16.0", "16.0"},
    {"SpeedParameters", 200, 200, "8.0", "8.0"},
};

// Counts the energy reference too, which leaves 12 cepstral values.
constexpr std::size_t kCepstralDimension = 13;
constexpr float kEnergyReference = 1800.0f;

// Collects the lines in file order and renders them with StanzaText. Trained clusters switch both
// Name and Clustered, which have to agree: Name must point at the clustered files exactly when
// Clustered is 1.
std::string AidText(const ModelSetOptions& o, const ModelSetLayout& l,
                    const std::vector<StanzaLine>& extra) {
  std::vector<StanzaLine> lines = {
      {"Prototypes", "Name", o.trained_clusters.empty() ? l.combined_name : l.clustered_name},
      {"Prototypes", "AliasName", o.id},
      {"Prototypes", "Clustered", o.trained_clusters.empty() ? "0" : "1"},
      {"Prototypes", "Version", "10.0"},
      {"Prototypes", "MinTraining", "0"},
      {"Prototypes", "Location", o.id},
      {"Prototypes", "PCMrate", std::to_string(o.rate)},
  };
  // Each of the three stanzas gets the same six keys; the settings after the loop go into
  // "Parameters" alone.
  for (const Widths& w : kWidths) {
    lines.push_back({w.stanza, "RLabel_Level1_Cutoff", std::to_string(w.cutoff1)});
    lines.push_back({w.stanza, "RLabel_Level2_Cutoff", std::to_string(w.cutoff2)});
    lines.push_back({w.stanza, "RLabel_Level1_Delta", w.delta1});
    lines.push_back({w.stanza, "RLabel_Level2_Delta", w.delta2});
    lines.push_back({w.stanza, "SigPro_LogFFT_Interpolated_Frames", "0"});
    lines.push_back({w.stanza, "RLabel_Interpolated_Frames", "0"});
  }
  lines.push_back({"Parameters", "RLabel_Ranks_Per_Frame", std::to_string(o.ranks_per_frame)});
  lines.push_back({"Parameters", "RLabel_Internal_ClustSelect", "1"});
  lines.push_back({"Parameters", "RLabel_Initial_Cluster", "0"});
  lines.push_back({"Parameters", "RLabel_ClustSelect_Thresh", o.cluster_select_threshold});
  lines.push_back({"Parameters", "SigPro_MeanNorm_File", o.id + ".mnr"});
  if (o.adaptation_pre_count > 0) {
    char count[32];
    // %g writes 50 as "50", where std::to_string would give "50.000000".
    std::snprintf(count, sizeof count, "%g", o.adaptation_pre_count);
    lines.push_back({"Parameters", "DC-mllr-pre-count", count});
  }
  lines.push_back({"Files", "Enroll-Parameters", o.id + ".enp"});
  lines.insert(lines.end(), extra.begin(), extra.end());
  return StanzaText(lines);
}

std::string MeanBytes(const std::vector<float>& cepstral) {
  std::string out;
  // Gives 12 values whatever the input length: a shorter list is filled with zeros and a longer
  // one is cut. Three given means yield those three, nine zeros and then the energy reference.
  for (std::size_t i = 0; i + 1 < kCepstralDimension; ++i)
    AppendF32(&out, i < cepstral.size() ? cepstral[i] : 0.0f);
  AppendF32(&out, kEnergyReference);
  return out;
}

}  // namespace

// Builds names without touching the disk. The initialiser is positional, so its order must follow
// the fields of ModelSetLayout. With models_dir "m" and id "vec39" the acoustic-id file is
// m/vec39.aid and the location m/vec39.
ModelSetLayout ModelSetPaths(const std::string& models_dir, const ModelSetOptions& options) {
  const std::string& id = options.id;
  return ModelSetLayout{models_dir + "/" + id + ".aid",
                        models_dir + "/" + id,
                        models_dir + "/" + id + ".enp",
                        models_dir + "/" + id + ".mnr",
                        id,
                        id + "sep",
                        id + "pkg",
                        id + "cl",
                        std::string(1, '0')};
}

bool WriteModelSet(const std::string& models_dir, const ModelSetOptions& options) {
  return WriteModelSetWith(models_dir, options, GenerateVectorSet(options.set), {});
}

bool WriteModelSetWith(const std::string& models_dir, const ModelSetOptions& options,
                       const PrototypeSet& set, const std::vector<StanzaLine>& extra) {
  const ModelSetLayout l = ModelSetPaths(models_dir, options);
  bool ok =
      WriteCombinedFiles({l.location, l.combined_name, "", l.version}, set) &&
      WriteSeparateFiles({l.location, l.separate_name, "", l.version}, set) &&
      WritePackageForm({l.location, l.package_name, "", l.version}, set);
  // Given clusters decide the count and options.clusters is then ignored. A count of 0 or below
  // writes no clustered files.
  const int count =
      options.trained_clusters.empty() ? options.clusters : static_cast<int>(options.trained_clusters.size());
  if (ok && count > 0) {
    const std::vector<PrototypeSet> clusters =
        options.trained_clusters.empty() ? GenerateClusteredSets(options.set, options.clusters)
                                         : options.trained_clusters;
    // The label count must belong to the same source as the clusters: the options for generated
    // ones, the given set for trained ones.
    const int32_t table = options.trained_clusters.empty() ? options.set.label_words : set.label_words;
    ok = WriteClusteredFiles({l.location, l.clustered_name, "", l.version}, clusters, table);
    // Writes the same clusters again under each numbered name, so three clusters give the base
    // name plus the suffixes 0, 1 and 2. The loop ends at the first failure.
    for (int k = 0; k < count && ok; ++k)
      ok = WriteClusteredFiles({l.location, l.clustered_name, std::to_string(k), l.version},
                               clusters, table);
  }
  std::vector<StanzaLine> aid_extra;
  if (ok && ToyPhoneModelFits(options)) ok = WriteToyPhoneModel(models_dir, options, &aid_extra);
  // The caller's lines come after those of the phone model, at the very end of the acoustic-id
  // file.
  aid_extra.insert(aid_extra.end(), extra.begin(), extra.end());
  if (ok) {
    // The fallback derives one Gaussian per label from the given set, even when trained clusters
    // are present.
    const GaussianGroups groups =
        options.adaptation_groups.empty() ? LabelGaussians(set) : options.adaptation_groups;
    ok = WriteMllrFiles(l.location, groups, options.adaptation_prior_frames);
  }
  return ok &&
         WriteFileAtomic(l.enroll_parameters,
                         StanzaText({{"Script", "Cluster Prototypes Level 3",
                                      std::to_string(set.level[2].count)}})) &&
         WriteFileAtomic(l.mean_file, MeanBytes(options.initial_means)) && WriteFileAtomic(l.aid, AidText(options, l, aid_extra));
}

}  // namespace acoustic_fixture

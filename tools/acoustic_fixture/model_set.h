#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/vector_model.h"

// A tiny self-consistent acoustic model in a models directory:
//   <models>/<id>.aid        acoustic-id file that a session's resolver reads:
//                            "Prototypes" (Name, AliasName, Clustered,
//                            Version, MinTraining, Location, PCMrate),
//                            "Parameters" (labeler search widths, ranks per
//                            frame, cluster selection, initial mean file),
//                            "AccuracyParameters", "SpeedParameters",
//                            "Files" (Enroll-Parameters)
//   <models>/<id>.enp        "Script" "Cluster Prototypes Level 3"
//   <models>/<id>.mnr        initial means: 13 floats, the last the energy
//                            reference
//   <models>/<id>/           the prototype location (version text "0"):
//     <id>.*                 combined files (type 1), named by "Prototypes"
//     <id>sep.*              separate files (type 0)
//     <id>pkg.a0, <id>pkg.k0 the combined files as a package and its
//                            description
//     <id>cl[k].*            clustered set (type 2) under the names of no
//                            cluster and of each cluster k (with trained
//                            clusters the model's own, named by "Prototypes")
//     phone translator,      the toy phone model (toy_phone_model.h), named
//     rank and phone-network by "Files" tags, the "Ranks" and "Phonetics"
//     files                  stanzas, when the set's label count fits it
//     mllr_*, mllr0          speaker adaptation's secondary model, prior
//                            statistics and distribution and stochastic
//                            preconditioner, under the trainer's default
//                            names (mllr_files.h)
// The same options always give the same bytes.
namespace acoustic_fixture {

struct ModelSetOptions {
  std::string id = "vec39";
  int32_t rate = 22;             // "PCMrate"
  int32_t ranks_per_frame = 20;  // W
  int32_t clusters = 3;
  VectorSetOptions set;
  // Frames' worth of speaker-adaptation prior statistics (mllr0).
  double adaptation_prior_frames = kPriorFrames;
  // Frames' worth of the prior that holds the stochastic adaptation steps
  // ("DC-mllr-pre-count"); 0 or below: not written, the engine's default.
  double adaptation_pre_count = 0;
  // Speaker adaptation's secondary model; empty: from the prototypes.
  GaussianGroups adaptation_groups;
  // The cepstral part of the initial means (<id>.mnr); empty: all 0.
  std::vector<float> initial_means;
  // Given clusters replace the generated ones and make the model a
  // clustered one ("Clustered" 1, named <id>cl, cluster 0 first).
  std::vector<PrototypeSet> trained_clusters;
  std::string cluster_select_threshold = "-100.0";
};

// Names WriteModelSet uses under models_dir.
struct ModelSetLayout {
  std::string aid;
  std::string location;
  std::string enroll_parameters;
  std::string mean_file;
  std::string combined_name;
  std::string separate_name;
  std::string package_name;
  std::string clustered_name;
  std::string version;  // given to the labeler
};

ModelSetLayout ModelSetPaths(const std::string& models_dir, const ModelSetOptions& options);
// Writes every file above; false when one could not be written.
bool WriteModelSet(const std::string& models_dir, const ModelSetOptions& options);
// The same with a given prototype set (combined, separate and package forms)
// and extra lines at the end of the acoustic-id file.
bool WriteModelSetWith(const std::string& models_dir, const ModelSetOptions& options,
                       const PrototypeSet& set, const std::vector<StanzaLine>& extra);

}  // namespace acoustic_fixture

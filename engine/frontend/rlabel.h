#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "frontend/rlabel_config.h"
#include "frontend/rlabel_le.h"
#include "frontend/rlabel_params.h"
#include "frontend/rlabel_pqsort.h"

class LabelerSpeechSink;
class Resolve;
class Session;
class SharedFileImage;

// The prototype labeler: ranks acoustic labels for feature vectors, four
// frames per call, by a coarse-to-fine search over three levels of
// prototypes (L1, L2, L3; every prototype owns consecutive children on the
// next level, every L3 prototype votes for one label).
//
// Loading (init) takes the configuration record and the level data from
// package entries of a resolver, from disk files, or (clustered sets) from
// one merged image of all clusters; the file layout is in rlabel_format.h.
// Package entries and mapped images are used where they lie and never
// copied: entries belong to the resolver, which must outlive the labeler's
// loading (the labeler's own resolver lives with it). Disk files are read
// into the labeler's own buffers. Everything loaded goes at the next init
// and with the labeler.
//
// Prototype score of prototype q in frame f: 0.5 * (sum over bands b, in band
// order, of atom a_f[b][idx[q][b]] + prior[q]), in single precision; atom
// a_f[b][j] = bp[b*P + j] + sum over the dimensions d of band b of
// bv[d*P + j] * x_d * (x_d + bm[d*P + j]) (rlabel_config.h: BandDimensions).
//
// Calling order: construct, setSession, init; twistKnob before the first
// compute and whenever the session's speed/accuracy value changes;
// InitClusterProb at the start of each utterance; compute per four frames.
class RLabel3 : public Morvind {
 public:
  static constexpr int kFrames = 4;

  RLabel3();
  ~RLabel3() override;
  RLabel3(const RLabel3&) = delete;
  RLabel3& operator=(const RLabel3&) = delete;

  // First loading: the set <dir>/<name><cluster> (cluster < 0: no cluster
  // number in the names) of version text version (one or two digits), at
  // most max_ranks labels per frame. resolve holds the acoustic model's
  // parameters and its "Files" stanza names "Enroll-Parameters"; with
  // use_for_files it also serves the prototype file tags, otherwise the
  // labeler opens the package description <dir>/<name><cluster>.a<v> with a
  // resolver of its own, and reads plain files where neither names an item.
  // Returns 0, or -1 after a warning (the labeler is then unusable until the
  // next successful init). resolve is only used during the call, unless it
  // serves the files; then it must outlive the labeler's data.
  virtual int init(const char* dir, const char* name, int cluster, const char* version,
                   int max_ranks, Resolve* resolve, int use_for_files);
  // Reload for another cluster (below 1: no cluster number) with the files
  // of resolve; the settings and work-list size stay from the first loading.
  int init(int cluster, int max_ranks, Resolve* resolve);

  // Labels frames[0 .. 4 * D): out[t] gets frame t's list: element 0 the
  // count n, then n label ids, best first. The lists are the labeler's and
  // stay valid until the next compute. Returns 0.
  virtual int compute(const float* frames, const int16_t* out[kFrames]);

  // Retunes the search to a speed/accuracy value (Knob: 1 Balanced, 2
  // Accurate, 4 Speed, -(s + 1) slider position s from 0 to 100).
  void twistKnob(int value);
  // Which frames of the next compute are pauses (no speech over the
  // room's background): only those add to the cluster evidence, so that
  // the room is chosen by its background, not by the speech over it.
  // Every frame counts until this is called.
  void MarkPauses(const bool pause[kFrames]) {
    for (int f = 0; f < kFrames; ++f) evidence_frames_[f] = pause[f];
  }
  // Start of an utterance: a clustered set goes back to its initial cluster
  // (or the held one, below) and its cluster scores restart.
  void InitClusterProb();
  // A session's hysteresis: from the next InitClusterProb on, utterances
  // start in cluster c rather than the initial one, and each pause frame's
  // evidence counts kHeldClusterBias less for the initial cluster, so it
  // takes over only where it is far the likelier (a room clearly changed),
  // not on one utterance's borderline pauses; other clusters weigh against
  // c as they are. -1 (or a cluster out of range, or the initial one) holds
  // none.
  void HoldCluster(int c);
  int held_cluster() const { return hold_; }
  static constexpr float kHeldClusterBias = 150.0f;
  // Makes cluster c of a clustered set active; full also clears the cluster
  // scores and the label lookup table. A cluster out of range is reported
  // and cluster 0 used.
  void set_shared_acoustic(int cluster, int full);

  // The active set's data (valid until the next init or cluster switch).
  rlabel::LeFloats get_aaa() const { return active_.bp; }
  rlabel::LeFloats get_bbb() const { return active_.bv; }
  rlabel::LeFloats get_ccc() const { return active_.bm; }
  int get_dim() const { return active_.dims.dim; }
  int get_bands() const { return active_.dims.bands; }
  int get_protsPerBand() const { return active_.dims.band_prots; }
  int get_numL3Prots() const { return active_.dims.n[2]; }
  int get_RankSize() const { return rank_size_; }
  const uint8_t* getL3Index() const { return active_.index[2]; }
  rlabel::LeFloats getL3Prior() const { return active_.priors[2]; }
  rlabel::LeInts getL3Map() const { return active_.l3map; }
  int numAMClusters() const { return static_cast<int>(clusters_.size() > 1 ? clusters_.size() : 1); }
  // dims gets D of every cluster (numAMClusters() entries).
  void dimAMClusters(int* dims) const;
  int QueryCluster() const;
  const char* QueryName() const { return name_.c_str(); }

  // The speech detector that receives the frame evidence (null: none); the
  // detector owns it and keeps it alive while attached.
  void access2SpeechDet(LabelerSpeechSink* sink) { speech_ = sink; }
  // The session whose labeler this is; not owned.
  void setSession(Session* session) { session_ = session; }

  // Active search settings (set by twistKnob) and the value last applied
  // (0 before the first twistKnob).
  int level1_cutoff() const { return active_widths_.cutoff1; }
  int level2_cutoff() const { return active_widths_.cutoff2; }
  float level1_delta() const { return active_widths_.delta1; }
  float level2_delta() const { return active_widths_.delta2; }
  int logfft_interpolation() const { return active_widths_.logfft_frames(); }
  int label_interpolation() const { return active_widths_.label_frames(); }
  int last_knob() const { return last_knob_; }

  rlabel::FileType file_type() const { return config_.type; }
  int active_cluster() const { return active_cluster_; }
  // Whether any frame added to the cluster evidence since InitClusterProb,
  // and how many.
  bool cluster_heard() const { return cluster_frames_ > 0; }
  int cluster_frames() const { return cluster_frames_; }
  // The cluster each utterance starts in ("RLabel_Initial_Cluster").
  int initial_cluster() const { return selection_.initial; }
  float cluster_score(int c) const { return cluster_scores_[static_cast<std::size_t>(c)]; }
  bool loaded() const { return loaded_; }

 private:
  // One cluster's (or the only set's) data, where it lies.
  struct ProtoView {
    rlabel::Dimensions dims;
    const uint8_t* index[3] = {nullptr, nullptr, nullptr};
    rlabel::LeFloats priors[3];
    rlabel::LeFloats bp, bv, bm;
    rlabel::LeInts counts1, starts1, counts2, starts2, l3map;
  };
  // One item of level data: package tag, disk file, bytes expected.
  struct Item {
    const char* tag;
    std::string path;
    int64_t bytes;
    const char* check_routine;  // reports a package entry of the wrong size
    const char* disk_routine;   // reports a disk file that cannot be read
  };

  // rlabel_load.cpp
  // The loaded prototypes and what they point into: a reload that fails
  // puts the previous ones back.
  struct Loaded {
    std::string cluster_text, version, config_name;
    std::unique_ptr<Resolve> own_resolve;
    Resolve* files = nullptr;
    bool from_package = false;
    std::unique_ptr<SharedFileImage> merged_image, selection_image;
    std::vector<std::vector<unsigned char>> owned;
    bool loaded = false;
    rlabel::Configuration config;
    ProtoView active;
    std::vector<ProtoView> clusters;
    const uint8_t* selection_rows = nullptr;
    rlabel::LeFloats selection_priors;
    int selection_count = 0, selection_bands = 0, active_cluster = 0, label_table = 0;
  };

  void Release();
  void ReleaseData();
  int Fail();
  // Moves the loaded prototypes out (leaving the labeler released) and back.
  Loaded TakeLoaded();
  void PutLoaded(Loaded&& loaded);
  int read_cnfg(bool first_loading);
  int ParseConfig(const unsigned char* bytes, std::size_t length, const char* file);
  int CheckEnrollment(Resolve& resolve);
  int LoadLevels();
  int LoadImages();
  int LoadItem(const Item& item, const unsigned char** data);
  int ReadBuf(const std::string& path, int64_t bytes, const char* routine,
              const unsigned char** data);
  int CheckIndex(const ProtoView& view, int level, const std::string& path, const char* routine);
  int CheckMaps(const ProtoView& view, bool stored_starts, int label_limit,
                const std::string& path, const char* routine);
  void MakeWork();
  std::string Base() const;
  std::string LevelName(const char* format) const;
  // rlabel_compute.cpp
  void ComputeAtoms(const float* frames);
  // Scores count prototypes ids of a level for frame f; returns the best.
  float ScoreCandidates(int f, const uint8_t* index, rlabel::LeFloats priors, const int32_t* ids,
                        int count, float* scores);
  int Children(const unsigned* list, unsigned n, const int32_t* ids, rlabel::LeInts counts,
               rlabel::LeInts starts, int32_t* out);
  void ReduceLabels(int f);
  void HandOver();
  // rlabel_clusters.cpp
  void ClusterEvidence();

  // Names and files.
  std::string dir_;
  std::string name_;
  std::string cluster_text_;
  std::string version_;
  Session* session_ = nullptr;
  std::unique_ptr<Resolve> own_resolve_;
  Resolve* files_ = nullptr;
  bool from_package_ = false;
  std::unique_ptr<SharedFileImage> merged_image_;
  std::unique_ptr<SharedFileImage> selection_image_;
  std::vector<std::vector<unsigned char>> owned_;
  bool loaded_ = false;

  // Configuration and data.
  rlabel::Configuration config_;
  std::string config_name_;  // base ".l", for messages
  ProtoView active_;
  std::vector<ProtoView> clusters_;
  const uint8_t* selection_rows_ = nullptr;
  rlabel::LeFloats selection_priors_;
  int selection_count_ = 0;
  int selection_bands_ = 0;
  int active_cluster_ = 0;
  bool evidence_frames_[kFrames] = {true, true, true, true};
  int cluster_frames_ = 0;
  int hold_ = -1;  // asked for by HoldCluster
  int held_ = -1;  // in force for this utterance
  std::vector<float> cluster_scores_;
  int label_table_ = 0;

  // Settings.
  rlabel::SearchWidths records_[3];
  rlabel::ClusterSelection selection_;
  rlabel::SearchWidths active_widths_;
  int last_knob_ = 0;
  int max_ranks_ = 0;
  int rank_size_ = 0;

  // Work state for the frames of one call.
  int atom_stride_ = 0;  // P of the largest cluster
  int atom_frame_ = 0;   // floats per frame
  int l1_capacity_ = 0;
  int label_capacity_ = 0;
  std::vector<float> atoms_;
  std::vector<float> l1_scores_;
  std::vector<int32_t> l2_ids_;
  std::vector<float> l2_scores_;
  std::vector<int32_t> l3_ids_;
  std::vector<float> l3_scores_;
  int32_t l2_count_[kFrames] = {};
  int32_t l3_count_[kFrames] = {};
  float best_[kFrames] = {};
  std::vector<unsigned> list_;
  std::vector<float> label_scores_;
  std::vector<int32_t> label_ids_;
  std::vector<int> order_;
  std::vector<int32_t> lookup_;
  std::vector<int16_t> out_;
  float floors_[kFrames] = {};
  float best_labels_[kFrames] = {};
  pqsort pq_;
  LabelerSpeechSink* speech_ = nullptr;
};

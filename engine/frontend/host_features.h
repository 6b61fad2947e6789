#pragma once

#include <cstdint>
#include <memory>

class SigPro_Host;

// The live front end's feature stages: deltas or LDA over a nine-row
// history, labeling in batches of four through the host's labeler, label
// interpolation and the output rows. The stored-input operations
// (Load_Cepstra, Load_Features, Load_Features_Spdet, Cep_To_Ranks,
// FV_dimension) are defined in its files.
//
// Every buffer is made by Allocate_Buffers (the LDA matrix and its output
// by Init_LDA); the per-frame calls allocate nothing. Both histories are
// cleared at the first frame of an utterance, so a short utterance never
// sees rows of an earlier one.
class HostFeatures {
 public:
  static constexpr int kHistoryRows = 9;
  static constexpr int kBatch = 4;
  // Energy delta and delta-delta are scaled to the range of the cepstra.
  static constexpr float kEnergyDeltaScale = 0.04f;

  explicit HostFeatures(SigPro_Host& host);
  ~HostFeatures();
  HostFeatures(const HostFeatures&) = delete;
  HostFeatures& operator=(const HostFeatures&) = delete;

  void Init_Deltas(int n);
  // geometry_only (from Initialize): reads the LDA geometry; otherwise
  // (from Load_Prototypes) loads the matrix; 0, or -1 when it cannot be read.
  int Init_LDA(const char* path, int geometry_only);
  // The feature buffers for W labels; 0, or -1 after KDZAE0001W.
  int Allocate_Buffers();
  void Free();
  // Feature-vector length.
  int Length() const;

  // One cepstrum (or the flush with frame_ready 0 on the last pass) to a
  // feature vector: deltas then normalisation, or normalisation then LDA.
  // Returns the vector when *frame_ready, else null; *energy receives the
  // normalised energy. With save the vector (or the normalised cepstrum
  // with LDA) goes to Save_Cepstrum. The vector is the stage's own, valid
  // until the next call.
  float* Make_Feature(float* cepstrum, int* frame_ready, int first, int last, int freeze,
                      float* energy, int save);
  void Compute_Deltas(const float* cepstrum, float* feature, int* frame_ready, int first, int last);
  void Compute_LDA(const float* cepstrum, float* feature, int* frame_ready, int first, int last,
                   float* energy);
  // The delta history restarts (state -9; LDA -4).
  void RestartHistory();

  // Labeling: the vector joins the batch; a full batch is labelled.
  void Compute_Ranks(const float* feature, int* frame_ready, int first, float energy);
  // A labelled batch becomes output rows.
  void Buffer_Ranks(int* frame_ready, int first);
  void EmptyBatch();
  // The next merge after silence starts from a copy of the next batch.
  void ForgetPreviousModel();
  // a1 b1 a2 b2 ... then the longer list's rest, up to width labels;
  // lists are a count followed by labels. Returns the count written.
  static int merge_rank_lists(const int16_t* a, const int16_t* b, int16_t* out, int width);

  // True while the LDA matrix is loaded and the model uses it.
  bool LdaActive() const;

 private:
  friend class SigPro_Host;

  // Make_Feature; prenormed: the cepstrum is normalised already (stored
  // cepstra with pre-normalisation), the LDA road skips normalising it.
  float* Feature(float* cepstrum, int* frame_ready, int first, int last, int freeze,
                 float* energy, int save, bool prenormed);
  float* Row(int i) { return rows_[i]; }
  void Rotate();
  void ClearHistory();
  // Copies row into the handed-on feature vector, energy dynamics scaled.
  void HandOnDeltas(const float* row, float* feature) const;
  void CompleteHead();
  void CompleteTail();
  void Project(float* out) const;
  int LoadMatrix(const char* path);
  // A padded row of W labels from a rank list.
  void PadList(const int16_t* list, int16_t* row) const;

  // Stored inputs (host_features_stored.cpp).
  // A stored cepstrum (n_channels floats) into the work vector.
  float* TakeCepstrum(const float* cepstrum);
  // Labelled rows appended after `from` go to labels[*rows ...]; the
  // output keeps its earlier rows.
  void DrainRows(int from, int16_t* labels, int capacity, int* rows);
  void FollowDecisions(const int32_t* decisions);

  SigPro_Host& host_;

  // Geometry.
  int n_ = 0;        // cepstral dimension
  int length_ = 0;   // feature-vector length
  int lda_cols_ = 39;
  int lda_rows_ = 216;
  int capacity_ = 0;  // floats of every vector buffer
  int width_ = 0;     // W of the buffers

  // History: nine rows of capacity_ floats, r0 oldest; rotated by pointer.
  std::unique_ptr<float[]> history_;
  float* rows_[kHistoryRows] = {};
  int delta_state_ = -9;
  int lda_state_ = 4;
  std::unique_ptr<float[]> feature_;
  std::unique_ptr<float[]> work_;      // a stored or flushed cepstrum
  std::unique_ptr<float[]> matrix_;    // output-major, lda_cols_ x lda_rows_
  std::unique_ptr<float[]> lda_out_;
  bool matrix_loaded_ = false;

  // Labeling.
  std::unique_ptr<float[]> batch_;     // kBatch x capacity_
  std::unique_ptr<int32_t[]> batch_energy_;
  bool batch_pause_[kBatch] = {};
  std::unique_ptr<int16_t[]> prev_ranks_;  // count + W
  std::unique_ptr<int16_t[]> merged_;      // kBatch lists of count + W
  std::unique_ptr<int16_t[]> row_;         // one padded output row
  int batch_fill_ = 0;
  int decimation_ = 1;
  int previous_model_ = -1;
  const int16_t* lists_[2 * kBatch] = {};
  int list_count_ = 0;
  bool dim_reported_ = false;

  // Stored inputs.
  int leading_dropped_ = 0;
  float det_obs_[4 * 9] = {};  // four frames of energy observations
  std::unique_ptr<float[]> det_lab_;  // four frames of class evidence
  int det_lab_size_ = 0;
  int det_fill_ = 0;
};

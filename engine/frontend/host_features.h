#pragma once

#include <cstdint>

class SigPro_Host;

// The live front end's feature stages: deltas or LDA over a nine-row
// history, labeling in batches of four through the host's labeler, label
// interpolation and the output rows. The stored-input operations
// (Load_Cepstra, Load_Features, Load_Features_Spdet, Cep_To_Ranks,
// FV_dimension) are defined in its files.
class HostFeatures {
 public:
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
  // with LDA) goes to Save_Cepstrum.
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

 private:
  SigPro_Host& host_;
};

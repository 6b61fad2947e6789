#pragma once

#include <cstdint>

class SigPro_Host;

// The live front end's normalisation: running cepstral means and the
// energy reference, early energy normalisation, cell normalisation, fast
// adaptation, noise normalisation through the host's CDCN2, and the
// per-user mean file. The SigPro operations on means and pitch state
// (Set_Mnr_Value, Query_Mnr_Value, Write_Mnr, savePitchState,
// restorePitchState) are defined in its files.
class HostNormalizer {
 public:
  explicit HostNormalizer(SigPro_Host& host);
  ~HostNormalizer();
  HostNormalizer(const HostNormalizer&) = delete;
  HostNormalizer& operator=(const HostNormalizer&) = delete;

  // Makes the mean vector (dimension floats, zero) before the analysis is
  // set up; Init_Normalize fills it.
  void PrepareMeans(int dimension);
  // The mean vector (cep_dimension floats, energy reference last), stable
  // from PrepareMeans to Free; null before.
  const float* Means() const;

  // Set-up steps of Initialize.
  void Init_CDCN();
  void Init_Fast_Adaptation();
  // Mean normalisation settings and the mean file: 0, or -1.
  int Init_Normalize();
  void Init_Early_Normalization();
  // Frees everything the set-up made.
  void Free();

  // Per frame, as the frame loop orders them.
  void Early_Energy_Norm(float* cepstrum, int silence, int frame_ready, int first, int last,
                         int freeze);
  // May hold the frame back (frame_ready cleared) or replace it in place by
  // an older held one (cepstrum and silence rewritten).
  void Cell_Norm(float* cepstrum, int* silence, int* frame_ready, int first, int last, int freeze);
  void Compute_CDCN(float* cepstrum);
  void Normalize_Features(float* vector, int frame_ready, int freeze, int first, int last);
  void Update_Energy_Reference(int freeze);

  // Cell normalisation, for the speech-detector hand-off and the output
  // frame.
  bool CellOn() const;
  int CellFrameCount() const;
  void StartCellPhase();
  bool CellPhaseEnded() const;
  bool CellWaitingForSpeech() const;

  // "SigPro_PreNorm_Cepstra".
  int pre_norm_cepstra = 0;

 private:
  SigPro_Host& host_;
};

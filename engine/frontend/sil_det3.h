#pragma once

#include <cstdint>
#include <memory>

#include "foundation/morvind.h"

class Resolve;

// Byte offsets of the fields in SilDet3's saved state block.
namespace sil_det3_state {
constexpr int kSignalEnergy = 0;  // double
constexpr int kSpeechLevel = 8;
constexpr int kNoiseLevel = 16;
constexpr int kAdaptFactor = 24;
constexpr int kNoiseDisplaySum = 32;
constexpr int kSnrWeight = 40;
constexpr int kNoiseWeight = 48;
constexpr int kSpeechFound = 56;  // int32
constexpr int kTrackingStarted = 60;
constexpr int kDetectionThreshold = 64;  // double
constexpr int kSpeechFrames = 72;        // int32
constexpr int kNonspeechFrames = 76;
constexpr int kSnrEstimate = 80;  // double
constexpr int kNoiseEstimate = 88;
constexpr int kLoudestRejected = 96;
constexpr int kSnrNotifyThreshold = 104;
constexpr int kSize = 112;
}  // namespace sil_det3_state

// The front end's energy silence detector and audio-quality tracker. It
// follows the frame energy with adaptive trackers (fast, signal, noise,
// slow noise, speech), decides per frame whether the frame is silence,
// estimates speech level, noise level and SNR on a display scale, and
// decides when the user should hear that the audio is too loud, too weak or
// too noisy. It keeps a ring of per-frame observations for the speech
// detector.
//
// Energies inside the trackers live on a linear scale tied to the display
// scale: a frame of d dB is e = 10^((d - scale_min) * level_scale), and a
// tracker value x reads back as level(x) = log10(x) / level_scale +
// scale_min dB.
//
// The front end fills the parameters (ReadQualitySettings and
// ReadEstimateSettings, or by hand), calls InitTracking(0) and (2), then per
// frame TrackEnergy and GetNotifications.
class SilDet3 : public Morvind {
 public:
  // GetNotifications results.
  static constexpr int kQualityOk = 0;
  static constexpr int kQualityWeakAndNoisy = 1;  // poor SNR with a weak signal
  static constexpr int kQualityTooLoud = 2;
  static constexpr int kQualityNoisy = 3;  // poor SNR with an adequate signal

  // InitTracking modes.
  static constexpr int kDerive = 0;   // derived values from the parameters
  static constexpr int kResume = 1;   // trackers restart from the signal tracker
  static constexpr int kRestart = 2;  // full reset

  // The saved state block: 7 doubles, 2 int32, 1 double, 2 int32, 4
  // doubles, little-endian.
  static constexpr int kStateSize = sil_det3_state::kSize;
  static constexpr int kRestored = 0;
  static constexpr int kBadState = 1;

  // Observation rows are this many floats wide.
  static constexpr int kRowWidth = 9;

  SilDet3();
  ~SilDet3() override = default;
  SilDet3(const SilDet3&) = delete;
  SilDet3& operator=(const SilDet3&) = delete;

  // Sets the audio-quality parameters from the current stanza of resolve,
  // up to the spike filter length; absent keys take the front end's
  // defaults (Trigger_Level and MinFloor: Scale_Min, Max_Initial_Floor:
  // Scale_Max, Play_Trigger_Level: Trigger_Level).
  void ReadQualitySettings(Resolve& resolve);
  // Sets estimate_snr (default estimate_default: the enrollment's SNR, or
  // 25), play_estimate_snr (default: estimate_snr) and estimate_weight (1).
  void ReadEstimateSettings(Resolve& resolve, double estimate_default);

  // Restarts tracking in mode (see above); every mode sets trigger_level to
  // trigger and refills the spike rings. 0, or -1 when the spike rings
  // cannot be had (the spike filter is then off).
  int InitTracking(int mode);
  // One frame of energy: *silent becomes 1 for silence, 0 for speech. extra
  // only goes into the frame's observation row.
  void TrackEnergy(double energy, int* silent, double extra);
  // What to tell the user now (kQuality*). A non-zero reset first clears
  // the frame counts. Nothing is told before more than min_speech speech
  // and min_silence other frames were seen; after a check both counts start
  // again, and after a poor-SNR result a worse SNR is needed to tell again.
  int GetNotifications(int reset);
  // A prompt starts (on = 1) or ends: switches the trigger level and the
  // prior SNR.
  void PromptPlaying(int on);

  // The state block, valid until the next saveState or the detector goes.
  void saveState(int* size, const void** block);
  // Takes a block from saveState (any alignment). kRestored; kBadState,
  // with nothing changed, for another size, a non-finite value, a flag
  // other than 0 or 1, a negative count or a non-positive signal tracker.
  int restoreState(int size, const void* block);

  // Observation storage: a ring of rows rows and a merged ring of
  // merged_rows rows, width floats each (only kRowWidth is taken). 0, or -1
  // (storage unchanged) for other sizes or without memory.
  int init_sd3Storage(int rows, int merged_rows, int width);
  // Writes one observation row (kRowWidth values).
  void storeSD3_Observations(const float* row);
  // Merges the next observation row into the merged ring when flag is 0
  // (a speech frame), with its silence decision cleared and its last value
  // replaced by value when non-zero, times ln 2 when positive; skips the
  // row otherwise.
  void storeMergeData(int flag, float value);
  // Copies up to max merged rows not read yet into out; the rows copied.
  int getSD3_Observations(float* out, int max);
  // type 1: every position back to its start; others: the merged read
  // position only.
  void reset_sd3Storage(int type);

  // Display level of a tracker value, and the tracker value of a level.
  double level(double x) const;
  double energy_at(double level_db) const;

  // Parameters (constructor values; the front end sets its own).
  double track_rate = 0.1;          // "SigPro_Quality_Track_Rate_Const"
  double energy_rate = 0.05;        // "SigPro_Quality_Energy_Rate_Const"
  double adapt_rate = 0.01;         // "SigPro_Quality_Adapt_Rate_Const"
  double display_rate = 0.002;      // "SigPro_Quality_Display_Rate_Const"
  double scale_max = 90;            // "SigPro_Quality_Scale_Max"
  double scale_min = 0;             // "SigPro_Quality_Scale_Min"
  double sn_threshold = 3;          // "SigPro_Quality_SN_Threshold"
  double sn_fraction = 0.1;         // "SigPro_Quality_SN_Fraction"
  double signal_to_silence = 20;    // "SigPro_Quality_Signal_to_Silence"
  double trigger = 0;               // "SigPro_Quality_Trigger_Level"
  double play_trigger = 0;          // "SigPro_Quality_Play_Trigger_Level"
  double high_level = 80;           // "SigPro_Quality_High_Level"
  double signal_target = 65;        // "SigPro_Quality_Signal_Target"
  double delta_low = 10;            // "SigPro_Quality_Delta_Low"
  double snr_notify = 20;           // "SigPro_Quality_SNR_Notify"
  double snr_delta_notify = 5;      // "SigPro_Quality_SNR_Delta_Notify"
  int32_t min_silence = 500;        // "SigPro_Quality_Min_Silence"
  int32_t min_speech = 1500;        // "SigPro_Quality_Min_Speech"
  double contrast = 4;              // "SigPro_Quality_Contrast"
  double estimate_snr = 30;         // "SigPro_Quality_Estimate_SNR"
  double estimate_weight = 1;       // "SigPro_Quality_Estimate_Weight"
  double play_estimate_snr = 30;    // "SigPro_Quality_Play_Estimate_SNR"
  double min_floor = 0;             // "SigPro_Quality_MinFloor"
  double max_initial_floor = 90;    // "SigPro_Quality_Max_Initial_Floor"
  int32_t spike_length = 0;         // "SigPro_Quality_SpikeFilterLength"

  // Derived values.
  double level_scale = 0;
  double floor_energy = 0;
  double max_initial_energy = 0;
  double low_signal_level = 0;
  double trigger_level = 0;

  // Tracking state; the saved block holds the fields from signal_energy to
  // snr_notify_threshold.
  double signal_energy = 1;
  double speech_level = 0;
  double noise_level = 0;
  double adapt_factor = 0;
  double noise_display_sum = 0;
  double snr_weight = 0;
  double noise_weight = 0;
  int32_t speech_found = 0;
  int32_t tracking_started = 0;
  double detection_threshold = 0;
  int32_t speech_frames = 0;
  int32_t nonspeech_frames = 0;
  double snr_estimate = 0;
  double noise_estimate = 0;
  double loudest_rejected = 0;
  double snr_notify_threshold = 0;

  double fast_energy = 1;
  double noise_energy = 1;
  double speech_energy = 1;
  double slow_noise_energy = 1;
  double snr_sum = 0;

  // Set by the front end while the speech detector reads observations.
  int32_t storage_enabled = 0;

 private:
  // Spike filter over one rate ring: the smallest of value and the ring,
  // then value stored at index (mod the ring length).
  double Filter(double* ring, int64_t index, double value) const;
  void StoreRow(const float* row);

  // Spike rings, each spike_in_use_ long: noise rates, speech rates, frame
  // levels. The length is fixed at InitTracking, whatever spike_length
  // does later.
  std::unique_ptr<double[]> spike_rings_;
  int32_t spike_capacity_ = 0;
  int32_t spike_in_use_ = 0;
  int64_t noise_index_ = 0;
  int64_t speech_index_ = 0;

  // Observation ring and merged ring; positions are float offsets.
  std::unique_ptr<float[]> observations_;
  std::unique_ptr<float[]> merged_;
  int64_t observation_floats_ = 0;
  int64_t merged_floats_ = 0;
  int64_t write_at_ = 0;
  int64_t merge_at_ = 0;
  int64_t merged_write_at_ = 0;
  int64_t merged_read_at_ = 0;

  unsigned char state_block_[kStateSize] = {};
};

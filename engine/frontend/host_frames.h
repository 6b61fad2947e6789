#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class SigPro_Host;

// The live front end's frame loop side: input filters and framing into the
// PCM ring, per-frame slots, the silence-detection modes (block detector,
// energy-detector delay, model detector), the audio-quality feed, the
// speech-detector hand-off, the prompt marks and source settings, and the
// cepstra output for Get_Ceps. The SigPro operations of the loop
// (Start_Labeling, Load_PCM, Get_Labels, Get_Ceps, Stop_Labeling,
// Set_Source, the silence-detection modes, Save_Cepstrum) are defined in
// its files.
class HostFrames {
 public:
  explicit HostFrames(SigPro_Host& host);
  ~HostFrames();
  HostFrames(const HostFrames&) = delete;
  HostFrames& operator=(const HostFrames&) = delete;

  // Set-up steps of Initialize, in its order.
  void Init_Filters();                                                // input filters
  void Init_Quality_Audio(const char* user, const char* enrollment);  // audio quality
  void Init_Silence();                                                // block detector
  void Init_Silence3();                                               // energy-detector delay
  // The loop's buffers (rings, slots, cepstra output); 0, or -1 after
  // KDZAE0001W naming the buffer.
  int Allocate_Buffers();
  void Free_Buffers();
  // From Load_Prototypes: the model silence detector (file tag, else
  // ref_path when not null).
  void Init_Silence2(const char* ref_path);
  // Last step of Initialize: the speech detector when configured.
  void Init_SpeechDetection();

  // Silence-detection mode (0..3) and the pending one (-1 none).
  int silence_mode = 1;
  int pending_mode = -1;
  // "SigPro_Quality_UsePlayFlag".
  int use_play_flag = 0;

  // ---- Per-utterance and per-frame steps of the loop ----

  // Resets the framing, the detectors' positions and the output state for
  // a new utterance (the body of Start_Labeling).
  void StartUtterance(int save_mode);
  // One block through the loop (the body of Load_PCM).
  int LoadBlock(const char* pcm, int bytes, int* speech_seen, int freeze, int* speech_start,
                int no_prompt, int external_silence);

  // Audio quality and the energy detector for the frame in slot; may mark
  // the frame silent.
  void Quality_Audio(int slot, int* silence, int frame_ready, int first, int last, int freeze);
  // Block detector (modes 1, 2; mode 0 passes frames on): takes completed
  // frames and hands on at most one frame per call with its decision.
  // *frame receives the frame's place in the PCM ring.
  void Process_Silence(const float** frame, int* silence, int* frame_ready, int* speech_seen,
                       int first, int last, int* speech_start);
  // Decides one block of energy E (1 silence, 0 speech). Onset is the
  // loudest block-long run of frames that ends in this block (it may start
  // in the block before); a rise in it starts speech as one in the block
  // would. 0: the block's own energy.
  int Detect_Silence(int energy, int onset = 0);
  int Test_Silence(int energy, int onset = 0);
  // Energy-detector delay (mode 3): holds decisions for lead frames, turns
  // silence after speech into speech for lag frames.
  void Process_Silence3(const float** frame, int* silence, int* frame_ready, int* speech_seen,
                        int last, int* speech_start);
  // Model detector (mode 2) on a speech frame's feature vector: may end the
  // speech (the frame is marked silent).
  void Process_Silence2(const float* features, int* silence, int frame_ready);
  // The speech-detector step of the loop: its status (0 goes on).
  int SpeechDetectionStep(float* cepstrum, int silence, int frame_ready, int first, int last);

  // The mode that counts now: a pending mode until the utterance start
  // took it, else the current one.
  int EffectiveMode() const;
  // Speech detection by the model speech detector is in use.
  bool SpeechDetectorInUse() const;

  // ---- Settings and state that tests and the other stages read ----

  // Input filter coefficients (Init_Filters).
  double highpass = 0;
  double band_low = 0;
  double band_high = 0;
  double band_gain = 0;
  double band_scale = 0;  // 10^(shift / 10)

  // Block detector settings (group 4).
  int first_block = 30000;
  float threshold_range = 130000.0f;
  float threshold_memory = 0.9f;
  float machine_init = 0.3f;
  float threshold_a = 3.0f;
  float threshold_b = 1.3f;
  float threshold_c = 1.2f;
  int icount = 10;
  int bcount = 2;
  int span = 2;

  // Block detector state.
  int in_silence = 1;
  double eref = 0;
  double eb = 0;
  double es = 0;
  double ep = 0;
  double ratio_q = 20;
  double factor_a = 0;
  double threshold = 0;
  float map_p = 0;
  float map_q = 0;
  int ic = 0;
  int bc = 0;
  int frames_processed = 0;
  // Speech blocks that moved the peak estimate ep since the last reset.
  int peak_blocks = 0;

  // Energy-detector delay (group 5, after the spike adjustment).
  int lead = 26;
  int lag = 10;

  // PCM ring geometry.
  int Lookback() const { return lookback_; }
  int FrameSlots() const { return slots_; }
  int RingFrames() const { return ring_frames_; }
  const float* PcmRing() const { return pcm_.get(); }
  float SumAbs(int slot) const { return sum_abs_[slot]; }
  float BandEnergy(int slot) const { return sum_sq_[slot]; }
  // Save_Cepstrum and Get_Ceps.
  void SaveVector(const float* vector, int frame_ready);
  int TakeVectors(float* buffer, int bytes);
  // Vectors held for Get_Ceps.
  int CepstraHeld() const { return ceps_held_; }

 private:
  struct Block {
    int decision;
    int frames;
  };

  // Restarts the block detector's thresholds.
  void ResetThresholds();
  // Filters one sample into the frame being collected; true when the
  // frame completed.
  bool FilterSample(int16_t x);
  void CompleteFrame();
  // The next frame of the PCM ring handed on.
  const float* TakeFrame();
  void UtteranceStartOfDetectors();
  void SendSpeechEvent(int state, int frame, const char* label);
  // Hands the count samples that a pass of the frame loop took, from sample
  // from of block, to the audio echo.
  void Echo(const unsigned char* block, int from, int count, int last, int silence);
  int CepstraVectorLength() const;
  void PushBlock(int decision, int frames);

  SigPro_Host& host_;

  // Filter state.
  double x_prev_ = 0;
  double y_prev_ = 0;
  double low1_ = 0;
  double low2_ = 0;
  double b_prev_ = 0;
  bool first_sample_ = true;
  int fill_ = 0;
  double acc_abs_ = 0;
  double acc_sq_ = 0;

  // PCM ring and per-frame slots.
  std::unique_ptr<float[]> pcm_;
  std::unique_ptr<float[]> sum_abs_;
  std::unique_ptr<float[]> sum_sq_;
  std::unique_ptr<float[]> zcross_;
  int lookback_ = 0;
  int slots_ = 0;
  int ring_frames_ = 0;
  int write_frame_ = 0;
  int read_frame_ = 0;
  int64_t completed_ = 0;  // frames completed in the utterance
  int64_t assigned_ = 0;   // frames taken into blocks
  int available_ = 0;      // completed frames not yet taken by the detectors
  int last_slot_ = 0;

  // Block detector rings.
  std::unique_ptr<int[]> block_energies_;
  int energy_index_ = 0;
  std::unique_ptr<Block[]> blocks_;
  int block_capacity_ = 0;
  int block_first_ = 0;
  int block_count_ = 0;
  int blocks_held_ = 0;

  // Energy-detector delay ring.
  std::unique_ptr<int[]> delay_;
  int delay_size_ = 0;
  int delay_write_ = 0;
  int delay_read_ = 0;
  int delay_held_ = 0;
  int delay_release_ = 0;
  int hangover_ = 0;

  // Utterance state.
  bool start_pending_ = true;  // the detectors' utterance start is still to run
  int prompt_playing_ = 0;
  int speech_indication_ = 0;
  bool external_frame_ = false;
  int model_frames_ = 0;

  // Cepstra output.
  std::unique_ptr<float[]> ceps_;
  int ceps_capacity_ = 0;  // floats
  int ceps_held_ = 0;
  bool first_vector_ = true;
  std::unique_ptr<float[]> cep_;  // the frame's cepstrum
  std::vector<int16_t> echo_samples_;  // a pass's samples, when the block is not aligned
};

#pragma once

#include <cstdint>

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
  void Init_Filters();                                          // input filters
  void Init_Quality_Audio(const char* user, const char* enrollment);  // audio quality
  void Init_Silence();                                          // block detector
  void Init_Silence3();                                         // energy-detector delay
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

 private:
  SigPro_Host& host_;
};

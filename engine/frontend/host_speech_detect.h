#pragma once

#include <cstdint>
#include <vector>

class SigPro_Host;

// The live front end's hand-off to the model speech detector (the host's
// speech_det): sets it up over the labeler and the energy detector's
// observation store, feeds it each pass of the frame loop, and turns its
// decisions into start and end of speech events, the end-of-speech frame
// and the time-out statuses. Also keeps the prompt marks set through
// Set_Source and tells the detector when a prompt plays.
//
// Bound to its host by Init (the host's constructor is not ours); every
// other operation does nothing before that.
class HostSpeechDetect {
 public:
  // Statuses of Process and CheckForNotifications; each ends Load_PCM.
  static constexpr int kNoInputTimeout = 21;
  static constexpr int kRecognitionTimeout = 22;
  static constexpr int kAudioCorrupted = 30;
  // Frames past the recognition limit that a started utterance may run
  // without any decision before the audio is taken as broken.
  static constexpr int kMaxAppendSilence = 700;
  // Evidence rows kept for the cell normaliser's held frames.
  static constexpr int kCellRows = 300;
  // Rows of feature history ahead of the energy detector's ring.
  static constexpr int kHistoryRows = 9;

  HostSpeechDetect() = default;
  HostSpeechDetect(const HostSpeechDetect&) = delete;
  HostSpeechDetect& operator=(const HostSpeechDetect&) = delete;

  void Bind(SigPro_Host* host) { host_ = host; }

  // With "SigPro_Enable_Speech_Detection" 1: makes host.speech_det over the
  // session's resolver and the current labeler, links the labeler to it and
  // gives it and the energy detector their storage. A detector that does
  // not load is dropped and speech detection turned off. Prompt marks -1.
  // Needs the host's labeler (none: speech detection off).
  void Init();

  // Start_Labeling: the detector initialises its cell at the next first
  // frame; the first-start mark and the feed restart.
  void StartUtterance();

  // One pass of the frame loop after the cepstral analysis. cepstrum is
  // the pass's cepstral vector (read only; a copy is made into features),
  // silence and frame_ready the pass's flags. 0, or kNoInputTimeout,
  // kRecognitionTimeout, kAudioCorrupted.
  int Process(const float* cepstrum, int silence, int frame_ready, int first, int last);

  // Load_PCM with a non-empty block, before the frame time grows: a
  // pending prompt mark within [frame time, frame time + frames_in_block]
  // tells the detector that a prompt starts (or else ends) and is cleared.
  void PromptMarks(int frames_in_block);

  // The detector's four decisions of this pass (null: none) to events and
  // a status as Process returns it.
  int CheckForNotifications(const int32_t* states);

  // True when a detector is there and speech detection is on.
  bool InUse() const;

  // Prompt marks in frames (Set_Source "Prompt_Start", "Prompt_End"); -1 none.
  int prompt_start = -1;
  int prompt_end = -1;
  // The first start of speech was reported by the detector's first finding
  // and no end followed yet.
  bool first_start_reported = false;
  // Restart the detector's cell when the cell phase ends; feed it features
  // made here while the cell normaliser holds frames back.
  bool reinit_at_cell_end = false;
  bool feed = false;

 private:
  void Report(int state, int frame, const char* text);
  void FeedFeature(const float* cepstrum, int first, int last);
  // lead + lag + 1 frames of the energy detector's decision ring.
  int EnergyRingSlots() const;

  SigPro_Host* host_ = nullptr;
  std::vector<float> copy_;  // the fed cepstrum, sized at Init
};

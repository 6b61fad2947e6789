#pragma once

// Speech states that carry the energy detector's audio-quality results to
// the clients.
enum : int {
  kSpeechStateWeakAndNoisy = 15,
  kSpeechStateTooLoud = 16,
  kSpeechStateNoisy = 17,
};

// Tells the clients an audio-quality result of SilDet3::GetNotifications as
// speech state 15 (result 1), 16 (result 2) or 17 (any other non-zero
// result), always at frame 0. The state passed on, or 0 for result 0.
int NotifyAudioQuality(int result);

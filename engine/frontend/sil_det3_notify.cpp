/*
 * Maps a non-zero quality result to its speech state, sends that state through WSI_Dir, and sends
 * nothing when the quality is fine.
 */
#include "frontend/sil_det3_notify.h"

#include "frontend/sil_det3.h"
#include "server/wsi_direct.h"

int NotifyAudioQuality(int result) {
  if (result == SilDet3::kQualityOk) return 0;
  const int state = result == SilDet3::kQualityWeakAndNoisy ? kSpeechStateWeakAndNoisy
                    : result == SilDet3::kQualityTooLoud    ? kSpeechStateTooLoud
                                                            : kSpeechStateNoisy;
  WSI_Dir.Speech_State(state, 0);
  return state;
}

/*
 * Gathers samples of non-silent frames in a fixed buffer and hands each full block to
 * WSI_Dir.Audio_Echo. While no echo is wanted the buffer is kept empty. An utterance is closed
 * only by an end call that carries no frame.
 */
#include "frontend/audio_echo.h"

#include <algorithm>

#include "server/notify_groups.h"
#include "server/server_records.h"
#include "server/wsi_direct.h"

namespace {

bool EchoWanted() { return wsi_notify.flags[kNotifyAudioEcho - kNotifyAudioLevel] != 0; }

}  // namespace

int AudioEcho::Init_AudioEcho(int n) {
  Morvind::Sequence(Trace, 3, "AudioEcho Init_AudioEcho");
  buffer_.assign(static_cast<std::size_t>(std::clamp(n, 0, kMaxBlock)), 0);
  filled_ = 0;
  ended_ = 0;
  return 0;
}

int AudioEcho::Process_Frame(const int16_t* samples, int count, int frame_flag, int start, int end,
                             int silence) {
  if (!EchoWanted()) {
    filled_ = 0;
    return 0;
  }
  if (start) {
    filled_ = 0;
    ended_ = 0;
  }
  if (!frame_flag) {
    // ended_ limits the closing block to one per utterance; the next start call rearms it.
    if (end && !ended_) {
      WSI_Dir.Audio_Echo(0, buffer_.data());
      ended_ = 1;
    }
    return 0;
  }
  if (silence || samples == nullptr || buffer_.empty()) return 0;
  const int size = static_cast<int>(buffer_.size());
  // With a block of 160, 100 filled and 80 offered, 60 are taken.
  const int take = std::clamp(count, 0, size - filled_);
  std::copy_n(samples, take, buffer_.begin() + filled_);
  filled_ += take;
  if (filled_ == size) {
    WSI_Dir.Audio_Echo(filled_, buffer_.data());
    filled_ = 0;
  }
  return 0;
}

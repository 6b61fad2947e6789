/*
 * Records and plays 16-bit mono audio through ALSA without blocking the caller. OpenPcm sets up a
 * non-blocking stream for either direction, and AlsaCapture or AlsaPlayback then owns it until
 * destruction. Capture is started, read in pieces and stopped; playback keeps its own byte queue,
 * which Put fills and which Put and Playing both push toward the device. Overruns, underruns and
 * suspends are repaired where they show up, in the read and write calls. Without ALSA, the second
 * half supplies the same methods as stubs, so callers link either way.
 */
#include "alsa_device.h"

#include "audio/audio_library.h"
#include "audlinux.h"
#include "lib_trace.h"

#if AUDLINUX_HAVE_ALSA

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>

namespace audlinux {

struct AlsaPcm {
  snd_pcm_t* pcm = nullptr;
};

namespace {

// Half a second of device buffering, which is 8000 frames at 16000 Hz.
constexpr unsigned kLatencyUs = 500000;
// With one channel, a sample is also a whole frame, so this converts between ALSA's frame counts
// and byte counts.
constexpr int kSampleBytes = 2;

// ALSA's own complaints go to the trace, not to the engine's stderr.
void ErrorToTrace(const char* file, int line, const char* function, int error, const char* format, ...) {
  (void)file;
  (void)line;
  // Longer messages are cut to fit by vsnprintf.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Report("alsa %s: %s%s%s", function, text, error != 0 ? ": " : "", error != 0 ? snd_strerror(error) : "");
}

// The handler is installed first so that messages from the open itself reach the trace. *out is
// set only on kOk, and the caller then owns the AlsaPcm.
int OpenPcm(const std::string& name, snd_pcm_stream_t stream, int sample_rate, AlsaPcm** out) {
  snd_lib_error_set_handler(&ErrorToTrace);
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (rc < 0) {
    Report("cannot open ALSA device '%s': %s", name.c_str(), snd_strerror(rc));
    return kOpenFailed;
  }
  // The 1 after the access mode is the channel count; the 1 after the rate lets ALSA resample when
  // the hardware doesn't run at sample_rate.
  rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                          static_cast<unsigned>(sample_rate), 1, kLatencyUs);
  if (rc < 0) {
    Report("ALSA device '%s' refuses 16-bit mono at %d Hz: %s", name.c_str(), sample_rate, snd_strerror(rc));
    // No AlsaPcm holds the handle yet, so it has to be closed here.
    snd_pcm_close(pcm);
    return kDeviceError;
  }
  *out = new AlsaPcm{pcm};
  return kOk;
}

// Dropping discards frames still pending, so closing doesn't wait for playback to finish.
void ClosePcm(AlsaPcm* p) {
  if (p == nullptr) return;
  snd_pcm_drop(p->pcm);
  snd_pcm_close(p->pcm);
  delete p;
}

// A suspended stream: resume when the device is back, otherwise start over.
// Never waits (snd_pcm_recover would sleep until the device resumes).
int Resume(snd_pcm_t* pcm) {
  const int rc = snd_pcm_resume(pcm);
  // The device is still suspended. The callers treat this as "try again later", not as a failure.
  if (rc == -EAGAIN) return -EAGAIN;
  if (rc == 0) return 0;
  // Any other error means the stream can't continue where it was, so it is made ready to start
  // afresh.
  return snd_pcm_prepare(pcm);
}

}  // namespace

bool AlsaBuiltIn() { return true; }

// A null handler restores ALSA's default one, and the second call frees its cached configuration.
// A later OpenPcm installs the handler again.
void AlsaShutdown() {
  snd_lib_error_set_handler(nullptr);
  snd_config_update_free_global();
}

int AlsaCapture::Open(const std::string& name, int sample_rate, std::unique_ptr<AlsaCapture>* out) {
  AlsaPcm* pcm = nullptr;
  const int rc = OpenPcm(name, SND_PCM_STREAM_CAPTURE, sample_rate, &pcm);
  if (rc == kOk) out->reset(new AlsaCapture(pcm));
  return rc;
}

AlsaCapture::AlsaCapture(AlsaPcm* pcm) : pcm_(pcm) {}

AlsaCapture::~AlsaCapture() { ClosePcm(pcm_); }

// Can be called again after Stop or after a failed read, since it clears failed_. *descriptor
// stays -1 when ALSA offers nothing to poll, and Start still succeeds; with several descriptors
// only the case where one is filled in counts, and the first is used.
int AlsaCapture::Start(int* descriptor) {
  *descriptor = -1;
  failed_ = false;
  // Whatever waited from before this recording is not its audio.
  snd_pcm_drop(pcm_->pcm);
  // A dropped stream has to be prepared before it can start.
  int rc = snd_pcm_prepare(pcm_->pcm);
  if (rc >= 0) rc = snd_pcm_start(pcm_->pcm);
  if (rc < 0) {
    Report("cannot start capture: %s", snd_strerror(rc));
    return kDeviceError;
  }
  pollfd fds[1];
  if (snd_pcm_poll_descriptors_count(pcm_->pcm) >= 1 && snd_pcm_poll_descriptors(pcm_->pcm, fds, 1) == 1) {
    *descriptor = fds[0].fd;
  }
  return kOk;
}

// The stream stays open for another Start.
void AlsaCapture::Stop() { snd_pcm_drop(pcm_->pcm); }

// True means that reading may go on, which includes a device that is still suspended.
bool AlsaCapture::Recover(long error) {
  int rc = 0;
  if (error == -EPIPE) {
    Trace("capture overrun");
    rc = snd_pcm_recover(pcm_->pcm, static_cast<int>(error), 1);
  } else {
    rc = Resume(pcm_->pcm);
    if (rc == -EAGAIN) return true;  // still suspended: next pass
  }
  // After an overrun snd_pcm_recover only prepares the stream, so capture has to be started again
  // here.
  if (rc >= 0) rc = snd_pcm_start(pcm_->pcm);
  return rc >= 0;
}

void AlsaCapture::Read(uint8_t* buffer, int max, int* got, int* flags) {
  *got = 0;
  *flags = 0;
  // Once capture has failed, each read reports the microphone as off until Start clears the mark.
  if (failed_) {
    *flags = kAudioFlagMicOff;
    return;
  }
  // Only whole samples are read: a max of 5 asks for 2 frames, and a negative max counts as 0.
  const snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(std::max(max, 0) / kSampleBytes);
  if (frames == 0) return;
  const snd_pcm_sframes_t n = snd_pcm_readi(pcm_->pcm, buffer, frames);
  if (n > 0) {
    *got = static_cast<int>(n) * kSampleBytes;
    // Tells the caller that frames are already waiting. An error from this call just leaves the
    // flag unset.
    if (snd_pcm_avail_update(pcm_->pcm) > 0) *flags = kAudioFlagMore;
    return;
  }
  if (n == 0 || n == -EAGAIN) return;
  // After a repair this read returns no bytes and no flags, and the next one picks up new audio.
  if ((n == -EPIPE || n == -ESTRPIPE) && Recover(n)) return;
  Report("capture failed: %s", snd_strerror(static_cast<int>(n)));
  failed_ = true;
  *flags = kAudioFlagMicOff;
}

int AlsaPlayback::Open(const std::string& name, int sample_rate, std::unique_ptr<AlsaPlayback>* out) {
  AlsaPcm* pcm = nullptr;
  const int rc = OpenPcm(name, SND_PCM_STREAM_PLAYBACK, sample_rate, &pcm);
  if (rc == kOk) out->reset(new AlsaPlayback(pcm));
  return rc;
}

AlsaPlayback::AlsaPlayback(AlsaPcm* pcm) : pcm_(pcm) {}

AlsaPlayback::~AlsaPlayback() { ClosePcm(pcm_); }

// Copies the bytes into the queue before sending, so the caller's buffer is free on return. If
// Pump fails, these bytes are discarded with the rest of the queue.
int AlsaPlayback::Put(const void* data, int count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  queue_.insert(queue_.end(), bytes, bytes + count);
  return Pump();
}

int AlsaPlayback::Pump() {
  // Bytes before queue_start_ have been taken by the device. With 5 bytes waiting, 2 frames are
  // offered and the odd byte stays until a later Put completes its sample.
  while (queue_.size() - queue_start_ >= kSampleBytes) {
    const snd_pcm_uframes_t frames = (queue_.size() - queue_start_) / kSampleBytes;
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_->pcm, queue_.data() + queue_start_, frames);
    if (n > 0) {
      queue_start_ += static_cast<size_t>(n) * kSampleBytes;
      wrote_ = true;
      continue;
    }
    // The device buffer is full. The remainder stays queued for the next Put or Playing, and the
    // result is still kOk.
    if (n == 0 || n == -EAGAIN) break;
    int rc = -1;
    // After an underrun the stream is prepared again and the loop retries the same bytes, since
    // queue_start_ hasn't moved.
    if (n == -EPIPE) rc = snd_pcm_recover(pcm_->pcm, static_cast<int>(n), 1);
    if (n == -ESTRPIPE) {
      rc = Resume(pcm_->pcm);
      if (rc == -EAGAIN) break;
    }
    if (rc < 0) {
      Report("playback failed: %s", snd_strerror(static_cast<int>(n)));
      // The waiting audio is thrown away, so a later call doesn't retry it.
      queue_.clear();
      queue_start_ = 0;
      return kDeviceError;
    }
  }
  // Keep the queue from creeping: drop what the device has taken.
  if (queue_start_ > 0 && queue_start_ * 2 >= queue_.size()) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_start_));
    queue_start_ = 0;
  }
  return kOk;
}

// Also moves queued audio along, so polling it keeps a long sound going after the last Put.
bool AlsaPlayback::Playing() {
  if (Pump() != kOk) return false;
  if (queue_.size() - queue_start_ >= kSampleBytes) return true;
  snd_pcm_t* pcm = pcm_->pcm;
  // Less than the start threshold never starts by itself.
  if (wrote_ && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
  if (snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) return false;
  snd_pcm_sframes_t delay = 0;
  // A positive delay means that frames already handed over are still to be heard.
  return snd_pcm_delay(pcm, &delay) == 0 && delay > 0;
}

}  // namespace audlinux

#else  // no ALSA in this build

namespace audlinux {

struct AlsaPcm {};

bool AlsaBuiltIn() { return false; }
void AlsaShutdown() {}

// Leaves the output pointer untouched, so no AlsaCapture comes from here in this build.
int AlsaCapture::Open(const std::string& name, int, std::unique_ptr<AlsaCapture>*) {
  Report("cannot open ALSA device '%s': this library was built without ALSA", name.c_str());
  return kNoAlsa;
}
AlsaCapture::AlsaCapture(AlsaPcm* pcm) : pcm_(pcm) {}
AlsaCapture::~AlsaCapture() = default;
int AlsaCapture::Start(int* descriptor) {
  *descriptor = -1;
  return kNoAlsa;
}
void AlsaCapture::Stop() {}
bool AlsaCapture::Recover(long) { return false; }
void AlsaCapture::Read(uint8_t*, int, int* got, int* flags) {
  *got = 0;
  *flags = kAudioFlagMicOff;
}

int AlsaPlayback::Open(const std::string&, int, std::unique_ptr<AlsaPlayback>*) { return kNoAlsa; }
AlsaPlayback::AlsaPlayback(AlsaPcm* pcm) : pcm_(pcm) {}
AlsaPlayback::~AlsaPlayback() = default;
int AlsaPlayback::Put(const void*, int) { return kNoAlsa; }
bool AlsaPlayback::Playing() { return false; }
int AlsaPlayback::Pump() { return kNoAlsa; }

}  // namespace audlinux

#endif

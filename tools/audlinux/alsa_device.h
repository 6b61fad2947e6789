#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ALSA capture and playback of 16-bit mono audio, non-blocking. Without
// ALSA support in the build every Open answers kNoAlsa.
namespace audlinux {

struct AlsaPcm;  // the device handle, opaque here

bool AlsaBuiltIn();
// Frees what ALSA keeps for the process (its configuration, the error
// handler); called when the library is destroyed.
void AlsaShutdown();

class AlsaCapture {
 public:
  // Codes of audlinux.h.
  static int Open(const std::string& name, int sample_rate, std::unique_ptr<AlsaCapture>* out);
  ~AlsaCapture();
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  // Starts capturing afresh; descriptor: one to poll, or -1.
  int Start(int* descriptor);
  void Stop();
  // At most max bytes of whole samples; flags as AudioGetPCM.
  void Read(uint8_t* buffer, int max, int* got, int* flags);

 private:
  explicit AlsaCapture(AlsaPcm* pcm);
  // A stalled stream made ready again; false on a device error.
  bool Recover(long error);

  AlsaPcm* pcm_;
  bool failed_ = false;
};

class AlsaPlayback {
 public:
  static int Open(const std::string& name, int sample_rate, std::unique_ptr<AlsaPlayback>* out);
  ~AlsaPlayback();  // stops at once
  AlsaPlayback(const AlsaPlayback&) = delete;
  AlsaPlayback& operator=(const AlsaPlayback&) = delete;

  // Queues bytes and hands the device what it takes now.
  int Put(const void* data, int count);
  // After the last Put: true while queued audio still plays.
  bool Playing();

 private:
  explicit AlsaPlayback(AlsaPcm* pcm);
  int Pump();

  AlsaPcm* pcm_;
  std::vector<uint8_t> queue_;
  size_t queue_start_ = 0;
  bool wrote_ = false;
};

}  // namespace audlinux

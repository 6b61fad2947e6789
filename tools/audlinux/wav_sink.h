#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Playback into a 16-bit mono PCM WAV: written to a temporary file beside
// the path, whose header sizes are fixed and which is renamed over the path
// when playback finishes. Never a half-written file at the path.
namespace audlinux {

class WavSink {
 public:
  WavSink(std::string path, int sample_rate);
  ~WavSink();  // abandons an unfinished file
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  // Codes of audlinux.h.
  int Start();
  // Bytes of samples; an odd byte waits for its partner.
  int Put(const void* data, int count);
  int Finish();

 private:
  int Append(const uint8_t* bytes, size_t count);
  void Abandon();

  std::string path_;
  std::string temp_path_;
  int sample_rate_;
  int fd_ = -1;
  uint64_t data_bytes_ = 0;
  bool has_odd_byte_ = false;
  uint8_t odd_byte_ = 0;
};

}  // namespace audlinux

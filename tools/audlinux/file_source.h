#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Recorded input from a regular file: the samples of a 16-bit mono PCM WAV,
// or a headerless run of float32 vectors. Reads never block.
namespace audlinux {

struct InputFormat {
  bool wav = true;          // pcm: a WAV at sample_rate; otherwise raw vectors
  int sample_rate = 0;
  int unit_bytes = 2;       // one sample or one vector
  int bytes_per_second = 0; // the pace of "realtime"
};

class FileSource {
 public:
  // A code of audlinux.h; on failure why says what was wrong.
  static int Open(const std::string& path, const InputFormat& format, bool realtime,
                  std::unique_ptr<FileSource>* out, std::string* why);
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Back to the start of the input; now_ms starts the realtime clock.
  void Start(uint32_t now_ms);
  // At most max bytes of whole units into buffer; flags as AudioGetPCM.
  void Deliver(uint8_t* buffer, int max, uint32_t now_ms, int* got, int* flags);
  // The first ms of input were heard over a prompt: deliveries of it carry
  // the in-prompt flag and none reaches past its end.
  void SetPrompt(int ms) {
    prompt_bytes_ = static_cast<uint64_t>(ms) * static_cast<uint64_t>(format_.bytes_per_second) / 1000;
  }

  // After its last byte the input goes on with silence (zero units), no
  // faster than the clock, and never ends: as a microphone left on.
  void SetThenSilence(bool on) { then_silence_ = on; }

  uint64_t data_bytes() const { return length_; }

 private:
  FileSource(int fd, const InputFormat& format, bool realtime, uint64_t offset, uint64_t length);
  // Bytes that may go now: what is left, within the realtime budget.
  uint64_t Ready(uint32_t now_ms) const;

  int fd_;
  InputFormat format_;
  bool realtime_;
  uint64_t offset_;  // of the data in the file
  uint64_t length_;  // whole units
  uint64_t position_ = 0;
  uint32_t start_ms_ = 0;
  bool failed_ = false;
  uint64_t prompt_bytes_ = 0;
  bool then_silence_ = false;
  // Without realtime the file goes at once; the silence after it is paced
  // from the moment its last byte went.
  bool file_done_ = false;
  uint32_t file_done_ms_ = 0;
};

}  // namespace audlinux

#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/audio_library.h"
#include "audlinux.h"
#include "lib_trace.h"
#include "wav_reader.h"

namespace audlinux {
namespace {

// Enough for any header a writer puts before the samples.
constexpr uint64_t kHeaderReadBytes = 256 * 1024;
// What is read first: the usual header whole. The engine switches inputs
// often; reading up to the whole bound each time (most of a short file)
// put a large, short-lived block on its heap per switch, which fragmented
// it and made a long-running engine grow.
constexpr uint64_t kHeaderFirstBytes = 4 * 1024;

// Whole bytes read at offset, or -1 with errno.
ssize_t ReadAt(int fd, uint8_t* into, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// What keeps a WAV from being read as 16-bit mono PCM at rate; empty when
// nothing does.
std::string Mismatch(const WavInfo& info, int rate) {
  std::string why;
  auto add = [&why](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
  if (info.format_tag != kWavFormatPcm)
    add("format tag " + std::to_string(info.format_tag) + ", not PCM (1)");
  if (info.rate != static_cast<uint32_t>(rate))
    add("its rate is " + std::to_string(info.rate) + " Hz, the front end's " +
        std::to_string(rate) + " Hz");
  if (info.channels != 1) add(std::to_string(info.channels) + " channels, not mono");
  if (info.bits != 16) add(std::to_string(info.bits) + "-bit samples, not 16-bit");
  if (why.empty() && info.block_align != 2)
    add("block align " + std::to_string(info.block_align) + ", not 2");
  return why;
}

}  // namespace

int FileSource::Open(const std::string& path, const InputFormat& format, bool realtime,
                     std::unique_ptr<FileSource>* out, std::string* why) {
  // Non-blocking: opening a FIFO must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = std::strerror(errno);
    return kOpenFailed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "not a regular file";
    return kOpenFailed;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t offset = 0;
  uint64_t length = size;
  if (format.wav) {
    // The first bytes, and up to the bound only when a chunk before the
    // samples runs past them.
    std::vector<uint8_t> head;
    WavInfo info;
    WavError error = ReadWav(head, size, &info);  // what an empty file gives
    for (uint64_t want : {kHeaderFirstBytes, kHeaderReadBytes}) {
      want = std::min(size, want);
      if (want <= head.size()) break;
      head.resize(static_cast<size_t>(want));
      const ssize_t n = ReadAt(fd, head.data(), head.size(), 0);
      if (n < 0) {
        close(fd);
        *why = std::strerror(errno);
        return kOpenFailed;
      }
      head.resize(static_cast<size_t>(n));
      error = ReadWav(head, size, &info);
      if (error != WavError::kTruncated) break;
    }
    if (error != WavError::kNone) {
      close(fd);
      *why = WavErrorText(error);
      return kBadInput;
    }
    if (std::string mismatch = Mismatch(info, format.sample_rate); !mismatch.empty()) {
      close(fd);
      *why = mismatch;
      return kBadInput;
    }
    offset = info.data_offset;
    length = info.data_length;
  }
  const uint64_t unit = static_cast<uint64_t>(format.unit_bytes);
  out->reset(new FileSource(fd, format, realtime, offset, length / unit * unit));
  return kOk;
}

FileSource::FileSource(int fd, const InputFormat& format, bool realtime, uint64_t offset,
                       uint64_t length)
    : fd_(fd), format_(format), realtime_(realtime), offset_(offset), length_(length) {}

FileSource::~FileSource() { close(fd_); }

void FileSource::Start(uint32_t now_ms) {
  position_ = 0;
  start_ms_ = now_ms;
  failed_ = false;
  file_done_ = false;
  file_done_ms_ = 0;
}

namespace {

// Bytes the clock allows since from_ms at bytes_per_second.
uint64_t PacedBytes(uint32_t from_ms, uint32_t now_ms, int bytes_per_second) {
  // The clock wraps: a difference of 32-bit times is the elapsed time.
  const int32_t elapsed = static_cast<int32_t>(now_ms - from_ms);
  if (elapsed <= 0) return 0;
  return static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(bytes_per_second) / 1000;
}

}  // namespace

uint64_t FileSource::Ready(uint32_t now_ms) const {
  const uint64_t left = position_ < length_ ? length_ - position_ : 0;
  if (!realtime_) {
    if (!then_silence_ || position_ < length_) return left;
    // The file's end is only being reached: the silence starts after it.
    if (!file_done_) return 0;
    const uint64_t allowed = PacedBytes(file_done_ms_, now_ms, format_.bytes_per_second);
    const uint64_t silent = position_ - length_;
    return allowed > silent ? allowed - silent : 0;
  }
  const uint64_t allowed = PacedBytes(start_ms_, now_ms, format_.bytes_per_second);
  const uint64_t due = allowed > position_ ? allowed - position_ : 0;
  return then_silence_ ? due : std::min(left, due);
}

void FileSource::Deliver(uint8_t* buffer, int max, uint32_t now_ms, int* got, int* flags) {
  *got = 0;
  *flags = 0;
  if (failed_) {
    *flags = kAudioFlagMicOff;
    return;
  }
  const uint64_t unit = static_cast<uint64_t>(format_.unit_bytes);
  const uint64_t ready = Ready(now_ms);
  uint64_t take = std::min<uint64_t>(ready, static_cast<uint64_t>(std::max(max, 0))) / unit * unit;
  // A delivery ends where the prompt stops, so that the flag tells exactly
  // which input was heard over it.
  const bool in_prompt = take > 0 && position_ < prompt_bytes_;
  if (in_prompt) take = std::min(take, (prompt_bytes_ - position_ + unit - 1) / unit * unit);
  if (take > 0) {
    const uint64_t from_file = position_ < length_ ? std::min(take, length_ - position_) : 0;
    const ssize_t n = from_file > 0 ? ReadAt(fd_, buffer, from_file, offset_ + position_) : 0;
    if (n < 0 || static_cast<uint64_t>(n) < from_file) {
      // Shrunk or unreadable under us: the input ends here.
      Report("input read failed at byte %llu: %s", static_cast<unsigned long long>(position_),
            n < 0 ? std::strerror(errno) : "file shrank");
      failed_ = true;
      *flags = kAudioFlagMicOff;
      return;
    }
    std::memset(buffer + from_file, 0, take - from_file);
    position_ += take;
    *got = static_cast<int>(take);
  }
  if (then_silence_ && !file_done_ && position_ >= length_) {
    file_done_ = true;
    file_done_ms_ = now_ms;
  }
  if (!then_silence_ && length_ - position_ < unit) {
    *flags = kAudioFlagMicOff;
  } else if (take > 0 && ready - take >= unit) {
    *flags = kAudioFlagMore;
  }
  if (in_prompt) *flags |= kAudioFlagInPrompt;
}

}  // namespace audlinux

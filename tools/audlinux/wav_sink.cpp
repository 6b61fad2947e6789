/*
 * Writes samples to a temporary WAV and moves it into place when complete. Start opens the file
 * with an empty header, Put appends whole samples through Append, and Finish rewrites the header
 * with the real length before the rename. An fd_ below zero means no file is open: Put and Finish
 * then return kWrongState. A failed write abandons the file, so only a new Start can go on.
 */
#include "wav_sink.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audlinux.h"
#include "lib_trace.h"

namespace audlinux {
namespace {

constexpr int kHeaderBytes = 44;
// The data a 32-bit RIFF size can still describe.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8) - 1;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

std::array<uint8_t, kHeaderBytes> Header(uint32_t rate, uint32_t data_bytes) {
  std::array<uint8_t, kHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out its own 8 leading bytes: 100 bytes of data give 136.
  Put32(h.data() + 4, data_bytes + kHeaderBytes - 8);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  Put32(h.data() + 16, 16);
  Put16(h.data() + 20, 1);  // PCM
  Put16(h.data() + 22, 1);  // mono
  Put32(h.data() + 24, rate);
  Put32(h.data() + 28, rate * 2);
  Put16(h.data() + 32, 2);
  Put16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  Put32(h.data() + 40, data_bytes);
  return h;
}

// pwrite may take only part of the data, so the rest is offered again. A result of zero counts as
// failure, or the loop might never end.
bool WriteAllAt(int fd, const uint8_t* data, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t n = pwrite(fd, data, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

WavSink::WavSink(std::string path, int sample_rate) : path_(std::move(path)), sample_rate_(sample_rate) {}

WavSink::~WavSink() { Abandon(); }

int WavSink::Start() {
  Abandon();
  // The same directory keeps the later rename within one file system; mkostemp replaces the X's in
  // place.
  temp_path_ = path_ + ".XXXXXX";
  fd_ = mkostemp(temp_path_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    Report("cannot create a file beside '%s': %s", path_.c_str(), std::strerror(errno));
    temp_path_.clear();
    return kOpenFailed;
  }
  data_bytes_ = 0;
  has_odd_byte_ = false;
  const auto header = Header(static_cast<uint32_t>(sample_rate_), 0);
  // mkostemp gives the owner alone access, hence the fchmod. The header written now holds the
  // first 44 bytes until Finish knows the length.
  if (fchmod(fd_, 0644) != 0 || !WriteAllAt(fd_, header.data(), header.size(), 0)) {
    Report("cannot write '%s': %s", temp_path_.c_str(), std::strerror(errno));
    Abandon();
    return kWriteFailed;
  }
  return kOk;
}

int WavSink::Put(const void* data, int count) {
  if (fd_ < 0) return kWrongState;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(count);
  // After a Put of 3 bytes one is held; the next Put joins it with its first byte and writes that
  // pair before the rest.
  if (has_odd_byte_ && left > 0) {
    const uint8_t pair[2] = {odd_byte_, bytes[0]};
    has_odd_byte_ = false;
    ++bytes;
    --left;
    const int rc = Append(pair, 2);
    if (rc != kOk) return rc;
  }
  if (left % 2 == 1) {
    odd_byte_ = bytes[left - 1];
    has_odd_byte_ = true;
    --left;
  }
  return Append(bytes, left);
}

int WavSink::Append(const uint8_t* bytes, size_t count) {
  // Past what the header can describe the output is dropped.
  if (count > kMaxDataBytes - data_bytes_) count = kMaxDataBytes - data_bytes_;
  if (count > 0 && !WriteAllAt(fd_, bytes, count, static_cast<off_t>(kHeaderBytes + data_bytes_))) {
    Report("cannot write '%s': %s", temp_path_.c_str(), std::strerror(errno));
    Abandon();
    return kWriteFailed;
  }
  data_bytes_ += count;
  return kOk;
}

int WavSink::Finish() {
  if (fd_ < 0) return kWrongState;
  const auto header = Header(static_cast<uint32_t>(sample_rate_), static_cast<uint32_t>(data_bytes_));
  // Synced before the rename, so that the final name does not appear ahead of its contents. An odd
  // byte still held is not written.
  if (!WriteAllAt(fd_, header.data(), header.size(), 0) || fsync(fd_) != 0) {
    Report("cannot write '%s': %s", temp_path_.c_str(), std::strerror(errno));
    Abandon();
    return kWriteFailed;
  }
  close(fd_);
  // Cleared at once, so a later Abandon cannot close a descriptor number that was reused.
  fd_ = -1;
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    Report("cannot rename '%s' to '%s': %s", temp_path_.c_str(), path_.c_str(), std::strerror(errno));
    unlink(temp_path_.c_str());
    temp_path_.clear();
    return kWriteFailed;
  }
  Trace("wrote '%s' (%llu bytes of samples)", path_.c_str(), static_cast<unsigned long long>(data_bytes_));
  temp_path_.clear();
  return kOk;
}

// Can be called in any state, also twice: both members are reset after use.
void WavSink::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

}  // namespace audlinux

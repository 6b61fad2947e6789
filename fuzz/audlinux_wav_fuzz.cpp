// WAV reader fuzz target: arbitrary bytes as a whole file and as the prefix
// of a longer one. The reader either refuses or reports data that lies
// within the file; it never reads outside the bytes it is given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audlinux/wav_reader.h"
#include "fuzz_util.h"

namespace {

void CheckRead(std::span<const uint8_t> head, uint64_t file_size) {
  audlinux::WavInfo info;
  if (audlinux::ReadWav(head, file_size, &info) != audlinux::WavError::kNone) return;
  fuzz_util::Check(info.data_offset >= 20);
  fuzz_util::Check(info.data_offset <= file_size);
  fuzz_util::Check(info.data_length <= file_size - info.data_offset);
  fuzz_util::Check(info.format_tag != audlinux::kWavFormatExtensible);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly size bytes, so any overread is outside the allocation.
  const std::vector<uint8_t> bytes(data, data + size);
  const std::span<const uint8_t> all(bytes.data(), bytes.size());
  CheckRead(all, size);
  // Only the first half in memory, the file twice as long.
  CheckRead(all.first(size / 2), size);
  CheckRead(all, uint64_t{size} * 2 + 1);
  return 0;
}

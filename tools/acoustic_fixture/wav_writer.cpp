#include "acoustic_fixture/wav_writer.h"

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {

std::string WavBytes(const std::vector<int16_t>& samples, int32_t rate) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(kWavHeaderBytes + data);
  out += "RIFF";
  AppendLe32(&out, 36 + data);
  out += "WAVE";
  out += "fmt ";
  AppendLe32(&out, 16);
  AppendLe16(&out, 1);  // PCM
  AppendLe16(&out, 1);  // mono
  AppendLe32(&out, static_cast<uint32_t>(rate));
  AppendLe32(&out, static_cast<uint32_t>(rate) * 2);  // bytes per second
  AppendLe16(&out, 2);                                // bytes per frame
  AppendLe16(&out, 16);                               // bits per sample
  out += "data";
  AppendLe32(&out, data);
  for (int16_t s : samples) AppendLe16(&out, static_cast<uint16_t>(s));
  return out;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int32_t rate) {
  return WriteFileAtomic(path, WavBytes(samples, rate));
}

}  // namespace acoustic_fixture

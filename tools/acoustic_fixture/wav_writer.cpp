/*
 * Turns mono 16-bit samples into a complete WAVE image in memory and reads such files back.
 * Writing builds all the bytes first and then hands them to the atomic file writer. Reading loads
 * the whole file and walks its chunks until the sample data. The reader fills its outputs as it
 * goes, so they are meaningful only when it returns true.
 */
#include "acoustic_fixture/wav_writer.h"

#include <fstream>
#include <iterator>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {

std::string WavBytes(const std::vector<int16_t>& samples, int32_t rate) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(kWavHeaderBytes + data);
  out += "RIFF";
  // The RIFF size leaves out its own 8-byte prefix: 44 - 8 = 36. For 100 samples data is 200, this
  // field 236 and the file 244 bytes.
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

bool ReadWav(const std::string& path, std::vector<int16_t>* samples, int32_t* rate) {
  // A file that cannot be opened reads as empty and fails the length test below.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each byte passes through uint8_t because a negative char would sign-extend and set the higher
  // bits.
  auto u32 = [&](std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  auto u16 = [&](std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return false;
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    // Compared with what remains, so that no sum can overflow; the loop condition ensures body is
    // within the file.
    if (size > bytes.size() - body) return false;
    if (id == "fmt ") {
      // The reads below reach up to byte 15 of the chunk.
      if (size < 16) return false;
      // An unsuitable format is refused only once the data chunk is met.
      format_ok = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
      *rate = static_cast<int32_t>(u32(body + 4));
    } else if (id == "data") {
      if (!format_ok) return false;
      // An odd last byte is dropped: 5 bytes give 2 samples.
      samples->resize(size / 2);
      for (std::size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<int16_t>(u16(body + 2 * i));
      return true;
    }
    // Chunks are padded to even length, so one of 5 bytes takes up 6. Unknown chunks are skipped
    // this way too.
    at = body + size + (size & 1);
  }
  return false;
}

}  // namespace acoustic_fixture

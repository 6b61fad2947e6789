// Codebook loader fuzz target: arbitrary bytes as the cepstrum codec's
// table file. The loader either refuses them or gives a codec that codes
// a small buffer and decodes it within its arrays.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/vkl_compress.h"
#include "fuzz_util.h"

namespace {

const std::string& Path() {
  static const std::string path = fuzz_util::ScratchDirectory("/tmp/codebook_fuzz.XXXXXX") + "/comp_tbl.vqf";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_util::Check(fuzz_util::WriteAll(Path(), data, size));
  for (const int d : {13, 24}) {
    VKLCompress codec;
    if (codec.Init(d, 0, Path().c_str()) != 0) return 0;
    constexpr int kFrames = 40;
    std::vector<float> ceps(static_cast<size_t>(kFrames) * d);
    std::vector<float> pitch(kFrames);
    for (size_t i = 0; i < ceps.size(); ++i) ceps[i] = static_cast<float>((i * 7919) % 4001) - 2000.0f;
    for (size_t i = 0; i < pitch.size(); ++i) pitch[i] = (i % 5 == 0) ? 0.0f : 20.0f + static_cast<float>(i * 3);
    std::vector<unsigned char> out(static_cast<size_t>(VKLCompress::BufferBytes(d, 36, kFrames)));
    const int bytes = codec.CompressCepsAndPitchBuffer(ceps.data(), pitch.data(), out.data(), 36, kFrames);
    fuzz_util::Check(bytes == static_cast<int>(out.size()));
    fuzz_util::Check(codec.DecompressCepsAndPitchBuffer(ceps.data(), pitch.data(), out.data(), out.size(), 36,
                                                        kFrames) == 0);
  }
  return 0;
}

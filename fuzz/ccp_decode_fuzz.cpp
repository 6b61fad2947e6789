// Compressed cepstra reader fuzz target: arbitrary bytes as a ccp file
// (speech-data archives bring such files back), decoded by a CprCep set up
// with compression on and the generated codebook. It either refuses the
// file or hands over exactly the frames it claims.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "acoustic_fixture/codebook_file.h"
#include "audio/cpr_cep.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "fuzz_util.h"
#include "server/session.h"

namespace {

Morvind g_log_holder;

struct Setup {
  std::string dir = fuzz_util::ScratchDirectory("/tmp/ccp_decode_fuzz.XXXXXX");
  Session session;
  Resolve resolve{"acoustic", 2, 0};
  CprCep narrow;  // dimension 13, pitch smoothed into the vectors
  CprCep plain;   // dimension 24, pitch left alone

  Setup() {
    const std::string table = acoustic_fixture::CodebookBytes();
    fuzz_util::Check(fuzz_util::WriteAll(dir + "/comp_tbl.vqf", table.data(), table.size()));
    const std::string ini = "Parameters:\n\tAudio_Compress_VKL_law\t= 1\n";
    fuzz_util::Check(fuzz_util::WriteAll(dir + "/acoustic.ini", ini.data(), ini.size()));
    fuzz_util::Check(resolve.open((dir + "/acoustic.ini").c_str(), kStanzaReadOnly) == 0);
    session.setResolve(&resolve);
    setSessionState(&session);
    sysvset(SPCH_BIN, dir.c_str());
    narrow.Set(11025, 13, nullptr, 12);
    plain.Set(11025, 24, nullptr, -1);
    fuzz_util::Check(narrow.Initialize(11025) == 0);
    fuzz_util::Check(plain.Initialize(11025) == 0);
    setSessionState(nullptr);
  }
};

Setup& State() {
  static Setup* setup = new Setup();
  return *setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = State();
  const std::string path = s.dir + "/f.ccp";
  fuzz_util::Check(fuzz_util::WriteAll(path, data, size));
  for (CprCep* cc : {&s.narrow, &s.plain}) {
    float* ceps = nullptr;
    float* pitch = nullptr;
    const int frames = cc->Decompress_CepsAndPitch(path.c_str(), &ceps, &pitch);
    fuzz_util::Check(frames == -1 ? ceps == nullptr && pitch == nullptr : frames >= 0);
    std::unique_ptr<float[]> own_ceps(ceps);
    std::unique_ptr<float[]> own_pitch(pitch);
    // Bounded by the data: a frame needs at least 45 bits.
    fuzz_util::Check(frames <= static_cast<int>(size));
  }
  return 0;
}

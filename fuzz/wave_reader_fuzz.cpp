// WAVE reader fuzz target: arbitrary bytes as a stored speech file, read
// through the header reader and every tail reader. Each either fails
// cleanly or answers within the file; none allocates beyond what the file
// can hold.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/pap_wave.h"
#include "foundation/morvind.h"
#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

const std::string& Path() {
  static const std::string path = fuzz_util::ScratchDirectory("/tmp/wave_reader_fuzz.XXXXXX") + "/f.wav";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_util::Check(fuzz_util::WriteAll(Path(), data, size));
  const int fd = open(Path().c_str(), O_RDONLY | O_CLOEXEC);
  fuzz_util::Check(fd >= 0);
  PAP_Wave wave;
  int tail = 0;
  unsigned short align = 0;
  double rate = 0;
  int bits = 0;
  int extra = 0;
  const int kind = wave.Read_Header_Wave(fd, &tail, 1, &align, &rate, &bits, &extra);
  const int coded = kind == PAP_Wave::kMuLaw ? 256 : 512;
  const int pcm = kind == PAP_Wave::kMuLaw ? 512 : 2034;
  int sp = 0, ep = 0, ss = 0, es = 0;
  for (const int start : {0, 3, 40}) {
    wave.Read_Tail_Wave(fd, tail, bits, 110, coded, pcm, start, start + 25, &sp, &ep, &ss, &es);
  }
  BlkInfo* head = nullptr;
  if (wave.Read_Tail_Wave(fd, tail, align, 110, &head) == 0) {
    BlkInfo* record = nullptr;
    for (const int frame : {0, 7, 100000}) wave.Csec_To_Previous_Silence(frame, &record);
  }
  while (head != nullptr) {
    BlkInfo* next = head->next;
    delete head;
    head = next;
  }
  int s = 0, e = 0;
  wave.VKL_Read_Tail_Wave(fd, tail, 2, 30, &s, &e);
  wave.VKL_Read_Tail_Wave(fd, tail, 0, 1 << 30, &s, &e);
  close(fd);
  return 0;
}

// Playback fuzz target: arbitrary bytes as a stored speech file of any kind
// (the engine's 16-bit file, mu-law or ADPCM WAVE, compressed cepstra),
// opened for playback, written out as samples and played through a fake
// audio library. The first input byte picks the frame range and the
// library's byte order; the file kind comes from the bytes themselves.
// Every size taken from the file must stay within what the file holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "acoustic_fixture/codebook_file.h"
#include "audio/pap_direct.h"
#include "audio/pap_out.h"
#include "foundation/morvind.h"
#include "foundation/sysvars.h"
#include "frontend/sig_pro.h"
#include "fuzz_util.h"
#include "server/session.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

constexpr int kPacketBytes = 512;
constexpr int kHeaderBytes = 26;

// A front end that answers its rate and frame shift, as a live one does,
// and a small resynthesis FFT so that cepstra inputs run quickly.
class FuzzFrontEnd : public SigPro {
 public:
  FuzzFrontEnd() {
    sample_rate = 11025;
    samples_per_frame = 110;
  }
  void Query_fft_size(int* size) override { *size = 128; }
  void Query_window_size(int* size) override { *size = 128; }
  void Query_nfilters(int* filters) override { *filters = 12; }
};

// What the fake library was handed during one input.
struct Library {
  bool started = false;
  long long puts = 0;
  int bad_puts = 0;
};
Library g_library;
int g_expected_put = 0;

extern "C" int FuzzStartPlayback() {
  g_library.started = true;
  return 0;
}
extern "C" int FuzzPutPCM(const void* buffer, int count) {
  if (buffer == nullptr || count < 0 || count % (kPacketBytes + kHeaderBytes) != 0 ||
      count > g_expected_put)
    ++g_library.bad_puts;
  if (count > 0) ++g_library.puts;
  return 0;  // drained at once
}
extern "C" int FuzzStopPlayback(int) { return 0; }

struct Setup {
  std::string dir = fuzz_util::ScratchDirectory("/tmp/pap_out_fuzz.XXXXXX");
  std::string path = dir + "/f.pcm";
  Session session;
  FuzzFrontEnd front_end;
  AudioEntries table;
  int sink = -1;

  Setup() {
    const std::string codebook = acoustic_fixture::CodebookBytes();
    Check(fuzz_util::WriteAll(dir + "/comp_tbl.vqf", codebook.data(), codebook.size()));
    sysvset(SPCH_BIN, dir.c_str());
    session.setLabel_Source(&front_end);
    setSessionState(&session);
    table.AudioStartPlayback = &FuzzStartPlayback;
    table.AudioPutPCM = &FuzzPutPCM;
    table.AudioStopPlayback = &FuzzStopPlayback;
    sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Check(sink >= 0);
  }
};

Setup* g_setup = nullptr;

// The range checks that hold after a successful Play_Init.
void CheckPrepared(const PAP_Out& p, size_t file_bytes) {
  Check(p.fd >= 0);
  Check(p.coded_block_bytes >= 1 && p.decoded_block_bytes >= 1);
  Check(p.coded.size() >= static_cast<size_t>(p.coded_block_bytes));
  Check(p.decoded.size() >= static_cast<size_t>(p.decoded_block_bytes));
  Check(p.coded_bytes_left >= 0 && static_cast<size_t>(p.coded_bytes_left) <= file_bytes);
  Check(p.start_skip >= 0 && p.start_skip <= p.decoded_block_bytes);
  Check(p.end_skip >= 0 && p.end_skip <= p.decoded_block_bytes);
  // No more packets than the blocks the file holds can decode to.
  const long long blocks = static_cast<long long>(p.coded_bytes_left) / p.coded_block_bytes;
  const long long most = blocks * p.decoded_block_bytes;
  Check(p.packets_left >= 0 &&
        static_cast<long long>(p.packets_left) * p.packet_data_bytes < most + p.packet_data_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_setup = new Setup();  // lives for the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 14)) return 0;
  Setup& s = *g_setup;
  const uint8_t choice = data[0];
  const size_t file_bytes = size - 1;
  Check(fuzz_util::WriteAll(s.path, data + 1, file_bytes));
  // 0x80 clear: the whole file; otherwise a range of frames.
  int first = 0, last = 0;
  if (choice & 0x80) {
    first = (choice & 0x0f) * 4;
    last = first + ((choice >> 4) & 0x3) * 24 + 1;
  }
  const int order = choice & 0x40 ? 1 : 2;

  PAP_Out p;
  Check(p.Initialize(&s.table, kPacketBytes, kHeaderBytes, 2, order, PAP_Direct::kLawLinear, 0,
                     0) == 0);
  g_expected_put = p.packets_in_ring * p.packet_size;

  const int prepared = p.Play_Init(s.path.c_str(), first, last);
  Check(prepared == 0 || prepared == -1);
  int packets = 0;
  if (prepared == 0) {
    CheckPrepared(p, file_bytes);
    packets = p.packets_left;
    p.CloseFile();
  } else {
    Check(p.fd == -1);
  }

  // The same range written out: at most its packets' worth of samples.
  const int written = p.Write_Wave(s.sink, s.path.c_str(), first, last);
  Check(p.fd == -1);
  Check(written == -1 || (prepared == 0 && written >= 0 &&
                          static_cast<long long>(written) <=
                              static_cast<long long>(packets) * kPacketBytes));

  // And played in paced steps: each step puts whole packets from the ring.
  g_library = Library{};
  int rc = p.Play_Range("fuzz", s.path.c_str(), "", PAP_Out::kUtteranceMode, 1, first, last);
  Check(rc == 0 || rc == -1);
  Check(rc != 0 || (prepared == 0 && g_library.started));
  int steps = 0;
  while (rc == 0) {
    rc = p.Play_Range(nullptr, nullptr, nullptr, 0, 0, 0, 0);
    Check(++steps <= packets + 2);
  }
  Check(rc == 1 || rc == -1);
  Check(g_library.bad_puts == 0);
  Check(g_library.puts <= packets);
  Check(p.fd == -1);
  Check(p.Terminate() == 0);
  return 0;
}

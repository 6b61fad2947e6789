/*
 * Works out the sizes that playback runs on and keeps its clock. Initialize turns the library's
 * packet layout and the front end's settings into a ring of packets and a number of packets per
 * step, which later filling relies on. Times come from an installed clock or, when there is none,
 * from GetCurrentTime.
 */
#include "audio/pap_out.h"

#include "audio/pap_direct.h"
#include "foundation/sysvars.h"
#include "frontend/sig_pro.h"
#include "server/client_time.h"
#include "server/session.h"

namespace {
PlaybackClock g_clock = nullptr;
// The ring holds about this many bytes of packet data.
constexpr int kRingSpanBytes = 30000;
}  // namespace

void SetPlaybackClock(PlaybackClock clock) { g_clock = clock; }

uint32_t PlaybackNow() { return g_clock != nullptr ? g_clock() : GetCurrentTime(); }

PAP_Out::PAP_Out() {}

PAP_Out::~PAP_Out() { CloseFile(); }

int PAP_Out::Initialize(const AudioEntries* table, int packet_bytes, int header, int sample_bytes,
                        int byte_order, int storage_law, int block_in, int block_out) {
  Morvind::Sequence(Trace, 3, "PAP_Out Initialize");
  entries = table;
  // The fallbacks keep both sizes above zero, because they are used as divisors below.
  packet_data_bytes = packet_bytes > 0 ? packet_bytes : 1;
  packet_header_bytes = header > 0 ? header : 0;
  bytes_per_sample = sample_bytes > 0 ? sample_bytes : 2;
  library_byte_order = byte_order;
  law = storage_law;
  block_in_bytes = block_in;
  block_out_bytes = block_out;
  // The extra packet guarantees at least one even when a packet exceeds the span. With 4000 data
  // bytes, 30000 / 4000 + 1 gives 8 packets.
  packets_in_ring = kRingSpanBytes / packet_data_bytes + 1;
  packet_size = packet_data_bytes + packet_header_bytes;
  ring_bytes = packets_in_ring * packet_size;
  ring.assign(static_cast<std::size_t>(ring_bytes), 0);

  const char* bin = sysvget(SPCH_BIN);
  codebook_path = bin != nullptr ? bin : "";
  // The empty test must come first, as back() needs a character to look at.
  if (codebook_path.empty() || codebook_path.back() != '/') codebook_path += '/';
  codebook_path += "comp_tbl.vqf";

  // A front end that does not keep a setting answers -1: the default stays.
  if (SigPro* fe = FrontEndOf(sessionState())) {
    auto take = [](int value, int* field) {
      if (value > 0) *field = value;
    };
    // The value returns to -1 before each query, so one that writes nothing cannot pass the
    // previous answer to the next field.
    int value = -1;
    fe->Query_fft_size(&value);
    take(value, &fft_size);
    value = -1;
    fe->Query_window_size(&value);
    take(value, &window_size);
    value = -1;
    fe->Query_samples_per_frame(&value);
    take(value, &samples_per_frame);
    value = -1;
    fe->Query_nfilters(&value);
    take(value, &filter_count);
    value = -1;
    fe->Query_sample_rate(&value);
    take(value, &front_end_rate);
    float rescale = -1.0f;
    fe->Query_mel_rescale(&rescale);
    if (rescale > 0.0f) mel_rescale = rescale;
  }

  int samples_per_packet = packet_data_bytes / bytes_per_sample;
  if (law == PAP_Direct::kLawAdpcm && block_out_bytes > 0) {
    const int per_sample = ((block_in_bytes * bytes_per_sample) / block_out_bytes) / 2;
    // Integer division can bring per_sample down to 0, which must not become a divisor.
    samples_per_packet = per_sample > 0 ? packet_data_bytes / per_sample : 0;
  }
  // At 22050 Hz a quarter second is 5512 samples; 4000-byte packets of 2-byte samples hold 2000
  // each, so a step is 2 packets.
  packets_per_step = samples_per_packet > 0 ? (front_end_rate / 4) / samples_per_packet : 0;
  if (packets_per_step <= 0) packets_per_step = 1;
  // FillPackets refuses more packets than the ring holds, so a step may not exceed it.
  if (packets_per_step > packets_in_ring) packets_per_step = packets_in_ring;
  if (packets_per_step > kMaxPacketsPerStep) packets_per_step = kMaxPacketsPerStep;
  return 0;
}

int PAP_Out::Terminate() {
  converter.Terminate();
  return 0;
}

void PAP_Out::Update_Wallclock() {
  now = PlaybackNow();
  // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 counts as 32.
  elapsed += static_cast<int32_t>(now - last_put_time);
  last_put_time = now;
}

#include "audio/pap_out.h"

#include "server/client_time.h"

namespace {
PlaybackClock g_clock = nullptr;
}  // namespace

void SetPlaybackClock(PlaybackClock clock) { g_clock = clock; }

uint32_t PlaybackNow() { return g_clock != nullptr ? g_clock() : GetCurrentTime(); }

PAP_Out::PAP_Out() {}

PAP_Out::~PAP_Out() { CloseFile(); }

int PAP_Out::Initialize(const AudioEntries* table, int packet_bytes, int header, int sample_bytes,
                        int byte_order, int storage_law, int block_in, int block_out) {
  entries = table;
  packet_data_bytes = packet_bytes;
  packet_header_bytes = header;
  bytes_per_sample = sample_bytes;
  library_byte_order = byte_order;
  law = storage_law;
  block_in_bytes = block_in;
  block_out_bytes = block_out;
  return 0;
}

int PAP_Out::Terminate() {
  converter.Terminate();
  return 0;
}

void PAP_Out::Update_Wallclock() {
  now = PlaybackNow();
  elapsed += static_cast<int32_t>(now - last_put_time);
  last_put_time = now;
}

#include "audio/pap_out.h"

int PAP_Out::Initialize(const AudioEntries* entries, int packet_bytes, int header_bytes,
                        int bytes_per_sample, int byte_order, int law, int block_in_bytes,
                        int block_out_bytes) {
  entries_ = entries;
  packet_bytes_ = packet_bytes;
  header_bytes_ = header_bytes;
  bytes_per_sample_ = bytes_per_sample;
  byte_order_ = byte_order;
  law_ = law;
  block_in_bytes_ = block_in_bytes;
  block_out_bytes_ = block_out_bytes;
  return 0;
}

int PAP_Out::Terminate() {
  entries_ = nullptr;
  return 0;
}

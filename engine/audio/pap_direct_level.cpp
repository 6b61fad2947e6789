/*
 * Turns audio peaks into meter levels from 0 to 10 and sends those that changed. ReportBlockLevel
 * takes the peak from the packet header, or from the samples when there are no headers, scales it
 * with LevelOfPeak and hands it to SendLevel, which adds the frame count.
 */
#include <algorithm>
#include <cstdlib>

#include "audio/pap_direct.h"
#include "audio/pap_pass_steps.h"
#include "frontend/label_buffer.h"
#include "server/wsi_direct.h"

namespace pap_pass {

namespace {
constexpr int kFieldPeak = 3;
constexpr int kMaxLevel = 10;
constexpr int kHalfScale = 16384;
}  // namespace

int LevelOfPeak(int peak, int compression) {
  int v = std::clamp(peak, 0, 32767);
  // Two slopes meet at half scale: lower peaks give 0 to 6, higher ones 7 to 10. A peak of 8192
  // gives 3, and 20480 gives 8.
  int level = v < kHalfScale ? 7 * v / kHalfScale : (4 * v - 65536) / kHalfScale + 7;
  level = std::min(level, kMaxLevel);
  // Compression 1 leaves three steps, 0, 5 and 9; a higher value gives 0, and 0 or less keeps the
  // full scale.
  if (compression == 1) {
    if (level <= 1) return 0;
    return level <= 7 ? 5 : 9;
  }
  return compression > 1 ? 0 : level;
}

int RawBlockPeak(const uint8_t* host_order, int got, int packet_data_bytes) {
  // Only what was delivered is scanned, never stale ring contents.
  int limit = std::min(got / 2, packet_data_bytes / 2 - 12);
  int peak = 0;
  for (int i = 0; i < limit; i += 4) {
    int16_t s = static_cast<int16_t>(host_order[2 * i] | (host_order[2 * i + 1] << 8));
    // Widened to int before abs, because 32768 does not fit in 16 bits; the return caps it.
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  return std::min(peak, 32767);
}

void SendLevel(PAP_Direct& pap, int level) {
  // Start_Recording sets last_level_sent to -1, which no level equals, so the first report goes
  // out.
  if (level == pap.last_level_sent) return;
  WSI_Dir.Audio_Level(static_cast<int16_t>(level), static_cast<uint32_t>(FrameCount(pap)));
  pap.last_level_sent = static_cast<int16_t>(level);
}

void ReportBlockLevel(PAP_Direct& pap, const uint8_t* host_order, int block, int got) {
  int block_peak = 0;
  if (pap.packet_header_bytes == 0) {
    block_peak = RawBlockPeak(host_order, got, pap.packet_data_bytes);
  } else {
    const uint8_t* header = host_order + static_cast<size_t>(block) * pap.packet_size;
    block_peak = std::abs(static_cast<int>(
        static_cast<int16_t>(header[2 * kFieldPeak] | (header[2 * kFieldPeak + 1] << 8))));
  }
  pap.peak = static_cast<int16_t>(std::min(block_peak, 32767));
  SendLevel(pap, LevelOfPeak(block_peak, pap.level_compression));
}

int FrameCount(const PAP_Direct& pap) {
  labelBuffer* lb = pap.LabelBuf();
  return lb != nullptr ? lb->numFrames() : 0;
}

}  // namespace pap_pass

/*
 * Moves audio from the opened file into library packets or into an output descriptor. FillData is
 * the common source: it reads engine files directly and decodes other kinds block by block,
 * carrying what is left of a block over to the next call. FillPackets adds padding, headers and
 * the library's byte order, while Write_Wave writes just the bytes it gets. Both count down
 * packets_left and rely on the state that opening the file prepared.
 */
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audio/pap_out.h"
#include "audio/pap_wave_io.h"
#include "foundation/log_report.h"
#include "foundation/message_ids.h"

namespace {

// kEndOfFile means a read returned nothing although data was still expected; a decoded range that
// is used up gives kFilled with a short count.
enum : int { kFilled = 0, kReadError = -1, kDecodeError = -2, kEndOfFile = -3 };

void SwapPairsInPlace(uint8_t* p, std::size_t bytes) {
  // With an odd count the last byte stays where it is.
  for (std::size_t i = 0; i + 1 < bytes; i += 2) std::swap(p[i], p[i + 1]);
}

// Fills up to packet data bytes of host-order samples at data: *filled gets
// the bytes filled. kFilled also when the range's data is used up.
int FillData(PAP_Out& out, uint8_t* data, int* filled) {
  const int want = out.packet_data_bytes;
  *filled = 0;
  if (out.file_kind == PAP_Out::kKindEngine) {
    const long got = pap_wave_io::ReadFull(out.fd, data, static_cast<std::size_t>(want));
    if (got < 0) return kReadError;
    if (got == 0) return kEndOfFile;
    // The engine's file is high byte first.
    SwapPairsInPlace(data, static_cast<std::size_t>(got));
    *filled = static_cast<int>(got);
    return kFilled;
  }
  while (*filled < want) {
    if (out.decoded_position >= out.decoded_size) {
      if (out.coded_bytes_left <= 0) break;
      // The last block may be short: with blocks of 256 bytes and 100 left, 100 are asked for.
      const int ask = std::min(out.coded_block_bytes, out.coded_bytes_left);
      const long got = pap_wave_io::ReadFull(out.fd, out.coded.data(), static_cast<std::size_t>(ask));
      if (got < 0) return kReadError;
      if (got == 0) return kEndOfFile;
      int produced = 0;
      void* used = nullptr;
      if (out.converter.Convert_Audio(out.coded.data(), static_cast<int>(got), out.decoded.data(),
                                      &produced, &used) != 0)
        return kDecodeError;
      // Bounding the decoder's count keeps the copies below within one decoded block.
      produced = std::clamp(produced, 0, out.decoded_block_bytes);
      out.coded_bytes_left -= static_cast<int>(got);
      // The count was reduced just above, so 0 identifies the last block, the only one that loses
      // end_skip. If it yields 1010 bytes with an end_skip of 200 and a start_skip of 100, bytes
      // 100 to 809 are delivered.
      if (out.coded_bytes_left <= 0) produced = std::max(0, produced - out.end_skip);
      out.decoded_size = produced;
      out.decoded_position = std::min(out.start_skip, produced);
      // The start is trimmed from the first block only.
      out.start_skip = 0;
      continue;
    }
    const int take = std::min(want - *filled, out.decoded_size - out.decoded_position);
    std::memcpy(data + *filled, out.decoded.data() + out.decoded_position,
                static_cast<std::size_t>(take));
    *filled += take;
    out.decoded_position += take;
  }
  return kFilled;
}

void PutField(uint8_t* header, int header_bytes, int field, int value) {
  // Fields are 16 bits wide, low byte first, and one that does not fit the header is left out:
  // field 12 needs 26 bytes.
  if (2 * field + 2 > header_bytes) return;
  header[2 * field] = static_cast<uint8_t>(value);
  header[2 * field + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

int PAP_Out::FillPackets(int n) {
  if (n <= 0) return 0;
  if (fd < 0 || ring.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(packet_size))
    return -1;
  for (int i = 0; i < n; ++i) {
    uint8_t* packet = ring.data() + static_cast<std::size_t>(i) * packet_size;
    uint8_t* data = packet + packet_header_bytes;
    int filled = 0;
    const int rc = FillData(*this, data, &filled);
    if (rc == kEndOfFile) {
      CloseFile();
      // Only a premature end of file also stops the library and clears active; other errors just
      // close the file.
      if (entries != nullptr && entries->AudioStopPlayback != nullptr) entries->AudioStopPlayback(0);
      active = 0;
      return -1;
    }
    if (rc != kFilled) {
      CloseFile();
      return -1;
    }
    // Packets have a fixed size, so a short fill is completed with silence.
    std::memset(data + filled, 0, static_cast<std::size_t>(packet_data_bytes - filled));
  }
  // This has to precede the headers, where field 6 marks the final packet: with 3 left and n of 3,
  // the third packet gets 1.
  packets_left = std::max(0, packets_left - n);
  if (packet_header_bytes > 0) {
    for (int i = 0; i < n; ++i) {
      uint8_t* header = ring.data() + static_cast<std::size_t>(i) * packet_size;
      std::memset(header, 0, static_cast<std::size_t>(packet_header_bytes));
      ++packet_number;
      PutField(header, packet_header_bytes, 0, library_byte_order == 2 ? 2 : 1);
      PutField(header, packet_header_bytes, 4, 1);
      PutField(header, packet_header_bytes, 5, packet_number);
      PutField(header, packet_header_bytes, 6, packets_left == 0 && i == n - 1 ? 1 : 0);
      PutField(header, packet_header_bytes, 11, packet_data_bytes);
      PutField(header, packet_header_bytes, 12, packet_data_bytes);
    }
  }
  // Data and headers are both in host order up to here, so one swap over whole packets converts
  // them together.
  if (library_byte_order != host_byte_order)
    SwapPairsInPlace(ring.data(), static_cast<std::size_t>(n) * static_cast<std::size_t>(packet_size));
  return 0;
}

// Uses the ring as a scratch buffer and closes the input on each way out after a successful
// Play_Init; out stays open for the caller.
int PAP_Out::Write_Wave(int out, const char* path, int first_frame, int last_frame) {
  static constexpr const char* kRoutine = "PAP_Out::Write_Wave";
  Morvind::Sequence(Trace, 3, "PAP_Out Write_Wave");
  if (path == nullptr) {
    LogMessage(KDZAE0127W, kRoutine, "No audio input file specified.");
    return -1;
  }
  if (const int rc = Play_Init(path, first_frame, last_frame)) return rc;
  if (ring.size() < static_cast<std::size_t>(packet_data_bytes))
    ring.assign(static_cast<std::size_t>(packet_data_bytes), 0);
  long long written = 0;
  while (packets_left > 0) {
    int filled = 0;
    const int rc = FillData(*this, ring.data(), &filled);
    if (rc == kReadError || rc == kDecodeError) {
      LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(path));
      CloseFile();
      return -1;
    }
    if (rc == kEndOfFile) {
      CloseFile();
      return -1;
    }
    // Counting down before the empty check lets the loop end even when no more data comes.
    --packets_left;
    if (filled == 0) continue;
    if (pap_wave_io::WriteFull(out, ring.data(), static_cast<std::size_t>(filled)) != filled) {
      LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path));
      CloseFile();
      return -1;
    }
    written += filled;
    // The total is returned as an int, so writing stops before another full packet could overflow
    // it.
    if (written > INT32_MAX - packet_data_bytes) break;
  }
  CloseFile();
  return static_cast<int>(written);
}

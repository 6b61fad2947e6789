/*
 * Stores a recording in a PCM file, either as 16-bit linear samples or compressed to mu-law or
 * ADPCM in a wave file. SelectStorageFormat comes first, because it fixes the law and block sizes
 * the other steps use; WriteProvisionalHeader then reserves the start of the file. StoreBlock
 * appends audio, staging compressed input until whole blocks are available, while
 * KeepSilencePrefix holds back a silent stretch that StoreBlock puts in front of the speech that
 * follows. Close_PCM_Out_File finally returns to the start of the file and writes the real sizes,
 * taken from counters kept along the way.
 */
#include "audio/pap_direct_files.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio/pap_direct.h"
#include "audio/pap_wave_io.h"
#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/sysvars.h"
#include "frontend/sig_pro.h"
#include "protocol/return_codes.h"
#include "server/session.h"

namespace {

// Null by default. When set, its answer replaces the converter's own initialization result, which
// lets a caller force the fallback to linear storage.
EncoderInitFault encoder_init_fault = nullptr;

// Names are padded with blanks to exactly 8 characters because UseFormat copies 8 bytes. The two
// sizes are the bytes the converter takes in and gives out for one block.
struct StorageFormat {
  const char* name;
  int block_in;
  int block_out;
};

// By law, then 8000 Hz, 22050 Hz, any other rate.
constexpr StorageFormat kFormats[3][3] = {
    {{"PCM8    ", 256, 256}, {"PCM22   ", 512, 512}, {"PCM11   ", 256, 256}},
    {{"MULAW8  ", 512, 256}, {"PCM22U  ", 1024, 512}, {"PCM11U  ", 512, 256}},
    {{"ADPCM8  ", 1010, 256}, {"ADPCM22 ", 2034, 512}, {"ADPCM11 ", 1010, 256}},
};

// The law is used directly as the row index, so it must already be in range and the law constants
// must follow the order of the table's rows. Mu-law at 22050 Hz gives "PCM22U  " with 1024 bytes
// in and 512 out.
void UseFormat(PAP_Direct& d, int rate) {
  const StorageFormat& f = kFormats[d.law][rate == 8000 ? 0 : rate == 22050 ? 1 : 2];
  std::memcpy(d.format_name, f.name, 8);
  d.format_name[8] = '\0';
  d.block_in_bytes = f.block_in;
  d.block_out_bytes = f.block_out;
}

// The storage rate stands in when there is no front end or it reports no positive rate.
int FrontEndRate(const PAP_Direct& d) {
  int rate = 0;
  if (SigPro* fe = d.FrontEnd()) fe->Query_sample_rate(&rate);
  return rate > 0 ? rate : d.storage_rate;
}

void TraceFileFailure(const char* tag, const char* text) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", tag, text);
  LoggerP->Flush();
}

// Close_PCM_Out_File reports its failures under this name, so log entries that carry it come from
// there.
constexpr const char* kFinalRoutine = "PAP_Direct::Final_Processing";
constexpr const char* kFinalTag = "PAP_Direct::Final_Processing: Error!";

}  // namespace

// Returns the hook that was in place, so a caller can put it back afterwards.
EncoderInitFault SetEncoderInitFault(EncoderInitFault hook) {
  EncoderInitFault previous = encoder_init_fault;
  encoder_init_fault = hook;
  return previous;
}

// An explicit SPCH_PCMFMT value decides the law. Any other value leaves it to the rate, which the
// session's Audio_Compress_PCM_law parameter may override. If the converter cannot be initialized,
// recording goes on uncompressed, so the law may end up linear whatever was asked for.
void PAP_Direct::SelectStorageFormat(int rate) {
  storage_rate = rate;
  Session* session = sessionState();
  Resolve* resolve = session != nullptr ? session->getResolve() : nullptr;
  if (resolve != nullptr) resolve->SetStanza("Parameters");

  const char* chosen = sysvget(SPCH_PCMFMT);
  if (strcasecmp(chosen, "16bit") == 0) {
    law = kLawLinear;
  } else if (strcasecmp(chosen, "mulaw") == 0) {
    law = kLawMuLaw;
  } else if (strcasecmp(chosen, "adpcm") == 0) {
    law = kLawAdpcm;
  } else {
    // 8000 Hz defaults to mu-law and any other rate, such as 11025 Hz, to ADPCM. The law is set
    // before the lookup so that it also holds when there is no Resolve.
    const int fallback = rate == 8000 ? kLawMuLaw : kLawAdpcm;
    law = fallback;
    if (resolve != nullptr)
      resolve->Parameter("Audio_Compress_PCM_law", law, fallback, -2147483647, 2147483647);
    // Laws the format table does not know are stored as 16-bit linear.
    if (law < kLawLinear || law > kLawAdpcm) law = kLawLinear;
  }

  if (law != kLawLinear) {
    // Must precede Initialize, which is given the block sizes set here.
    UseFormat(*this, rate);
    const int options = Aud_Conv::kEncode | (law == kLawMuLaw ? Aud_Conv::kMuLaw : Aud_Conv::kAdpcm);
    int rc = converter.Initialize(options, rate, block_in_bytes, block_out_bytes, 13, 36, nullptr, 220,
                                  512, 512, 24, 1.0f);
    if (encoder_init_fault != nullptr) rc = encoder_init_fault(law);
    if (rc != 0) {
      LogMessage(KDZAE0118W, "PAP_Direct::Open_Session_PCM",
                 "Initialization of audio compression failed, return code %d. Continuing without "
                 "audio compression.",
                 rc);
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d\n    %-24s %s\n", "PAP_Direct::Open_Session_PCM: Warning",
                "Initialization of audio compression failed, rc =", rc, "",
                "Continuing with no audio compression.");
      law = kLawLinear;
    }
  }
  // Tested again, not as an else branch: after a failed initialization the name and block sizes
  // still describe the compressed format and must be replaced.
  if (law == kLawLinear) UseFormat(*this, rate);
}

// Puts a placeholder of zero sizes at the start of the file so that audio lands behind it. The 16
// zero bytes of the linear case match the name, sample count and padding that Close_PCM_Out_File
// fills in later.
int PAP_Direct::WriteProvisionalHeader() {
  if (pcm_fd < 0) return -1;
  if (law == kLawLinear) {
    const uint8_t zeros[16] = {};
    return pap_wave_io::WriteFull(pcm_fd, zeros, sizeof zeros) == static_cast<long>(sizeof zeros) ? 0 : -1;
  }
  return wave.Write_Header_Wave(pcm_fd, law, FrontEndRate(*this), 0, 0, 0, 0) < 0 ? -1 : 0;
}

// Linear storage writes high_first unchanged; the compressed laws convert host_order, so only the
// pointer for the current law has to be non-null. A closed file or an empty block counts as
// success.
int PAP_Direct::StoreBlock(const uint8_t* high_first, const uint8_t* host_order, int length) {
  if (pcm_fd < 0 || length <= 0) return 0;
  pcm_bytes_in += length;
  const uint8_t* out = nullptr;
  int to_write = 0;
  if (law == kLawLinear) {
    if (high_first == nullptr) return TQ_RC_BAD_AUDIO;
    out = high_first;
    to_write = length;
  } else {
    if (host_order == nullptr) return TQ_RC_BAD_AUDIO;
    // FollowCue sets silence_pending when speech begins. It is cleared at once, so a prefix is
    // stored at most once, and keep_silence suppresses it.
    const bool prefix = silence_pending != 0 && keep_silence == 0;
    silence_pending = 0;
    const long long prefix_bytes = prefix ? silence_bytes : 0;
    // Staging never outgrows its buffer, whatever the counters say.
    if (compression_fill < 0 || prefix_bytes < 0 ||
        prefix_bytes > static_cast<long long>(silence_buffer.size()) ||
        compression_fill + prefix_bytes + length > static_cast<long long>(compression_buffer.size()) ||
        block_in_bytes <= 0 || block_out_bytes <= 0)
      return TQ_RC_BAD_AUDIO;
    if (prefix_bytes > 0) {
      pcm_bytes_in += static_cast<int>(prefix_bytes);
      std::memcpy(&compression_buffer[compression_fill], silence_buffer.data(), prefix_bytes);
      compression_fill += static_cast<int>(prefix_bytes);
    }
    std::memcpy(&compression_buffer[compression_fill], host_order, length);
    compression_fill += length;
    if (compression_fill >= block_in_bytes) {
      // Only whole blocks are converted. With 512 bytes in and 256 out, a fill of 1100 gives 2
      // blocks: 1024 bytes converted, 512 to write and 76 left for the next call.
      const int blocks = compression_fill / block_in_bytes;
      const int converted = blocks * block_in_bytes;
      to_write = blocks * block_out_bytes;
      if (static_cast<long long>(to_write) > static_cast<long long>(big_buffer.size()))
        return TQ_RC_BAD_AUDIO;
      int produced = 0;
      void* used = nullptr;
      if (converter.Convert_Audio(compression_buffer.data(), converted, big_buffer.data(), &produced,
                                  &used) != 0)
        return TQ_RC_BAD_AUDIO;
      compression_fill -= converted;
      // The remainder can overlap its new place at the front, so memcpy would not do.
      std::memmove(compression_buffer.data(), &compression_buffer[converted], compression_fill);
      out = big_buffer.data();
    }
  }
  // Nothing to write yet: the input is staged and waits for a full block.
  if (to_write == 0) return 0;
  bytes_out += to_write;
  if (pap_wave_io::WriteFull(pcm_fd, out, to_write) != to_write) {
    // Saved first, because the logging calls below may change errno.
    const int error = errno;
    LogMessage(KDZAE0019W, "PAP_Direct::Service_Recording", "Failed to write file '%s'.",
               AsFileName(pcm_path.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s, %s %d\n", "PAP_Direct::Service_Recording: Error!",
              "Unable to write pcm file", pcm_path.c_str(), "Errno =", error);
    LoggerP->Flush();
    return TQ_RC_SERVER_FILE_WRITE_ERROR;
  }
  return 0;
}

// Replaces the kept prefix with the latest silent delivery, cut to what the buffer and the ring
// can hold. With the microphone off or no data the prefix becomes empty. Linear storage keeps
// none.
void PAP_Direct::KeepSilencePrefix(const uint8_t* host_order, int blocks, int bytes_counted) {
  if (law == kLawLinear || pcm_fd < 0) return;
  silence_pending = 0;
  long long keep = mic_off_state > 0 || host_order == nullptr ? 0 : bytes_counted;
  if (keep < 0) keep = 0;
  if (keep > static_cast<long long>(silence_buffer.size())) keep = static_cast<long long>(silence_buffer.size());
  if (packet_header_bytes == 0) {
    // A raw delivery is one block, kept whole even when it is longer than
    // a packet.
    if (keep > ring_bytes) keep = ring_bytes < 0 ? 0 : ring_bytes;
    if (keep > 0) std::memcpy(silence_buffer.data(), host_order, keep);
  } else {
    // Packets: the data after each header, one after the other, never
    // reading past the ring the packets came in.
    if (blocks > packets_in_ring) blocks = packets_in_ring;
    // A layout that makes no sense gives zero blocks, hence zero room and zero bytes to keep. The
    // copy loop then never starts, even with a packet_data_bytes of 0, which would otherwise not
    // advance it.
    if (blocks < 0 || packet_data_bytes <= 0 || packet_size < packet_header_bytes + packet_data_bytes)
      blocks = 0;
    const long long room = static_cast<long long>(blocks) * packet_data_bytes;
    if (keep > room) keep = room;
    // The last packet may be copied in part: keeping 500 bytes from packets of 200 copies 200, 200
    // and 100, each taken from behind its header.
    for (long long at = 0, i = 0; at < keep; at += packet_data_bytes, ++i) {
      const long long n = keep - at < packet_data_bytes ? keep - at : packet_data_bytes;
      std::memcpy(&silence_buffer[at], host_order + i * packet_size + packet_header_bytes, n);
    }
  }
  silence_bytes = static_cast<int>(keep);
}

// Closes the cepstral output first, then completes and closes the PCM file. A file being played is
// left open, and one in the idle state is closed without touching its header.
void PAP_Direct::Close_PCM_Out_File() {
  if (cep_fd == -1) {
    codec.Close_CCP_Out_File();
  } else {
    close(cep_fd);
    cep_fd = -1;
  }
  if (pcm_fd < 0 || pcm_state == PCM_Playing) return;
  if (pcm_state != PCM_Idle) {
    if (law == kLawLinear) {
      std::memcpy(pcm_header, format_name, 8);
      const uint32_t count = static_cast<uint32_t>(samples);
      // The count is stored high byte first whatever the host's order: 0x00012345 becomes 00 01 23
      // 45.
      pcm_header[8] = static_cast<uint8_t>(count >> 24);
      pcm_header[9] = static_cast<uint8_t>(count >> 16);
      pcm_header[10] = static_cast<uint8_t>(count >> 8);
      pcm_header[11] = static_cast<uint8_t>(count);
      std::memset(pcm_header + 12, 0, 4);
    }
    if (lseek(pcm_fd, 0, SEEK_SET) == 0) {
      if (law != kLawLinear) {
        int tail_bytes = 0;
        // The tail comes before the header because the header records its length. If the tail
        // fails, the provisional header stays as it is.
        const int rc = wave.Write_Tail_Wave(pcm_fd, cue_head, &tail_bytes, recorded_bytes, bytes_out, 1);
        if (rc != 0) {
          LogMessage(KDZAE0019W, kFinalRoutine, "Failed to write file '%s'.", AsFileName(pcm_path.c_str()));
          KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n    %-24s %s %d\n", kFinalTag,
                    "Unable to write wave tail to pcm file", pcm_path.c_str(), "", "Return code", rc);
          LoggerP->Flush();
        } else if (wave.Write_Header_Wave(pcm_fd, law, FrontEndRate(*this), static_cast<unsigned>(pcm_bytes_in),
                                          bytes_out, tail_bytes, 0) < 0) {
          LogMessage(KDZAE0019W, kFinalRoutine, "Failed to write file '%s'.", AsFileName(pcm_path.c_str()));
          TraceFileFailure(kFinalTag, "Unable to write wave header to pcm file");
        }
      } else if (pap_wave_io::WriteFull(pcm_fd, pcm_header, sizeof pcm_header) !=
                 static_cast<long>(sizeof pcm_header)) {
        LogMessage(KDZAE0019W, kFinalRoutine, "Failed to write file '%s'.", AsFileName(pcm_path.c_str()));
        TraceFileFailure(kFinalTag, "Unable to write linear pcm file");
      }
    }
  }
  // Reached after header failures too, so the descriptor is not leaked; resetting it to -1 makes
  // StoreBlock and a second close skip the file.
  close(pcm_fd);
  pcm_fd = -1;
}

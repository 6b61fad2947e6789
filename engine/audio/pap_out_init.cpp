/*
 * Opens a stored audio file for playback and works out its kind, the sizes of a coded and a
 * decoded block, and which bytes cover the wanted frames. The header decides the kind, and the
 * kind decides how the converter is set up and how frames turn into bytes. The last steps leave fd
 * at the first byte to read and count the packets to come. The results stay in members of PAP_Out,
 * which Play_Range relies on afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "audio/pap_out.h"
#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "foundation/stored_file.h"
#include "frontend/sig_pro.h"
#include "server/session.h"

namespace {

constexpr const char* kRoutine = "PAP_Out::Play_Init";
constexpr const char* kErrorTag = "PAP_Out::Play_Init: Error!";
// No block of a stored file is ever this large; a larger one is a bad header.
constexpr long long kMaxBlockBytes = 1 << 20;
constexpr long long kMaxFramesPerBlock = 4096;
constexpr long long kMaxDimension = 255;
constexpr double kMaxRate = 1000000.0;

void TraceText(const char* text, const char* path) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", kErrorTag, text, path != nullptr ? path : "");
}

}  // namespace

// Frames 0, 0 ask for the whole file. Returns 0 with the range set up, or -1 with fd closed.
// packets_left can be 0 on success, so the caller has to check it.
int PAP_Out::Play_Init(const char* path, int first_frame, int last_frame) {
  Morvind::Sequence(Trace, 3, "PAP_Out Play_Init");
  // An earlier playback may still hold a descriptor, which would leak once fd is overwritten
  // below.
  CloseFile();
  file_path = path != nullptr ? path : "";
  // Played in blocks as it goes: no bound, but never a FIFO to wait on.
  off_t size = 0;
  fd = path != nullptr ? OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow, kStreamedFile, &size)
                       : -1;
  if (fd < 0) {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(file_path.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %d %d\n", kErrorTag,
              "Unable to open pcm file for playback:", file_path.c_str(), "range", first_frame,
              last_frame);
    return -1;
  }
  const long long file_bytes = size;
  const char* name = file_path.c_str();
  // Both refusal helpers log, close fd and return -1, so a check can end in a single return.
  auto refuse_read = [&](const char* text) {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(name));
    TraceText(text, name);
    CloseFile();
    return -1;
  };
  auto refuse_seek = [&](const char* text) {
    LogMessage(KDZAE0129W, kRoutine, "Failed to seek file '%s'.", AsFileName(name));
    TraceText(text, name);
    CloseFile();
    return -1;
  };
  // packet_data_bytes is a divisor at the end, so zero must be refused here.
  if (packet_data_bytes <= 0) return refuse_read("Playback not initialised for");
  // A last frame of 0 passes with any first frame. With 5, 0 and 220 bytes a frame, an engine file
  // gets start 1100 and end 0, which the later range check refuses.
  if (first_frame < 0 || last_frame < 0 || (last_frame != 0 && last_frame < first_frame))
    return refuse_read("Bad frame range in");

  int tail_position = 0;
  unsigned short block_align = 0;
  double rate = file_rate;
  int bits = 1;
  int extra = 0;
  const int header_kind =
      wave.Read_Header_Wave(fd, &tail_position, 1, &block_align, &rate, &bits, &extra);
  coded_block_bytes = 1;
  decoded_block_bytes = 1;
  header_bytes = 16;
  int frames_per_block = 1;
  const int fe_rate = front_end_rate > 0 ? front_end_rate : 22050;
  // The rate is cut to whole hundreds, so 22050 gives 220 * 100 = 22000. A rate below 100 gives 0,
  // which is refused before each division by it.
  const long long rate_units = static_cast<long long>(fe_rate / 100) * 100;
  // The rate test below is written as a negation so that a NaN is refused too.
  if (header_kind >= 0) {
    // The rate is rounded to an int for the decoder and the WAVE writer.
    if (!(rate >= 1.0 && rate <= kMaxRate)) return refuse_read("Bad sample rate in");
    file_rate = rate;
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return refuse_seek("Bad seek when reading WAV file header in");
    header_bytes = static_cast<int>(position);
    // The data size is the header's claim: the file must hold that much.
    if (tail_position < header_bytes || tail_position > file_bytes)
      return refuse_read("Data size past the end of");
  }
  switch (header_kind) {
    case PAP_Wave::kAdpcm:
      file_kind = kKindAdpcm;
      if (block_align <= 4 || block_align > file_bytes) return refuse_read("Bad block align in");
      coded_block_bytes = block_align;
      // The sizes fit a block with a 4-byte header that yields one sample, then two samples in
      // each byte: 512 gives 508 * 2 + 1 = 1017 samples, or 2034 bytes. 1010 is the same sum for
      // 256.
      decoded_block_bytes = block_align == 512 ? 2034 : 1010;
      break;
    case PAP_Wave::kMuLaw:
      file_kind = kKindMuLaw;
      coded_block_bytes = file_rate == 22050.0 ? 512 : 256;
      // Mu-law keeps a sample in one byte and 16-bit PCM in two, so a block doubles when decoded.
      decoded_block_bytes = 2 * coded_block_bytes;
      break;
    case PAP_Wave::kCompressedCepstra: {
      file_kind = kKindCepstra;
      const long long n = block_align, d = extra;
      if (n < 1 || n > kMaxFramesPerBlock || d < 1 || d > kMaxDimension || rate_units <= 0)
        return refuse_read("Bad block geometry in");
      // With n = 10 and d = 24 the body is 48 - 8 + 80 = 120 bytes. The next line adds 52 / 8 + 1
      // = 7, for a coded block of 127.
      const long long body = d == 24 ? 2 * d - 8 + 8 * n : 2 * d + 5 * n - 5;
      const long long coded = body + (5 * n - 5 + 7) / 8 + 1;
      nominal_rate = file_rate == 22050.0 ? 22000 : file_rate == 8000.0 ? 8000 : 11000;
      // Ten frames of 220 samples, with nominal_rate and rate_units both 22000, decode to 4400
      // bytes. The limits on n keep this product within a long long.
      const long long decoded = n * samples_per_frame * nominal_rate * 2 / rate_units;
      if (coded > file_bytes || coded > kMaxBlockBytes || decoded <= 0 ||
          decoded > kMaxBlockBytes)
        return refuse_read("Bad block geometry in");
      frames_per_block = static_cast<int>(n);
      coded_block_bytes = static_cast<int>(coded);
      decoded_block_bytes = static_cast<int>(decoded);
      break;
    }
    default: {
      file_kind = kKindEngine;
      header_bytes = 16;
      // Reading the WAVE header moved the file position, so the signature is read from byte 0
      // again.
      if (lseek(fd, 0, SEEK_SET) < 0) return refuse_seek("Bad seek when reading DPCM file header in");
      if (read(fd, header_image, sizeof header_image) != static_cast<ssize_t>(sizeof header_image))
        return refuse_read("Unable to read pcm file for playback:");
      if (std::memcmp(header_image, "PCM8    ", 8) == 0) {
        nominal_rate = 8000;
        coded_block_bytes = decoded_block_bytes = 256;
      } else if (std::memcmp(header_image, "PCM11   ", 8) == 0) {
        nominal_rate = 11000;
        coded_block_bytes = decoded_block_bytes = 256;
      } else if (std::memcmp(header_image, "PCM22   ", 8) == 0) {
        nominal_rate = 22000;
        coded_block_bytes = decoded_block_bytes = 512;
      } else {
        // Bytes outside printable ASCII become dots, which keeps control characters and early NULs
        // out of the log text.
        char text[sizeof header_image + 1];
        for (std::size_t i = 0; i < sizeof header_image; ++i)
          text[i] = header_image[i] >= 0x20 && header_image[i] < 0x7f
                        ? static_cast<char>(header_image[i])
                        : '.';
        text[sizeof header_image] = '\0';
        LogMessage(KDZAE0130W, kRoutine, "Invalid signature '%s' in file '%s'.", AsText(text),
                   AsFileName(name));
        KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s\n", kErrorTag, "PCM file", name,
                  "opened for playback has incorrect signature");
        CloseFile();
        return -1;
      }
      if (rate_units <= 0) return refuse_read("Bad front-end rate for");
      // With 220 samples a frame and rate_units 22000, a PCM11 file has 220 * 11000 * 2 / 22000 =
      // 220 bytes a frame.
      bytes_per_frame = static_cast<int>(static_cast<long long>(samples_per_frame) *
                                         nominal_rate * 2 / rate_units);
      break;
    }
  }

  // Engine files have equal coded and decoded block sizes and skip the converter. For the others
  // it is set up anew, as rate and block sizes differ between files.
  if (file_kind != kKindEngine) {
    converter.Terminate();
    const int options = file_kind == kKindMuLaw  ? Aud_Conv::kDecode | Aud_Conv::kMuLaw
                        : file_kind == kKindAdpcm ? Aud_Conv::kDecode | Aud_Conv::kAdpcm
                                                  : Aud_Conv::kDecode |
                                                        Aud_Conv::kCompressedCepstra |
                                                        Aud_Conv::kResynthesis;
    const int rc = converter.Initialize(
        options, static_cast<int>(file_rate + 0.5), coded_block_bytes, decoded_block_bytes, extra,
        block_align, codebook_path.c_str(), samples_per_frame, fft_size, window_size,
        filter_count, mel_rescale);
    if (rc != 0) {
      LogMessage(KDZAE0131W, kRoutine,
                 "Initialization of audio decompression failed, return code %d.", rc);
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", kErrorTag,
                "PCM Decompression Initialization failure");
      CloseFile();
      return -1;
    }
  }
  // Both blocks are sized before anything is read into them.
  if (coded.size() < static_cast<std::size_t>(coded_block_bytes))
    coded.resize(static_cast<std::size_t>(coded_block_bytes));
  // The buffers only grow, so their size can exceed the current block; decoded_block_bytes gives
  // the length in use.
  if (decoded.size() < static_cast<std::size_t>(decoded_block_bytes))
    decoded.resize(static_cast<std::size_t>(decoded_block_bytes));

  long long start = 0, end = 0;
  int s_skip = 0, e_skip = 0;
  const bool whole = first_frame == 0 && last_frame == 0;
  if (file_kind == kKindEngine) {
    // Offsets count from the end of the header. Frames 10 to 20 at 220 bytes give 2200 to 4400, so
    // last_frame itself is left out.
    start = static_cast<long long>(first_frame) * bytes_per_frame;
    end = static_cast<long long>(last_frame) * bytes_per_frame;
    if (whole) {
      const off_t length = lseek(fd, 0, SEEK_END);
      if (length < 0) return refuse_seek("Bad seek of end of file");
      end = length - header_bytes;
    }
  } else if (file_kind == kKindCepstra) {
    int f = 0, l = 0;
    if (wave.VKL_Read_Tail_Wave(fd, tail_position, first_frame, last_frame, &f, &l) < 0 || f < 0 ||
        l < 0)
      return refuse_read("Failed to read wav tail in compressed cep file:");
    const long long n = frames_per_block;
    const long long per_frame = decoded_block_bytes / n;
    // Only whole blocks can be decoded, so the range widens to block edges and the skips trim the
    // surplus. With n = 10, f = 23 and l = 47, blocks 2 to 4 are read; 3 frames are skipped at
    // each end, leaving 24.
    start = (f / n) * coded_block_bytes;
    end = ((l + n - 1) / n) * coded_block_bytes;
    s_skip = static_cast<int>((f % n) * per_frame);
    e_skip = l % n == 0 ? 0 : static_cast<int>(per_frame * (n - l % n));
  } else {
    SigPro* fe = FrontEndOf(sessionState());
    int spf = 0;
    if (fe != nullptr) fe->Query_samples_per_frame(&spf);
    int s = 0, e = 0;
    if (wave.Read_Tail_Wave(fd, tail_position, bits, spf, coded_block_bytes, decoded_block_bytes,
                            first_frame, last_frame, &s, &e, &s_skip, &e_skip) < 0)
      return refuse_read("Failed to read wav tail in file:");
    start = s;
    end = e;
  }
  if (file_kind != kKindEngine && whole) end = static_cast<long long>(tail_position) - header_bytes;

  // The range must start inside the data the file holds; one running past
  // its end is cut there.
  const long long data_bytes =
      file_kind == kKindEngine ? file_bytes - header_bytes
                               : static_cast<long long>(tail_position) - header_bytes;
  if (start < 0 || start > data_bytes || end < start || s_skip < 0 || e_skip < 0 ||
      s_skip > decoded_block_bytes || e_skip > decoded_block_bytes)
    return refuse_read("Range outside the data of");
  // The end skip was measured in a block that now lies beyond the cut, so it is dropped.
  if (end > data_bytes) {
    end = data_bytes;
    e_skip = 0;
  }
  if (lseek(fd, static_cast<off_t>(header_bytes + start), SEEK_SET) < 0)
    return refuse_seek("Unable to seek beginning of file");
  coded_bytes_left = static_cast<int>(end - start);
  start_skip = s_skip;
  end_skip = e_skip;
  // Only full coded blocks count. Three blocks of 4400 decoded bytes with 1320 skipped at each end
  // leave 10560.
  long long decoded_bytes = static_cast<long long>(coded_bytes_left / coded_block_bytes) *
                                decoded_block_bytes -
                            start_skip - end_skip;
  if (decoded_bytes < 0) decoded_bytes = 0;
  // Rounded up so that a partly filled last packet counts: 10560 bytes in packets of 1000 make 11.
  const long long packets = (decoded_bytes + packet_data_bytes - 1) / packet_data_bytes;
  packets_left = packets > INT_MAX ? INT_MAX : static_cast<int>(packets);
  decoded_size = 0;
  decoded_position = 0;
  return 0;
}

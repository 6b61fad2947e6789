/*
 * Sets up and runs the decoding of compressed cepstra blocks, either to float frames or on to PCM.
 * InitCepstra checks the layout, loads the codebook and, for resynthesis, prepares the
 * reconstructor. DecodeCepstra then decompresses all whole blocks of a call into temporary arrays
 * before writing the result to the destination. The layout fields double as readiness marks: they
 * are zeroed at the start of setup and filled in only as each stage succeeds, so after a failed
 * setup decoding yields nothing.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/aud_conv.h"
#include "audio/cep_reconstruct.h"
#include "audio/vkl_compress.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"

namespace {

constexpr const char* kCepstraInitTag = "Aud_Conv::Initialize Error!";
constexpr const char* kCepstraInitRoutine = "Aud_Conv::Initialize";
constexpr const char* kCepstraConvTag = "Aud_Conv::Convert_Audio: Error!";
constexpr const char* kCepstraConvRoutine = "Aud_Conv::Convert_Audio";

// Returns -1 so that a check can report and leave in one statement. The name goes to the message
// log, the text to the trace.
int BadParameter(const char* name, const char* text) {
  LogMessage(KDZAE0003W, kCepstraInitRoutine, "Received invalid parameter for '%s'.", name);
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", kCepstraInitTag, text);
  return -1;
}

// Clearing the lowest set bit leaves zero just for a power of two: 512 & 511 is 0, but 400 & 399
// is 384. Zero itself would pass that test, hence n > 0.
bool PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

// Relies on Initialize having stored the source and destination block sizes, which are compared
// here with the layout.
int Aud_Conv::InitCepstra(int options, int rate, int dimension, int frames_per_block,
                          const char* codebook_path, int frame_shift, int fft_size,
                          int window_size, int filter_count, float bandwidth) {
  // Dropped before any check, so a rejected layout cannot leave the previous codec in use with the
  // new block sizes.
  codec_.reset();
  dimension_ = 0;
  frames_per_block_ = 0;
  frame_shift_ = 0;
  // The layout comes from a stored file's header: the coded block must be
  // the source block, and one decoded block must fit the destination block.
  if (dimension != 13 && dimension != 24)
    return BadParameter("dimension", "Invalid cepstral dimension for Velko decompression.");
  if (frames_per_block <= 0)
    return BadParameter("frames per block", "Invalid block length for Velko decompression.");
  // Must match exactly, since DecodeCepstra finds the number of blocks by dividing by
  // source_block_ and takes frames_per_block_ frames from each.
  if (source_block_ != VKLCompress::BlockBytes(dimension, frames_per_block))
    return BadParameter("block size", "Source block is not a Velko compressed block.");
  const bool resynthesis = options & kResynthesis;
  if (resynthesis) {
    // Sizes the reconstructor cannot work with would reach its FFTs.
    if (frame_shift <= 0) return BadParameter("frame shift", "Invalid reconstruction frame shift.");
    if (!PowerOfTwo(fft_size) || fft_size < 16)
      return BadParameter("FFT size", "Invalid reconstruction FFT size.");
    if (window_size < 2 || window_size > fft_size)
      return BadParameter("window size", "Invalid reconstruction window size.");
    if (filter_count < 1 || filter_count > CepReconstruct::kMaxFilters)
      return BadParameter("filter count", "Invalid reconstruction filter count.");
  }
  // Bytes one decoded block takes, computed in 64 bits so large header values do not overflow. Ten
  // frames of dimension 13 need 4 * 10 * 14 = 560 bytes as floats; with resynthesis and a shift of
  // 80 they need 2 * 10 * 80 = 1600.
  const long long decoded = resynthesis
                                ? 2LL * frames_per_block * frame_shift
                                : 4LL * frames_per_block * (dimension + 1);
  // A larger destination block is accepted; DecodeCepstra allows for that when it reports the
  // size.
  if (dest_block_ < decoded)
    return BadParameter("block size", "Destination block cannot hold a decoded block.");

  codec_ = std::make_unique<VKLCompress>();
  // The null test comes first, so the codec is not asked to open a null path.
  if (codebook_path == nullptr || codec_->Init(dimension, 0, codebook_path) != 0) {
    LogMessage(KDZAE0004W, kCepstraInitRoutine, "Failed to open file '%s'.",
               AsFileName(codebook_path ? codebook_path : ""));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", kCepstraInitTag,
              "Failed to process Velko compression table:", codebook_path ? codebook_path : "");
    return -1;
  }
  // Set after the codebook has loaded. Until then frames_per_block_ is 0 and DecodeCepstra returns
  // without output, even though codec_ already exists.
  dimension_ = dimension;
  frames_per_block_ = frames_per_block;
  if (!resynthesis) return 0;

  // An existing reconstructor is reused, and is shut down before its next Init.
  if (reconstruct_)
    reconstruct_->Deinit();
  else
    reconstruct_ = std::make_unique<CepReconstruct>();
  const int rc = reconstruct_->Init(rate, frame_shift, fft_size, window_size, filter_count,
                                    dimension - 1, 1.0f, 1.0f, bandwidth);
  if (rc != 0) {
    LogMessage(KDZAE0005W, kCepstraInitRoutine, "Received error return code %d from '%s'.", rc,
               "CepReconstruct::Init");
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", kCepstraInitTag, "Velko reconstruction failed to initialize.");
    return -1;
  }
  // Stays 0 if the reconstructor failed, which keeps DecodeCepstra from resynthesising although
  // the codec is loaded.
  frame_shift_ = frame_shift;
  return 0;
}

// Decompresses all the call's blocks at once, then either interleaves cepstra and pitch into dst
// or passes both arrays to the reconstructor. Returns 0 without output when setup is incomplete or
// there is no whole block, and -1 when a stage reports an error.
int Aud_Conv::DecodeCepstra(const uint8_t* src, int source_bytes, uint8_t* dst,
                            int* destination_bytes) {
  const bool resynthesis = options_ & kResynthesis;
  // Nothing usable was set up (a failed Initialize was reported there).
  if (codec_ == nullptr || !codec_->loaded() || frames_per_block_ <= 0 || source_block_ <= 0 ||
      (resynthesis && (reconstruct_ == nullptr || frame_shift_ <= 0)))
    return 0;
  // Rounds down, so the bytes of a trailing partial block are ignored.
  const int blocks = source_bytes / source_block_;
  if (blocks <= 0) return 0;
  // A coded block is at least 5 bytes per frame: the count fits an int.
  const int frames = blocks * frames_per_block_;
  const int d = dimension_;
  std::vector<float> cepstra(static_cast<std::size_t>(frames) * static_cast<std::size_t>(d));
  std::vector<float> pitch(static_cast<std::size_t>(frames));
  const std::size_t coded = static_cast<std::size_t>(blocks) * static_cast<std::size_t>(source_block_);
  int rc = codec_->DecompressCepsAndPitchBuffer(cepstra.data(), pitch.data(), src, coded,
                                                frames_per_block_, frames);
  // Nothing has been written to dst yet, so a decompression failure leaves the caller's buffer
  // unchanged.
  if (rc != 0) {
    LogMessage(KDZAE0005W, kCepstraConvRoutine, "Received error return code %d from '%s'.", rc,
               "VKLCompress::DecompressCepsAndPitchBuffer");
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", kCepstraConvTag, "Decompression failed - problem in input data");
    return -1;
  }

  if (!resynthesis) {
    // Per frame its cepstra, then its pitch.
    const std::size_t row = static_cast<std::size_t>(d) * sizeof(float);
    for (int t = 0; t < frames; ++t) {
      // With dimension 13 a row is 52 bytes and a frame 56, so frame 2 starts at byte 112.
      uint8_t* out = dst + static_cast<std::size_t>(t) * (row + sizeof(float));
      // Copied as bytes because dst need not be aligned for floats.
      std::memcpy(out, cepstra.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(d), row);
      std::memcpy(out + row, &pitch[static_cast<std::size_t>(t)], sizeof(float));
    }
    return 0;
  }

  std::vector<int16_t> pcm(static_cast<std::size_t>(frames) * static_cast<std::size_t>(frame_shift_));
  const int made = reconstruct_->Reconstruct_Block(cepstra.data(), pitch.data(), pcm.data(), frames, 1.0f, 0);
  // A negative result is an error code; otherwise it is the number of frames made.
  if (made < 0) {
    LogMessage(KDZAE0005W, kCepstraConvRoutine, "Received error return code %d from '%s'.", made,
               "CepReconstruct::Reconstruct_Block");
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", kCepstraConvTag, "Reconstruction failed - problem in input data");
    return -1;
  }
  // With step 1 a call makes one output frame per input frame.
  const std::size_t samples =
      static_cast<std::size_t>(std::min(made, frames)) * static_cast<std::size_t>(frame_shift_);
  // Written low byte first whatever the host's byte order.
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<uint16_t>(pcm[i]);
    dst[2 * i] = static_cast<uint8_t>(v);
    dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  // Ten frames made at 10 per block with a 2000-byte destination block give a nominal 2000, but at
  // a shift of 80 only 800 samples were written, so 1600 is reported.
  if (destination_bytes) {
    // Never more than was written, when the block sizes do not agree.
    const long long nominal = static_cast<long long>(made) * dest_block_ / frames_per_block_;
    *destination_bytes = static_cast<int>(std::min<long long>(nominal, 2LL * static_cast<long long>(samples)));
  }
  return 0;
}

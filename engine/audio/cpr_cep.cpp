/*
 * Writes an utterance's speech frames to a compressed file and reads such files back. Initialize
 * must load the codebook and size the buffers first; then Start_CCP opens the file,
 * Buffer_Cepstrum collects frames, Compress_Cepstra codes the whole blocks among them, and
 * Stop_CCP codes the remainder and has the tail and final header written. Silent frames are
 * counted but not stored, and a linked list of pooled cue records keeps track of where they were.
 * Decompress_CepsAndPitch stands apart from that sequence and shares just the codec, the codebook
 * path and the pitch settings with it.
 */
#include "audio/cpr_cep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "audio/pap_wave_io.h"
#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "foundation/sysvars.h"
#include "frontend/pitch_detect.h"
#include "server/session.h"

namespace {

void TraceFailure(const char* routine, const char* text, const char* path) {
  if (path != nullptr) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s, %s %d\n", routine, text, path, "Errno = ", errno);
  } else {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", routine, text);
  }
}

}  // namespace

// The first pool block exists from the start, so NewRecord can index pool_[0] without a check.
CprCep::CprCep() { pool_.emplace_back(new BlkInfo[kFirstPoolBlock]); }

CprCep::~CprCep() = default;

void CprCep::Set(int /*rate*/, int dimension, PitchDetect* detector, int pitch_index) {
  dimension_ = dimension;
  detector_ = detector;
  pitch_index_ = pitch_index;
}

void CprCep::ReleaseBuffers() {
  codec_.reset();
  ceps_buffer_ = {};
  pitch_buffer_ = {};
  block_buffer_ = {};
  buffered_ = 0;
}

int CprCep::Initialize(double rate) {
  Morvind::Sequence(Trace, 3, "CprCep Initialize");
  rate_ = rate;
  ReleaseBuffers();
  compress_ = 0;
  smooth_pitch_ = 0;
  Session* session = sessionState();
  Resolve* resolve = session ? session->getResolve() : nullptr;
  if (resolve) {
    resolve->Parameter("Audio_Compress_VKL_law", compress_, 0, INT_MIN, INT_MAX);
    resolve->Parameter("Audio_Smooth_Compressed_Pitch", smooth_pitch_, 0, INT_MIN, INT_MAX);
  }
  // Any value but 1 counts as off, and so does a session without a resolver, since compress_ was
  // cleared above. No codec or buffers exist then, so the other writing methods test compress_
  // before they touch them.
  if (compress_ != 1) return 0;
  frames_per_block_ = 36;
  if (resolve) resolve->Parameter("RecoVC_Block_Size", frames_per_block_, 36, INT_MIN, INT_MAX);
  // A block must fit the frame buffers for whole blocks ever to be coded.
  if (frames_per_block_ < 1) frames_per_block_ = 1;
  if (frames_per_block_ > kMaxFrames) frames_per_block_ = kMaxFrames;

  const char* bin = sysvget(SPCH_BIN);
  codebook_path_ = bin ? bin : "";
  // The path outlives a failed or later switched-off codec; Decompress_CepsAndPitch uses it to
  // load a codec of its own.
  if (codebook_path_.empty() || codebook_path_.back() != '/') codebook_path_ += '/';
  codebook_path_ += "comp_tbl.vqf";
  codec_ = std::make_unique<VKLCompress>();
  if (codec_->Init(dimension_, static_cast<int>(rate), codebook_path_.c_str()) != 0) {
    LogMessage(KDZAE0004W, "CprCep::Initialize", "Failed to open file '%s'.",
               AsFileName(codebook_path_.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "CprCep::Initialize: Error!",
              "Failed to process Velko compression table:", codebook_path_.c_str());
    codec_.reset();
    return kNoCodebook;
  }
  // One block more than fits whole, for the partial block Stop_CCP may code: 500 frames at 36 per
  // block make 13 whole blocks and one of 32 frames, so 14.
  const int blocks = kMaxFrames / frames_per_block_ + 1;
  try {
    block_buffer_.assign(static_cast<std::size_t>(VKLCompress::BlockBytes(dimension_, frames_per_block_)) * blocks, 0);
  } catch (const std::bad_alloc&) {
    LogMessage(KDZAE0001W, "CprCep::Initialize", "Failed to allocate storage for '%s'.", AsText("comp_bigbuffer"));
    TraceFailure("CprCep::Initialize: Error!", "Failed to allocate Cepstral Compression buffer", nullptr);
    return kNoBuffer;
  }
  try {
    ceps_buffer_.assign(static_cast<std::size_t>(kMaxFrames) * dimension_, 0.0f);
    pitch_buffer_.assign(kMaxFrames, 0.0f);
  } catch (const std::bad_alloc&) {
    LogMessage(KDZAE0001W, "CprCep::Initialize", "Failed to allocate storage for '%s'.",
               AsText("vkl_ceps_buff"));
    TraceFailure("CprCep::Initialize: Error!", "Failed to allocate vkl_ceps_buff, vkl_pitch_buff buffers",
                 nullptr);
    return kNoBuffer;
  }
  buffered_ = 0;
  return 0;
}

BlkInfo* CprCep::NewRecord() {
  const int size = pool_block_ == 0 ? kFirstPoolBlock : kPoolBlock;
  // Record 101 moves on to block 1, which is allocated just once and then reused by later
  // utterances. Growing pool_ moves the pointers to the blocks and not the records, so head_,
  // last_ and the next links stay valid. The record is reset below because a reused one still
  // carries its old link.
  if (pool_used_ == size) {
    ++pool_block_;
    pool_used_ = 0;
    if (pool_block_ == pool_.size()) pool_.emplace_back(new BlkInfo[kPoolBlock]);
  }
  BlkInfo* record = &pool_[pool_block_][pool_used_++];
  *record = BlkInfo();
  return record;
}

int CprCep::Start_CCP(const char* path) {
  Morvind::Sequence(Trace, 3, "CprCep Start_CCP");
  if (path == nullptr) return -1;
  if (compress_ != 1) return 0;
  path_ = path;
  fd_ = OpenStoredFileForWrite(path, O_RDWR | O_CREAT | O_TRUNC);
  if (fd_ < 0) {
    LogMessage(KDZAE0004W, "CprCep::Start_CCP", "Failed to open file '%s'.", AsFileName(path));
    TraceFailure("CprCep::Start_CCP: Error!", "Failed to open compressed cepstra file", path);
    return -1;
  }
  // The tail position is not known yet, so 0 holds its place until Close_CCP_Out_File writes the
  // header again.
  if (wave_.VKL_Write_Header_Wave(fd_, 0, rate_, dimension_, frames_per_block_) != PAP_Wave::kHeaderBytes) {
    LogMessage(KDZAE0019W, "CprCep::Start_CCP", "Failed to write file '%s'.", AsFileName(path));
    TraceFailure("CprCep::Start_CCP: Error!", "Failed to write header to compressed cepstra file", path);
    close(fd_);
    fd_ = -1;
    return -1;
  }
  // Records of the previous utterance are reused; now and then the pool
  // gives back what a long utterance made it grow to.
  if (++starts_ % 256 == 0) pool_.resize(1);
  // From here the previous utterance's records are overwritten or already freed, so pointers taken
  // from cue_list() must not be kept across a start.
  pool_block_ = 0;
  pool_used_ = 0;
  head_ = NewRecord();
  head_->kind = kBlkInfoHeadKind;
  last_ = head_;
  first_record_ = true;
  buffered_ = 0;
  frames_seen_ = 0;
  frames_stored_ = 0;
  return 0;
}

void CprCep::AddRecord(int kind) {
  BlkInfo* record = NewRecord();
  record->kind = kind;
  // frames_seen_ already includes the frame that caused the change. If silence sets in at frame 31
  // after 20 stored frames, the record gets label 31 and position 20; speech resuming at frame 41
  // gets label 41 and copies position 20, as nothing was stored in between.
  record->label = first_record_ ? 0 : frames_seen_;
  first_record_ = false;
  record->data_position = kind == 0 ? frames_stored_ : last_->data_position;
  last_->next = record;
  last_ = record;
}

void CprCep::Buffer_Cepstrum(float* cepstrum, float* pitch, int silence, int valid) {
  // Invalid frames drop out before the count, so they shift no label. The codec is null after a
  // failed codebook load although compress_ is still 1, hence its own test.
  if (compress_ != 1 || !valid || codec_ == nullptr || head_ == nullptr) return;
  ++frames_seen_;
  const int kind = silence == 0 ? 1 : 0;
  if (last_->kind != kind) AddRecord(kind);
  if (kind == 0) return;
  // The front end compresses after every batch; a longer batch codes its
  // whole blocks first so that nothing is lost or overrun.
  if (buffered_ == kMaxFrames) Compress_Cepstra();
  // Compress_Cepstra has made room by now, as a block is at most kMaxFrames long: of 500 frames at
  // 36 per block it codes 468 and leaves 32 at the front.
  if (buffered_ == kMaxFrames) return;
  ++frames_stored_;
  std::memcpy(&ceps_buffer_[static_cast<std::size_t>(buffered_) * dimension_], cepstrum,
              sizeof(float) * dimension_);
  pitch_buffer_[buffered_] = *pitch;
  ++buffered_;
}

int CprCep::CodeBatch(int frames, const char* routine) {
  if (frames <= 0 || codec_ == nullptr) return 0;
  if (smooth_pitch_ && detector_) detector_->Smooth_Pitch_Block(pitch_buffer_.data(), frames);
  const int bytes = codec_->CompressCepsAndPitchBuffer(ceps_buffer_.data(), pitch_buffer_.data(),
                                                       block_buffer_.data(), frames_per_block_, frames);
  // The buffers move up before the write is tried, so frames whose write fails are given up and
  // not coded a second time. With no file open the blocks are coded but go nowhere, and the byte
  // count is still returned.
  const int rest = buffered_ - frames;
  std::memmove(ceps_buffer_.data(), &ceps_buffer_[static_cast<std::size_t>(frames) * dimension_],
               sizeof(float) * static_cast<std::size_t>(rest) * dimension_);
  std::memmove(pitch_buffer_.data(), &pitch_buffer_[frames], sizeof(float) * rest);
  buffered_ = rest;
  if (fd_ >= 0 && pap_wave_io::WriteFull(fd_, block_buffer_.data(), bytes) != bytes) {
    LogMessage(KDZAE0019W, routine, "Failed to write file '%s'.", AsFileName(path_.c_str()));
    const std::string tag = std::string(routine) + ": Error!";
    TraceFailure(tag.c_str(), "Failed to write Compressed Cepstra file", nullptr);
    return -1;
  }
  return bytes;
}

int CprCep::Compress_Cepstra() {
  if (compress_ != 1) return 0;
  // Rounds down to whole blocks: 80 frames at 36 per block code 72 and keep 8. Fewer than one
  // block codes nothing and returns 0.
  const int frames = buffered_ - buffered_ % frames_per_block_;
  return CodeBatch(frames, "CprCep::Compress_Cepstra");
}

void CprCep::Stop_CCP() {
  Morvind::Sequence(Trace, 3, "CprCep Stop_CCP");
  if (compress_ != 1 || head_ == nullptr) return;
  // The closing record is added even after silence, because its label and position give the totals
  // of frames seen and stored. It must be linked before the file is closed, when the list is
  // written out.
  BlkInfo* record = NewRecord();
  record->kind = 0;
  record->label = frames_seen_;
  record->data_position = frames_stored_;
  last_->next = record;
  last_ = record;
  // Here the batch may end in a partial block, which the reader accepts just at the end of the
  // data; no frames may follow it.
  if (CodeBatch(buffered_, "CprCep::Stop_CCP") < 0) return;
  Close_CCP_Out_File();
}

void CprCep::Close_CCP_Out_File() {
  Morvind::Sequence(Trace, 3, "CprCep Close_CCP_Out_File");
  if (fd_ < 0) return;
  if (lseek(fd_, 0, SEEK_SET) >= 0) {
    int tail = 0;
    // The tail goes first because the header needs the position it hands back. If it fails, the
    // provisional header with tail 0 stays in the file.
    if (wave_.VKL_Write_Tail_Wave(fd_, head_, &tail) != 0) {
      LogMessage(KDZAE0019W, "CprCep::Close_CCP_Out_File", "Failed to write file '%s'.",
                 AsFileName(path_.c_str()));
      TraceFailure("CprCep::Close_CCP_Out_File: Error!", "Failed to write tail to compressed cepstra file",
                   nullptr);
    } else if (wave_.VKL_Write_Header_Wave(fd_, tail, rate_, dimension_, frames_per_block_) !=
               PAP_Wave::kHeaderBytes) {
      LogMessage(KDZAE0019W, "CprCep::Close_CCP_Out_File", "Failed to write file '%s'.",
                 AsFileName(path_.c_str()));
      TraceFailure("CprCep::Close_CCP_Out_File: Error!",
                   "Failed to write header to compressed cepstra file", nullptr);
    }
  }
  close(fd_);
  fd_ = -1;
}

int CprCep::Decompress_CepsAndPitch(const char* path, float** cepstra, float** pitch) {
  Morvind::Sequence(Trace, 3, "CprCep Decompress_CepsAndPitch");
  if (path == nullptr || cepstra == nullptr || pitch == nullptr) return -1;
  const int fd = OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow, kFrameFileBound, nullptr);
  if (fd < 0) {
    LogMessage(KDZAE0004W, "CprCep::Decompress_CepsAndPitch", "Failed to open file '%s'.", AsFileName(path));
    TraceFailure("CprCep::Decompress_CepsAndPitch: Error!",
                 "Failed to open compressed cepstra file for extraction:", path);
    return -1;
  }
  // Runs as a lambda so that each early return still reaches the one close(fd) below.
  const int frames = [&]() -> int {
    PAP_Wave wave;
    int tail = 0;
    unsigned short n = 0;
    double rate = 0;
    int bits = 0;
    int d = 0;
    if (wave.Read_Header_Wave(fd, &tail, 1, &n, &rate, &bits, &d) != PAP_Wave::kCompressedCepstra ||
        bits == 0 || n == 0 || (d != 13 && d != 24)) {
      return -1;
    }
    const long long data = static_cast<long long>(tail) - PAP_Wave::kHeaderBytes;
    struct stat st;
    // A tail of 0 makes data negative and is refused here. The size is also checked against the
    // real file before it decides how much memory to allocate.
    if (data <= 0 || fstat(fd, &st) != 0 || data > st.st_size - PAP_Wave::kHeaderBytes) return -1;
    const long long rest = data % VKLCompress::BlockBytes(d, n);
    // A last partial block needs at least 2 * d + 1 bytes, which is 27 for d = 13; no remainder at
    // all is fine.
    if (rest != 0 && rest < 2 * d + 1) return -1;
    VKLCompress* codec = codec_.get();
    std::unique_ptr<VKLCompress> own;
    // The file's dimension may differ from the session's. A temporary codec then serves this call
    // and codec_ stays as it is for the utterance being written.
    if (codec == nullptr || codec->dimension() != d) {
      if (codebook_path_.empty()) return -1;
      own = std::make_unique<VKLCompress>();
      if (own->Init(d, 0, codebook_path_.c_str()) != 0) return -1;
      codec = own.get();
    }
    const int count = PAP_Wave::CompressedFrames(data, d, n);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(data));
    if (lseek(fd, PAP_Wave::kHeaderBytes, SEEK_SET) < 0 ||
        pap_wave_io::ReadFull(fd, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
      return -1;
    }
    // The unique_ptrs free both arrays on failure; they are released to the caller after the last
    // step that can return -1, so a failed call leaves *cepstra and *pitch untouched.
    std::unique_ptr<float[]> ceps(new (std::nothrow) float[static_cast<std::size_t>(count) * d]);
    std::unique_ptr<float[]> track(new (std::nothrow) float[count]);
    if (!ceps || !track ||
        codec->DecompressCepsAndPitchBuffer(ceps.get(), track.get(), bytes.data(), bytes.size(), n, count) != 0) {
      return -1;
    }
    // An index of -1 or a rate of 0 hands the pitch over as decoded. Otherwise it is scaled to the
    // file's rate, by 2 for 16000, and smoothed in place, so the caller's pitch array holds the
    // smoothed values as well. An index outside 0 .. d - 1 leaves the cepstra unchanged.
    if (pitch_index_ != -1 && rate != 0) {
      const float scale = static_cast<float>(rate / 8000.0);
      for (int t = 0; t < count; ++t) track[t] *= scale;
      log_pitch_.init(8000, 0);
      log_pitch_.Pitch_Just_Log_Smooth(track.get(), count);
      if (pitch_index_ >= 0 && pitch_index_ < d) {
        for (int t = 0; t < count; ++t) ceps[static_cast<std::size_t>(t) * d + pitch_index_] = track[t];
      }
    }
    *cepstra = ceps.release();
    *pitch = track.release();
    return count;
  }();
  close(fd);
  return frames;
}

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/blk_info.h"
#include "audio/pap_wave.h"
#include "audio/vkl_compress.h"
#include "frontend/cepstra_writer.h"
#include "frontend/log_pitch.h"

class PitchDetect;

// The per-utterance compressed cepstra file: speech frames buffered, coded
// in blocks of n frames by VKLCompress and appended to a WAVE container
// (tag 260), with cue records in the tail saying where silence was left
// out. Settings come from the current session's resolver at Initialize:
// "Audio_Compress_VKL_law" (1: on), "Audio_Smooth_Compressed_Pitch",
// "RecoVC_Block_Size" (n, default 36, held in [1, kMaxFrames]). The codebook
// is SPCH_BIN's "comp_tbl.vqf". Everything is a no-op with compression off.
// The audio driver owns it; the front end borrows it as its CepstraWriter.
class CprCep : public CepstraWriter {
 public:
  static constexpr int kMaxFrames = 500;
  static constexpr int kFirstPoolBlock = 100;
  static constexpr int kPoolBlock = kFirstPoolBlock / 2 + 216;
  // Initialize results.
  static constexpr int kNoBuffer = 61;
  static constexpr int kNoCodebook = 62;

  CprCep();
  ~CprCep() override;
  CprCep(const CprCep&) = delete;
  CprCep& operator=(const CprCep&) = delete;

  void Set(int rate, int dimension, PitchDetect* detector, int pitch_index) override;
  // Per audio session: stores the rate, drops the previous codec and
  // buffers, reads the settings; with compression on loads the codebook and
  // allocates the buffers. 0, kNoCodebook or kNoBuffer.
  int Initialize(double rate);
  int get_compress() const { return compress_ == 1; }
  // Opens path (created or truncated, 0644) and writes the provisional
  // header; restarts the cue list. 0 (also with compression off, without
  // doing anything) or -1 (null path, open or write failure).
  int Start_CCP(const char* path);
  void Buffer_Cepstrum(float* cepstrum, float* pitch, int silence, int valid) override;
  int Compress_Cepstra() override;
  void Stop_CCP() override;
  // Writes tail and final header and closes; nothing when no file is open.
  void Close_CCP_Out_File();
  // Reads a finished file: the frame count, *cepstra (frames x d) and
  // *pitch (frames) allocated with new[] for the caller to delete[]; -1 on
  // failure (nothing handed over). d and n come from the file's header;
  // needs a codebook loaded by Initialize.
  int Decompress_CepsAndPitch(const char* path, float** cepstra, float** pitch);

  // The cue list of the current (or last) utterance, head first.
  const BlkInfo* cue_list() const { return head_; }
  int frames_seen() const { return frames_seen_; }
  int frames_stored() const { return frames_stored_; }
  int frames_per_block() const { return frames_per_block_; }

 private:
  BlkInfo* NewRecord();
  void AddRecord(int kind);
  // Codes the first frames of the buffers and writes them; the rest moves
  // to the front. The bytes coded.
  int CodeBatch(int frames, const char* routine);
  void ReleaseBuffers();

  PitchDetect* detector_ = nullptr;
  LogPitch log_pitch_;
  BlkInfo* head_ = nullptr;
  BlkInfo* last_ = nullptr;
  std::vector<std::unique_ptr<BlkInfo[]>> pool_;
  std::size_t pool_block_ = 0;
  int pool_used_ = 0;
  int starts_ = 0;
  std::unique_ptr<VKLCompress> codec_;
  std::string codebook_path_;
  double rate_ = 0;
  int dimension_ = 0;
  int pitch_index_ = -1;
  int compress_ = 0;
  int smooth_pitch_ = 0;
  int frames_per_block_ = 36;
  std::string path_;
  int fd_ = -1;
  std::vector<float> ceps_buffer_;
  std::vector<float> pitch_buffer_;
  int buffered_ = 0;
  std::vector<unsigned char> block_buffer_;
  int frames_seen_ = 0;
  int frames_stored_ = 0;
  bool first_record_ = false;
  PAP_Wave wave_;
};

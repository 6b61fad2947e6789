#pragma once

#include <cstdint>
#include <vector>

#include "audio/blk_info.h"
#include "foundation/morvind.h"

// RIFF/WAVE container of stored speech: headers of 16-bit PCM, IMA ADPCM
// (tag 17), mu-law (tag 7, 46-byte header) and compressed cepstra (tag 260)
// files, and the cue tails that map stored data back to the real timeline.
// Works on descriptors the caller opened and closes (one exception:
// VKL_Write_Header_Wave closes fd when it cannot seek to the end). Every
// field is little-endian and read or written one by one. Failures return
// -1 after one ENG trace line; nothing goes to the outside log.
class PAP_Wave : public Morvind {
 public:
  // Read_Header_Wave results.
  static constexpr int kAdpcm = 0;
  static constexpr int kMuLaw = 1;
  static constexpr int kCompressedCepstra = 2;
  // Write_Header_Wave formats (anything else but these is IMA ADPCM).
  static constexpr int kFormatPcm16 = 0;
  static constexpr int kFormatMuLaw = 1;
  static constexpr int kFormatAdpcm = 2;
  static constexpr int kHeaderBytes = 60;
  static constexpr int kMuLawHeaderBytes = 46;
  static constexpr int kTagPcm = 1;
  static constexpr int kTagMuLaw = 7;
  static constexpr int kTagAdpcm = 17;
  static constexpr int kTagCompressedCepstra = 260;

  PAP_Wave() = default;
  ~PAP_Wave() override = default;
  PAP_Wave(const PAP_Wave&) = delete;
  PAP_Wave& operator=(const PAP_Wave&) = delete;

  // Writes the 46-byte mu-law header (format 1) or the 60-byte header of
  // 16-bit PCM (0) or IMA ADPCM (other), at the start unless no_seek.
  // Sets the compression kind for mu-law and ADPCM. 46, 60 or -1.
  int Write_Header_Wave(int fd, int format, double rate, unsigned pcm_bytes, int data_bytes,
                        int tail_bytes, int no_seek);
  // Appends (seek_end 1) or writes at the current position the audio cue
  // tail for the records after head; an odd record count gets a last record
  // (pad_position, pad_label). *tail_bytes gets the tail length. Needs a
  // mu-law or ADPCM header written or read first. 0 or -1.
  int Write_Tail_Wave(int fd, BlkInfo* head, int* tail_bytes, int pad_label, int pad_position,
                      int seek_end);
  // Reads the header: kAdpcm, kMuLaw, kCompressedCepstra, or -1 for any
  // other format (16-bit PCM included; *tail_position 0, no trace line) and
  // failures. Null outputs are skipped. For compressed cepstra with a
  // non-zero bits field, *block_align gets the frames per block and *extra
  // the dimension; otherwise the block align and the fact count.
  int Read_Header_Wave(int fd, int* tail_position, int seek_first, unsigned short* block_align,
                       double* rate, int* bits_per_sample, int* extra);
  // Range form: maps real frames [start_frame, end_frame] to whole coded
  // blocks plus PCM bytes to drop at both ends. 1 when the mapping was
  // linear (no cue list), 0 when the cue list was used, -1 on failure.
  int Read_Tail_Wave(int fd, int tail_position, int bits_per_sample, int samples_per_frame,
                     int coded_block_bytes, int pcm_block_bytes, int start_frame, int end_frame,
                     int* start_position, int* end_position, int* start_skip, int* end_skip);
  // List form: builds a new cue list in *head (the head is made first and
  // belongs to the caller even on failure). 0 with the list, 1 when there is
  // no cue list or fewer than two records, -1 on failure. Keeps the cue
  // arrays for Csec_To_Previous_Silence until the next tail write.
  int Read_Tail_Wave(int fd, int tail_position, unsigned block_align, int samples_per_frame,
                     BlkInfo** head);
  // After a list-form read: the start record of the stored stretch for a
  // real frame (the head when the list has no records).
  void Csec_To_Previous_Silence(int frame, BlkInfo** record);
  // Writes the compressed cepstra header at the start, sizes from the
  // file's length less tail_bytes. 60 or -1.
  int VKL_Write_Header_Wave(int fd, int tail_bytes, double rate, int dimension,
                            int frames_per_block);
  // Appends the compressed cepstra tail for the records after head (nothing
  // for an empty list). 0 or -1.
  int VKL_Write_Tail_Wave(int fd, BlkInfo* head, int* tail_bytes);
  // Maps real frames to stored frames through the tail: 0 with the cue
  // list, 1 without it (end <= start: both 0), -1 on failure.
  int VKL_Read_Tail_Wave(int fd, int tail_position, int start_frame, int end_frame,
                         int* start_stored, int* end_stored);

  // -1, 0 after an ADPCM header, 1 after a mu-law header.
  int compression() const { return compression_; }
  // Frames of a compressed cepstra file with data_bytes of blocks.
  static int CompressedFrames(long long data_bytes, int dimension, int frames_per_block);

 private:
  // Reads the P cue pairs and their labels at tail_position (count records
  // in the cue header); fills the arrays. false after a trace line.
  bool ReadPairs(int fd, int tail_position, int count, int bits_per_sample);
  void ReleaseArrays();

  int compression_ = -1;
  int samples_per_frame_ = 0;
  int pcm_block_bytes_ = 0;
  int coded_block_bytes_ = 0;
  std::vector<int32_t> start_data_;
  std::vector<int32_t> start_label_;
  std::vector<int32_t> stop_data_;
  std::vector<int32_t> stop_label_;
  int cue_records_ = 0;
  bool arrays_held_ = false;
  BlkInfo* list_head_ = nullptr;
};

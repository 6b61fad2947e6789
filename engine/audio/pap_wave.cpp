/*
 * Writes the front and the back of a stored speech file: the RIFF header and the cue tail after
 * the data. A header is laid out in a stack buffer first, with sizes given by the caller or, for
 * compressed cepstra, taken from the file's length. Write_Tail_Wave scales byte offsets by the
 * sample width held in compression_, which a mu-law or ADPCM header sets on the same object, so
 * the header call must come first. Both tail writers drop the cue arrays of an earlier tail read.
 */
#include "audio/pap_wave.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/pap_wave_io.h"
#include "audio/vkl_compress.h"

using pap_wave_io::Append32;
using pap_wave_io::Fail;
using pap_wave_io::FailRc;
using pap_wave_io::Put16;
using pap_wave_io::Put32;
using pap_wave_io::WriteFull;

namespace {

constexpr const char* kWriteHeaderTag = "PAP_Wave::Write_Header_Wave: Error!";
constexpr const char* kWriteTailTag = "PAP_Wave::Write_Tail_Wave: Error!";
constexpr const char* kVklHeaderTag = "PAP_Wave::VKL_Write_Header_Wave: Error!";
constexpr const char* kVklTailTag = "PAP_Wave::VKL_Write_Tail_Wave: Error!";

// The 60-byte header with the fields every format shares.
void Header60(unsigned char* h, uint32_t riff_size, int tag, uint32_t rate, uint32_t average,
              int block_align, int bits, int samples_per_block, uint32_t count,
              uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, riff_size);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  // The fmt chunk has 20 bytes: 16 of basic fields, the extra-size word and the samples per block.
  // It ends at offset 40, where "fact" starts.
  Put32(h + 16, 20);
  Put16(h + 20, static_cast<uint32_t>(tag));
  Put16(h + 22, 1);
  Put32(h + 24, rate);
  Put32(h + 28, average);
  Put16(h + 32, static_cast<uint32_t>(block_align));
  Put16(h + 34, static_cast<uint32_t>(bits));
  Put16(h + 36, tag == PAP_Wave::kTagCompressedCepstra ? 0 : 2);
  Put16(h + 38, static_cast<uint32_t>(samples_per_block));
  std::memcpy(h + 40, "fact", 4);
  Put32(h + 44, 4);
  Put32(h + 48, count);
  std::memcpy(h + 52, "data", 4);
  Put32(h + 56, data_bytes);
}

// Drops the fraction. The negated test also sends NaN to 0, and the upper limit is needed because
// converting an out-of-range double to an integer is undefined.
uint32_t WholeRate(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 4294967295.0) return 0xffffffffu;
  return static_cast<uint32_t>(rate);
}

// Walks the records after head, with a bound so that a looped list cannot
// hang a writer.
int CountRecords(const BlkInfo* head) {
  int n = 0;
  // The head is a sentinel and is not counted. The bound also keeps the int products of the tail
  // writers in range: 28 * 2^26 + 4 is 1,879,048,196.
  for (const BlkInfo* r = head ? head->next : nullptr; r != nullptr && n < (1 << 26); r = r->next) {
    ++n;
  }
  return n;
}

}  // namespace

int PAP_Wave::Write_Header_Wave(int fd, int format, double rate, unsigned pcm_bytes,
                                int data_bytes, int tail_bytes, int no_seek) {
  Morvind::Sequence(Trace, 3, "PAP_Wave Write_Header_Wave");
  if (!no_seek && lseek(fd, 0, SEEK_SET) < 0) {
    Fail(kWriteHeaderTag, "Bad seek to beginning when writing WAV file header");
    return -1;
  }
  const uint32_t whole_rate = WholeRate(rate);
  const uint32_t data = static_cast<uint32_t>(data_bytes);
  const uint32_t tail = static_cast<uint32_t>(tail_bytes);
  if (format == kFormatMuLaw) {
    unsigned char f[kMuLawHeaderBytes];
    std::memcpy(f, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so the 46-byte header adds 38; the 60-byte
    // header adds 52 in the same way.
    Put32(f + 4, data + tail + 38);
    std::memcpy(f + 8, "WAVEfmt ", 8);
    Put32(f + 16, 18);
    Put16(f + 20, kTagMuLaw);
    Put16(f + 22, 1);
    Put32(f + 24, whole_rate);
    Put32(f + 28, whole_rate);
    Put16(f + 32, 1);
    Put16(f + 34, 8);
    Put16(f + 36, 0);
    std::memcpy(f + 38, "data", 4);
    Put32(f + 42, data);
    // Field by field: the layout has no padding for a one-write struct.
    static constexpr int kFields[][2] = {{0, 4},  {4, 4},  {8, 4},  {12, 4}, {16, 4},
                                         {20, 2}, {22, 2}, {24, 4}, {28, 4}, {32, 2},
                                         {34, 2}, {36, 2}, {38, 8}};
    // The loop goes on after a short field; the sum then misses 46 and the whole header counts as
    // failed.
    long written = 0;
    for (const auto& field : kFields) written += WriteFull(fd, f + field[0], field[1]);
    if (written != kMuLawHeaderBytes) {
      Fail(kWriteHeaderTag, "Bad writing of Mu-Law WAV file header");
      return -1;
    }
    compression_ = 1;
    return kMuLawHeaderBytes;
  }
  unsigned char h[kHeaderBytes];
  if (format == kFormatPcm16) {
    Header60(h, data + tail + 52, kTagPcm, whole_rate, 2 * whole_rate, 2, 16, 1, pcm_bytes >> 1,
             data);
  } else {
    // An ADPCM block holds one sample in its 4-byte header and two in each further byte: (256 - 4)
    // * 2 + 1 = 505 and (512 - 4) * 2 + 1 = 1017. The average is rate * block / samples rounded
    // down, such as 8000 * 256 / 505 = 4055; rates other than 22050 and 8000 get the 11025 Hz
    // value, 5588.
    const bool wide = rate == 22050.0;
    const uint32_t average = wide ? 11100 : (rate == 8000.0 ? 4055 : 5588);
    Header60(h, data + tail + 52, kTagAdpcm, whole_rate, average, wide ? 512 : 256, 4,
             wide ? 1017 : 505, pcm_bytes >> 1, data);
  }
  if (WriteFull(fd, h, kHeaderBytes) != kHeaderBytes) {
    Fail(kWriteHeaderTag, "Bad writing of ADPCM WAV file header");
    return -1;
  }
  // A PCM header leaves compression_ as it was, so on a fresh object Write_Tail_Wave still refuses
  // to run.
  if (format != kFormatPcm16) compression_ = 0;
  return kHeaderBytes;
}

int PAP_Wave::Write_Tail_Wave(int fd, BlkInfo* head, int* tail_bytes, int pad_label,
                              int pad_position, int seek_end) {
  Morvind::Sequence(Trace, 3, "PAP_Wave Write_Tail_Wave");
  if (compression_ != 0 && compression_ != 1) {
    Fail(kWriteTailTag, "Unknown compression type: bits_per_sample=0");
    return -1;
  }
  ReleaseArrays();
  const long long bits = compression_ == 0 ? 4 : 8;
  if (seek_end == 1 && lseek(fd, 0, SEEK_END) < 0) {
    Fail(kWriteTailTag, "Bad seek of end when writing WAV file tail");
    return -1;
  }
  const int records = CountRecords(head);
  // Records go out as start and stop pairs, which is how ReadPairs takes them back, so 3 records
  // become 4 with the pad values in the last.
  const int n = records + (records & 1);
  std::string tail;
  // 52 bytes per record are a 24-byte cue record and a 28-byte label; the other 24 are the 12-byte
  // cue and LIST headers.
  tail.reserve(static_cast<std::size_t>(52) * n + 24);
  tail.append("cue ");
  Append32(&tail, static_cast<uint32_t>(24 * n + 4));
  Append32(&tail, static_cast<uint32_t>(n));
  std::string labels;
  const BlkInfo* r = head ? head->next : nullptr;
  for (int i = 0; i < n; ++i) {
    const long long data = r ? r->data_position : pad_position;
    const long long label = r ? r->label : pad_label;
    if (r) r = r->next;
    // Cue positions count samples, not bytes: ADPCM byte 256 becomes 256 * 8 / 4 = 512, while
    // mu-law keeps 256. ReadPairs multiplies back by bits / 8.
    const auto position = static_cast<uint32_t>(data * 8 / bits);
    Append32(&tail, static_cast<uint32_t>(i));
    Append32(&tail, position);
    tail.append("data");
    Append32(&tail, 0);
    Append32(&tail, 0);
    Append32(&tail, position);
    labels.append("labl");
    Append32(&labels, 20);
    Append32(&labels, static_cast<uint32_t>(i));
    char text[17];
    // The 17th byte takes the terminator of a 16-character number and is not written out. A
    // shorter number ends in a NUL followed by spaces, and LabelValue stops at the first character
    // that is not a digit.
    std::memset(text, ' ', sizeof text);
    const int used = std::snprintf(text, sizeof text, "%lld", label);
    if (used >= 0 && used < 16) text[used] = '\0';
    labels.append(text, 16);
  }
  tail.append("LIST");
  // The list size covers "adtl" and 28 bytes per label. The list must follow the last cue record
  // directly, since ReadPairs computes its place from the record count.
  Append32(&tail, static_cast<uint32_t>(28 * n + 4));
  tail.append("adtl");
  tail += labels;
  const long rc = WriteFull(fd, tail.data(), tail.size());
  if (rc != static_cast<long>(tail.size())) {
    FailRc(kWriteTailTag, "Bad writing of WAV file tail, rc = ", rc);
    return -1;
  }
  if (tail_bytes) *tail_bytes = static_cast<int>(tail.size());
  return 0;
}

// Whole blocks count n frames each. In a partial last block the first 2 * dimension + 1 bytes are
// one frame and the rest is divided by the code size, so with dimension 12 a remainder of 25 bytes
// adds exactly 1.
int PAP_Wave::CompressedFrames(long long data, int dimension, int n) {
  const int block = VKLCompress::BlockBytes(dimension, n);
  if (data <= 0 || block <= 0) return 0;
  const long long whole = data / block;
  const long long rest = data % block;
  long long frames = whole * n;
  if (rest != 0) frames += 1 + ((rest - (2 * dimension + 1)) * 8) / VKLCompress::FrameCodeBits(dimension);
  return frames > 0x7fffffff ? 0x7fffffff : static_cast<int>(frames);
}

int PAP_Wave::VKL_Write_Header_Wave(int fd, int tail_bytes, double rate, int dimension,
                                    int frames_per_block) {
  Morvind::Sequence(Trace, 3, "PAP_Wave VKL_Write_Header_Wave");
  const off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0) {
    close(fd);
    return -1;
  }
  // On an empty file this gives a header with no data, which can be rewritten once the blocks and
  // tail are in place. A file of 1000 bytes with a 132-byte tail has 1000 - 132 - 60 = 808 bytes
  // of data.
  long long data = length == 0 ? 0 : static_cast<long long>(length) - tail_bytes - kHeaderBytes;
  if (data < 0) data = 0;
  if (lseek(fd, 0, SEEK_SET) < 0) {
    Fail(kVklHeaderTag, "Bad seek when writing WAV file header");
    return -1;
  }
  unsigned char h[kHeaderBytes];
  // The bits field packs two values: 8 frames per block and dimension 12 give 8 * 256 + 12 = 2060.
  // Both must stay below 256 to survive the 16-bit field. The RIFF size and average rate are
  // stored as 0; Read_Header_Wave uses neither.
  Header60(h, 0, kTagCompressedCepstra, WholeRate(rate), 0,
           VKLCompress::BlockBytes(dimension, frames_per_block), frames_per_block * 256 + dimension, 0,
           static_cast<uint32_t>(CompressedFrames(data, dimension, frames_per_block)),
           static_cast<uint32_t>(data));
  if (WriteFull(fd, h, kHeaderBytes) != kHeaderBytes) {
    Fail(kVklHeaderTag, "Bad writing of WAV file header");
    return -1;
  }
  return kHeaderBytes;
}

int PAP_Wave::VKL_Write_Tail_Wave(int fd, BlkInfo* head, int* tail_bytes) {
  Morvind::Sequence(Trace, 3, "PAP_Wave VKL_Write_Tail_Wave");
  ReleaseArrays();
  if (lseek(fd, 0, SEEK_END) < 0) {
    Fail(kVklTailTag, "Bad seek when writing WAV file tail");
    return -1;
  }
  const int n = CountRecords(head);
  // Set before any write, so an empty list and a failed write both report a length of 0.
  if (tail_bytes) *tail_bytes = 0;
  if (n == 0) return 0;
  std::string chunk("cue ");
  Append32(&chunk, static_cast<uint32_t>(24 * n + 4));
  Append32(&chunk, static_cast<uint32_t>(n));
  long rc = WriteFull(fd, chunk.data(), chunk.size());
  if (rc != 12) {
    FailRc(kVklTailTag, "Bad write of WAV file tail, rc = ", rc);
    return -1;
  }
  std::string records;
  records.reserve(static_cast<std::size_t>(24) * n);
  int i = 0;
  // Counting to n keeps this walk under the same bound as CountRecords, so the records written
  // agree with the count already in the chunk header.
  for (const BlkInfo* r = head->next; i < n; r = r->next, ++i) {
    Append32(&records, static_cast<uint32_t>(i));
    // The real frame goes at offset 4, the kind at 12 and the stored frame at 20, where
    // VKL_Read_Tail_Wave picks them up. There is no label list and no padding to an even count.
    Append32(&records, static_cast<uint32_t>(r->label));
    records.append("data");
    Append32(&records, static_cast<uint32_t>(r->kind));
    Append32(&records, 0);
    Append32(&records, static_cast<uint32_t>(r->data_position));
  }
  rc = WriteFull(fd, records.data(), records.size());
  if (rc != static_cast<long>(records.size())) {
    FailRc(kVklTailTag, "Bad write of compressed WAV file tail, rc = ", rc);
    return -1;
  }
  if (tail_bytes) *tail_bytes = 24 * n + 12;
  return 0;
}

// Leaves list_head_ alone: with no pairs held, Csec_To_Previous_Silence hands that pointer back
// without following it.
void PAP_Wave::ReleaseArrays() {
  start_data_.clear();
  start_label_.clear();
  stop_data_.clear();
  stop_label_.clear();
  start_data_.shrink_to_fit();
  start_label_.shrink_to_fit();
  stop_data_.shrink_to_fit();
  stop_label_.shrink_to_fit();
  cue_records_ = 0;
  arrays_held_ = false;
}

/*
 * Reads headers and cue tails back and maps real time to places in the stored data.
 * Read_Header_Wave yields the kind of file and the tail position, which the caller hands to one of
 * the tail readers. For audio files ReadPairs loads the cue records and labels into four parallel
 * arrays, one entry per stored stretch. The range form answers one query and drops the arrays; the
 * list form keeps them and the list head for later Csec_To_Previous_Silence calls. Compressed
 * cepstra tails are read and mapped in one call, without the arrays.
 */
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/pap_wave.h"
#include "audio/pap_wave_io.h"

using pap_wave_io::BytesLeft;
using pap_wave_io::Fail;
using pap_wave_io::Get16;
using pap_wave_io::Get32;
using pap_wave_io::ReadFull;

namespace {

constexpr const char* kReadHeaderTag = "PAP_Wave::Read_Header_Wave: Error!";
constexpr const char* kReadTailTag = "PAP_Wave::Read_Tail_Wave: Error!";
constexpr const char* kVklReadTag = "PAP_Wave::VKL_Read_Tail_Wave: Error!";

int ToInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// offset x kind + stored, held in int range for any record values.
int Mapped(long long offset, long long kind, long long stored) {
  // The clamp comes before the narrowing, so extreme records end at the int limits instead of
  // wrapping. Offset 50, kind 1 and stored 100 give 150; kind 0 gives 100 for any offset.
  return ToInt(static_cast<long long>(std::max<__int128>(
      std::min<__int128>(static_cast<__int128>(offset) * kind + stored, INT_MAX), INT_MIN)));
}

// The decimal number at the start of a 16-byte label text.
int32_t LabelValue(const unsigned char* text) {
  int i = 0;
  while (i < 16 && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < 16 && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < 16 && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Clamping at each digit keeps the next multiplication by ten far from overflow, however long
    // the number. A text without digits gives 0.
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

}  // namespace

int PAP_Wave::Read_Header_Wave(int fd, int* tail_position, int seek_first,
                               unsigned short* block_align, double* rate, int* bits_per_sample,
                               int* extra) {
  Morvind::Sequence(Trace, 3, "PAP_Wave Read_Header_Wave");
  // Cleared first, so that a failed read or an unknown tag leaves 0 here and not an old position.
  if (tail_position) *tail_position = 0;
  if (seek_first && lseek(fd, 0, SEEK_SET) < 0) {
    Fail(kReadHeaderTag, "Bad seek to beginning when reading WAV file header");
    return -1;
  }
  unsigned char h[kHeaderBytes];
  // 60 bytes are read whatever the format, before the tag is known, so a mu-law file shorter than
  // that fails although its header has only 46.
  if (ReadFull(fd, h, kHeaderBytes) != kHeaderBytes) {
    Fail(kReadHeaderTag, "Bad read of WAV file header");
    return -1;
  }
  const uint32_t tag = Get16(h + 20);
  const uint32_t bits = Get16(h + 34);
  if (bits_per_sample) *bits_per_sample = static_cast<int>(bits);
  switch (tag) {
    case kTagMuLaw:
      // The mu-law header is 46 bytes: leave the file just after it.
      lseek(fd, kMuLawHeaderBytes - kHeaderBytes, SEEK_CUR);
      // In the shorter mu-law header the data size sits at offset 42 instead of 56. With 8000
      // bytes of data the tail starts at 8046.
      if (tail_position) *tail_position = ToInt(kMuLawHeaderBytes + static_cast<long long>(Get32(h + 42)));
      if (block_align) *block_align = static_cast<unsigned short>(Get16(h + 32));
      if (rate) *rate = Get32(h + 24);
      compression_ = 1;
      return kMuLaw;
    case kTagAdpcm:
      if (tail_position) *tail_position = ToInt(kHeaderBytes + static_cast<long long>(Get32(h + 56)));
      if (block_align) *block_align = static_cast<unsigned short>(Get16(h + 32));
      if (rate) *rate = Get32(h + 24);
      compression_ = 0;
      return kAdpcm;
    case kTagCompressedCepstra:
      if (tail_position) *tail_position = ToInt(kHeaderBytes + static_cast<long long>(Get32(h + 56)));
      // Undoes the packing of VKL_Write_Header_Wave: 2060 gives 2060 >> 8 = 8 frames per block and
      // 2060 & 0xff = 12 as the dimension. *bits_per_sample has already received the packed value.
      // compression_ is not changed for these files.
      if (bits != 0) {
        if (block_align) *block_align = static_cast<unsigned short>(bits >> 8);
        if (extra) *extra = static_cast<int>(bits & 0xff);
      } else {
        if (block_align) *block_align = static_cast<unsigned short>(Get16(h + 32));
        if (extra) *extra = ToInt(Get32(h + 48));
      }
      if (rate) *rate = Get32(h + 24);
      return kCompressedCepstra;
    default:
      return -1;
  }
}

// Expects the file just after the 12-byte cue header. An odd count loses its last record: 5
// records give 2 pairs. A failure midway leaves the arrays partly filled until the next read or
// release.
bool PAP_Wave::ReadPairs(int fd, int tail_position, int count, int bits_per_sample) {
  const int pairs = count / 2;
  // Each pair needs two cue records and two label records: a count the
  // file cannot hold is refused before anything is allocated.
  const long long needed = 48LL * pairs;
  if (needed > BytesLeft(fd)) {
    Fail(kReadTailTag, "Bad read of cue list");
    return false;
  }
  start_data_.assign(pairs, 0);
  start_label_.assign(pairs, 0);
  stop_data_.assign(pairs, 0);
  stop_label_.assign(pairs, 0);
  cue_records_ = count;
  arrays_held_ = true;
  const auto bits = static_cast<uint32_t>(bits_per_sample);
  for (int i = 0; i < pairs; ++i) {
    unsigned char rec[48];
    if (ReadFull(fd, rec, 48) != 48) {
      Fail(kReadTailTag, "Bad read of cue list");
      return false;
    }
    // Offsets 20 and 44 are the sample positions of the start and stop records. They are turned
    // back into data bytes: at 4 bits, position 512 is byte 256.
    start_data_[i] = static_cast<int32_t>(bits * Get32(rec + 20) / 8);
    stop_data_[i] = static_cast<int32_t>(bits * Get32(rec + 44) / 8);
  }
  // Uses the full count, not the pairs, so that an unpaired last record is stepped over. With the
  // tail at 10060 and 5 records the list starts at 10060 + 12 + 120 = 10192.
  const long long list_at = tail_position + 12LL + 24LL * count;
  if (list_at > LLONG_MAX / 2 || lseek(fd, static_cast<off_t>(list_at), SEEK_SET) < 0) {
    Fail(kReadTailTag, "Bad seek of list chunk");
    return false;
  }
  unsigned char header[12];
  if (ReadFull(fd, header, 12) != 12) {
    Fail(kReadTailTag, "Bad read of list chunk");
    return false;
  }
  if (lseek(fd, static_cast<off_t>(list_at + 12), SEEK_SET) < 0) {
    Fail(kReadTailTag, "Bad seek of list chunk");
    return false;
  }
  // Labels have a fixed 28-byte layout, 12 bytes of chunk header and id and 16 of text. They are
  // matched to cue records by order alone; the stored ids are not looked at.
  for (int i = 0; i < pairs; ++i) {
    unsigned char label[28];
    if (ReadFull(fd, label, 12) != 12) {
      Fail(kReadTailTag, "Bad read of label list (start time)");
      return false;
    }
    if (ReadFull(fd, label + 12, 16) != 16) {
      Fail(kReadTailTag, "Bad read of label text");
      return false;
    }
    start_label_[i] = LabelValue(label + 12);
    if (ReadFull(fd, label, 12) != 12) {
      Fail(kReadTailTag, "Bad read of label list (stop time)");
      return false;
    }
    if (ReadFull(fd, label + 12, 16) != 16) {
      Fail(kReadTailTag, "Bad read of label text");
      return false;
    }
    stop_label_[i] = LabelValue(label + 12);
  }
  return true;
}

int PAP_Wave::Read_Tail_Wave(int fd, int tail_position, int bits_per_sample, int samples_per_frame,
                             int coded_block_bytes, int pcm_block_bytes, int start_frame,
                             int end_frame, int* start_position, int* end_position,
                             int* start_skip, int* end_skip) {
  Morvind::Sequence(Trace, 3, "PAP_Wave Read_Tail_Wave");
  samples_per_frame_ = samples_per_frame;
  pcm_block_bytes_ = pcm_block_bytes;
  coded_block_bytes_ = coded_block_bytes;
  // Both sizes are divisors below. On any -1 the four outputs are left unset.
  if (coded_block_bytes <= 0 || pcm_block_bytes <= 0) {
    Fail(kReadTailTag, "Bad read of cue chunk");
    return -1;
  }
  if (tail_position < 0 || lseek(fd, tail_position, SEEK_SET) < 0) {
    Fail(kReadTailTag, "Bad seek to cue chunk");
    return -1;
  }
  unsigned char header[12];
  if (ReadFull(fd, header, 12) != 12) {
    Fail(kReadTailTag, "Bad read of cue chunk");
    return -1;
  }
  const long long coded = coded_block_bytes;
  const long long pcm = pcm_block_bytes;
  // Read as signed, so a count above INT_MAX turns negative and takes the linear path too.
  const auto count = static_cast<int32_t>(Get32(header + 8));
  if (std::memcmp(header, "cue ", 4) != 0 || count < 2) {
    // r is coded bytes per 16-bit sample. For mu-law with blocks of 256 coded and 512 PCM bytes r
    // is 1; with 80 samples per frame, start frame 10 gives x = 800, block start 768 and a skip of
    // 32 * 2 = 64 PCM bytes.
    const double r = (2.0 / pcm_block_bytes) * coded_block_bytes;
    const long long x = static_cast<long long>(r * start_frame * samples_per_frame);
    const long long start = x - x % coded;
    const long long y = static_cast<long long>(r * end_frame * samples_per_frame);
    const long long e = y - y % coded;
    *start_position = ToInt(start);
    *start_skip = ToInt(static_cast<long long>((x - start) / r) * 2);
    // An end on a block boundary needs no further block. Otherwise the block is taken whole and
    // its surplus dropped: in the same setting end frame 20 gives y = 1600, position 1792 and a
    // skip of 512 - 128 = 384.
    if (y == e) {
      *end_position = ToInt(e);
      *end_skip = 0;
    } else {
      *end_position = ToInt(e + coded);
      *end_skip = ToInt(pcm - static_cast<long long>((y - e) / r) * 2);
    }
    return 1;
  }
  if (!ReadPairs(fd, tail_position, count, bits_per_sample)) return -1;
  const int pairs = count / 2;
  int i = 0;
  if (start_frame == 0) {
    *start_position = 0;
    *start_skip = 0;
  } else {
    // Labels are PCM byte offsets, two bytes per sample. The search takes the first stretch that
    // stops after x, so a start exactly on a stop belongs to the next stretch.
    long long x = 2LL * start_frame * samples_per_frame;
    while (i < pairs - 1 && stop_label_[i] <= x) ++i;
    // A start past the last stretch is held at its stop, and one in the gap before a stretch moves
    // to that stretch's beginning through u = 0. Example with blocks of 256 and 512: x = 52000 in
    // a stretch labelled from 49152 and stored from 8192 gives u = 2848, so 5 blocks, position
    // 9472 and skip 288.
    if (x > stop_label_[i]) x = stop_label_[i];
    long long u = x - start_label_[i];
    if (u < 0) u = 0;
    *start_position = ToInt(coded * (u / pcm) + start_data_[i]);
    *start_skip = ToInt(u % pcm);
    KEL_TRACE(Logfile::AUD, 3, "PAP_Wave::Read_Tail_Wave: Debug Cue Points!\n");
    KEL_TRACE(Logfile::AUD, 3, "    %-24s: %d, %s: %d, %s: %d\n", "Start in", start_frame,
              "Start out", *start_position, "Start skip", *start_skip);
    KEL_TRACE(Logfile::AUD, 3, "    %-24s: %d, %s: %d, %s: %d\n", "Start index", i, "Start comp",
              start_data_[i], "Stop comp", stop_data_[i]);
    KEL_TRACE(Logfile::AUD, 3, "    %-24s: %d, %s: %d\n", "Start real", start_label_[i],
              "Stop real", stop_label_[i]);
  }
  if (end_frame == 0) {
    *end_position = 0;
    *end_skip = 0;
  } else {
    // The search goes on from the start's stretch, so the end cannot fall in an earlier one. The
    // strict comparison keeps an end exactly on a stop inside the stretch it closes.
    long long y = 2LL * end_frame * samples_per_frame;
    while (i < pairs - 1 && stop_label_[i] < y) ++i;
    if (y > stop_label_[i]) y = stop_label_[i];
    long long u = y - start_label_[i];
    if (u < 0) u = 0;
    // Rounds up to a whole block: in the same stretch y = 52800 gives u = 3648, that is 7 blocks
    // and 64 bytes, so position 8 * 256 + 8192 = 10240 and a skip of 448.
    const long long q = u / pcm;
    const long long s = u % pcm;
    *end_position = ToInt(coded * (s == 0 ? q : q + 1) + start_data_[i]);
    *end_skip = ToInt(s == 0 ? 0 : pcm - s);
    KEL_TRACE(Logfile::AUD, 3, "    %-24s: %d, %s: %d, %s: %d\n", "End in", end_frame, "End out",
              *end_position, "End skip", *end_skip);
    KEL_TRACE(Logfile::AUD, 3, "    %-24s: %d\n", "End index", i);
  }
  // Csec_To_Previous_Silence finds no pairs after this call; it needs a new list-form read.
  ReleaseArrays();
  return 0;
}

int PAP_Wave::Read_Tail_Wave(int fd, int tail_position, unsigned block_align, int samples_per_frame,
                             BlkInfo** head) {
  Morvind::Sequence(Trace, 3, "PAP_Wave Read_Tail_Wave");
  samples_per_frame_ = samples_per_frame;
  *head = new BlkInfo();
  // Only borrowed: the caller must keep the list alive for as long as it calls
  // Csec_To_Previous_Silence.
  list_head_ = *head;
  if (lseek(fd, 0, SEEK_SET) < 0) {
    Fail(kReadTailTag, "Bad seek of WAV file header");
    return -1;
  }
  unsigned char h[kHeaderBytes];
  if (ReadFull(fd, h, kHeaderBytes) != kHeaderBytes) {
    Fail(kReadTailTag, "Bad reading of WAV file header");
    return -1;
  }
  const int bits = static_cast<int>(Get16(h + 34));
  // Zero bits would turn every cue position into byte 0 in ReadPairs.
  if (bits == 0) {
    Fail(kReadTailTag, "Invalid format in WAV file header (bits_per_sample=0)");
    return -1;
  }
  const uint32_t tag = Get16(h + 20);
  if (tag == kTagMuLaw) {
    const bool wide = Get32(h + 24) == 22050;
    coded_block_bytes_ = wide ? 512 : 256;
    pcm_block_bytes_ = wide ? 1024 : 512;
  } else if (tag == kTagAdpcm) {
    coded_block_bytes_ = static_cast<int>(block_align);
    // PCM bytes of a decoded ADPCM block, two per sample: 1017 * 2 = 2034 and 505 * 2 = 1010.
    pcm_block_bytes_ = block_align == 512 ? 2034 : 1010;
  }
  if (tail_position < 0 || lseek(fd, tail_position, SEEK_SET) < 0) {
    Fail(kReadTailTag, "Bad seek of cue chunk");
    return -1;
  }
  unsigned char header[12];
  if (ReadFull(fd, header, 12) != 12) {
    Fail(kReadTailTag, "Bad read of cue chunk");
    return -1;
  }
  const auto count = static_cast<int32_t>(Get32(header + 8));
  if (std::memcmp(header, "cue", 3) != 0 || count < 2) return 1;
  if (!ReadPairs(fd, tail_position, count, bits)) return -1;
  BlkInfo* last = *head;
  // Start and stop records alternate after the head, so the start of pair i is 2 * i steps past
  // the first record; Csec_To_Previous_Silence counts on this.
  for (std::size_t i = 0; i < start_data_.size(); ++i) {
    last->next = new BlkInfo();
    last = last->next;
    last->data_position = start_data_[i];
    last->label = start_label_[i];
    last->next = new BlkInfo();
    last = last->next;
    last->data_position = stop_data_[i];
    last->label = stop_label_[i];
  }
  return 0;
}

void PAP_Wave::Csec_To_Previous_Silence(int frame, BlkInfo** record) {
  *record = list_head_;
  const int pairs = static_cast<int>(start_label_.size());
  if (list_head_ == nullptr || pairs == 0) return;
  const long long x = 2LL * frame * samples_per_frame_;
  int index = 0;
  long long best = x - start_label_[0];
  if (best < 0) best = -best;
  // Looks for the nearest stretch that starts at or before x. Later starts give a negative
  // distance and are passed over; on equal distances the earlier pair stays.
  for (int i = 1; i < pairs; ++i) {
    const long long d = x - start_label_[i];
    if (d >= 0 && d < best) {
      best = d;
      index = i;
    }
  }
  // A distance longer than the stretch means x lies past its stop, so the next stretch is taken.
  // With stretches 0..16384 and 49152..65536, x = 32000 first picks index 0 and then moves to 1.
  if (static_cast<long long>(stop_label_[index]) - start_label_[index] < best && index < pairs - 1) {
    ++index;
  }
  BlkInfo* r = list_head_->next;
  // The arrays can hold pairs while the list has only its head, as when ReadPairs fails midway;
  // the head then stays the answer.
  if (r == nullptr) return;
  for (int step = 0; step < 2 * index && r->next != nullptr; ++step) r = r->next;
  *record = r;
  KEL_TRACE(Logfile::AUD, 3, "PAP_Wave::Csec_To_Previous_Silence: Debug Cue Points!\n");
  KEL_TRACE(Logfile::AUD, 3, "    %-24s: %d, %s: %d, %s: %d\n", "Start in", frame, "blk out",
            r->data_position, "Start index", index);
  KEL_TRACE(Logfile::AUD, 3, "    %-24s: %d, %s: %d, %s: %d\n", "Start comp", start_data_[index],
            "Start real", start_label_[index], "Samples per frame", samples_per_frame_);
  KEL_TRACE(Logfile::AUD, 3, "    %-24s: %d, %s: %d, %s: %d\n", "Unit_size", 2, "file_unit_size",
            pcm_block_bytes_, "Cod", coded_block_bytes_);
  KEL_TRACE(Logfile::AUD, 3, "    %-24s: %lld\n", "Start min", best);
}

int PAP_Wave::VKL_Read_Tail_Wave(int fd, int tail_position, int start_frame, int end_frame,
                                 int* start_stored, int* end_stored) {
  Morvind::Sequence(Trace, 3, "PAP_Wave VKL_Read_Tail_Wave");
  if (end_frame <= start_frame) {
    *start_stored = 0;
    *end_stored = 0;
    return 1;
  }
  if (tail_position < 0 || lseek(fd, tail_position, SEEK_SET) < 0) {
    Fail(kVklReadTag, "Bad seek of WAV file tail (VKL) when reading cue chunk");
    return -1;
  }
  unsigned char header[12];
  if (ReadFull(fd, header, 12) != 12) {
    Fail(kVklReadTag, "Bad read of WAV file tail cue chunk (VKL)");
    return -1;
  }
  const long long n = Get32(header + 8);
  // Without cue records the stored and real timelines are the same, so the frames pass through
  // unchanged.
  if (std::memcmp(header, "cue", 3) != 0 || n == 0) {
    *start_stored = start_frame;
    *end_stored = end_frame;
    return 1;
  }
  // Checked before the allocation, so that a damaged count cannot ask for more memory than the
  // file has bytes.
  if (24 * n > BytesLeft(fd)) {
    Fail(kVklReadTag, "Bad read of WAV file tail cue list");
    return -1;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(24 * n));
  if (ReadFull(fd, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
    Fail(kVklReadTag, "Bad read of WAV file tail cue list");
    return -1;
  }
  auto real = [&](long long i) { return static_cast<long long>(static_cast<int32_t>(Get32(&bytes[24 * i + 4]))); };
  auto kind = [&](long long i) { return static_cast<long long>(static_cast<int32_t>(Get32(&bytes[24 * i + 12]))); };
  auto stored = [&](long long i) { return static_cast<long long>(static_cast<int32_t>(Get32(&bytes[24 * i + 20]))); };
  const long long last = n - 1;
  long long i = 0;
  // Each record opens a stretch whose stored frame is stored + kind * offset. With records (real,
  // kind, stored) of (0, 1, 0), (100, 0, 100), (250, 1, 100) and (400, 0, 250), start 300 maps to
  // 50 * 1 + 100 = 150 and start 120 to 100.
  if (start_frame == 0 || start_frame < real(0)) {
    *start_stored = 0;
  } else if (start_frame >= real(last)) {
    *start_stored = ToInt(stored(last));
    // The end is greater than the start, so it also lies past the last record; both outputs are
    // then equal and the range is empty.
    i = last;
  } else {
    while (i < last && real(i + 1) <= start_frame) ++i;
    *start_stored = Mapped(start_frame - real(i), kind(i), stored(i));
  }
  if (end_frame >= real(last)) {
    *end_stored = ToInt(stored(last));
  } else if (real(i) >= end_frame) {
    *end_stored = ToInt(stored(i));
  } else {
    // Continues from the start's record. An end equal to a record's real frame still belongs to
    // the stretch before it, whereas a start there opens the new one.
    long long k = i;
    while (k < last && real(k + 1) < end_frame) ++k;
    *end_stored = Mapped(end_frame - real(k), kind(k), stored(k));
  }
  return 0;
}

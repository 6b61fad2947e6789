/*
 * Saves a session's per-utterance files into one archive and answers the client that asked.
 * SaveArchive writes a provisional header, has a BlockWriter append each file as a block, then
 * rewrites the header with the totals and again with the CRC before the temporary archive is
 * committed. Audio may shrink on the way: Cut picks the stretches around the wanted tags,
 * RangeWriter copies them and CueRebuild recomputes their cue positions. They share one output
 * descriptor with its current offset, and a running end that must match the bytes kept, so a
 * dropped block has to rewind both.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/blk_info.h"
#include "audio/pap_wave.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"
#include "foundation/stored_file.h"
#include "frontend/sig_pro.h"
#include "handlers/archive_path.h"
#include "handlers/temp_archive.h"
#include "handlers/wsc_sdata_archive.h"
#include "handlers/wsc_sdata_format.h"
#include "handlers/wsc_sdata_io.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/wire.h"
#include "server/clients.h"
#include "server/session.h"
#include "server/tag_map.h"

namespace sdata::save_file {

constexpr const char* kRoutine = "SaveSession";
constexpr const char* kStep = "WriteDataFile: Error!";
// Block lengths and the end offset are 32-bit fields.
constexpr unsigned long long kLargestEnd = 0xffffffffULL;
// Used when the session has no front end to ask.
constexpr int kDefaultSamplesPerFrame = 220;
// Code of an audio block whose requested tags are all discarded.
constexpr int kAllDiscarded = 73;

// A file archived in this order within an utterance.
struct Source {
  uint16_t type;
  // Passed to FileOf to find the utterance's file; the labels entry is looked up through
  // LabelFileOf instead.
  const char* kind;
};
constexpr Source kSources[] = {{kTypePcm, "pcm"},        {kTypeCepstra, "cep"},
                               {kTypeLabels, "fes"},     {kTypeTags, "tag"},
                               {kTypeAlternates, "alt"}, {kTypeBaseforms, "bsf"}};

// A cue list built here: the head record and the chain behind it.
class CueList {
 public:
  CueList() = default;
  // Takes ownership of an existing chain, which may be null. Append needs a tail, so it must not
  // be called on a list built from null.
  explicit CueList(BlkInfo* head) : head_(head) {
    tail_ = head_;
    while (tail_ && tail_->next) tail_ = tail_->next;
  }
  ~CueList() {
    // The next pointer is read before the record that holds it is deleted.
    BlkInfo* r = head_;
    while (r) {
      BlkInfo* next = r->next;
      delete r;
      r = next;
    }
  }
  CueList(const CueList&) = delete;
  CueList& operator=(const CueList&) = delete;

  BlkInfo* head() { return head_; }
  // The position must fit in 32 bits. The new record goes behind the tail, so callers append in
  // the order the cues are to be written.
  void Append(long long position, int32_t label) {
    auto* r = new BlkInfo();
    r->data_position = static_cast<int32_t>(position);
    r->label = label;
    tail_->next = r;
    tail_ = r;
  }

 private:
  // Must stay declared before tail_, whose initialiser reads it. The head holds no cue of its own:
  // the first appended cue is head_->next.
  BlkInfo* head_ = new BlkInfo();
  BlkInfo* tail_ = head_;
};

// Outcome of one file step. absent: the utterance has no such file (the
// model or the settings make none), which is no failure.
struct Step {
  int rc = 0;
  // Makes SaveArchive return rc at once. A dropped step is first logged with the names of the file
  // and the archive, and with kAllDiscarded the save even goes on.
  bool fatal = false;
  bool absent = false;
};
Step Fatal(int rc) { return {rc, true}; }
Step Dropped(int rc) { return {rc, false}; }

// Ranges of a cut audio file gathered in the I/O buffer and written to the
// archive together; positions are relative to the start of the audio data.
class RangeWriter {
 public:
  RangeWriter(int in, int out, off_t data_start, long long data_length, uint8_t* buffer)
      : in_(in), out_(out), data_start_(data_start), data_length_(data_length), buffer_(buffer) {}

  // Appends the bytes from start up to but not including end. Both are clamped to the audio data,
  // so an empty, reversed or wholly outside range writes nothing and still succeeds.
  Step Write(long long start, long long end) {
    start = std::clamp(start, 0LL, data_length_);
    end = std::clamp(end, 0LL, data_length_);
    if (end <= start) return {};
    const long long length = end - start;
    // Counted before the bytes reach the archive, so written() includes ranges that are still
    // buffered. CueRebuild depends on that when it computes shifts between flushes.
    written_ += length;
    // A range that still fits is only gathered. Otherwise the buffer is flushed first, both to
    // keep the ranges in order and because the same buffer then carries the long range piece by
    // piece.
    if (length <= static_cast<long long>(kIoPiece) - used_) {
      if (!ReadField(in_, data_start_ + start, buffer_ + used_, static_cast<std::size_t>(length)))
        return Dropped(TQ_RC_SERVER_FILE_READ_ERROR);
      used_ += length;
      return {};
    }
    if (Step s = Flush(); s.rc != 0) return s;
    for (long long done = 0; done < length;) {
      const auto piece = static_cast<std::size_t>(std::min<long long>(length - done, kIoPiece));
      if (!ReadField(in_, data_start_ + start + done, buffer_, piece))
        return Dropped(TQ_RC_SERVER_FILE_READ_ERROR);
      if (!WriteField(out_, buffer_, piece)) return Fatal(TQ_RC_SERVER_FILE_WRITE_ERROR);
      done += static_cast<long long>(piece);
    }
    return {};
  }
  // Has to be called after the last Write and before anything else is written to the archive, or
  // the gathered ranges would land behind it or be lost.
  Step Flush() {
    if (used_ > 0 && !WriteField(out_, buffer_, static_cast<std::size_t>(used_)))
      return Fatal(TQ_RC_SERVER_FILE_WRITE_ERROR);
    used_ = 0;
    return {};
  }
  long long written() const { return written_; }

 private:
  int in_;
  int out_;
  off_t data_start_;
  long long data_length_;
  uint8_t* buffer_;
  long long used_ = 0;
  long long written_ = 0;
};

// The rebuilt cue list of a cut file: positions relative to the kept data.
class CueRebuild {
 public:
  // The first kept range begins at position 0 of the new data, so its start position becomes the
  // shift taken off the cues that follow.
  void Open(const BlkInfo* start) {
    list_.Append(0, start->label);
    shift_ = start->data_position;
  }
  // Closes one range and opens the next at the same new position. Example: the range 1000 to 5000
  // is followed by one starting at 9000. With shift 1000 the old end is copied as 4000, a second
  // cue at 4000 takes the label of the new start, and the shift becomes 9000 - 4000 = 5000, so an
  // old cue at 12000 lands at 7000.
  void Switch(const BlkInfo* start, const BlkInfo* end, const BlkInfo* next, long long written) {
    CopyAfter(start, end);
    list_.Append(end->data_position - shift_, next->label);
    shift_ = next->data_position - written;
  }
  void Last(const BlkInfo* start, const BlkInfo* end, long long written) {
    // Sets the shift from the end so that the final cue falls exactly on the amount of data
    // written. This matters when Write clamped the range: with an end at 12000 but only 6500 bytes
    // written, the shift is 5500 and the cue lands at 6500.
    shift_ = end->data_position - written;
    CopyAfter(start, end);
  }
  BlkInfo* head() { return list_.head(); }

 private:
  // Copies the cues after start up to and including end. The start itself is left out because Open
  // or Switch has already appended it.
  void CopyAfter(const BlkInfo* start, const BlkInfo* end) {
    for (const BlkInfo* r = start->next; r; r = r->next) {
      list_.Append(r->data_position - shift_, r->label);
      if (r == end) break;
    }
  }
  CueList list_;
  long long shift_ = 0;
};

int SamplesPerFrame() {
  // Stays at -1 without a front end; that, or an answer of 0 or less, selects the default.
  int samples = -1;
  if (SigPro* fe = FrontEndOf(sessionState())) fe->Query_samples_per_frame(&samples);
  return samples > 0 ? samples : kDefaultSamplesPerFrame;
}

// Both bounds are included. A tag whose flag cannot be queried counts as not discarded, as in
// Discarded.
bool AnyDiscarded(TagMap& map, int from, int to) {
  for (int t = from; t <= to; ++t) {
    int flag = 0;
    if (map.Query_Discard(t, &flag) == 0 && flag == 1) return true;
  }
  return false;
}

bool Discarded(TagMap& map, int tag) {
  int flag = 0;
  return map.Query_Discard(tag, &flag) == 0 && flag == 1;
}

// Writes one archive block; the caller owns the position bookkeeping.
class BlockWriter {
 public:
  // path and tags are kept by reference and must outlive the writer. The archive offset must
  // already be at the start of the new block, and end is advanced as parts of the block are
  // written, even if a later part fails.
  BlockWriter(int out, uint32_t utterance, uint16_t type, const std::string& path,
              const std::vector<int>& tags, unsigned long long* end)
      : out_(out), utterance_(utterance), type_(type), path_(path), tags_(tags), end_(end) {}
  ~BlockWriter() {
    if (in_ >= 0) ::close(in_);
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  Step Run() {
    struct stat st;
    const bool found = !path_.empty() && ::stat(path_.c_str(), &st) == 0;
    // Having no name or no such file is reported as absent before anything is written, so the
    // caller has nothing to undo. Other stat errors and non-regular files are failures.
    if (!found && (path_.empty() || errno == ENOENT)) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", "WriteDataFile:", "No file",
                path_.empty() ? "(unnamed)" : path_.c_str());
      Step none;
      none.absent = true;
      return none;
    }
    if (!found || !S_ISREG(st.st_mode)) {
      Trace(kStep, "Failed to stat", path_.c_str());
      return Dropped(TQ_RC_SERVER_FILE_READ_ERROR);
    }
    const auto size = static_cast<unsigned long long>(st.st_size);
    // Summed in 64 bits, so the test itself cannot wrap. Passing it also guarantees that the size
    // fits the 32-bit length in the block head.
    if (*end_ + kBlockHeadSize + size > kLargestEnd) {
      Trace(kStep, "File too large to archive", path_.c_str());
      return Dropped(TQ_RC_SERVER_FILE_READ_ERROR);
    }
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %llu %s %s.\n", "WriteDataFile: archiving", size,
              "bytes of data from", path_.c_str());
    in_ = OpenStoredFile(path_.c_str(), O_RDONLY, StoredLinks::kFollow);
    if (in_ < 0) {
      Trace(kStep, "Input file open failed for", path_.c_str());
      return Dropped(TQ_RC_SERVER_FILE_OPEN_ERROR);
    }
    // Archive offset of this block's length field, remembered because Cut has to go back and
    // replace the length.
    length_at_ = ::lseek(out_, 0, SEEK_CUR) + static_cast<off_t>(kBlockLengthAt);
    uint8_t head[kBlockHeadSize];
    // The head first claims the full file size, which is right for a plain copy; a cut block has
    // it patched once the real length is known.
    StoreBlockHead({utterance_, type_, static_cast<uint32_t>(size)}, head);
    if (!WriteField(out_, head, sizeof head)) return Fatal(TQ_RC_SERVER_FILE_WRITE_ERROR);
    *end_ += kBlockHeadSize;
    buffer_ = IoBuffer();
    if (!buffer_) {
      TraceCode(kStep, "Failed to allocate 65536 bytes for I/O, errno =", errno);
      return Fatal(TQ_RC_SERVER_MALLOC_ERROR);
    }
    // Only audio can be cut. When Cut leaves whole set it has written nothing to the archive, so
    // the plain copy can still follow directly behind the head.
    if (type_ == kTypePcm) {
      bool whole = true;
      Step s = Cut(size, &whole);
      if (!whole || s.rc != 0) return s;
    }
    return CopyWhole(size);
  }

 private:
  Step CopyWhole(unsigned long long size) {
    // Reads by explicit offset from 0, so it does not matter what Cut has already read from the
    // same descriptor.
    for (unsigned long long done = 0; done < size;) {
      const auto piece =
          static_cast<std::size_t>(std::min<unsigned long long>(size - done, kIoPiece));
      if (!ReadField(in_, static_cast<off_t>(done), buffer_.get(), piece))
        return Dropped(TQ_RC_SERVER_FILE_READ_ERROR);
      if (!WriteField(out_, buffer_.get(), piece)) {
        Trace(kStep, "Write failed for", path_.c_str());
        return Fatal(TQ_RC_SERVER_FILE_WRITE_ERROR);
      }
      done += piece;
    }
    *end_ += size;
    return {};
  }

  // Archives the stretches of audio around the listed tags, or leaves
  // *whole set when the file is to be copied as it is.
  Step Cut(unsigned long long size, bool* whole) {
    PAP_Wave& wave = WaveFile();
    int tail_position = 0;
    unsigned short block_align = 0;
    double rate = 0;
    int bits = 0;
    const int kind =
        wave.Read_Header_Wave(in_, &tail_position, 1, &block_align, &rate, &bits, nullptr);
    // Only ADPCM and mu-law audio is cut; other kinds, like audio without listed tags, are copied
    // whole.
    if (kind != PAP_Wave::kAdpcm && kind != PAP_Wave::kMuLaw) return {};
    if (tags_.empty()) return {};

    TagMap map;
    const std::string map_path = FileOf(sessionState(), "tag", static_cast<int>(utterance_));
    // Without a readable tag map there is no way to tell which words to keep, so the audio is
    // archived uncut rather than failing the save.
    if (map_path.empty() || map.Open_For_Query(map_path.c_str(), kStanzaReadOnly) != 0) return {};
    int count = 0;
    if (map.Get_NumTag(&count) != 0) return {};
    // Tags the map does not hold leave nothing to cut by.
    if (static_cast<long long>(tags_.size()) > count) return {};
    // A single number outside 1 to count makes the file be copied whole; the other tags are then
    // not used for cutting either.
    for (int t : tags_)
      if (t < 1 || t > count) return {};
    // Nothing of the audio is wanted, so the block is dropped. Its head is already in the archive,
    // and SaveArchive rewinds over it.
    if (std::all_of(tags_.begin(), tags_.end(), [&](int t) { return Discarded(map, t); })) {
      *whole = false;
      return Dropped(kAllDiscarded);
    }
    // With as many tags listed as the map holds and none discarded, there is nothing to leave out,
    // so the original file serves as it is.
    if (static_cast<long long>(tags_.size()) == count && !AnyDiscarded(map, 1, count)) return {};

    BlkInfo* source_head = nullptr;
    const int tail_rc =
        wave.Read_Tail_Wave(in_, tail_position, block_align, SamplesPerFrame(), &source_head);
    // Takes the chain before the result is checked, so it is freed on every return. The range
    // pointers below point into it and source.head() is compared with the search results, so it
    // must live through the loop.
    CueList source(source_head);
    if (tail_rc < 0) {
      *whole = false;
      Trace(kStep, "Failed to read cue list of", path_.c_str());
      return Dropped(TQ_RC_SERVER_FILE_READ_ERROR);
    }
    if (tail_rc == 1) return {};  // no cue points: nothing to cut along
    *whole = false;

    const int header_bytes =
        kind == PAP_Wave::kMuLaw ? PAP_Wave::kMuLawHeaderBytes : PAP_Wave::kHeaderBytes;
    // The audio data lies between the header and the tail; the file size limits it in case the
    // recorded tail position lies beyond the end of the file.
    long long data_length =
        std::min<long long>(tail_position, static_cast<long long>(size)) - header_bytes;
    // RangeWriter clamps to 0 through data_length, and std::clamp requires that upper bound not to
    // be below 0. With 0, every range becomes empty.
    if (data_length < 0) data_length = 0;
    int coded_block = 0;
    int decoded_block = 0;
    if (kind == PAP_Wave::kAdpcm) {
      coded_block = block_align;
      // Pairs the size of a coded block with its decoded size; the two are used below to work out
      // the decoded length for the new header.
      decoded_block = block_align == 512 ? 2034 : 1010;
    } else {
      const bool wide = rate == 22050.0;
      coded_block = wide ? 512 : 256;
      decoded_block = wide ? 1024 : 512;
    }

    // The wave header needs totals that are known only after the data and tail are written, so its
    // place is skipped now and filled in later. gap is where it starts.
    const off_t gap = ::lseek(out_, 0, SEEK_CUR);
    if (gap < 0 || ::lseek(out_, header_bytes, SEEK_CUR) < 0) return SeekFailed();
    RangeWriter ranges(in_, out_, header_bytes, data_length, buffer_.get());
    CueRebuild cues;
    const BlkInfo* range_start = nullptr;
    const BlkInfo* range_end = nullptr;
    const BlkInfo* segment = nullptr;
    // A kept segment runs from a start record to the record after it, and neighbouring segments
    // merge. With cues A B C D E F behind the head, tags in A and C give one range A to D,
    // including the stretch from B to C. Tags in A and E give two ranges, A to B and E to F. The
    // last range stays open until after the loop.
    for (int t : tags_) {
      if (Discarded(map, t)) continue;
      int first = 0;
      int last = 0;
      // A tag without a range is left out, as is one whose search finds no record, the list head
      // or a record with no end behind it.
      if (map.Get_Range(t, &first, &last) != 0) continue;
      BlkInfo* start = nullptr;
      wave.Csec_To_Previous_Silence(first, &start);
      if (start == nullptr || start == source.head() || start->next == nullptr) continue;
      // Several words can lie in the same segment; without this test its audio would be written
      // again for the next tag.
      if (start == segment) continue;
      segment = start;
      const BlkInfo* end = start->next;
      if (range_start == nullptr) {
        range_start = start;
        range_end = end;
        cues.Open(start);
        continue;
      }
      if (start == range_end->next) {
        range_end = end;
      } else {
        // The finished range is written before Switch, which needs the byte count including it to
        // place the next range's cues.
        Step s = ranges.Write(range_start->data_position, range_end->data_position);
        if (s.rc != 0) return s;
        cues.Switch(range_start, range_end, start, ranges.written());
        range_start = start;
        range_end = end;
      }
      if (end->next == nullptr) break;  // the last pair: nothing lies beyond
    }
    if (range_start != nullptr) {
      Step s = ranges.Write(range_start->data_position, range_end->data_position);
      if (s.rc != 0) return s;
      cues.Last(range_start, range_end, ranges.written());
    }
    // The tail goes straight to the archive, so the buffered audio has to be there first.
    if (Step s = ranges.Flush(); s.rc != 0) return s;
    map.Close_File();

    int tail_bytes = 0;
    if (wave.Write_Tail_Wave(out_, cues.head(), &tail_bytes, 0, 0, 0) != 0)
      return Fatal(TQ_RC_SERVER_FILE_WRITE_ERROR);
    const long long data = ranges.written();
    // Example: a 60-byte header, 7000 bytes of data and a 140-byte tail make 7200. That goes into
    // the length field, advances the running end, and puts the next block at gap + 7200.
    const long long length = header_bytes + data + tail_bytes;
    uint8_t field[4];
    wire::StoreU32(field, static_cast<uint32_t>(length));
    if (::lseek(out_, length_at_, SEEK_SET) < 0) return SeekFailed();
    if (!WriteField(out_, field, sizeof field)) return Fatal(TQ_RC_SERVER_FILE_WRITE_ERROR);
    if (::lseek(out_, gap, SEEK_SET) < 0) return SeekFailed();
    // Only whole coded blocks count, because the division comes first. For mu-law at 22050, 7000
    // bytes hold 13 blocks of 512, giving 13 * 1024 = 13312.
    const long long decoded = coded_block > 0 ? data / coded_block * decoded_block : 0;
    const int format = kind == PAP_Wave::kMuLaw ? PAP_Wave::kFormatMuLaw : PAP_Wave::kFormatAdpcm;
    // The header must fill exactly the space skipped earlier; any other size would leave a hole
    // before the audio or overwrite its beginning.
    if (wave.Write_Header_Wave(out_, format, rate, static_cast<unsigned>(decoded),
                               static_cast<int>(data), tail_bytes, 1) != header_bytes)
      return Fatal(TQ_RC_SERVER_FILE_WRITE_ERROR);
    // Returns to the end of the block, since the next block is written at the current offset.
    if (::lseek(out_, gap + static_cast<off_t>(length), SEEK_SET) < 0) return SeekFailed();
    *end_ += static_cast<unsigned long long>(length);
    return {};
  }

  Step SeekFailed() {
    LogMessage(KDZAE0129W, kRoutine, "Failed to seek file '%s'.", AsFileName(path_.c_str()));
    return Fatal(TQ_RC_SERVER_FILE_READ_ERROR);
  }

  int out_;
  uint32_t utterance_;
  uint16_t type_;
  const std::string& path_;
  const std::vector<int>& tags_;
  unsigned long long* end_;
  int in_ = -1;
  off_t length_at_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
};

// The tag numbers archived with an utterance's audio; false when the
// utterance has no requested tag (and so no block at all).
bool TagsOf(int utterance, uint32_t flags, const std::vector<uint32_t>& requested,
            std::vector<int>* tags) {
  tags->clear();
  // Lists every tag of the utterance and returns true even when the map is missing or empty: the
  // utterance is still archived, and Cut copies its audio whole because the list is empty.
  if (flags & kFlagAllTags) {
    TagMap map;
    const std::string path = FileOf(sessionState(), "tag", utterance);
    int count = 0;
    if (!path.empty() && map.Open_For_Query(path.c_str(), kStanzaReadOnly) == 0 &&
        map.Get_NumTag(&count) == 0) {
      for (int t = 1; t <= count; ++t) tags->push_back(t);
    }
    return true;
  }
  // A requested tag packs the utterance in the upper 16 bits and the tag number in the lower 16:
  // 0x00030007 is tag 7 of utterance 3.
  for (uint32_t tag : requested)
    if (static_cast<int>(tag >> 16) == utterance) tags->push_back(static_cast<int>(tag & 0xffff));
  return !tags->empty();
}

// Rewrites the header from offset 0 and leaves the offset just behind it, which is where the first
// block starts after the first call.
bool WriteHeader(int fd, const Header& h, const std::string& path) {
  uint8_t bytes[kHeaderSize];
  StoreHeader(h, bytes);
  if (::lseek(fd, 0, SEEK_SET) == 0 && WriteField(fd, bytes, sizeof bytes)) return true;
  LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path.c_str()));
  return false;
}

// Returns 0 or the code to send to the client. *size is set only after the commit, so it stays 0
// on every failure.
int SaveArchive(const std::string& path, uint32_t version, uint32_t flags,
                const std::vector<uint32_t>& tags, uint32_t* size) {
  *size = 0;
  Session* session = sessionState();
  if (session == nullptr) return TQ_RC_NOT_VALID_REQUEST;
  TempArchive archive(path);
  if (archive.fd() < 0) {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(path.c_str()));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }
  const int fd = archive.fd();
  Header header = MakeHeader(version, session->getUserId(), session->getEnrollId());
  if (!WriteHeader(fd, header, path)) return TQ_RC_SERVER_FILE_WRITE_ERROR;

  unsigned long long end = kHeaderSize;
  uint32_t blocks = 0;
  std::vector<int> utterance_tags;
  int index = -1;
  for (int u = session->Find_NextUtterance(index); u != -1;
       u = session->Find_NextUtterance(index)) {
    // An utterance with no requested tag is skipped with all its files, not just its audio.
    if (!TagsOf(u, flags, tags, &utterance_tags)) continue;
    for (const Source& source : kSources) {
      const std::string file =
          source.type == kTypeLabels ? LabelFileOf(session, u) : FileOf(session, source.kind, u);
      const off_t block_start = ::lseek(fd, 0, SEEK_CUR);
      const unsigned long long end_before = end;
      // Static and an lvalue like utterance_tags, so the conditional below gives the writer a
      // reference to a lasting vector instead of a temporary.
      static const std::vector<int> kNoTags;
      BlockWriter writer(fd, static_cast<uint32_t>(u), source.type, file,
                         source.type == kTypePcm ? utterance_tags : kNoTags, &end);
      const Step step = block_start < 0 ? Fatal(TQ_RC_SERVER_FILE_READ_ERROR) : writer.Run();
      if (step.absent) continue;
      if (step.rc == 0) {
        ++blocks;
        continue;
      }
      if (step.fatal) return step.rc;
      LogMessage(KDZAE0312W, kRoutine, "Failed to write file '%s' to archive '%s'.",
                 AsFileName(file.c_str()), AsFileName(path.c_str()));
      // A file the session has but cannot give fails the save: an answer
      // that is not 0 leaves no archive (the temporary goes), so nothing
      // restores a session that lacks it. A dropped audio block of
      // discarded words is what the client asked for.
      if (step.rc != kAllDiscarded) return step.rc;
      // Takes back the block head that was counted and written. If the block began at 5000, both
      // end and the offset return to 5000 and the next block overwrites it. The utterance's other
      // files are still archived.
      end = end_before;
      if (::lseek(fd, block_start, SEEK_SET) < 0) {
        LogMessage(KDZAE0129W, kRoutine, "Failed to seek file '%s'.", AsFileName(path.c_str()));
        return TQ_RC_SERVER_FILE_READ_ERROR;
      }
    }
  }
  // What a dropped last block left behind goes.
  if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
    LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path.c_str()));
    return TQ_RC_SERVER_FILE_WRITE_ERROR;
  }
  header.count = blocks;
  // Fits in 32 bits because Run refuses a file that would push the end beyond kLargestEnd.
  header.end = static_cast<uint32_t>(end);
  if (!WriteHeader(fd, header, path)) return TQ_RC_SERVER_FILE_WRITE_ERROR;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "SaveSession: Complete, session saved in",
            path.c_str());

  uint32_t stored = 0;
  uint32_t calculated = 0;
  // Reads the temporary file by its path, so the blocks and the header with the final count and
  // end have to be written before this call.
  int rc = CalcFileCRC(archive.temp_path().c_str(), version, &stored, &calculated, true);
  if (rc != 0) {
    LogMessage(KDZAE0313W, kRoutine, "Failed to calculate CRC for archive '%s'.",
               AsFileName(path.c_str()));
    return rc;
  }
  header.crc = calculated;
  if (!WriteHeader(fd, header, path)) return TQ_RC_SERVER_FILE_WRITE_ERROR;
  // Comes last, once the header with the CRC is in place, so a failure at any earlier step leaves
  // the temporary uncommitted.
  if (!archive.Commit()) {
    LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path.c_str()));
    return TQ_RC_SERVER_FILE_WRITE_ERROR;
  }
  *size = header.end;
  return 0;
}

void Save(std::unique_ptr<SessRequest> record) {
  Morvind::Sequence(Morvind::Trace, 3, kRoutine);
  // Moved into a local that lives to the end of the function, because the reply still uses the
  // archive name and the tag array.
  const SessRequest r = std::move(*record);
  record.reset();
  uint32_t size = 0;
  std::string path;
  int rc = Resolve_Archive_Path(kRoutine, r.archive.c_str(), true, &path);
  if (rc == 0) rc = SaveArchive(path, r.version, r.flags, r.tags, &size);
  TraceSessionEnd(r.archive, rc);
  // Clears the client's save_restore mark whether the save succeeded or not; the client record may
  // no longer exist. The reply is sent in either case, with size 0 after a failure.
  if (WsiClientRecord* client = Client_Record(r.client_index)) client->save_restore = 0;
  spch_save_speech_data_reply(r.reply_handle, static_cast<int16_t>(rc), r.archive.c_str(),
                              static_cast<int32_t>(r.version), r.flags, size,
                              static_cast<int32_t>(r.tags.size()), r.tags.data(), r.synch);
}

}  // namespace sdata::save_file

int Save_Archive(const std::string& path, uint32_t version, uint32_t flags,
                 const std::vector<uint32_t>& tags, uint32_t* size) {
  return sdata::save_file::SaveArchive(path, version, flags, tags, size);
}

// Takes ownership of the request, which is gone by the time this returns; the result reaches the
// client only through the reply.
void SaveSession(std::unique_ptr<SessRequest> record) { sdata::save_file::Save(std::move(record)); }

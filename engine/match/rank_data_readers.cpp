/*
 * Loads the tails, rank probabilities and transition pairs, each either used in place from a
 * package entry or copied from a separate file. Every table has a pair of overloads: the resolver
 * one looks up a tag and checks the size of an entry, or for a plain path returns the buffer and
 * calls the path one. The in-package flags record which case holds, so that later frees spare
 * borrowed memory. The expected counts must be set beforehand, and failures are logged and
 * returned as non-zero.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "match/rank_data.h"

namespace {

constexpr const char* kReadTails = "RankData::ReadTails";
constexpr const char* kReadRankProbs = "RankData::ReadRankProbs";
constexpr const char* kReadTransProbs = "RankData::ReadTransProbs";
constexpr const char* kReadMatrix = "RankData::ReadMatrix";

constexpr const char* kReaderFailed = "Failed with return code %d reading %s file.";
constexpr const char* kReadFileFailed = "Failed with return code %d reading file '%s'.";
constexpr const char* kNotResolved = "Failed to resolve %s";
constexpr const char* kOpenFailed = "Failed with return code %d opening file '%s'.";
constexpr const char* kWrongColumns = "Found %d columns in file '%s' but expected %d.";
constexpr const char* kWrongRows = "Found %d rows in file '%s' but expected %d.";
constexpr const char* kBadColumns = "Invalid number of columns read (%d) from file '%s'";
constexpr const char* kShortRead = "Read %d bytes from '%s', but expected %d, return code %d.";
constexpr const char* kBelowMinimum =
    "Number of rows (%d) in file '%s' is less than the minimum rank position (%d or %d).";

// Read-only descriptor closed on every way out.
class InFile {
 public:
  explicit InFile(const char* path) : fd_(OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow)) {}
  ~InFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Bytes read (fewer than n only at the end or on an error, errno kept).
  int Read(void* out, int n) {
    // One read call may deliver less than asked, so the loop collects pieces until n bytes are
    // there. An interrupted call is retried, and end of file or an error ends the loop with the
    // bytes so far.
    int got = 0;
    auto* p = static_cast<char*>(out);
    while (got < n) {
      ssize_t r = ::read(fd_, p + got, static_cast<size_t>(n - got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<int>(r);
    }
    return got;
  }
  // A little-endian int32; false when the file ends first.
  bool ReadI32(int32_t* out) {
    // Assembled from bytes with the lowest first, so 01 02 00 00 gives 1 + 2 * 256 = 513.
    unsigned char b[4];
    if (Read(b, 4) != 4) return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
  }

 private:
  int fd_;
};

// Floats are stored little-endian, as the host holds them (checked where
// package entries are used in place).
bool EndsInEntry(const char* path) {
  // A resolved name ending in ']' means a package entry whose data is already in the buffer; other
  // names are opened as files.
  size_t n = std::strlen(path);
  return n > 0 && path[n - 1] == ']';
}

// A floor position has a value in the list (below probs) or among the later
// positions that are read (below last).
bool Stored(int32_t position, int32_t probs, int64_t last) {
  return position >= 0 && (position < probs || position < last);
}

// The tag's data as 4-byte items; null after KDZAE0193W when it names
// nothing.
const char* ResolveTag(Resolve* resolver, const char* tag, const char* routine,
                       const void*& buffer, int& count) {
  const char* resolved = resolver->File(tag, 4, buffer, count);
  if (resolved == nullptr) LogMessage(KDZAE0193W, routine, kNotResolved, tag);
  return resolved;
}

}  // namespace

// The file holds a row count, then for each row its own column count followed by the items. Both
// counts must match what the caller expects, because buffer was sized from them. On failure the
// rows read so far stay in buffer, so the caller must discard it.
int RankData::ReadMatrix(const char* path, void* buffer, int itemSize, int rows, int columns) {
  InFile in(path);
  if (!in.ok()) {
    LogMessage(KDZAE0194W, kReadMatrix, kOpenFailed, errno, AsFileName(path));
    return -1;
  }
  int32_t found = 0;
  if (!in.ReadI32(&found) || found != rows) {
    LogMessage(KDZAE0196W, kReadMatrix, kWrongRows, found, AsFileName(path), rows);
    return -1;
  }
  if (found <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  const int bytes = columns * itemSize;
  for (int32_t r = 0; r < found; ++r) {
    int32_t k = 0;
    if (!in.ReadI32(&k) || k != columns) {
      LogMessage(KDZAE0195W, kReadMatrix, kWrongColumns, k, AsFileName(path), columns);
      return -1;
    }
    // Cleared so that the message reports 0 when the file merely ended, not an error left by an
    // earlier call.
    errno = 0;
    int got = in.Read(out, bytes);
    if (got != bytes) {
      LogMessage(KDZAE0198W, kReadMatrix, kShortRead, got, AsFileName(path), bytes, errno);
      return -1;
    }
    out += bytes;
  }
  return 0;
}

// Reads into a fresh table and turns each stored inverse into its tail, so 4.0 becomes 0.25. Zeros
// are kept as they are, which avoids dividing by zero. The current table stays in place until the
// new one is complete, so a failed read leaves it untouched.
int RankData::ReadTails(const char* path) {
  const size_t n = static_cast<size_t>(rows_) * static_cast<size_t>(columns_);
  auto* table = new float[n];
  int rc = ReadMatrix(path, table, 4, rows_, columns_);
  if (rc != 0) {
    LogMessage(KDZAE0192W, kReadTails, kReadFileFailed, rc, AsFileName(path));
    delete[] table;
    return rc;
  }
  // The file holds inverse tails.
  for (size_t i = 0; i < n; ++i)
    if (table[i] != 0.0f) table[i] = 1.0f / table[i];
  // The former table is released only if it was allocated here; the flag must still describe the
  // old table at this point.
  if (!tails_in_package_) delete[] tails_;
  tails_ = table;
  tails_in_package_ = 0;
  return 0;
}

// Besides loading the tails, this fills the integer scores, so tail_scores_ must already be
// allocated with rows_ * columns_ cells. An unresolved tag gives 1, other failures give -1.
int RankData::ReadTails(Resolve* resolver) {
  const void* buffer = nullptr;
  int count = 0;
  const char* resolved = ResolveTag(resolver, "Tail_File", kReadTails, buffer, count);
  if (resolved == nullptr) return 1;
  // Copied before the resolver is asked to delete the buffer, so the path does not depend on what
  // the resolver keeps.
  const std::string path(resolved);
  const int32_t expected = rows_ * columns_;
  if (EndsInEntry(path.c_str())) {
    // Bare floats, used as they stand; a short entry would be read past.
    if (count != expected) {
      LogMessage(KDZAE0196W, kReadTails, kWrongRows, count, AsFileName(path.c_str()), expected);
      return -1;
    }
    // The values of an entry are not inverted as those of a file are: they are tails already. The
    // resolver's buffer is not given back, because the table points into it.
    tails_ = static_cast<const float*>(buffer);
    tails_in_package_ = 1;
  } else {
    resolver->Delete(buffer, nullptr);
    int rc = ReadTails(path.c_str());
    if (rc != 0) {
      LogMessage(KDZAE0191W, kReadTails, kReaderFailed, rc, "Rank Tail");
      return -1;
    }
  }
  // Scores share the layout of the tails, so both GetArcTails overloads use the same row and
  // column for a pair of labels.
  for (int32_t i = 0; i < expected; ++i) tail_scores_[i] = ProbabilityScore(tails_[i]);
  return 0;
}

// The file has a row count and a second word, followed by the probabilities by position. The first
// num_rank_probs_ values become the list; later ones are read just to find the two floor values,
// whose positions may lie past the end of the list.
int RankData::ReadRankProbs(const char* path) {
  InFile in(path);
  if (!in.ok()) {
    LogMessage(KDZAE0194W, kReadRankProbs, kOpenFailed, errno, AsFileName(path));
    return -1;
  }
  int32_t rows = 0;
  if (!in.ReadI32(&rows)) {
    LogMessage(KDZAE0196W, kReadRankProbs, kWrongRows, rows, AsFileName(path), num_rank_probs_);
    return -1;
  }
  if (rows != num_rank_probs_)
    KEL_TRACE(Logfile::ENG, 2, "RankData::ReadRankProbs: num_rows (%d) != num_probs (%d)\n", rows,
              num_rank_probs_);
  // More rows than the list needs are accepted, fewer are not. The negative test also protects the
  // allocation size below.
  if (rows < num_rank_probs_ || num_rank_probs_ < 0) {
    LogMessage(KDZAE0196W, kReadRankProbs, kWrongRows, rows, AsFileName(path), num_rank_probs_);
    return -1;
  }
  // Floors past the list come from positions up to rows - 2.
  const int64_t last = static_cast<int64_t>(rows) - 1;
  // With 4 probabilities and 10 rows, last is 9: positions 0 to 3 come from the list and 4 to 8
  // from the loop below, so a floor at 8 is accepted and one at 9 is refused.
  if (!Stored(min_position_fm_, num_rank_probs_, last) ||
      !Stored(min_position_dm_, num_rank_probs_, last)) {
    LogMessage(KDZAE0199W, kReadRankProbs, kBelowMinimum, rows, AsFileName(path), min_position_fm_,
               min_position_dm_);
    return -1;
  }
  int32_t unused = 0;
  auto* list = new float[static_cast<size_t>(num_rank_probs_)];
  const int list_bytes = num_rank_probs_ * 4;
  errno = 0;
  // The second header word is skipped but must be present; if it is missing, got is 0 and a list
  // with entries counts as a short read.
  int got = in.ReadI32(&unused) ? in.Read(list, list_bytes) : 0;
  if (got != list_bytes) {
    LogMessage(KDZAE0192W, kReadRankProbs, kReadFileFailed, got, AsFileName(path));
    delete[] list;
    return -1;
  }
  // A floor inside the list is taken from it here; one beyond the list is picked up by the loop
  // that follows.
  if (min_position_fm_ < num_rank_probs_) min_prob_fm = list[min_position_fm_];
  if (min_position_dm_ < num_rank_probs_) min_prob_dm = list[min_position_dm_];
  // Runs through position rows - 2 even once both floors are found, so a file cut short in that
  // range is still refused.
  for (int32_t i = num_rank_probs_; i <= rows - 2; ++i) {
    float v = 0.0f;
    got = in.Read(&v, 4);
    if (got != 4) {
      LogMessage(KDZAE0192W, kReadRankProbs, kReadFileFailed, got, AsFileName(path));
      delete[] list;
      return -1;
    }
    if (i == min_position_fm_) min_prob_fm = v;
    if (i == min_position_dm_) min_prob_dm = v;
  }
  if (!probs_in_package_) delete[] rank_probs_;
  rank_probs_ = list;
  probs_in_package_ = 0;
  return 0;
}

int RankData::ReadRankProbs(Resolve* resolver) {
  const void* buffer = nullptr;
  int count = 0;
  const char* resolved = ResolveTag(resolver, "Rank_Prob_File", kReadRankProbs, buffer, count);
  if (resolved == nullptr) return -1;
  const std::string path(resolved);
  if (EndsInEntry(path.c_str())) {
    // Two header words, then the values by position.
    const int64_t stored = static_cast<int64_t>(count) - 2;
    // The entry's item count includes the two header words: 12 items hold 10 values, at positions
    // 0 to 9. Unlike the file reader, this accepts a floor at the last of them, since the whole
    // entry is in memory.
    if (num_rank_probs_ < 0 || stored < num_rank_probs_) {
      LogMessage(KDZAE0196W, kReadRankProbs, kWrongRows, static_cast<int32_t>(stored),
                 AsFileName(path.c_str()), num_rank_probs_);
      return -1;
    }
    if (!Stored(min_position_fm_, num_rank_probs_, stored) ||
        !Stored(min_position_dm_, num_rank_probs_, stored)) {
      LogMessage(KDZAE0199W, kReadRankProbs, kBelowMinimum, static_cast<int32_t>(stored),
                 AsFileName(path.c_str()), min_position_fm_, min_position_dm_);
      return -1;
    }
    const float* values = static_cast<const float*>(buffer) + 2;
    rank_probs_ = values;
    probs_in_package_ = 1;
    // The list pointer leads into the whole entry, so one index serves floors both inside the list
    // and past its end.
    min_prob_fm = values[min_position_fm_];
    min_prob_dm = values[min_position_dm_];
  } else {
    resolver->Delete(buffer, nullptr);
    int rc = ReadRankProbs(path.c_str());
    if (rc != 0) {
      LogMessage(KDZAE0192W, kReadRankProbs, kReadFileFailed, rc, AsFileName(path.c_str()));
      return -1;
    }
  }
  KEL_TRACE(Logfile::SIG, 2, "RankData::ReadRankProbs: min_prob_dm at %d = %f\n", min_position_dm_,
            static_cast<double>(min_prob_dm));
  KEL_TRACE(Logfile::SIG, 2, "RankData::ReadRankProbs: min_prob_fm at %d = %f\n", min_position_fm_,
            static_cast<double>(min_prob_fm));
  return 0;
}

// Expects one row per arc, each with its own column count of 2 or 3. The pairs are built in a new
// array, which replaces trans only when all rows have been read; zero arcs return success and
// leave trans as it was.
int RankData::ReadTransProbs(const char* path) {
  InFile in(path);
  if (!in.ok()) {
    LogMessage(KDZAE0194W, kReadTransProbs, kOpenFailed, errno, AsFileName(path));
    return -1;
  }
  int32_t rows = 0;
  if (!in.ReadI32(&rows) || rows != num_arcs) {
    LogMessage(KDZAE0196W, kReadTransProbs, kWrongRows, rows, AsFileName(path), num_arcs);
    return -1;
  }
  if (rows <= 0) return 0;
  auto* pairs = new TransPair[static_cast<size_t>(rows)];
  for (int32_t r = 0; r < rows; ++r) {
    int32_t k = 0;
    bool have_k = in.ReadI32(&k);
    if (!have_k || (k != 2 && k != 3)) {
      LogMessage(KDZAE0197W, kReadTransProbs, kBadColumns, k, AsFileName(path));
      delete[] pairs;
      return -1;
    }
    float values[3] = {};
    errno = 0;
    // The first value exists only in three-column rows. For two columns it stays 0 and got_x is
    // set to 4, so the check passes without a read.
    const int got_x = k == 3 ? in.Read(&values[0], 4) : 4;
    if (got_x != 4) {
      LogMessage(KDZAE0198W, kReadTransProbs, kShortRead, got_x, AsFileName(path), 4, errno);
      delete[] pairs;
      return -1;
    }
    int got = in.Read(&values[1], 8);
    if (got != 8) {
      LogMessage(KDZAE0198W, kReadTransProbs, kShortRead, got, AsFileName(path), 8, errno);
      delete[] pairs;
      return -1;
    }
    if (k == 3) {
      // Three values are folded into a pair and scaled to add up to 1: 1, 5 and 2 sum to 8 and
      // give 5 / 8 = 0.625 and 3 / 8 = 0.375. Two-column rows are stored unscaled.
      const float sum = values[0] + values[1] + values[2];
      pairs[r] = {values[1] / sum, (values[0] + values[2]) / sum};
    } else {
      pairs[r] = {values[1], values[2]};
    }
  }
  if (!trans_in_package_) delete[] trans;
  trans = pairs;
  trans_in_package_ = 0;
  return 0;
}

int RankData::ReadTransProbs(Resolve* resolver) {
  const void* buffer = nullptr;
  int count = 0;
  const char* resolved = ResolveTag(resolver, "Trans_Prob_File", kReadTransProbs, buffer, count);
  if (resolved == nullptr) return -1;
  const std::string path(resolved);
  if (EndsInEntry(path.c_str())) {
    // Bare pairs, one per arc, used as they stand.
    const int64_t expected = static_cast<int64_t>(num_arcs) * 2;
    // The count is in floats, two per arc, so 4 arcs need exactly 8. Computing in 64 bits keeps
    // the doubling from overflowing.
    if (count != expected) {
      LogMessage(KDZAE0196W, kReadTransProbs, kWrongRows, count, AsFileName(path.c_str()),
                 static_cast<int32_t>(expected));
      return -1;
    }
    trans = static_cast<const TransPair*>(buffer);
    trans_in_package_ = 1;
    return 0;
  }
  // The file is read again by path, so the resolver's buffer is given back first.
  resolver->Delete(buffer, nullptr);
  int rc = ReadTransProbs(path.c_str());
  if (rc != 0) {
    LogMessage(KDZAE0192W, kReadTransProbs, kReadFileFailed, rc, AsFileName(path.c_str()));
    return -1;
  }
  return 0;
}

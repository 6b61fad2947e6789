/*
 * Carries what a trainer has learned beyond its session, in two ways. Counts are added into a file
 * with a header of two integers and then one row of floats per index, so that sessions add up
 * there. The adaptation state travels as a blob of little-endian floats: saveState hands out the
 * transform once stochSwitched is 1, else the frames of the ring, and restoreState picks the
 * matching restorer by the first float. Both restorers check the whole blob before they change a
 * member, though the trainer has been reset by then.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "adapt/trainer.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/stored_file.h"
#include "frontend/le_bytes.h"

namespace adapt {

namespace {

// The kind is the first float of a blob and tells its two layouts apart. Both values are exact in
// a float, so restoreState can compare with ==.
constexpr float kStochasticKind = 0.0f;
constexpr float kBatchKind = 1.0f;
// Handed out with size 0 and kNoState: a caller that goes by the size sees no bytes.
constexpr char kNoTransform[] = "NO XFMR";

// The counts file, closed when the object goes: updated in place (flags
// O_RDWR) or made anew (O_RDWR | O_CREAT | O_TRUNC), a regular file in its
// own directory only.
class CountsFile {
 public:
  CountsFile(const char* path, int flags) {
    const int fd = OpenStoredFileForWrite(path, flags);
    f_ = fd >= 0 ? ::fdopen(fd, "r+b") : nullptr;
    // fdopen takes over the descriptor only when it succeeds; after a failure it must be closed
    // here or it would leak.
    if (fd >= 0 && f_ == nullptr) ::close(fd);
  }
  ~CountsFile() {
    if (f_ != nullptr) std::fclose(f_);
  }
  CountsFile(const CountsFile&) = delete;
  CountsFile& operator=(const CountsFile&) = delete;

  bool open() const { return f_ != nullptr; }
  // A stream open for reading and writing needs a positioning call between a read and a write, so
  // Seek is more than a move: saveCounts relies on it at each change of direction.
  bool Seek(int64_t at) { return std::fseek(f_, static_cast<long>(at), SEEK_SET) == 0; }
  bool WriteInt(int32_t v) {
    unsigned char bytes[4];
    le_bytes::StoreLe32(bytes, static_cast<uint32_t>(v));
    return std::fwrite(bytes, 1, 4, f_) == 4;
  }
  bool ReadInt(int32_t* v) {
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, f_) != 4) return false;
    *v = le_bytes::LoadI32(bytes);
    return true;
  }
  bool WriteFloats(const std::vector<float>& values) {
    std::vector<unsigned char> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
      le_bytes::StoreLe32(bytes.data() + 4 * i, std::bit_cast<uint32_t>(values[i]));
    return std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
  }
  // Floats stored past the end of the file read as 0.
  void ReadFloats(std::vector<float>* values) {
    // A short read keeps the floats that arrived whole. With 10 bytes read, floats 0 and 1 are
    // taken and float 2, which ends at byte 12, becomes 0.
    std::vector<unsigned char> bytes(values->size() * 4, 0);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f_);
    for (std::size_t i = 0; i < values->size(); ++i)
      (*values)[i] = 4 * i + 4 <= got ? le_bytes::LoadF32(bytes.data() + 4 * i) : 0.0f;
  }
  // False when buffered data cannot be written.
  bool Close() {
    // fclose releases the stream even when its flush fails, so f_ is nulled either way and the
    // destructor does not close it twice.
    const bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
  }

 private:
  FILE* f_;
};

void WriteFailed(const char* path, const char* text) {
  LogMessage(KDZAE0019W, "Trainer::saveCounts", "Failed to write file '%s'.", AsFileName(path));
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %s.\n", "Trainer::saveCounts: Error!", text, path);
}

void PutFloat(std::vector<unsigned char>* blob, std::size_t at, float v) {
  le_bytes::StoreLe32(blob->data() + at, std::bit_cast<uint32_t>(v));
}

float GetFloat(const uint8_t* data, int64_t at) {
  return le_bytes::LoadF32(data + static_cast<std::size_t>(at));
}

}  // namespace

void Trainer::FlushCounts() {
  // The flag is cleared whatever became of the save; rows that could not be written stay in counts
  // and go along with a later one.
  if (countsChanged != 0) saveCounts();
  countsChanged = 0;
}

int Trainer::queryRequiredSpace() {
  const int fd = OpenStoredFile(countsPath.c_str(), O_RDONLY, StoredLinks::kFollow);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // An existing file is updated at its present size and needs no new space. A new one takes the
  // 8-byte header plus 4 bytes per value: 3 counts for each of 10 rows make 4 * 3 * 10 + 8 = 128.
  const int64_t bytes = int64_t{4} * std::max(0, countsPerProt) * std::max(0, noProts) + 8;
  return static_cast<int>(std::min<int64_t>(bytes, INT32_MAX));
}

// Adds this session's counts to the file, or makes the file when it cannot be opened for update.
// The counts in memory are dropped only after everything has been written and closed.
void Trainer::saveCounts() {
  if (mode != kFullSetUp) return;
  const int W = std::max(0, countsPerProt);
  const int P = std::max(0, noProts);
  const char* path = countsPath.c_str();
  const std::vector<float> zeros(static_cast<std::size_t>(W), 0.0f);
  // A row that is absent or not exactly W long gives null: it is written as zeros into a new file
  // and skipped in an existing one.
  auto vector_of = [&](int i) -> const std::vector<float>* {
    if (i >= static_cast<int>(counts.size())) return nullptr;
    const std::vector<float>& v = counts[static_cast<std::size_t>(i)];
    return v.size() == static_cast<std::size_t>(W) && W > 0 ? &v : nullptr;
  };

  CountsFile file(path, O_RDWR);
  if (!file.open()) {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %s.\n", "Trainer::saveCounts",
              "There is no previous counts file", path);
    CountsFile created(path, O_RDWR | O_CREAT | O_TRUNC);
    if (!created.open()) {
      LogMessage(KDZAE0004W, "Trainer::saveCounts", "Failed to open file '%s'.", AsFileName(path));
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %s.\n", "Trainer::saveCounts: Error!",
                "Failed to open counts file for writing", path);
      return;
    }
    // A new file gets all P rows, the empty ones too, because later updates find a row by its
    // position alone.
    bool ok = created.WriteInt(P) && created.WriteInt(dim);
    for (int i = 0; i < P && ok; ++i) {
      const std::vector<float>* v = vector_of(i);
      ok = created.WriteFloats(v != nullptr ? *v : zeros);
    }
    if (!ok || !created.Close()) {
      WriteFailed(path, "Unable to write counts to file");
      return;
    }
  } else {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %s, %s.\n", "Trainer::saveCounts",
              "There is previous counts file", path, "adding new counts");
    int32_t stored = -1;
    // Both header values must match before anything is added, since row offsets depend on this
    // layout. A mismatch leaves the file and the counts in memory as they were; the preset -1 is
    // what the trace shows when the read itself failed.
    if (!file.ReadInt(&stored) || stored != P) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s, %d != %d.\n", "Trainer::saveCounts",
                "no_prots doesn't match", stored, P);
      // The counts of this session are lost: say so beyond the trace.
      LogMessage(KDZAE0019W, "Trainer::saveCounts", "Failed to write file '%s'.", AsFileName(path));
      return;
    }
    stored = -1;
    if (!file.ReadInt(&stored) || stored != dim) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s, %d != %d.\n", "Trainer::saveCounts",
                "Dim doesn't match", stored, dim);
      LogMessage(KDZAE0019W, "Trainer::saveCounts", "Failed to write file '%s'.", AsFileName(path));
      return;
    }
    std::vector<float> sums(static_cast<std::size_t>(W));
    bool ok = true;
    for (int i = 0; i < P && ok; ++i) {
      const std::vector<float>* v = vector_of(i);
      if (v == nullptr) continue;
      // Rows follow the two header integers. With W = 3, row 2 starts at 8 + 4 * 3 * 2 = 32.
      const int64_t at = 8 + int64_t{4} * W * i;
      ok = file.Seek(at);
      if (!ok) break;
      file.ReadFloats(&sums);
      for (int k = 0; k < W; ++k)
        sums[static_cast<std::size_t>(k)] += (*v)[static_cast<std::size_t>(k)];
      // Reading moved the position past the row, so it is set back to overwrite the same row with
      // the sums.
      ok = file.Seek(at) && file.WriteFloats(sums);
    }
    if (!ok || !file.Close()) {
      WriteFailed(path, "Unable to write counts to file");
      return;
    }
  }
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d %s %s.\n", "Trainer::saveCounts", "Counts of", words,
            "words are saved in", path);
  // Emptied rows fail the length test of vector_of, so a second save does not add the same counts
  // again.
  for (std::vector<float>& v : counts) v.clear();
  words = 0;
}

// On success *data points into a buffer the trainer owns: it must be used or copied before another
// saveState refills that buffer or the trainer goes.
int Trainer::saveState(int32_t* size, const uint8_t** data) {
  if (mode == kOff || size == nullptr || data == nullptr) return kNoState;
  const std::size_t d = static_cast<std::size_t>(dim);
  const std::size_t n = d + 1;
  if (stochSwitched == 1 && d > 0 && A.size() == d * d && b.size() == d) {
    // Three header floats, then A and b with d * n floats together, then d * n of the
    // preconditioner. For d = 2 that is 12 + 4 * (4 + 2 + 6) = 60 bytes, the same as 8 * 2 * 3 +
    // 12.
    const std::size_t bytes = 8 * d * n + 12;
    if (stochBlob.size() != bytes) stochBlob.assign(bytes, 0);
    PutFloat(&stochBlob, 0, kStochasticKind);
    PutFloat(&stochBlob, 4, static_cast<float>(alignedFrames));
    PutFloat(&stochBlob, 8, speechFrames);
    std::size_t at = 12;
    for (float v : A) {
      PutFloat(&stochBlob, at, v);
      at += 4;
    }
    for (float v : b) {
      PutFloat(&stochBlob, at, v);
      at += 4;
    }
    // Without the stochastic estimator its preconditioner is all ones.
    const float* P = stochFmllr != nullptr ? stochFmllr->get_preconditioner() : nullptr;
    for (std::size_t e = 0; e < d * n; ++e) {
      PutFloat(&stochBlob, at, P != nullptr ? P[e] : 1.0f);
      at += 4;
    }
    *size = static_cast<int32_t>(bytes);
    *data = stochBlob.data();
    return 0;
  }
  if (frameOffset > 0 && d > 0) {
    // With frameOffset at 0, advance_buf is free to empty the ring when the next pending clean
    // comes; the frames now live on in the blob.
    frameOffset = 0;
    // Only the newest kRingSlots times can still be read.
    const int first = std::max(0, writingTime - kRingSlots);
    const std::size_t record = 4 * d + 4;
    // Sized for a frame at each time, though skipped silence and released times have none. With d
    // = 2, five times and two of them empty, 72 bytes are reserved and *size reports 12 * 3 + 12 =
    // 48.
    batchBlob.assign(record * static_cast<std::size_t>(writingTime - first) + 12, 0);
    std::size_t frames = 0;
    for (int t = first; t < writingTime; ++t) {
      const FrameRecord* f = get_frameTiming(t);
      if (f == nullptr || f->recognised == nullptr) continue;
      std::size_t at = 12 + record * frames;
      for (std::size_t i = 0; i < d; ++i) PutFloat(&batchBlob, at + 4 * i, f->recognised[i]);
      PutFloat(&batchBlob, at + 4 * d, static_cast<float>(f->label));
      ++frames;
    }
    // The header comes last because the number of frames is known only after the walk.
    PutFloat(&batchBlob, 0, kBatchKind);
    PutFloat(&batchBlob, 4, static_cast<float>(frames));
    PutFloat(&batchBlob, 8, speechFrames);
    *size = static_cast<int32_t>(record * frames + 12);
    *data = batchBlob.data();
    SyncHandOff();
    return 0;
  }
  *size = 0;
  *data = reinterpret_cast<const uint8_t*>(kNoTransform);
  return kNoState;
}

int Trainer::restoreState(int32_t size, const uint8_t* data) {
  if (mode == kOff) return kStateRefused;
  // The reset comes before any check, so a refused blob leaves a reset trainer, not its earlier
  // state.
  resetMllr();
  // Eight bytes cover the kind and the value after it, which RestoreBatch reads before it can work
  // out the full size. A NaN kind equals neither constant and is refused.
  if (size < 8 || data == nullptr) return kStateRefused;
  const float kind = GetFloat(data, 0);
  int rc = kStateRefused;
  if (kind == kStochasticKind)
    rc = RestoreStochastic(size, data);
  else if (kind == kBatchKind)
    rc = RestoreBatch(size, data);
  SyncHandOff();
  return rc;
}

// The blob comes from a client: every size and value is checked before any
// of it is taken.
int Trainer::RestoreStochastic(int32_t size, const uint8_t* data) {
  const int64_t d = dim;
  const int64_t n = d + 1;
  if (d <= 0 || int64_t{size} != 8 * d * n + 12) return kStateRefused;
  // The loops below fill A and b in place, so both must already have their full size.
  if (A.size() != static_cast<std::size_t>(d * d) || b.size() != static_cast<std::size_t>(d))
    return kStateRefused;
  for (int64_t at = 4; at < size; at += 4)
    if (!std::isfinite(GetFloat(data, at))) return kStateRefused;
  const float aligned = GetFloat(data, 4);
  // Converting a float outside the int32_t range is undefined, hence the test before the cast
  // below.
  if (!(aligned > -2147483648.0f && aligned < 2147483648.0f)) return kStateRefused;

  alignedFrames = static_cast<int32_t>(aligned);
  speechFrames = GetFloat(data, 8);
  int64_t at = 12;
  for (float& v : A) {
    v = GetFloat(data, at);
    at += 4;
  }
  for (float& v : b) {
    v = GetFloat(data, at);
    at += 4;
  }
  // Without an estimator the preconditioner in the blob is checked but not used.
  if (stochFmllr != nullptr) {
    std::vector<float> P(static_cast<std::size_t>(d * n));
    for (float& v : P) {
      v = GetFloat(data, at);
      at += 4;
    }
    stochFmllr->put_preconditioner(P.data());
  }
  // The switch is worked out anew from the frame count: a count equal to the threshold gives 0.
  // The transform itself is active in either case.
  stochSwitched = alignedFrames > switchThreshold ? 1 : 0;
  transformActive = 1;
  totalFrames = static_cast<float>(alignedFrames);
  return 0;
}

int Trainer::RestoreBatch(int32_t size, const uint8_t* data) {
  const int64_t d = dim;
  if (d <= 0 || frameTiming.empty() || secModel == nullptr) return kStateRefused;
  const float count = GetFloat(data, 4);
  // Truncation brings this range to 0 through kRingSlots, so the frames fit the ring without
  // overwriting each other. A NaN fails both comparisons and is refused.
  if (!(count > -1.0f && count < static_cast<float>(kRingSlots + 1))) return kStateRefused;
  const int64_t frames = static_cast<int64_t>(count);
  const int64_t record = 4 * d + 4;
  // An exact match keeps every read below inside the blob; for d = 2 and three frames only 48
  // bytes will do.
  if (int64_t{size} != record * frames + 12) return kStateRefused;
  // Labels name the model's groups and fit the record's 16 bits.
  const int last_label = std::min(secModel->groups() - 1, 32767);
  for (int64_t at = 8; at < size; at += 4)
    if (!std::isfinite(GetFloat(data, at))) return kStateRefused;
  for (int64_t k = 0; k < frames; ++k) {
    const float label = GetFloat(data, 12 + record * k + 4 * d);
    // The cast below truncates, so this admits -1 through last_label. With last_label 39, a value
    // of 39.9 becomes 39, -1.5 becomes -1, and 40 is refused.
    if (!(label > -2.0f && label < static_cast<float>(last_label) + 1.0f)) return kStateRefused;
  }

  // A count above 0 keeps advance_buf from emptying the ring at a pending clean, which would lose
  // the restored frames.
  frameOffset = static_cast<int32_t>(frames);
  alignedFrames = static_cast<int32_t>(frames);
  speechFrames = GetFloat(data, 8);
  // Emptying sets writingTime to 0, so the restored frames take the times 0 to frames - 1.
  clean_buf();
  std::vector<float> vector(static_cast<std::size_t>(d));
  for (int64_t k = 0; k < frames; ++k) {
    const int64_t at = 12 + record * k;
    for (int64_t i = 0; i < d; ++i)
      vector[static_cast<std::size_t>(i)] = GetFloat(data, at + 4 * i);
    const int slot = advance_buf();
    // The blob carries one vector per frame, so it serves as both the recognised and the raw one.
    auto f = MakeFrameRecord(vector.data(), vector.data(), dim);
    // Restored frames count as speech of unknown confidence.
    f->label = static_cast<int16_t>(static_cast<int>(GetFloat(data, at + 4 * d)));
    f->flags = 0;
    f->confidence = 0;
    frameTiming[static_cast<std::size_t>(slot)] = std::move(f);
  }
  // Frames alone bring no transform: applyMllr passes vectors on unchanged until one is made
  // active.
  stochSwitched = 0;
  transformActive = 0;
  totalFrames = 0.0f;
  releaseTime = -1;
  return 0;
}

}  // namespace adapt

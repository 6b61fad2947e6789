/*
 * Counts how often words are corrected and tells the caller when one has reached the limit. The
 * counts live in a sorted table of 32-bit entries, which SetUpCorrections reads from a file or
 * seeds from a list of function words that are never counted. Frequent_Errors finds or inserts an
 * entry there and marks the table as changed, and Flush writes a changed table back. A vocabulary
 * that belongs to another one counts by spelling in its owner's table, under its own expanse.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/file_replacement.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "vocab/dc_vocab.h"

namespace {

constexpr int32_t kCorrectionsGrowth = 100;
constexpr uint32_t kNeverCounted = 15;

// The whole file, or false when it cannot be read (missing included).
bool ReadWholeCorrections(const char* path, std::string* out) {
  const int fd = OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow, kWordListBound, nullptr);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    out->resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out->size()) {
      const ssize_t n = ::read(fd, &(*out)[done], out->size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    out->resize(done);
  }
  ::close(fd);
  return ok;
}

}  // namespace

void DC_Vocab::growCorrect() {
  corrections_capacity_ += kCorrectionsGrowth;
  corrections_.resize(static_cast<std::size_t>(corrections_capacity_));
}

void DC_Vocab::SetUpCorrections(Resolve* resolve, const char* prefix) {
  const std::string path = std::string(prefix) + ".crc";
  file_path_ = PoolCopy(path.c_str());
  std::string bytes;
  if (ReadWholeCorrections(file_path_, &bytes)) {
    // Bytes beyond the last full entry are ignored: 10 bytes give 2 entries. The entries are taken
    // in file order, and the binary search in Frequent_Errors relies on their being sorted.
    corrections_count_ = corrections_capacity_ = static_cast<int32_t>(bytes.size() / 4);
    corrections_.resize(static_cast<std::size_t>(corrections_count_));
    if (corrections_count_ > 0)
      std::memcpy(corrections_.data(), bytes.data(), static_cast<std::size_t>(corrections_count_) * 4);
    return;
  }
  corrections_count_ = 0;
  corrections_capacity_ = 0;
  corrections_.clear();
  growCorrect();

  const void* buffer = nullptr;
  int length = 0;
  if (resolve->FileQ("Function-Words", 1, buffer, length) == nullptr || length < 1) return;
  // A copy: the last byte becomes the terminator, and the buffer may be
  // read-only package data.
  std::string text(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
  if (!resolve->SavingBuffers()) resolve->Delete(buffer, nullptr);
  text.back() = '\0';
  text.resize(std::strlen(text.c_str()));
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const std::string token = text.substr(start, end - start);
      const int word = Wordnum(token.c_str());
      if (word >= 0 && word < kMaxWords) {
        if (corrections_count_ == corrections_capacity_) growCorrect();
        // An entry is the word number times 16 plus a four-bit count, so word 3 is seeded as 63.
        // The check above keeps the number within its 20 bits.
        corrections_[static_cast<std::size_t>(corrections_count_++)] =
            static_cast<uint32_t>(word) * 16 + kNeverCounted;
      }
    }
    start = end + 1;
  }
  if (corrections_count_ >= 2) {
    auto first = corrections_.begin();
    auto last = first + corrections_count_;
    std::sort(first, last);
    // A word listed twice keeps one entry: keys are unique.
    corrections_count_ = static_cast<int32_t>(std::unique(first, last) - first);
  }
  // Marked as changed so that the next Flush writes the seeded table out.
  corrections_dirty_ = 1;
}

int DC_Vocab::Flush() {
  if (!corrections_dirty_) return 0;
  if (file_path_ == nullptr || file_path_[0] == '\0') return -1;
  FileReplacement out;
  if (!out.Open(file_path_)) return -1;
  // All or nothing: a failed write leaves the old file and the mark.
  if (!out.Write(corrections_.data(), static_cast<std::size_t>(corrections_count_) * 4) || !out.Commit()) return -1;
  corrections_dirty_ = 0;
  return 0;
}

// For limits above 1, gives 1 when this correction brings the word to the limit and 0 otherwise;
// mark instead exempts the word from counting. With a limit of 3 the first two calls store 1 and
// 2, and the third returns 1 and stores 0, so counting starts again.
int DC_Vocab::Frequent_Errors(int word, int expanse, int mark) {
  if (correction_limit_ == 0) return 0;
  // Every correction counts: no table is kept for this limit.
  if (correction_limit_ == 1) return 1;
  if (corrections_capacity_ <= 0) return 0;
  // The count field holds 0..14; 15 means never counted.
  const uint32_t limit = static_cast<uint32_t>(std::min(correction_limit_, 15));
  // The expanse sits above the 20-bit word number and the count below it: expanse 1 with word 5
  // gives 0x1000050.
  const uint32_t key = ((static_cast<uint32_t>(expanse) << 20) | (static_cast<uint32_t>(word) & 0xFFFFFu)) << 4;
  int lo = 0;
  int hi = corrections_count_;
  // Finds the first entry whose key is not below the wanted one, with the count bits masked out;
  // that place is also where a new entry keeps the table sorted.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if ((corrections_[static_cast<std::size_t>(mid)] & ~0xFu) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  const bool found = lo < corrections_count_ && (corrections_[static_cast<std::size_t>(lo)] & ~0xFu) == key;
  if (found && (corrections_[static_cast<std::size_t>(lo)] & 0xFu) == kNeverCounted) return 0;
  if (!found) {
    if (corrections_count_ >= corrections_capacity_) growCorrect();
    // Taken after growCorrect, whose resize can move the table and would leave an earlier iterator
    // dangling.
    auto at = corrections_.begin() + lo;
    std::move_backward(at, corrections_.begin() + corrections_count_, corrections_.begin() + corrections_count_ + 1);
    *at = key;
    ++corrections_count_;
  }
  corrections_dirty_ = 1;
  uint32_t& entry = corrections_[static_cast<std::size_t>(lo)];
  if (mark) {
    entry = key | kNeverCounted;
    return 0;
  }
  const uint32_t count = (entry & 0xFu) + 1;
  if (count >= limit) {
    KEL_TRACE(Logfile::VOC, 1, "Freq_Err: word %d:%d has hit limit of %d\n", expanse, word, correction_limit_);
    entry = key;
    return 1;
  }
  entry = key | count;
  return 0;
}

int DC_Vocab::Frequent_Errors(const char* spelling, int mark) {
  const int word = spelling != nullptr && spellings_ != nullptr ? Wordnum(spelling) : -1;
  if (word < 0) {
    KEL_TRACE(Logfile::ENG, 2, "Frequent_Errors: word '%s' not in %s.\n", spelling != nullptr ? spelling : "",
              Get_Id());
    return 0;
  }
  return owner_vocab_->Frequent_Errors(word, expanse_, mark);
}

/*
 * Looks up spellings in a tree file and, for the versions that have one, their baseforms in a
 * second file. Open validates the header and offset table; a lookup then loads the subtree of the
 * spelling's first character and walks its prefix-compressed entries. One subtree and one record
 * are held at a time, so a later lookup overwrites what an earlier one returned. Match with a
 * spelling must come first; Match without arguments then steps through further baseforms of that
 * spelling.
 */
#include "vocab/spell_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/stored_file.h"

namespace {

// A baseform of length 0, returned when a spelling exists but has no readable record; null is kept
// for no match.
const unsigned char kEmptyBaseform[1] = {0};

// Reads up to count bytes at offset; bytes read, or -1 on an error.
long long ReadAt(int fd, void* bytes, std::size_t count, long long offset) {
  // Short reads are continued, so a result below count means the file ended.
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, static_cast<char*>(bytes) + done, count - done,
                      static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

int32_t LittleInt32(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

int16_t LittleInt16(const unsigned char* b) {
  // The cast through uint16_t brings back the sign: bytes FC FF give 0xFFFC, which is -4.
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
}

}  // namespace

SpellCheck::~SpellCheck() { Close(); }

int SpellCheck::Open(const char* tree_path, const char* baseform_path) {
  static const char* const kRoutine = "SpellCheck::Open";
  Morvind::Sequence(Trace, 3, "SpellCheck Open");
  if (open_) return kAlreadyOpen;
  // Drop whatever an earlier failed Open left behind.
  Close();
  tree_path_ = tree_path ? tree_path : "";
  baseform_path_ = baseform_path ? baseform_path : "";

  tree_fd_ = tree_path ? OpenStoredFile(tree_path, O_RDONLY, StoredLinks::kFollow) : -1;
  if (tree_fd_ < 0) {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(tree_path_.c_str()));
    return kTreeNotOpened;
  }
  // Six bytes: version and offset count as 16-bit little-endian values, then the first character
  // covered and the highest byte value that counts as a marker.
  unsigned char header[6];
  if (ReadAt(tree_fd_, header, sizeof header, 0) != static_cast<long long>(sizeof header)) {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(tree_path_.c_str()));
    return kHeaderNotRead;
  }
  int16_t version = LittleInt16(header);
  int16_t entries = LittleInt16(header + 2);
  if (version == -4 || version == -3) {
    // Each marker is followed by a 4-byte record position in these versions; version -2 has none
    // and needs no baseform file.
    width_ = 4;
    baseform_fd_ = baseform_path ? OpenStoredFile(baseform_path, O_RDONLY, StoredLinks::kFollow) : -1;
    if (baseform_fd_ < 0) {
      LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.",
                 AsFileName(baseform_path_.c_str()));
      return kBaseformsNotOpened;
    }
  } else if (version == -2) {
    width_ = 0;
  } else {
    LogMessage(KDZAE0139W, kRoutine, "Invalid spellcheck version %d specified in file '%s'.",
               static_cast<int>(version), AsFileName(tree_path_.c_str()));
    return kBadVersion;
  }
  version_ = version;
  first_ = header[4];
  marker_limit_ = header[5];

  std::size_t n = entries > 0 ? static_cast<std::size_t>(entries) : 0;
  std::vector<unsigned char> table(4 * n);
  if (entries < 0 || ReadAt(tree_fd_, table.data(), table.size(), sizeof header) !=
                         static_cast<long long>(table.size())) {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(tree_path_.c_str()));
    return kTableNotRead;
  }
  offsets_.resize(n);
  for (std::size_t i = 0; i < n; ++i) offsets_[i] = LittleInt32(table.data() + 4 * i);

  // Subtrees are read by these offsets later: every one must lie between the
  // table's end and the file's end, in ascending order. A marker limit of 0
  // would leave no byte to end an entry.
  struct stat st;
  bool sound = fstat(tree_fd_, &st) == 0 && marker_limit_ > 0;
  const long long data_start = static_cast<long long>(sizeof header + table.size());
  long long previous = data_start;
  for (std::size_t i = 0; sound && i < n; ++i) {
    // Equal neighbours are allowed and mean an empty subtree, which LoadSubtree turns away.
    if (offsets_[i] < previous || offsets_[i] > st.st_size) sound = false;
    previous = offsets_[i];
  }
  if (!sound) {
    LogMessage(KDZAE0009W, kRoutine, "Bad data in file '%s'.", AsFileName(tree_path_.c_str()));
    return kTableNotRead;
  }
  // Set last, so after any failure above LoadSubtree refuses every lookup.
  open_ = 1;
  return kOpened;
}

int SpellCheck::LoadSubtree(unsigned char c) {
  static const char* const kRoutine = "SpellCheck::LoadSubtree";
  if (!open_ || c < first_) return 0;
  std::size_t slot = static_cast<std::size_t>(c - first_);
  // The last offset only ends the subtree before it, so n offsets serve n - 1 characters. With
  // first_ 'a', 'c' uses offsets 2 and 3.
  if (slot + 1 >= offsets_.size()) return 0;
  if (loaded_ != 0 && c == loaded_) return 1;
  int32_t start = offsets_[slot];
  int32_t end = offsets_[slot + 1];
  if (start == end) return 0;

  // Cleared before the buffer is overwritten; otherwise a failed read would leave the old
  // character marked as loaded over foreign bytes.
  loaded_ = 0;
  continuation_ = kNone;
  std::size_t length = static_cast<std::size_t>(end - start);
  // The buffer only grows: a vector keeps its capacity.
  subtree_.resize(length + 1);
  subtree_length_ = 0;
  if (ReadAt(tree_fd_, subtree_.data(), length, start) != static_cast<long long>(length)) {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(tree_path_.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %d.\n", "SpellCheck::LoadSubtree: Error!",
              "Failed to read", static_cast<int>(length), "bytes at offset", start);
    return 0;
  }
  if (subtree_[0] != 1) {
    LogMessage(KDZAE0009W, kRoutine, "Bad data in file '%s'.", AsFileName(tree_path_.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%c' %s %d %s.\n", "SpellCheck::LoadSubtree: Error!",
              "First character", c, "in subtree of size", static_cast<int>(length), "is not 1?");
    return 0;
  }
  // The sentinel ends every scan over characters: Open made sure marker_limit_ is at least 1, so a
  // 1 is always a marker. It is also below any position past the first character.
  subtree_[length] = 1;
  subtree_length_ = length;
  loaded_ = c;
  return 1;
}

bool SpellCheck::SkipMarker(std::size_t* at) const {
  // Landing exactly on the sentinel is allowed; on failure *at keeps its value.
  std::size_t next = *at + 1 + static_cast<std::size_t>(width_);
  // The sentinel at subtree_length_ has no position bytes after it.
  if (next > subtree_length_) return false;
  *at = next;
  return true;
}

int32_t SpellCheck::PositionAfter(std::size_t at) const {
  // Position 0 stands for no record, which ReadBaseform answers with the empty baseform.
  if (width_ == 0 || at + 1 + static_cast<std::size_t>(width_) > subtree_length_) return 0;
  return LittleInt32(subtree_.data() + at + 1);
}

// Finds where spelling ends in the subtree. A marker m says its entry shares m - 1 characters with
// the one before; pos is the 1-based character to match next. With no position bytes, cat, car,
// cow are stored as 1 c a t 3 r 2 o w. For "cow", c matches and pos is 2; a, t, marker 3 and r are
// skipped, marker 2 fits, and o w completes it with pos 4.
bool SpellCheck::Walk(const unsigned char* spelling, std::size_t* at, int* p,
                      std::string* word) const {
  const unsigned char* tree = subtree_.data();
  const int limit = marker_limit_;
  std::size_t cur = 0;
  int pos = 1;
  for (;;) {
    if (!SkipMarker(&cur)) return false;
    while (spelling[pos - 1] != 0 && tree[cur] > limit && spelling[pos - 1] == tree[cur]) {
      if (word) word->push_back(static_cast<char>(tree[cur]));
      ++cur;
      ++pos;
    }
    if (spelling[pos - 1] == 0) break;
    // Entries sharing more than limit - 1 characters repeat them from
    // character limit on.
    if (pos > limit) {
      pos = limit;
      if (word) word->resize(static_cast<std::size_t>(pos - 1));
    }
    for (;;) {
      int b = tree[cur];
      if (b > limit) {
        ++cur;  // the sentinel (1) stops this
      } else if (b > pos) {
        // This entry branches off deeper than the mismatch, so it repeats the wrong character.
        if (!SkipMarker(&cur)) return false;
      } else if (b == pos) {
        break;
      } else {
        // A smaller marker leaves the shared prefix already matched, so no later entry can fit.
        return false;
      }
    }
  }
  *at = cur;
  *p = pos;
  return true;
}

const unsigned char* SpellCheck::Match(const char* spelling) {
  if (spelling == nullptr || spelling[0] == 0) return nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(spelling);
  if (!LoadSubtree(s[0])) return nullptr;
  continuation_ = kNone;
  std::size_t cur = 0;
  int p = 0;
  if (!Walk(s, &cur, &p, nullptr)) return nullptr;
  int b = subtree_[cur];
  if (b > marker_limit_) return nullptr;  // only the start of longer spellings
  // A marker equal to p means the next entry shares the whole spelling: it is either another
  // baseform or a longer word, which Match() tells apart.
  if (b == p && cur < subtree_length_) continuation_ = cur;
  // An entry's position follows the marker that ends it, hence the lookup at cur.
  return ReadBaseform(PositionAfter(cur), spelling);
}

const unsigned char* SpellCheck::Match() {
  if (continuation_ == kNone) return nullptr;
  std::size_t next = continuation_;
  if (!SkipMarker(&next)) {
    continuation_ = kNone;
    return nullptr;
  }
  int b = subtree_[next];
  // Characters after the marker make this a longer word, not another baseform.
  if (b > marker_limit_) return nullptr;
  if (b == subtree_[continuation_] && next < subtree_length_)
    continuation_ = next;
  else
    continuation_ = kNone;
  return ReadBaseform(PositionAfter(next), nullptr);
}

const unsigned char* SpellCheck::ReadBaseform(int32_t position, const char* spelling) {
  static const char* const kRoutine = "SpellCheck::Match";
  if (width_ == 0 || position == 0) return kEmptyBaseform;
  const std::size_t want = version_ == -4 ? kRecordSize : kPlainRecordSize;
  long long got = position > 0 ? ReadAt(baseform_fd_, record_, want, position) : -1;
  // Byte 0 is the baseform's length, so at least that many bytes plus one must have arrived; a
  // length of 5 needs 6.
  if (got <= 0 || got < record_[0] + 1) {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.",
               AsFileName(baseform_path_.c_str()));
    if (spelling)
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s at %d.\n", "SpellCheck::Match: Error!",
                "Failed to read bsf for", spelling, position);
    else
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", "SpellCheck::Match: Error!",
                "Error reading bsf at", position);
    return kEmptyBaseform;
  }
  if (version_ == -4) {
    // A record cut off by the file's end still ends its text here.
    record_[got] = 0;
    // The text follows the baseform directly. The length check above keeps its start at or before
    // the terminator, and the pointer lives only until record_ is read into again.
    const char* text = reinterpret_cast<const char*>(record_ + 1 + record_[0]);
    sounds_like_ = text[0] != 0 ? text : nullptr;
  }
  return record_;
}

// Offers the words that begin with prefix. Prefix "ca" over cat, car, cow yields cat, then car
// from marker 3, and stops at marker 2. The result is 0 for unusable arguments, a subtree that
// does not load or a failed Add, and 1 otherwise, even with no completion.
int SpellCheck::AutoComplete(const char* prefix, int limit,
                             const growable_array<const char*>& known, StrLst* out) {
  if (prefix == nullptr || prefix[0] == 0 || out == nullptr) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(prefix);
  if (!LoadSubtree(s[0])) return 0;
  const unsigned char* tree = subtree_.data();
  const int mlimit = marker_limit_;

  std::string word;
  std::size_t cur = 0;
  int p = 0;
  if (!Walk(s, &cur, &p, &word)) return 1;
  const int start = p;
  while (tree[cur] > mlimit) word.push_back(static_cast<char>(tree[cur++]));

  // Known words count towards limit from the start, so offer skips them without counting them
  // again.
  int count = known.size();
  std::string previous_offer;
  auto offer = [&]() {
    previous_offer = word;
    for (int32_t i = 0; i < known.size(); ++i)
      if (known[i] != nullptr && word == known[i]) return true;
    if (out->Add(word.c_str()) != 0) return false;
    ++count;
    return true;
  };
  if (!offer()) return 0;

  for (;;) {
    int d = tree[cur];
    // A marker below start drops part of the prefix. The sentinel ends the loop the same way,
    // since a non-empty prefix makes start at least 2.
    if (d < start || count >= limit) return 1;
    // The entry shares d - 1 characters with the one before it.
    if (static_cast<std::size_t>(d - 1) > word.size() || !SkipMarker(&cur)) return 1;
    word.resize(static_cast<std::size_t>(d - 1));
    bool has_characters = tree[cur] > mlimit;
    while (tree[cur] > mlimit) word.push_back(static_cast<char>(tree[cur++]));
    // An entry without characters is a further baseform of the same spelling;
    // so is one that repeats a long spelling past the marker limit.
    if (has_characters && word != previous_offer && !offer()) return 0;
  }
}

void SpellCheck::Close() {
  if (tree_fd_ >= 0) ::close(tree_fd_);
  if (baseform_fd_ >= 0) ::close(baseform_fd_);
  tree_fd_ = -1;
  baseform_fd_ = -1;
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<unsigned char>().swap(subtree_);
  subtree_length_ = 0;
  std::vector<int32_t>().swap(offsets_);
  loaded_ = 0;
  continuation_ = kNone;
  open_ = 0;
}

/*
 * Stores spellings under fixed word numbers and finds them by binary search or by scanning. A word
 * number is an index into entries_, while map_ holds word numbers in spelling order, so sorting
 * moves the map and leaves the numbers alone. The entries only point at text, which lives in
 * pool_, in file_bytes_ or in a caller's buffer. One of the three Initialize forms must run first,
 * and its options steer comparing, searching and saving. For lists kept in a file, loaded_ counts
 * the entries already there; Add appends later ones or leaves them to the destructor.
 */
#include "vocab/word_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/fd_io.h"
#include "foundation/file_formats.h"
#include "foundation/file_replacement.h"
#include "foundation/file_scrambler.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/sort.h"
#include "foundation/stored_file.h"

namespace {

// The sign bit of options_. Each Initialize masks it out of the caller's options, so an
// initialised list can't look uninitialised.
constexpr int32_t kNotInitialised = static_cast<int32_t>(0x80000000u);
constexpr int32_t kGrowth = 512;
constexpr int32_t kFilePoolRoom = 4096;
const char kEmpty[] = "";

// Counts complete words, as each one ends in a NUL: two closed spellings followed by loose bytes
// give 2.
int32_t CountNuls(const char* bytes, int64_t length) {
  int32_t n = 0;
  for (int64_t i = 0; i < length; ++i) n += bytes[i] == '\0';
  return n;
}

// Appends the entries of the NUL-ended spellings in bytes[0, length).
void AppendSpellings(growable_array<const char*>& entries, const char* bytes, int64_t length,
                     int32_t limit) {
  // Start of the current spelling, just after the last NUL. Two NULs in a row therefore yield an
  // empty word, which keeps its number instead of shifting the later ones.
  int64_t start = 0;
  for (int64_t i = 0; i < length && limit > 0; ++i) {
    if (bytes[i] != '\0') continue;
    entries.append(bytes + start);
    start = i + 1;
    --limit;
  }
}

}  // namespace

// Word numbers in spelling order; ctx is the list.
struct WordListOrder {
  static bool gt(const void* ctx, int32_t x, int32_t y) {
    const auto* list = static_cast<const Word_List*>(ctx);
    return list->Compare(list->entries_[x], list->entries_[y]) > 0;
  }
};

Word_List::Word_List(const char* name, SessionContext* session) : session_(session) {
  // From here on map_ is never null, so its size can be read even in a list without order.
  NewMap(0);
  // At most all but the last byte is written, so name_ must already end in a zero byte for a long
  // name to be terminated.
  if (name != nullptr) std::strncpy(name_, name, sizeof name_ - 1);
}

// The last chance to save: WriteBack needs the entries and their text, so it runs before the
// members are destroyed.
Word_List::~Word_List() { WriteBack(); }

void Word_List::NewMap(int32_t capacity) {
  map_ = std::make_unique<growable_array<int32_t>>(capacity, kGrowth);
}

// A borrowed map is copied before it changes.
void Word_List::OwnMap() {
  if (map_->owns_storage()) return;
  // The numbers are copied out first, because NewMap replaces the object they are read through.
  std::vector<int32_t> keep(map_->data(), map_->data() + map_->size());
  NewMap(static_cast<int32_t>(keep.size()) + kGrowth);
  for (int32_t w : keep) map_->append(w);
}

// Positions before from stay put, which holds a reserved first word at position 0 while the rest
// is sorted.
void Word_List::SortMap(int32_t from) {
  const int32_t n = map_->size() - from;
  if (n > 1) Qsortd<WordListOrder>(this, n, map_->data() + from);
}

int Word_List::Compare(const char* sought, const char* entry) const {
  // A null entry ranks below any spelling, so a binary search that meets one moves on to higher
  // positions.
  if (entry == nullptr) return 1;
  return (options_ & kWlCaseless) ? zv_stricmp(sought, entry, session_) : zv_strcmp(sought, entry);
}

// Turns a position in spelling order into a word number. Without a map the two are the same and
// the position comes back unchecked, so the caller has to check its range.
int Word_List::WordAt(int32_t position) const {
  if (!mapped_) return position;
  return position >= 0 && position < map_->size() ? (*map_)[position] : -1;
}

// The length leaves out the closing NUL: "cat" with length 3 takes 4 bytes. Entries keep the
// returned pointer, so text in the pool must not move.
const char* Word_List::CopyToPool(const char* spelling, std::size_t length) {
  char* copy = pool_->take(static_cast<int32_t>(length + 1));
  std::memcpy(copy, spelling, length);
  copy[length] = '\0';
  return copy;
}

// Makes an empty list in memory. A second call is accepted only with kWlReinitialize and an
// existing pool; otherwise it returns -1.
int Word_List::Initialize(int words, int bytes, int options) {
  if ((options & kWlReinitialize) && pool_ != nullptr) {
    // Spellings handed out from the old pool end here, so no pointer to them may be kept across a
    // reinitialisation.
    pool_.reset();
    iteration_ = -1;
    mapped_ = false;
  } else if (options_ != kNotInitialised) {
    return -1;
  }
  words = words > 0 ? words : 0;
  bytes = bytes > 0 ? bytes : 0;
  // Spare room for later adds: a request for 100 words and 1000 bytes becomes 612 words and 1762
  // bytes.
  if (options & kWlAppendable) {
    bytes += bytes / 4 + 512;
    words += kGrowth;
  }
  entries_.resize(words);
  if (options & kWlSorted) {
    NewMap(words);
    mapped_ = true;
  }
  pool_ = std::make_unique<growable_area<char>>(bytes);
  options_ = options & ~kNotInitialised;
  return 0;
}

// Builds the list over a caller's buffer without copying the text, so the buffer must outlive the
// list. Returns the number of entries, or a negative code. Write-back is refused, since there is
// no file to write to.
int Word_List::Initialize(int length, char* buffer, int options, int words, const int32_t* offsets,
                          int map_bytes, const void* map, const char* extra) {
  static const char kRoutine[] = "Word_List::Initialize(2)";
  if (options_ != kNotInitialised) return -1;
  if (buffer == nullptr || length < 0) return -2;
  if (options & kWlWriteBack) return -3;
  if (length >= 1) {
    const unsigned char last = static_cast<unsigned char>(buffer[length - 1]);
    // A final byte of 1 marks a scrambled buffer. It is decoded in place and the mark becomes the
    // closing NUL, so the same buffer isn't decoded again on a later call.
    if (last == 1) {
      KryptState state;
      KryptStart(&state, kWordListScrambleSeed);
      KryptOff(&state, reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(length - 1));
      buffer[length - 1] = '\0';
    } else if (last != 0) {
      LogMessage(KDZAE0144W, kRoutine, "Invalid last character in spellings buffer.");
      return -4;
    }
  }
  // The buffer comes from a package a client names: everything indexed is
  // checked here, once.
  if (offsets != nullptr) {
    const int32_t n = words > 0 ? words : 0;
    for (int32_t i = 0; i < n; ++i) {
      // Being inside the buffer is enough: its last byte is 0 by now, so a string starting at any
      // accepted offset also ends inside.
      if (offsets[i] < 0 || offsets[i] >= length) {
        LogMessage(KDZAE0003W, kRoutine, "Received invalid parameter for '%s'.", "offsets");
        return -6;
      }
    }
    entries_.resize(n);
    for (int32_t i = 0; i < n; ++i) entries_.append(buffer + offsets[i]);
  } else {
    const int32_t nuls = CountNuls(buffer, length);
    // With 5 NULs in the buffer, words of 0 takes all 5, 3 takes the first 3, and 6 is refused
    // with -6.
    if (words < 1) words = nuls;
    if (words > nuls) {
      LogMessage(KDZAE0003W, kRoutine, "Received invalid parameter for '%s'.", "words");
      return -6;
    }
    const bool empty_first = (options & kWlReservedFirst) && (options & kWlEmptyFirst);
    const bool extra_last = (options & kWlExtraLast) != 0;
    // Each flag adds 0 or 1, so 3 spellings with both extras make 5 entries. An empty first entry
    // moves the buffer's words up by one number.
    entries_.resize(words + empty_first + extra_last);
    if (empty_first) entries_.append(kEmpty);
    AppendSpellings(entries_, buffer, length, words);
    // Only the pointer is kept, so extra must live as long as the list.
    if (extra_last) entries_.append(extra != nullptr ? extra : kEmpty);
  }
  const int32_t n = entries_.size();
  if (map != nullptr) {
    // The byte count tells the width of the map's numbers: for 10 entries, 20 bytes means 16-bit
    // and 40 means 32-bit. Any other size gives -5. The products are formed in 64 bits so they
    // can't overflow.
    if (int64_t{map_bytes} == int64_t{2} * n) {
      NewMap(n);
      const auto* narrow = static_cast<const unsigned char*>(map);
      for (int32_t i = 0; i < n; ++i) {
        uint16_t w;
        // Copied bytewise because the map may start at an address not aligned for its type.
        std::memcpy(&w, narrow + 2 * i, 2);
        map_->append(w);
      }
    } else if (int64_t{map_bytes} == int64_t{4} * n) {
      if (reinterpret_cast<uintptr_t>(map) % alignof(int32_t) == 0) {
        // Borrowed: never written, copied by OwnMap before any change.
        map_.reset(new growable_array<int32_t>(growable_array<int32_t>::Wrap(
            const_cast<int32_t*>(static_cast<const int32_t*>(map)), n, n)));
      } else {
        NewMap(n);
        for (int32_t i = 0; i < n; ++i) {
          int32_t w;
          std::memcpy(&w, static_cast<const unsigned char*>(map) + 4 * i, 4);
          map_->append(w);
        }
      }
    } else {
      LogMessage(KDZAE0145W, kRoutine, "Map buffer contains %d bytes but expected %d (4 * number of words).",
                 map_bytes, 4 * n);
      return -5;
    }
    // Later code uses map values as indexes into entries_ without testing them again, so a single
    // value out of range rejects the map.
    for (int32_t i = 0; i < n; ++i) {
      if ((*map_)[i] < 0 || (*map_)[i] >= n) {
        NewMap(0);
        LogMessage(KDZAE0003W, kRoutine, "Received invalid parameter for '%s'.", "map");
        return -6;
      }
    }
    mapped_ = true;
    // A map makes the list sorted even if the caller didn't ask. With kWlSorted and no map, the
    // entries themselves must already be in spelling order.
    options |= kWlSorted;
  }
  options_ = options & ~kNotInitialised;  // the compare function follows the options
  if (options & kWlCheckOrder) {
    // The reserved first word stays at position 0 whatever its spelling, so it takes no part in
    // the order check.
    const int32_t first = (options & kWlReservedFirst) ? 1 : 0;
    for (int32_t pos = first + 1; pos < n; ++pos) {
      const int32_t word = WordAt(pos);
      // Equal neighbours are in order. The first pair that isn't causes one full sort into a new
      // map; the entries don't move, so word numbers stay valid.
      if (Compare(entries_[WordAt(pos - 1)], entries_[word]) <= 0) continue;
      NewMap(n);
      for (int32_t i = 0; i < n; ++i) map_->append(i);
      mapped_ = true;
      SortMap(first);
      KEL_TRACE(Logfile::ENG, 1, ">> WARNING - Re-sorted old pool as %d-th word '%s' at %d is out of order\n",
                pos, entries_[word], word);
      break;
    }
  }
  return n;
}

// Loads the spellings from a file and returns the number of entries, including an empty first one.
// A missing file gives an empty list if kWlAppendable is set; other failures return -2.
int Word_List::Initialize(const char* path, int options, const char* map_path) {
  static const char kRoutine[] = "Word_List::Initialize(3)";
  if (options_ != kNotInitialised) return -1;
  int64_t size = 0;
  const int fd = path != nullptr
                     ? OpenStoredFile(path, O_RDONLY, StoredLinks::kFollow, kWordListBound, nullptr)
                     : -1;
  // errno is read straight after the open, before another call can change it.
  const bool missing = fd < 0 && (path == nullptr || errno == ENOENT);
  if (fd >= 0) {
    struct stat st;
    if (map_path != nullptr) {
      close(fd);
      LogMessage(KDZAE0146W, kRoutine, "Specifying a map file is valid only when creating new files.");
      return -2;
    }
    // Positions and counts are 32-bit, so larger files are refused, as is anything that isn't a
    // regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= INT32_MAX) {
      close(fd);
      LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(path));
      return -2;
    }
    size = st.st_size;
    file_bytes_ = std::make_unique<char[]>(static_cast<std::size_t>(size) + 1);
    const long long got = ReadFull(fd, file_bytes_.get(), static_cast<std::size_t>(size));
    close(fd);
    if (got != size) {
      file_bytes_.reset();
      LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(path));
      return -2;
    }
    file_bytes_[static_cast<std::size_t>(size)] = '\0';
  } else if (!missing || !(options & kWlAppendable)) {
    // Only a missing file starts empty: one that cannot be read is kept.
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(path));
    return -2;
  }
  const bool empty_first = (options & kWlReservedFirst) && (options & kWlEmptyFirst);
  const int32_t in_file = file_bytes_ ? CountNuls(file_bytes_.get(), size) : 0;
  const int32_t words = in_file + empty_first;
  if (options & kWlAppendable) {
    // The loaded words stay in file_bytes_; this pool only takes words added later.
    pool_ = std::make_unique<growable_area<char>>(kFilePoolRoom);
    entries_.resize(words + kGrowth);
  } else {
    entries_.resize(words);
  }
  if (empty_first) entries_.append(kEmpty);
  // Bytes after the last NUL are not a word.
  if (file_bytes_) AppendSpellings(entries_, file_bytes_.get(), size, in_file);
  options_ = options & ~kNotInitialised;
  // Only an appendable list is sorted here. A sorted list that can't grow is searched in file
  // order, so its file must already be in order.
  if ((options & kWlSorted) && (options & kWlAppendable)) {
    mapped_ = true;
    NewMap(words + kGrowth);
    for (int32_t i = 0; i < words; ++i) map_->append(i);
    SortMap((options & kWlReservedFirst) ? 1 : 0);
  }
  if (options & kWlWriteBack) {
    path_ = path;
    has_map_path_ = map_path != nullptr;
    if (has_map_path_) map_path_ = map_path;
    // Includes the empty first entry, so loaded_ is also the number of the next word to save. That
    // entry is never written to the file and is made afresh on each load.
    loaded_ = words;
  }
  return words;
}

// A spelling starts a search and null continues it through neighbouring equal entries. After the
// last match it returns -1 once, then starts over: matches at positions 4 and 5 give 4, 5, -1, 4.
// The iterator keeps the caller's pointer, so the spelling must live as long as the search goes
// on.
int Word_List::Find(Word_ListIterator& it, const char* spelling) {
  if (options_ == kNotInitialised) return -1;
  const int32_t n = count();
  if (spelling == nullptr) {
    if (it.wrapped) {
      if (it.first_match == -1) return -1;
      it.position = it.first_match - 1;
      it.wrapped = false;
    }
    ++it.position;
    if (it.position < n && it.spelling != nullptr) {
      const int word = WordAt(it.position);
      if (word >= 0 && word < n && Compare(it.spelling, entries_[word]) == 0) return word;
    }
    it.wrapped = true;
    return -1;
  }
  it.spelling = spelling;
  it.wrapped = false;
  int32_t low = (options_ & kWlReservedFirst) ? 1 : 0;
  if (options_ & kWlSorted) {
    // The extra last entry stands behind the sorted words and need not be in order, so the binary
    // search leaves it out.
    int32_t high = n - 1 - ((options_ & kWlExtraLast) ? 1 : 0);
    while (low <= high) {
      int32_t mid = (low + high) / 2;
      it.position = mid;
      const int c = Compare(spelling, Get(WordAt(mid)));
      if (c < 0) {
        high = mid - 1;
      } else if (c > 0) {
        low = mid + 1;
      } else {
        while (mid - 1 >= 0 && Compare(spelling, Get(WordAt(mid - 1))) == 0) --mid;
        // By now mid has stepped back to the first equal entry, so continuing from here reaches
        // the whole run.
        it.first_match = it.position = mid;
        return WordAt(mid);
      }
    }
    // Where the word would have to go: "bat" among "ant", "bee", "cat" gives 1. Add inserts here
    // and FindList starts here.
    it.position = high + 1;
  } else {
    for (int32_t p = low; p < n; ++p) {
      if (Compare(spelling, entries_[p]) == 0) {
        it.first_match = it.position = p;
        return p;
      }
    }
    it.position = n;
  }
  // The reserved word lies outside the range searched above, so it is compared last. The position
  // still tells where an insertion would go.
  if ((options_ & kWlReservedFirst) && n >= 1 && Compare(spelling, entries_[0]) == 0) {
    it.first_match = 0;
    return 0;
  }
  it.wrapped = true;
  // With no first match, later calls with a null spelling keep returning -1 instead of starting
  // over.
  it.first_match = -1;
  return -1;
}

// Collects the words that begin with prefix. Find stops at the first word not below the prefix and
// the others follow it: "ca" in "bat", "cab", "cat", "dog" starts at 1 and ends at "dog". The
// prefix test heeds case even in a caseless list.
void Word_List::FindList(const char* prefix, growable_array<int>& out) {
  if (!mapped_ || prefix == nullptr) return;
  Word_ListIterator it;
  Find(it, prefix);
  const std::size_t length = std::strlen(prefix);
  for (int32_t pos = it.position; pos >= 0 && pos < count(); ++pos) {
    const char* s = Get(WordAt(pos));
    if (s == nullptr || std::strncmp(s, prefix, length) != 0) break;
    out.append(WordAt(pos));
  }
}

bool Word_List::AppendToFile(const char* spelling) {
  // As every stored file: no waiting on a FIFO, no write through a link
  // out of its directory.
  FILE* f = OpenStoredAppendStream(path_.c_str());
  if (f == nullptr) return false;
  // The closing NUL is written too, since loading splits the file at NULs.
  const std::size_t length = std::strlen(spelling) + 1;
  const bool ok = std::fwrite(spelling, 1, length, f) == length;
  // The stream is closed whether or not the write succeeded, and a failed close counts as failure
  // because buffered bytes may only reach the file then.
  return (std::fclose(f) == 0) && ok;
}

// Adds a word and returns its number, which is the old count, or -1. A given spelling is copied to
// the pool; null adds the entry at the iterator's position again, sharing its text.
int Word_List::Add(Word_ListIterator& it, const char* spelling) {
  static const char kRoutine[] = "Word_List::Add";
  if (options_ == kNotInitialised || !(options_ & kWlAppendable)) return -1;
  const int32_t n = count();
  const char* entry;
  if (spelling != nullptr) {
    if (pool_ == nullptr) return -1;
    entry = CopyToPool(spelling, std::strlen(spelling));
  } else {
    // A continued search that has run out stands one past its last match, so one step back finds
    // the entry to repeat.
    const int word = WordAt(it.position - (it.wrapped ? 1 : 0));
    if (it.position - (it.wrapped ? 1 : 0) < 0 || word < 0 || word >= n) return -1;
    entry = entries_[word];
  }
  if (options_ & kWlSorted) {
    // If the iterator already holds a search for the same spelling, its position is reused and the
    // second search is saved.
    if (spelling != nullptr && (it.spelling == nullptr || Compare(entry, it.spelling) != 0)) {
      Find(it, entry);
    }
    if (mapped_) {
      OwnMap();
      int32_t at = it.position;
      if (at < 0) at = 0;
      if (at > map_->size()) at = map_->size();
      // Makes the map one longer before its data pointer is taken, since growing may move the
      // storage.
      map_->append(n);
      int32_t* m = map_->data();
      // Opens a gap at the insertion point. Adding word 3 at position 1 of 0, 2, 1 gives 0, 3, 2,
      // 1.
      std::memmove(m + at + 1, m + at, sizeof(int32_t) * static_cast<std::size_t>(map_->size() - 1 - at));
      m[at] = n;
    } else if (it.position < n) {
      LogMessage(KDZAE0147W, kRoutine, "Failed unordered add without a map of '%s' to '%s'.",
                 AsText(entry), name_);
      return -1;
    }
  }
  // In a mapped list the entry that stood here has moved up by one, and the iterator follows it.
  ++it.position;
  entries_.append(entry);
  if ((options_ & kWlWriteBack) && !has_map_path_) {
    // Words reach the file strictly in number order. If word 10 fails, loaded_ stays at 10, so
    // word 11 isn't appended either and both wait for the destructor.
    if (n == loaded_) {
      if (AppendToFile(entry)) {
        ++loaded_;
      } else {
        // Kept for the destructor's append instead of being lost.
        LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(path_.c_str()));
      }
    } else {
      LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path_.c_str()));
      KEL_TRACE(Logfile::ENG, 1, "    Error: can't append W%d '%s' as %s has only %d ??\n", count(), entry,
                path_.c_str(), loaded_);
    }
  }
  return n;
}

// For bulk adds: the word goes to the end of the map, whatever its spelling, which avoids a search
// and a shift per word. SortAppended must run before the list is searched.
int Word_List::AddUnsorted(const char* spelling) {
  if (options_ == kNotInitialised || !(options_ & kWlAppendable) || !(options_ & kWlSorted) || !mapped_ ||
      (options_ & kWlWriteBack) || spelling == nullptr || pool_ == nullptr)
    return -1;
  const int32_t n = count();
  OwnMap();
  map_->append(n);
  entries_.append(CopyToPool(spelling, std::strlen(spelling)));
  return n;
}

void Word_List::SortAppended() {
  if (!mapped_ || map_->size() < 2) return;
  OwnMap();
  // Stable, so equal spellings keep the order in which they were added.
  std::stable_sort(map_->data(), map_->data() + map_->size(), [this](int32_t x, int32_t y) {
    return Compare(entries_[x], entries_[y]) < 0;
  });
}

// Takes words that already arrive in spelling order, so nothing is compared. A positive length
// counts the closing NUL: "cat" comes with 4. With borrow set only the pointer is kept, and the
// text must outlive the list.
void Word_List::AddSorted(const char* spelling, int length, int borrow) {
  if (spelling == nullptr) return;
  const char* entry = spelling;
  if (borrow == 0) {
    if (pool_ == nullptr) return;
    entry = CopyToPool(spelling, length > 0 ? static_cast<std::size_t>(length - 1) : std::strlen(spelling));
  }
  OwnMap();
  // The new word's number comes from the map, not from the entries. With 3 mapped words and 5
  // entries, entry 3 gets the text; if entries are too few, empty ones fill the gap.
  const int32_t k = map_->size();
  map_->append(k);
  if (k < count()) {
    entries_[k] = entry;
    return;
  }
  while (count() < k) entries_.append(kEmpty);
  entries_.append(entry);
}

// Only for unsorted lists, since new text under an old number would break the spelling order. The
// old text stays in the pool, so entries sharing it are not affected.
int Word_List::Replace(int word, const char* spelling) {
  if (options_ & kWlSorted) {
    LogMessage(KDZAE0149W, "Word_List::Replace", "Word list '%s' is sorted.", name_);
    KEL_TRACE(Logfile::ENG, 1, "    Word_List(%s)Replace '%s' - must be unsorted.\n", name_,
              spelling != nullptr ? spelling : "");
    return -1;
  }
  if (word < 0 || word >= count() || spelling == nullptr || pool_ == nullptr) return -1;
  entries_[word] = CopyToPool(spelling, std::strlen(spelling));
  return word;
}

int Word_List::Copy(int to, int from) {
  if (options_ & kWlSorted) {
    LogMessage(KDZAE0149W, "Word_List::Copy", "Word list '%s' is sorted.", name_);
    return -1;
  }
  if (to < 0 || to >= count() || from < 0 || from >= count()) return -1;
  // Both entries now share one text; a later Replace of either leaves the other as it was.
  entries_[to] = entries_[from];
  return to;
}

// Gives null for a number out of range, so a -1 from WordAt can be passed straight in.
const char* Word_List::Get(int word) const {
  return word >= 0 && word < count() ? entries_[word] : nullptr;
}

int Word_List::Iterate() {
  iteration_ = -1;
  return count();
}

// Walks in spelling order if there is a map, else by word number. The list has just one walk
// position, so two walks can't be mixed; past the end it keeps returning -1.
int Word_List::Next() {
  if (iteration_ < count()) ++iteration_;
  if (iteration_ >= count()) return -1;
  return WordAt(iteration_);
}

// Lends the array in word number order, not spelling order. An add may move it, so fetch it again
// afterwards.
int Word_List::All(const char* const** out) const {
  *out = entries_.data();
  return count();
}

void Word_List::Log(int /*level*/) { LogList(); }

void Word_List::LogList() {
  KEL_TRACE(Logfile::VOC, 1, "Word List::Log\n");
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %s\n", "List name", name_);
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %ld\n", "Number of words", static_cast<long>(count()));
  KEL_TRACE(Logfile::VOC, 1, "    %-24s %8x\n", "Options", static_cast<unsigned>(options_));
  // This level shows only the entries past loaded_; the next one shows all of them, by position if
  // there is a map.
  if (LoggerP->Enabled(Logfile::VOC, 2)) {
    KEL_TRACE(Logfile::VOC, 2, "\n");
    for (int32_t i = loaded_; i < count(); ++i) KEL_TRACE(Logfile::VOC, 2, "    %5d: %s\n", i, entries_[i]);
  }
  if (LoggerP->Enabled(Logfile::VOC, 3)) {
    KEL_TRACE(Logfile::VOC, 3, "\n");
    for (int32_t i = 0; i < count(); ++i) {
      if (mapped_) {
        const char* s = Get(WordAt(i));
        KEL_TRACE(Logfile::VOC, 3, "    %5d: %5d %s\n", i, WordAt(i), s != nullptr ? s : "");
      } else {
        KEL_TRACE(Logfile::VOC, 3, "    %5d: %s\n", i, entries_[i]);
      }
    }
  }
  KEL_TRACE(Logfile::VOC, 1, "\n");
}

// The map file is replaced whole: written beside it, synced, then renamed
// over it.
static bool WriteMapFile(const std::string& path, const int32_t* map, int32_t count) {
  FileReplacement out;
  // Commit runs only after the open and the whole write have succeeded.
  return out.Open(path) && out.Write(map, sizeof(int32_t) * static_cast<std::size_t>(count)) &&
         out.Commit();
}

void Word_List::WriteBack() {
  static const char kRoutine[] = "Word_List::~Word_List";
  // If no entry lies past loaded_, neither file is touched.
  if (options_ == kNotInitialised || !(options_ & kWlWriteBack) || count() <= loaded_) return;
  KEL_TRACE(Logfile::ENG, 1, "\n");
  KEL_TRACE(Logfile::ENG, 1, "Saving Added Spellings\n");
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "List name", name_);
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Spellings File", path_.c_str());
  if (has_map_path_) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Spellings MapFile", map_path_.c_str());
    // A failed map is logged, but the spellings are still appended below.
    if (!WriteMapFile(map_path_, map_->data(), map_->size())) {
      // Saved first, because logging may change errno.
      const int err = errno;
      LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(map_path_.c_str()));
      KEL_TRACE(Logfile::ENG, 1, "    >> ERROR %d writing spelling map ??\n", err);
    }
  }
  FILE* f = OpenStoredAppendStream(path_.c_str());
  if (f != nullptr) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %ld\n", "Number added", static_cast<long>(count() - loaded_));
    for (int32_t i = loaded_; i < count(); ++i) {
      const std::size_t length = std::strlen(entries_[i]) + 1;
      // Flushed after each word, so an error shows at the word it hit. Stopping there keeps the
      // file free of gaps, which would shift the numbers of later words on the next load.
      if (std::fwrite(entries_[i], 1, length, f) != length || std::fflush(f) != 0) {
        const int err = errno;
        LogMessage(KDZAE0019W, kRoutine, "Failed to write file '%s'.", AsFileName(path_.c_str()));
        KEL_TRACE(Logfile::ENG, 1, "    >> ERROR %d appending spellings ??\n", err);
        break;
      }
      KEL_TRACE(Logfile::ENG, 1, "    \t\t\t%s\n", entries_[i]);
    }
    std::fclose(f);
  } else {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(path_.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    >> ERROR: failed to open append?\n");
  }
  KEL_TRACE(Logfile::ENG, 1, "\n");
}

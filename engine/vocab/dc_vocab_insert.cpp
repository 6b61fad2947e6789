/*
 * Adds, replaces, disables and deletes the baseforms of single words in the lexeme tables. Rows of
 * one word lie together in words_ and baseforms_, with row 0 reserved for word 0, and flags_ runs
 * parallel for its first flag_count_ rows. Insert and Delete first make the tables writable
 * through OwnTables, then change rows, and finally bring the counts and the match tree, via
 * UpdateFM, into line.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/logfile.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"

namespace {

// One spelling adds at most this many baseforms.
constexpr int kMaxBaseformsPerSpelling = 100;

}  // namespace

void DC_Vocab::OwnTables() {
  // Rows borrowed from a resolver or a package are never written in place.
  if (words_ != own_words_.data() || baseforms_ != own_baseforms_.data()) Of_Expand(lexeme_capacity_);
}

// Returns the number of baseforms the word now has, 0 if it was disabled, or -1 if nothing could
// be done. Passing -1 as word adds the spelling to the list first, which needs a baseform to
// exist.
int DC_Vocab::Insert(const char* spelling, int word, int build) {
  BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
  const int mode = build == 0 ? 0 : (type_ & (kAppendix | kSharedList)) ? BsfCloud::kUsePersPool : BsfCloud::kUseTempPool;
  BsfCloudIterator it;
  int id = -1;
  if (cloud != nullptr && spelling != nullptr) {
    id = cloud->Find_Baseform(it, spelling, mode, build, pool_set_, 1);
    const uint8_t* phones = id >= 0 ? cloud->PPhones(id) : nullptr;
    if (phones == nullptr || phones[0] == 0) id = -1;
  }
  // A null spelling continues the search begun with the same iterator, giving the word's next
  // baseform or a negative value at the end.
  const auto next = [&]() { return cloud->Find_Baseform(it, nullptr, mode, build, pool_set_, 1); };

  if (word == -1) {
    if (id < 0 || spellings_ == nullptr) return -1;
    word = spellings_->Add(iterator_, spelling);
    if (word < 0) return -1;
  }
  if (word <= 0) return -1;
  if (lexeme_count_ < 1) {
    // A vocabulary emptied before any table: lexeme 0 first.
    Of_Expand(kMaxBaseformsPerSpelling);
    words_[0] = 0;
    baseforms_[0] = -1;
    lexeme_count_ = 1;
    word_count_ = std::max(word_count_, 1);
  }

  OwnTables();
  // Positive is the word's first row; otherwise the negated value is the row where it should be
  // inserted.
  const int first = First_Lexeme(word);
  const bool disabled = first > 0 && baseforms_[first] < -1;
  int old = 0;
  int fresh = 0;
  int replaced = 0;
  int value = id;
  int at;
  if (first > 0) {
    if (id < 0) {
      if (baseforms_[first] < 0) return -1;
      // Kept as a disabled value so that Update can find the word again.
      value = -2 - baseforms_[first];
    }
    // Overwrites existing rows before adding any. With three old rows and two new baseforms a and
    // b, they become a, b, -1: rows are not removed, and old is 3, fresh 2, replaced 3.
    int r = first;
    for (; r < lexeme_count_ && words_[r] == word; ++r) {
      if (baseforms_[r] >= 0) ++old;
      baseforms_[r] = value;
      if (value >= 0) {
        ++fresh;
        value = fresh < kMaxBaseformsPerSpelling ? next() : -1;
      }
      ++replaced;
    }
    at = r;
  } else {
    if (id < 0) return -1;
    if ((type_ & kSharedList) && ((id >> 20) & 0x7FF) != 0 && owner_vocab_ != this &&
        owner_vocab_->First_Lexeme(word) > 0)
      return 1;
    at = -first;
  }

  int added = 0;
  if (value >= 0) {
    std::vector<int32_t> ids;
    // Collects what did not fit in the old rows, so the tables shift only once. One old row and
    // three baseforms leave two here, and the cap of 100 includes rows already refilled.
    for (; value >= 0 && fresh + static_cast<int>(ids.size()) < kMaxBaseformsPerSpelling; value = next())
      ids.push_back(value);
    added = static_cast<int>(ids.size());
    if (lexeme_count_ + added > lexeme_capacity_) Of_Expand(lexeme_count_ + added + kMaxBaseformsPerSpelling);
    // Rows at or beyond flag_count_ have no flag, so an insertion there leaves the flags alone.
    // Otherwise new rows take the flag of the word's first row, or 0 for a new word.
    if (at < flag_count_) {
      // Flags may lie in a resolver's buffer: copy before inserting rows.
      if (flags_ != own_flags_.data() || own_flags_.size() != static_cast<std::size_t>(flag_count_))
        own_flags_.assign(flags_, flags_ + flag_count_);
      const int32_t carried = first > 0 ? Flags(first) : 0;
      own_flags_.insert(own_flags_.begin() + at, static_cast<std::size_t>(added), carried);
      flags_ = own_flags_.data();
      flag_count_ += added;
    }
    const std::size_t moved = static_cast<std::size_t>(lexeme_count_ - at);
    // Opens the gap with memmove because source and target overlap. It must follow Of_Expand,
    // which may replace the arrays.
    std::memmove(words_ + at + added, words_ + at, moved * sizeof(int32_t));
    std::memmove(baseforms_ + at + added, baseforms_ + at, moved * sizeof(int32_t));
    for (int i = 0; i < added; ++i) {
      words_[at + i] = word;
      baseforms_[at + i] = ids[static_cast<std::size_t>(i)];
    }
    lexeme_count_ += added;
    fresh += added;
  }

  baseform_count_ += fresh - old;
  UpdateFM(first > 0 ? first : at, replaced, fresh);

  // word_count_ counts words with at least one live baseform, so it changes only when a word gains
  // its first or loses its last.
  if (old == 0 && fresh > 0) {
    ++word_count_;
    // A word coming back from disabled is in the file already.
    if ((type_ & (kAppendix | kSharedList)) && !disabled) Save("a", spelling);
  } else if (fresh == 0 && old > 0) {
    --word_count_;
  }
  KEL_TRACE(Logfile::VOC, 1, " ... replaced %d bsfs with %d\n", old, fresh);
  return fresh;
}

// Marks the word's rows as empty rather than closing the gap. Returns 1 if a live or disabled
// baseform was removed, so a second call for the same word gives 0.
int DC_Vocab::Delete(int word) {
  const int first = word > 0 ? First_Lexeme(word) : -1;
  if (first <= 0) return 0;
  OwnTables();
  int held = 0;
  int disabled = 0;
  int rows = 0;
  for (int r = first; r < lexeme_count_ && words_[r] == word; ++r, ++rows) {
    if (baseforms_[r] >= 0)
      ++held;
    else if (baseforms_[r] < -1)
      ++disabled;
    baseforms_[r] = -1;
  }
  // Disabled rows had already left the counts and the tree when Insert disabled them, so only live
  // ones are subtracted.
  if (held > 0) {
    --word_count_;
    baseform_count_ -= held;
    UpdateFM(first, rows, 0);
  }
  // With no word besides word 0 left, or no baseforms, the tables shrink to row 0 and its flag.
  if (word_count_ < 2 || baseform_count_ <= 0) {
    lexeme_count_ = 1;
    word_count_ = 1;
    baseform_count_ = 0;
    flag_count_ = std::min(flag_count_, 1);
  }
  return held + disabled > 0 ? 1 : 0;
}

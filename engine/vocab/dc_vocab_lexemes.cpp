/*
 * Builds the lexeme table of a vocabulary: two parallel arrays, words_ and baseforms_, with a row
 * for each baseform found, sorted by word number, and row 0 kept for the unknown word. FindBsfs
 * fills the rows by looking spellings up in the session's baseform cloud, while LoadBsfs takes
 * ready tables from a package and checks them. Both then let MakeFlags derive flags from the
 * finished rows and end in DefineFM, which builds the match tree. First_Lexeme is a binary search,
 * so code that changes rows must keep them sorted.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "match/fm_item.h"
#include "protocol/tq_scratch.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/file_pkg.h"

namespace {

const char kFindBsfs[] = "DC_Vocab::FindBsfs";
const char kLoadBsfs[] = "DC_Vocab::LoadBsfs";

BsfCloud* SessionCloud(Session* session) { return session ? session->getBaseformCloud() : nullptr; }

// Spare rows for later additions: n / 20, at least 100.
int Slack(int n) { return std::max(n / 20, 100); }

bool UsesLiaisons(BsfCloud* cloud) {
  return cloud != nullptr && cloud->getBsfTrans() != nullptr && cloud->getBsfTrans()->num_liaisons > 0;
}

}  // namespace

// Returns 2 for too many words, otherwise the result of DefineFM. The word numbers must ascend;
// one lower than its predecessors is logged and skipped. If word 5 has two baseforms and word 8
// none, the rows are 0, 5, 5 and a closing 8 with baseform -1: lexeme_count_ is 4, baseform_count_
// 2, word_count_ 2, and one word is reported missing.
int DC_Vocab::FindBsfs(int n, int* words, int nflags, int* flags, int* missing, _TQ_VOCWORD** records) {
  if (n >= kMaxWords) {
    LogMessage(KDZAE0173W, kFindBsfs, "More than %d words in a vocabulary.", kMaxWords);
    return 2;
  }
  if (n < 0) n = 0;
  const int slack = Slack(n);
  lexeme_capacity_ = n + 2 * slack;
  own_words_.assign(static_cast<std::size_t>(lexeme_capacity_), 0);
  own_baseforms_.assign(static_cast<std::size_t>(lexeme_capacity_), -1);
  words_ = own_words_.data();
  baseforms_ = own_baseforms_.data();
  words_[0] = 0;
  baseforms_[0] = -1;
  lexeme_count_ = 1;
  word_count_ = 1;
  pool_bits_ = 0;

  // The caller gets room for n records, but only as many as there are missing words are filled,
  // from the front.
  _TQ_VOCWORD* lent = records != nullptr ? tq_new<_TQ_VOCWORD>(n) : nullptr;
  if (records != nullptr) *records = lent;
  int lost = 0;

  BsfCloud* cloud = SessionCloud(session_);
  int mode = (type_ & kAppendix) ? BsfCloud::kUsePersPool : BsfCloud::kUseTempPool;
  BsfCloudIterator it;
  // Lexeme 0 already stands for word 0, the unknown word.
  int highest = 0;
  bool highest_has_lexeme = false;

  for (int i = 0; i < n; ++i) {
    const int word = words[i];
    if (word < highest) {
      LogMessage(KDZAE0180W, kFindBsfs, "Vocabulary V%d s not sorted.", number_ + 1);
      continue;
    }
    // Drops repeats, and word 0 as well, because highest starts at 0.
    if (word == highest) continue;
    highest = word;
    highest_has_lexeme = false;
    const char* spelling = Spelling(word);

    int id = -1;
    if (cloud != nullptr) {
      id = cloud->Find_Baseform(it, spelling, mode, 1, pool_set_, 1);
      // The id stays negative, so this word is reported as having no baseform; later words are
      // looked up with mode 0.
      if (id == -2) {
        LogMessage(KDZAE0172W, kFindBsfs, "More than %d baseforms in a pool.", kPoolMaxEntries);
        mode = 0;
      }
    }
    const uint8_t* phones = id >= 0 ? cloud->PPhones(id) : nullptr;
    // Bits 20 to 30 of an id hold the pool and the low 20 bits the entry: 0x300012 is entry 0x12
    // of pool 3. The shared-list test below skips only ids outside pool 0, and a word skipped
    // there is not counted as missing.
    if (phones != nullptr && phones[0] > 0) {
      // The owner already speaks this word; a personal copy adds nothing.
      if ((type_ & kSharedList) && ((id >> 20) & 0x7FF) != 0 && owner_vocab_->First_Lexeme(word) > 0)
        continue;
      // A null spelling continues the search that the first call began in the iterator.
      for (; id >= 0; id = cloud->Find_Baseform(it, nullptr, mode, 1, pool_set_, 1)) {
        if (lexeme_count_ >= lexeme_capacity_) Of_Expand(lexeme_capacity_ + slack);
        words_[lexeme_count_] = word;
        baseforms_[lexeme_count_] = id;
        ++lexeme_count_;
      }
      highest_has_lexeme = true;
      ++word_count_;
      KEL_TRACE(Logfile::VOC, 2, "%6d: word %6d '%s'\n", i + 1, word, spelling);
      continue;
    }
    if (lost == 0) KEL_TRACE(Logfile::ENG, 1, "    The following words have no baseforms:\n");
    KEL_TRACE(Logfile::ENG, 1, "   '%s'\n", spelling);
    if (lent != nullptr) {
      lent[lost].id = static_cast<uint32_t>(word);
      lent[lost].spelling = spelling;
      // The length includes the closing zero and is capped to fit 16 bits.
      lent[lost].spelling_len = static_cast<int16_t>(std::min<std::size_t>(std::strlen(spelling) + 1, 0x7FFF));
    }
    ++lost;
  }

  // Taken before the closing row is added, so that neither it nor row 0 is counted.
  baseform_count_ = lexeme_count_ - 1;
  if (highest > 0 && !highest_has_lexeme) {
    // The last lexeme's word marks the highest word number in use.
    if (lexeme_count_ >= lexeme_capacity_) Of_Expand(lexeme_capacity_ + slack);
    words_[lexeme_count_] = highest;
    baseforms_[lexeme_count_] = -1;
    ++lexeme_count_;
  }

  MakeFlags(words, std::min(nflags, n), flags);
  LogTables();
  if (lost > 0) KEL_TRACE(Logfile::VOC, 1, "\t%-24s %d\n", "Number of words ignored:", lost);
  if (missing != nullptr) *missing = lost;
  return DefineFM(nullptr);
}

// Spreads the per-word flags over the lexeme rows, so the rows must be final before this runs.
// Trailing zero flags are cut off first; with liaisons every row still gets an entry, since any
// row may earn a liaison flag.
void DC_Vocab::MakeFlags(const int* words, int nflags, const int* flags) {
  int k = flags != nullptr && words != nullptr ? std::max(nflags, 0) : 0;
  while (k > 0 && flags[k - 1] == 0) --k;
  BsfCloud* cloud = SessionCloud(session_);
  const bool liaisons = UsesLiaisons(cloud);
  if (liaisons) {
    flag_count_ = lexeme_count_;
  } else if (k == 0) {
    return;
  } else {
    // The table ends just before the first row of a later word. With rows 0, 3, 3, 7 and 3 as the
    // last flagged word, the search for 4 gives -3, so rows 0 to 2 get flags.
    const int first = First_Lexeme(words[k - 1] + 1);
    flag_count_ = std::min(first < 0 ? -first : first, lexeme_count_);
  }
  own_flags_.assign(static_cast<std::size_t>(flag_count_), 0);
  flags_ = own_flags_.data();
  int i = 0;
  for (int r = 0; r < flag_count_; ++r) {
    // Both lists ascend, so one forward pass matches them. The position stays put on a match,
    // which gives each baseform of a word the same flag.
    const int word = words_[r];
    while (i < k && words[i] < word) ++i;
    if (i < k && words[i] == word) flags_[r] = flags[i];
    if (liaisons) flags_[r] |= liaisonFlags(*cloud, Spelling(word), Bsfnum(r));
  }
}

// Aligned bytes are used in place, so they must outlive the table; others are copied, since
// int32_t access needs alignment.
void DC_Vocab::TakeRows(const unsigned char* bytes, int rows, int32_t** table, std::vector<int32_t>& own) {
  if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(int32_t) == 0) {
    *table = reinterpret_cast<int32_t*>(const_cast<unsigned char*>(bytes));
    own.clear();
    return;
  }
  own.resize(static_cast<std::size_t>(rows));
  std::memcpy(own.data(), bytes, static_cast<std::size_t>(rows) * sizeof(int32_t));
  *table = own.data();
}

// Returns 2 for too many words, -1 when the package or its pool cannot be used, otherwise the
// result of DefineFM.
int DC_Vocab::LoadBsfs(int n, int* words, int nflags, int* flags, int* missing, _TQ_VOCWORD** records) {
  if (n >= kMaxWords) {
    LogMessage(KDZAE0173W, kLoadBsfs, "More than %d words in a vocabulary.", kMaxWords);
    return 2;
  }
  if (package_ == nullptr) return -1;
  BsfCloud* cloud = SessionCloud(session_);
  const char* pool_name = package_->name() != nullptr ? package_->name() : Get_Id();
  const int pool = cloud != nullptr ? cloud->Add_Pool(pool_name, 0, nullptr, package_) : -1;
  if (package_->members() == 0) return -1;
  // Without its pool the stored indexes name nothing.
  if (pool < 0) return -1;
  // Stored baseforms are only entries within the package's pool. These bits complete them: pool 3
  // gives 0x300000.
  pool_bits_ = (pool & 0x7FF) * 0x100000;

  const unsigned char* tlb = nullptr;
  const unsigned char* l2w = nullptr;
  uint32_t tlb_bytes = 0;
  uint32_t l2w_bytes = 0;
  if (!package_->Member("tlb", &tlb, &tlb_bytes) || !package_->Member("l2w", &l2w, &l2w_bytes)) return -1;
  const int rows = static_cast<int>(tlb_bytes / 4);
  if (rows < 1 || l2w_bytes / 4 != tlb_bytes / 4) return -1;
  TakeRows(tlb, rows, &baseforms_, own_baseforms_);
  TakeRows(l2w, rows, &words_, own_words_);
  lexeme_count_ = lexeme_capacity_ = rows;

  // The tables come from a client's package: refuse any the lookups
  // cannot index safely.
  const BsfPool* entries = cloud->Pool(pool);
  // First_Lexeme relies on row 0 being the unknown word and on ascending order. A negative
  // baseform is accepted, as it marks a row without one.
  bool ok = words_[0] == 0;
  for (int r = 0; ok && r < rows; ++r) {
    ok = words_[r] >= 0 && words_[r] < std::max(n, 1) && (r == 0 || words_[r] >= words_[r - 1]);
    ok = ok && (baseforms_[r] < 0 || (entries != nullptr && (baseforms_[r] & 0xFFFFF) < entries->Count()));
  }
  if (!ok) {
    baseforms_ = words_ = nullptr;
    lexeme_count_ = lexeme_capacity_ = 0;
    return -1;
  }

  baseform_count_ = lexeme_count_ - 1;
  word_count_ = n;
  MakeFlags(words, std::min(nflags, n), flags);
  LogTables();
  if (missing != nullptr) *missing = 0;
  if (records != nullptr) *records = nullptr;
  return DefineFM(package_);
}

// Never shrinks below the rows in use. The raw pointers are taken again at the end because growing
// a vector can move its storage.
void DC_Vocab::Of_Expand(int capacity) {
  // Tables borrowed from a resolver or a package are copied before growing.
  const std::size_t keep = static_cast<std::size_t>(std::max(lexeme_count_, 0));
  const std::size_t rows = std::max(static_cast<std::size_t>(std::max(capacity, 0)), keep);
  if (words_ != own_words_.data() || own_words_.empty()) {
    std::vector<int32_t> copy(rows, 0);
    if (words_ != nullptr) std::copy(words_, words_ + keep, copy.begin());
    own_words_ = std::move(copy);
  } else {
    own_words_.resize(rows, 0);
  }
  if (baseforms_ != own_baseforms_.data() || own_baseforms_.empty()) {
    std::vector<int32_t> copy(rows, -1);
    if (baseforms_ != nullptr) std::copy(baseforms_, baseforms_ + keep, copy.begin());
    own_baseforms_ = std::move(copy);
  } else {
    own_baseforms_.resize(rows, -1);
  }
  words_ = own_words_.data();
  baseforms_ = own_baseforms_.data();
  lexeme_capacity_ = static_cast<int32_t>(rows);
}

// Returns the first row of the word, or minus the row where it would be inserted. The search
// starts at row 1, so a miss is always negative and never 0.
int DC_Vocab::First_Lexeme(int word) const {
  int lo = 1;
  int hi = lexeme_count_ - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (words_[mid] < word)
      lo = mid + 1;
    else if (words_[mid] > word)
      hi = mid - 1;
    else {
      int first = mid;
      while (first > 1 && words_[first - 1] == word) --first;
      return first;
    }
  }
  return -lo;
}

// The closing row that FindBsfs may add has baseform -1, so its word does not count as in the
// vocabulary.
int DC_Vocab::In_Vocab(int word) const {
  if (word <= 0) return 0;
  const int first = First_Lexeme(word);
  return first > 0 && baseforms_[first] >= 0;
}

void DC_Vocab::Reset() {
  delete fm_tree_;
  fm_tree_ = nullptr;
  baseforms_ = words_ = flags_ = nullptr;
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<int32_t>().swap(own_baseforms_);
  std::vector<int32_t>().swap(own_words_);
  std::vector<int32_t>().swap(own_flags_);
}

/*
 * Changes a pool's baseforms and keeps its lists, blocks, counts and file in step while doing so.
 * Add takes a snapshot of the spelling's entries, lets AddEntry choose or append an entry, store
 * the baseform through Insert and write it through Flush, and puts the snapshot back if any of
 * that fails. Delete empties entries without removing their words, so indices stay valid, and
 * Compact moves later baseforms of a spelling into an emptied entry. An index means the same entry
 * in spellings_, sounds_ and blocks_, and several steps exist only to keep that true.
 */
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "vocab/bsf_pool.h"

namespace {

const char kInsert[] = "BsfPool::Insert";
const char kAdd[] = "BsfPool::Add";
const char kEmptyText[] = "";

}  // namespace

// With phones_ at 50, bytes 1 to 49 pass in every pool and 50 fails; 0 passes only in a pool that
// has no file.
bool BsfPool::PhonesLegal(const char* spelling, int length, const unsigned char* phones) const {
  for (int i = 0; i < length; ++i) {
    // A file record ends at its first NUL, so phone 0 cannot be stored there.
    if (phones[i] < phones_ && (phones[i] != 0 || !(mode_ & kInFile))) continue;
    LogMessage(KDZAE0020W, kInsert, "Baseform for '%s' has an illegal phone 0X%x", AsText(spelling),
               static_cast<int>(phones[i]));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s' %s (%d).\n", "BsfPool::Insert: Error!", "Baseform for",
              spelling != nullptr ? spelling : "", "has an illegal phone", static_cast<int>(phones[i]));
    return false;
  }
  return true;
}

// Does not look at mode_, so refusing changes to a pool that is not changeable is up to the
// callers. The loader relies on this to fill such pools.
int BsfPool::Insert(int index, const char* spelling, int length, const unsigned char* phones) {
  if (ReadOnlyData() || index < 0 || length < 0 || length > 255 || (length > 0 && phones == nullptr)) return -1;
  if (LoggerP->Enabled(Logfile::VOC, 3)) {
    std::string line = "    (" + std::to_string(index) + ") " + (spelling != nullptr ? spelling : "") + "  \t" +
                       std::to_string(length) + ":";
    for (int i = 0; i < length; ++i) line += "     " + std::to_string(phones[i]);
    KEL_TRACE(Logfile::VOC, 3, "%s\n", line.c_str());
  }
  if (index >= slots_) {
    // Grows by a tenth plus 20 until the index fits: from 20 slots, index 50 leads to 42 and then
    // 66. The cap means the check below fails only for an index of kPoolMaxEntries or more.
    int grown = slots_;
    while (grown <= index && grown < kPoolMaxEntries) grown += grown / 10 + 20;
    if (grown > kPoolMaxEntries) grown = kPoolMaxEntries;
    if (index >= grown) {
      LogMessage(KDZAE0011W, kInsert, "Exceeded limit of %d baseforms in pool.", index);
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s.\n", "BsfPool::Insert: Error!", "Exceeded max of", index,
                "baseforms in a pool");
      return -1;
    }
    slots_ = grown;
    blocks_.resize(static_cast<std::size_t>(slots_));
  }
  if (!PhonesLegal(spelling, length, phones)) {
    // An illegal baseform also removes the one already stored here. AddEntry therefore checks the
    // phones before it touches any entry.
    if (blocks_[index] != nullptr) --count_;
    blocks_[index].reset();
    return -1;
  }
  auto block = std::make_unique<unsigned char[]>(static_cast<std::size_t>(length) + 1);
  block[0] = static_cast<unsigned char>(length);
  if (length > 0) std::memcpy(block.get() + 1, phones, static_cast<std::size_t>(length));
  // count_ counts filled entries, so replacing a baseform must not raise it.
  if (blocks_[index] == nullptr) ++count_;
  blocks_[index] = std::move(block);
  return 0;
}

// Copies the blocks rather than moving them, because the pool must stay usable while the change is
// tried. An empty entry is saved as a null block, so undoing empties it again.
void BsfPool::SaveForAdd(const std::vector<int>& entries, AddUndo* undo) const {
  undo->words = spellings_->count();
  undo->count = count_;
  undo->version = version_;
  undo->header_rewrite = header_rewrite_;
  undo->had_sounds = sounds_ != nullptr;
  for (int e : entries) {
    if (e < 0 || static_cast<std::size_t>(e) >= blocks_.size()) continue;
    undo->entries.push_back(e);
    const unsigned char* b = blocks_[e].get();
    std::unique_ptr<unsigned char[]> copy;
    if (b != nullptr) {
      copy = std::make_unique<unsigned char[]>(static_cast<std::size_t>(b[0]) + 1);
      std::memcpy(copy.get(), b, static_cast<std::size_t>(b[0]) + 1);
    }
    undo->blocks.push_back(std::move(copy));
    const char* text = sounds_ != nullptr ? sounds_->Get(e) : nullptr;
    undo->sounds.emplace_back(text != nullptr ? text : "");
  }
}

// Expects that no words have been removed since the snapshot, since entries are put back by index.
void BsfPool::UndoAdd(AddUndo* undo) {
  for (std::size_t i = 0; i < undo->entries.size(); ++i) {
    const int e = undo->entries[i];
    blocks_[e] = std::move(undo->blocks[i]);
    if (undo->had_sounds && sounds_ != nullptr) sounds_->Replace(e, undo->sounds[i].c_str());
  }
  // A word appended for the spelling stays in the list without a baseform,
  // as a deleted one does.
  for (int i = undo->words; i < spellings_->count() && static_cast<std::size_t>(i) < blocks_.size(); ++i)
    blocks_[static_cast<std::size_t>(i)].reset();
  count_ = undo->count;
  version_ = undo->version;
  header_rewrite_ = undo->header_rewrite;
  // The sounds-like list was created by the failed Add, so it goes again, in line with the
  // restored version_.
  if (!undo->had_sounds) {
    sounds_.reset();
  } else if (sounds_ != nullptr) {
    // The two lists stay in step: one text per word.
    while (sounds_->count() < spellings_->count()) {
      Word_ListIterator it;
      // Without this exit a list that refuses the text would keep the loop running forever.
      if (sounds_->Add(it, kEmptyText) < 0) break;
    }
  }
}

int BsfPool::Add(const char* spelling, const char* soundsLike, const unsigned char* phones, int maxPerSpelling,
                 int length) {
  if (!(mode_ & kChangeable)) return kReadOnly;
  if (spellings_ == nullptr || spelling == nullptr || phones == nullptr) return -1;
  // Looked up before anything changes; the snapshot and AddEntry must work on the same entries.
  const std::vector<int> entries = ExactEntries(spelling);
  AddUndo undo;
  SaveForAdd(entries, &undo);
  const int rc = AddEntry(spelling, soundsLike, phones, maxPerSpelling, length, entries);
  if (rc < 0) UndoAdd(&undo);
  return rc;
}

int BsfPool::AddEntry(const char* spelling, const char* soundsLike, const unsigned char* phones,
                      int maxPerSpelling, int length, const std::vector<int>& entries) {
  if (length < 0) length = static_cast<int>(std::strlen(reinterpret_cast<const char*>(phones)));
  if (length > 255 || !PhonesLegal(spelling, length, phones)) return -1;
  const char* sounds = soundsLike != nullptr ? soundsLike : kEmptyText;

  const int first = entries.empty() ? -1 : entries.front();
  int n = 0;
  // An empty first entry is taken to mean that the spelling has no baseforms left, so neither the
  // count nor the duplicate check is made.
  if (first >= 0 && blocks_[first] != nullptr) {
    for (int e : entries) {
      const unsigned char* b = blocks_[e].get();
      if (b == nullptr) continue;
      ++n;
      // Duplicates are looked for only when alternatives are limited to two or more. With a limit
      // of 1 the old baseform is replaced even if it is equal.
      if (maxPerSpelling >= 2 && b[0] == length && std::memcmp(b + 1, phones, static_cast<std::size_t>(length)) == 0) {
        KEL_TRACE(Logfile::VOC, 2, "BsfPool::Add - '%s' ignored - same as %d\n", spelling, e);
        return kSameBaseform;
      }
    }
    KEL_TRACE(Logfile::VOC, 2, "BsfPool::Add - found %d existing baseforms\n", n);
  }
  const int result = (first >= 0 && blocks_[first] == nullptr) ? kAddedIntoEmpty : kAdded;

  int index = -1;
  if (result == kAddedIntoEmpty) {
    index = first;
  } else if (maxPerSpelling >= 1 && n >= maxPerSpelling) {
    if (maxPerSpelling == 1) {
      // The empty sounds-like text selects all baseforms of the spelling. No flush here: the one
      // at the end writes removal and addition together.
      Delete(spelling, kEmptyText, 0);
      index = first;
    } else {
      // Drops the first alternative to make room. With a limit of 3 and entries 3, 7 and 9 filled,
      // 7 moves to 3, 9 moves to 7, and the new baseform goes into 9.
      blocks_[first].reset();
      --count_;
      index = Compact(spelling);
    }
  }

  // The list is created on the first text that is not empty, with an empty text for each existing
  // word so that both lists number entries alike.
  if (sounds_ == nullptr && *sounds != '\0') {
    sounds_ = std::make_unique<Word_List>("BsfPool", session_);
    sounds_->Initialize(slots_, slots_ * 5, kWlAppendable);
    for (int i = 0; i < spellings_->count(); ++i) {
      Word_ListIterator sit;
      sounds_->Add(sit, kEmptyText);
    }
    // From version 1 on, records carry a sounds-like field. Those already in the file may lack it,
    // so the whole file has to be rewritten rather than appended to.
    version_ = version_ >= 1 ? version_ : 1;
    header_rewrite_ = 1;
  }

  int flush_index = -1;
  if (index >= 0) {
    if (sounds_ != nullptr && sounds_->Replace(index, sounds) < 0) return -1;
  } else {
    if (spellings_->count() >= kPoolMaxEntries) {
      LogMessage(KDZAE0011W, kAdd, "Exceeded limit of %d baseforms in pool.", kPoolMaxEntries);
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s.\n", "BsfPool::Add: Error!", "Exceeded max of ",
                kPoolMaxEntries, "baseforms in a pool");
      return -1;
    }
    Word_ListIterator it;
    index = AddSpelling(it, spelling, false);
    if (index < 0) return -1;
    if (sounds_ != nullptr) {
      Word_ListIterator sit;
      if (sounds_->Add(sit, sounds) != index) return -1;
    }
    // Only a new word can be appended to the file. A reused entry leaves flush_index at -1, which
    // asks for a rewrite.
    flush_index = index;
  }
  KEL_TRACE(Logfile::VOC, 2, "BsfPool::%sing baseform for '%s' as %d\n", flush_index >= 0 ? "Append" : "Insert",
            spelling, index);
  // Insert comes first because Flush reads the baseform back from the pool.
  if (Insert(index, spelling, length, phones) != 0 || Flush(flush_index) != 0) return -1;
  return result;
}

int BsfPool::Delete(const char* spelling, const char* soundsLike, int flush) {
  if (spelling == nullptr) {
    // Clearing everything is for pools without a file, and it reports 0 rather than the number
    // removed.
    if (!(mode_ & kInMemory) || spellings_ == nullptr) return 0;
    KEL_TRACE(Logfile::VOC, 2, "Deleting all %d baseforms in temporary pool\n", count_);
    for (auto& b : blocks_) b.reset();
    spellings_ = std::make_unique<Word_List>("BsfPool", session_);
    spellings_->Initialize(slots_, slots_ * 5, kWlAppendable | kWlSorted | kWlCaseless);
    if (sounds_ != nullptr) {
      sounds_ = std::make_unique<Word_List>("BsfPool", session_);
      sounds_->Initialize(slots_, slots_ * 5, kWlAppendable);
    }
    search_.clear();
    count_ = 0;
    return 0;
  }
  if (!(mode_ & kChangeable) || spellings_ == nullptr) return 0;
  // Without a sounds-like text, or in a pool that has no such list, all baseforms of the spelling
  // are deleted.
  const bool by_sounds = soundsLike != nullptr && *soundsLike != '\0' && sounds_ != nullptr;
  const std::vector<int> entries = ExactEntries(spelling);
  // A removal the file does not take is taken back, so the session never
  // lacks a word that the next one finds again.
  AddUndo undo;
  if (flush) SaveForAdd(entries, &undo);
  int deleted = 0;
  for (int e : entries) {
    if (blocks_[e] == nullptr) continue;
    if (by_sounds && std::strcmp(sounds_->Get(e), soundsLike) != 0) continue;
    blocks_[e].reset();
    ++deleted;
  }
  count_ -= deleted;
  if (by_sounds && deleted > 0) Compact(spelling);
  KEL_TRACE(Logfile::VOC, 2, "BsfPool::Deleted %d baseforms for '%s'\n", deleted, spelling);
  if (flush && deleted > 0 && Flush(-1) != 0) {
    UndoAdd(&undo);
    return -1;
  }
  return deleted;
}

// Order is kept while moving: with entries 3, 7 and 9 and only 3 empty, 7 moves to 3, 9 moves to
// 7, and 9 is returned. Sounds-like texts move along with their baseforms. Returns -1 when no
// entry is empty.
int BsfPool::Compact(const char* spelling) {
  if (ReadOnlyData() || spellings_ == nullptr) return -1;
  const std::vector<int> entries = ExactEntries(spelling);
  std::size_t hole = 0;
  while (hole < entries.size() && blocks_[entries[hole]] != nullptr) ++hole;
  if (hole == entries.size()) return -1;
  for (std::size_t j = hole + 1; j < entries.size(); ++j) {
    if (blocks_[entries[j]] == nullptr) continue;
    blocks_[entries[hole]] = std::move(blocks_[entries[j]]);
    if (sounds_ != nullptr) sounds_->Copy(entries[hole], entries[j]);
    hole = j;
  }
  return entries[hole];
}

/*
 * Answers lookups on a loaded pool: which entries have a baseform, what it holds, and how entries
 * are found by spelling or walked in turn. Baseforms lie in one of two stores, offsets into
 * read-only data or separately owned blocks, and HasBaseform and Phones hide that choice from the
 * other methods. A walk starts with Iterate and goes on with Next until it returns -1.
 */
#include "vocab/bsf_pool.h"

#include <cstring>

#include "foundation/logfile.h"
#include "vocab/bsf_pool_bytes.h"

BsfPool::BsfPool(int phones, SessionContext* session) : phones_(phones), session_(session) {}

BsfPool::~BsfPool() { CloseFile(); }

void BsfPool::CloseFile() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool BsfPool::HasBaseform(int index) const {
  if (index < 0 || index >= slots_) return false;
  if (ReadOnlyData()) return true;
  return static_cast<std::size_t>(index) < blocks_.size() && blocks_[index] != nullptr;
}

const unsigned char* BsfPool::Phones(int index) const {
  if (!HasBaseform(index)) return nullptr;
  if (ReadOnlyData()) return baseforms_ + pool_bytes::Int32At(offsets_, index);
  return blocks_[index].get();
}

int BsfPool::Copy(int index, short* out) const {
  const unsigned char* b = Phones(index);
  // A result of 0 stands both for a missing baseform and for one without phones.
  if (b == nullptr) return 0;
  if (out != nullptr)
    for (int i = 0; i < b[0]; ++i) out[i] = static_cast<short>(b[1 + i]);
  return b[0];
}

const char* BsfPool::Spelling(int index) const {
  if (spellings_ == nullptr || !HasBaseform(index)) return nullptr;
  return spellings_->Get(index);
}

const char* BsfPool::SoundsLike(int index) const {
  if (sounds_ == nullptr || !HasBaseform(index)) return nullptr;
  const char* s = sounds_->Get(index);
  // A static pool builds both lists over spell_buf_, so an equal pointer means the sounds-like
  // text is the spelling itself and is not reported.
  if (s == nullptr || *s == '\0' || s == spellings_->Get(index)) return nullptr;
  return s;
}

int BsfPool::Find(Word_ListIterator& it, const char* spelling, int exactCase) {
  if (spellings_ == nullptr) return -1;
  // Kept for later calls with a null spelling. The pool holds one sought text, so a new search
  // replaces it for every iterator.
  if (spelling != nullptr) search_ = spelling;
  // The iterator always follows the pool's own copy of the sought text.
  it.spelling = search_.c_str();
  int w = spellings_->Find(it, spelling != nullptr ? search_.c_str() : nullptr);
  while (w >= 0) {
    if (HasBaseform(w) && (!exactCase || std::strcmp(spellings_->Get(w), search_.c_str()) == 0))
      return w;
    w = spellings_->Find(it, nullptr);
  }
  return -1;
}

int BsfPool::Iterate() {
  iteration_ = -1;
  if (spellings_ != nullptr) spellings_->Iterate();
  return count_;
}

int BsfPool::Next() {
  if (spellings_ == nullptr) {
    // Package pools: entries in index order.
    if (iteration_ < slots_) ++iteration_;
    // At the end iteration_ stays at slots_, so further calls keep returning -1.
    return iteration_ < slots_ ? iteration_ : -1;
  }
  for (int w = spellings_->Next(); w >= 0; w = spellings_->Next())
    if (HasBaseform(w)) return w;
  return -1;
}

// The list is searched without regard to case, so strcmp drops "Polish" when "polish" is sought.
std::vector<int> BsfPool::ExactEntries(const char* spelling) {
  std::vector<int> out;
  if (spellings_ == nullptr || spelling == nullptr) return out;
  Word_ListIterator it;
  for (int w = spellings_->Find(it, spelling); w >= 0; w = spellings_->Find(it, nullptr))
    if (std::strcmp(spellings_->Get(w), spelling) == 0) out.push_back(w);
  return out;
}

int BsfPool::AddSpelling(Word_ListIterator& it, const char* spelling, bool follows_previous) {
  // Alternatives of a spelling stay in the order they were added: the new
  // word goes after every word that matches it.
  if (follows_previous) return spellings_->Add(it, nullptr);
  bool exact_last = false;
  for (int w = spellings_->Find(it, spelling); w >= 0; w = spellings_->Find(it, nullptr))
    exact_last = std::strcmp(spellings_->Get(w), spelling) == 0;
  return spellings_->Add(it, exact_last ? nullptr : spelling);
}

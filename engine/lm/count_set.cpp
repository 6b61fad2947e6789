#include "lm/count_set.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

namespace {

constexpr int32_t kEmpty = -1;
constexpr int32_t kChainEnd = 0;

// Home-cell count for a capacity: 1 below 4, else the smallest power of two
// not below half of it.
int32_t HomeCells(int32_t n) {
  int32_t half = n / 2;
  if (half < 2) return 1;
  int32_t cells = 2;
  while (cells < half) cells *= 2;
  return cells;
}

}  // namespace

template <class Key>
int CountSet<Key>::init(int n) {
  if (n < 1) n = 1;  // one home cell needs one cell to live in
  hashmask_ = HomeCells(n) - 1;
  max_sz_ = n;
  n_members_ = 0;
  next_free_ = hashmask_ + 1;
  ht_.assign(static_cast<std::size_t>(hashmask_) + static_cast<std::size_t>(n), Cell{kEmpty, 0});
  keys_.assign(static_cast<std::size_t>(n), Key{});
  counts_.assign(static_cast<std::size_t>(n), 0);
  return hashmask_ + 1;
}

template <class Key>
int CountSet<Key>::member(const Key& key, int* index) const {
  if (ht_.empty()) return 0;
  int32_t c = Home(key);
  if (ht_[c].next == kEmpty) return 0;
  for (;;) {
    const Cell& cell = ht_[c];
    if (keys_[cell.member] == key) {
      if (index != nullptr) *index = cell.member;
      return 1;
    }
    if (cell.next == kChainEnd) return 0;
    c = cell.next;
    if (ht_[c].next == kEmpty) return 0;
  }
}

template <class Key>
void CountSet<Key>::Place(int m) {
  int32_t c = Home(keys_[m]);
  while (ht_[c].next != kEmpty) {
    if (ht_[c].next == kChainEnd) ht_[c].next = next_free_++;
    c = ht_[c].next;
  }
  ht_[c] = Cell{kChainEnd, m};
}

template <class Key>
int CountSet<Key>::insert(const Key& key, int* index) {
  // Every overflow cell in use holds a member, so a set that is not full
  // has an overflow cell left; the second test only guards that.
  if (n_members_ >= max_sz_ || next_free_ >= hashmask_ + max_sz_) grow();
  const int m = n_members_;
  keys_[m] = key;
  counts_[m] = 0;
  Place(m);
  ++n_members_;
  if (index != nullptr) *index = m;
  return 1;
}

template <class Key>
int CountSet<Key>::add(const Key& key, int* index, int n) {
  int m = 0;
  const int found = member(key, &m);
  if (!found) insert(key, &m);
  // Counts wrap like the 32-bit sums they are stored as.
  counts_[m] = static_cast<int32_t>(static_cast<uint32_t>(counts_[m]) + static_cast<uint32_t>(n));
  if (index != nullptr) *index = m;
  return found ? 0 : 1;
}

template <class Key>
int CountSet<Key>::dec(const Key& key, int n) {
  int m = 0;
  if (!member(key, &m)) return 0;
  if (counts_[m] > 0) {
    const int64_t left = int64_t{counts_[m]} - n;
    counts_[m] = static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
  }
  return 1;
}

template <class Key>
void CountSet<Key>::grow() {
  const int64_t mask = max_sz_ >= int64_t{2} * hashmask_ ? int64_t{2} * hashmask_ + 1 : hashmask_;
  // Doubling the home cells alone would shrink a set made with a capacity
  // of 3; the capacity always grows past what it was.
  const int64_t cap = std::max<int64_t>(2 * mask, int64_t{max_sz_} + 1);
  if (mask + cap > INT32_MAX) std::abort();  // cell numbers are int32; memory ran out long before
  std::vector<Key> keys(static_cast<std::size_t>(cap), Key{});
  std::vector<int32_t> counts(static_cast<std::size_t>(cap), 0);
  std::copy_n(keys_.begin(), n_members_, keys.begin());
  std::copy_n(counts_.begin(), n_members_, counts.begin());
  std::vector<Cell> ht(static_cast<std::size_t>(mask + cap), Cell{kEmpty, 0});
  keys_.swap(keys);
  counts_.swap(counts);
  max_sz_ = static_cast<int32_t>(cap);
  if (mask == hashmask_) {
    std::copy_n(ht_.begin(), std::min<std::size_t>(ht_.size(), static_cast<std::size_t>(next_free_)),
                ht.begin());
    ht_.swap(ht);
    if (next_free_ < hashmask_ + 1) next_free_ = hashmask_ + 1;
    return;
  }
  ht_.swap(ht);
  hashmask_ = static_cast<int32_t>(mask);
  next_free_ = hashmask_ + 1;
  for (int m = 0; m < n_members_; ++m) Place(m);
}

template <class Key>
void CountSet<Key>::reset() {
  if (ht_.empty()) return;
  std::fill(ht_.begin(), ht_.end(), Cell{kEmpty, 0});
  n_members_ = 0;
  next_free_ = hashmask_ + 1;
}

template <class Key>
void CountSet<Key>::write(std::vector<unsigned char>* out) const {
  out->reserve(out->size() + 16 + 8 * static_cast<std::size_t>(next_free_) +
               (Key::kBytes + 4) * static_cast<std::size_t>(n_members_));
  for (int32_t v : {max_sz_, hashmask_, n_members_, next_free_}) cache_bytes::PutI32(out, v);
  for (int32_t c = 0; c < next_free_; ++c) {
    cache_bytes::PutI32(out, ht_[c].next);
    cache_bytes::PutI32(out, ht_[c].member);
  }
  unsigned char image[Key::kBytes];
  for (int32_t m = 0; m < n_members_; ++m) {
    keys_[m].Store(image);
    out->insert(out->end(), image, image + Key::kBytes);
  }
  for (int32_t m = 0; m < n_members_; ++m) cache_bytes::PutI32(out, counts_[m]);
}

template <class Key>
int CountSet<Key>::read(cache_bytes::Reader& in) {
  int32_t max_sz = 0, mask = 0, n = 0, next_free = 0;
  if (!in.I32(&max_sz) || !in.I32(&mask) || !in.I32(&n) || !in.I32(&next_free)) return 0;
  if (max_sz == 0 && mask == 0 && n == 0 && next_free == 0) {
    // The record of a set that never had storage.
    CountSet empty;
    std::swap(max_sz_, empty.max_sz_);
    std::swap(hashmask_, empty.hashmask_);
    std::swap(n_members_, empty.n_members_);
    std::swap(next_free_, empty.next_free_);
    ht_.swap(empty.ht_);
    keys_.swap(empty.keys_);
    counts_.swap(empty.counts_);
    return 1;
  }
  // The shapes init and grow make: a power-of-two home-cell count stored in
  // full, a capacity of at most about twice that (so a short record cannot
  // ask for much storage), and used cells inside the table.
  const int64_t homes = int64_t{mask} + 1;
  if (mask < 0 || (homes & (homes - 1)) != 0) return 0;
  if (max_sz < 1 || max_sz > 2 * homes + 1) return 0;
  if (n < 0 || n > max_sz) return 0;
  if (next_free < homes || next_free > int64_t{mask} + max_sz) return 0;
  const unsigned char* cells = in.Take(8 * static_cast<std::size_t>(next_free));
  if (cells == nullptr) return 0;
  const unsigned char* keys = n >= 1 ? in.Take(static_cast<std::size_t>(Key::kBytes) * n) : nullptr;
  if (n >= 1 && keys == nullptr) return 0;
  const unsigned char* counts = n >= 1 ? in.Take(4 * static_cast<std::size_t>(n)) : nullptr;
  if (n >= 1 && counts == nullptr) return 0;

  std::vector<Cell> ht(static_cast<std::size_t>(mask) + static_cast<std::size_t>(max_sz), Cell{kEmpty, 0});
  int32_t used = 0;
  for (int32_t c = 0; c < next_free; ++c) {
    Cell cell{cache_bytes::LoadI32(cells + 8 * c), cache_bytes::LoadI32(cells + 8 * c + 4)};
    if (cell.next == kEmpty) {
      if (c > mask) return 0;  // overflow cells below next_free are all taken
      continue;
    }
    if (cell.next != kChainEnd && (cell.next <= mask || cell.next >= next_free)) return 0;
    if (cell.member < 0 || cell.member >= n) return 0;
    ht[c] = cell;
    ++used;
  }
  if (used != n) return 0;
  std::vector<Key> key_list(static_cast<std::size_t>(max_sz), Key{});
  std::vector<int32_t> count_list(static_cast<std::size_t>(max_sz), 0);
  for (int32_t m = 0; m < n; ++m) {
    key_list[m] = Key::Load(keys + static_cast<std::size_t>(Key::kBytes) * m);
    count_list[m] = cache_bytes::LoadI32(counts + 4 * static_cast<std::size_t>(m));
  }
  // Every member sits exactly once on the chain of its own home cell; this
  // also rules out chains that loop or merge.
  std::vector<char> visited(static_cast<std::size_t>(next_free), 0);
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (int32_t h = 0; h <= mask; ++h) {
    for (int32_t c = h; ht[c].next != kEmpty; c = ht[c].next) {
      const int32_t m = ht[c].member;
      if (visited[c] || seen[m] || (key_list[m].Hash() & mask) != h) return 0;
      visited[c] = 1;
      seen[m] = 1;
      if (ht[c].next == kChainEnd) break;
    }
  }
  if (std::count(seen.begin(), seen.end(), 1) != n) return 0;
  // A key stored twice would hide its second member from every lookup.
  static_assert(Key::kBytes <= 8);
  std::vector<uint64_t> packed(static_cast<std::size_t>(n), 0);
  for (int32_t m = 0; m < n; ++m) {
    unsigned char image[8] = {};
    key_list[m].Store(image);
    std::memcpy(&packed[static_cast<std::size_t>(m)], image, sizeof image);
  }
  std::sort(packed.begin(), packed.end());
  if (std::adjacent_find(packed.begin(), packed.end()) != packed.end()) return 0;

  max_sz_ = max_sz;
  hashmask_ = mask;
  n_members_ = n;
  next_free_ = next_free;
  ht_.swap(ht);
  keys_.swap(key_list);
  counts_.swap(count_list);
  return 1;
}

template class CountSet<KeyI1>;
template class CountSet<KeyI2>;

#pragma once

#include <cstdint>
#include <vector>

#include "lm/cache_bytes.h"
#include "lm/count_keys.h"

// Open-hash set of keys with an int32 count each. Members are numbered in
// insertion order and never removed, so a member index stays valid across
// growth (the triples set refers to pairs by index). The cells form chains:
// the first hashmask + 1 are home cells, the rest overflow cells taken in
// order from next_free.
template <class Key>
class CountSet {
 public:
  struct Cell {
    int32_t next;  // -1 empty, 0 end of chain, else the next (overflow) cell
    int32_t member;
  };

  // Empty, without storage.
  CountSet() = default;
  explicit CountSet(int n) { init(n); }
  CountSet(const CountSet&) = delete;
  CountSet& operator=(const CountSet&) = delete;

  // Drops the storage and makes an empty set of capacity n (at least 1).
  // Returns the number of home cells.
  int init(int n);
  // 1 when key is a member (its index in *index when index is not null).
  int member(const Key& key, int* index = nullptr) const;
  // Makes a new member of a key that is not one yet, growing a full set
  // first. Returns 1, the new index in *index when index is not null.
  int insert(const Key& key, int* index = nullptr);
  // A member's count grows by n (result 0); otherwise the key becomes a
  // member with count n (result 1). *index, when not null, gets the index.
  int add(const Key& key, int* index, int n);
  // A member's positive count falls by n, not below 0. 1 for a member, 0
  // otherwise.
  int dec(const Key& key, int n);
  // More capacity, keeping every member index. The capacity always ends
  // above the member count.
  void grow();
  // Empties the set, keeping its storage.
  void reset();
  int size() const { return n_members_; }

  // The set record: header, used cells, member keys, member counts.
  void write(std::vector<unsigned char>* out) const;
  // Replaces this set with the next record of in. A record that is short or
  // whose header or cells break the set's rules is refused (result 0) and
  // the set is left as it was; 1 on success.
  int read(cache_bytes::Reader& in);

  int capacity() const { return max_sz_; }
  int hashmask() const { return hashmask_; }
  int next_free() const { return next_free_; }
  int cell_count() const { return static_cast<int>(ht_.size()); }
  // Member i's key and count; i must be below size().
  const Key& key(int i) const { return keys_[static_cast<std::size_t>(i)]; }
  int32_t count(int i) const { return counts_[static_cast<std::size_t>(i)]; }
  // Cell c, 0 <= c < hashmask() + capacity().
  const Cell& cell(int c) const { return ht_[static_cast<std::size_t>(c)]; }

 private:
  // Links member m into its key's chain (insert steps 2 and 3 without the
  // count of members).
  void Place(int m);
  int Home(const Key& key) const { return key.Hash() & hashmask_; }

  int32_t max_sz_ = 0;
  int32_t hashmask_ = 0;
  int32_t n_members_ = 0;
  int32_t next_free_ = 0;
  std::vector<Cell> ht_;
  std::vector<Key> keys_;
  std::vector<int32_t> counts_;
};

using SetI1 = CountSet<KeyI1>;
using SetI2 = CountSet<KeyI2>;

// The count of a word, 0 when it is no member.
inline int32_t CountOf(const SetI1& set, int32_t w) {
  int m = 0;
  return set.member(KeyI1{w}, &m) ? set.count(m) : 0;
}
// The count of a pair, 0 when it is no member; index, when not null, gets
// a member's index.
inline int32_t CountOf(const SetI2& set, int32_t a, int32_t b, int* index = nullptr) {
  int m = 0;
  if (!set.member(KeyI2{a, b}, &m)) return 0;
  if (index != nullptr) *index = m;
  return set.count(m);
}

extern template class CountSet<KeyI1>;
extern template class CountSet<KeyI2>;

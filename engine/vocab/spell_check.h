#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "foundation/str_list.h"

// The on-disk spelling dictionary: spellings with their baseforms, read one
// first character (subtree) at a time. Baseforms come back in the system's
// form, a length byte followed by that many phone bytes.
class SpellCheck : public Morvind {
 public:
  // Open's results.
  enum : int {
    kOpened = 0,
    kAlreadyOpen = 1,
    kTreeNotOpened = 2,
    kHeaderNotRead = 3,
    kTableNotRead = 4,
    kBaseformsNotOpened = 5,
    kBadVersion = 99,
  };
  static constexpr int kRecordSize = 181;     // largest record with a sounds-like text
  static constexpr int kPlainRecordSize = 100;  // largest record without one

  SpellCheck() = default;
  ~SpellCheck() override;
  SpellCheck(const SpellCheck&) = delete;
  SpellCheck& operator=(const SpellCheck&) = delete;

  // Opens the tree and, for the versions that have one, its baseform file;
  // the offset table must ascend and stay inside the tree file.
  int Open(const char* tree_path, const char* baseform_path);
  // 1 when c's subtree is in the buffer, 0 otherwise.
  int LoadSubtree(unsigned char c);
  // First baseform of spelling, or null when the tree does not hold it.
  const unsigned char* Match(const char* spelling);
  // Next baseform of the last matched spelling, or null when none is left.
  const unsigned char* Match();
  // Adds to out, in tree order, the spellings beginning with prefix that are
  // not among known: the first always, further ones while known plus added
  // stay below limit. 1 done, 0 no subtree or out could not grow.
  int AutoComplete(const char* prefix, int limit, const growable_array<const char*>& known,
                   StrLst* out);
  // Sounds-like text of the last record read with one, or null.
  const char* Soundslike() const { return sounds_like_; }
  void Close();

  bool IsOpen() const { return open_ != 0; }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;

  // Moves at past the marker at `at` and its position bytes; false when
  // that runs past the loaded subtree.
  bool SkipMarker(std::size_t* at) const;
  // Baseform position stored after the marker at `at` (0 when absent).
  int32_t PositionAfter(std::size_t at) const;
  // Walks spelling down the loaded subtree as far as it matches; false when
  // no entry carries it. On success *p is the 1-based position after the
  // spelling and *at its cursor. word, when given, collects the matched
  // characters.
  bool Walk(const unsigned char* spelling, std::size_t* at, int* p, std::string* word) const;
  const unsigned char* ReadBaseform(int32_t position, const char* spelling);

  std::string tree_path_;
  std::string baseform_path_;
  int open_ = 0;
  int tree_fd_ = -1;
  int baseform_fd_ = -1;
  std::vector<int32_t> offsets_;
  int16_t version_ = 0;
  unsigned char first_ = 0;
  unsigned char marker_limit_ = 0;
  int width_ = 0;
  std::vector<unsigned char> subtree_;  // loaded subtree plus the sentinel byte 1
  std::size_t subtree_length_ = 0;      // bytes of the subtree without the sentinel
  unsigned char loaded_ = 0;
  unsigned char record_[kRecordSize + 1] = {};
  const char* sounds_like_ = nullptr;
  std::size_t continuation_ = kNone;
};

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/growable_area.h"
#include "foundation/growable_array.h"
#include "foundation/morvind.h"

class SessionContext;

// Option bits of Word_List::Initialize.
enum : int32_t {
  kWlAppendable = 0x001,
  kWlWriteBack = 0x002,
  kWlReservedFirst = 0x004,
  kWlSorted = 0x008,
  kWlCaseless = 0x010,
  kWlCheckOrder = 0x020,
  kWlReinitialize = 0x040,
  kWlEmptyFirst = 0x080,
  kWlExtraLast = 0x100,
};

// A caller's search state for Find and Add. The sought spelling is not
// copied: it must stay valid while searches continue.
struct Word_ListIterator {
  const char* spelling = nullptr;
  int32_t position = 0;     // in sort order
  bool wrapped = true;      // the last search or continuation found nothing
  int32_t first_match = -1; // position of the first match
};

// A list of NUL-ended spellings numbered 0, 1, 2, ... Numbers never change;
// the sort order, when not the numbering itself, is kept in a map of word
// numbers. Every entry points at its spelling, which lies in a caller's
// buffer, in the list's file bytes or in its own string pool.
class Word_List : public Morvind {
 public:
  Word_List(const char* name, SessionContext* session);
  ~Word_List() override;
  Word_List(const Word_List&) = delete;
  Word_List& operator=(const Word_List&) = delete;

  // Empty list with room for words words and bytes bytes of spellings.
  int Initialize(int words, int bytes, int options);
  // Over a caller's spellings buffer of length bytes. A last byte of 1 means
  // the bytes before it are scrambled: they are unscrambled in place. The
  // buffer must outlive the list; offsets and a 16-bit map are copied, an
  // aligned 32-bit map is borrowed. Returns the word count or a negative
  // result (-6: an offset or a map entry that indexes nothing).
  int Initialize(int length, char* buffer, int options, int words, const int32_t* offsets,
                 int map_bytes, const void* map, const char* extra);
  // Reads a word-list file whole.
  int Initialize(const char* path, int options, const char* map_path);

  int Find(Word_ListIterator& it, const char* spelling);
  void FindList(const char* prefix, growable_array<int>& out);
  int Add(Word_ListIterator& it, const char* spelling);
  void AddSorted(const char* spelling, int length, int borrow);
  // Bulk loading of a sorted list: AddUnsorted appends a word at the end
  // of the sort map (its number, or -1), SortAppended then orders the whole
  // map once, equal spellings in word-number order.
  int AddUnsorted(const char* spelling);
  void SortAppended();
  int Replace(int word, const char* spelling);
  int Copy(int to, int from);
  const char* Get(int word) const;
  int Iterate();
  int Next();
  int All(const char* const** out) const;
  void LogList();
  void Log(int level) override;

  int32_t count() const { return entries_.size(); }
  bool mapped() const { return mapped_; }
  int32_t options() const { return options_; }
  int32_t loaded_count() const { return loaded_; }

 private:
  int Compare(const char* sought, const char* entry) const;
  int WordAt(int32_t position) const;
  const char* CopyToPool(const char* spelling, std::size_t length);
  void OwnMap();
  void NewMap(int32_t capacity);
  void SortMap(int32_t from);
  bool AppendToFile(const char* spelling);
  void WriteBack();
  friend struct WordListOrder;

  growable_array<const char*> entries_{0, 512};
  std::unique_ptr<growable_area<char>> pool_;
  std::unique_ptr<char[]> file_bytes_;
  std::unique_ptr<growable_array<int32_t>> map_;
  std::string path_;
  std::string map_path_;
  bool has_map_path_ = false;
  int32_t options_ = static_cast<int32_t>(0x80000000u);
  SessionContext* session_;
  bool mapped_ = false;
  int32_t loaded_ = 0;
  int32_t iteration_ = -1;
  char name_[20] = {};
};

#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/resolve.h"
#include "vocab/word_list.h"

class FilePKG;
class SessionContext;

// Size of the language-alphabet buffers callers hand to Load: a 5-character
// language id, the alphabet name and a NUL.
inline constexpr int kLangAlphaSize = 64;
// Entry indices run below this.
inline constexpr int kPoolMaxEntries = 0x100000;

// One store of pronunciations: spellings (several entries may share one),
// optional sounds-like texts and per entry a baseform (a length byte, then
// that many phone bytes). Read-only pools come from a static pool
// description or a package; changeable ones from a user ".ppl" file or
// memory alone.
class BsfPool {
 public:
  // Mode bits.
  static constexpr int kChangeable = 1;
  static constexpr int kInFile = 2;
  static constexpr int kInMemory = 4;

  // Load results.
  static constexpr int kLoaded = 0;
  static constexpr int kAlreadyLoaded = -2;
  static constexpr int kNoFile = -3;
  static constexpr int kBadData = -4;
  static constexpr int kOtherLanguage = -5;
  static constexpr int kOtherAlphabet = -6;
  // Add results (and -1 failure).
  static constexpr int kAdded = 1;
  static constexpr int kAddedIntoEmpty = 2;
  static constexpr int kSameBaseform = 0;
  static constexpr int kReadOnly = -9;

  // phones: the translator's phone count; every phone byte lies below it.
  BsfPool(int phones, SessionContext* session);
  ~BsfPool();
  BsfPool(const BsfPool&) = delete;
  BsfPool& operator=(const BsfPool&) = delete;

  // Static pool from its description. langAlpha (kLangAlphaSize bytes) is
  // the expected language alphabet, possibly empty. 0, -2 already loaded,
  // -3 no description, -4 bad content, -6 alphabet mismatch.
  int Load(const char* path, char* langAlpha, const char* extra);
  // Package pool over the package's "bof" and "pbc" members, which must
  // outlive the pool. 0, -2, -4.
  int Load(FilePKG* package, char* langAlpha);
  // User pool (path) or temporary pool (empty path). 0, -2, -3 no file and
  // not changeable, -4 bad content, -5 other language, -6 other alphabet
  // (langAlpha then holds the file's).
  int Load(const char* path, int changeable, char* langAlpha);

  // 1 added, 2 added into an emptied entry of the spelling, 0 the same
  // baseform is there, -1 failure, -9 read-only. length < 0: strlen(phones).
  // A failure (the file not written included) leaves the pool as it was,
  // so nothing is listed or found that its file does not hold.
  int Add(const char* spelling, const char* soundsLike, const unsigned char* phones,
          int maxPerSpelling, int length);
  // Stores a baseform at an entry index, growing the slots. 0 or -1.
  int Insert(int index, const char* spelling, int length, const unsigned char* phones);
  // Number of baseforms deleted. With flush, -1 when the file could not be
  // rewritten: the pool is then left as the file holds it.
  int Delete(const char* spelling, const char* soundsLike, int flush);
  // The spelling's first empty entry once its baseforms are moved up, or -1.
  int Compact(const char* spelling);
  // Appends entry index to the file, or (-1) rewrites it. 0 or -1.
  int Flush(int index);
  // One record to the open file. 0 or -1.
  int Write(int index, const unsigned char* baseform);

  // Length byte then phones; null when out of range or deleted.
  const unsigned char* Phones(int index) const;
  // Phone count; the phones widened into out when given.
  int Copy(int index, short* out) const;
  // Next entry with a baseform whose spelling matches (exactly, with
  // exactCase), or -1. A null spelling continues the previous search.
  int Find(Word_ListIterator& it, const char* spelling, int exactCase);
  const char* Spelling(int index) const;
  const char* SoundsLike(int index) const;
  int Iterate();
  int Next();

  int IsDynamic() const { return mode_; }
  const char* Name() const { return named_ ? name_.c_str() : nullptr; }
  const char* SpellBuf() const { return spell_buf_.get(); }
  // Bytes of the spellings buffer as loaded (a NUL follows them).
  int SpellBytes() const { return spell_bytes_; }
  int Count() const { return count_; }
  int Version() const { return version_; }
  int UserCount() const { return user_count_; }
  void SetUserCount(int n) { user_count_ = n; }

 private:
  // What an Add or a flushed Delete may change: the spelling's entries,
  // the entry count and the header state.
  struct AddUndo {
    int words = 0;
    int count = 0;
    int version = 0;
    int header_rewrite = 0;
    bool had_sounds = false;
    std::vector<int> entries;
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    std::vector<std::string> sounds;
  };
  void SaveForAdd(const std::vector<int>& entries, AddUndo* undo) const;
  void UndoAdd(AddUndo* undo);
  int AddEntry(const char* spelling, const char* soundsLike, const unsigned char* phones,
               int maxPerSpelling, int length, const std::vector<int>& entries);

  bool ReadOnlyData() const { return offsets_ != nullptr; }
  bool HasBaseform(int index) const;
  // Checks phones as Insert would; logs the first illegal one.
  bool PhonesLegal(const char* spelling, int length, const unsigned char* phones) const;
  // Entries whose spelling equals spelling exactly, in sort order.
  std::vector<int> ExactEntries(const char* spelling);
  // Adds a word for spelling after the entries that match it; its index.
  int AddSpelling(Word_ListIterator& it, const char* spelling, bool follows_previous);
  // Checks every offset, length byte and phone of read-only baseform data.
  bool CheckBaseforms(const char* routine, const char* file) const;
  int LoadUserRecords(const char* data, std::size_t size);
  int Rewrite();
  // One record as the user pool file holds it.
  void AppendRecord(std::string* out, int index, const unsigned char* baseform) const;
  void CloseFile();

  std::string name_;
  bool named_ = false;
  std::string temp_name_;
  std::FILE* file_ = nullptr;
  int mode_ = 0;
  int count_ = 0;
  int slots_ = 0;
  int phones_;
  const unsigned char* offsets_ = nullptr;  // int32 little-endian each
  const unsigned char* baseforms_ = nullptr;
  std::size_t baseform_bytes_ = 0;
  int version_ = 0;
  int header_rewrite_ = 0;
  std::string lang_alpha_;
  std::unique_ptr<char[]> spell_buf_;
  int spell_bytes_ = 0;
  std::unique_ptr<Resolve> resolver_;
  SessionContext* session_;
  std::unique_ptr<Word_List> spellings_;
  std::unique_ptr<Word_List> sounds_;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::string search_;
  int user_count_ = 0;
  int iteration_ = -1;
};

#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Stanza files: named stanzas of "tag = value" lines, with comment lines kept
// across a rewrite. Scrambled files (first stored byte >= 0x80) are
// unscrambled on reading and scrambled again on writing.
//
// Open mode: the low 16 bits are open flags, by their x86-64 Linux numbers
// (the values below); kStanzaSafeWrite and kStanzaNoScrambleTest are added on
// top. Write-only or append access is taken as read-write without append;
// only read-write access makes the object writable. New files get 0644.
enum : int {
  kStanzaReadOnly = 0,
  kStanzaWriteOnly = 1,
  kStanzaReadWrite = 2,
  kStanzaCreate = 0x40,
  kStanzaTruncate = 0x200,
  kStanzaAppend = 0x400,
  // Accepted for older callers: every write already goes to a temporary
  // that then replaces the file (foundation/file_replacement.h).
  kStanzaSafeWrite = 0x40000000,
  // Never take the file as scrambled.
  kStanzaNoScrambleTest = INT_MIN,
};

// Results.
enum : int {
  kStanzaOk = 0,
  kStanzaReadFailed = -1,
  kStanzaWriteFailed = -2,
  kStanzaNotWritable = -3,
  kStanzaBadName = -4,
};

// Test seam of file writes (foundation/file_replacement.h), which stanza
// files go through: called before each step ("open", "write", "sync",
// "rename"); a non-zero result makes that step fail with that errno.
using StanzaWriteFault = int (*)(const char* step);
// Installs the hook (null: none); returns the previous one.
StanzaWriteFault SetStanzaWriteFault(StanzaWriteFault hook);

class Stanza {
 public:
  // The title is not kept.
  explicit Stanza(const char* title = nullptr);
  // close(): pending changes are written.
  ~Stanza();
  Stanza(const Stanza&) = delete;
  Stanza& operator=(const Stanza&) = delete;

  // Reads and parses the file (image null), or a copy of image, whose length
  // is then given as mode (read-only object). Closes a file held before,
  // writing its changes. Returns 0, or -1 when the file cannot be read (a
  // missing file opened read-only fails silently). After a failure the
  // object is read-only and holds no stanzas.
  int open(const char* name, int mode, const char* image = nullptr);
  // flush(), then forgets everything. Returns flush()'s result.
  int close();
  // Writes a changed object back: to a temporary file in the same directory
  // which, once complete and synced, is renamed over the file. Returns 0, or
  // -2 on failure; the old file is then untouched, the temporary removed, and
  // the object stays changed.
  int flush();

  // Lookups. Returned texts point into the object and live until close().
  // Indices count from 0 in file order; below 0 means the first, past the
  // end gives null. A null or empty name finds nothing. With duplicate
  // names the first one counts.
  const char* Get(const char* stanza, const char* tag);
  const char* Get(const char* stanza, int tag);
  const char* Get(int stanza, const char* tag);
  const char* Get(int stanza, int tag);
  int Num_Stanzas() const;
  // -1 when the stanza does not exist.
  int Num_Tags(const char* stanza) const;
  const char* Stanza_Name(int index) const;
  const char* Tag_Name(const char* stanza, int index) const;

  // Changes in memory; written by flush() or close(). -3 on a read-only
  // object, -4 for a missing name.
  // Replaces or appends the tag (and the stanza); a null value deletes it.
  // Also -4 when a name or the value holds CR or LF, or the tag name holds
  // "=": such texts would not read back as written.
  int Set(const char* stanza, const char* tag, const char* value);
  int Delete_Stanza(const char* stanza);
  int Delete_Tag(const char* stanza, const char* tag);

  // Name given to the last open(), or null when none is held.
  const char* FileName() const;
  // The bytes flush() would write (scrambled when the file is).
  std::string WrittenForm() const;

  // Parsed nodes; names, values and comment blocks point into the text
  // buffer or the text arena. A null comment means none.
  struct TagData {
    TagData* next;
    const char* name;
    const char* comment;
    const char* value;
  };
  struct StanzaData {
    StanzaData* next;
    const char* name;
    const char* comment;
    TagData* tags;
  };

 private:
  struct Storage;

  int ReadFile(int mode);
  void TakeImage(const char* image, int length);
  void FinishBuffer();
  void Parse();
  void Release();
  int WriteOut(const std::string& bytes);

  StanzaData* FindStanza(const char* name) const;
  StanzaData** StanzaLink(const char* name);
  StanzaData* NthStanza(int index) const;
  static TagData* NthTag(const StanzaData* s, int index);
  static TagData** TagLink(StanzaData* s, const char* name);

  std::unique_ptr<char[]> text_;
  std::size_t text_len_ = 0;
  std::string name_;
  bool has_name_ = false;
  StanzaData* stanzas_ = nullptr;
  std::unique_ptr<Storage> storage_;
  bool changed_ = false;
  bool scrambled_ = false;
  bool read_only_ = true;
};

/*
 * Reads text files of named stanzas holding "tag = value" lines into linked lists, answers lookups
 * on them and writes changes back by replacing the file. open() loads a file or a memory image
 * into one buffer, and Parse() cuts that buffer into strings the nodes point at. Set() and the
 * deletes edit the lists and mark the object changed; flush() renders them with WrittenForm() and
 * hands the bytes to WriteOut(). Nodes, buffer and added text end together in Release(), so a
 * flush has to come before it.
 */
#include "foundation/stanza.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "foundation/file_formats.h"
#include "foundation/file_replacement.h"
#include "foundation/file_scrambler.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/stored_file.h"

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kLineEnds[] = "\r\n";
constexpr uint32_t kAccessMask = 3;
constexpr std::size_t kTextBlock = 4096;

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

const char* SafeOrNull(const char* s) { return s ? s : "(null)"; }

// Open flags as given in the mode (fixed numbers) to host flags. Returns the
// normalised mode flags in *given for traces.
int HostFlags(uint32_t mode, uint32_t* given, bool* writable) {
  // For example 0x441 (write-only, create, append) becomes 0x42, which opens with O_RDWR |
  // O_CREAT. Bits above the low 16 are dropped here and do not reach the host.
  uint32_t access = mode & kAccessMask;
  uint32_t f = mode & 0xFFFFu;
  if (access == kStanzaWriteOnly || (f & kStanzaAppend)) {
    access = kStanzaReadWrite;
    f = (f & ~(kAccessMask | static_cast<uint32_t>(kStanzaAppend))) | access;
  }
  *given = f;
  *writable = access == kStanzaReadWrite;
  int host = *writable ? O_RDWR : O_RDONLY;
  if (f & kStanzaCreate) host |= O_CREAT;
  if (f & kStanzaTruncate) host |= O_TRUNC;
  return host | O_CLOEXEC;
}

}  // namespace

StanzaWriteFault SetStanzaWriteFault(StanzaWriteFault hook) { return SetFileWriteFault(hook); }

// Node and text arenas: a few blocks however many lines the file has.
struct Stanza::Storage {
  // Deques, because push_back leaves existing elements where they are; the lists hold raw pointers
  // to these nodes and their next fields.
  std::deque<StanzaData> stanzas;
  std::deque<TagData> tags;
  // Freed together with the Storage, so a replaced value stays readable until then. Growth of the
  // vector moves the owning pointers, not the characters.
  std::vector<std::unique_ptr<char[]>> blocks;
  char* free = nullptr;
  std::size_t left = 0;

  StanzaData* NewStanza(const char* name, const char* comment) {
    stanzas.push_back(StanzaData{nullptr, name, comment, nullptr});
    return &stanzas.back();
  }
  TagData* NewTag(const char* name, const char* comment, const char* value) {
    tags.push_back(TagData{nullptr, name, comment, value});
    return &tags.back();
  }
  const char* Copy(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    if (n > left) {
      // A text of more than 1024 bytes gets a block of exactly its size, and the shared block
      // stays in use for later short ones. Otherwise a new 4096-byte block starts and the rest of
      // the old one is given up.
      std::size_t size = n > kTextBlock / 4 ? n : kTextBlock;
      blocks.emplace_back(new char[size]);
      if (size == n) {
        std::memcpy(blocks.back().get(), s, n);
        return blocks.back().get();
      }
      free = blocks.back().get();
      left = size;
    }
    char* out = free;
    std::memcpy(out, s, n);
    free += n;
    left -= n;
    return out;
  }
};

Stanza::Stanza(const char* /*title*/) {}

Stanza::~Stanza() { close(); }

const char* Stanza::FileName() const { return has_name_ ? name_.c_str() : nullptr; }

int Stanza::open(const char* name, int mode, const char* image) {
  // Copied first: name may be our own FileName(), which close() forgets.
  std::string given = name ? name : "";
  KEL_TRACE(Logfile::ENG, 3, "    %-24s %s '%s' %s 0x%x.\n", "Stanza::open: Debug", "Opening file",
            given.c_str(), "in mode", static_cast<unsigned>(mode));
  // Pending changes of the file held before are written here, while its nodes still exist.
  if (has_name_ || text_ || storage_) close();

  name_ = std::move(given);
  has_name_ = true;
  read_only_ = true;
  if (name_.empty()) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s: %d.\n", "Stanza::readfile: Error!",
              "Missing filename (\"\"), mode", mode);
    return kStanzaReadFailed;
  }
  storage_ = std::make_unique<Storage>();
  if (image) {
    // mode is the image's length here, so a negative one is refused before it becomes a size.
    if (mode < 0) return kStanzaReadFailed;
    TakeImage(image, mode);
  } else {
    int rc = ReadFile(mode);
    if (rc != kStanzaOk) return rc;
  }
  Parse();
  return kStanzaOk;
}

void Stanza::TakeImage(const char* image, int length) {
  std::size_t n = static_cast<std::size_t>(length);
  // Two bytes over, as FinishBuffer() may add a line feed and then a NUL: "a:" with n = 2 needs 4
  // bytes and leaves text_len_ at 3.
  text_.reset(new char[n + 2]);
  std::memcpy(text_.get(), image, n);
  text_len_ = n;
  FinishBuffer();
}

// A last control-Z counts as the final line end; a missing one is added. The
// buffer always has room for that LF and a NUL after it.
void Stanza::FinishBuffer() {
  char* t = text_.get();
  if (text_len_ > 0) {
    if (t[text_len_ - 1] == kCtrlZ)
      t[text_len_ - 1] = '\n';
    else if (t[text_len_ - 1] != '\n')
      t[text_len_++] = '\n';
  }
  t[text_len_] = '\0';
}

int Stanza::ReadFile(int mode) {
  const uint32_t umode = static_cast<uint32_t>(mode);
  uint32_t given = 0;
  bool writable = false;
  int host = HostFlags(umode, &given, &writable);
  read_only_ = !writable;

  // Links are followed as the writer follows them (StoredWriteTarget); a
  // FIFO or a device in the file's place is refused without waiting on it.
  // A file opened for writing is one the writer may replace: a link out of
  // its directory is refused now, before O_CREAT could make its target.
  std::string target;
  off_t stored_size = 0;
  int fd = writable && !StoredWriteTarget(name_, &target)
               ? -1
               : OpenStoredFile(name_.c_str(), host, StoredLinks::kFollow, kStanzaFileBound,
                                &stored_size);
  if (fd < 0) {
    int err = errno;
    if (!(read_only_ && err == ENOENT)) {
      LogMessage(KDZAE0004W, "Stanza::readfile", "Failed to open file '%s'.",
                 AsFileName{name_.c_str()});
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s, %s 0x%x, %s: %d.\n", "Stanza::readfile: Error!",
                "Unable to open", name_.c_str(), "in mode", given, "errno", err);
    }
    // A writable mode has already cleared this flag. Setting it again makes Set() and the deletes
    // refuse, so nothing can mark the object changed and have close() write over the unread file.
    read_only_ = true;
    return kStanzaReadFailed;
  }

  // The size is the door's own fstat; a file that grows meanwhile is read
  // only that far.
  const std::size_t size = stored_size > 0 ? static_cast<std::size_t>(stored_size) : 0;
  // An empty or just created file is a success with text_ left null: Parse() returns at once, and
  // Set() can add the first stanza if the mode allows writing.
  if (size == 0) {
    ::close(fd);
    text_len_ = 0;
    return kStanzaOk;
  }

  int err = 0;
  std::size_t got = 0;
  // The comparison keeps size + 2 from wrapping, and nothrow turns a lack of memory into the read
  // failure below instead of an exception.
  char* buf = size < SIZE_MAX - 2 ? new (std::nothrow) char[size + 2] : nullptr;
  if (!buf) {
    err = ENOMEM;
  } else {
    while (got < size) {
      ssize_t r = ::read(fd, buf + got, size - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r < 0) err = errno;
        break;
      }
      got += static_cast<std::size_t>(r);
    }
  }
  ::close(fd);
  // Also reached when the allocation failed; buf is then null, which delete[] accepts.
  if (got < 1) {
    delete[] buf;
    LogMessage(KDZAE0088W, "Stanza::readfile", "Failed to read file '%s'.",
               AsFileName{name_.c_str()});
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s, %s: %d.\n", "Stanza::readfile: Error!",
              "Unable to read", name_.c_str(), "errno", err);
    read_only_ = true;
    storage_.reset();
    return kStanzaReadFailed;
  }
  text_.reset(buf);
  text_len_ = got;

  // The top bit of the first stored byte decides: 0x41 is plain, 0xC1 is scrambled. This has to
  // run before FinishBuffer(), which tests the unscrambled last byte and may add a line feed that
  // was not in the file.
  if (!(umode & static_cast<uint32_t>(kStanzaNoScrambleTest)) &&
      (static_cast<unsigned char>(buf[0]) & 0x80)) {
    scrambled_ = true;
    KryptState ks;
    KryptStart(&ks, kStanzaScrambleSeed);
    KryptOff(&ks, reinterpret_cast<unsigned char*>(buf), got);
  }
  FinishBuffer();
  return kStanzaOk;
}

// Parses the buffer in place: names, values and comment blocks are cut out
// with NUL bytes. The buffer ends with LF (or is empty) and a NUL.
void Stanza::Parse() {
  if (!text_) return;
  char* const begin = text_.get();
  char* const end = begin + text_len_;
  char* pending = nullptr;  // start of the comment block being collected
  char* pending_end = nullptr;
  // Points at the link the next stanza goes into, first the list head and then the last node's
  // next, so file order is kept without a search. tag_link does the same within the current
  // stanza.
  StanzaData** stanza_link = &stanzas_;
  TagData** tag_link = nullptr;
  bool seen_header = false;
  int line_no = 0;

  for (char* p = begin; p < end;) {
    ++line_no;
    char* ls = p;
    char* le = ls;
    while (le < end && *le != '\n' && *le != '\r') ++le;
    char* next = le;
    if (next < end) next += (*next == '\r' && next + 1 < end && next[1] == '\n') ? 2 : 1;
    p = next;

    char* fs = ls;
    while (fs < le && IsBlank(*fs)) ++fs;
    char* sep = nullptr;
    if (fs < le && *fs != '#') {
      char* first_eq = nullptr;
      char* last_colon = nullptr;
      for (char* q = fs; q < le; ++q) {
        if (*q == '=' && !first_eq) first_eq = q;
        if (*q == ':') last_colon = q;
      }
      // Before the first header there is no stanza to hold a tag and tag_link is null, so "="
      // cannot split a line yet.
      if (!seen_header) first_eq = nullptr;
      // Indentation decides which mark wins. Flush left, "a=b:" is a header named "a=b", as the
      // last colon is preferred; indented, "path = x:y" is a tag with the value "x:y", as the
      // first "=" is. The other mark serves only when the preferred one is absent.
      if (fs == ls)
        sep = last_colon ? last_colon : first_eq;
      else
        sep = first_eq ? first_eq : last_colon;
    }

    if (!sep) {
      if (fs < le && *fs == kCtrlZ) {
        KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %d %s.\n", "Stanza::open: Warning!", "File",
                  name_.c_str(), "has premature cntl-Z followed by",
                  static_cast<int>(end - fs - 1 > INT_MAX ? INT_MAX : end - fs - 1), "bytes");
        continue;
      }
      if (fs < le && *fs != '#') {
        KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %d: %.*s.\n", "Stanza::open: Warning!",
                  "File", name_.c_str(), "has invalid line", line_no,
                  static_cast<int>(le - ls > INT_MAX ? INT_MAX : le - ls), ls);
      }
      // Blank, "#" and unusable lines gather in one block that becomes the comment of the next
      // header or tag, which is how they survive a rewrite.
      if (!pending) pending = ls;
      pending_end = le;
      continue;
    }

    const char* comment = nullptr;
    // The cut falls on the line end of the block's last line, so the line ends between its lines
    // stay part of the text.
    if (pending) {
      *pending_end = '\0';
      comment = pending;
      pending = nullptr;
    }
    char* name_end = sep;
    while (name_end > fs && IsBlank(name_end[-1])) --name_end;
    char* name = fs;
    // Undoes the escape of WrittenForm(): "\#x" in the file gives the name "#x".
    if (name < name_end && *name == '\\') ++name;

    // A header keeps only its name. A repeated name makes a second stanza of its own rather than
    // adding to the first.
    if (*sep == ':') {
      *name_end = '\0';
      StanzaData* s = storage_->NewStanza(name, comment);
      *stanza_link = s;
      stanza_link = &s->next;
      tag_link = &s->tags;
      seen_header = true;
    } else {
      // Blanks before the value are dropped, those after it are kept. The NUL at le replaces the
      // line end that FinishBuffer() ensures, and p already points past it.
      char* value = sep + 1;
      while (value < le && IsBlank(*value)) ++value;
      *le = '\0';
      *name_end = '\0';
      TagData* t = storage_->NewTag(name, comment, value);
      *tag_link = t;
      tag_link = &t->next;
    }
  }
}

// Drops the list head together with the buffer and storage its nodes live in. With read_only_ true
// again, Set() cannot reach the storage that is gone.
void Stanza::Release() {
  text_.reset();
  text_len_ = 0;
  name_.clear();
  has_name_ = false;
  stanzas_ = nullptr;
  storage_.reset();
  changed_ = false;
  scrambled_ = false;
  read_only_ = true;
}

int Stanza::close() {
  KEL_TRACE(Logfile::ENG, 3, "    %-24s %s %s.\n", "Stanza::close: Debug", "Closing file",
            name_.c_str());
  // Release() follows even after a failed flush, so a caller that wants to try again has to call
  // flush() itself before closing.
  int rc = flush();
  Release();
  return rc;
}

std::string Stanza::WrittenForm() const {
  std::string out;
  // The reader drops one leading "\": it keeps a name that starts with "#",
  // "\" or a blank from being read as a comment or losing its blanks.
  auto put_name = [&out](const char* name) {
    if (name[0] == '#' || name[0] == '\\' || IsBlank(name[0])) out += '\\';
    out += name;
  };
  for (const StanzaData* s = stanzas_; s; s = s->next) {
    // An empty comment differs from a null one: it writes a blank line, which is what Set() gives
    // a new stanza.
    if (s->comment) {
      out += s->comment;
      out += '\n';
    }
    put_name(s->name);
    out += ":\n";
    for (const TagData* t = s->tags; t; t = t->next) {
      if (t->comment) {
        out += t->comment;
        out += '\n';
      }
      // The tab makes Parse() split at the first "=", so a colon in the tag name or the value
      // reads back unchanged.
      out += '\t';
      put_name(t->name);
      out += "\t= ";
      out += t->value;
      out += '\n';
    }
  }
  if (scrambled_) {
    KryptState ks;
    KryptStart(&ks, kStanzaScrambleSeed);
    KryptOn(&ks, reinterpret_cast<unsigned char*>(out.data()), out.size());
  }
  return out;
}

int Stanza::flush() {
  if (!changed_) return kStanzaOk;
  int rc = WriteOut(WrittenForm());
  if (rc == kStanzaOk) changed_ = false;
  return rc;
}

// Writes bytes to a temporary file beside the target, syncs it and renames it
// over the target, so that a failure at any point leaves the old file whole.
int Stanza::WriteOut(const std::string& bytes) {
  // Differs from name_ when that is a link: the file it leads to is replaced and the link stays.
  std::string target;
  if (!StoredWriteTarget(name_, &target)) {
    LogMessage(KDZAE0004W, "Stanza::flush", "Failed to open file '%s'.", AsFileName{name_.c_str()});
    return kStanzaWriteFailed;
  }
  // A hidden temporary held while written: a kill leaves nothing that a
  // listing takes or that stays past the next start-up's sweep.
  FileReplacement out;
  if (!out.Open(target)) {
    LogMessage(KDZAE0004W, "Stanza::flush", "Failed to open file '%s'.", AsFileName{name_.c_str()});
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s, %s: %d.\n", "Stanza::flush: Error!",
              "Unable to open for write file", name_.c_str(), "errno", out.error());
    return kStanzaWriteFailed;
  }
  // Commit() runs only once Write() has succeeded; after a failure of either, failed_step() picks
  // the message.
  if (out.Write(bytes.data(), bytes.size()) && out.Commit()) return kStanzaOk;
  if (out.failed_step() == FileReplacement::Step::kRename) {
    LogMessage(KDZAE0097W, "Stanza::flush", "Failed to rename file '%s'.",
               AsFileName{out.temp_path().c_str()});
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %s, %s: %d.\n", "Stanza::flush: Error!",
              "Unable to rename file", out.temp_path().c_str(), "to", name_.c_str(), "errno",
              out.error());
  } else {
    LogMessage(KDZAE0019W, "Stanza::flush", "Failed to write file '%s'.",
               AsFileName{name_.c_str()});
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s, %s: %d.\n", "Stanza::flush: Error!",
              "Unable to write file", name_.c_str(), "errno", out.error());
  }
  return kStanzaWriteFailed;
}

Stanza::StanzaData* Stanza::FindStanza(const char* name) const {
  if (!name || !*name) return nullptr;
  for (StanzaData* s = stanzas_; s; s = s->next)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

// Link that points at the first stanza of that name, or the final null link.
Stanza::StanzaData** Stanza::StanzaLink(const char* name) {
  // Handing back the link and not the node lets one walk serve to find, append and unlink: *link
  // is the node or null, and assigning to it changes the list. The name must not be null, as
  // strcmp reads it.
  StanzaData** link = &stanzas_;
  while (*link && std::strcmp((*link)->name, name) != 0) link = &(*link)->next;
  return link;
}

Stanza::StanzaData* Stanza::NthStanza(int index) const {
  StanzaData* s = stanzas_;
  for (int i = 0; s && i < index; ++i) s = s->next;
  return s;
}

Stanza::TagData* Stanza::NthTag(const StanzaData* s, int index) {
  // Accepts the null of a failed stanza lookup, so callers can nest the two calls.
  if (!s) return nullptr;
  TagData* t = s->tags;
  for (int i = 0; t && i < index; ++i) t = t->next;
  return t;
}

Stanza::TagData** Stanza::TagLink(StanzaData* s, const char* name) {
  TagData** link = &s->tags;
  while (*link && std::strcmp((*link)->name, name) != 0) link = &(*link)->next;
  return link;
}

const char* Stanza::Get(const char* stanza, const char* tag) {
  const char* value = nullptr;
  if (StanzaData* s = FindStanza(stanza); s && tag && *tag) {
    TagData* t = *TagLink(s, tag);
    if (t) value = t->value;
  }
  KEL_TRACE(Logfile::ENG, 3, "    %-24s %s %s: %s = %s.\n", "Stanza::Get: Debug!",
            "Getting value from stanza", SafeOrNull(stanza), SafeOrNull(tag), value ? value : "(failed)");
  return value;
}

const char* Stanza::Get(const char* stanza, int tag) {
  TagData* t = NthTag(FindStanza(stanza), tag);
  return t ? t->value : nullptr;
}

const char* Stanza::Get(int stanza, const char* tag) {
  StanzaData* s = NthStanza(stanza);
  if (!s || !tag || !*tag) return nullptr;
  TagData* t = *TagLink(s, tag);
  return t ? t->value : nullptr;
}

const char* Stanza::Get(int stanza, int tag) {
  TagData* t = NthTag(NthStanza(stanza), tag);
  return t ? t->value : nullptr;
}

int Stanza::Num_Stanzas() const {
  int n = 0;
  for (const StanzaData* s = stanzas_; s; s = s->next) ++n;
  return n;
}

int Stanza::Num_Tags(const char* stanza) const {
  const StanzaData* s = FindStanza(stanza);
  if (!s) return -1;
  int n = 0;
  for (const TagData* t = s->tags; t; t = t->next) ++n;
  return n;
}

const char* Stanza::Stanza_Name(int index) const {
  const StanzaData* s = NthStanza(index);
  return s ? s->name : nullptr;
}

const char* Stanza::Tag_Name(const char* stanza, int index) const {
  const TagData* t = NthTag(FindStanza(stanza), index);
  return t ? t->name : nullptr;
}

int Stanza::Set(const char* stanza, const char* tag, const char* value) {
  if (read_only_) return kStanzaNotWritable;
  if (!stanza || !*stanza || !tag || !*tag) return kStanzaBadName;
  // A line end would start a line of its own in the file, and "=" in a tag
  // name would move the split between name and value.
  if (std::strpbrk(stanza, kLineEnds) || std::strpbrk(tag, "=\r\n")) return kStanzaBadName;
  // Both names have passed the checks by now, so deleting through here is stricter than
  // Delete_Tag(): an empty tag name gives -4 here but 0 there.
  if (!value) return Delete_Tag(stanza, tag);
  if (std::strpbrk(value, kLineEnds)) return kStanzaBadName;
  KEL_TRACE(Logfile::ENG, 3, "    %-24s %s %s: %s = %s.\n", "Stanza::Set: Debug!",
            "Setting value in stanza", stanza, tag, value);
  StanzaData** link = StanzaLink(stanza);
  if (!*link) *link = storage_->NewStanza(storage_->Copy(stanza), "");
  StanzaData* s = *link;
  TagData** tlink = TagLink(s, tag);
  // The old text stays in its buffer or block, so a pointer from an earlier Get() keeps showing
  // the old value until close().
  if (*tlink)
    (*tlink)->value = storage_->Copy(value);
  else
    *tlink = storage_->NewTag(storage_->Copy(tag), nullptr, storage_->Copy(value));
  changed_ = true;
  return kStanzaOk;
}

int Stanza::Delete_Stanza(const char* stanza) {
  if (read_only_) return kStanzaNotWritable;
  if (!stanza) return kStanzaBadName;
  if (!*stanza) return kStanzaOk;
  StanzaData** link = StanzaLink(stanza);
  // Only the link changes; the node and its tags stay in storage_ until Release(). With duplicate
  // names the next one is now the one found. An unknown name leaves changed_ alone, so no rewrite
  // follows.
  if (*link) {
    *link = (*link)->next;
    changed_ = true;
  }
  return kStanzaOk;
}

int Stanza::Delete_Tag(const char* stanza, const char* tag) {
  if (read_only_) return kStanzaNotWritable;
  if (!stanza || !tag) return kStanzaBadName;
  if (!*stanza || !*tag) return kStanzaOk;
  StanzaData* s = *StanzaLink(stanza);
  // An unknown stanza or tag counts as deleted already. The stanza itself stays when its last tag
  // goes.
  if (!s) return kStanzaOk;
  TagData** link = TagLink(s, tag);
  if (*link) {
    *link = (*link)->next;
    changed_ = true;
  }
  return kStanzaOk;
}

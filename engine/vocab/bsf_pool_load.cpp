/*
 * Fills a pool from one of three sources: a static pool description, a package, or a user file
 * that may be missing or have no path. The first two point offsets_ and baseforms_ at data held
 * elsewhere and run CheckBaseforms over all of it, since later lookups follow the offsets
 * unchecked. The third reads the whole file, settles version and language alphabet, and has
 * LoadUserRecords copy each record into lists and blocks. Each Load sets named_ only at the end,
 * and a pool with named_ set refuses another load.
 */
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/codepage.h"
#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/stored_file.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsf_pool_bytes.h"
#include "vocab/file_pkg.h"

namespace {

const char kLoad[] = "BsfPool::Load";
const char kLoadError[] = "BsfPool::Load: Error!";
constexpr int kTextRoom = 5;  // spelling bytes reserved per slot

// Copies text into a caller's language-alphabet buffer.
void SetLangAlpha(char* lang_alpha, const std::string& text) {
  std::strncpy(lang_alpha, text.c_str(), kLangAlphaSize - 1);
  lang_alpha[kLangAlphaSize - 1] = '\0';
}

// "major.minor" after the last ':' of a build-program text; false when it
// does not read.
bool BuildVersion(const char* text, long& major, long& minor) {
  const char* colon = std::strrchr(text, ':');
  const char* p = colon != nullptr ? colon + 1 : text;
  char* end = nullptr;
  major = std::strtol(p, &end, 10);
  if (end == p || *end != '.') return false;
  p = end + 1;
  minor = std::strtol(p, &end, 10);
  return end != p;
}

// Whole regular file at path (links not followed); false when missing.
// err receives errno of a failed open.
bool ReadWhole(const char* path, std::string& out, int& err) {
  // Callers read err only after a false result; ENOENT there lets a changeable pool start out
  // empty.
  err = 0;
  off_t size = 0;
  ScopedFd fd(OpenStoredFile(path, O_RDONLY, StoredLinks::kRefuse, kPoolBound, &size));
  if (!fd.ok()) {
    err = errno;
    return false;
  }
  out.resize(static_cast<std::size_t>(size));
  const long long got = ReadFull(fd.get(), out.data(), out.size());
  // A short read counts as a failure, so a partly read file is never taken for the whole pool.
  if (got != size) {
    err = EIO;
    return false;
  }
  return true;
}

}  // namespace

// Each length byte and its phones must lie inside the data: an offset of 10 with length 3 uses
// bytes 10 to 13, so at least 14 bytes are needed. Phone 0 is accepted, because here the length
// byte, not a NUL, ends a baseform.
bool BsfPool::CheckBaseforms(const char* routine, const char* file) const {
  for (int i = 0; i < slots_; ++i) {
    const int32_t off = pool_bytes::Int32At(offsets_, i);
    bool ok = off >= 0 && static_cast<std::size_t>(off) < baseform_bytes_;
    if (ok) {
      const unsigned length = baseforms_[off];
      ok = static_cast<std::size_t>(off) + 1 + length <= baseform_bytes_;
      for (unsigned k = 0; ok && k < length; ++k) ok = baseforms_[off + 1 + k] < phones_;
    }
    if (!ok) {
      LogMessage(KDZAE0009W, routine, "Bad data in file '%s'.", AsFileName(file));
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %s.\n", kLoadError, "Baseform", i,
                "lies outside of", file);
      return false;
    }
  }
  return true;
}

int BsfPool::Load(const char* path, char* langAlpha, const char* extra) {
  if (named_) return kAlreadyLoaded;
  if (path == nullptr || langAlpha == nullptr) return kNoFile;
  // Kept as a member because the offsets and baseforms are used from the buffers it hands out,
  // without a copy.
  resolver_ = std::make_unique<Resolve>("Pool-File", 1, 5);
  if (resolver_->open(path, kStanzaReadOnly) != 0 || resolver_->Num_Stanzas() < 1) return kNoFile;
  resolver_->SetStanza(resolver_->Stanza_Name(0));

  const char* alphabet = nullptr;
  resolver_->Parameter("Alphabet", alphabet, "R");
  // The 6 stands for the five language characters and the NUL, so an alphabet name may have up to
  // 58 characters.
  if (alphabet == nullptr || std::strlen(alphabet) + 6 > kLangAlphaSize) return kBadData;
  if (langAlpha[0] == '\0') {
    SetLangAlpha(langAlpha, std::string("??_??") + alphabet);
  } else if (std::strlen(langAlpha) < 5 || std::strcmp(langAlpha + 5, alphabet) != 0) {
    // The caller keeps its language characters and gets the pool's alphabet, so it can see what
    // the pool needs.
    SetLangAlpha(langAlpha, std::string(langAlpha, std::strlen(langAlpha) < 5 ? std::strlen(langAlpha) : 5) +
                                alphabet);
    return kOtherAlphabet;
  }
  const char* type = nullptr;
  resolver_->Parameter("Phone-Type", type, "Phonetic");
  if (type == nullptr || std::strcmp(type, "Phonetic") != 0) {
    LogMessage(KDZAE0016W, kLoad, "Invalid phone type '%s' in file '%s'.", AsText(type), AsFileName(path));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s %s.\n", kLoadError, "Invalid Phone-Type",
              type != nullptr ? type : "", "in file", path);
    return kBadData;
  }

  int options = kWlSorted | kWlCaseless | kWlCheckOrder;
  int codepage = 0;
  resolver_->Parameter("Codepage", codepage, 0, 0, INT32_MAX);
  // A pool that names no codepage keeps the order check and is not compared with the engine's
  // codepage.
  if (codepage != 0) {
    const char* build = nullptr;
    resolver_->Parameter("Build-Program", build, "");
    long major = 0;
    long minor = 0;
    // Lists built by later programs are in the engine's order already.
    if (codepage != 850 ||
        (build != nullptr && BuildVersion(build, major, minor) && (major > 1 || minor > 39)))
      options &= ~kWlCheckOrder;
    const int engine_cp = static_cast<int>(zv_get_cp(session_));
    // The spellings are copied byte for byte without conversion, so the pool's codepage has to be
    // the engine's own.
    if (codepage != engine_cp) {
      KEL_TRACE(Logfile::ENG, 1, "BsfPool::Load - ERROR - pool %s has codepage %d but language uses %d\n",
                path, codepage, engine_cp);
      return kBadData;
    }
  }

  const void* buffer = nullptr;
  int bytes = 0;
  if (resolver_->File("Spellings", 1, buffer, bytes) == nullptr) return kBadData;
  // The extra byte is zero from make_unique and supplies the NUL after the last spelling.
  spell_buf_ = std::make_unique<char[]>(static_cast<std::size_t>(bytes) + 1);
  std::memcpy(spell_buf_.get(), buffer, static_cast<std::size_t>(bytes));
  spell_bytes_ = bytes;
  const void* prints = nullptr;
  int prints_count = 0;
  resolver_->FileQ("Prints-like Offsets", 4, prints, prints_count);
  // A null buffer only means that the optional offsets are absent; the invalid marker means that
  // they could not be used.
  if (prints == Resolve::InvalidBuffer()) return kBadData;
  // Offsets are copied by the list; they may be unaligned in a package.
  std::vector<int32_t> offsets;
  if (prints != nullptr)
    for (int i = 0; i < prints_count; ++i)
      offsets.push_back(pool_bytes::Int32At(static_cast<const unsigned char*>(prints), i));
  spellings_ = std::make_unique<Word_List>("BsfPool", session_);
  const int entries = spellings_->Initialize(bytes, spell_buf_.get(), options, prints != nullptr ? prints_count : 0,
                                             prints != nullptr ? offsets.data() : nullptr, 0, nullptr, extra);
  if (entries < 0) {
    LogMessage(KDZAE0009W, kLoad, "Bad data in file '%s'.", AsFileName(path));
    return kBadData;
  }
  const void* sounds = nullptr;
  int sounds_count = 0;
  resolver_->FileQ("Sounds-like Offsets", 4, sounds, sounds_count);
  if (sounds == Resolve::InvalidBuffer()) return kBadData;
  if (sounds != nullptr) {
    // Sounds-like texts are looked up by the spelling's index, so there must be exactly one for
    // each.
    if (sounds_count != entries) {
      LogMessage(KDZAE0009W, kLoad, "Bad data in file '%s'.", AsFileName(path));
      return kBadData;
    }
    std::vector<int32_t> sound_offsets;
    for (int i = 0; i < sounds_count; ++i)
      sound_offsets.push_back(pool_bytes::Int32At(static_cast<const unsigned char*>(sounds), i));
    sounds_ = std::make_unique<Word_List>("BsfPool", session_);
    // Built over the same buffer as the spellings, which lets SoundsLike recognise by pointer a
    // text that is the spelling itself. No sorting is asked for, since the list is read by index.
    if (sounds_->Initialize(bytes, spell_buf_.get(), 0, sounds_count, sound_offsets.data(), 0, nullptr,
                            nullptr) < 0)
      return kBadData;
  }

  const void* offs = nullptr;
  int offs_count = 0;
  const void* forms = nullptr;
  int forms_bytes = 0;
  if (resolver_->File("Offsets", 4, offs, offs_count) == nullptr ||
      resolver_->File("Baseforms", 1, forms, forms_bytes) == nullptr)
    return kBadData;
  // Each spelling needs one offset, because the entry index selects both.
  if (offs_count != entries) {
    LogMessage(KDZAE0017W, kLoad, "Number of baseform spellings %d does not match number of offsets %d.", entries,
               offs_count);
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %d.\n", kLoadError, "Incompatible file sizes", entries,
              offs_count);
    return kBadData;
  }
  offsets_ = static_cast<const unsigned char*>(offs);
  baseforms_ = static_cast<const unsigned char*>(forms);
  baseform_bytes_ = static_cast<std::size_t>(forms_bytes);
  slots_ = count_ = entries;
  // A null offsets_ marks a pool as not read-only, so an empty pool still needs some pointer here.
  // With no entries, nothing is read through it.
  if (offsets_ == nullptr) offsets_ = baseforms_ != nullptr ? baseforms_ : reinterpret_cast<const unsigned char*>("");
  if (!CheckBaseforms(kLoad, path)) {
    // Resetting offsets_ and the counts keeps lookups from following offsets that failed the
    // check.
    offsets_ = nullptr;
    slots_ = count_ = 0;
    return kBadData;
  }
  name_ = path;
  named_ = true;
  // With no mode bits set, Add answers kReadOnly and Delete removes nothing.
  mode_ = 0;
  resolver_->close();
  return kLoaded;
}

// A package supplies no spellings, so Find and ExactEntries find nothing in such a pool and Next
// walks plain indices. A language alphabet given by the caller is not compared with anything.
int BsfPool::Load(FilePKG* package, char* langAlpha) {
  if (named_) return kAlreadyLoaded;
  if (package == nullptr || langAlpha == nullptr || !package->valid()) return kBadData;
  const unsigned char* bof = nullptr;
  const unsigned char* pbc = nullptr;
  uint32_t bof_bytes = 0;
  uint32_t pbc_bytes = 0;
  if (!package->Member("bof", &bof, &bof_bytes) || !package->Member("pbc", &pbc, &pbc_bytes)) return kBadData;
  const char* name = package->name() != nullptr ? package->name() : "";
  // Each entry takes a 4-byte offset, so 40 bytes make 10 entries. The limit is checked before the
  // count is narrowed to int.
  if (bof_bytes / 4 > static_cast<uint32_t>(kPoolMaxEntries)) {
    LogMessage(KDZAE0009W, kLoad, "Bad data in file '%s'.", AsFileName(name));
    return kBadData;
  }
  // Empty members still need a base the checks can point at.
  static const unsigned char kNothing[1] = {0};
  offsets_ = bof != nullptr ? bof : kNothing;
  baseforms_ = pbc != nullptr ? pbc : kNothing;
  baseform_bytes_ = pbc_bytes;
  slots_ = count_ = static_cast<int>(bof_bytes / 4);
  if (!CheckBaseforms(kLoad, name)) {
    offsets_ = nullptr;
    slots_ = count_ = 0;
    return kBadData;
  }
  if (langAlpha[0] == '\0') SetLangAlpha(langAlpha, "??_??R");
  name_ = name;
  named_ = true;
  mode_ = 0;
  return kLoaded;
}

int BsfPool::Load(const char* path, int changeable, char* langAlpha) {
  if (named_) return kAlreadyLoaded;
  if (path == nullptr || langAlpha == nullptr) return kNoFile;
  std::string content;
  if (path[0] != '\0') {
    int err = 0;
    if (!ReadWhole(path, content, err)) {
      // Only a missing file may start an empty pool. Any other read error is refused, even for a
      // changeable pool, because a later flush would replace a file whose content was never seen.
      if (err != ENOENT || !changeable) return kNoFile;
      content.clear();
    }
  }
  const std::size_t size = content.size();
  // Lets strlen run on a record that is cut short: it stops in the padding, and the position after
  // it then lies beyond size, which marks the data as bad.
  content.append(3, '\0');
  const char* data = content.data();
  std::size_t start = 0;
  if (size > 0) {
    std::string pool_alpha;
    // A leading NUL marks a header; in a file without one, the first byte belongs to a spelling.
    if (data[0] == '\0') {
      // Header: NUL, "<version>.<language alphabet>", NUL.
      const char* text = data + 1;
      const std::size_t length = std::strlen(text);
      const char* dot = std::strchr(text, '.');
      char* end = nullptr;
      const long version = std::strtol(text, &end, 10);
      // The text must end inside the file, begin with a number that stops exactly at the first
      // dot, and name a language and alphabet that fit the callers' buffers.
      if (1 + length >= size || dot == nullptr || end != dot || dot == text || version < 0 ||
          version > 0xFFFF || std::strlen(dot + 1) < 5 || std::strlen(dot + 1) >= kLangAlphaSize) {
        LogMessage(KDZAE0009W, kLoad, "Bad data in file '%s'.", AsFileName(path));
        return kBadData;
      }
      version_ = static_cast<int>(version);
      pool_alpha = dot + 1;
      // Skips the leading NUL, the text and its NUL: "1.en_USR" has 8 characters, so records start
      // at byte 10.
      start = length + 2;
    } else {
      version_ = 0;
      // A file without a header names no language, so it takes the caller's, with alphabet "R".
      pool_alpha = std::strlen(langAlpha) >= 5 ? std::string(langAlpha, 5) : std::string("??_??");
      pool_alpha += "R";
    }
    // A caller without expectations takes over the pool's language alphabet, so the comparison
    // below then succeeds.
    if (langAlpha[0] == '\0') SetLangAlpha(langAlpha, pool_alpha);
    if (strcasecmp(langAlpha, pool_alpha.c_str()) != 0) {
      // Equality from the sixth character on means that only the language differs. The answer has
      // to be worked out before langAlpha is overwritten.
      const bool same_alphabet = std::strlen(langAlpha) >= 5 && strcasecmp(langAlpha + 5, pool_alpha.c_str() + 5) == 0;
      SetLangAlpha(langAlpha, pool_alpha);
      return same_alphabet ? kOtherLanguage : kOtherAlphabet;
    }
    lang_alpha_ = pool_alpha;
    KEL_TRACE(Logfile::ENG, 2, "\tPool version %d %.5s %s\n", version_, lang_alpha_.c_str(),
              lang_alpha_.c_str() + 5);
  } else {
    // An empty or missing file has no header to append after, so the first flush must write the
    // file as a whole.
    header_rewrite_ = 1;
    lang_alpha_ = langAlpha[0] != '\0' ? std::string(langAlpha) : std::string("??_??R");
  }
  // Has to be set before the records are read, because PhonesLegal consults kInFile.
  mode_ = changeable ? kChangeable : 0;
  mode_ |= path[0] != '\0' ? kInFile : kInMemory;
  // A guess at the number of records, one per ten bytes plus spare: 1000 bytes give 120 slots.
  // Insert grows the pool if there are more.
  const std::size_t want = size / 10 + 20;
  slots_ = want > static_cast<std::size_t>(kPoolMaxEntries) ? kPoolMaxEntries : static_cast<int>(want);
  blocks_.clear();
  blocks_.resize(static_cast<std::size_t>(slots_));
  spellings_ = std::make_unique<Word_List>("BsfPool", session_);
  spellings_->Initialize(slots_, slots_ * kTextRoom, kWlAppendable | kWlSorted | kWlCaseless);
  if (version_ >= 1) {
    sounds_ = std::make_unique<Word_List>("BsfPool", session_);
    sounds_->Initialize(slots_, slots_ * kTextRoom, kWlAppendable);
  }
  name_ = path;  // kept while reading: Insert's checks need to know it is a file
  const int rc = LoadUserRecords(data + start, size - start);
  if (rc != 0) {
    LogMessage(KDZAE0009W, kLoad, "Bad data in file '%s'.", AsFileName(path));
    return rc;
  }
  named_ = true;
  // A pool that cannot change needs no spare slots.
  if (!(mode_ & kChangeable)) {
    slots_ = spellings_->count();
    blocks_.resize(static_cast<std::size_t>(slots_));
  }
  if ((mode_ & kChangeable) && (mode_ & kInFile)) {
    // Swaps the last character to get a name that differs from the pool's own: "user.ppl" becomes
    // "user.pp$", and a name ending in '$' ends in '#' instead. The path is not empty here, as
    // kInFile is set.
    temp_name_ = name_;
    temp_name_.back() = temp_name_.back() == '$' ? '#' : '$';
  }
  return kLoaded;
}

// Reads records of NUL-terminated strings: spelling, sounds-like text from version 1 on, then
// phones. In version 1, "cat" with an empty text and phones 5 and 9 moves the position to 4, 5 and
// then 8.
int BsfPool::LoadUserRecords(const char* data, std::size_t size) {
  std::size_t at = 0;
  // Spellings go in unsorted and the map is sorted once at the end: a file
  // in any order loads in n log n.
  while (at < size) {
    const char* spelling = data + at;
    at += std::strlen(spelling) + 1;
    const char* sounds = "";
    if (version_ >= 1 && at < size) {
      sounds = data + at;
      at += std::strlen(sounds) + 1;
    }
    const unsigned char* phones = reinterpret_cast<const unsigned char*>(data + at);
    const std::size_t length = std::strlen(data + at);
    at += length + 1;
    // Checked before the word is added. A position beyond size means that the last string had no
    // NUL of its own, and a baseform's length must fit into one byte.
    if (at > size || length > 255) return kBadData;
    if (spellings_->count() >= kPoolMaxEntries) return kBadData;
    const int index = spellings_->AddUnsorted(spelling);
    if (index < 0) return kBadData;
    if (sounds_ != nullptr) {
      Word_ListIterator sit;
      const int sound_index = sounds_->Add(sit, sounds);
      // If the lists disagreed on the index, this and every later text would belong to the wrong
      // spelling.
      if (sound_index != index) {
        LogMessage(KDZAE0018W, kLoad,
                   "Failed to load sounds like spelling for '%s', number of baseforms do not match.",
                   AsText(spelling));
        KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s /%s/ %d != %d.\n", kLoadError, "Failed to load", spelling,
                  sounds, sound_index, index);
        return kBadData;
      }
    }
    if (Insert(index, spelling, static_cast<int>(length), phones) != 0) return kBadData;
  }
  // Has to follow the last AddUnsorted and come before any search by spelling.
  spellings_->SortAppended();
  return at == size ? 0 : -4;
}

/*
 * Turns grammar files, memory buffers and typed phrases into a defined vocabulary. DefineGrammar
 * checks the options, then builds a small grammar from a phrase or reads a file through ReadFSG
 * and branches on its kind: graphs go to the graph loader, static vocabularies to DefineVid, the
 * rest to DefineFromFsg. There ParseFSG checks the tables, the word list is filled, external
 * grammars are bound, which can load further files, and DefineGram finishes. DefineGramBuff does
 * the same for a buffer without externals. FsgView points into fsg_data_, so those bytes must stay
 * in place until DefineGram returns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "foundation/file_formats.h"
#include "foundation/file_scrambler.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "foundation/stored_file.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/session.h"
#include "userdata/id_check.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_fsg_read.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/file_pkg.h"

namespace {

constexpr char kFsgDefineRoutine[] = "DC_Vocab::DefineGrammar";
constexpr char kBuffRoutine[] = "DC_Vocab::DefineGramBuff";
// Ten attempts have nine pauses between them, so at most 0.9 seconds of sleep is asked for.
constexpr int kAttempts = 10;
constexpr int kMaxPauseMicros = 100000;
// A graph the grammar decoder cannot load or score.
constexpr int kGraphRefused = 99;

// A grammar file a definition cannot use is named in the trace stream with
// the cause, so the client's refusal can be told apart from an engine fault.
// The path is the client's: control characters are shown as '?'.
void RefuseGrammarFile(const char* path, const char* why) {
  std::string shown = path != nullptr ? path : "";
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  LoggerP->Print("%s: refused grammar file '%s': %s", kFsgDefineRoutine, shown.c_str(), why);
  LoggerP->Flush();
}

// The last answer holds because DefineGrammar calls this only after its type and size test failed:
// a regular file that gets here must be over the size limit.
const char* UnusablePathCause(int lstat_errno, const struct stat& st, bool stat_ok) {
  if (!stat_ok)
    return lstat_errno == ENOENT || lstat_errno == ENOTDIR ? "it does not exist"
                                                           : "it cannot be examined";
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  return "it is too large to be a grammar";
}

int32_t DefineWord32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The tables are used in place as int32_t arrays, so a start at an odd address has to be copied or
// refused.
bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(int32_t) == 0; }

// Restores the caller's session on every return.
class SessionKeeper {
 public:
  SessionKeeper() : saved_(sessionState()) {}
  // ReadFSG may switch to the session of the grammar's language, and DefineGrammar has many
  // returns after that.
  ~SessionKeeper() {
    if (sessionState() != saved_) setSessionState(saved_);
  }
  SessionKeeper(const SessionKeeper&) = delete;
  SessionKeeper& operator=(const SessionKeeper&) = delete;

 private:
  Session* saved_;
};

// Names from clients become part of a file name: anything else is '_'.
std::string SafeName(const char* text) {
  // A null or empty name becomes "null", so the file name keeps a middle part. "a/b.c" becomes
  // "a_b_c", so a name cannot lead into another directory.
  std::string out = text != nullptr && *text != '\0' ? text : "null";
  for (char& c : out) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) c = '_';
  }
  return out;
}

// Copies from to target through a temporary file, keeping mode and times.
void CopyKeepingTimes(const char* from, const std::string& target) {
  // Failures here return without a message: the copy is a tracing aid and must not affect the
  // definition.
  const int in = OpenStoredFile(from, O_RDONLY, StoredLinks::kRefuse);
  if (in < 0) return;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return;
  }
  // The temporary file lies beside the target and is renamed at the end, so a half-written copy
  // does not appear under the target's name.
  const std::string temp = target + ".tmp";
  const int out = OpenStoredFileAt(AT_FDCWD, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   StoredLinks::kRefuse, 0600, kStreamedFile, nullptr);
  if (out < 0) {
    ::close(in);
    return;
  }
  bool ok = true;
  char chunk[8192];
  ssize_t got;
  while (ok && (got = ::read(in, chunk, sizeof chunk)) > 0) {
    ssize_t done = 0;
    // write may take fewer bytes than it was given; the rest is offered again until the chunk is
    // done.
    while (done < got) {
      const ssize_t put = ::write(out, chunk + done, static_cast<std::size_t>(got - done));
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
  }
  ::close(in);
  // Set after the last write, because writing would change the modification time again.
  if (ok) {
    ::fchmod(out, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  // close stands first in the expression so that it runs even after a write error; its own failure
  // also counts.
  ok = ::close(out) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

// Checks the header, the grammar tables and the name sections against the data's length, so that
// later code can walk them without bounds checks. The sections follow the header in the order
// parameters, grammar, externals, words. When the result is not kFsgOk the view may be half filled
// and must not be used.
int DC_Vocab::ParseFSG(int kind, FsgView& view) {
  view = FsgView{};
  if (fsg_data_ == nullptr || fsg_length_ < kFsgHeaderSize) return kFsgBadSize;
  FsgHeader h;
  std::memcpy(&h, fsg_data_, sizeof h);
  if (std::memcmp(h.version, "SACZEL", 6) != 0) {
    // The lower-case signature marks scrambled data and is accepted for kind 0 alone.
    if (kind != 0 || std::memcmp(h.version, "saczel", 6) != 0) return kFsgBadSignature;
    // Unscrambling writes into the data, so it is done only in the vocabulary's own copy, not in a
    // mapped file. The first 16 bytes are stored plain, which lets the length be checked
    // beforehand.
    if (fsg_length_ >= h.lEngineData && h.lEngineData > 16 && fsg_data_ == file_buffer_.data()) {
      KryptState state;
      KryptStart(&state, kGrammarScrambleSeed);
      KryptOff(&state, file_buffer_.data() + 16, static_cast<std::size_t>(h.lEngineData - 16));
      // Plain from now on: a second reading must not unscramble again.
      std::memcpy(file_buffer_.data() + 8, "SACZEL", 6);
      // The header fields from byte 16 on were scrambled when h was first filled.
      std::memcpy(&h, fsg_data_, sizeof h);
    }
  }
  // Version "03" has 16-byte arcs and no separate annotation table; other versions have 8-byte
  // arcs followed by one.
  const bool extended = h.version[6] == '0' && h.version[7] == '3';
  const int64_t sections[] = {h.lParameters, h.lInterns, h.lExterns, h.lWords, h.lPools};
  // Added up in 64 bits, so large section lengths cannot wrap around and pass the test against
  // lEngineData.
  int64_t sum = h.lHeader;
  for (int64_t s : sections) {
    if (s < 0) return kFsgBadSize;
    sum += s;
  }
  if (h.lHeader < kFsgHeaderSize || fsg_length_ < h.lEngineData || h.lEngineData < sum) return kFsgBadSize;
  if (h.nInterns > 1 || h.nExterns < 0 || h.nWords < 0 || h.nParameters < 0) return kFsgBadSize;

  const unsigned char* p = fsg_data_ + h.lHeader;
  if (h.nParameters >= 1) {
    if (h.lParameters < 4) return kFsgBadSize;
    view.parameter = DefineWord32(p);
  }
  // The grammar section is read in place as 32-bit tables.
  const unsigned char* g = p + h.lParameters;
  if (!Aligned(g)) return kFsgBadSize;
  const int64_t interns = h.lInterns;
  if (interns < 8) return kFsgBadSize;
  const int32_t states = DefineWord32(g);
  // The section starts with the state count, one first-arc entry for each state and the arc count.
  // Three states therefore need (3 + 2) * 4 = 20 bytes, and without this test first[states] could
  // lie outside the section.
  if (states < 1 || (int64_t{states} + 2) * 4 > interns) return kFsgBadSize;
  const auto* first = reinterpret_cast<const int32_t*>(g + 4);
  const int32_t arcs = first[states];
  // The final state's entry and the arc count are one word.
  if (arcs < 0) return kFsgBadSize;
  // Entries may not decrease or pass the arc count, so the range from first[s] to first[s + 1]
  // lies inside the arc table for each state.
  for (int32_t s = 0; s < states; ++s) {
    if (first[s] < 0 || first[s] > (s + 1 < states ? first[s + 1] : arcs)) return kFsgBadSize;
  }
  if (first[states - 1] != arcs) return kFsgBadSize;
  // With 3 states the arcs start at byte 20; 5 arcs of 8 bytes then put the annotation count at
  // byte 60.
  const int64_t arc_offset = (int64_t{states} + 1) * 4 + 4;
  const int64_t arc_bytes = int64_t{arcs} * (extended ? 16 : 8);
  if (arc_offset + arc_bytes > interns) return kFsgBadSize;
  view.grammar.states = states;
  view.grammar.arcs = arcs;
  view.grammar.firstArc = first;
  view.grammar.arc = g + arc_offset;
  if (extended) {
    // Stands for "no annotation table" and cannot be mistaken for a count, since a negative count
    // read from a file is refused below.
    view.grammar.annotations = -1;
  } else {
    const int64_t anno_offset = arc_offset + arc_bytes;
    if (anno_offset + 4 > interns) return kFsgBadSize;
    const int32_t annotations = DefineWord32(g + anno_offset);
    if (annotations < 0 || anno_offset + 4 + int64_t{annotations} * 4 > interns) return kFsgBadSize;
    view.grammar.annotations = annotations;
    view.grammar.annotation = reinterpret_cast<const int32_t*>(g + anno_offset + 4);
  }
  const int64_t words = h.nWords;
  const int64_t externs = h.nExterns;
  // Words are numbered from the bottom and externals from the top of one range, and the two must
  // not meet. With 100 externals in the 16-bit format, 65436 to 65535 are externals, which leaves
  // room for 65435 words besides number 0.
  if (words + 1 + externs > (extended ? int64_t{0x7FFFFFFF} : int64_t{0x10000})) return kFsgBadSize;
  for (int32_t i = 0; i < arcs; ++i) {
    int64_t word;
    int64_t next;
    if (extended) {
      const FSGarcX_& a = view.grammar.ArcsX()[i];
      word = static_cast<uint32_t>(a.word);
      next = a.next;
      // An external's number is replaced by 0 just for the test below; the arc in the data keeps
      // it.
      if (word >= 0x80000000LL - externs && word <= 0x7FFFFFFF) word = 0;
    } else {
      const FSGarc_& a = view.grammar.Arcs()[i];
      word = a.word;
      next = a.next;
      if (word >= 0x10000 - externs) word = 0;
    }
    if (word > words || next < 0 || next >= states) return kFsgBadSize;
  }

  const unsigned char* e = g + h.lInterns;
  view.externs = reinterpret_cast<const char*>(e);
  view.externBytes = h.lExterns;
  view.externCount = h.nExterns;
  int64_t at = 0;
  // Counts the names by their NULs. A name that runs past the section or bytes left over at the
  // end make the section malformed; BindExternals relies on this when it steps from name to name
  // with strlen.
  for (int32_t k = 0; k < h.nExterns; ++k) {
    const void* nul = at < h.lExterns ? std::memchr(e + at, 0, static_cast<std::size_t>(h.lExterns - at)) : nullptr;
    if (nul == nullptr) return kFsgBadExterns;
    at = static_cast<const unsigned char*>(nul) - e + 1;
  }
  if (at != h.lExterns) return kFsgBadExterns;

  const unsigned char* w = e + h.lExterns;
  at = 0;
  // Unlike the externals, bytes after the last word are allowed, and wordBytes leaves them out.
  for (int32_t k = 0; k < h.nWords; ++k) {
    const void* nul = at < h.lWords ? std::memchr(w + at, 0, static_cast<std::size_t>(h.lWords - at)) : nullptr;
    if (nul == nullptr) return kFsgBadSize;
    at = static_cast<const unsigned char*>(nul) - w + 1;
  }
  // Never written: the list is given bytes that end in NUL.
  view.words = const_cast<char*>(reinterpret_cast<const char*>(w));
  view.wordBytes = static_cast<int32_t>(at);
  view.wordCount = h.nWords;
  return kFsgOk;
}

// A grammar without words still passes a valid pointer, to a single static NUL. Initialize's
// negative result is handed on; anything else becomes 0.
int DC_Vocab::InitGrammarWords(const FsgView& view) {
  static char empty[1] = {0};
  const char* silence = SilenceSpelling();
  char* words = view.wordBytes > 0 ? view.words : empty;
  const int got = spellings_->Initialize(view.wordBytes, words, 0x18C, view.wordCount, nullptr, 0, nullptr, silence);
  return got < 0 ? got : 0;
}

// Makes a straight chain in which token i leads from state i to state i + 1. The phrase: call "New
// York" call gives three tokens, four states and three arcs, and the first and last arc share one
// word number because a repeated token is found in the list. Returns -1 if the phrase is too long
// or the list refuses a word.
int DC_Vocab::BuildPhrase(const char* phrase, FSGram_& grammar) {
  std::vector<std::string> tokens;
  // Blank-separated; a quoted token keeps its blanks.
  for (const char* p = phrase; *p != '\0';) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    std::string token;
    if (*p == '"') {
      ++p;
      while (*p != '\0' && *p != '"') token += *p++;
      if (*p == '"') ++p;
    } else {
      while (*p != '\0' && *p != ' ') token += *p++;
    }
    tokens.push_back(token);
  }
  const int n = static_cast<int>(tokens.size());
  // Arcs store the destination i + 1 in 16 bits.
  if (n > 0xFFFE) return -1;
  const char* silence = SilenceSpelling();
  const int bytes = static_cast<int>(std::strlen(phrase) + std::strlen(silence)) + 6;
  if (spellings_->Initialize(n + 2, bytes, 5) < 0) return -1;
  Word_ListIterator it;
  // Added ahead of the tokens, so the list's first entry is not a word of the phrase.
  spellings_->Add(it, "???");
  // Three tokens take 4 * 4 = 16 bytes for the first-arc table and 3 * 8 = 24 for the arcs. The
  // grammar points into this buffer, which must stay unchanged until DefineGram is done.
  file_buffer_.assign(static_cast<std::size_t>(n + 1) * 4 + static_cast<std::size_t>(n) * sizeof(FSGarc_), 0);
  auto* first = reinterpret_cast<int32_t*>(file_buffer_.data());
  auto* arcs = reinterpret_cast<FSGarc_*>(file_buffer_.data() + static_cast<std::size_t>(n + 1) * 4);
  for (int i = 0; i < n; ++i) {
    first[i] = i;
    Word_ListIterator find;
    int word = spellings_->Find(find, tokens[static_cast<std::size_t>(i)].c_str());
    if (word < 0) {
      Word_ListIterator add;
      word = spellings_->Add(add, tokens[static_cast<std::size_t>(i)].c_str());
    }
    if (word < 0 || word > 0xFFFF) return -1;
    arcs[i] = FSGarc_{static_cast<uint16_t>(word), static_cast<uint16_t>(i + 1), 0, 0};
  }
  first[n] = n;
  grammar = FSGram_{};
  grammar.states = n + 1;
  grammar.arcs = n;
  grammar.firstArc = first;
  grammar.arc = arcs;
  return 0;
}

// Works only while SPCH_LOG names a directory. Process 255 with a vocabulary "digits" writes
// "ff.digits.pkg", so processes that run at the same time keep their copies apart, while a later
// definition of that name in the same process replaces the copy.
void DC_Vocab::SaveGrammarCopy() {
  const char* directory = std::getenv("SPCH_LOG");
  if (directory == nullptr || *directory == '\0' || file_path_ == nullptr) return;
  char head[32];
  std::snprintf(head, sizeof head, "%x", static_cast<unsigned>(::getpid()));
  const std::string target = std::string(directory) + "/" + head + "." + SafeName(name_) + ".pkg";
  KEL_TRACE(Logfile::API, 2, "\n");
  KEL_TRACE(Logfile::API, 2, "    %-24s %s '%s' %s '%s'.\n", "DC_Vocab::DefineGrammar: Info!", "Saving grammar file",
            target.c_str(), "for vocab", Get_Id());
  KEL_TRACE(Logfile::API, 2, "\n");
  CopyKeepingTimes(file_path_, target);
}

// For external k, extern_slots_ gets the number of the vocabulary that provides it and
// extern_words_ the word number its arcs carry. A vocabulary already listed for this owner is used
// first; otherwise a file of that name beside this grammar is loaded. Names that cannot be bound
// are lent to the caller through records with a result of 0, or give 98 if records is null.
int DC_Vocab::BindExternals(const FsgView& view, int options, _TQ_VOCWORD** records, int& missing, short* kindOut) {
  const int n = view.externCount;
  const bool extended = view.grammar.Extended();
  extern_slots_.assign(static_cast<std::size_t>(n) + 1, -1);
  extern_words_.assign(static_cast<std::size_t>(n) + 1, 0);
  // Entry 0 holds the number of externals, so the externals themselves start at 1.
  extern_slots_[0] = n;
  extern_words_[0] = n;
  _TQ_VOCWORD* lent = nullptr;
  missing = 0;
  const char* name = view.externs;
  for (int k = 1; k <= n; ++k, name += std::strlen(name) + 1) {
    // Numbers run down from the top: in the 16-bit format external 1 is 65535 and external 2 is
    // 65534, in the extended one external 1 is 0x7FFFFFFF. ParseFSG accepts the same range, so the
    // two must change together.
    extern_words_[static_cast<std::size_t>(k)] = extended ? static_cast<int32_t>(0x80000000u - static_cast<uint32_t>(k))
                                                          : 0x10000 - k;
    DC_Vocab* found = nullptr;
    // Names become file names only when the store would take them as ids.
    if (userdata::IsValidId(name)) {
      found = Vocab_List.Find(name, Owner(), 0);
      if (found == nullptr) {
        std::string path = file_path_ != nullptr ? file_path_ : "";
        // For a grammar "/g/main.fsg" the external "digits" is looked for in "/g/digits.fsg"; a
        // path without a slash gives "digits.fsg".
        const std::size_t slash = path.rfind('/');
        path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name + ".fsg";
        KEL_TRACE(Logfile::VOC, 2, ">>>--------- Auto-loading a grammar from:\t%s\n", path.c_str());
        // Entered in the list before it is defined. If the list has no room the object is deleted
        // here; once it is entered, a failed definition is taken back through Drop instead.
        auto* loaded = new DC_Vocab(name, 0);
        const int number = Vocab_List.Add(loaded, Owner());
        if (number < 0) {
          delete loaded;
        } else {
          int local = 0;
          // With null records, a loaded grammar that lacks an external of its own returns 98
          // instead of lending names, and so is not bound. A non-zero local count rejects it as
          // well.
          const int rc = loaded->DefineGrammar(path.c_str(), options, &local, nullptr, kindOut);
          if (rc != 0 || local != 0) {
            Vocab_List.Drop(number);
          } else {
            found = loaded;
          }
        }
        KEL_TRACE(Logfile::VOC, 2, "<<<--------- End of auto-load from:\t%s\n", path.c_str());
      }
    }
    if (found != nullptr) {
      extern_slots_[static_cast<std::size_t>(k)] = found->Number();
      continue;
    }
    LogMessage(KDZAE0170W, kFsgDefineRoutine, "Missing external '%s' needed by vocab '%s'", AsText(name), AsText(Get_Id()));
    if (records == nullptr) return 98;
    if (lent == nullptr) {
      lent = tq_new<_TQ_VOCWORD>(n);
      if (lent == nullptr) return 98;
    }
    _TQ_VOCWORD& r = lent[missing++];
    r.id = 0;
    // name points into the grammar data, so the lent record gets a copy of the text.
    r.spelling = PoolCopy(name);
    r.spelling_len = static_cast<int16_t>(std::strlen(name) + 1);
  }
  if (missing > 0) *records = lent;
  return 0;
}

// Returns 99 for a bad signature, size or word list, 97 for a malformed externals section and 98
// when externals are missing and cannot be reported. Otherwise the result is DefineGram's, or 0 as
// described at the missing externals below.
int DC_Vocab::DefineFromFsg(int kind, int options, int* count, _TQ_VOCWORD** records, short* kindOut) {
  if (!Aligned(fsg_data_)) {
    // Package members may sit at any byte; the tables are read as words.
    std::vector<unsigned char> copy(fsg_data_, fsg_data_ + fsg_length_);
    file_buffer_ = std::move(copy);
    fsg_data_ = file_buffer_.data();
  }
  FsgView view;
  const int parsed = ParseFSG(kind, view);
  if (parsed == kFsgBadSignature) {
    LogMessage(KDZAE0009W, kFsgDefineRoutine, "Bad data in file '%s'.", AsFileName(file_path_));
    return 99;
  }
  if (parsed == kFsgBadSize) {
    LogMessage(KDZAE0158W, kFsgDefineRoutine, "FSG data size is not as expected in file '%s'.", AsFileName(file_path_));
    return 99;
  }
  if (parsed == kFsgBadExterns) {
    LogMessage(KDZAE0009W, kFsgDefineRoutine, "Bad data in file '%s'.", AsFileName(file_path_));
    return 97;
  }
  // Comes after ParseFSG, so a file that fails its checks is not copied.
  if (LoggerP->Enabled(Logfile::API, 2)) SaveGrammarCopy();
  if (InitGrammarWords(view) != 0) {
    LogMessage(KDZAE0158W, kFsgDefineRoutine, "FSG data size is not as expected in file '%s'.", AsFileName(file_path_));
    return 99;
  }
  if (view.externCount >= 1) {
    int missing = 0;
    const int rc = BindExternals(view, options, records, missing, kindOut);
    if (rc != 0) return rc;
    // Missing externals are not an error result: two of them give 0 with a count of -2, and the
    // grammar is left undefined. A caller must look at the count as well as the result.
    if (missing > 0) {
      *count = -missing;
      return 0;
    }
  }
  // Set after BindExternals, because loading an external writes that file's kind to the same
  // place.
  if (kindOut != nullptr) *kindOut = static_cast<short>(kind);
  int words[3] = {options, view.parameter, 0};
  return DefineGram(&view.grammar, words, count, records, kind);
}

int DC_Vocab::DefineVid(int length) {
  auto* resolve = new Resolve("VID-File", 1, 1);
  // The resolver takes over the image, and image_ is cleared so that a later ReadFSG does not
  // delete it again. text still points into that image.
  std::unique_ptr<SharedFileImage> image(image_);
  image_ = nullptr;
  const char* text = reinterpret_cast<const char*>(fsg_data_);
  if (resolve->open(file_path_, std::move(image), length, text) != 0) {
    LogMessage(KDZAE0004W, kFsgDefineRoutine, "Failed to open file '%s'.", AsFileName(file_path_));
    delete resolve;
    return 3;
  }
  BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
  const int pool = cloud != nullptr ? cloud->Add_Pool(package_->name(), 0, nullptr, package_) : -1;
  file_buffer_.clear();
  fsg_data_ = nullptr;
  // DefineGrammar set the grammar type before the file's kind was known; a static vocabulary is
  // not one.
  SetType(kGrammar, 0);
  const int rc = DefineStatic(resolve, nullptr, static_cast<short>(pool), 1);
  // The package record reads the resolver's image: it lives as long as we do.
  if (resolve_ != resolve) grammar_handles_.vid = resolve;
  if (rc != 0) {
    LogMessage(KDZAE0009W, kFsgDefineRoutine, "Bad data in file '%s'.", AsFileName(file_path_));
    return 3;
  }
  return 0;
}

// Returns 0 when defined, 96 for bad options, 2 for an unusable phrase, 3 for an unusable file and
// 99 for a refused graph or malformed data; further values come from DefineFromFsg. Refusals of a
// file are also traced with their cause.
int DC_Vocab::DefineGrammar(const char* path, int options, int* count, _TQ_VOCWORD** records, short* kind) {
  SessionKeeper keeper;
  SetType(kGrammar, 1);
  if (options & 0x1000000) SetType(kViterbi, 1);
  const bool phrase = (options & 0x100000) != 0;
  // Bit 0x100000 chooses phrase or file, and each choice needs a second bit: 0x40000000 for a
  // phrase, the top bit for a file. So 0x40100000 is a valid phrase request, while 0x100000 alone
  // gives 96.
  if ((phrase && !(options & 0x40000000)) || (!phrase && !(options & static_cast<int>(0x80000000u)))) {
    LogMessage(KDZAE0167W, kFsgDefineRoutine, "Invalid grammar options %x", static_cast<unsigned>(options));
    return 96;
  }
  if (path == nullptr) path = "";
  // Here path is the phrase itself, and no file is opened.
  if (phrase) {
    FSGram_ grammar;
    if (BuildPhrase(path, grammar) != 0) return 2;
    if (kind != nullptr) *kind = 0;
    int words[3] = {options, 0, 0};
    return DefineGram(&grammar, words, count, records, 0);
  }

  file_path_ = PoolCopy(path);
  // The client names the file: a link, FIFO or device is refused before any
  // attempt, as is a file too long to be a grammar.
  struct stat st {};
  // lstat describes a link itself; stat would follow it and could report a regular file.
  const bool stat_ok = ::lstat(path, &st) == 0;
  if (!stat_ok || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxGrammarFileBytes) {
    // Read before the message is logged, since that could change errno.
    const int lstat_errno = errno;
    LogMessage(KDZAE0004W, kFsgDefineRoutine, "Failed to open file '%s'.", AsFileName(path));
    RefuseGrammarFile(path, UnusablePathCause(lstat_errno, st, stat_ok));
    return 3;
  }
  struct tms ticks {};
  std::minstd_rand random(static_cast<unsigned>(::times(&ticks)) * 10u + 1u);
  int grammar_kind = 0;
  int length = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    length = ReadFSG(file_path_, grammar_kind);
    // Only a file that could not be mapped is tried again; -2 means its content was read and
    // refused.
    if (length != -1) break;
    // The file may still be being written; a short pause, never a long one.
    if (attempt + 1 < kAttempts) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (kMaxPauseMicros + 1)));
    }
  }
  if (length < 0) {
    LogMessage(KDZAE0009W, kFsgDefineRoutine, "Bad data in file '%s'.", AsFileName(path));
    RefuseGrammarFile(path, length == -1 ? "it cannot be mapped (empty or unreadable)"
                                         : "it holds no usable grammar data");
    return 3;
  }
  if (grammar_kind == 4) {
    SetType(kViterbi, 1);
    baseform_count_ = 1;
    // Null for a plain graph file, which the loader reads by its path; for a package it is the
    // "fsm" member.
    const unsigned char* member = fsg_data_;
    void* core = graph_grammars()->Load(file_path_, member, member != nullptr ? static_cast<uint32_t>(fsg_length_) : 0);
    // The earlier graph is released even if the new one failed to load, so the vocabulary does not
    // go on with an outdated graph.
    if (grammar_handles_.graph != nullptr) graph_grammars()->Release(grammar_handles_.graph);
    grammar_handles_.graph = core;
    // The loader traced why; the engine goes on without this grammar.
    if (core == nullptr) {
      RefuseGrammarFile(path, "its graph cannot be loaded");
      return kGraphRefused;
    }
    if (kind != nullptr) *kind = 4;
    return 0;
  }
  if (grammar_kind == 3) {
    const int rc = DefineVid(length);
    if (rc != 0) RefuseGrammarFile(path, "its static vocabulary cannot be loaded");
    if (rc == 0 && kind != nullptr) *kind = 3;
    return rc;
  }
  const int rc = DefineFromFsg(grammar_kind, options, count, records, kind);
  // These two results have causes of their own; others are traced by number, such as 98 for a
  // missing external.
  if (rc == 99 || rc == 97) {
    RefuseGrammarFile(
        path, rc == 97 ? "its externals section is malformed" : "its grammar data is malformed");
  } else if (rc != 0) {
    char why[64];
    std::snprintf(why, sizeof why, "its grammar cannot be defined (result %d)", rc);
    RefuseGrammarFile(path, why);
  }
  return rc;
}

// Defines a grammar already held in memory; name serves as file_path_ and in messages, and no file
// is read. Unless misaligned data forces a copy, fsg_data_ points into the caller's buffer and
// still does after the return. Unusable data gives 3, otherwise the result is DefineGram's.
int DC_Vocab::DefineGramBuff(const char* name, void* buffer, int length, int options, int* count,
                             _TQ_VOCWORD** records) {
  if (name == nullptr) name = "";
  file_path_ = PoolCopy(name);
  delete package_;
  package_ = nullptr;
  if (buffer == nullptr || length < 0) length = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  auto* package = new FilePKG(bytes, static_cast<std::size_t>(length), name);
  // Plain data counts as kind 1 and a package as kind 2. Neither is 0, so ParseFSG does not try to
  // unscramble the caller's bytes.
  int kind = 1;
  if (package->valid()) {
    package_ = package;
    const unsigned char* fsg = nullptr;
    uint32_t fsg_length = 0;
    if (!package_->Member("fsg", &fsg, &fsg_length) || fsg_length < 1) {
      LogMessage(KDZAE0166W, kBuffRoutine, "Invalid FSG/BGF file '%s'", AsFileName(name));
      return 3;
    }
    if (OpenParseImage(name, 2, true) != 0) return 3;
    fsg_data_ = fsg;
    fsg_length_ = static_cast<int32_t>(fsg_length);
    kind = 2;
  } else {
    delete package;
    if (length < kFsgHeaderSize) {
      LogMessage(KDZAE0176W, kBuffRoutine, "Problem reading FSG header in file '%s'.", AsFileName(name));
      return 3;
    }
    KEL_TRACE(Logfile::ENG, 1, ">> HACK - Ignore privdata %d\n", DefineWord32(bytes + 4));
    fsg_data_ = bytes;
    fsg_length_ = length;
  }
  FsgHeader h;
  if (fsg_length_ < kFsgHeaderSize) {
    LogMessage(KDZAE0158W, kBuffRoutine, "FSG data size is not as expected in file '%s'.", AsFileName(name));
    return 3;
  }
  std::memcpy(&h, fsg_data_, sizeof h);
  // A grammar with externals is refused because nothing on this path binds them.
  if (std::memcmp(h.version, "SACZEL", 6) != 0 || h.nExterns != 0) {
    LogMessage(KDZAE0166W, kBuffRoutine, "Invalid FSG/BGF file '%s'", AsFileName(name));
    return 3;
  }
  // Done before ParseFSG, which refuses unaligned tables and leaves the view pointing into
  // whatever fsg_data_ is at that time.
  if (!Aligned(fsg_data_)) {
    file_buffer_.assign(fsg_data_, fsg_data_ + fsg_length_);
    fsg_data_ = file_buffer_.data();
  }
  FsgView view;
  if (ParseFSG(kind, view) != kFsgOk || InitGrammarWords(view) != 0) {
    LogMessage(KDZAE0158W, kBuffRoutine, "FSG data size is not as expected in file '%s'.", AsFileName(name));
    return 3;
  }
  int words[3] = {options, view.parameter, 0};
  return DefineGram(&view.grammar, words, count, records, kind);
}

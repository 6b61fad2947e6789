/*
 * Brings a grammar or word list file into memory and finds out which kind it is, leaving the check
 * of the grammar tables to the definition step. ReadFSG maps the file and then either picks a
 * member of a package or judges a plain file by its first bytes; kind, fsg_data_ and fsg_length_
 * carry the result onward. For a package, OpenParseImage also opens the "bgf" member and lets its
 * language decide the session. The parse library is reached through a replaceable object.
 */
#include "vocab/dc_vocab_fsg_read.h"

#include <cstdio>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "foundation/stored_file.h"
#include "server/session.h"
#include "server/session_pool.h"
#include "vocab/dc_vocab.h"
#include "vocab/file_pkg.h"
#include "yqgp.h"

namespace {

constexpr char kReadRoutine[] = "DC_Vocab::ReadFSG";

// The grammar parse library's own.
GrammarParseImages library_parse;
// Not null at any time: installing null puts library_parse back.
GrammarParseImages* installed_parse = &library_parse;

int32_t Word32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// On failure the handle is set to null, so the caller has nothing to close.
int GrammarParseImages::Open(const void* image, int length, int options, void** handle) {
  fsgHandle* opened = nullptr;
  const int rc = yqgpOpen(image, length, options, &opened);
  *handle = rc == 0 ? opened : nullptr;
  return rc;
}
const char* GrammarParseImages::Language(void* handle) {
  const char* name = nullptr;
  yqgpLanguage(static_cast<fsgHandle*>(handle), &name);
  return name;
}
void GrammarParseImages::Close(void* handle) { yqgpClose(static_cast<fsgHandle*>(handle)); }
GrammarParseImages* grammar_parse_images() { return installed_parse; }
// Handles are closed through whichever object is installed at that moment, so swap only while no
// vocabulary holds one.
GrammarParseImages* set_grammar_parse_images(GrammarParseImages* images) {
  GrammarParseImages* previous = installed_parse;
  installed_parse = images != nullptr ? images : &library_parse;
  return previous;
}


// DefineVid fills vid only when resolve_ does not hold the same resolver.
DC_Vocab::GrammarHandles::~GrammarHandles() {
  if (parse != nullptr) grammar_parse_images()->Close(parse);
  if (graph != nullptr) graph_grammars()->Release(graph);
  delete vid;
}

// Returns 0 to go on and -2 to refuse the grammar. A package without a "bgf" member passes and
// leaves the session as it is. A nested grammar must match the current session, and an unknown
// language counts as a match; a top-level grammar switches to the session of its language and is
// refused if there is none.
int DC_Vocab::OpenParseImage(const char* path, int kind, bool nested) {
  const char* routine = nested ? "DC_Vocab::DefineGramBuff" : kReadRoutine;
  const unsigned char* bgf = nullptr;
  uint32_t length = 0;
  if (!package_->Member("bgf", &bgf, &length) || length < 1) {
    if (nested) {
      KEL_TRACE(Logfile::ENG, 1, ">> No bgf in nested %s (type %d)\n", path, kind);
    } else {
      KEL_TRACE(Logfile::ENG, 1, ">> No bgf in %s (type %d)\n", path, kind);
    }
    return 0;
  }
  void* handle = nullptr;
  if (grammar_parse_images()->Open(bgf, static_cast<int>(length), 8, &handle) != 0 || handle == nullptr) {
    LogMessage(KDZAE0166W, routine, "Invalid FSG/BGF file '%s'", AsFileName(path));
    return -2;
  }
  // The old image is closed only after the new one has opened, so a bad file leaves the earlier
  // handle in place. parse_handle_ is a plain copy; grammar_handles_ does the closing.
  if (grammar_handles_.parse != nullptr) grammar_parse_images()->Close(grammar_handles_.parse);
  grammar_handles_.parse = handle;
  parse_handle_ = handle;
  const char* language = grammar_parse_images()->Language(handle);
  Session* found = language != nullptr ? sessionPile.findSession(language) : nullptr;
  Session* current = sessionState();
  if (nested) {
    if (found == nullptr) found = current;
    if (found != current) {
      const char* mine = found != nullptr && found->getLanguage() != nullptr ? found->getLanguage() : "";
      const char* theirs = current != nullptr && current->getLanguage() != nullptr ? current->getLanguage() : "";
      KEL_TRACE(Logfile::ENG, 1, "DC_Vocab::DefineGramBuff: Embedded has lang %s but parent has %s ???\n", mine,
                theirs);
      LogMessage(KDZAE0166W, routine, "Invalid FSG/BGF file '%s'", AsFileName(path));
      return -2;
    }
    session_ = found;
    return 0;
  }
  if (found == nullptr) {
    KEL_TRACE(Logfile::ENG, 1, ">> Unsupported language %s\n", language != nullptr ? language : "");
    LogMessage(KDZAE0166W, routine, "Invalid FSG/BGF file '%s'", AsFileName(path));
    return -2;
  }
  session_ = found;
  if (found != current) {
    KEL_TRACE(Logfile::ENG, 1, "DC_Vocab::ReadFSG - grammar language is %s\n",
              found->getLanguage() != nullptr ? found->getLanguage() : "");
    // The switch outlasts this call; the SessionKeeper in DefineGrammar undoes it.
    setSessionState(found);
  }
  return 0;
}

// Returns the length of the data, -1 if the file cannot be mapped and -2 if its content is
// refused. A plain graph file gives 1 with fsg_data_ null, as it is read by path. Kinds 0 and 1
// are plain engine data, 2 is an "fsg" member, 3 a "vid" member and 4 a graph.
int DC_Vocab::ReadFSG(const char* path, int& kind) {
  // The package was built over the image's bytes, so it goes first.
  delete package_;
  package_ = nullptr;
  delete image_;
  image_ = nullptr;
  file_buffer_.clear();
  fsg_data_ = nullptr;
  fsg_length_ = 0;

  image_ = new SharedFileImage(path, ClientFileBound{kMaxGrammarFileBytes});
  if (image_->address == nullptr) {
    LogMessage(KDZAE0155W, kReadRoutine, "Error, %s, mapping file '%s'.",
               image_->failure != nullptr ? image_->failure : "", AsFileName(path));
    delete image_;
    image_ = nullptr;
    return -1;
  }
  const unsigned char* base = image_->address;
  const uint32_t size = image_->length;
  package_ = new FilePKG(base, size, path);

  if (package_->valid()) {
    // The order is the preference: a package with both "vid" and "fsg" is read as kind 3. An empty
    // member is passed over.
    static const struct {
      const char* name;
      int kind;
    } kOrder[] = {{"vid", 3}, {"fsm", 4}, {"fsg", 2}};
    bool found = false;
    for (const auto& member : kOrder) {
      const unsigned char* data = nullptr;
      uint32_t length = 0;
      if (package_->Member(member.name, &data, &length) && length >= 1 && length <= 0x7FFFFFFFu) {
        kind = member.kind;
        fsg_data_ = data;
        fsg_length_ = static_cast<int32_t>(length);
        found = true;
        break;
      }
    }
    if (!found) return -2;
    if (kind == 2 && (fsg_length_ < 8 || Word32(fsg_data_ + 4) != kFsgByteOrderMark)) {
      LogMessage(KDZAE0162W, kReadRoutine, "Format 2 or 3 file '%s' has wrong byte order.", AsFileName(path));
      return -2;
    }
    if (OpenParseImage(path, kind, false) != 0) return -2;
    return fsg_length_;
  }

  delete package_;
  package_ = nullptr;
  if (size < static_cast<uint32_t>(kFsgHeaderSize) || size > 0x7FFFFFFFu) {
    LogMessage(KDZAE0176W, kReadRoutine, "Problem reading FSG header in file '%s'.", AsFileName(path));
    return -2;
  }
  fsg_data_ = base;
  fsg_length_ = static_cast<int32_t>(size);
  if (std::memcmp(base, "VITIMAGE", 8) == 0) {
    kind = 4;
    // The graph decoder reads the file by its path.
    delete image_;
    image_ = nullptr;
    fsg_data_ = nullptr;
    return 1;
  }
  const int32_t priv = Word32(base + 4);
  // In kind 0 this word is a length and so not negative, while the mark 0xFF0000FF reads as
  // -16776961 and selects kind 1.
  kind = priv < 0 ? 1 : 0;
  if (kind == 1) {
    if (priv != kFsgByteOrderMark) {
      LogMessage(KDZAE0162W, kReadRoutine, "Format 2 or 3 file '%s' has wrong byte order.", AsFileName(path));
      return -2;
    }
    return fsg_length_;
  }
  // Kind 0 states the length of its engine data in the first word, header included. The file may
  // be longer; the rest is not copied.
  const int32_t engine = Word32(base);
  if (engine < 1 || engine > fsg_length_) {
    LogMessage(KDZAE0166W, kReadRoutine, "Invalid FSG/BGF file '%s'", AsFileName(path));
    return -2;
  }
  // Formats 0 and 1 are copied (and may be unscrambled in the copy).
  file_buffer_.assign(base, base + engine);
  delete image_;
  image_ = nullptr;
  // base pointed into the image just deleted, so the data must now come from the copy.
  fsg_data_ = file_buffer_.data();
  fsg_length_ = engine;
  return engine;
}

// Returns the file's size and leaves its bytes in file_buffer_, with a NUL after them if extra is
// set. With extra 1 and min 10, a 20-byte file returns 20 and fills 21 bytes. An 8-byte or
// unreadable file returns 0 with 11 zero bytes. A negative min turns that fallback into -1 and an
// empty buffer.
int DC_Vocab::ReadFile(int extra, int min) {
  file_buffer_.clear();
  const auto fallback = [&]() {
    if (min < 0) return -1;
    file_buffer_.assign(static_cast<std::size_t>(extra + min), 0);
    return 0;
  };
  if (file_path_ == nullptr) return fallback();
  FILE* f = OpenStoredStream(file_path_, StoredLinks::kFollow, kWordListBound);
  if (f == nullptr) return fallback();
  std::vector<unsigned char> bytes;
  unsigned char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  if (static_cast<long long>(bytes.size()) < static_cast<long long>(extra) + min || bytes.size() > 0x7FFFFFF0u) {
    return fallback();
  }
  const int n = static_cast<int>(bytes.size());
  if (extra) bytes.push_back(0);
  file_buffer_ = std::move(bytes);
  return n;
}

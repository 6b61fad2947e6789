/*
 * Reads annotation tables from vocabulary files and keeps them in linked chains, one chain per
 * connection slot. TqAddVocabToChain allocates a table, lets ReadAnnotations fill it through a
 * stream or a mapped image, retries with random pauses, and links it at the front. A table of size
 * 0 means the file has no annotations and is dropped. Version-2 texts are rewritten in place after
 * linking. Chains own their tables, so pointers handed out last only until a table is removed or
 * its chain is cleared.
 */
#include "protocol/annotations.h"

#include <sys/stat.h>
#include <sys/times.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <random>

#include "foundation/shared_file_image.h"
#include "foundation/stored_file.h"
#include "protocol/annotations_grammar.h"
#include "protocol/annotations_impl.h"
#include "protocol/conn_table.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"

namespace {

constexpr int kAttempts = 10;
constexpr uint32_t kHeadSize = 8;  // block offset, has-annotations word
constexpr uint32_t kBlockHeaderSize = 24;
constexpr uint32_t kTagSize = 8;
constexpr uint32_t kTextsOffsetAt = 8;  // in the block header
constexpr uint32_t kTextsSizeAt = 12;
constexpr char kTags[][kTagSize + 1] = {"02 GB   ", "03 GB   ", "04 GB   "};
constexpr int kFirstTagVersion = 2;
constexpr int kVersionRewritten = 2;
// Random back-off: a random number in [0, 2^31) over this is 0..3,000 ms.
constexpr uint32_t kBackoffDivisor = 715827;
constexpr long kMsPerSecond = 1000;
constexpr long kNsPerMs = 1000000;

constexpr int kOk = TQ_RC_OK;
constexpr int kNoMemory = TQ_RC_SERVER_MALLOC_ERROR;
constexpr int kOpenError = TQ_RC_SERVER_FILE_OPEN_ERROR;
constexpr int kMalformed = TQ_RC_SERVER_FILE_READ_ERROR;

AnnotBackoff g_default_backoff;
// Never null: annot_set_backoff puts the default back when given null, so Pause can be called
// unchecked.
AnnotBackoff* g_backoff = &g_default_backoff;

struct ChainSlot {
  // Handle of the connection the chain was built for; a different current handle shows that the
  // slot has been reused.
  uint32_t handle = 0;
  AnnotChain chain;
};
ChainSlot g_chains[kSpchMaxConnections];

// The block's version from its tag; 0 when the tag is none of the three.
int TagVersion(const unsigned char* tag) {
  // The version follows from the place in kTags: "03 GB   " is at index 1 and gives 2 + 1 = 3.
  for (int i = 0; i < static_cast<int>(std::size(kTags)); ++i)
    if (std::memcmp(tag, kTags[i], kTagSize) == 0) return kFirstTagVersion + i;
  return 0;
}

// Copies size bytes of texts and a closing NUL into the table.
bool TakeTexts(_annot_struct* table, const unsigned char* texts, uint32_t size) {
  // The size is widened before adding 1, so the largest 32-bit size cannot wrap to an empty
  // buffer. The closing NUL is what lets RewriteEntries use strlen.
  table->text_buffer.reset(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
  if (!table->text_buffer) return false;
  std::memcpy(table->text_buffer.get(), texts, size);
  table->text_buffer[size] = '\0';
  table->texts = table->text_buffer.get();
  table->size = size;
  return true;
}

// The block header is valid inside a file of file_size bytes: its version,
// texts position and size.
int CheckBlock(const unsigned char* header, uint64_t block, uint64_t file_size, int* version,
               uint64_t* texts_at, uint32_t* size) {
  *version = TagVersion(header);
  if (*version == 0) return kMalformed;
  *texts_at = block + wire::LoadU32(header + kTextsOffsetAt);
  *size = wire::LoadU32(header + kTextsSizeAt);
  // The first test keeps the subtraction from going below zero, and subtracting avoids an
  // overflowing sum. In a file of 100 bytes, texts at 90 may be 10 bytes long but not 11.
  if (*texts_at > file_size || *size > file_size - *texts_at) return kMalformed;
  return kOk;
}

int ReadBlockFromFile(const char* path, _annot_struct* table, int* version) {
  std::FILE* f = OpenStoredStream(path, StoredLinks::kFollow);
  if (f == nullptr) return kOpenError;
  struct FileCloser {
    std::FILE* f;
    ~FileCloser() { std::fclose(f); }
  } closer{f};
  unsigned char head[kHeadSize];
  if (std::fread(head, 1, kHeadSize, f) != kHeadSize) return kOpenError;
  uint32_t block = wire::LoadU32(head);
  // A zero word means no annotations, which is success: the table keeps size 0 and the caller
  // links nothing.
  if (wire::LoadU32(head + 4) == 0) return kOk;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return kOpenError;
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  unsigned char header[kBlockHeaderSize];
  // The sum is made in 64 bits, so a block offset near the 32-bit limit cannot wrap around and
  // pass the check.
  if (uint64_t{block} + kBlockHeaderSize > file_size || std::fseek(f, block, SEEK_SET) != 0 ||
      std::fread(header, 1, kBlockHeaderSize, f) != kBlockHeaderSize)
    return kMalformed;
  uint64_t texts_at = 0;
  uint32_t size = 0;
  if (int rc = CheckBlock(header, block, file_size, version, &texts_at, &size); rc != kOk)
    return rc;
  std::unique_ptr<unsigned char[]> texts(new (std::nothrow) unsigned char[size + 1ull]);
  if (!texts) return kNoMemory;
  if (std::fseek(f, static_cast<long>(texts_at), SEEK_SET) != 0 ||
      std::fread(texts.get(), 1, size, f) != size)
    return kMalformed;
  if (!TakeTexts(table, texts.get(), size)) return kNoMemory;
  table->version = *version;
  return kOk;
}

// Offers the mapped file to the grammar parser first and looks for an annotation block only when
// the parser says it is not a grammar image.
int ReadBlockFromImage(const char* path, _annot_struct* table, int kind, int* version) {
  auto image = std::make_unique<SharedFileImage>(path, false);
  if (image->address == nullptr) return kOpenError;
  void* handle = nullptr;
  int opened =
      annot_grammar()->Open(image->address, image->length, kAnnotGrammarOpenFlags, &handle);
  if (opened == kGrammarOpened) {
    // The table takes over both the handle and the mapping, since the grammar goes on using the
    // mapped bytes. Size 1 marks the table as non-empty, otherwise the caller would drop it.
    table->grammar = handle;
    table->image = std::move(image);
    table->size = 1;
    return kOk;
  }
  if (opened != kGrammarNotImage) return kOpenError;
  // For this kind a file that is no grammar image succeeds with an empty table, even if it has a
  // block.
  if (kind == kVocabGrammarOnly) return kOk;
  if (image->length < kHeadSize) return kOpenError;
  const unsigned char* bytes = image->address;
  uint64_t file_size = image->length;
  uint32_t block = wire::LoadU32(bytes);
  // A block offset exactly at the end of the file also counts as no annotations here, where the
  // stream reader would report it as malformed.
  if (wire::LoadU32(bytes + 4) == 0 || block == file_size) return kOk;
  if (uint64_t{block} + kBlockHeaderSize > file_size) return kMalformed;
  uint64_t texts_at = 0;
  uint32_t size = 0;
  if (int rc = CheckBlock(bytes + block, block, file_size, version, &texts_at, &size); rc != kOk)
    return rc;
  // The texts are copied, so the mapping can go when this function returns; a grammar image has to
  // keep it.
  if (!TakeTexts(table, bytes + texts_at, size)) return kNoMemory;
  table->version = *version;
  return kOk;
}

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// Turns the "&text." entries of version-2 texts into kind byte and text.
bool RewriteEntries(_annot_struct* table) {
  // Each entry keeps its place: '&' becomes the kind byte and the final '.' a NUL. For "&12." at
  // position 1, len goes from 4 to 3, the body "12" is all digits, the kind becomes number, and
  // the search resumes at 1 + 3 + 1 = 5.
  char* texts = table->text_buffer.get();
  uint32_t size = table->size;
  uint32_t pos = 1;  // the first byte is not part of an entry
  while (pos < size) {
    char* amp = static_cast<char*>(std::memchr(texts + pos, '&', size - pos));
    if (amp == nullptr) break;
    std::size_t len = std::strlen(amp);  // the buffer ends with a NUL
    // Entries before the bad one are already rewritten at this point, so on false the table is
    // unusable and the caller has to unlink it.
    if (len < 2 || amp[len - 1] != '.') return false;
    amp[--len] = '\0';
    char* body = amp + 1;
    std::size_t body_len = len - 1;
    char kind = kAnnotKindText;
    if (body_len == 0) {
      kind = kAnnotKindNone;
    } else if (body[0] == '"') {
      // Drops the opening quote by shifting the body left, then a closing quote if there is one:
      // "ab" in quotes goes from 4 characters to 2. Quoted digits remain text, as the digit test
      // comes after this one.
      std::memmove(body, body + 1, body_len - 1);
      body[--body_len] = '\0';
      if (body_len > 0 && body[body_len - 1] == '"') body[--body_len] = '\0';
    } else if (AllDigits(body)) {
      kind = kAnnotKindNumber;
    }
    *amp = kind;
    // Uses len, not the shortened body_len, so stripped quotes do not move the point where the
    // next search starts.
    pos = static_cast<uint32_t>(amp - texts) + static_cast<uint32_t>(len) + 1;
  }
  return true;
}

// Unlinks the vocabulary's table; null when the chain has none.
AnnotChain Unlink(AnnotChain* chain, const char* vocabulary) {
  // link points at the owning pointer itself, so the head and later tables are unlinked in the
  // same way.
  for (AnnotChain* link = chain; *link; link = &(*link)->next) {
    if ((*link)->vocabulary == vocabulary) {
      // The victim is taken out first and its successors are then moved into the gap; left
      // attached, they would be freed along with it.
      AnnotChain victim = std::move(*link);
      *link = std::move(victim->next);
      return victim;
    }
  }
  return nullptr;
}

}  // namespace

_annot_struct::_annot_struct() = default;

_annot_struct::~_annot_struct() {
  // The handle is closed in the destructor body, before the members are destroyed, so the mapped
  // image is still there while the parser closes.
  if (grammar != nullptr) annot_grammar()->Close(grammar);
  // Unlink iteratively, so a long chain does not recurse.
  while (next) {
    // Each table loses its own next before it is freed, so its destructor finds nothing further to
    // follow.
    AnnotChain rest = std::move(next->next);
    next = std::move(rest);
  }
}

void AnnotBackoff::Pause() {
  // Seeded once, on the first call, from the clock ticks; later pauses continue the same sequence.
  static std::minstd_rand random = [] {
    struct tms t;
    return std::minstd_rand(static_cast<std::minstd_rand::result_type>(times(&t)));
  }();
  long ms = static_cast<long>(random() / kBackoffDivisor);
  timespec ts{ms / kMsPerSecond, (ms % kMsPerSecond) * kNsPerMs};
  nanosleep(&ts, nullptr);
}

void annot_set_backoff(AnnotBackoff* backoff) {
  g_backoff = backoff ? backoff : &g_default_backoff;
}

int ReadAnnotations(const char* vocabulary, const char* path, _annot_struct* table, int kind,
                    int* version) {
  table->size = 0;
  table->vocabulary = vocabulary ? vocabulary : "";
  if (path == nullptr) return kOpenError;
  int v = 0;
  int rc = kOk;
  switch (kind) {
    case kVocabFileRead:
      rc = ReadBlockFromFile(path, table, &v);
      break;
    case kVocabFileMapped:
    case kVocabGrammarOnly:
      rc = ReadBlockFromImage(path, table, kind, &v);
      break;
    default:
      break;  // no annotations
  }
  // Written only on success, and 0 then means that no block was read: a grammar image or a file
  // without annotations.
  if (rc == kOk && version != nullptr) *version = v;
  return rc;
}

int TqAddVocabToChain(AnnotChain* chain, const char* vocabulary, const char* path, int kind) {
  if (chain == nullptr) return kNoMemory;
  const char* name = vocabulary ? vocabulary : "";
  // A name already in the chain succeeds without looking at path, so loading a changed file
  // requires removing the table first.
  for (_annot_struct* t = chain->get(); t; t = t->next.get())
    if (t->vocabulary == name) return kOk;
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return kOpenError;
  AnnotChain table(new (std::nothrow) _annot_struct);
  if (!table) return kNoMemory;
  int rc = kOk;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int version = 0;
    rc = ReadAnnotations(name, path, table.get(), kind, &version);
    if (rc == kOk) break;
    // The same table is used for the next attempt, so whatever the failed one left in it is
    // cleared.
    table->image.reset();
    table->text_buffer.reset();
    table->texts = nullptr;
    // No pause follows the last attempt, so 10 attempts make at most 9 pauses.
    if (attempt + 1 < kAttempts) g_backoff->Pause();
  }
  // An empty table returns success here and is freed with the local pointer, without being linked.
  if (rc != kOk || table->size == 0) return rc;
  table->next = std::move(*chain);
  *chain = std::move(table);
  // The rewrite works on the table already at the head; if it fails, the table is unlinked again
  // and the rest of the chain is as before.
  if ((*chain)->version == kVersionRewritten && (*chain)->grammar == nullptr &&
      !RewriteEntries(chain->get())) {
    Unlink(chain, name);
    return kMalformed;
  }
  return kOk;
}

int TqRemoveVocabFromChain(AnnotChain* chain, const char* vocabulary) {
  if (chain != nullptr) Unlink(chain, vocabulary ? vocabulary : "");
  return kOk;
}

AnnotChain* spch_annot_chain(int connection) {
  if (get_tconn_ptr(connection) == nullptr) return nullptr;
  ChainSlot& slot = g_chains[connection];
  uint32_t handle = spch_connection_handle(connection);
  // Stale chains are dropped here, on the first request after the slot got a new handle, so no
  // table carries over to another connection.
  if (slot.handle != handle) {
    slot.chain.reset();
    slot.handle = handle;
  }
  return &slot.chain;
}

void spch_annot_chain_clear(int connection) {
  // Only the range is checked, not the connection table, so this also works once the connection
  // itself is gone.
  if (connection < 0 || connection >= kSpchMaxConnections) return;
  g_chains[connection].chain.reset();
  g_chains[connection].handle = 0;
}

// The result is borrowed from the chain, and null arguments simply find nothing.
const _annot_struct* annot_find_table(const AnnotChain* chain, const char* vocabulary) {
  if (chain == nullptr || vocabulary == nullptr) return nullptr;
  for (const _annot_struct* t = chain->get(); t; t = t->next.get())
    if (t->vocabulary == vocabulary) return t;
  return nullptr;
}

/*
 * Fills a vocabulary from the "Vocabulary" stanza of a resolver and defines it in the language
 * model and the match tree. DefineStatic runs the loaders in a fixed order, because the lexeme
 * tables set the counts that the later steps check against. Who owns a table depends on
 * keeps_resolver_buffers_: if the resolver keeps its buffers they are used in place where
 * possible, otherwise they are copied and handed back for deletion. The first step that fails ends
 * the load with its return code.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "lm/lm_caller.h"
#include "match/fm_item.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_pool.h"
#include "vocab/dc_vocab.h"
#include "vocab/file_pkg.h"

namespace {

constexpr char kStaticRoutine[] = "DC_Vocab::DefineStatic";

int StaticBadData(const char* file) {
  LogMessage(KDZAE0009W, kStaticRoutine, "Bad data in file '%s'.", AsFileName(file));
  return 3;
}

bool Int32Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(int32_t) == 0; }

// A 16-bit table widened; package entries may sit at any byte.
void Widen(const void* buffer, int count, std::vector<int32_t>& out) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  out.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    uint16_t v;
    // Copied bytewise because the source may be unaligned. The value is unsigned, so 0xFFFF widens
    // to 65535 and not to -1.
    std::memcpy(&v, bytes + 2 * i, 2);
    out[static_cast<std::size_t>(i)] = v;
  }
}

BsfPool* StaticPoolOf(Session* session, short pool) {
  if (pool < 0 || session == nullptr) return nullptr;
  BsfCloud* cloud = session->getBaseformCloud();
  return cloud != nullptr ? cloud->Pool(pool) : nullptr;
}

}  // namespace

// The result points either into the resolver's buffer or into own, so own must stay untouched
// while the table is in use. A misaligned buffer that the resolver keeps is copied but not
// deleted.
int32_t* DC_Vocab::TableInPlace(Resolve* resolve, const void* buffer, int count, std::vector<int32_t>& own) {
  if (keeps_resolver_buffers_ && Int32Aligned(buffer)) return const_cast<int32_t*>(static_cast<const int32_t*>(buffer));
  own.resize(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(own.data(), buffer, static_cast<std::size_t>(count) * 4);
  // The resolver does not free what it does not keep.
  if (!keeps_resolver_buffers_) resolve->Delete(buffer, nullptr);
  return own.data();
}

// Takes the 32-bit word table if there is one, else the 16-bit one, and then the baseform ids and
// flags that run parallel to it. The word rows 0, 1, 1, 2 give 4 lexemes, 3 words and 3 baseforms,
// as lexeme 0 has no baseform counted.
int DC_Vocab::LoadLexemeTables(Resolve* resolve, short pool) {
  // Words per lexeme.
  const void* buffer = nullptr;
  int count = 0;
  const char* file = resolve->FileQ("Lex-To-Word", 4, buffer, count);
  if (file != nullptr) {
    words_ = TableInPlace(resolve, buffer, count, own_words_);
  } else {
    if (buffer != nullptr) return 3;  // named but unreadable
    file = resolve->File("Word-Nums", 2, buffer, count);
    if (file == nullptr) return 3;
    Widen(buffer, count, own_words_);
    if (!keeps_resolver_buffers_) resolve->Delete(buffer, nullptr);
    words_ = own_words_.data();
  }
  // Lexeme 0 is word 0; rows are ordered by word and every word fits the
  // word-number space, so bisection and word-indexed tables stay in range.
  if (count < 1 || words_[0] != 0) return StaticBadData(file);
  for (int i = 1; i < count; ++i)
    if (words_[i] < words_[i - 1] || words_[i] >= kMaxWords) return StaticBadData(file);
  lexeme_count_ = lexeme_capacity_ = count;
  // The rows were just checked to be in rising order, so the last one holds the highest word
  // number.
  word_count_ = words_[count - 1] + 1;

  // Baseform ids.
  file = resolve->File("Baseform-Nums", 4, buffer, count);
  if (file == nullptr) return 3;
  baseforms_ = TableInPlace(resolve, buffer, count, own_baseforms_);
  if (count != lexeme_count_) return StaticBadData(file);
  baseform_count_ = lexeme_count_ - 1;
  // Pool 3 gives 0x300000, which is combined with the plain index when a whole id is needed; pool
  // 0 needs no bits.
  if (pool >= 1) pool_bits_ = (pool & 0x7FF) * 0x100000;
  if (pool != -1) {
    // An index at or past the pool's end would name another pool's entry.
    const BsfPool* p = StaticPoolOf(session_, pool);
    // If the pool cannot be found there are no entries, and any id of 0 or more is refused;
    // negative ids pass.
    const int entries = p != nullptr ? p->Count() : 0;
    for (int i = 0; i < count; ++i)
      if (baseforms_[i] >= entries) return StaticBadData(file);
  }

  // Flags.
  file = resolve->File("Word-Flags", 4, buffer, count);
  if (file == nullptr) return 3;
  flags_ = TableInPlace(resolve, buffer, count, own_flags_);
  flag_count_ = count;
  // Fewer flags than lexemes are allowed, so readers must stop at flag_count_.
  if (flag_count_ > lexeme_count_) return StaticBadData(file);
  return 0;
}

// Must follow LoadLexemeTables, since the number of spellings is compared with word_count_. Text
// that comes with offsets and text without them are stored under different names.
int DC_Vocab::LoadSpellings(Resolve* resolve, short pool) {
  const void* offsets_buffer = nullptr;
  int words = 0;
  resolve->FileQ("Vocabulary Offsets", 4, offsets_buffer, words);
  // An invalid buffer ends the load, while a null one only means that the text has to be read
  // without offsets.
  if (offsets_buffer == Resolve::InvalidBuffer()) return 3;
  const bool with_offsets = offsets_buffer != nullptr;
  const int32_t* offsets = static_cast<const int32_t*>(offsets_buffer);
  std::vector<int32_t> aligned_offsets;
  // The aligned copy can be local because the word list makes its own copy of the offsets in
  // Initialize.
  if (with_offsets && !Int32Aligned(offsets_buffer)) {
    aligned_offsets.resize(static_cast<std::size_t>(words));
    if (words > 0) std::memcpy(aligned_offsets.data(), offsets_buffer, static_cast<std::size_t>(words) * 4);
    offsets = aligned_offsets.data();
  }
  if (!with_offsets) words = 0;

  char* spellings = nullptr;
  int length = 0;
  // If the pool was read from the same file as this vocabulary, its text is borrowed instead of
  // loaded again. This is tried only with offsets and a real pool.
  const BsfPool* lender = with_offsets && pool != -1 ? StaticPoolOf(session_, pool) : nullptr;
  if (lender != nullptr && lender->Name() != nullptr && resolve->FileName() != nullptr &&
      std::strcmp(lender->Name(), resolve->FileName()) == 0 && lender->SpellBuf() != nullptr) {
    // The pool's copy is unscrambled already and ends in NUL: never written.
    spellings = const_cast<char*>(lender->SpellBuf());
    length = lender->SpellBytes();
  } else {
    const void* buffer = nullptr;
    if (resolve->File(with_offsets ? "Spellings" : "Word-Spellings", 1, buffer, length) == nullptr) return 3;
    // A last byte of 1 marks text that the list will rewrite, so it needs a writable copy. That
    // copy lives in file_buffer_, a member, because the word list is handed a pointer to it.
    if (!keeps_resolver_buffers_ || (length >= 1 && static_cast<const unsigned char*>(buffer)[length - 1] == 1)) {
      // Unscrambled in place, and the buffer may lie in a read-only
      // package; or nobody would free it.
      file_buffer_.assign(static_cast<const unsigned char*>(buffer), static_cast<const unsigned char*>(buffer) + length);
      if (!keeps_resolver_buffers_) resolve->Delete(buffer, nullptr);
      spellings = reinterpret_cast<char*>(file_buffer_.data());
    } else {
      spellings = const_cast<char*>(static_cast<const char*>(buffer));
    }
  }

  const void* map = nullptr;
  int map_bytes = 0;
  resolve->FileQ("Word-SpellMap", 1, map, map_bytes);
  if (map == Resolve::InvalidBuffer()) return 3;
  if (map == nullptr) map_bytes = 0;
  if (map != nullptr && !keeps_resolver_buffers_) {
    const auto* bytes = static_cast<const unsigned char*>(map);
    spell_map_copy_.assign(bytes, bytes + map_bytes);
    resolve->Delete(map, nullptr);
    map = spell_map_copy_.data();
  }

  const int got = spellings_->Initialize(length, spellings, kWlReservedFirst | kWlSorted, words, offsets, map_bytes,
                                         map, nullptr);
  // The list keeps its own copy of the offsets.
  if (with_offsets && !keeps_resolver_buffers_) resolve->Delete(offsets_buffer, nullptr);
  // With fewer spellings than words, some word numbers used by the lexeme rows would have no text.
  if (got < word_count_) {
    LogMessage(KDZAE0150W, kStaticRoutine, "Bad spellings, offsets, or map file");
    return 3;
  }
  return 0;
}

// Counts the flagged lexemes first, then fills both arrays in the same order, with the count in
// element 0. If lexemes 4 and 9 are flagged, extern_words_ is 2, words_[4], words_[9], and both
// slots start at -1, which Spelling shows as undefined. Without flagged lexemes the arrays stay as
// they are.
void DC_Vocab::MakeExternalArrays() {
  int n = 0;
  for (int i = 0; i < flag_count_; ++i)
    if (flags_[i] & kExternalWord) ++n;
  if (n == 0) return;
  extern_slots_.assign(static_cast<std::size_t>(n) + 1, -1);
  extern_words_.assign(static_cast<std::size_t>(n) + 1, 0);
  extern_slots_[0] = extern_words_[0] = n;
  int k = 1;
  for (int i = 0; i < flag_count_; ++i)
    if (flags_[i] & kExternalWord) extern_words_[static_cast<std::size_t>(k++)] = words_[i];
}

// The 32-bit and the 16-bit tables have names that differ only in the case of one letter, so the
// spelling matters. The map has one entry per word of the owner vocabulary, each a word number of
// this topic.
int DC_Vocab::LoadWordMap(Resolve* resolve) {
  const void* buffer = nullptr;
  int count = 0;
  const char* file = resolve->FileQ("Word-To-Word", 4, buffer, count);
  if (file != nullptr) {
    int32_t* map = TableInPlace(resolve, buffer, count, own_word_map_);
    word_map_ = map;
  } else {
    if (buffer != nullptr) return 3;
    file = resolve->File("Word-to-Word", 2, buffer, count);
    if (file == nullptr) return 3;
    Widen(buffer, count, own_word_map_);
    if (!keeps_resolver_buffers_) resolve->Delete(buffer, nullptr);
    word_map_ = own_word_map_.data();
  }
  if (count != owner_vocab_->word_count_) return 3;
  // The topic's model indexes its own tables with these.
  for (int i = 0; i < count; ++i)
    if (word_map_[i] < 0 || word_map_[i] >= word_count_) return StaticBadData(file);
  return 0;
}

// With pool -1 the tree is created but left undefined. A package supplies a finished tree;
// otherwise it is built from the baseform ids.
int DC_Vocab::DefineStaticFM(Resolve* resolve, short pool) {
  resolve->SetStanza("Vocabulary");
  fm_tree_ = new FM_Item(number_, name_);
  if (pool == -1) return 0;
  BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
  BsfTrans* translator = session_ != nullptr ? session_->getProtData().ProtBsfTrans : nullptr;
  int rc;
  if (package_ != nullptr) {
    rc = fm_tree_->Define_Vocab(package_->reader(), translator);
  } else {
    // An old-format tree is built from the whole ids.
    std::vector<int> ids;
    const int* whole = baseforms_;
    // The table holds plain indexes when pool bits are set, so whole ids are made in a temporary
    // array; without pool bits the table can be passed as it is.
    if (pool_bits_ != 0) {
      ids.resize(static_cast<std::size_t>(lexeme_count_));
      for (int i = 0; i < lexeme_count_; ++i) ids[static_cast<std::size_t>(i)] = Bsfnum(i);
      whole = ids.data();
    }
    rc = fm_tree_->Define_Vocab(resolve, lexeme_count_, whole, cloud, translator);
  }
  if (rc != 0) {
    LogMessage(KDZAE0156W, kStaticRoutine, "FM define failed with return code %d for '%s'.", rc, AsText(Get_Id()));
    return 6;
  }
  return 0;
}

// Returns 0 on success, 3 for missing or bad data, 5 if the language model refuses and 6 if the
// match tree does; a code from LoadExternals is passed on unchanged.
int DC_Vocab::DefineStatic(Resolve* resolve, const char* corrections, short pool, int externals) {
  if (resolve == nullptr) return 3;
  if (!resolve->SavingBuffers()) {
    LogMessage(KDZAE0182W, kStaticRoutine, "Will leak memory!  'Resolve' should be managing buffers!");
    keeps_resolver_buffers_ = false;
  } else {
    resolve_ = resolve;
    keeps_resolver_buffers_ = true;
  }

  resolve->SetStanza("Vocabulary");
  const char* kind = nullptr;
  resolve->Parameter("Vocabulary-Type", kind, "text");
  // Only the type "command" leaves kNoHalt off; a missing or different type gets both bits.
  if (kind != nullptr && std::strcmp(kind, "command") == 0)
    type_ |= kDictation;
  else
    type_ |= kDictation | kNoHalt;

  int rc = LoadLexemeTables(resolve, pool);
  if (rc != 0) return rc;
  rc = LoadSpellings(resolve, pool);
  if (rc != 0) return rc;
  if (externals != 0) {
    MakeExternalArrays();
    rc = LoadExternals(resolve, pool);
    if (rc != 0) return rc;
  }

  int lm_rc = 0;
  if (type_ & kTopic) {
    // A topic needs its word map before it is added to the model, and it skips the correction
    // setup altogether.
    rc = LoadWordMap(resolve);
    if (rc != 0) return rc;
    lm_rc = LM.Add_Topic(number_, word_count_, resolve);
  } else {
    // A load-only vocabulary ends here with its tables filled, but with no language model, match
    // tree or log entry.
    if (type_ & kLoadOnly) return 0;
    if (corrections != nullptr) {
      const SessionRecoParms* parms = session_ != nullptr ? session_->getRecoParms() : nullptr;
      const int fallback = parms != nullptr && parms->ContinuousSpeech() != 0 ? 3 : 0;
      int limit = 0;
      resolve->Parameter("Correction-Limit", limit, fallback, -2147483647, 2147483647);
      // A limit of 40 becomes 15. Values below 2 are stored as they are and no corrections file is
      // set up.
      if (limit >= 2) {
        correction_limit_ = limit > 15 ? 15 : limit;
        SetUpCorrections(resolve, corrections);
        KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", "Corrections-File", file_path_);
      } else {
        correction_limit_ = limit;
      }
    }
    lm_rc = LM.Define_Vocab(number_, name_, word_count_, resolve, corrections);
  }
  if (lm_rc != 0) {
    LogMessage(KDZAE0169W, kStaticRoutine, "LM define failed with return code %d for '%s'.", lm_rc, AsText(Get_Id()));
    return 5;
  }

  rc = DefineStaticFM(resolve, pool);
  if (rc != 0) return rc;
  if (!extern_slots_.empty()) Build_StateZeroFM();

  LogTables();
  KEL_TRACE(Logfile::ENG, 2, "    DefineVocab V%d '%s' (static)\n", number_ + 1, Get_Id());
  return 0;
}

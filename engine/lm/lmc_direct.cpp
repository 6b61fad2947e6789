/*
 * Keeps correct-text documents per client and passes their words to the language-model cache.
 * Update_Cache finds or creates a record, converts incoming words with CacheWord, and calls
 * LM.Adapt to add, withdraw or check them. A record may collect words over several calls until a
 * commit. Records form an owned list, freed on close, when their client ends, or in the
 * destructor.
 */
#include "lm/lmc_direct.h"

#include <cstring>

#include "foundation/growable_array.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "lm/lm_caller.h"
#include "lm/lm_vocabulary.h"
#include "protocol/word_records.h"

LMC_Direct LMC_Dir;

namespace {

constexpr int kResultOk = 0;
constexpr int kResultNotValid = 1;
constexpr int kResultBadName = 107;
constexpr int kResultCached = 177;

}  // namespace

// One client's document.
struct LMC_Direct::DocRecord {
  DocRecord* next = nullptr;
  int32_t client = 0;
  int32_t document = 0;
  int32_t vocabulary = -1;  // owner vocabulary of the first known word
  int32_t boundary = 0;     // its sentence boundary word
  int32_t state = -1;       // -1 collecting, 0 not cached, 1 cached
  growable_array<int32_t> words{0, 512};
};

LMC_Direct::DocRecord* LMC_Direct::Find(int client, int document) const {
  for (DocRecord* d = doc_head_; d != nullptr; d = d->next)
    if (d->client == client && d->document == document) return d;
  return nullptr;
}

// Walking the links rather than the records lets the head be removed like any other. The record is
// deleted, so doc must not be used afterwards.
void LMC_Direct::Unlink(DocRecord* doc) {
  for (DocRecord** p = &doc_head_; *p != nullptr; p = &(*p)->next) {
    if (*p == doc) {
      *p = doc->next;
      delete doc;
      return;
    }
  }
}

namespace {

// The words are copied out and appended again after resize, which is relied on to leave the array
// empty.
void Reserve(growable_array<int32_t>& words, int extra) {
  const int64_t wanted = int64_t{words.size()} + extra;
  if (wanted <= words.capacity()) return;
  growable_array<int32_t> kept(words.size(), 1);
  for (int i = 0; i < words.size(); ++i) kept.append(words[i]);
  words.resize(static_cast<int32_t>(wanted));
  for (int i = 0; i < kept.size(); ++i) words.append(kept[i]);
}

// Packs a word into 32 bits: the word number below, the low 12 bits of Expanse from bit 20 up.
// Word 7 of expanse 1 becomes 0x00100007. An unknown word becomes 0.
int32_t CacheWord(LMC_Direct::DocRecord& doc, int client, const _TQ_WORD& w) {
  if (w.vocab == nullptr || w.tag == 0xFFFFFFFFu) return 0;
  LmVocabularies& table = ActiveLmVocabularies();
  int number = -1;
  const int word = table.FindNamedWord(w.vocab, client, w.spelling, number);
  LmVocabulary* v = number >= 0 ? table.ByNumber(number) : nullptr;
  if (word <= 0 || v == nullptr) return 0;
  // The first known word fixes the document's owner vocabulary and boundary word.
  if (doc.vocabulary == -1) {
    doc.vocabulary = v->Owner();
    doc.boundary = LM.Sent_Bndy(doc.vocabulary);
  }
  // A word from another family cannot share this numbering, so the boundary word takes its place.
  if (v->Owner() != doc.vocabulary) return doc.boundary;
  return static_cast<int32_t>(static_cast<uint32_t>(word) |
                              (static_cast<uint32_t>(v->Expanse()) & 0xFFFu) << 20);
}

}  // namespace

LMC_Direct::~LMC_Direct() {
  while (doc_head_ != nullptr) Unlink(doc_head_);
}

// One call with default flags creates the record, adds its words to the cache and drops the
// record. To send a document in parts, kOpen starts it, kReplace appends while it is still
// collecting, and kReplace with kCommit caches the whole.
int LMC_Direct::Update_Cache(int client, unsigned flags, int document, int count,
                             const _TQ_WORD* words) {
  Morvind::Sequence(Trace, 3, "LMC_Direct Update_Cache");
  DocRecord* doc = Find(client, document);
  if (flags == 0) flags = kDefault;
  if (count < 0 || words == nullptr) count = 0;
  KEL_TRACE(Logfile::LM, 1, "correct-text: %d words doc %d flags %08x appid 0x%x (%sfound)\n",
            count, document, flags, client, doc == nullptr ? "not " : "");

  if ((flags & kOpen) == 0 && doc == nullptr) return kResultBadName;
  // Opening again is allowed while a document is collecting, but not once its state has been
  // settled.
  if ((flags & kOpen) != 0 && doc != nullptr && doc->state >= 0) return kResultNotValid;
  if (doc == nullptr) {
    doc = new DocRecord;
    doc->client = client;
    doc->document = document;
    doc->next = doc_head_;
    doc_head_ = doc;
    KEL_TRACE(Logfile::LM, 1, "correct-text: created new document\n");
  }
  // Discarding becomes a replacement by nothing, so a cached document is withdrawn below before
  // its record is closed.
  if ((flags & kDiscard) != 0) {
    flags |= kReplace | kClose;
    count = 0;
  }
  if ((flags & kReplace) != 0 && doc->state == 1) {
    // The -1 call must see the same words that were cached, so it comes before the clear and
    // before new words are appended.
    LM.Adapt(doc->words.size(), nullptr, doc->words.data(), -1, doc->vocabulary);
    doc->words.clear();
    doc->state = 0;
    KEL_TRACE(Logfile::LM, 1, "correct-text: uncached previous document\n");
  }

  Reserve(doc->words, count);
  KEL_TRACE(Logfile::LM, 1, "correct-text: reserved space for %d words (total %d)\n", count,
            doc->words.size() + count);
  for (int i = 0; i < count; ++i) doc->words.append(CacheWord(*doc, client, words[i]));

  int result = kResultOk;
  if ((flags & kCommit) != 0) {
    // Replace is tested before open, so the default flags, which hold both, add the words.
    if ((flags & kReplace) != 0) {
      LM.Adapt(doc->words.size(), nullptr, doc->words.data(), 1, doc->vocabulary);
      doc->state = 1;
      KEL_TRACE(Logfile::LM, 1, "correct-text: updated cache\n");
    } else if ((flags & kOpen) != 0) {
      // A count of 0 checks the words without adding them. A non-zero answer keeps them, so that a
      // later kReplace can withdraw them.
      if (LM.Adapt(doc->words.size(), nullptr, doc->words.data(), 0, doc->vocabulary) != 0) {
        doc->state = 1;
        result = kResultCached;
      } else {
        doc->state = 0;
        doc->words.clear();
      }
      KEL_TRACE(Logfile::LM, 1, "correct-text: document %salready cached\n",
                doc->state == 0 ? "not " : "");
    }
  }
  if ((flags & kClose) != 0) {
    // doc is gone after this, so nothing below may touch it.
    Unlink(doc);
    KEL_TRACE(Logfile::LM, 1, "correct-text: closing document\n");
  }
  return result;
}

void LMC_Direct::Reset_Cache() {
  Morvind::Sequence(Trace, 3, "LMC_Direct Reset_Cache");
  LM.Reset_Cache();
}

void LMC_Direct::Merge_Cache() {
  Morvind::Sequence(Trace, 3, "LMC_Direct Merge_Cache");
  LM.Merge_Cache();
}

// Drops the client's records without calling Adapt, so words already cached are not withdrawn
// here.
void LMC_Direct::ForgetClient(int appid) {
  DocRecord** p = &doc_head_;
  while (*p != nullptr) {
    DocRecord* d = *p;
    // p moves on only past a kept record; after a removal it already points at the next one.
    if (d->client == appid) {
      *p = d->next;
      delete d;
    } else {
      p = &d->next;
    }
  }
}

int LMC_Direct::DocumentCount() const {
  int n = 0;
  for (const DocRecord* d = doc_head_; d != nullptr; d = d->next) ++n;
  return n;
}

/*
 * Derives the tables that tie a topic to a base vocabulary: a map from base word numbers to topic
 * words, and a match tree without the pronunciations the base word already has. applyTopic
 * compares the two vocabularies with the topic's pool in a temporary cloud, then writes both
 * results to the derived resolver, where LoadWordMap looks for the map by the same name. Ids are
 * struck out in a copy, so the topic's own table stays as it was.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/resolve.h"
#include "match/fm_item.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_pool.h"
#include "vocab/dc_vocab.h"
#include "vocab/file_class.h"

namespace {

constexpr char kTopicRoutine[] = "DC_Vocab::applyTopic";

// Little-endian words, whatever the host order.
void PutLe32(std::vector<unsigned char>& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  // The lowest byte goes first: 0x01020304 is stored as 04 03 02 01.
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>(u >> (8 * b)));
}

// Byte 0 holds the length of the phones that follow. A missing pronunciation equals nothing, not
// even another missing one.
bool SamePhones(const uint8_t* a, const uint8_t* b) {
  return a != nullptr && b != nullptr && a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// Puts the session's own cloud back however the derivation ends.
class CloudSwap {
 public:
  CloudSwap(Session* session, BsfCloud* working) : session_(session), saved_(session->setBaseformCloud(working)) {}
  ~CloudSwap() { session_->setBaseformCloud(saved_); }
  CloudSwap(const CloudSwap&) = delete;
  CloudSwap& operator=(const CloudSwap&) = delete;
  BsfCloud* saved() const { return saved_; }

 private:
  Session* session_;
  BsfCloud* saved_;
};

}  // namespace

// Returns 0 on success, 1 if a table could not be written and -1 if the derivation itself failed.
int DC_Vocab::applyTopic(DC_Vocab* base, const char* poolPath, Resolve& derivedVid) {
  Session* session = session_ != nullptr ? session_ : sessionState();
  if (base == nullptr || session == nullptr || session->getBaseformCloud() == nullptr || poolPath == nullptr)
    return -1;
  BsfCloud* own = session->getBaseformCloud();
  PhoneTranslatorView* translator = session->getProtData().ProtBsfTrans;
  if (translator == nullptr) translator = own->getBsfTrans();

  // The topic's ids address pool 0: its pool alone in a cloud of its own.
  std::vector<int32_t> ids(baseforms_, baseforms_ + lexeme_count_);
  // One entry per base word; those without a matching topic word keep 0.
  std::vector<int32_t> map(static_cast<std::size_t>(base->Total_Words() > 0 ? base->Total_Words() : 0), 0);
  auto tree = std::make_unique<FM_Item>(number_, "Called by applyTopic");
  int rc;
  {
    // Declared before the swap, so that on leaving the block the session has its own cloud back
    // before this one is destroyed.
    auto working = std::make_unique<BsfCloud>(session, nullptr);
    working->setBsfTrans(own->getBsfTrans());
    CloudSwap swap(session, working.get());
    if (working->Add_Pool(poolPath, 0) != 0) return -1;
    const int entries = working->Pool(0)->Count();
    for (int i = 1; i < lexeme_count_; ++i) {
      // Refused before any lookup by id. Negative ids pass here and are skipped in the comparison
      // below.
      if (ids[static_cast<std::size_t>(i)] >= entries) {
        LogMessage(KDZAE0009W, kTopicRoutine, "Bad data in file '%s'.", AsFileName(poolPath));
        return -1;
      }
    }

    Word_List* base_words = base->Spellings();
    // Each round takes all rows of one topic word: the word rows 0, 1, 1, 2 give the runs 1 to 2
    // and 3 to 3.
    for (int first = 1; first < lexeme_count_;) {
      const int t = words_[first];
      int end = first + 1;
      while (end < lexeme_count_ && words_[end] == t) ++end;
      const char* spelling = spellings_ != nullptr ? spellings_->Get(t) : nullptr;
      const int flags = Flags(first);
      int b = -1;
      int b_first = -1;
      if (spelling != nullptr && base_words != nullptr) {
        Word_ListIterator it;
        // Passing null moves on to the next entry with the same spelling, until one has the same
        // flags on its first lexeme. Equal text alone is not a match.
        for (int w = base_words->Find(it, spelling); w >= 0; w = base_words->Find(it, nullptr)) {
          const int lexeme = base->First_Lexeme(w);
          if (lexeme > 0 && base->Flags(lexeme) == flags) {
            b = w;
            b_first = lexeme;
            break;
          }
        }
      }
      if (b >= 0 && b < static_cast<int>(map.size())) {
        map[static_cast<std::size_t>(b)] = t;
        // Pronunciations the base word has already stay out of the tree.
        for (int i = first; i < end; ++i) {
          if (ids[static_cast<std::size_t>(i)] < 0) continue;
          // Topic ids are looked up in the working cloud and base ids in the session's own, since
          // the same id can mean different phones in each.
          const uint8_t* mine = working->PPhones(ids[static_cast<std::size_t>(i)]);
          for (int j = b_first; j < base->Total_Lexeme() && base->Wordnum(j) == b; ++j) {
            const int theirs = base->Bsfnum(j);
            if (theirs < 0) continue;
            if (SamePhones(mine, own->PPhones(theirs))) {
              ids[static_cast<std::size_t>(i)] = -1;
              break;
            }
          }
        }
      }
      first = end;
    }
    // Has to run inside this block, while the working cloud still exists and is the session's
    // current one.
    rc = tree->Define_Vocab(lexeme_count_, ids.data(), 0, working.get(), translator);
  }
  if (rc != 0) {
    LogMessage(KDZAE0177W, kTopicRoutine, "Return code %d trying to build the FM tree.", rc);
    return -1;
  }

  const char* version = base->Get_Version() != nullptr ? base->Get_Version() : "";
  bool failed = false;
  {
    std::vector<unsigned char> bytes;
    const int32_t n = tree->node_count();
    for (int k = 0; k < FM_Item::kHeaderWords; ++k) {
      // The header is written word by word, with the unused word forced to 0 and the version to 4
      // whatever the tree holds; the nodes follow in the same entry.
      int32_t word = tree->header[k];
      if (k == FM_Item::kUnused) word = 0;
      if (k == FM_Item::kVersion) word = 4;
      PutLe32(bytes, word);
    }
    fileClass file("FM-Control", version, "fmc", &derivedVid);
    if (file.put(bytes.data(), bytes.size()) < 0) failed = true;
    bytes.clear();
    for (int32_t p = 0; p < n; ++p) PutLe32(bytes, tree->nodes[p]);
    if (file.put(bytes.data(), bytes.size()) < 0) failed = true;
    // A failed write is only remembered, so the second table is still attempted.
    if (file.is_open() && file.close() != 0) failed = true;
  }
  tree.reset();
  {
    std::vector<unsigned char> bytes;
    for (int32_t v : map) PutLe32(bytes, v);
    fileClass file("Word-To-Word", version, "w2w", &derivedVid);
    if (file.put(bytes.data(), bytes.size()) < 0) failed = true;
    if (file.is_open() && file.close() != 0) failed = true;
  }
  return failed ? 1 : 0;
}

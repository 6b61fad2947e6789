/*
 * Builds baseforms from a spelling or sounds-like text, stores them and tells the vocabularies.
 * Construct_Baseform scores the text against a recording and keeps the best answer only above a
 * rejection threshold; Construct_Tree_Baseform works from the text alone and may store several.
 * Before adding to the personal pool, both ask ExistingBaseforms whether the baseform is already
 * there and let it copy in those held by other pools. Both finish with Update_Vocabs, passing the
 * id found earlier, or -2 when there was none and the add went into an empty place.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "server/session.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"

namespace {

constexpr int kConstructReplace = 0x1;
constexpr int kConstructPersonal = 0x8;

// Builder codes for a text that cannot be pronounced.
constexpr int kBadSpelling = 31;
constexpr int kBadSoundslike = 32;

// Lowered acceptance threshold for a repeated attempt: 3.0 in log10 units.
constexpr int kRepeatBonus = 768;

// A stored baseform starts with its length byte: 3, 7, 9, 4 gives the three phones 7, 9, 4. Null
// gives an empty string, which callers treat as no baseform.
std::string BaseformBytes(const uint8_t* b) {
  return b == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b + 1), b[0]);
}

// The pointer is good only while the string lives unchanged.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

}  // namespace

// Starts the shared iterator afresh, so any lookup in progress on iterator_ is lost. A negative
// result means the spelling has no baseform.
int BSI_Direct::FirstBaseform(const char* spelling) {
  if (cloud_ == nullptr) return -1;
  iterator_ = BsfCloudIterator{};
  return cloud_->Find_Baseform(iterator_, spelling, 0, 0, 0, 0);
}

// Correct_Word leaves a spelling and its vocabulary in these members when it answers with a
// frequent error. The step is taken only if the word built now is that same spelling.
void BSI_Direct::FrequentErrorStep(const char* spelling) {
  if (frequent_error_vocab_ != nullptr && frequent_error_spelling_ == spelling)
    frequent_error_vocab_->Frequent_Errors(spelling, 1);
}

// True means nothing needs storing. On false the caller stores under *stored, and *copied is -1
// unless baseforms were copied from another pool. The id must be one just found for this spelling,
// and cloud_ must not be null.
bool BSI_Direct::ExistingBaseforms(int replace, const char* spelling, const char* soundsLike,
                                   const std::string& phones, int id, std::string* stored, int* copied) {
  *stored = spelling;
  *copied = -1;
  struct Existing {
    int id;
    std::string phones;
    std::string sounds;
  };
  // Read them all before the personal pool changes under the lookup.
  std::vector<Existing> existing;
  BsfCloudIterator it;
  for (int b = cloud_->Find_Baseform(it, spelling, 0, 0, 0, 0); b >= 0; b = cloud_->Find_Baseform(it, nullptr, 0, 0, 0, 0)) {
    const char* sounds = cloud_->SoundsLike(b);
    existing.push_back({b, BaseformBytes(cloud_->PPhones(b)), sounds != nullptr ? sounds : ""});
  }

  if (replace) {
    // A replace is skipped only when the identical baseform stands alone. With two present it goes
    // ahead even if one matches, so that a single one remains. Nothing is copied for a replace.
    if (existing.size() == 1 && existing[0].phones == phones) {
      KEL_TRACE(Logfile::AW, 1, "Addword: ignored replace of identical bsf for %s \n", spelling);
      return true;
    }
    return false;
  }
  for (const Existing& e : existing) {
    if (e.phones == phones) {
      KEL_TRACE(Logfile::AW, 1, "Addword: ignored keep of existing bsf %d for %s \n", e.id, spelling);
      return true;
    }
  }
  // The pool number sits from bit 20 up, so id 0x300005 lies in pool 3; the low bits are the entry
  // within that pool.
  const int entry = id & (kPoolMaxEntries - 1);
  if (cloud_->Pool(id >> 20) == personal_pool_) {
    // The personal entry's own spelling, which may differ in case.
    const char* own = personal_pool_->Spelling(entry);
    if (own != nullptr) *stored = own;
    return false;
  }
  // The first baseform found lies outside the personal pool, so the ones already known are copied
  // there to stand beside the new one.
  KEL_TRACE(Logfile::AW, 1, "Addword: copying standard baseforms for %s\n", spelling);
  int visited = 0;
  for (const Existing& e : existing) {
    if (e.phones.empty()) continue;
    ++visited;
    const char* sounds = !e.sounds.empty() ? e.sounds.c_str() : soundsLike;
    // The limit of 99 keeps the copies from pushing one another out; the caller sets the real
    // limit when it adds its own baseform.
    if (personal_pool_ == nullptr ||
        personal_pool_->Add(spelling, sounds, Bytes(e.phones), 99, static_cast<int>(e.phones.size())) < 0)
      break;
  }
  *copied = visited;
  return false;
}

// Returns finished reply codes, unlike Construct_Tree_Baseform, so callers must not map them
// again.
int BSI_Direct::Construct_Baseform(int replace, const char* spelling, const char* soundsLike,
                                   const char* recording, int f1, int f2) {
  if (spelling == nullptr) spelling = "";
  if (soundsLike == nullptr) soundsLike = "";
  if (recording == nullptr) recording = "";
  AddwordBuilder* builder = Builder();
  if (builder == nullptr || cloud_ == nullptr) return MapBuilderCode(AddwordBuilder::kNotAllowed);
  const bool has_sounds = *soundsLike != '\0';

  std::string text = has_sounds ? soundsLike : spelling;
  EnsureConversion();
  if (HasConversionTable()) {
    // A text that cannot be converted is refused as 45 when the caller gave a sounds-like and as
    // 44 when the spelling itself was used.
    if (slsConvert(text.c_str(), 0) != 0) return MapBuilderCode(has_sounds ? kBadSoundslike : kBadSpelling);
    text = ConvertedText();
  }

  // A nonzero code does not end the build here: the search may have stopped early and still hold a
  // usable best answer, which is judged by its score below.
  int rc = builder->Do_Word(text.c_str(), recording, static_cast<short>(f1), 1, static_cast<short>(f2),
                            cloud_->getBsfTrans());
  if (rc == AddwordBuilder::kNoPronunciation) rc = has_sounds ? kBadSoundslike : kBadSpelling;

  const int rejection = reco_parms_ != nullptr ? reco_parms_->RejectionThreshold() : 5;
  // Each step of the rejection setting away from 5 moves the threshold by reject_scale_. With
  // reject_thresh_ 2, scale 0.5 and setting 7, t is 3.0 and the threshold 768.
  const double t = static_cast<double>(reject_thresh_) + static_cast<double>(reject_scale_) * (rejection - 5);
  int threshold = static_cast<int>(std::lround(t * 256.0));
  // A second try at the same spelling passes more easily: 768 drops to 0. The threshold is worked
  // out anew on each call, so further tries lower it no more. The spelling is remembered even if
  // this try is rejected.
  if (last_spelling_ == spelling) {
    threshold -= kRepeatBonus;
  } else {
    last_spelling_ = spelling;
  }

  const int16_t best = builder->Mode() == AddwordBuilder::kPhonetic ? builder->BestScore() : AddwordBuilder::kEmptyQueue;
  if (best == AddwordBuilder::kEmptyQueue) {
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s '%s', rc = %d.\n", "BSI_Direct::Construct_Baseform:",
              "Failed to add word for spelling", spelling, rc);
    return MapBuilderCode(rc);
  }
  // Used for the trace only, and counted in steps of the rejection setting: best 1024 against
  // threshold 768 at scale 0.5 gives 2.0.
  const double margin = (best - threshold) / 256.0 / static_cast<double>(reject_scale_);
  if (best <= threshold) {
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s '%s', %s %4.1f %s.\n", "BSI_Direct::Construct_Baseform:",
              "Failed to add word for spelling", spelling, "score is", margin, "below threshold");
    return 46;
  }
  KEL_TRACE(Logfile::AW, 1, "Addword score for '%s' is %4.1f above threshold\n", spelling, margin);
  if (rc != 0)
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s '%s', rc = %d %s.\n", "BSI_Direct::Construct_Baseform: Warning!",
              "More answers may exist for spelling", spelling, rc, "before completion");

  const std::string phones = builder->BestBaseformB(0);
  // Looked up before anything is stored, since the choice of vocabulary update at the end depends
  // on whether the word had a baseform before.
  const int id = FirstBaseform(spelling);
  int limit = replace ? 1 : 5;
  std::string stored = spelling;
  if (id >= 0) {
    int copied = -1;
    if (ExistingBaseforms(replace, spelling, soundsLike, phones, id, &stored, &copied)) {
      FrequentErrorStep(spelling);
      return 0;
    }
    // Makes room for the copies and the new one: three copied baseforms give a limit of 4.
    if (copied >= 0) limit = 1 + copied;
  }

  // An empty answer is treated as a failed save and never reaches the pool.
  const int added = phones.empty() ? -1 : StoreIn(personal_pool_, stored.c_str(), soundsLike, Bytes(phones), limit, -1);
  if (added < 0) {
    LogMessage(KDZAE0055W, "BSI_Direct::Construct_Baseform", "Failed to save baseform for spelling '%s'.",
               AsText(spelling));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'.\n", "BSI_Direct::Construct_Baseform: Error!",
              "Failed to save baseform for spelling", spelling);
    return 63;
  }
  // Nothing changed in the pool, so the vocabularies need no update.
  if (added == BsfPool::kSameBaseform) return 0;
  if (id >= 0) {
    Update_Vocabs(Session::getVocabList(), spelling, id);
  } else if (added == BsfPool::kAddedIntoEmpty) {
    Update_Vocabs(Session::getVocabList(), spelling, -2);
  }
  return 0;
}

// Returns raw builder codes for the caller to map, except 63 from a failed save, which the mapping
// leaves alone.
int BSI_Direct::Construct_Tree_Baseform(int mode, const char* spelling, const char* text) {
  if (spelling == nullptr) spelling = "";
  if (text == nullptr) text = "";
  AddwordBuilder* builder = Builder();
  if (builder == nullptr || cloud_ == nullptr) return AddwordBuilder::kNotAllowed;
  const char kRoutine[] = "BSI_Direct::Construct_Tree_Baseform";
  const bool given = *text != '\0';
  const int replace = mode & kConstructReplace;
  BsfPool* temp = cloud_->TempPool();
  BsfPool* target = (mode & kConstructPersonal) ? personal_pool_ : temp;
  const int bad_text = given ? kBadSoundslike : kBadSpelling;

  // The spelling's own sounds-like part, when it carries one.
  const char* extracted = extractSoundslike(spelling);
  std::string spelling_sounds = extracted != nullptr && std::strcmp(extracted, spelling) != 0 ? extracted : "";
  // The caller's text comes first, then the sounds-like inside the spelling, then the spelling
  // itself.
  std::string pron = given ? text : (!spelling_sounds.empty() ? spelling_sounds : std::string(spelling));
  if (HasConversionTable()) {
    if (slsConvert(pron.c_str(), 0) != 0) return bad_text;
    pron = ConvertedText();
  }

  auto save_failed = [&]() {
    LogMessage(KDZAE0055W, kRoutine, "Failed to save baseform for spelling '%s'.", AsText(spelling));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'.\n", "BSI_Direct::Construct_Tree_Baseform: Error!",
              "Failed to save baseform for spelling", spelling);
    return 63;
  };

  int id = -1;
  int added = -1;
  // Holds when the text to pronounce is the spelling itself, even if the caller passed it as text.
  // Check_Baseform then works with the temporary pool, so there is more to store only if the
  // target is another pool.
  if (pron == spelling) {
    id = FirstBaseform(spelling);
    builder->Check_Baseform(pron.c_str(), cloud_->TempPoolNum(), 1, 0, cloud_);
    const int n = builder->TreeCount();
    // No new answer is still a success if the word has a baseform already.
    if (n <= 0) return FirstBaseform(spelling) < 0 ? kBadSpelling : 0;
    if (target != temp) {
      struct Candidate {
        std::string phones;
        std::string sounds;
      };
      // Copied out in full first, so that the lookups and adds below do not run in the middle of
      // the walk through the temporary pool.
      std::vector<Candidate> candidates;
      if (temp != nullptr) {
        Word_ListIterator it;
        for (int e = temp->Find(it, spelling, 1); e >= 0 && static_cast<int>(candidates.size()) < n;
             e = temp->Find(it, nullptr, 1)) {
          const char* sounds = temp->SoundsLike(e);
          candidates.push_back({BaseformBytes(temp->Phones(e)), sounds != nullptr ? sounds : ""});
        }
      }
      // Kept across candidates: with two answers and three baseforms copied for the first, the
      // limit is 5 for the second as well.
      int limit = n;
      for (const Candidate& c : candidates) {
        std::string stored = spelling;
        const int existing = FirstBaseform(spelling);
        if (existing >= 0) {
          int copied = -1;
          if (ExistingBaseforms(replace, spelling, c.sounds.c_str(), c.phones, existing, &stored, &copied)) {
            FrequentErrorStep(spelling);
            continue;
          }
          if (copied > 0) limit += copied;
        }
        added = StoreIn(target, stored.c_str(), c.sounds.c_str(), Bytes(c.phones), limit,
                        static_cast<int>(c.phones.size()));
        if (added < 0) return save_failed();
      }
    }
  } else {
    const int rc = builder->Do_Word_LM_only(pron.c_str());
    if (rc == AddwordBuilder::kNoPronunciation) {
      LogMessage(KDZAE0056W, kRoutine, "Failed to auto-addword using sounds-like spelling '%s', return code %d.",
                 AsText(spelling), bad_text);
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'.\n", "BSI_Direct::Construct_Tree_Baseform: Error!",
                "Failed to auto-addword using sounds-like spelling", spelling);
      return bad_text;
    }
    const std::string sounds = given ? std::string(text) : spelling_sounds;
    const int n = builder->TreeCount();
    std::string candidate = builder->BestTreeBaseformB(spelling, n, 0);
    if (candidate.empty()) return kBadSoundslike;
    for (int k = 0;; ++k) {
      // Looked up again each round, so the update at the end uses what the last round found.
      id = FirstBaseform(spelling);
      int counter = n;
      std::string stored = spelling;
      if (target == personal_pool_ && target != nullptr && id >= 0) {
        int copied = -1;
        if (ExistingBaseforms(replace, spelling, sounds.c_str(), candidate, id, &stored, &copied)) {
          FrequentErrorStep(spelling);
          return 0;
        }
        if (copied > 0) counter += copied;
      }
      // A replace keeps at most as many baseforms as the tree gave, since ExistingBaseforms copies
      // nothing in that case; otherwise 99 lets the new ones join those present.
      added = StoreIn(target, stored.c_str(), sounds.c_str(), Bytes(candidate), replace ? counter : 99, -1);
      const std::string next = builder->BestTreeBaseformB(spelling, n, k + 1);
      if (added < 0) return save_failed();
      if (added == BsfPool::kSameBaseform) return 0;
      if (next.empty() || counter <= 1) break;
      candidate = next;
    }
  }

  if (id >= 0) {
    Update_Vocabs(Session::getVocabList(), spelling, id);
  } else if (added == BsfPool::kAddedIntoEmpty) {
    Update_Vocabs(Session::getVocabList(), spelling, -2);
  }
  return 0;
}

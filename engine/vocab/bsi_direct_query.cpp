/*
 * Answers the two listing queries, for the entries of one pool and for the pronunciations of one
 * word. Both fill a pair of parallel string lists, skip duplicates and hand the caller pointers
 * into those lists. The lists are function statics, shared by every BSI_Direct object, so a query
 * made through one object overwrites what the same query returned through another.
 * Query_Pronunciation gathers baseform ids from vocabularies or from the cloud and leaves the
 * duplicate check and the phone text to Copy_Prons.
 */
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/str_list.h"
#include "server/session.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsf_trans.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

// Result lists of the two queries; valid until the same query runs again.
struct QueryLists {
  // Row i of first belongs to row i of second: spelling and sounds-like for Query_Baseforms,
  // sounds-like and phone text for Query_Pronunciation.
  StrLst first;
  StrLst second;
  // Set only after both lists got their capacity, so a failed Prepare tries again on the next
  // call.
  bool ready = false;

  // Starting capacity on first use; false when it cannot be had.
  bool Prepare() {
    if (!ready) {
      if (first.Initialize(50, 40) != 0 || second.Initialize(50, 40) != 0) return false;
      ready = true;
    }
    first.Clear();
    second.Clear();
    return true;
  }
};

QueryLists& BaseformLists() {
  static QueryLists lists;
  return lists;
}

QueryLists& PronunciationLists() {
  static QueryLists lists;
  return lists;
}

// The first byte is the length and the bytes after it are the content: 2, 7, 9 gives a string of
// the two bytes 7 and 9. Null gives an empty string.
std::string QueryBaseformBytes(const uint8_t* b) {
  return b == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b + 1), b[0]);
}

}  // namespace

int BSI_Direct::Query_Baseforms(int* count, const char* const** spellings, const char* const** soundsLikes,
                                int temp) {
  Morvind::Sequence(Trace, 3, "BSI_Direct Query_Baseforms");
  // The outputs are cleared first, so every early return, including the 61 of a failed Add
  // halfway, leaves the caller with no rows.
  if (count != nullptr) *count = 0;
  if (spellings != nullptr) *spellings = nullptr;
  if (soundsLikes != nullptr) *soundsLikes = nullptr;
  BsfPool* pool = temp ? (cloud_ != nullptr ? cloud_->TempPool() : nullptr) : personal_pool_;
  if (pool == nullptr) return 0;

  QueryLists& lists = BaseformLists();
  if (!lists.Prepare()) {
    LogMessage(KDZAE0001W, "BSI_Direct::Query_Baseforms", "Failed to allocate storage for '%s'.", "spells_list");
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "BSI_Direct::Query_Baseforms: Error!",
              "Failed to allocate storage for spellings");
    return 61;
  }

  // cloud_ cannot be null when temp is set, since the pool then came from it.
  SpellCheck* tree = temp ? cloud_->getSpellCheck() : nullptr;
  std::string group;  // spelling of the current group
  int group_start = 0;
  pool->Iterate();
  for (int e = pool->Next(); e >= 0; e = pool->Next()) {
    const char* spelling = pool->Spelling(e);
    if (spelling == nullptr) continue;
    // Words the spelling tree knows are not the user's additions.
    if (tree != nullptr && tree->Match(spelling) != nullptr) continue;
    const char* sounds = pool->SoundsLike(e);
    if (sounds == nullptr) sounds = "";
    // Only rows from group_start on are compared, so a repeat is caught when entries of one
    // spelling follow each other. With sounds-likes "", "red", "red" under one spelling the third
    // is skipped. The Size() test keeps the still empty group from matching a first entry whose
    // spelling is empty.
    if (lists.first.Size() > 0 && group == spelling) {
      bool listed = false;
      for (int i = group_start; i < lists.second.Size() && !listed; ++i)
        listed = std::strcmp(lists.second.Member(i), sounds) == 0;
      if (listed) continue;
    } else {
      group = spelling;
      group_start = lists.first.Size();
    }
    if (lists.first.Add(spelling) != 0 || lists.second.Add(sounds) != 0) return 61;
  }
  if (count != nullptr) *count = lists.first.Size();
  if (spellings != nullptr) *spellings = lists.first.List();
  if (soundsLikes != nullptr) *soundsLikes = lists.second.List();
  return 0;
}

int BSI_Direct::Query_Pronunciation(const char* spelling, int temp, const char* vocab, int client, int* count,
                                    const char* const** soundsLikes, const char* const** phoneTexts) {
  Morvind::Sequence(Trace, 3, "BSI_Direct Query_Pronunciation");
  // Without count this is a yes or no question: the first baseform found answers 0 and the lists
  // are not touched.
  const bool outputs = count != nullptr;
  QueryLists& lists = PronunciationLists();
  std::vector<std::string> listed;
  if (outputs) {
    *count = 0;
    if (soundsLikes != nullptr) *soundsLikes = nullptr;
    if (phoneTexts != nullptr) *phoneTexts = nullptr;
    if (!lists.Prepare()) {
      LogMessage(KDZAE0001W, "BSI_Direct::Query_Pronunciation", "Failed to allocate storage for '%s'.",
                 "sounds");
      return 61;
    }
    listed.reserve(20);
  }
  if (spelling == nullptr) return 81;

  // A vocabulary name selects the first branch, where temp plays no part; without one the cloud is
  // searched directly.
  if (vocab != nullptr && *vocab != '\0') {
    DC_Vocab_List* list = Session::getVocabList();
    if (list == nullptr) return 81;
    for (DC_Vocab* v = list->Find(vocab, client, 0); v != nullptr; v = list->Find(vocab, client, 1)) {
      if (v->Is_Suspended() || v->Spellings() == nullptr) continue;
      Word_ListIterator it;
      for (int w = v->Spellings()->Find(it, spelling); w >= 0; w = v->Spellings()->Find(it, nullptr)) {
        const int first = v->First_Lexeme(w);
        if (first <= 0) continue;
        // The lexemes of a word are taken as one run that ends where Wordnum changes: if 5 and 6
        // belong to w and 7 does not, 5 and 6 are visited.
        for (int lex = first; lex < v->Total_Lexeme() && v->Wordnum(lex) == w; ++lex) {
          const int id = v->Bsfnum(lex);
          if (id < 0) continue;
          if (!outputs) return 0;
          Copy_Prons(id, &lists.first, &lists.second, &listed);
        }
      }
    }
  } else {
    if (cloud_ == nullptr) return 81;
    const int mode = temp ? BsfCloud::kUseTempPool : 0;
    const int set = temp ? 1 : 0;
    // iterator_ is a member that Delete_Baseform and Reset_Temp_Pool also restart, so neither may
    // run during this walk. Copy_Prons leaves it alone.
    iterator_ = BsfCloudIterator{};
    int id = cloud_->Find_Baseform(iterator_, spelling, mode, 1, set, temp ? 1 : 0);
    if (id < 0) return 81;
    if (!outputs) return 0;
    for (; id >= 0; id = cloud_->Find_Baseform(iterator_, nullptr, mode, 1, set, 0))
      Copy_Prons(id, &lists.first, &lists.second, &listed);
  }

  if (outputs && lists.second.Size() > 0) {
    *count = lists.second.Size();
    if (soundsLikes != nullptr) *soundsLikes = lists.first.List();
    if (phoneTexts != nullptr) *phoneTexts = lists.second.List();
    return 0;
  }
  return 81;
}

// Baseforms count as identical when their phone bytes match; the sounds-like is not compared. Of
// two with equal phones but different sounds-likes, only the first is listed, with its own
// sounds-like. The caller must pass the same listed vector for the whole query.
void BSI_Direct::Copy_Prons(int id, StrLst* soundsLikes, StrLst* phoneTexts, std::vector<std::string>* listed) {
  if (cloud_ == nullptr) return;
  const std::string phones = QueryBaseformBytes(cloud_->PPhones(id));
  for (const std::string& seen : *listed)
    if (seen == phones) return;
  listed->push_back(phones);

  std::string text;
  BsfTrans* trans = cloud_->getBsfTrans();
  // p is unsigned so that phone 200 is looked up as 200 and not as a negative number.
  for (unsigned char p : phones) {
    const char* name = trans != nullptr ? trans->PhoneName(static_cast<int16_t>(p)) : nullptr;
    if (!text.empty()) text += ' ';
    // A phone without a name still takes its place in the text as "?", so the number of phones
    // stays visible.
    text += name != nullptr ? name : "?";
  }
  const char* sounds = cloud_->SoundsLike(id);
  // Each list gets one row per call that gets this far, an empty text standing in for a null
  // sounds-like, which keeps the rows parallel.
  phoneTexts->Add(text.c_str());
  soundsLikes->Add(sounds != nullptr ? sounds : "");
}

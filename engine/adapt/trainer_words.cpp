/*
 * Gathers the decoded words of the current phrase as word records, each pointing to its run of
 * alloarc records. save walks the decoder's back-linked chain and passes each new entry to
 * saveAlloarcs; save_vit takes a finished result list instead. Both end in AppendWord, which keeps
 * startBsfIndex and endBsfIndex around the phrase. On the save path, Segment and GapRule then may
 * cut the phrase and run viterbi() on the part before the cut. After reject, dataValid stays 0 and
 * words are dropped until newPhrase.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "adapt/trainer.h"
#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vitdec/vite_core.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab_list.h"

namespace adapt {

namespace {

// Longest back-link chain walked: far beyond the history the decoder keeps,
// a bound should a chain ever loop.
constexpr std::size_t kMaxChain = 100000;

// Spellings of grammar words that stand for silence.
bool SilenceSpelling(const char* spelling) {
  if (spelling == nullptr) return false;
  // The marks are searched for anywhere in the spelling, so one with text around it counts too.
  for (const char* mark : {"(TRM)", "~SIL", "BOUNDARY_WORD", "<silence>", "<noisy_sil>"})
    if (std::strstr(spelling, mark) != nullptr) return true;
  return false;
}

int32_t Truncated(float v) {
  // A float outside the int32_t range must not be cast, so it goes to the nearest limit, while
  // infinities and NaN give 0. The upper bound rounds to 2147483648 as a float, so every value
  // below it fits.
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void Trainer::reject() {
  dataValid = 0;
  KEL_TRACE(Logfile::TRN, 1, "\n");
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s!\n", "Trainer::reject", "This phrase is rejected");
  SyncHandOff();
}

void Trainer::save(sel* last) {
  if (dataValid == 0) {
    // The serial moves on even for a rejected phrase; otherwise the next valid save would walk
    // back into its words and store them.
    if (last != nullptr) {
      lastSavedSerial = last->id;
      lastEndTime = last->time;
      KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d, %s %d.\n", "Trainer::save", "reject sel",
                last->id, "time", last->time);
    }
    SyncHandOff();
    return;
  }
  if (last == nullptr) return;
  KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d, %s %d.\n", "Trainer::save", "save sel", last->id,
            "time", last->time);
  // The chain links backwards; its new part is converted oldest first.
  std::vector<sel*> chain;
  // Before anything has been saved the whole chain is taken. Later the walk stops at the first
  // serial already covered, which relies on ids growing from older to newer entries.
  const bool whole = firstPhrase == 1 && lastSavedSerial < 0;
  for (sel* s = last; s != nullptr && chain.size() < kMaxChain; s = s->from) {
    if (!whole && s->id <= lastSavedSerial) break;
    chain.push_back(s);
  }
  BsfCloud* c = cloud();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->iter == 0) continue;
    saveAlloarcs(*it, c);
    // Cleared inside the loop because only the first word converted may reset the context and use
    // the first-phrase start time.
    firstPhrase = 0;
  }
  lastSavedSerial = last->id;
  SyncHandOff();
}

int32_t Trainer::AppendWord(const WordRecord& word, const int16_t* ids, int k,
                            PhoneTranslatorView* translator) {
  WordRecord w = word;
  // The run of alloarcs is inclusive: with 10 stored and k = 3 it is 10 to 12. With k = 0 the last
  // index is one below the first, which means an empty run.
  w.firstAlloarcIndex = alloarcs.size();
  w.lastAlloarcIndex = w.firstAlloarcIndex + k - 1;
  const int32_t index = baseforms.size();
  baseforms.append(w);
  endBsfIndex = index;
  // The phrase's first word also fixes lastEndTime, as the time just before that word starts.
  if (startBsfIndex == -1) {
    startBsfIndex = index;
    lastEndTime = w.startTime - 1;
  }
  detailedMatch* dm = match();
  for (int i = 0; i < k; ++i) {
    AlloarcRecord a{};
    a.alloarcId = ids[i];
    // These values stay when there is no match or translator, or when the id or its model is out
    // of range.
    a.selfTrans = kLogZero;
    a.forwardTrans = kLogZero;
    a.baseformIndex = index;
    if (dm != nullptr && translator != nullptr && ids[i] >= 0 &&
        ids[i] < translator->GetNumAlloarcs()) {
      const int16_t model = translator->ArcofAlloarc(ids[i]);
      // The match's transition tables have one entry past the arcs.
      if (model >= 0 && model <= translator->GetNumArcs()) {
        a.selfTrans = dm->getSelfTrans(model);
        a.forwardTrans = dm->getForwardTrans(model);
      }
    }
    alloarcs.append(a);
  }
  return index;
}

// Converts one chain entry into a word record. The steps are in order: the context has to be set
// before Copy_Baseform, and the record appended before Segment and GapRule, which look at the
// newest index.
void Trainer::saveAlloarcs(sel* s, BsfCloud* c) {
  if (dataValid == 0 || s == nullptr) return;
  if (s->bsf < 0) {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::saveAlloarcs",
              "Got an invalid basform %d", s->bsf);
    return;
  }
  if (s->bsf == sel::kMumbleBsf) {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s.\n", "Trainer::saveAlloarcs", "Got a mumble word");
    reject();
    return;
  }

  // Cross-word context from the words before.
  if (firstPhrase == 1) {
    contextCount = 0;
    if (c != nullptr) c->Set_Context(0, 0);
  }
  // A full history keeps its two newest entries at the front, and the new word then goes to index
  // 2.
  if (contextCount >= kContextHistory) {
    contextHistory[0] = contextHistory[kContextHistory - 2];
    contextHistory[1] = contextHistory[kContextHistory - 1];
    contextCount = 2;
  }
  // Entered before the tests on time below, so a word that is dropped there still serves as
  // context for the next.
  contextHistory[contextCount++] = s->bsf;
  if (c != nullptr) {
    int previous = -1;
    // Starts at the word before the current one and goes further back only while Set_Context
    // returns a negative value, which is handed to the next call.
    for (int k = contextCount - 2; k >= 0; --k) {
      if (contextHistory[k] < 0) continue;
      previous = c->Set_Context(previous, contextHistory[k]);
      if (previous >= 0) break;
    }
  }

  PhoneTranslatorView* translator = c != nullptr ? c->getBsfTrans() : nullptr;
  const int per_phone = translator != nullptr ? std::max(1, translator->MaxAlloarcsPerPhone()) : 1;
  phones.assign(
      static_cast<std::size_t>(std::max(kAlloarcsPerWord, (BsfCloud::kWorkArea + 1) * per_phone)),
      0);
  int n = c != nullptr ? c->Copy_Baseform(s->bsf, phones.data(), BaseformView::kAlloarcs, 0) : -1;

  if (s->time == 0) return;
  if (n < 1) {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d %s.\n", "Trainer::saveAlloarcs",
              "Got a baseform with", n, "alloarcs");
    // The word is still stored, with an empty run of alloarcs, so that the times of the phrase
    // stay without a hole.
    n = 0;
  }
  // A word ending where the newest stored one ends takes up no time of its own and is dropped.
  if (baseforms.size() > 0 && baseforms[baseforms.size() - 1].endTime == s->time) {
    KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %10d.\n", "Trainer::saveAlloarcs",
              "Got a fake baseform word, baseform =", s->bsf);
    return;
  }

  WordRecord w{};
  w.baseform = s->bsf;
  w.endTime = s->time;
  w.confidence = s->score;
  const int32_t before = s->from != nullptr ? s->from->time : 0;
  // End times are inclusive, so after a word ending at 120 the next starts at 121; the first word
  // of all starts at the earlier time itself.
  w.startTime = firstPhrase == 1 ? before : before + 1;
  w.flags = static_cast<int32_t>(s->flags);
  const int32_t index = AppendWord(w, phones.data(), n, translator);
  if (LoggerP->Enabled(Logfile::TRN, 2)) {
    DC_Vocab_List* list = Session::getVocabList();
    const char* spelling = list != nullptr ? list->GetSpelling(0, s->word) : nullptr;
    KEL_TRACE(Logfile::TRN, 2, "%4d  %10d %10d %6d %6d %4d  %s \n", index, s->word, s->bsf,
              w.startTime, w.endTime, w.confidence, spelling != nullptr ? spelling : "");
  }
  if ((s->flags & (kNonSpeechWord | kSilenceWord)) == 0) phraseWords += 1;
  Segment(s->flags);
  GapRule();
}

// Follows the silence around speech. A word without the silence flag, even one flagged as
// non-speech, ends the leading silence and restarts the count of trailing ones.
void Trainer::Segment(uint32_t flags) {
  if ((flags & kSilenceWord) == 0) {
    nonSilence = 1;
    endSilNum = 0;
    return;
  }
  KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d, %s %d, %s %d.\n", "Trainer::saveAlloarcs",
            "Got a silence baseform with startSilNum", startSilNum, "endSilNum", endSilNum,
            "nonSilence", nonSilence);
  if (nonSilence == 0) {
    // At most four leading silence words.
    if (startSilNum == 4 && startBsfIndex + 1 < baseforms.size()) {
      startBsfIndex += 1;
      lastEndTime = baseforms[startBsfIndex].startTime - 1;
    } else {
      startSilNum += 1;
    }
    return;
  }
  // Six trailing silences are only counted; the seventh finds endSilNum at 6 and makes the cut.
  if (endSilNum != 6) {
    endSilNum += 1;
    return;
  }
  // Seven silence words after speech: the phrase ends before the newest two,
  // which lead the next one.
  const int32_t L = endBsfIndex;
  // With speech at index 10 and silences at 11 to 17, L is 17: the phrase ends at 15 and the next
  // one starts at 16.
  endBsfIndex = L - 2;
  // Set before viterbi() so that a newPhrase leaves the records in place; L and L - 1 are still
  // used as indexes afterwards.
  keepBaseforms = 1;
  viterbi();
  startBsfIndex = L - 1;
  endBsfIndex = L;
  startSilNum = 2;
  lastEndTime = baseforms[L - 1].startTime - 1;
}

// Cuts the phrase where time is missing between its two newest words, so that viterbi() runs over
// the earlier part and the newest word opens the next phrase.
void Trainer::GapRule() {
  const int32_t L = endBsfIndex;
  if (startBsfIndex < 0 || L <= startBsfIndex || L >= baseforms.size()) return;
  // A word ending at 100 may be followed by one starting at up to 103; a start at 104 makes the
  // cut. The sums are 64-bit so that late times cannot overflow.
  if (int64_t{baseforms[L - 1].endTime} + 3 >= int64_t{baseforms[L].startTime}) return;
  endBsfIndex = L - 1;
  keepBaseforms = 1;
  viterbi();
  startBsfIndex = L;
  endBsfIndex = L;
  startSilNum = 1;
  lastEndTime = baseforms[L].startTime - 1;
}

// Stores the words of a finished result between its first two bounds. Segment and GapRule are not
// called here, so adding these words does not cut the phrase.
void Trainer::save_vit(vitdec::ViteCore* core) {
  if (dataValid == 0) {
    KEL_TRACE(Logfile::TRN, 2, "    %-24s %s time ??\n", "Trainer::save_vit", "reject sel");
    return;
  }
  if (core == nullptr || core->res_bounds.size() < 2) return;
  const int32_t count = core->res_words.size();
  // Clamping in this order gives 0 <= first <= last <= count, which keeps the loops inside
  // res_words.
  const int32_t first = std::clamp(core->res_bounds[0], 0, count);
  const int32_t last = std::clamp(core->res_bounds[1], first, count);
  if (last == first) return;

  BsfCloud* c = cloud();
  PhoneTranslatorView* translator = c != nullptr ? c->getBsfTrans() : nullptr;
  int left = 0, right = 0;
  if (translator != nullptr) translator->ContextBounds(left, right);
  left = std::clamp(left, 0, 64);
  right = std::clamp(right, 0, 64);
  // Position of the word's first phone; the phones before it are context.
  const int base = std::max(left, 1) - 1;

  // Each word's phone string: a count c, then c phone ids.
  std::vector<std::vector<int16_t>> strings;
  std::size_t longest = 0;
  for (int32_t i = first; i < last; ++i) {
    std::vector<int16_t> phones_of;
    const long id = core->container().lexeme2baseformid(core->res_words[i].word_id);
    const uint8_t* p =
        c != nullptr && id >= 0 && id <= INT32_MAX ? c->PPhones(static_cast<int>(id)) : nullptr;
    if (p != nullptr) phones_of.assign(p + 1, p + 1 + p[0]);
    longest = std::max(longest, phones_of.size());
    strings.push_back(std::move(phones_of));
  }
  // Holds the longest string with room before and after it, so one buffer does for each word in
  // turn.
  std::vector<int16_t> buffer(static_cast<std::size_t>(base + 1 + right) + longest + 1);
  const int per_phone = translator != nullptr ? std::max(1, translator->MaxAlloarcsPerPhone()) : 1;
  std::vector<int16_t> out(longest * static_cast<std::size_t>(per_phone) + 1);
  labelBuffer* buf = labels();

  for (int32_t i = first; i < last; ++i) {
    const auto& r = core->res_words[i];
    const std::vector<int16_t>& own = strings[static_cast<std::size_t>(i - first)];
    // Zeros clear what a longer word left behind; the places after the word's own phones stay 0,
    // as the following word is not copied in.
    std::fill(buffer.begin(), buffer.end(), 0);
    std::copy(own.begin(), own.end(), buffer.begin() + base);
    if (i > first) {
      const std::vector<int16_t>& prev = strings[static_cast<std::size_t>(i - first - 1)];
      int at = base - 1;
      for (auto p = prev.rbegin(); p != prev.rend() && at >= 0; ++p, --at) buffer[at] = *p;
    }
    int k = 0;
    // A string needs its count and at least one phone; without them k stays 0 and the word gets an
    // empty run.
    if (translator != nullptr && own.size() >= 2)
      k = std::max(0, translator->Phones2Alloarcs(static_cast<int>(own.size()) - 1,
                                                  buffer.data() + base + 1, out.data()));

    WordRecord w{};
    w.baseform = -1;
    w.confidence = Truncated(r.score);
    w.startTime = r.start;
    w.endTime = r.end;
    w.flags = SilenceSpelling(r.spelling) ? static_cast<int32_t>(kSilenceWord) : 0;
    if (buf != nullptr) {
      int* starts = nullptr;
      int* ends = nullptr;
      int segments = 0, longest_burst = 0, index = 0;
      const int rc =
          buf->collapseSilence(r.start, r.end, &starts, &ends, &segments, &longest_burst, &index);
      // The times are replaced only by a segment the returned index really names; otherwise those
      // of the result stand.
      if (rc != labelBuffer::kNoSegments && segments > 0 && index >= 0 && index < segments) {
        w.startTime = starts[index];
        w.endTime = ends[index];
      }
      // Both arrays belong to this loop and are freed before the continue, so a dropped word does
      // not leak them.
      delete[] starts;
      delete[] ends;
      // The frames are no longer held.
      if (rc == labelBuffer::kNoSegments) continue;
    }
    AppendWord(w, out.data(), k, translator);
    phraseWords += 1;
    nonSilence = 1;
    endSilNum = 0;
  }
  SyncHandOff();
}

void Trainer::newPhrase() {
  // Read before the indexes are reset and the records cleared, since afterwards the phrase's last
  // word can no longer be found.
  if (endBsfIndex >= 0 && endBsfIndex < baseforms.size())
    lastEndTime = baseforms[endBsfIndex].endTime;
  startBsfIndex = -1;
  endBsfIndex = -1;
  startSilNum = 0;
  endSilNum = 0;
  nonSilence = 0;
  phraseWords = 0;
  dataValid = 1;
  // The flag lasts for one call: after a cut the records stay because the next phrase's words are
  // among them, and the following newPhrase clears them again.
  if (keepBaseforms != 0) {
    keepBaseforms = 0;
  } else {
    baseforms.clear();
    alloarcs.clear();
  }
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::newPhrase:", "lastEndTime",
            lastEndTime);
  SyncHandOff();
}

}  // namespace adapt

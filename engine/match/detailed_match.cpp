/*
 * Manages the queue of candidates for the detailed match and the window of labels they are scored
 * against. Each submit call appends a stem entry; baseforms and add-words are first rendered into
 * alloarcs in the shared store, while a mumble points straight at a result record. getLabels
 * fetches the window from the session's buffer into static members. dmState is 0 after
 * construction or a reset, 1 after submitAddword and 2 after submitMumble. resetMatch empties the
 * queue, and abortMatch also deletes the selections still waiting in it.
 */
#include "match/detailed_match.h"

#include <algorithm>
#include <climits>

#include "foundation/growable_area.h"
#include "foundation/growable_array.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "frontend/label_buffer.h"
#include "match/baseform_view.h"
#include "match/detailed_match_store.h"
#include "match/phone_translator_view.h"
#include "server/search_hooks.h"
#include "server/search_records.h"
#include "server/session.h"

dmResStruct detailedMatch::res[kMaxRecords] = {};
dmResStruct detailedMatch::toastRes = {};
int32_t detailedMatch::dmState = 0;
int16_t detailedMatch::dictation = 0;
int16_t* detailedMatch::labels = nullptr;
int16_t detailedMatch::fen_vec_len = 0;
int32_t detailedMatch::labelStatus = 0;
float detailedMatch::MATCH_NORMALIZATION = 0.0f;
int32_t detailedMatch::labelsPerFrame = 0;

namespace dm_store {

Store& Get() {
  // A local static is built on first use, so the store does not depend on the initialization order
  // of other files.
  static Store store;
  return store;
}

}  // namespace dm_store

namespace {

constexpr int kAddwordSlots = 200;
constexpr int kAddwordLead = 5;  // four zeros and the boundary phone

labelBuffer* SessionLabels() {
  Session* s = sessionState();
  return s != nullptr ? static_cast<labelBuffer*>(s->getlabelBuf()) : nullptr;
}

}  // namespace

int detailedMatch::QueueLength() { return dm_store::Get().stem.size(); }
dmResultsStem* detailedMatch::Queue() { return dm_store::Get().stem.data(); }
int detailedMatch::PastStem() { return dm_store::Get().pastStemx; }
int detailedMatch::StartStem() { return dm_store::Get().strtStemx; }

// silenceArcsPtr skips the count word of silenceSeq_, so the silence sequence can be read like any
// other, with its count at alloarcs[-1].
detailedMatch::detailedMatch(Resolve* resolve, PhoneTranslatorView* trans)
    : bsfTrans(trans), silenceArcsPtr(silenceSeq_ + 1) {
  dmState = 0;
  int left = 0;
  int right = 0;
  if (bsfTrans != nullptr) bsfTrans->ContextBounds(left, right);
  leftContext = left;
  rightContext = right;
  maxArcs = static_cast<int16_t>(3 * (left + right) + 512);
  if (bsfTrans != nullptr) {
    // Context slots around the single silence phone: boundary phone on the
    // left, nothing on the right.
    const int lead = std::max(left, 1);
    int16_t phones[64] = {};
    int16_t out[64] = {};
    const int n = lead + 1 + right;
    // Both work arrays hold 64 entries. If the context or the rendering could exceed that, silence
    // is not rendered and silenceLen stays 0.
    if (n <= 64 && bsfTrans->MaxAlloarcsPerPhone() <= 64) {
      phones[lead - 1] = bsfTrans->boundary_phone;
      phones[lead] = bsfTrans->silence_phone;
      const int got = bsfTrans->Phones2Alloarcs(1, phones + lead, out);
      // silenceArcs has room for four arcs, and a negative result becomes an empty sequence.
      silenceLen = static_cast<int16_t>(std::clamp(got, 0, 4));
      for (int k = 0; k < silenceLen; ++k) silenceArcs[k] = silenceSeq_[k + 1] = out[k];
      silenceSeq_[0] = silenceLen;
      if (got != 3) KEL_TRACE(Logfile::ENG, 1, "DM: silence machine is %d long!\n", got);
    }
    for (int k = 0; k < silenceLen; ++k)
      silenceArcClasses[k] = static_cast<uint8_t>(bsfTrans->ArcofAlloarc(silenceArcs[k]) & 0xff);
  }
  // Without a resolver the fields keep their initial values from the class, which are the same
  // numbers as the ones passed here.
  if (resolve != nullptr) {
    resolve->Parameter("DM_Fudge_Trans", fudgeTrans, 0.0, -1.7976931348623157e308,
                       1.7976931348623157e308);
    int value = 0;
    resolve->Parameter("DM_Fes_Low_Limit", value, 10, -INT_MAX, INT_MAX);
    fesLowLimit = value;
    resolve->Parameter("DM_Fes_Limit", value, 300, -INT_MAX, INT_MAX);
    fesLimit = value;
    resolve->Parameter("DM_Implicit_XX", value, 1, -INT_MAX, INT_MAX);
    implicitXX = value;
  }
  toastRes = dmResStruct{};
  toastRes.status = dmResStruct::FAILED;
}

detailedMatch::~detailedMatch() = default;

int detailedMatch::Room(int phones) const {
  // The renderer is not told the room it has: reserve for the longest
  // phone string with its context, whatever maxArcs says.
  const int per = bsfTrans != nullptr ? std::max(bsfTrans->MaxAlloarcsPerPhone(), 1) : 3;
  // The last slot is for the count word. With 3 alloarcs per phone, contexts of 4 and 4 and 255
  // phones, 263 * 3 = 789 exceeds maxArcs (536), so 790 slots are reserved.
  return std::max(static_cast<int>(maxArcs), (phones + leftContext + rightContext) * per) + 1;
}

int detailedMatch::QueueBaseform(sel* s, int id, int liaison, BaseformView* cloud) {
  dm_store::Store& st = dm_store::Get();
  // Worst case first; only the count word and the alloarcs are kept.
  constexpr int kLongestBaseform = 255;  // a length byte's worth of phones
  const int room = Room(kLongestBaseform);
  int16_t* slot = st.Reserve(room);
  int count = 0;
  // INT_MAX marks a selection without a baseform: nothing is rendered, but an entry with count 0
  // is still queued.
  if (id != INT_MAX && cloud != nullptr)
    count = cloud->Copy_Baseform(id, slot + 1, BaseformView::kAlloarcs, liaison);
  // A negative result, such as -1 without a translator, becomes 0. The upper bound keeps the count
  // inside the reservation and the 16-bit count word.
  count = std::clamp(count, 0, std::min(room - 1, 32767));
  slot[0] = static_cast<int16_t>(count);
  dmResultsStem e{};
  e.selection = s;
  e.alloarcs = slot + 1;
  st.stem.append(e);
  st.Commit(count + 1);
  return count;
}

int detailedMatch::submitBaseform(sel* s, int liaison, BaseformView* cloud) {
  // Taken before the entry is appended, so it is the position the new entry will have.
  const int index = QueueLength();
  TraceSubmitted(index, s, liaison);
  const int id = s != nullptr ? s->bsf : -1;
  const int count = QueueBaseform(s, id, liaison, cloud);
  // A selection without a baseform is expected to have no alloarcs, so it is not an error. For
  // other ids an empty rendering returns 1, yet the entry stays in the queue.
  if (id == INT_MAX) return 0;
  if (count < 1) {
    KEL_TRACE(Logfile::ENG, 1, "DM.submitBaseform: Error: found %d alloarcs for bsf %d\n", count, id);
    return 1;
  }
  return 0;
}

int detailedMatch::submitArray(int n, const int* ids, BaseformView* cloud) {
  int result = 0;
  for (int i = 0; i < n; ++i) {
    // A failing id does not stop the loop. Each id gets an entry, so queue order follows the
    // array, and the result only tells that at least one failed.
    const int count = QueueBaseform(nullptr, ids[i], 0, cloud);
    if (count < 1) {
      KEL_TRACE(Logfile::ENG, 1, "DM.submitArray: Error: found %d alloarcs for bsf[%d] %d\n", count, i,
                ids[i]);
      result = 1;
    }
  }
  return result;
}

int detailedMatch::submitAddword(int n, int16_t** phones, int start, int frames) {
  dm_store::Store& st = dm_store::Get();
  for (int i = 0; i < n; ++i) {
    const int16_t* p = phones[i];
    // The phone string ends at its first zero. At most 190 phones are taken, so after the 5
    // leading slots at least 5 zeros remain behind them in work; a longer string is cut.
    int len = 0;
    while (p[len] != 0 && len < kAddwordSlots - kAddwordLead - 5) ++len;
    if (LoggerP->Enabled(Logfile::AW, 2) && LoggerP->Enabled(Logfile::DM, 1)) {
      KEL_TRACE(Logfile::AW, 2, "Phonetic baseform %4d: ", i);
      for (int k = 0; k < len; ++k) {
        const char* name = bsfTrans != nullptr ? bsfTrans->PhoneName(p[k]) : nullptr;
        KEL_TRACE(Logfile::AW, 2, "%s ", name != nullptr ? name : "?");
      }
      KEL_TRACE(Logfile::AW, 2, "\n");
    }
    int16_t work[kAddwordSlots] = {};
    // The boundary phone goes in slot 4, directly before the first phone in slot 5, as its left
    // neighbour.
    work[kAddwordLead - 1] = bsfTrans != nullptr ? bsfTrans->boundary_phone : 0;
    for (int k = 0; k < len; ++k) work[kAddwordLead + k] = p[k];
    const int room = Room(len);
    int16_t* slot = st.Reserve(room);
    int count = 0;
    // An empty string or no translator leaves the count at 0, and the entry is queued all the
    // same.
    if (bsfTrans != nullptr && len > 0) count = bsfTrans->Phones2Alloarcs(len, work + kAddwordLead, slot + 1);
    count = std::clamp(count, 0, room - 1);
    slot[0] = static_cast<int16_t>(count);
    dmResultsStem e{};
    e.alloarcs = slot + 1;
    st.stem.append(e);
    st.Commit(count + 1);
  }
  ActiveSearchDecoder().SetAfterFirmup(true);
  st.pastStemx = 0;
  dmState = 1;
  // The same number serves as most, least and leastAtEnd; 1000 frames become 400. The result is
  // that of getLabels, so the entries stay queued even when the labels are not ready.
  const int f = std::min(frames, static_cast<int>(kMaxWindow));
  return getLabels(start, f, f, f);
}

void detailedMatch::submitMumble(sel* s) {
  // A second mumble is ignored until a reset, as it would overwrite res[0] while the first entry
  // still points to it.
  if (dmState == 2) return;
  dm_store::Store& st = dm_store::Get();
  res[0] = dmResStruct{};
  res[0].alloarcs = silenceArcsPtr;
  res[0].arcs = silenceArcClasses;
  dmResultsStem e{};
  e.selection = s;
  // This entry uses the record side of the union from the start, unlike the other submissions,
  // which store alloarcs.
  e.res = &res[0];
  st.stem.append(e);
  dmState = 2;
}

int detailedMatch::getLabels(int start, int most, int least, int leastAtEnd, int /*ignored*/) {
  labelBuffer* buffer = SessionLabels();
  if (buffer == nullptr) return kNONE;
  int16_t* window = nullptr;
  int count = 0;
  const int rc = buffer->readLabels(most, least, leastAtEnd, start, &window, &count);
  // Only the two read outcomes go on. In the other cases the previous window, its length and its
  // status stay as they were.
  switch (rc) {
    case labelBuffer::kReleased:
      return kERR;
    case labelBuffer::kWait:
      return kNEED;
    case labelBuffer::kRead:
    case labelBuffer::kReadEnd:
      break;
    default:
      return kNONE;
  }
  labels = window;
  // A full window of 400 is what MAXLABELS() tests for.
  fen_vec_len = static_cast<int16_t>(std::min(count, static_cast<int>(kMaxWindow)));
  // A read that reached the end sets 1, which makes EOU() true.
  labelStatus = rc == labelBuffer::kReadEnd ? 1 : 0;
  labelsPerFrame = buffer->numRanks();
  TraceLabels(start);
  return kOK;
}

void detailedMatch::resetMatch() {
  dm_store::Store& st = dm_store::Get();
  dmState = 0;
  // This forgets the selections without deleting them; abortMatch deletes its share first. The
  // label window is not touched.
  st.stem.clear();
  st.ResetArea();
  st.strtStemx = 0;
  st.pastStemx = 0;
}

void detailedMatch::abortMatch() {
  dm_store::Store& st = dm_store::Get();
  if (st.stem.size() > 0) {
    // Deletion starts at strtStemx and leaves earlier entries alone. It has to precede resetMatch,
    // which clears both the queue and that index. Array and add-word entries have no selection and
    // are skipped.
    for (int i = st.strtStemx; i < st.stem.size(); ++i)
      if (st.stem[i].selection != nullptr) ActiveSearchDecoder().dc_delete(st.stem[i].selection);
  }
  resetMatch();
}

/*
 * Turns the Store's queue of baseforms into batches of match records and hands the scored entries
 * back to the caller. getResults is driven by dmState: 0 fetches labels and sorts the queue, 1
 * scores the next batch, 3 resumes a suspended one and 2 runs the mumble match. Entries from
 * strtStemx up to pastStemx form the current batch, and each reaches its record through res.
 * Sorting has to come first, because FormBatch finds duplicates and shared prefixes by comparing
 * neighbours alone.
 */
#include <algorithm>

#include "foundation/logfile.h"
#include "foundation/sort.h"
#include "match/detailed_match.h"
#include "match/detailed_match_store.h"
#include "match/phone_translator_view.h"
#include "server/search_records.h"

namespace {

// The length sits in the slot just before the first id, so the pointer must be the start of a list
// and not null.
int Count(const int16_t* a) { return a[-1]; }

// Queue order: alloarcs as signed values, then the shorter first, then the
// smaller path; identical and prefix-sharing baseforms end up adjacent.
struct StemOrder {
  static int Compare(const dmResultsStem& x, const dmResultsStem& y) {
    const int nx = Count(x.alloarcs);
    const int ny = Count(y.alloarcs);
    const int n = std::min(nx, ny);
    for (int k = 0; k < n; ++k)
      if (x.alloarcs[k] != y.alloarcs[k]) return x.alloarcs[k] < y.alloarcs[k] ? -1 : 1;
    // A baseform that is a prefix of another sorts ahead of it: 3 5 comes before 3 5 7, which can
    // then share two states with it.
    if (nx != ny) return nx < ny ? -1 : 1;
    if (x.selection != nullptr && y.selection != nullptr && x.selection->mark != y.selection->mark)
      return x.selection->mark < y.selection->mark ? -1 : 1;
    return 0;
  }
  static bool gt(const void*, const dmResultsStem& x, const dmResultsStem& y) { return Compare(x, y) > 0; }
};

int CommonPrefix(const int16_t* a, const int16_t* b) {
  const int n = std::min(Count(a), Count(b));
  int k = 0;
  while (k < n && a[k] == b[k]) ++k;
  return k;
}

bool Identical(const int16_t* a, const int16_t* b) {
  return Count(a) == Count(b) && CommonPrefix(a, b) == Count(a);
}

void StartRecord(dmResStruct& r, int16_t* alloarcs, int shared) {
  r = dmResStruct{};
  r.status = dmResStruct::ACTIVE;
  r.alloarcs = alloarcs;
  r.sharedPrefix = static_cast<int16_t>(shared);
}

}  // namespace

void detailedMatch::SortQueue() {
  dm_store::Store& st = dm_store::Get();
  Qsortd<StemOrder>(nullptr, st.stem.size(), st.stem.data());
}

int detailedMatch::FormBatch() {
  dm_store::Store& st = dm_store::Get();
  const int n = st.stem.size();
  st.strtStemx = st.pastStemx;
  int records = 0;
  int16_t* previous = nullptr;  // alloarcs of the entry before, in queue order
  int e = st.strtStemx;
  for (; e < n; ++e) {
    dmResultsStem& entry = st.stem[e];
    int16_t* arcs = entry.alloarcs;
    if (e == st.strtStemx) {
      StartRecord(res[0], arcs, 0);
      entry.res = &res[0];
      records = 1;
      previous = arcs;
      continue;
    }
    const dmResultsStem& before = st.stem[e - 1];
    // Tested before the kMaxRecords limit, so an entry equal to its neighbour still joins a full
    // batch: it needs no record of its own.
    if (entry.selection != nullptr && Identical(arcs, previous)) {
      sel* s = entry.selection;
      sel* p = before.selection;
      if (p != nullptr && p->word == s->word && p->voc == s->voc && p->mark == s->mark) {
        // Same word, vocabulary and path: the repeat is pointed at toastRes instead of a scored
        // record, and the neighbour's selection takes the larger fm.
        entry.res = &toastRes;
        p->fm = std::max(p->fm, s->fm);
      } else {
        // The same baseform for another word or path shares the newest record, which is the one
        // its neighbour was matched with.
        entry.res = &res[records - 1];
      }
      previous = arcs;
      continue;
    }
    // The entry at e is not consumed. pastStemx stops on it, and it opens the next batch with a
    // shared prefix of 0, since its neighbour's record is no longer in res.
    if (records == kMaxRecords) break;
    StartRecord(res[records], arcs, CommonPrefix(arcs, previous));
    entry.res = &res[records];
    ++records;
    previous = arcs;
  }
  st.pastStemx = e;
  st.totalInspected += records;
  st.totalRuns += 1;
  KEL_TRACE(Logfile::DM, 2, "DM: Iterations=%d  Runs=%d  Submitted=%d Inspected=%d\n", st.totalIterations,
            st.totalRuns, st.totalSubmitted, st.totalInspected);

  st.bsfArcArea.reset();
  const int fudgeArc = bsfTrans != nullptr ? bsfTrans->GetNumArcs() & 0xff : 0;
  for (int r = 0; r < records; ++r) {
    dmResStruct& rec = res[r];
    const int count = Count(rec.alloarcs);
    rec.arcs = st.bsfArcArea.take(count);
    for (int k = 0; k < count; ++k)
      rec.arcs[k] = static_cast<uint8_t>(bsfTrans != nullptr ? bsfTrans->ArcofAlloarc(rec.alloarcs[k]) & 0xff : 0);
    // The arc number one past the real arcs selects the fudge transition that BuildTables stores
    // in that slot. With implicitXX it goes on the last state before the three trailing ones:
    // index 3 when count is 7, otherwise index 6.
    if (fudgeTrans > 0.0 && count >= 4) rec.arcs[implicitXX != 0 ? count - 4 : count - 1] = static_cast<uint8_t>(fudgeArc);
    // Equal alloarcs can differ in arc where the fudge arc went: the engine
    // may copy scores only while both models agree.
    if (r > 0) {
      const uint8_t* before = res[r - 1].arcs;
      // With implicitXX, a 6-state record followed by a 9-state one sharing all 6 alloarcs has its
      // fudge arc at index 2, the longer one at index 5. The arcs then differ at 2, so the prefix
      // is cut from 6 to 2.
      for (int k = 0; k < rec.sharedPrefix; ++k) {
        if (rec.arcs[k] != before[k]) {
          rec.sharedPrefix = static_cast<int16_t>(k);
          break;
        }
      }
    }
  }
  return records;
}

int detailedMatch::getResults(bndy* b, dmResultsStem*& out, int dict) {
  dm_store::Store& st = dm_store::Get();
  dictation = static_cast<int16_t>(dict);
  switch (dmState) {
    case 2: {
      out = st.stem.data();
      int rc = getLabels(b->lb, kMaxWindow, 25, 1);
      if (rc < 0) return rc;
      rc = runMumbleMatch(b);
      if (rc < 0) return rc;
      if (LoggerP->Enabled(Logfile::DM, 2)) {
        KEL_TRACE(Logfile::DM, 2, "dm: Mumble results:\n");
        st.pastStemx = 1;
        dumpResults(0, b->mlb);
      }
      resetMatch();
      return 1;
    }
    case 3: {
      const int rc = continueMatch(b);
      if (rc < 0) return rc;
      out = st.stem.data() + st.strtStemx;
      // Set only after success, so a call that fails or runs out of labels again finds state 3 and
      // resumes the same batch.
      dmState = 1;
      if (LoggerP->Enabled(Logfile::DM, 2)) dumpResults(st.strtStemx, b->mlb);
      return st.pastStemx - st.strtStemx;
    }
    case 0: {
      const int count = b->count;
      const int rc = getLabels(b->lb, kMaxWindow, std::min(count + fesLowLimit, static_cast<int>(kMaxWindow)), count);
      if (rc != 0) return rc;
      SortQueue();
      st.totalSubmitted += st.stem.size();
      st.totalIterations += 1;
      st.pastStemx = 0;
      KEL_TRACE(Logfile::DM, 1, "DM: run match for %d baseforms. lb=%d mlb=%d\n", st.stem.size(), b->lb, b->mlb);
      // Must precede runMatch, which may itself move the state to 3 when the labels run out.
      dmState = 1;
      break;
    }
    default:
      break;
  }
  if (st.pastStemx >= st.stem.size()) {
    resetMatch();
    return 0;
  }
  const int records = FormBatch();
  out = st.stem.data() + st.strtStemx;
  const int rc = runMatch(b, records);
  if (rc < 0) return rc;
  if (LoggerP->Enabled(Logfile::DM, 2)) dumpResults(st.strtStemx, b->mlb);
  // Counts queue entries, not records; several entries may share one record.
  return st.pastStemx - st.strtStemx;
}

int detailedMatch::getSilence(bndy* b, dmResStruct*& out) {
  // Record 0 is also used by the batches, so the result of a batch held there is lost.
  res[0] = dmResStruct{};
  res[0].alloarcs = silenceArcsPtr;
  res[0].arcs = silenceArcClasses;
  out = &res[0];
  const int rc = getLabels(b->lb, kMaxWindow, b->count + 25, b->mlb - b->lb + 4);
  if (rc < 0) return rc;
  return runSilenceMatch(b);
}

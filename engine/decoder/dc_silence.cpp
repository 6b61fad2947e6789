/*
 * Matches silence forward from the boundary of the path's stack and turns the match result into
 * one of the four kSilence codes. The boundary is rewritten in place: a finished match copies its
 * end profile into it, while a silence still running collapses it to one frame. Traces come before
 * the writes, so they show the old range.
 */
#include "decoder/dc_silence.h"

#include <algorithm>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "server/search_records.h"
#include "server/session.h"

namespace {

// Frames kept before a silence range when the boundary jumps into it, so
// that the next word can still start in its lead-in.
constexpr int kLeadIn = 10;
// Frames past the end range after which the label buffer wakes the decoder.
constexpr int kAlarmMargin = 15;

// The range is inclusive: lb 100 with count 5 ends at frame 104.
int LastFrame(const bndy& b) { return b.lb + b.count - 1; }

}  // namespace

int dc_silence(pathx* px, int /*unused*/) {
  if (px == nullptr || px->stk == nullptr) return kSilenceFailed;
  bndy& b = px->stk->bndy;
  Session* session = sessionState();
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;

  dmResStruct* r = nullptr;
  const int rc = dm != nullptr ? dm->getSilence(&b, r) : detailedMatch::kERR;
  if (rc == detailedMatch::kNEED) return kSilenceWait;
  if (rc == detailedMatch::kNONE) {
    KEL_TRACE(Logfile::SRCH, 1, "Hit end of utterance when matching silence from %d %d %d\n", b.lb, b.mlb,
              LastFrame(b));
    return kSilenceEnd;
  }
  if (rc != detailedMatch::kOK || r == nullptr) {
    LogMessage(KDZAE0406W, "dc_silence::dc_silence",
               "Failed detailed match for silence at (%d %d %d) with return code %d.", b.lb, b.mlb, LastFrame(b),
               rc);
    return kSilenceFailed;
  }

  // For any other status the boundary keeps its frames; only its silence flag is cleared.
  if (r->status != dmResStruct::DONE && r->status != dmResStruct::SILENCE) {
    KEL_TRACE(Logfile::SRCH, 1, "Result code %d waiting for silence match at %d\n", r->status, b.lb);
    b.silence = 0;
    return kSilenceMoved;
  }

  b.silence = r->status == dmResStruct::SILENCE ? 1 : 0;
  const bool eou = detailedMatch::EOU() != 0;
  KEL_TRACE(Logfile::SRCH, 1, "Matched silence %6.2f from %d %d %d to %d %d %d %s%s\n", r->score / 256.0, b.lb,
            b.mlb, LastFrame(b), r->firstEnd, r->bestEnd, r->firstEnd + r->profileLen - 1,
            b.silence != 0 ? "(in silence)" : "", eou ? " (eou)" : "");
  if (eou && b.silence != 0) return kSilenceEnd;
  // A best end at or before the current mlb is no progress, so the old scores and frames stay.
  if (r->bestEnd <= b.mlb) {
    b.silence = 0;
    return kSilenceMoved;
  }

  if (r->status == dmResStruct::DONE) {
    // The clamp keeps the copy inside b.score and the range at one frame at least; a profileLen of
    // 0 yields a single score of 0.
    const int count = std::clamp(static_cast<int>(r->profileLen), 1, static_cast<int>(bndy::kMaxScores));
    b.count = static_cast<int16_t>(count);
    b.lb = r->firstEnd;
    b.mlb = r->bestEnd;
    for (int i = 0; i < count; ++i) b.score[i] = r->profile != nullptr && i < r->profileLen ? r->profile[i] : 0;
    return kSilenceMoved;
  }

  // Still in silence: a single frame stands for the whole range.
  int result = kSilenceMoved;
  // With firstEnd 200, an lb of 150 jumps to 190. From 190 on there is no jump: the boundary goes
  // just past bestEnd if MAXLABELS() holds, else it stays at lb and waits.
  int frame = b.lb;
  if (b.lb < r->firstEnd - kLeadIn) {
    frame = r->firstEnd - kLeadIn;
  } else if (detailedMatch::MAXLABELS()) {
    frame = r->bestEnd + 1;
  } else {
    // session cannot be null here, since without one there is no match to get this far. With
    // firstEnd 200 and profileLen 8 the alarm is set at 223.
    LabelBufferHead* head = session->getlabelBuf();
    if (head != nullptr) static_cast<labelBuffer*>(head)->setAlarm(r->firstEnd + r->profileLen + kAlarmMargin);
    result = kSilenceWait;
  }
  b.lb = b.mlb = frame;
  b.count = 1;
  b.score[0] = 0;
  KEL_TRACE(Logfile::SRCH, 1, " .. replaced by a delta pulse at %d\n", frame);
  return result;
}

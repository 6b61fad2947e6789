/*
 * Fetches the window of labels a match works on from the current session's label buffer into the
 * shared workspace. Run_Match and Init_Bsfgen check the boundary and work out how many frames they
 * need, then FetchLabels reads them and translates the buffer's answer into the class's result
 * codes. Run_Match also brings the tuning in line with the session's setting first.
 */
#include <algorithm>

#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "match/fm_class.h"
#include "server/session.h"

namespace {

// The session's speed/accuracy setting; 0 (unset) without a knob.
int SessionSetting() {
  Session* s = sessionState();
  SessionKnob* knob = s != nullptr ? s->getKnob() : nullptr;
  return knob != nullptr ? knob->Mode() : 0;
}

labelBuffer* ClassSessionLabels() {
  Session* s = sessionState();
  return s != nullptr ? static_cast<labelBuffer*>(s->getlabelBuf()) : nullptr;
}

bool CountInRange(const bndy* boundary) {
  return boundary->count >= 1 && boundary->count <= bndy::kMaxScores;
}

}  // namespace

int FM_Class::Run_Match(int count, int* /*vocabularies*/, bndy* boundary, int paced) {
  if (count <= 0) return kNoVocabulary;
  const int setting = SessionSetting();
  if (setting != applied_setting) twistKnob(setting);
  work_.start = boundary;
  if (!CountInRange(boundary)) return kBadBoundary;
  work_.paced_mode = paced;
  // Counts both ends. With lb 100, mlb 130 and max_extendable 100 this is 31, so 131 frames are
  // wanted; once speech has ended, 32 will do.
  const int upto_mlb = boundary->mlb - boundary->lb + 1;
  const int wanted = std::min(upto_mlb + (paced ? min_extendable : max_extendable), kMaxWindow);
  return FetchLabels(wanted, wanted, upto_mlb + 1);
}

int FM_Class::Init_Bsfgen(bndy* boundary, int frames) {
  work_.start = boundary;
  if (!CountInRange(boundary)) return kBadBoundary;
  frames = std::min(frames, kMaxWindow);
  // Most and fewest are equal, so the add-word builder gets its full window or no match, even at
  // the end of speech.
  const int rc = FetchLabels(frames, frames, frames);
  if (rc == kFetched) addword_active = 1;
  return rc;
}

int FM_Class::FetchLabels(int most, int fewest, int fewestAtEnd) {
  labelBuffer* buffer = ClassSessionLabels();
  // A session without a front end has no speech to match.
  if (buffer == nullptr) return kNoSpeech;
  int16_t* labels = nullptr;
  int count = 0;
  const int rc = buffer->readLabels(most, fewest, fewestAtEnd, work_.start->lb, &labels, &count);
  // Only the two read results go on to change the workspace; after any other, labels and numFrames
  // still describe the previous window.
  switch (rc) {
    case labelBuffer::kWait:
      return kWaitLabels;
    case labelBuffer::kNoLabels:
      return kNoSpeech;
    case labelBuffer::kReleased:
      return kReleased;
    case labelBuffer::kRead:
    case labelBuffer::kReadEnd:
      break;
    default:
      return kNoSpeech;
  }
  // Only the pointer is kept, so the window is usable no longer than the buffer keeps these
  // labels.
  work_.labels = labels;
  work_.numFrames = static_cast<int16_t>(count);
  if (LoggerP->Enabled(Logfile::FM, 3)) {
    // Positions 0, 1, count - 2 and count - 1 of the label array; a short
    // window shows 0 where it has nothing.
    const int held = count * buffer->numRanks();
    auto at = [&](int i) {
      return i >= 0 && i < held ? static_cast<unsigned>(labels[i] & 0xffff) : 0u;
    };
    KEL_TRACE(Logfile::FM, 3, "fm got %d labels at %d: %x %x .. %x %x (%smore)\n", count,
              work_.start->lb, at(0), at(1), at(count - 2), at(count - 1),
              rc == labelBuffer::kReadEnd ? "no" : "");
  }
  return kFetched;
}

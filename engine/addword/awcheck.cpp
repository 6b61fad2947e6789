// Whether a word's stored pronunciations already fit its recording.

#include <algorithm>
#include <cmath>
#include <vector>

#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"

namespace {

constexpr int kMaxChecked = 80;
// Stays as the best score when no result comes back, and compares as a very poor fit.
constexpr int kNoFit = -32000;

}  // namespace

// Matches the spelling's stored baseforms against the recording and compares the best score with a
// threshold. 1 means that the best is at or below it, 0 that it is above it or that the match
// failed; a failed load returns its own code.
int AWP_Class::Check_Pronunciation(const char* spelling, const char* audio, int frames, int start,
                                   BsfCloud* cloud) {
  if (spelling == nullptr) spelling = "";
  std::vector<int> ids;
  if (cloud != nullptr) {
    BsfCloudIterator it;
    // The first call starts the iterator with the spelling, and later calls pass null to go on
    // from there until a negative id.
    for (int id = cloud->Find_Baseform(it, spelling, 0, 0, 0, 0);
         id >= 0 && static_cast<int>(ids.size()) < kMaxChecked; id = cloud->Find_Baseform(it, nullptr, 0, 0, 0, 0))
      ids.push_back(id);
  }
  if (ids.empty()) KEL_TRACE(Logfile::AW, 1, "Check_Pronunciation : %s have no baseforms?\n", spelling);
  if (const int rc = LoadFenemes(audio, start, static_cast<short>(frames)); rc != kOk) return rc;
  labelBuffer* buffer = session != nullptr ? static_cast<labelBuffer*>(session->getlabelBuf()) : nullptr;
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  int rc = detailedMatch::kERR;
  int best = kNoFit;
  if (buffer != nullptr && dm != nullptr) {
    buffer->setPrivate(labels.get(), label_count, boundary->lb);
    rc = dm->submitArray(static_cast<int>(ids.size()), ids.data(), cloud);
    dmResultsStem* out = nullptr;
    rc = dm->getResults(boundary.get(), out, 1);
    for (int r = 0; out != nullptr && r < rc; ++r)
      if (out[r].res != nullptr) best = std::max<int>(best, out[r].res->score);
    dm->resetMatch();
    // The buffer lets go of the label rows before FreeLabels destroys them.
    buffer->clearPrivate();
  }
  FreeLabels();
  if (rc < 0) {
    KEL_TRACE(Logfile::AW, 1, "Check_Pronunciation : rc = %d!!!\n", rc);
    LogMessage(KDZAE0229W, "AWP_Class::Check_Pronunciation", "Failed detailed match.  Return code %d.", rc);
    return 0;
  }
  // Scores are in units of 1/256, so a dm_check_thresh of -2.5 becomes -640.
  const long threshold = std::lround(static_cast<double>(dm_check_thresh) * 256.0);
  KEL_TRACE(Logfile::AW, 1, "AWP::Check_Pronunciation %s -> %d", spelling, best);
  return best <= threshold ? 1 : 0;
}

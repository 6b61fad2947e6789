#include <algorithm>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "frontend/sig_pro.h"
#include "server/tag_map.h"
#include "vocab/bsi_direct.h"

namespace {

// Longest boundary the matches accept, in frames.
constexpr int kMaxWindow = 100;
// Penalty at both ends of the window: 10.0 in log10 units.
constexpr double kEndPenalty = 2560.0;

}  // namespace

int Create_Bndy(TagMap* map, const char* recording, int first, int last, int* start, short* endOffset,
                short* preSilence, AddwordBuilder* builder) {
  int s0 = 0, s1 = 0, s2 = 0, p = 0, e0 = 0, e1 = 0, e2 = 0;
  // A tag map from disk may hold any numbers: an unordered start group is
  // as unusable as a missing one.
  const bool found = map != nullptr && map->Get_Start(first, &s0, &s1, &s2) == 0 &&
                     map->Get_PreSilence(last, &p) == 0 && map->Get_End(last, &e0, &e1, &e2) == 0 &&
                     s0 <= s1 && s1 <= s2;
  if (!found || recording == nullptr || *recording == '\0') {
    LogMessage(KDZAE0064W, "BSI_Direct::Create_Bndy", "Specified tags (%d:%d) not found in tag file.", first,
               last);
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s (%d:%d) %s.\n", "BSI_Direct::Create_Bndy: Error!", "Specified tags",
              first, last, "not found in tag file");
    return 1;
  }

  // A wider window keeps the 100 frames around the most likely start.
  if (s2 - s0 + 1 > kMaxWindow) {
    int lo = std::max(s0, s1 - (kMaxWindow / 2 - 1));
    int hi = lo + kMaxWindow - 1;
    if (hi > s2) {
      hi = s2;
      lo = s2 - (kMaxWindow - 1);
    }
    s0 = lo;
    s2 = hi;
  }

  const int count = s2 - s0 + 1;
  std::vector<short> curve(static_cast<std::size_t>(count), 0);
  const int before = s1 - s0;
  const int after = s2 - s1;
  for (int k = 1; k <= before; ++k)
    curve[static_cast<std::size_t>(before - k)] = static_cast<short>(-static_cast<int>(k * (kEndPenalty / before)));
  for (int k = 1; k <= after; ++k)
    curve[static_cast<std::size_t>(before + k)] = static_cast<short>(-static_cast<int>(k * (kEndPenalty / after)));

  // The tag map counts the utterance's label frames; the recording leads
  // with copies of its first vector.
  const int lead = SigPro::kSavedLeadFrames;
  if (builder != nullptr) builder->Set_Boundary(s0 + lead, s1 + lead, static_cast<short>(count), curve.data());
  if (start != nullptr) *start = s0 + lead;
  if (endOffset != nullptr) *endOffset = static_cast<short>(e1 - s0);
  if (preSilence != nullptr) *preSilence = static_cast<short>(p - s0);
  return 0;
}

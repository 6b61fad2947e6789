#include "addword/acadwo.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/logfile.h"
#include "vocab/bsf_trans.h"

int Acadwo::SilenceArcs(BsfTrans& translator, bool boundary_left, int32_t& first, int32_t& third) {
  const int16_t silence = translator.ddollar_phone;
  const int16_t boundary = translator.boundary_phone;
  const int32_t phones = translator.GetPhoneNum();
  // A model without these special phones has no silence arcs to start and
  // end in; the first arc then stands for both.
  if (silence < 0 || silence >= phones || boundary < 0 || boundary >= phones) return 0;
  int left = 0, right = 0;
  translator.ContextBounds(left, right);
  left = std::max(left, 0);
  right = std::max(right, 0);
  std::vector<int16_t> context(static_cast<std::size_t>(left + 1 + right), silence);
  for (int i = 0; i < left; ++i)
    if (boundary_left) context[static_cast<std::size_t>(i)] = boundary;
  for (int i = 0; i < right; ++i)
    if (!boundary_left) context[static_cast<std::size_t>(left + 1 + i)] = boundary;
  std::vector<int16_t> alloarcs(
      static_cast<std::size_t>(std::max(translator.MaxAlloarcsPerPhone(), 3)) + 3, 0);
  const int n = translator.Phones2Alloarcs(1, context.data() + left, alloarcs.data());
  const int32_t alloarcs_total = translator.GetNumAlloarcs();
  auto arc_of = [&](int i) -> int32_t {
    const int16_t l = alloarcs[static_cast<std::size_t>(i)];
    return l >= 0 && l < alloarcs_total ? translator.ArcofAlloarc(l) : 0;
  };
  if (n >= 1) first = arc_of(0);
  if (n >= 3) third = arc_of(2);
  return std::max(n, 0);
}

int Acadwo::Init(BsfTrans* translator, const int32_t* transition_scores, float threshold,
                 float tail, int max_list) {
  arc_count = translator != nullptr ? translator->GetNumArcs() : 0;
  const double scaled = std::trunc(-256.0 * static_cast<double>(threshold));
  beam = std::isfinite(scaled)
             ? static_cast<int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0))
             : 0;
  tail_scale = tail;
  max_dm_list = std::min(max_list, kMaxDmList);
  transitions = transition_scores;
  start_arc = end_arc = 0;
  if (translator == nullptr) return 0;
  int32_t unused = 0;
  const int start_count = SilenceArcs(*translator, true, start_arc, unused);
  if (start_count != 3)
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s %d\n", "Acadwo::Init", "Silence length is",
              start_count);
  const int end_count = SilenceArcs(*translator, false, unused, end_arc);
  if (end_count != 3)
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s %d\n", "Acadwo::Init", "Silence length is", end_count);
  return 0;
}

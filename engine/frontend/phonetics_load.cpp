/*
 * Reads the phone network's files, checks them against each other and sets up the search.
 * Init_Phonetics decodes everything into local vectors first and moves them into the object after
 * the last check, so a refusal leaves the object unchanged. The control file gives the counts that
 * the transition, probability and map files must match. The search is initialised from the stored
 * members, and enabled_ is set once the buffers are sized.
 */
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/resolve.h"
#include "frontend/phonetics.h"
#include "frontend/rlabel_le.h"

namespace {

// The 32-bit items of the file a tag names, decoded from little-endian
// (package entries used in place need not be aligned). The item count;
// 0 for an absent tag, -1 when the file does not load.
int LoadItems(Resolve& resolve, const char* tag, bool optional, std::vector<uint32_t>* items) {
  const void* buffer = nullptr;
  int count = 0;
  const char* path = resolve.File(tag, 4, buffer, count, optional);
  if (path == nullptr || count <= 0) {
    resolve.Delete(buffer, nullptr);
    // A path with no items gives its count back, so callers see one set of codes; the buffer has
    // been released on this way out as well.
    return path == nullptr ? (count < 0 ? -1 : 0) : count;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  items->resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) (*items)[i] = rlabel::LoadLe32(bytes + 4 * std::size_t(i));
  resolve.Delete(buffer, nullptr);
  return count;
}

bool AllStates(const std::vector<int32_t>& states, int n) {
  for (int32_t s : states)
    if (s < 0 || s >= n) return false;
  return true;
}

}  // namespace

int Phonetics::Init_Phonetics(Resolve& resolve) {
  Morvind::Sequence(Trace, 3, "Phonetics Init_Phonetics");
  std::vector<uint32_t> control;
  // The control items are, in order: version, n, n transition counts, k1, k1 start states, k2, k2
  // final states, total. With n = 2, k1 = 1 and k2 = 1 the total is item 8, so 9 items are needed.
  // 64-bit positions keep sums of large counts from overflowing.
  const int64_t size = LoadItems(resolve, kControlTag, false, &control);
  if (size <= 0) return kNoControl;
  auto at = [&](int64_t i) { return static_cast<int32_t>(control[static_cast<std::size_t>(i)]); };
  if (at(0) != kControlVersion) return kBadVersion;
  if (size < 2) return kShortForStates;
  const int64_t n = at(1);
  // Positions below are computed from counts: refuse those that cannot be
  // counts before using them.
  if (n < 1) return kNetworkInconsistent;
  // Each size test precedes the read it covers, because at does not check its index.
  if (size < n + 2) return kShortForTransitionCounts;
  if (size < n + 3) return kShortForStartCount;
  const int64_t k1 = at(n + 2);
  if (k1 < 1) return kNetworkInconsistent;
  if (size < n + 3 + k1) return kShortForStartStates;
  if (size < n + 4 + k1) return kShortForFinalCount;
  const int64_t k2 = at(n + 3 + k1);
  if (k2 < 0) return kNetworkInconsistent;
  if (size < n + 4 + k1 + k2) return kShortForFinalStates;
  if (size < n + 5 + k1 + k2) return kShortForTransitionTotal;
  const int64_t total = at(n + 4 + k1 + k2);

  std::vector<uint32_t> targets;
  if (LoadItems(resolve, kTransitionsTag, false, &targets) != total) return kTransitionsNotTotal;
  std::vector<uint32_t> probabilities;
  if (LoadItems(resolve, kProbabilitiesTag, false, &probabilities) != total)
    return kProbabilitiesNotTotal;
  std::vector<uint32_t> map;
  // 0 means no map; a failed load gives -1, which cannot equal n + 1 and is refused.
  const int map_count = LoadItems(resolve, kMapTag, true, &map);
  if (map_count != 0 && map_count != n + 1) return kMapNotStatesPlusOne;

  std::vector<int32_t> counts(control.begin() + 2, control.begin() + 2 + n);
  std::vector<int32_t> starts(control.begin() + 3 + n, control.begin() + 3 + n + k1);
  std::vector<int32_t> finals(control.begin() + 4 + n + k1, control.begin() + 4 + n + k1 + k2);
  // Targets above INT32_MAX turn negative here and are then refused by AllStates.
  std::vector<int32_t> to(targets.begin(), targets.end());
  int64_t sum = 0;
  for (int32_t c : counts) {
    if (c < 0) return kNetworkInconsistent;
    sum += c;
  }
  // The sum also rejects a total of -1, which two failed loads would have matched above.
  if (sum != total || !AllStates(to, static_cast<int>(n)) || !AllStates(starts, static_cast<int>(n)) ||
      !AllStates(finals, static_cast<int>(n)))
    return kNetworkInconsistent;
  // Tested before the first member is written, so a second call leaves the working network in
  // place.
  if (search_.Initialised()) return kSearchInitialised;

  double threshold = kDefaultThreshold;
  int max_delay = kDefaultMaxDelay;
  resolve.Parameter(kThresholdKey, threshold, kDefaultThreshold, -DBL_MAX, DBL_MAX);
  resolve.Parameter(kMaxDelayKey, max_delay, kDefaultMaxDelay, 1, kMaxDelayLimit);

  n_ = static_cast<int32_t>(n);
  k1_ = static_cast<int32_t>(k1);
  k2_ = static_cast<int32_t>(k2);
  t_ = static_cast<int32_t>(total);
  transition_counts_ = std::move(counts);
  start_states_ = std::move(starts);
  final_states_ = std::move(finals);
  targets_ = std::move(to);
  probabilities_.resize(probabilities.size());
  for (std::size_t i = 0; i < probabilities.size(); ++i)
    probabilities_[i] = std::bit_cast<float>(probabilities[i]);
  map_.assign(map.begin(), map.end());
  threshold_ = threshold;
  threshold_linear_ = std::pow(10.0, -threshold);
  max_delay_ = max_delay;
  // The members are passed, not the locals they were moved from, so they must be filled before
  // this call.
  search_.Init(n_, transition_counts_.data(), targets_.data(), probabilities_.data(), max_delay_,
               threshold_linear_);
  observations_.assign(static_cast<std::size_t>(n_), 0.0);
  // Holds a full silence batch of max_delay_ entries; the Ship methods clamp their counts to this
  // size.
  ids_.assign(static_cast<std::size_t>(max_delay_) + 1, 0);
  scores_.assign(static_cast<std::size_t>(max_delay_) + 1, 0);
  zeros_.assign(static_cast<std::size_t>(max_delay_) + 1, 0);
  enabled_ = 1;
  start_needed_ = 1;
  restart_pending_ = 0;
  return kInitOk;
}

/*
 * Feeds label rows to the delayed-decision search and sends its decisions, or runs of silence, as
 * notifications. Process_Phonetics drives it all: new speech rows go through Observe and
 * ShipFrame, silence rows add to silence_run_, and each change between the two first flushes what
 * the other side still holds, so labels leave in time order. processed_ marks how many rows at the
 * front of the caller's block are done; Reset_Labels must be told when rows leave that block, or
 * rows would be skipped.
 */
#include "frontend/phonetics.h"

#include <algorithm>
#include <cmath>

#include "frontend/rank_probabilities.h"
#include "server/notify_groups.h"
#include "server/server_records.h"
#include "server/wsi_direct.h"

namespace {

constexpr int16_t kSilenceRow = -1;

bool PhoneticsWanted() { return wsi_notify.flags[kNotifyPhonetics - kNotifyAudioLevel] != 0; }

// trunc(10 log10(max(p, floor)) + 0.5) within 16 bits; a probability that
// is not a number counts as the floor.
int16_t TenthsOfDecibels(double p, double floor) {
  const double v = p > floor ? p : floor;
  if (!(v > 0.0)) return INT16_MIN;
  // For example p = 0.5 gives -3.01 + 0.5 = -2.51, stored as -2.
  const double db = 10.0 * std::log10(v) + 0.5;
  if (!(db < 32767.0)) return INT16_MAX;
  if (!(db > -32768.0)) return INT16_MIN;
  return static_cast<int16_t>(db);
}

}  // namespace

// A loaded map has one entry more than there are states, so PhoneId(n_) gives the silence id.
// Without a map the state number itself is the id.
int16_t Phonetics::PhoneId(int state) const {
  if (!map_.empty() && state >= 0 && state < static_cast<int>(map_.size()))
    return static_cast<int16_t>(map_[static_cast<std::size_t>(state)] & 0xffff);
  return static_cast<int16_t>(state);
}

void Phonetics::Reset_Labels(int handed_out, int kept) {
  // With 10 rows processed and 8 handed out, the first 2 of the remaining block are already done.
  processed_ = kept > 0 ? std::max(processed_ - std::max(handed_out, 0), 0) : 0;
  // The newest row stays when rows are kept: so does its silence count.
  if (kept <= 0) last_silence_count_ = 0;
}

void Phonetics::StartSearch() { search_.Start(k1_, start_states_.data()); }

void Phonetics::Ship_Phonetics(int n, const int32_t* states, const double* scores) {
  n = std::clamp(n, 0, static_cast<int>(ids_.size()));
  const double floor = Rank_Probabilities().FloorProbability();
  for (int i = 0; i < n; ++i) {
    ids_[i] = PhoneId(states[i]);
    scores_[i] = TenthsOfDecibels(scores[i], floor);
  }
  WSI_Dir.Phonetics(n, ids_.data(), scores_.data(), zeros_.data(), zeros_.data());
}

void Phonetics::Ship_Silence(int n) {
  n = std::clamp(n, 0, static_cast<int>(ids_.size()));
  std::fill_n(ids_.begin(), n, SilenceId());
  std::fill_n(scores_.begin(), n, int16_t{0});
  WSI_Dir.Phonetics(n, ids_.data(), scores_.data(), zeros_.data(), zeros_.data());
}

void Phonetics::ShipFinish() {
  const int32_t* states = nullptr;
  const double* scores = nullptr;
  const int n = search_.Finish(k2_, final_states_.data(), &states, &scores);
  if (n > 0) Ship_Phonetics(n, states, scores);
}

void Phonetics::ShipFrame() {
  const int32_t* states = nullptr;
  const double* scores = nullptr;
  const int n = search_.Frame(observations_.data(), &states, &scores);
  if (n > 0) Ship_Phonetics(n, states, scores);
}

bool Phonetics::Observe(const int16_t* row, int stride) {
  const RankProbabilities& tables = Rank_Probabilities();
  int count = 0;
  const float* probabilities = nullptr;
  if (tables.GetProbList(&count, &probabilities) != 0) return false;
  std::fill(observations_.begin(), observations_.end(),
            static_cast<double>(tables.FloorProbability()));
  // Entry 0 of a row is not a rank, hence stride - 1.
  const int ranks = std::min({tables.Ranks(), count, stride - 1});
  // Worse ranks first, so that a label repeated at a better rank keeps it.
  for (int r = ranks; r >= 1; --r) {
    const int state = row[r];
    if (state >= 0 && state < n_) observations_[state] = probabilities[r - 1];
  }
  return true;
}

void Phonetics::Process_Phonetics(const int16_t* labels, int frames, int stride, int frame_flag,
                                  int start, int end) {
  if (!enabled_) return;
  // start_needed_ is set by initialisation and by a shipped end, so a repeated start flag within
  // an utterance changes nothing.
  if (start && start_needed_) {
    processed_ = 0;
    searching_ = 0;
    last_silence_count_ = 0;
    silence_run_ = 0;
    start_needed_ = 0;
    StartSearch();
  }
  if (!PhoneticsWanted()) {
    restart_pending_ = 1;
    return;
  }
  if (!frame_flag) {
    if (end && !start_needed_ && searching_) {
      ShipFinish();
      Ship_Phonetics(0, nullptr, nullptr);
      start_needed_ = 1;
    }
    return;
  }
  if (labels == nullptr || stride < 2) frames = 0;
  frames = std::max(frames, 0);
  processed_ = std::clamp(processed_, 0, frames);
  const int16_t* newest = frames > 0 ? labels + static_cast<std::size_t>(frames - 1) * stride : nullptr;
  const bool silent = newest != nullptr && newest[0] == kSilenceRow;
  // Rows that arrived while nobody was registered are skipped, and the silence counted so far
  // becomes the baseline instead of being sent.
  if (restart_pending_) {
    processed_ = frames;
    searching_ = 0;
    silence_run_ = 0;
    last_silence_count_ = silent ? newest[1] : 0;
    StartSearch();
    restart_pending_ = 0;
    return;
  }
  if (!silent) {
    // Pending silence goes out ahead of the speech rows that followed it.
    if (silence_run_ > 0) {
      Ship_Silence(silence_run_);
      silence_run_ = 0;
    }
    last_silence_count_ = 0;
    for (int f = processed_; f < frames; ++f) {
      const int16_t* row = labels + static_cast<std::size_t>(f) * stride;
      // Rows of an earlier silence were counted as silence already.
      if (row[0] == kSilenceRow || !Observe(row, stride)) continue;
      ShipFrame();
    }
    processed_ = frames;
    searching_ = 1;
    return;
  }
  // The search decides with a delay, so its outstanding labels must be shipped before any silence;
  // it then starts afresh for the next speech.
  if (searching_) {
    ShipFinish();
    StartSearch();
    searching_ = 0;
  }
  // A count that went backwards (a new block's row) adds nothing.
  silence_run_ += std::max(newest[1] - last_silence_count_, 0);
  last_silence_count_ = newest[1];
  // With max_delay_ 30 a run of 70 sends two batches of 30 and keeps 10. max_delay_ must be at
  // least 1 or the loop would not end.
  while (silence_run_ >= max_delay_) {
    Ship_Silence(max_delay_);
    silence_run_ -= max_delay_;
  }
  processed_ = frames;
}

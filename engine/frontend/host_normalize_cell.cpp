// Cell normalisation: the first speech of an utterance waits until a cell
// of it has set the means, then everything is replayed with a constant
// delay.
#include <algorithm>
#include <cstring>

#include "foundation/logfile.h"
#include "frontend/host_normalize.h"
#include "frontend/sig_pro_host.h"

bool HostNormalizer::CellOn() const { return options_.cell_on != 0 && cell_mean_ != nullptr; }

int HostNormalizer::CellFrameCount() const { return cell_frames_; }

// Also true when cell normalisation is off, so a caller waiting for the phase to end is not held
// up.
bool HostNormalizer::CellPhaseEnded() const { return !CellOn() || phase_ != CellPhase::kInCell; }

bool HostNormalizer::CellWaitingForSpeech() const {
  return CellOn() && phase_ == CellPhase::kInCell && waiting_for_speech_;
}

// Must follow RestoreSessionMeans, because both working vectors start from the current means:
// cell_mean_ is updated frame by frame, while tc_mean_ keeps the starting point for
// Det_Time_Const_MNR. Zeroing the totals is enough to empty the rings.
void HostNormalizer::StartCellPhase() {
  if (!CellOn() || !means_) return;
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(dim_);
  std::memcpy(cell_mean_.get(), means_.get(), bytes);
  std::memcpy(tc_mean_.get(), means_.get(), bytes);
  cell_max_energy_ = options_.energy_floor;
  flags_written_ = flags_read_ = 0;
  ceps_written_ = ceps_read_ = 0;
  cell_ceps_first_ = 0;
  cell_frames_ = cell_speech_ = coasting_ = 0;
  waiting_for_speech_ = true;
  phase_ = CellPhase::kInCell;
}

float* HostNormalizer::Cell_Norm_Find_Cepstrum(int total) const {
  return cep_ring_.get() + static_cast<std::size_t>(Check_Wrap(total)) * dim_;
}

// Each frame stores a flag but only speech stores a cepstrum, so the two totals advance separately
// and must be read back in step with the flags. The caller must leave a free slot.
void HostNormalizer::Append(const float* cepstrum, int silence) {
  flag_ring_[Check_Wrap(flags_written_++)] = silence;
  if (!silence) {
    std::memcpy(Cell_Norm_Find_Cepstrum(ceps_written_++), cepstrum,
                sizeof(float) * static_cast<std::size_t>(dim_));
  }
}

bool HostNormalizer::TakeIntoCell(const float* cepstrum, int silence, int freeze) {
  if (flags_written_ == 0) {
    // Two leading copies of the first frame, as the delta stage's history
    // starts; the replay skips them.
    Append(cepstrum, silence);
    Append(cepstrum, silence);
    // Marking the copies as read leaves three flags written and one frame held once the first
    // frame itself is appended.
    flags_read_ = flags_written_;
    ceps_read_ = ceps_written_;
    cell_ceps_first_ = ceps_written_;
  }
  Append(cepstrum, silence);
  ++cell_frames_;
  // The two copies take slots as well, so a full ring ends the cell after 298 frames.
  bool end = flags_written_ >= kCellRing;
  if (silence) {
    // With the default coasting of 10, the twelfth silent frame in a row ends the cell.
    if (++coasting_ > options_.cell_coasting + 1) end = true;
    return end;
  }
  coasting_ = 0;
  // Frozen frames are held for replay but neither move the cell mean nor count toward its size.
  if (freeze) return end;
  const float e = cepstrum[dim_ - 1];
  cell_max_energy_ = std::max(cell_max_energy_, e);
  const float alpha =
      e * kEnergyScale <= silence_scaled_ ? options_.silence_alpha : options_.cell_alpha;
  float* m = cell_mean_.get();
  for (int i = 0; i < dim_ - 1; ++i) m[i] = alpha * m[i] + (1.0f - alpha) * cepstrum[i];
  if (++cell_speech_ >= cell_size_) end = true;
  return end;
}

void HostNormalizer::Det_Time_Const_MNR(float* m) {
  std::memcpy(m, tc_mean_.get(), sizeof(float) * static_cast<std::size_t>(dim_ - 1));
  // Needs cell_speech_ above zero, which Finalize_Cell checks. 150 speech frames give 1 - 1/150,
  // about 0.9933.
  const float alpha_n = 1.0f - 1.0f / static_cast<float>(cell_speech_);
  const int count = ceps_written_ - cell_ceps_first_;
  for (int k = 0; k < count; ++k) {
    // Later steps weigh more in a running mean, so going backwards favours the start of the cell.
    const int total = options_.reverse_adapt != 0 ? ceps_written_ - 1 - k : cell_ceps_first_ + k;
    const float* v = Cell_Norm_Find_Cepstrum(total);
    const float alpha =
        v[dim_ - 1] * kEnergyScale <= silence_scaled_ ? options_.silence_alpha : alpha_n;
    for (int i = 0; i < dim_ - 1; ++i) m[i] = alpha * m[i] + (1.0f - alpha) * v[i];
  }
}

void HostNormalizer::Finalize_Cell() {
  // A cell without counted speech leaves the means and the energy reference as they were.
  if (cell_speech_ <= 0) return;
  if (options_.cell_time_const == 0)
    std::memcpy(means_.get(), cell_mean_.get(), sizeof(float) * static_cast<std::size_t>(dim_ - 1));
  else
    Det_Time_Const_MNR(means_.get());
  energy_ref_ = std::max({options_.energy_floor, cell_max_energy_, saved_[dim_ - 1]});
  max_energy_ = energy_ref_;
  SetFloor();
  KEL_TRACE(Logfile::SIG, 1, "    Cell normalization max energy %4.2f, energy ref %4.2f\n",
            static_cast<double>(cell_max_energy_), static_cast<double>(energy_ref_));
  TraceMeans(means_.get());
}

// One entry leaves per call. While frames keep arriving one also enters, so the delay stays
// constant; calls without a frame drain the ring until the phase is done. The flag appended says
// that TakeIntoCell already stored this frame, which must not go in twice.
void HostNormalizer::Replay(float* cepstrum, int* silence, int* frame_ready, bool appended) {
  if (Held() == 0) {
    // Nothing held: an incoming frame goes on as it is.
    phase_ = CellPhase::kDone;
    return;
  }
  // The oldest entry leaves before the incoming one takes a slot, so a
  // full ring never overwrites what it still holds.
  const int flag = flag_ring_[Check_Wrap(flags_read_++)];
  if (!flag) {
    std::memcpy(cell_swap_.get(), Cell_Norm_Find_Cepstrum(ceps_read_++),
                sizeof(float) * static_cast<std::size_t>(dim_));
  }
  if (*frame_ready && !appended) Append(cepstrum, *silence);
  *silence = flag;
  // Silent entries have no stored cepstrum, so the buffer keeps what the caller passed in.
  if (!flag) std::memcpy(cepstrum, cell_swap_.get(), sizeof(float) * static_cast<std::size_t>(dim_));
  *frame_ready = 1;
  if (Held() == 0) phase_ = CellPhase::kDone;
}

// Passes leading silence through, holds frames back from the first speech until the cell ends,
// then sets the means and replays.
void HostNormalizer::Cell_Norm(float* cepstrum, int* silence, int* frame_ready, int first,
                               int last, int freeze) {
  if (!CellOn() || cepstrum == nullptr || silence == nullptr || frame_ready == nullptr) return;
  if (first) {
    RestoreSessionMeans();
    StartCellPhase();
  }
  if (phase_ == CellPhase::kDone) return;
  if (phase_ == CellPhase::kReplay) {
    Replay(cepstrum, silence, frame_ready, false);
    return;
  }
  bool appended = false;
  bool leading_silence = *frame_ready && waiting_for_speech_ && *silence;
  if (*frame_ready && !leading_silence) {
    waiting_for_speech_ = false;
    const bool end = TakeIntoCell(cepstrum, *silence, freeze);
    appended = true;
    if (!end && !last) {
      *frame_ready = 0;
      return;
    }
  } else if (!last) {
    // No frame, or silence ahead of the first speech: passes as it is.
    return;
  }
  // Reached when the cell is complete or the utterance ends early. The means must be set before
  // the first held frame is released, as later stages normalise it with them.
  Finalize_Cell();
  phase_ = CellPhase::kReplay;
  if (leading_silence) return;  // goes on as it is; nothing was held
  Replay(cepstrum, silence, frame_ready, appended);
}

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "frontend/host_frames.h"
#include "frontend/sig_pro_host.h"
#include "server/session.h"

namespace {
// Speech blocks the peak estimate must have followed before it sets the
// rise in a loud room: its memory's length at the default 0.9.
constexpr int kPeakBlocks = 10;
}  // namespace

void HostFrames::Init_Silence() {
  if (Resolve* r = host_.resolver()) {
    r->Parameter("SigPro_SilDet_First_Block", first_block, 30000, -INT_MAX, INT_MAX);
    r->Parameter("SigPro_SilDet_Threshold_Range", threshold_range, 130000.0, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_SilDet_Threshold_Memory", threshold_memory, 0.9, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_SilDet_Threshold_Machine_Init", machine_init, 0.3, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_SilDet_Threshold_A", threshold_a, 3.0, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_SilDet_Threshold_B", threshold_b, 1.3, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_SilDet_Threshold_C", threshold_c, 1.2, -DBL_MAX, DBL_MAX);
    r->Parameter("SigPro_SilDet_Icount", icount, 10, -INT_MAX, INT_MAX);
    r->Parameter("SigPro_SilDet_Bcount", bcount, 2, -INT_MAX, INT_MAX);
    r->Parameter("SigPro_SilDet_Ratio_Block_Span", span, 2, -INT_MAX, INT_MAX);
  }
  ResetThresholds();
}

void HostFrames::ResetThresholds() {
  ic = 0;
  bc = 0;
  factor_a = machine_init;
  threshold = threshold_a;
  map_p = static_cast<float>((1.0f - machine_init) / 30.0f);
  map_q = 1.0f - 50.0f * map_p;
  eref = first_block;
  es = first_block;
  ep = 20.0 * first_block;
  ratio_q = 20;
  peak_blocks = 0;
}

void HostFrames::UtteranceStartOfDetectors() {
  read_frame_ = 0;
  assigned_ = 0;
  frames_processed = 0;
  block_first_ = block_count_ = blocks_held_ = 0;
  delay_write_ = delay_read_ = delay_held_ = delay_release_ = hangover_ = 0;
  model_frames_ = 0;
  if (host_.settings.reset_at_utt_end != 0 || (pending_mode >= 0 && pending_mode < 3))
    ResetThresholds();
  in_silence = 1;
  std::fill(block_energies_.get(), block_energies_.get() + std::max(1, span), 0);
  energy_index_ = 0;
  if (host_.sildet_loaded) host_.sildet.reset((std::max(1, span) + 2) * host_.frames_per_block);
  if (pending_mode >= 0) {
    silence_mode = pending_mode;
    pending_mode = -1;
    if (host_.settings.energy_reference == 0) host_.ResolveEnergyMode();
  }
  start_pending_ = false;
}

int HostFrames::EffectiveMode() const {
  return start_pending_ && pending_mode >= 0 ? pending_mode : silence_mode;
}

void HostFrames::PushBlock(int decision, int frames) {
  // A silent block keeps its predecessor silent only when both are.
  if (block_count_ > 0 && decision == 0) {
    Block& previous = blocks_[(block_first_ + block_count_ - 1) % block_capacity_];
    previous.decision = 0;
  }
  if (block_count_ == block_capacity_) return;  // cannot happen: one frame leaves per frame in
  blocks_[(block_first_ + block_count_) % block_capacity_] = Block{decision, frames};
  ++block_count_;
}

void HostFrames::Process_Silence(const float** frame, int* silence, int* frame_ready,
                                 int* speech_seen, int first, int last, int* speech_start) {
  if (first && start_pending_) UtteranceStartOfDetectors();
  *frame = pcm_.get() + static_cast<std::size_t>(read_frame_) * host_.samples_per_frame;
  const int mode = silence_mode;
  if (mode == 3) return;

  if (mode == 0) {
    if (available_ > 0) {
      *frame = TakeFrame();
      *frame_ready = 1;
      *silence = 0;
      *speech_seen = 1;
    } else if (external_frame_) {
      *frame_ready = 1;
      *silence = 1;
      *speech_seen = 0;
    } else {
      *frame_ready = 0;
    }
    return;
  }

  const int fpb = std::max(1, host_.frames_per_block);
  const int blocks = std::max(1, span);
  if (available_ >= fpb) {
    int64_t energy = 0;
    for (int k = 0; k < fpb; ++k)
      energy += static_cast<int64_t>(sum_abs_[(assigned_ + k) % slots_]);
    // A short word whose onset falls across the block boundary rises only
    // part-way in each block: the block-long runs that start in the
    // previous block count as its rise, as far back as its frames of this
    // utterance are still in the slots (newer frames overwrite them).
    int64_t onset = energy;
    const int64_t back =
        std::min<int64_t>({fpb - 1, assigned_, int64_t{slots_} - (completed_ - assigned_)});
    for (int64_t k = 1, run = energy; k <= back; ++k) {
      run += static_cast<int64_t>(sum_abs_[(assigned_ - k) % slots_]) -
             static_cast<int64_t>(sum_abs_[(assigned_ + fpb - k) % slots_]);
      onset = std::max(onset, run);
    }
    energy = std::clamp<int64_t>(energy, 1, INT_MAX);
    onset = std::clamp<int64_t>(onset, 1, INT_MAX);
    const int decision = Detect_Silence(static_cast<int>(energy), static_cast<int>(onset));
    *speech_start = host_.CurrentOutputFrame();
    *speech_seen = (*speech_seen == 1 || decision == 0) ? 1 : 0;
    PushBlock(decision, fpb);
    assigned_ += fpb;
    available_ -= fpb;
    if (decision == 0)
      blocks_held_ = 0;
    else if (++blocks_held_ >= blocks)
      --blocks_held_;
  }
  if (last) {
    blocks_held_ = 0;
    if (available_ > 0) {
      const int decision =
          block_count_ > 0 ? blocks_[(block_first_ + block_count_ - 1) % block_capacity_].decision
                           : in_silence;
      PushBlock(decision, available_);
      assigned_ += available_;
      available_ = 0;
    }
  }

  if (block_count_ > blocks_held_) {
    Block& block = blocks_[block_first_];
    *silence = block.decision;
    *frame_ready = 1;
    *frame = pcm_.get() + static_cast<std::size_t>(read_frame_) * host_.samples_per_frame;
    if (++read_frame_ >= ring_frames_ - lookback_) read_frame_ = 0;
    if (--block.frames <= 0) {
      block_first_ = (block_first_ + 1) % block_capacity_;
      --block_count_;
    }
  } else if (external_frame_) {
    *frame_ready = 1;
    *silence = 1;
  } else {
    *frame_ready = 0;
  }
}

int HostFrames::Detect_Silence(int energy, int onset) {
  const int result = Test_Silence(energy, onset);
  if (result == 1 && first_block != 1) eref = energy;
  frames_processed += host_.frames_per_block;
  return result;
}

int HostFrames::Test_Silence(int energy, int onset) {
  const int blocks = std::max(1, span);
  const double e = energy;
  const double rise = std::max(e, static_cast<double>(onset));
  double r = block_energies_[energy_index_];
  if (r == 0) r = eref;
  const double m = threshold_memory;
  KEL_TRACE(Logfile::SIG, 3, "    %-24s %18s %8d %7s %5d\n", "Silence Detection",
            "sum:              ", energy, "frame: ", frames_processed);
  bool ended = false;
  const char* why = nullptr;
  if (in_silence) {
    es = m * es + (1 - m) * r;
    threshold = std::clamp<double>(threshold_a * factor_a * threshold_range / es, threshold_a,
                                   10.0 * threshold_a);
    // A loud room: the speech's blocks stand only a few times over the
    // background, so a fixed rise of threshold_a misses a weak word's onset
    // (the background follows a louder room, the rise did not). The rise
    // then asks for half-way in level from background to speech, once the
    // peak estimate is the speech's own rather than its starting guess. The
    // background is the louder of the smoothed one and the last block's, so
    // that it is the new room's from the first pause after a change.
    const double background = std::max(es, r);
    if (threshold <= threshold_a && peak_blocks >= kPeakBlocks && background > 0 && ep > 0)
      threshold =
          std::min<double>(threshold_a, std::max<double>(threshold_b, std::sqrt(ep / background)));
    KEL_TRACE(Logfile::SIG, 3, "    %-24s %18s %8d %7s %5d %8f\n", "Silence Detection",
              "Update threshold A: ", energy, "frame: ", frames_processed, threshold);
    if (rise / r > threshold) {
      if (e / r <= threshold)
        KEL_TRACE(Logfile::SIG, 3, "    %-24s %18s %8d %7s %5d\n", "Silence Detection",
                  "Onset across blocks:", onset, "frame: ", frames_processed);
      ratio_q = m * ratio_q + (1 - m) * std::clamp(ep / es, 20.0, 50.0);
      eb = r;
      ic = icount;
      bc = bcount;
      factor_a = ratio_q * map_p + map_q;
      in_silence = 0;
      const double msecs = host_.session() != nullptr ? host_.session()->getmsecs_per_frame() : 10;
      KEL_TRACE(Logfile::SIG, 3, "    Start of speech: %4d | %8f / %8f = %8f | %8f | %8f\n",
                static_cast<int>(frames_processed * msecs / 10.0), ep, es, ep / es, factor_a,
                threshold);
      KEL_TRACE(Logfile::ENG, 2, "    Start of speech 1: %4d\n",
                std::max(0, frames_processed - host_.frames_per_block));
    }
  } else {
    const double to_start = e < eb ? threshold_c : e / eb;
    if (to_start <= 2.0 * threshold_c)
      KEL_TRACE(Logfile::SIG, 3, "    %-24s %18s %8d %7s %5d\n", "Silence Detection",
                "End to skip: ", energy, "frame: ", frames_processed);
    if (to_start > threshold_c) {
      bc = bcount;
    } else if (--bc <= 0) {
      ended = true;
      why = "Start of silence B: ";
    }
    if (!ended) {
      const double change = std::max(e, r) / std::min(e, r);
      if (change >= threshold_b) {
        ep = (1 - m) * e + m * ep;
        if (peak_blocks < kPeakBlocks) ++peak_blocks;
        ic = icount;
      } else if (--ic <= 0) {
        ended = true;
        why = "Start of silence I: ";
      }
    }
    if (ended) {
      KEL_TRACE(Logfile::SIG, 3, "    %-24s %18s %8d %7s %5d\n", "Silence Detection", why, energy,
                "frame: ", frames_processed);
      KEL_TRACE(Logfile::ENG, 2, "    Stop  of speech 1: %4d\n", frames_processed);
      // With a silence model in mode 2 only the model ends speech.
      if (!(silence_mode == 2 && host_.sildet_loaded)) in_silence = 1;
      if (host_.sildet_loaded) host_.sildet.reset((blocks + 2) * host_.frames_per_block);
    }
  }
  block_energies_[energy_index_] = energy;
  energy_index_ = (energy_index_ + 1) % blocks;
  return in_silence;
}

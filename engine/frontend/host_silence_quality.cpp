/*
 * Marks audio frames as speech or silence through two detectors that share one silence flag.
 * Quality_Audio tracks energy and reports poor signal quality; Process_Silence3 holds decisions in
 * a ring so that frames just before and after speech also pass as speech. Process_Silence2 feeds
 * features to a loaded model and can only turn speech into silence. The Init methods come first,
 * since they set the levels, lead, lag and model that the others read.
 */
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "frontend/host_frames.h"
#include "frontend/sig_pro_host.h"
#include "server/wsi_direct.h"
#include "userdata/enrollid.h"

namespace {

// The enrollment's measured SNR and level ("<snr> <level>"); false when
// either does not read.
bool ReadSignalNoise(const char* user, const char* enrollment, int* snr, int* level) {
  if (user == nullptr || enrollment == nullptr || user[0] == '\0' || enrollment[0] == '\0')
    return false;
  Enrollid enrollid;
  const char* text = nullptr;
  if (enrollid.Query_SignalNoise(user, enrollment, &text) != 0 || text == nullptr) return false;
  if (std::strlen(text) >= 256) return false;
  // A text with just one number fails here although *snr has been written, so on false both
  // outputs must be ignored.
  return std::sscanf(text, "%d %d", snr, level) == 2;
}

}  // namespace

void HostFrames::Init_Quality_Audio(const char* user, const char* enrollment) {
  SilDet3& det = host_.sil_det3;
  Resolve empty("quality defaults", 1, 0);
  Resolve& r = host_.resolver() != nullptr ? *host_.resolver() : empty;
  det.ReadQualitySettings(r);
  prompt_playing_ = 0;

  double notify_threshold = det.snr_notify;
  double low_signal = det.signal_target - det.delta_low;
  double estimate_default = 25.0;
  int snr = 0;
  int level = 0;
  if (ReadSignalNoise(user, enrollment, &snr, &level)) {
    // The measured SNR can lower the threshold but not raise it: with snr_notify 12 and
    // snr_delta_notify 5, an SNR of 15 gives min(10, 12) = 10, and one of 30 gives 12. The level
    // is checked separately.
    if (snr > 0 && snr < det.scale_max - det.scale_min) {
      notify_threshold = std::min<double>(snr - det.snr_delta_notify, det.snr_notify);
      estimate_default = snr;
    }
    if (level > det.scale_min && level < det.scale_max) low_signal = level - det.delta_low;
  }
  KEL_TRACE(Logfile::ENG, 2, "    %-24s %14s %5.1f %14s %5.1f\n", "Quality Audio",
            "notify SNR: ", notify_threshold, "notify low: ", low_signal);
  det.ReadEstimateSettings(r, estimate_default);
  det.InitTracking(SilDet3::kDerive);
  // Deriving resets both levels; the enrollment's measurements win.
  det.low_signal_level = low_signal;
  det.snr_notify_threshold = notify_threshold;
  det.InitTracking(SilDet3::kRestart);
}

void HostFrames::Quality_Audio(int slot, int* silence, int frame_ready, int first, int last,
                               int freeze) {
  SilDet3& det = host_.sil_det3;
  if (first && start_pending_ && pending_mode == 3) det.InitTracking(SilDet3::kRestart);
  // Without a frame there is nothing to measure. The reset at the end of an utterance happens
  // here, not on a last pass that carries a frame.
  if (!frame_ready) {
    *silence = 0;
    if (last)
      det.InitTracking(host_.settings.reset_at_utt_end != 0 ? SilDet3::kRestart : SilDet3::kResume);
    return;
  }
  // A frame already marked silent stays out of the energy tracking.
  if (*silence) return;
  int silent = 0;
  det.TrackEnergy(sum_sq_[slot], &silent, zcross_[slot]);
  *silence = silent;
  const int note = det.GetNotifications(freeze);
  if (note != SilDet3::kQualityOk) {
    const int state = note == SilDet3::kQualityWeakAndNoisy ? 15
                      : note == SilDet3::kQualityTooLoud    ? 16
                                                            : 17;
    WSI_Dir.Speech_State(state, 0);
  }
  // In effective mode 0 the decision is dropped only now, so tracking and quality reports still
  // run.
  if (EffectiveMode() == 0) *silence = 0;
}

void HostFrames::Init_Silence3() {
  int lead_frames = 26;
  int lag_frames = 10;
  if (Resolve* r = host_.resolver()) {
    r->Parameter("SigPro_SilDet3_Lead_Frames", lead_frames, 26, -INT_MAX, INT_MAX);
    r->Parameter("SigPro_SilDet3_Lag_Frames", lag_frames, 10, -INT_MAX, INT_MAX);
  }
  // The spike length shifts frames from lag to lead: with the defaults 26 and 10 and a spike of 3,
  // lead is 29 and lag 7.
  const int spike = host_.sil_det3.spike_length;
  lead = std::max(0, lead_frames + spike);
  lag = std::max(0, lag_frames - spike);
}

void HostFrames::Process_Silence3(const float** frame, int* silence, int* frame_ready,
                                  int* speech_seen, int last, int* speech_start) {
  if (silence_mode != 3) return;
  if (*frame_ready && !external_frame_) {
    // From delay_read_ on, the ring holds delay_release_ decisions ready to leave, then
    // delay_held_ ones still waiting.
    delay_[delay_write_] = *silence;
    delay_write_ = (delay_write_ + 1) % delay_size_;
    ++delay_held_;
    *speech_start = host_.CurrentOutputFrame();
    if (*silence && *speech_seen != 1) *speech_start += lag + 1;
    *speech_seen = (*speech_seen == 1 || !*silence) ? 1 : 0;
    // With lead 2, the decisions 1 1 1 0 release the first as silence when the third arrives; the
    // 0 then turns the two waiting ones into speech and releases all three.
    if (!*silence) {
      // Speech takes the frames before it along as speech.
      for (int k = 0, at = (delay_read_ + delay_release_) % delay_size_; k < delay_held_; ++k) {
        delay_[at] = 0;
        at = (at + 1) % delay_size_;
      }
      delay_release_ += delay_held_;
      delay_held_ = 0;
    } else if (delay_held_ > lead) {
      ++delay_release_;
      --delay_held_;
    }
  }
  // No later speech can change the waiting decisions, so they leave as they stand.
  if (last) {
    delay_release_ += delay_held_;
    delay_held_ = 0;
  }
  // At most one decision leaves per call, together with one frame. Speech rearms the hangover:
  // with lag 2, the next two silent decisions still go out as speech, the third as silence.
  if (delay_release_ > 0) {
    const int decision = delay_[delay_read_];
    delay_read_ = (delay_read_ + 1) % delay_size_;
    --delay_release_;
    if (decision == 0) {
      hangover_ = lag;
      *silence = 0;
    } else {
      *silence = hangover_ < 1 ? 1 : 0;
      if (hangover_ > 0) --hangover_;
    }
    *frame_ready = 1;
    *frame = TakeFrame();
  } else if (external_frame_) {
    *frame_ready = 1;
    *silence = 1;
  } else {
    *frame_ready = 0;
  }
}

void HostFrames::Init_Silence2(const char* ref_path) {
  Sildet& det = host_.sildet;
  if (det.loaded) return;
  const char* path = nullptr;
  Resolve* r = host_.resolver();
  if (r != nullptr) path = r->FileQ(Sildet::kModelTag);
  if (path == nullptr) path = ref_path;
  // Opened only to learn whether the file can be read; on failure loaded stays unset, so a later
  // call tries again.
  std::FILE* probe = path != nullptr ? OpenStoredStream(path, StoredLinks::kFollow) : nullptr;
  if (probe == nullptr) {
    KEL_TRACE(Logfile::ENG, 2, "    Disabling silence detection 2.  Failed to open '%s'.\n",
              path != nullptr ? path : "");
    return;
  }
  std::fclose(probe);
  det.loaded = 1;
  if (r != nullptr) {
    det.ReadSettings(*r);
  } else {
    Resolve empty("silence model defaults", 1, 0);
    det.ReadSettings(empty);
  }
  det.ignore_energy_features = host_.pitch_slot >= 0 ? 1 : 0;
  det.init(path);
  host_.sildet_loaded = det.HasModel();
  det.reset((std::max(1, span) + 2) * host_.frames_per_block);
}

void HostFrames::Process_Silence2(const float* features, int* silence, int frame_ready) {
  Sildet& det = host_.sildet;
  if (silence_mode != 2 || !host_.sildet_loaded || !frame_ready || *silence) return;
  if (features == nullptr || host_.features.Length() < det.Dimension()) return;
  ++model_frames_;
  const int fpb = std::max(1, host_.frames_per_block);
  det.process(features, model_frames_ % fpb == 0 ? 1 : 0);
  if (det.went_silent) {
    KEL_TRACE(Logfile::ENG, 2, "    Stop  of speech 2: %4d\n", model_frames_);
    *silence = 1;
    // With span 3 and 4 frames per block this is (3 + 2) * 4 = 20, the same length Init_Silence2
    // sets.
    det.reset((std::max(1, span) + 2) * fpb);
    in_silence = 1;
  }
}

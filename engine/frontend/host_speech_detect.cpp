#include "frontend/host_speech_detect.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "frontend/sig_pro_host.h"
#include "server/server_records.h"
#include "server/wsi_direct.h"

namespace {

constexpr int kStartOfSpeech = 13;
constexpr int kEndOfSpeech = 14;
// speechStart once the front end has reported the detector's first speech.
constexpr int32_t kFirstSpeechReported = -2;
// The start of labeling asks for a cell initialisation at the first frame.
constexpr int kCellUtterance = 1;
// Restart of the decisions once the cell normaliser lets frames through.
constexpr int kCellRestart = 3;

}  // namespace

bool HostSpeechDetect::InUse() const {
  return host_ != nullptr && host_->speech_det != nullptr && host_->settings.speech_detection != 0;
}

int HostSpeechDetect::EnergyRingSlots() const {
  // The delay ring of the energy detector's decisions, as the frame loop
  // sized it.
  return std::max(1, host_->frames.lead + host_->frames.lag + 1);
}

void HostSpeechDetect::Init() {
  if (host_ == nullptr) return;
  SigPro_Host& h = *host_;
  // The labeler must never point at a detector that is gone.
  if (h.labeler) h.labeler->access2SpeechDet(nullptr);
  h.speech_det.reset();
  h.sil_det3.storage_enabled = 0;
  prompt_start = prompt_end = -1;
  first_start_reported = reinit_at_cell_end = feed = false;
  if (h.settings.speech_detection != 1) return;

  Resolve* resolve = h.resolver();
  if (resolve == nullptr || !h.labeler) {
    h.settings.speech_detection = 0;
    return;
  }
  auto det = std::make_unique<SpeechDet>();
  if (det->init_speechDetection(resolve, *h.labeler) != 0) {
    h.settings.speech_detection = 0;
    return;
  }
  const int ring = EnergyRingSlots();
  const int rows = kHistoryRows + ring + (h.norm.CellOn() ? kCellRows : 0);
  if (det->init_Storage(ring, rows, &h.sil_det3) != 0) {
    h.settings.speech_detection = 0;
    return;
  }
  copy_.assign(static_cast<std::size_t>(std::max(h.cep_dimension, h.n_channels)), 0.0f);
  h.labeler->access2SpeechDet(det->sink());
  det->active = 1;
  h.sil_det3.storage_enabled = 1;
  h.speech_det = std::move(det);
}

void HostSpeechDetect::StartUtterance() {
  first_start_reported = reinit_at_cell_end = feed = false;
  if (host_ == nullptr || !host_->speech_det) return;
  host_->speech_det->fsmOpen = 0;
  host_->speech_det->startPending = 1;
}

void HostSpeechDetect::PromptMarks(int frames_in_block) {
  if (!InUse() || frames_in_block < 0) return;
  if (prompt_start < 0 && prompt_end < 0) return;
  const int64_t from = host_->frame_time;
  const int64_t to = from + frames_in_block;
  auto within = [&](int mark) { return mark >= 0 && mark >= from && mark <= to; };
  if (within(prompt_start)) {
    host_->speech_det->PromptPlaying(1);
    prompt_start = -1;
  } else if (within(prompt_end)) {
    host_->speech_det->PromptPlaying(0);
    prompt_end = -1;
  }
}

int HostSpeechDetect::Process(const float* cepstrum, int silence, int frame_ready, int first,
                              int last) {
  if (!InUse()) return 0;
  SigPro_Host& h = *host_;
  SpeechDet& det = *h.speech_det;
  HostNormalizer& norm = h.norm;

  if (first != 0 && det.startPending != 0) {
    det.initialize_cell(kCellUtterance);
    h.features.EmptyBatch();
    // Precalculating the cell: the detector sees features before the cell
    // normaliser releases the frames, and restarts once it does.
    const bool precalc = norm.CellOn() && h.settings.precalc_cell_norm != 0;
    if (precalc) norm.StartCellPhase();
    reinit_at_cell_end = feed = precalc;
  }

  // Speech frames are counted by the detector as their evidence arrives;
  // silent ones the labeler never sees are counted here.
  if (frame_ready != 0 && silence != 0) {
    const bool in_cell = norm.CellOn() && !norm.CellPhaseEnded();
    if (!in_cell) {
      ++det.frameNum;
    } else if (norm.CellWaitingForSpeech()) {
      ++det.frameNum;
      ++det.passedFrames;
    }
  }

  if (frame_ready != 0) {
    const int mode = h.frames.silence_mode;
    if (mode == 3)
      h.sil_det3.storeMergeData(silence, h.analysis.Pitch_Value());
    else if (mode == 0 && silence == 0)
      h.sil_det3.storeMergeData(0, h.analysis.Pitch_Value());
  }

  if (feed && ((reinit_at_cell_end && norm.CellPhaseEnded()) ||
               det.speechStart == kFirstSpeechReported)) {
    feed = reinit_at_cell_end = false;
    h.features.RestartHistory();
    h.features.EmptyBatch();
    det.initialize_cell(kCellRestart);
  }

  if (feed && frame_ready != 0 && silence == 0 && cepstrum != nullptr)
    FeedFeature(cepstrum, first, last);

  return CheckForNotifications(det.findSpeech(nullptr, nullptr));
}

// The frame's features on a copy, labelled only for the evidence the
// labeler hands the detector. Frozen: the frame reaches the normaliser
// again when the cell releases it, and must move the means once.
void HostSpeechDetect::FeedFeature(const float* cepstrum, int first, int last) {
  SigPro_Host& h = *host_;
  const int n = std::min(h.cep_dimension, static_cast<int>(copy_.size()));
  if (n <= 0) return;
  std::copy(cepstrum, cepstrum + n, copy_.begin());
  int ready = 1;
  float energy = 0;
  const float* feature =
      h.features.Make_Feature(copy_.data(), &ready, first, last, 1, &energy, 0);
  if (ready != 0 && feature != nullptr) h.features.Compute_Ranks(feature, &ready, first, energy);
}

void HostSpeechDetect::Report(int state, int frame, const char* text) {
  WSI_Dir.Speech_State(state, static_cast<uint32_t>(std::max(frame, 0)));
  KEL_TRACE(Logfile::API, 2, "    %-24s %d\n", text, frame);
}

int HostSpeechDetect::CheckForNotifications(const int32_t* states) {
  if (host_ == nullptr || !host_->speech_det) return 0;
  SigPro_Host& h = *host_;
  SpeechDet& det = *h.speech_det;
  WsiParms& p = wsi_parms;

  if (states == nullptr) {
    KEL_TRACE(Logfile::API, 3, ">>> speechState NULL at frame_num=%d, spchDet->FrameNum=%d \n",
              h.frame_time, det.frameNum);
    const int64_t limit = int64_t{p.reco_time_limit} + kMaxAppendSilence;
    if (h.speech_state != 0 && h.frame_time >= limit) {
      KEL_TRACE(Logfile::AUD, 1,
                "CheckForNotifications: At frame %d exceeded  wsi_parms.reco_time_limit(%d)+ "
                "MAX_APPEND_SILENCE_TIMEOUT(%d) = %d \n",
                h.frame_time, p.reco_time_limit, kMaxAppendSilence, static_cast<int>(limit));
      KEL_TRACE(Logfile::AUD, 1, "CheckForNotifications: Audio maybe corrupted! \n");
      return kAudioCorrupted;
    }
  } else {
    KEL_TRACE(Logfile::API, 2, ">>> speechState at frame_time=%d,  spchDet->FrameNum=%d: %d %d %d %d\n",
              h.frame_time, det.frameNum, states[0], states[1], states[2], states[3]);
    if (det.speechStart == kFirstSpeechReported) {
      for (int i = 0; i < SpeechDet::kFrames; ++i) {
        if (states[i] == 1 && h.speech_state != 2) {
          h.speech_state = 2;
          p.end_of_speech_frame = INT32_MAX;
          if (!first_start_reported)
            Report(kStartOfSpeech, det.changeFrame, "SpeechDetect: Start of speech:");
        } else if (states[i] != 1 && h.speech_state == 2) {
          Report(kEndOfSpeech, det.changeFrame, "SpeechDetect: End of speech:");
          p.end_of_speech_frame = det.changeFrame;
          h.speech_state = 1;
          first_start_reported = false;
        }
      }
    }
    if (det.speechStart >= 0) {
      KEL_TRACE(Logfile::API, 2, ">>> first SOS at frame %d, transition at %d, sos %d\n",
                h.frame_time, det.changeFrame, det.speechStart);
      det.speechStart = kFirstSpeechReported;
      Report(kStartOfSpeech, det.changeFrame, "SpeechDetect: First start of speech:");
      h.speech_state = 2;
      first_start_reported = true;
    }
    for (int i = 0; i < SpeechDet::kFrames; ++i) {
      if (states[i] == 1 && h.frame_time >= p.reco_time_limit) {
        KEL_TRACE(Logfile::AUD, 1, "ProcessSpeechDetect: At frame %d exceeded reco-timeout of %d frames\n",
                  h.frame_time, p.recognition_timeout);
        return kRecognitionTimeout;
      }
    }
  }

  // Also without decisions: a detector that never sees speech evidence
  // still has to let the no-input time-out fire.
  if (h.speech_state == 0 && det.decidedFrame >= p.no_input_timeout_frame) {
    KEL_TRACE(Logfile::AUD, 1, "SpeechDetect: Exceeded no-input-timeout at frame %d, spchDet->frameNum=%d\n",
              h.frame_time, det.frameNum);
    return kNoInputTimeout;
  }
  return 0;
}

/*
 * Feeds stored cepstra or finished feature vectors through the same stages as live audio.
 * Load_Cepstra runs normalisation, features and labeling; Load_Features enters at labeling, and
 * Load_Features_Spdet adds speech decisions beside it. These three append to the host's output and
 * carry first_frame from call to call, so an utterance may arrive in pieces. Cep_To_Ranks instead
 * treats its input as one whole utterance and gives the rows to its caller, but it runs on the
 * same history and batch, so it must not be called in the middle of another utterance.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "frontend/decoder_hook.h"
#include "frontend/host_features.h"
#include "frontend/sig_pro_host.h"

namespace {

// A flush that keeps producing past this is a fault of a stage: stop.
constexpr int kMaxFlushPasses = 4096;

}  // namespace

float* HostFeatures::TakeCepstrum(const float* cepstrum) {
  const int n = std::min(host_.n_channels, capacity_);
  std::memcpy(work_.get(), cepstrum, sizeof(float) * static_cast<std::size_t>(std::max(n, 0)));
  // Zeroes the rest, so no values of an earlier frame remain behind a short cepstrum.
  std::fill(work_.get() + std::max(n, 0), work_.get() + capacity_, 0.0f);
  return work_.get();
}

void HostFeatures::DrainRows(int from, int16_t* labels, int capacity, int* rows) {
  HostOutput& out = host_.output;
  for (int r = from; r < out.ready; ++r) {
    // Rows that start with -1 are left out, as are rows beyond the caller's capacity.
    if (out.Row(r)[0] == -1 || *rows >= capacity) continue;
    std::memcpy(labels + static_cast<std::size_t>(*rows) * width_, out.Row(r),
                sizeof(int16_t) * static_cast<std::size_t>(width_));
    ++*rows;
  }
  // Rewinds the output to its earlier rows, whether or not the later ones were copied.
  out.ready = from;
}

void HostFeatures::FollowDecisions(const int32_t* decisions) {
  SpeechDet& det = *host_.speech_det;
  for (int f = 0; f < SpeechDet::kFrames; ++f) {
    // Acts on changes only: a run of equal decisions gives one trace line. A decision other than 1
    // matters only in state 2.
    if (decisions[f] == 1 && host_.speech_state != 2) {
      host_.speech_state = 2;
      KEL_TRACE(Logfile::API, 2, "    %-24s %d\n", "SpeechDetect: Start of speech:", det.changeFrame);
    } else if (decisions[f] != 1 && host_.speech_state == 2) {
      host_.speech_state = 1;
      KEL_TRACE(Logfile::API, 2, "    %-24s %d\n", "SpeechDetect: End of speech:", det.changeFrame);
    }
  }
}

// A count of -1 flushes the utterance. The result is the number of frames consumed, dropped
// leading ones included, and 0 for a flush.
int SigPro_Host::Load_Cepstra(float* ceps, int count, int freeze, int extra) {
  HostFeatures& fs = features;
  if (count < -1 || extra < 0 || (count > 0 && ceps == nullptr) || fs.work_ == nullptr) return -1;
  TakeLabeler();
  const int last = count == -1 ? 1 : 0;
  // Cleared so that the flush does not restart the stages and lose the rows they still hold.
  if (last) {
    first_frame = 0;
    fs.leading_dropped_ = 0;
    count = 0;
  }
  const std::size_t stride = static_cast<std::size_t>(n_channels) + static_cast<std::size_t>(extra);
  const bool prenormed = norm.pre_norm_cepstra != 0;
  int taken = 0;
  int idle = 0;
  // Each pass feeds one frame or, once the input is used up, none, so that stages can give out
  // what they hold. The loop ends on a pass where nothing went in and neither Cell_Norm nor the
  // feature stage gave anything.
  for (;;) {
    decoderHook().dc_timechrg(DecoderHook::kSigPro, 1, 1);
    int ready = 0;
    float* cep = nullptr;
    if (taken < count) {
      const float* frame = ceps + stride * static_cast<std::size_t>(taken);
      ++taken;
      // Leading frames are skipped before any stage sees them. The count lives in the object, so a
      // lead split over two calls is still dropped in full.
      if (first_frame && fs.leading_dropped_ < SigPro::kSavedLeadFrames) {
        ++fs.leading_dropped_;
        continue;
      }
      cep = fs.TakeCepstrum(frame);
      ready = 1;
      Save_Cepstrum(cep, 1);
    }
    // Noted now, because the stages below overwrite ready.
    const bool input = ready != 0;
    int silence = 0;
    norm.Cell_Norm(fs.work_.get(), &silence, &ready, first_frame, last, freeze);
    const bool held_out = ready != 0;
    if (ready) norm.Compute_CDCN(fs.work_.get());
    float energy = 0.0f;
    const float* feature = fs.Feature(ready ? fs.work_.get() : nullptr, &ready, first_frame, last,
                                      freeze, &energy, 0, prenormed);
    const bool produced = ready != 0;
    decoderHook().dc_timechrg(DecoderHook::kLabel, 1, 1);
    fs.Compute_Ranks(feature, &ready, first_frame, energy);
    fs.Buffer_Ranks(&ready, first_frame);
    if (input || held_out) first_frame = 0;
    if (!input && !held_out && !produced) break;
    // Counts passes without input, so the loop ends even if a stage keeps reporting frames.
    if (!input && ++idle > kMaxFlushPasses) break;
  }
  // The utterance is under way, so the counter is made ready for the next one's lead.
  if (!last && first_frame == 0) fs.leading_dropped_ = 0;
  decoderHook().dc_timechrg(DecoderHook::kMisc, 0, 1);
  return taken;
}

// The vectors are taken as finished: no deltas, projection or normalisation. They come without an
// energy, and the 0.0 passed on gives an energy value of 0.
int SigPro_Host::Load_Features(float* vectors, int count, int /*freeze*/, int extra) {
  HostFeatures& fs = features;
  if (count < -1 || extra < 0 || (count > 0 && vectors == nullptr)) return -1;
  TakeLabeler();
  // No history is in use on this road, so there is nothing to flush.
  if (count == -1) {
    first_frame = 0;
    return 0;
  }
  const std::size_t stride =
      static_cast<std::size_t>(std::max(fs.Length(), 0)) + static_cast<std::size_t>(extra);
  for (int i = 0; i < count; ++i) {
    int ready = 1;
    fs.Compute_Ranks(vectors + stride * static_cast<std::size_t>(i), &ready, first_frame, 0.0f);
    fs.Buffer_Ranks(&ready, first_frame);
    first_frame = 0;
  }
  return count;
}

int SigPro_Host::Load_Features_Spdet(float* vectors, float* detector_data, int count, int freeze,
                                     int extra) {
  // Without a detector there is nothing to decide speech with.
  if (speech_det == nullptr) return -1;
  HostFeatures& fs = features;
  if (count < -1 || extra < 0 || (count > 0 && (vectors == nullptr || detector_data == nullptr)))
    return -1;
  if (count == -1) return Load_Features(vectors, count, freeze, extra);
  SpeechDet& det = *speech_det;
  const int lab = det.labDim();
  static_assert(sizeof fs.det_obs_ / sizeof(float) == SpeechDet::kFrames * SpeechDet::kObservations);
  // Remade only when the detector's class count changes, so the usual call allocates nothing.
  if (fs.det_lab_ == nullptr || fs.det_lab_size_ != SpeechDet::kFrames * lab) {
    // Sized once per detector.
    fs.det_lab_.reset(new (std::nothrow) float[static_cast<std::size_t>(SpeechDet::kFrames) *
                                               static_cast<std::size_t>(std::max(lab, 1))]());
    fs.det_lab_size_ = fs.det_lab_ != nullptr ? SpeechDet::kFrames * lab : 0;
    if (fs.det_lab_ == nullptr) return -1;
  }
  if (first_frame) {
    // Discards an incomplete group left by the previous utterance.
    fs.det_fill_ = 0;
    if (det.startPending) det.initialize_cell(1);
  }
  // A detector record is the observations, then lab class values, then extra floats to skip; the
  // vectors carry the same extra.
  const std::size_t data_stride = static_cast<std::size_t>(SpeechDet::kObservations) +
                                  static_cast<std::size_t>(lab) + static_cast<std::size_t>(extra);
  const std::size_t stride =
      static_cast<std::size_t>(std::max(fs.Length(), 0)) + static_cast<std::size_t>(extra);
  TakeLabeler();
  for (int i = 0; i < count; ++i) {
    const float* data = detector_data + data_stride * static_cast<std::size_t>(i);
    std::memcpy(fs.det_obs_ + static_cast<std::size_t>(fs.det_fill_) * SpeechDet::kObservations,
                data, sizeof(float) * SpeechDet::kObservations);
    std::memcpy(fs.det_lab_.get() + static_cast<std::size_t>(fs.det_fill_) * lab,
                data + SpeechDet::kObservations, sizeof(float) * static_cast<std::size_t>(lab));
    int ready = 1;
    fs.Compute_Ranks(vectors + stride * static_cast<std::size_t>(i), &ready, first_frame, 0.0f);
    fs.Buffer_Ranks(&ready, first_frame);
    first_frame = 0;
    // The detector works on whole groups. A remainder stays in the buffers, and det_fill_ carries
    // it into the next call: with groups of four, six frames give one decision and leave two
    // waiting.
    if (++fs.det_fill_ == SpeechDet::kFrames) {
      fs.det_fill_ = 0;
      const int32_t* decisions = det.findSpeech(fs.det_obs_, fs.det_lab_.get());
      if (decisions != nullptr) fs.FollowDecisions(decisions);
    }
  }
  return count;
}

// On success the caller owns *labels, made with new[], even when *rows is 0. On failure it is
// null.
int SigPro_Host::Cep_To_Ranks(float* ceps, int count, int16_t** labels, int* rows) {
  HostFeatures& fs = features;
  if (labels == nullptr || rows == nullptr) return -1;
  *labels = nullptr;
  *rows = 0;
  if (count < 0 || (count > 0 && ceps == nullptr) || fs.work_ == nullptr || fs.width_ < 1)
    return -1;
  // One row per input frame is enough: interpolation doubles the rows but labels half the frames.
  // Ten frames with W = 100 take 1000 labels.
  const std::size_t cells = static_cast<std::size_t>(count) * static_cast<std::size_t>(fs.width_);
  auto* out = new (std::nothrow) int16_t[cells > 0 ? cells : 1];
  if (out == nullptr) {
    LogMessage(KDZAE0001W, "SigPro_Host::Cep_To_Ranks", "Failed to allocate storage for '%s'.",
               "labels");
    return -1;
  }
  TakeLabeler();
  // Rows waiting for Get_Labels stay; the labelled ones go to the caller.
  const int kept = output.ready;
  // Saved and put back at the end, so rows that go to the caller do not count as output.
  const int frames_output = output.frames_output;
  const std::size_t stride = static_cast<std::size_t>(n_channels);
  // Local, so the stages restart here whatever first_frame says.
  int first = 1;
  for (int i = 0; i < count; ++i) {
    float* cep = fs.TakeCepstrum(ceps + stride * static_cast<std::size_t>(i));
    norm.Compute_CDCN(cep);
    int ready = 1;
    float energy = 0.0f;
    const float* feature = fs.Feature(cep, &ready, first, 0, 0, &energy, 0, false);
    fs.Compute_Ranks(feature, &ready, first, energy);
    fs.Buffer_Ranks(&ready, first);
    // Drained after every frame, so the output never has to hold more than one batch beyond the
    // kept rows.
    fs.DrainRows(kept, out, count, rows);
    first = 0;
  }
  // Brings out the frames the window still holds, up to eight with deltas and four with LDA. With
  // count 0 first is still 1, so the stages restart and the first pass ends the loop.
  for (int pass = 0; pass < kMaxFlushPasses; ++pass) {
    int ready = 0;
    float energy = 0.0f;
    const float* feature = fs.Feature(nullptr, &ready, first, 1, 0, &energy, 0, false);
    if (!ready) break;
    fs.Compute_Ranks(feature, &ready, first, energy);
    fs.Buffer_Ranks(&ready, first);
    fs.DrainRows(kept, out, count, rows);
    first = 0;
  }
  output.frames_output = frames_output;
  *labels = out;
  return 0;
}

// Three times the cepstral dimension, or the LDA column count when the geometry pass found LDA
// enabled.
int SigPro_Host::FV_dimension() { return features.Length(); }

/*
 * Takes 16-bit PCM blocks through the front end, from raw samples to label rows in the host's
 * output. Start_Labeling clears the utterance state. Load_PCM then sends its block round a loop
 * that collects a frame, lets the silence stages hold or release one, and passes it on through
 * cepstrum, normalisation, features and ranks. Get_Labels lends out finished rows, and
 * Stop_Labeling sends the end mark that lets the stages finish. A partly filled frame and the last
 * speech answer stay in HostFrames between calls, so a block need not end on a frame boundary.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "frontend/cepstra_writer.h"
#include "frontend/decoder_hook.h"
#include "frontend/host_frames.h"
#include "frontend/sig_pro_host.h"
#include "frontend/trainer.h"
#include "server/server_records.h"
#include "server/wsi_direct.h"

namespace {

// Statuses that LoadBlock returns before it has filtered a sample of the block.
constexpr int kNoInputTimeout = 21;
constexpr int kRecognitionTimeout = 22;
// StartUtterance stores these large values so that limits left over from the utterance before no
// longer apply.
constexpr int32_t kNoLimit = 0x70000000;
constexpr int32_t kNoFrame = 0x7fffffff;

}  // namespace

bool HostFrames::SpeechDetectorInUse() const {
  return host_.speech_detect.InUse();
}

int HostFrames::SpeechDetectionStep(float* cepstrum, int silence, int frame_ready, int first,
                                    int last) {
  return host_.speech_detect.Process(cepstrum, silence, frame_ready, first, last);
}

int HostFrames::CepstraVectorLength() const {
  // Feature vectors are saved in mode 2 when lda_on is 0 and their length is known; otherwise a
  // saved vector has one value per channel.
  if (host_.save_mode == 2 && host_.lda_on == 0 && host_.features.Length() > 0)
    return host_.features.Length();
  return host_.n_channels;
}

void HostFrames::SendSpeechEvent(int state, int frame, const char* label) {
  KEL_TRACE(Logfile::API, 2, "    %-24s %d\n", label, frame);
  WSI_Dir.Speech_State(state, static_cast<uint32_t>(frame));
  // 2 means speech is running and 1 that it has stopped; StartUtterance sets 0, no event yet. The
  // callers compare against 2 so that an event goes out on a change and not on every frame.
  host_.speech_state = state == kSpeechStateStart ? 2 : 1;
}

void HostFrames::StartUtterance(int save_mode) {
  host_.save_mode = save_mode;
  host_.first_frame = 1;
  host_.frame_time = 0;
  host_.speech_state = 0;
  host_.output.ready = 0;
  host_.output.frames_output = 0;
  host_.output.handed_out = 0;
  first_vector_ = true;
  ceps_held_ = 0;
  // Depends on the save_mode stored above, so that assignment has to come first.
  const int length = CepstraVectorLength();
  // The array was sized for the channel count, and feature vectors can be longer. If the larger
  // array cannot be had, the capacity becomes 0 and SaveVector drops the vectors while labeling
  // goes on.
  if (static_cast<int64_t>(length) * HostOutput::kMaxFrames > ceps_capacity_) {
    ceps_.reset(
        new (std::nothrow) float[static_cast<std::size_t>(length) * HostOutput::kMaxFrames]);
    ceps_capacity_ = ceps_ ? length * HostOutput::kMaxFrames : 0;
    if (!ceps_)
      LogMessage(KDZAE0001W, "SigPro_Host::Start_Labeling", "Failed to allocate storage for '%s'.",
                 "mel_buff");
  }
  prompt_playing_ = 0;
  decoderHook().SetPromptEndFrame(0);
  if (host_.sildet_loaded) host_.sildet.reset((std::max(1, span) + 2) * host_.frames_per_block);
  in_silence = 1;
  if (block_energies_)
    std::fill(block_energies_.get(), block_energies_.get() + std::max(1, span), 0);
  energy_index_ = 0;
  // The level learned earlier carries over but is not allowed below first_block: with the default
  // 30000, 50000 stays and 12000 is raised to 30000.
  eref = std::max<double>(eref, first_block);
  ic = bc = 0;
  speech_indication_ = 0;
  wsi_parms.reco_time_limit = kNoLimit;
  wsi_parms.end_of_speech_frame = kNoFrame;

  // Framing starts again: the first lookback frames only fill the window.
  x_prev_ = y_prev_ = low1_ = low2_ = b_prev_ = 0;
  first_sample_ = true;
  fill_ = 0;
  acc_abs_ = acc_sq_ = 0;
  write_frame_ = read_frame_ = 0;
  completed_ = assigned_ = 0;
  // With a lookback of 2 the count starts at -2 and reaches 1 on the third completed frame, when
  // the first frame has its two followers in the ring.
  available_ = -lookback_;
  block_first_ = block_count_ = blocks_held_ = 0;
  delay_write_ = delay_read_ = delay_held_ = delay_release_ = hangover_ = 0;
  start_pending_ = true;
}

void HostFrames::Echo(const unsigned char* block, int from, int count, int last, int silence) {
  // The samples this pass took, so that each frame is echoed whole; a
  // frame that spans two blocks is echoed in two parts.
  const int16_t* samples = nullptr;
  if (count > 0) {
    const unsigned char* at = block + 2 * static_cast<std::size_t>(from);
    // Samples may be read through an int16_t pointer only at an aligned address, so a block at an
    // odd address is copied first.
    if (reinterpret_cast<std::uintptr_t>(at) % alignof(int16_t) == 0) {
      samples = reinterpret_cast<const int16_t*>(at);
    } else {
      echo_samples_.resize(static_cast<std::size_t>(count));
      std::memcpy(echo_samples_.data(), at, 2 * static_cast<std::size_t>(count));
      samples = echo_samples_.data();
    }
  }
  // Called even when the pass took no samples, with a null pointer and a zero flag, so that the
  // echo still learns of the last pass.
  host_.echo.Process_Frame(samples, count, count > 0 ? 1 : 0, host_.first_frame, last, silence);
}

// A bytes value of -1 ends the utterance. Other calls filter samples only after the timeout
// checks, so a timeout leaves the block untouched. The result is 0, kNotSupported, a timeout
// status or the speech detector's status. Null speech_seen and speech_start are allowed and go to
// local dummies.
int HostFrames::LoadBlock(const char* pcm, int bytes, int* speech_seen, int freeze,
                          int* speech_start, int no_prompt, int external_silence) {
  SigPro_Host& h = host_;
  const int spf = h.samples_per_frame;
  if (!pcm_ || spf < 1 || (bytes > 0 && pcm == nullptr)) return SigPro::kNotSupported;
  int seen_dummy = 0;
  int start_dummy = 0;
  if (speech_seen == nullptr) speech_seen = &seen_dummy;
  if (speech_start == nullptr) speech_start = &start_dummy;

  h.model_index = 0;
  h.TakeLabeler();
  // An odd last byte is ignored: 641 bytes give 320 samples.
  int samples = bytes > 0 ? bytes / 2 : 0;
  KEL_TRACE(Logfile::API, 2, ">>> frame time=%d bytes in buffer=%d Prompt Start Frame= %d\n",
            h.frame_time, bytes, h.speech_detect.prompt_start);

  const int prompt_now = no_prompt ? 0 : 1;
  // The decoder and the energy detector are told of a change in the flag, not of its value on each
  // block. A block without samples cannot change it.
  if (use_play_flag != 0 && samples > 0 && prompt_now != prompt_playing_) {
    KEL_TRACE(Logfile::ENG, 2, "    Changing prompt-playing flag to %s at frame %d\n",
              prompt_now ? "ON" : "OFF", h.frame_time);
    if (prompt_now) {
      decoderHook().SetPromptEndFrame(DecoderHook::kPromptPlaying);
      h.sil_det3.PromptPlaying(1);
    } else {
      decoderHook().SetPromptEndFrame(h.CurrentOutputFrame());
      h.sil_det3.PromptPlaying(0);
    }
    prompt_playing_ = prompt_now;
  }

  if (samples > 0) h.speech_detect.PromptMarks(samples / spf);

  int last = 0;
  if (bytes == -1) {
    samples = 0;
    h.first_frame = 0;
    last = 1;
  } else {
    h.frame_time += samples / spf;
    // Applies when the caller does its own silence detection, reports silence now, and no speech
    // event has gone out since the utterance began.
    if (h.speech_state == 0 && external_silence &&
        h.frame_time >= wsi_parms.no_input_timeout_frame) {
      KEL_TRACE(Logfile::AUD, 1, "Load_PCM: Exceeded no-input-timeout at frame %d\n", h.frame_time);
      *speech_seen = speech_indication_;
      return kNoInputTimeout;
    }
    // With the model speech detector in use, the recognition limit and the mode 0 events below are
    // skipped.
    if (!SpeechDetectorInUse()) {
      if (h.frame_time >= wsi_parms.reco_time_limit) {
        KEL_TRACE(Logfile::AUD, 1, "Load_PCM: At frame %d exceeded reco-timeout of %d\n",
                  h.frame_time, wsi_parms.recognition_timeout);
        *speech_seen = speech_indication_;
        return kRecognitionTimeout;
      }
      // In mode 0 the caller's silence flag alone decides the events, at most one per block.
      if (EffectiveMode() == 0) {
        if (!external_silence && samples > 0 && h.speech_state != 2)
          SendSpeechEvent(kSpeechStateStart, h.CurrentOutputFrame(), "Load_PCM: Start of speech:");
        else if (external_silence && h.speech_state == 2)
          SendSpeechEvent(kSpeechStateStop, h.CurrentOutputFrame(), "Load_PCM: End of speech:");
      }
    }
  }

  const auto* block = reinterpret_cast<const unsigned char*>(pcm);
  int offset = 0;
  // -1 means that the silence stages gave no answer in this call; *speech_seen then repeats the
  // answer kept from an earlier call.
  int call_seen = -1;
  // A pass takes at most one frame of input. Once the block is used up, passes go on without input
  // so that frames and features held back by the stages can come out, until a pass yields neither.
  for (;;) {
    decoderHook().dc_timechrg(DecoderHook::kSigPro, 1, 1);
    const int input = offset < samples ? 1 : 0;
    int silence = external_silence;
    if (input && external_silence && EffectiveMode() != 0)
      KEL_TRACE(Logfile::AUD, 1,
                "Load_PCM: ERROR - shouldn't have both internal and external Silence Detection!\n");

    const int pass_start = offset;
    int frame_ready = 0;
    external_frame_ = false;
    if (input) {
      if (external_silence) {
        // The samples are counted off but not filtered, and a short rest still counts as a frame:
        // 500 samples at 200 per frame make passes of 200, 200 and 100.
        offset += std::min(spf, samples - offset);
        frame_ready = 1;
        external_frame_ = true;
      } else {
        while (offset < samples) {
          int16_t x;
          // Copied bytewise because the block may start at an odd address.
          std::memcpy(&x, block + 2 * static_cast<std::size_t>(offset), sizeof x);
          ++offset;
          // Stops at the frame boundary and leaves the rest to the next pass. If the block runs
          // out first, the partial frame waits in the filter state for the next call.
          if (FilterSample(x)) {
            frame_ready = 1;
            break;
          }
        }
      }
    }
    // Runs before the detectors, so the echo gets the caller's silence flag and not their
    // decision.
    Echo(block, pass_start, offset - pass_start, last, external_silence);

    Quality_Audio(last_slot_, &silence, frame_ready, h.first_frame, last, freeze);
    const float* frame = nullptr;
    Process_Silence(&frame, &silence, &frame_ready, &call_seen, h.first_frame, last, speech_start);
    Process_Silence3(&frame, &silence, &frame_ready, &call_seen, last, speech_start);
    // The detectors may have held the new frame or released an older one, so frame_ready now
    // speaks of the released frame. This is noted here because later stages overwrite frame_ready.
    const bool released = frame_ready != 0;

    if (frame_ready && !SpeechDetectorInUse() && silence_mode != 0) {
      if (!silence && h.speech_state != 2)
        SendSpeechEvent(kSpeechStateStart, *speech_start, "Load_PCM: Start of speech:");
      else if (silence && h.speech_state == 2)
        SendSpeechEvent(kSpeechStateStop, h.CurrentOutputFrame(), "LoadPCM: End of speech:");
    }

    float* cep = cep_.get();
    // A silent frame skips the spectrum unless mode 1 saves every cepstrum. Passes without a frame
    // do go through, so that the stages are still called at the end of the utterance.
    if (h.save_mode == 1 || !silence || !frame_ready) {
      if (h.settings.oversample > 0)
        h.analysis.Build_Oversampled_Cep(frame, cep, frame_ready, h.first_frame);
      else
        h.analysis.Compute_LogFFT(frame, cep, frame_ready, h.first_frame);
      float log_pitch = 0;
      h.analysis.Compute_Pitch(frame, &log_pitch, frame_ready);
      h.norm.Early_Energy_Norm(cep, silence, frame_ready, h.first_frame, last, freeze);
      const bool raw_out = h.save_mode == 1 || h.save_mode == 3;
      if (raw_out && h.writer != nullptr) {
        float pitch = h.analysis.Pitch_Value();
        h.writer->Buffer_Cepstrum(cep, &pitch, silence, frame_ready);
      }
      // Written after the energy normalisation and the writer, so neither finds the log pitch in
      // this slot. Save_Cepstrum and the later stages do.
      if (h.settings.compute_pitch != 0 && frame_ready && h.pitch_slot >= 0 &&
          h.pitch_slot < h.n_channels)
        cep[h.pitch_slot] = log_pitch;
      if (raw_out) h.Save_Cepstrum(cep, frame_ready);
    }

    if (h.speech_det) {
      const int status = SpeechDetectionStep(cep, silence, frame_ready, h.first_frame, last);
      // A non-zero status ends the call at once, and the samples of the block not yet taken are
      // not processed.
      if (status != 0) {
        if (call_seen != -1) speech_indication_ = call_seen;
        *speech_seen = speech_indication_;
        return status;
      }
    }

    h.norm.Cell_Norm(cep, &silence, &frame_ready, h.first_frame, last, freeze);

    bool produced = false;
    if (!silence || !frame_ready) {
      if (frame_ready) h.norm.Compute_CDCN(cep);
      float energy = 0;
      float* feature = h.features.Make_Feature(cep, &frame_ready, h.first_frame, last, freeze,
                                               &energy, h.save_mode == 2 ? 1 : 0);
      // From here on frame_ready tells whether a feature vector came out, which need not be in the
      // same pass as its frame.
      produced = frame_ready != 0;
      Trainer* trainer = h.trainer();
      if (frame_ready && feature != nullptr && trainer != nullptr &&
          trainer->mode != Trainer::kOff) {
        if (trainer->mode == Trainer::kFeatureTransform)
          trainer->applyMllr(feature);
        else
          trainer->saveFeatureVector(feature, nullptr);
      }
      Process_Silence2(feature, &silence, frame_ready);
      // Process_Silence2 may have just marked this frame silent. It then gets no ranks and falls
      // through to the silence handling below.
      if (!(frame_ready && silence)) {
        decoderHook().dc_timechrg(DecoderHook::kLabel, 1, 1);
        h.features.Compute_Ranks(feature, &frame_ready, h.first_frame, energy);
        h.features.Buffer_Ranks(&frame_ready, h.first_frame);
        // The end mark waits for a last pass that yields no feature, so features still coming out
        // are labeled before the phonetics stage is closed.
        const int end = last && !produced ? 1 : 0;
        h.phonetics.Process_Phonetics(h.output.Labels(), h.output.ready, h.labels_per_row,
                                      frame_ready, h.first_frame, end);
        // A pass without a frame leaves the utterance start to the first
        // frame that reaches the stages.
        if (released || last) h.first_frame = 0;
        // Frames that end as silence never reach this test, so at least one more pass follows
        // them.
        if (!input && !released && !produced) break;
        continue;
      }
    }

    // A silent frame extends or opens a silence run.
    produced = true;
    if (h.output.AppendSilence(h.model_index)) h.norm.Update_Energy_Reference(freeze);
    // This path leaves first_frame as it is, so leading silence does not use up the utterance
    // start.
    h.features.ForgetPreviousModel();
    h.phonetics.Process_Phonetics(h.output.Labels(), h.output.ready, h.labels_per_row, 1,
                                  h.first_frame, 0);
    Trainer* trainer = h.trainer();
    if (trainer != nullptr && trainer->mode != Trainer::kOff) trainer->skipSilence();
  }

  if (h.save_mode == 1 && h.writer != nullptr) {
    h.writer->Compress_Cepstra();
    if (last) h.writer->Stop_CCP();
  }
  // Kept for later calls in which the detectors give no answer.
  if (call_seen != -1) speech_indication_ = call_seen;
  *speech_seen = speech_indication_;
  decoderHook().dc_timechrg(DecoderHook::kMisc, 0, 1);
  return 0;
}

int SigPro_Host::Start_Labeling(int mode) {
  frames.StartUtterance(mode);
  speech_detect.StartUtterance();
  return 0;
}

int SigPro_Host::Load_PCM(const char* pcm, int bytes, int* speech_seen, int freeze,
                          int* speech_start, int no_prompt, int external_silence) {
  return frames.LoadBlock(pcm, bytes, speech_seen, freeze, speech_start, no_prompt,
                          external_silence);
}

int SigPro_Host::Frame_Is_Available(int* count) {
  // The count is capped at kMaxFrames, while the return value says just whether something is
  // ready.
  if (count != nullptr) *count = std::min(output.ready, HostOutput::kMaxFrames);
  return output.ready > 0 ? 1 : 0;
}

int SigPro_Host::Get_Labels(int16_t** labels, int16_t** modes, uint32_t** energies) {
  int16_t* lent_labels = nullptr;
  int16_t* lent_modes = nullptr;
  uint32_t* lent_energies = nullptr;
  const int n = output.Lend(&lent_labels, &lent_modes, &lent_energies);
  // With nothing to lend, the caller's pointers and the host's row fields keep their old values.
  if (n <= 0) return 0;
  label_rows = lent_labels;
  mode_row = lent_modes;
  energy_row = lent_energies;
  if (labels != nullptr) *labels = label_rows;
  if (modes != nullptr) *modes = mode_row;
  if (energies != nullptr) *energies = energy_row;
  // Uses the lent count together with what is still ready, so it has to follow Lend.
  phonetics.Reset_Labels(n, output.ready);
  output.handed_out += n;
  return n;
}

// Sends the end mark, a length of -1, through the loader that belongs to the format. An unknown
// format is logged and reaches no loader, yet the time and timeout are still reset and the result
// is still 0.
int SigPro_Host::Stop_Labeling(int format) {
  int seen = 0;
  int start = 0;
  switch (format) {
    case 0:
      Load_PCM(nullptr, -1, &seen, 0, &start, 1, 0);
      break;
    case 1:
      Load_Cepstra(nullptr, -1, 0, 0);
      break;
    case 2:
      Load_Features(nullptr, -1, 0, 0);
      break;
    case 3:
      Load_Features_Spdet(nullptr, nullptr, -1, 0, 0);
      break;
    default:
      LogMessage(KDZAE0217W, "SigPro_Host::Stop_Labeling",
                 "Unsupported audio format (%d) specified.", format);
      break;
  }
  frame_time = 0;
  // Puts back the default so that a no-input limit set for this utterance does not carry over to
  // the next.
  wsi_parms.no_input_timeout_frame = kNoInputTimeoutFrame;
  return 0;
}

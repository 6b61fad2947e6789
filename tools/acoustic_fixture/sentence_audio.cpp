/*
 * Turns words of tone classes into a signal plan, the class of each plan segment and a WAVE file.
 * SentencePlan and SentenceClasses walk the words by the same rules, so class i describes segment
 * i; a change to which phones or pauses one of them emits must be made in the other too.
 */
#include "acoustic_fixture/sentence_audio.h"

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/wav_writer.h"

namespace acoustic_fixture {

namespace {

bool Sounded(int32_t k) { return k >= 0 && k < kAudioTones; }

}  // namespace

bool ToneWordOfLetters(const std::string& letters, ToneWord* word) {
  word->clear();
  for (char c : letters) {
    // Capitals, digits and spaces fall outside the range and fail here, leaving the letters before
    // them in word.
    const int32_t k = c - 'a';
    if (!Sounded(k)) return false;
    word->push_back(k);
  }
  return !word->empty();
}

SignalPlan SentencePlan(const ModelSetOptions& options, const std::vector<ToneWord>& words,
                        const SentenceOptions& say) {
  SignalPlan plan;
  plan.rate = AudioRate(options);
  plan.seed = options.set.seed;
  plan.noise_rms = say.noise_rms;
  Segment gap = GapSegment(plan.rate);
  // Widened to 64 bits before multiplying so long pauses cannot overflow; at 11025 Hz, 200 ms
  // gives 2205 samples.
  gap.samples = static_cast<int32_t>(static_cast<int64_t>(plan.rate) * say.pause_ms / 1000);
  gap.level = say.pause_rms;
  Segment lead = gap;
  if (say.lead_ms >= 0)
    lead.samples = static_cast<int32_t>(static_cast<int64_t>(plan.rate) * say.lead_ms / 1000);
  plan.segments.push_back(lead);
  for (const ToneWord& word : words) {
    bool sounded = false;
    for (int32_t k : word) {
      if (!Sounded(k)) continue;
      Segment phone = ToneSegment(plan.rate, k);
      phone.samples = static_cast<int32_t>(static_cast<int64_t>(plan.rate) * say.phone_ms / 1000);
      phone.level = say.peak;
      for (Formant& f : phone.formants) {
        f.hz *= say.formant_scale;
        f.bandwidth *= say.formant_scale;
      }
      phone.low_hz *= say.formant_scale;
      phone.high_hz *= say.formant_scale;
      plan.segments.push_back(phone);
      sounded = true;
    }
    // A word with no usable class adds no pause either, so two pauses never meet.
    if (sounded) plan.segments.push_back(gap);
  }
  return plan;
}

std::vector<int32_t> SentenceClasses(const std::vector<ToneWord>& words) {
  // Starts with the lead pause: words {0, 1} and {2} give -1, 0, 1, -1, 2, -1.
  std::vector<int32_t> classes = {-1};
  for (const ToneWord& word : words) {
    bool sounded = false;
    for (int32_t k : word) {
      if (!Sounded(k)) continue;
      classes.push_back(k);
      sounded = true;
    }
    if (sounded) classes.push_back(-1);
  }
  return classes;
}

bool WriteSentenceWav(const std::string& path, const ModelSetOptions& options,
                      const std::vector<ToneWord>& words, const SentenceOptions& say) {
  const Signal signal = Synthesize(SentencePlan(options, words, say));
  return WriteWav(path, signal.samples, signal.rate);
}

}  // namespace acoustic_fixture

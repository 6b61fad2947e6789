#include "acoustic_fixture/sentence_audio.h"

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/wav_writer.h"

namespace acoustic_fixture {

SignalPlan SentencePlan(const ModelSetOptions& options, const std::vector<ToneWord>& words) {
  SignalPlan plan;
  plan.rate = AudioRate(options);
  plan.seed = options.set.seed;
  const Segment gap = GapSegment(plan.rate);
  plan.segments.push_back(gap);
  for (const ToneWord& word : words) {
    bool sounded = false;
    for (int32_t k : word) {
      if (k < 0 || k >= kAudioTones) continue;
      Segment phone = ToneSegment(plan.rate, k);
      phone.samples = plan.rate * kSpokenPhoneMs / 1000;
      plan.segments.push_back(phone);
      sounded = true;
    }
    if (sounded) plan.segments.push_back(gap);
  }
  return plan;
}

bool WriteSentenceWav(const std::string& path, const ModelSetOptions& options,
                      const std::vector<ToneWord>& words) {
  const Signal signal = Synthesize(SentencePlan(options, words));
  return WriteWav(path, signal.samples, signal.rate);
}

}  // namespace acoustic_fixture

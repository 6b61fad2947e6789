#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/signal_synth.h"

// Sentences spoken in the audio mode's tones, for enrollment recordings of
// the demo and for tests: a word is its phones' tone classes, each sounded
// as the tone the class trained (ToneSegment, shortened to a spoken phone),
// with a pause before, between and after the words. The same words and
// options give the same samples.
namespace acoustic_fixture {

// A phone said in a word lasts as long as a spoken one, far shorter than
// the training tones.
inline constexpr int32_t kSpokenPhoneMs = 100;

// A word: the tone class of each phone, each below kAudioTones.
using ToneWord = std::vector<int32_t>;

// How a sentence is said. Levels are 16-bit sample units.
struct SentenceOptions {
  int32_t phone_ms = kSpokenPhoneMs;
  int32_t pause_ms = 200;      // the training gap's length
  double peak = 8000.0;        // each phone's peak, as the training tones
  double pause_rms = 30.0;     // the training gap's own noise
  double noise_rms = 0.0;      // steady white noise under everything
  double formant_scale = 1.0;  // a vocal tract of another length: every resonance moved
  int32_t lead_ms = -1;        // the pause before the first word; below 0 pause_ms
};

// A word spelled in the toy phones' letters: 'a' is tone 0, 'b' tone 1 and
// so on; false when a letter names no tone.
bool ToneWordOfLetters(const std::string& letters, ToneWord* word);

// The plan of a sentence at the model's rate, seeded by the set's seed.
// Classes outside 0 .. kAudioTones - 1 are left out.
SignalPlan SentencePlan(const ModelSetOptions& options, const std::vector<ToneWord>& words,
                        const SentenceOptions& say = {});
// The plan's segment classes, as TonePlan gives them (-1 pauses, k a phone
// of tone k), for training on sentences.
std::vector<int32_t> SentenceClasses(const std::vector<ToneWord>& words);
// The sentence as a mono 16-bit WAVE file at path; false when it cannot be
// written.
bool WriteSentenceWav(const std::string& path, const ModelSetOptions& options,
                      const std::vector<ToneWord>& words, const SentenceOptions& say = {});

}  // namespace acoustic_fixture

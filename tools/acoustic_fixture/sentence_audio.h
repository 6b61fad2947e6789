#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/signal_synth.h"

// Sentences spoken in the audio mode's tones, for enrollment recordings of
// the demo: a word is its phones' tone classes, each sounded as the tone the
// class trained (ToneSegment, kSpokenPhoneMs long), with the training gap
// before, between and after the words. The same words give the same samples.
namespace acoustic_fixture {

// A phone said in a word lasts as long as a spoken one, far shorter than
// the training tones.
inline constexpr int32_t kSpokenPhoneMs = 100;

// A word: the tone class of each phone, each below kAudioTones.
using ToneWord = std::vector<int32_t>;

// The plan of a sentence at the model's rate, seeded by the set's seed.
// Classes outside 0 .. kAudioTones - 1 are left out.
SignalPlan SentencePlan(const ModelSetOptions& options, const std::vector<ToneWord>& words);
// The sentence as a mono 16-bit WAVE file at path; false when it cannot be
// written.
bool WriteSentenceWav(const std::string& path, const ModelSetOptions& options,
                      const std::vector<ToneWord>& words);

}  // namespace acoustic_fixture

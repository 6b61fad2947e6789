#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/rng.h"
#include "acoustic_fixture/sentence_audio.h"

// Many sentences in the demo's tones, said as a speaker would across a long
// session: each its own phone length, pauses and level, written as WAVE
// files into a run's audio directory.
namespace said_sentences {

struct Said {
  std::string wav;
  std::vector<std::string> words;
  double seconds = 0;
};

// A pick of least to most words of the demo's dictation, each drawn alike.
inline auto DemoWords(int most, int least = 1) {
  return [most, least](acoustic_fixture::Rng& rng) {
    static const char* const kWords[] = {"a", "bad", "cab", "dab"};
    std::vector<std::string> words(static_cast<std::size_t>(least + rng.Below(most - least + 1)));
    for (std::string& w : words) w = kWords[rng.Below(4)];
    return words;
  };
}

// How the sentences sound: their level, from low_db to high_db around the
// demo's (levels > 0: that many steps across the range instead of any
// value), steady white noise of noise_rms (16-bit units, 0 none) under
// noise_share of them, phones and pauses of lengths drawn evenly from the
// ranges, and the resonances of the speaker's vocal tract scaled.
struct Voice {
  double low_db = -10.0;
  double high_db = 2.0;
  double noise_rms = 0.0;
  int levels = 0;
  double noise_share = 1.0;
  int phone_low_ms = 80;
  int phone_high_ms = 140;
  int pause_low_ms = 150;
  int pause_high_ms = 500;
  double formant_scale = 1.0;
  // The pause before the first word, when 0 or more (else one drawn as
  // the others); drawing stays the same either way.
  int lead_ms = -1;
};

// A dictating speaker of the demo's voice: phones within 10 % of its
// length, pauses of 180 to 260 ms, three levels from -6 dB to its own.
inline Voice DictatingVoice() {
  Voice v;
  v.low_db = -6.0;
  v.high_db = 0.0;
  v.levels = 3;
  v.phone_low_ms = 90;
  v.phone_high_ms = 110;
  v.pause_low_ms = 180;
  v.pause_high_ms = 260;
  return v;
}

// Sentence i of a run seeded with seed: its words, phone length, pause,
// level and noise drawn from rng (which moves on as for every sentence),
// written into audio_dir when write is set. False when it cannot be written.
template <typename Pick>
bool Draw(acoustic_fixture::Rng& rng, Pick& pick, const Voice& voice, uint64_t seed, int i,
          const std::string& audio_dir, const char* stem, bool write, Said* s) {
  s->words = pick(rng);
  s->wav = std::string(stem) + "_" + std::to_string(i) + ".wav";
  std::vector<acoustic_fixture::ToneWord> tones(s->words.size());
  for (std::size_t w = 0; w < s->words.size(); ++w)
    if (!acoustic_fixture::ToneWordOfLetters(s->words[w], &tones[w])) return false;
  acoustic_fixture::SentenceOptions say;
  say.phone_ms = voice.phone_low_ms + rng.Below(voice.phone_high_ms - voice.phone_low_ms + 1);
  say.pause_ms = voice.pause_low_ms + rng.Below(voice.pause_high_ms - voice.pause_low_ms + 1);
  double level = rng.Uniform();
  if (voice.levels > 1) level = std::floor(level * voice.levels) / (voice.levels - 1);
  say.peak *= std::pow(10.0, (voice.low_db + level * (voice.high_db - voice.low_db)) / 20.0);
  say.noise_rms =
      voice.noise_share >= 1.0 || rng.Uniform() < voice.noise_share ? voice.noise_rms : 0.0;
  say.formant_scale = voice.formant_scale;
  say.lead_ms = voice.lead_ms;
  acoustic_fixture::ModelSetOptions model;
  model.set.seed = seed + static_cast<uint64_t>(i);
  if (write && !acoustic_fixture::WriteSentenceWav(audio_dir + "/" + s->wav, model, tones, say))
    return false;
  int phones = 0;
  for (const auto& t : tones) phones += static_cast<int>(t.size());
  s->seconds = (phones * say.phone_ms + static_cast<int>(tones.size()) * say.pause_ms +
                (say.lead_ms >= 0 ? say.lead_ms : say.pause_ms)) /
               1000.0;
  return true;
}

// count sentences of words drawn (seeded) by pick, and more until they
// last min_seconds, into the run's audio directory; an empty list when a
// file cannot be written.
template <typename Pick>
std::vector<Said> Write(const std::string& audio_dir, const char* stem, int count, uint64_t seed,
                        Pick pick, double min_seconds = 0, const Voice& voice = {}) {
  acoustic_fixture::Rng rng(seed);
  std::vector<Said> out;
  double total = 0;
  for (int i = 0; i < count || total < min_seconds; ++i) {
    Said s;
    if (!Draw(rng, pick, voice, seed, i, audio_dir, stem, true, &s)) return {};
    total += s.seconds;
    out.push_back(std::move(s));
  }
  return out;
}

// Only the sentences numbered in which (from 0, ascending) of what Write
// would write with the same arguments, the same audio, in that order; an
// empty list when a file cannot be written or which is out of order.
template <typename Pick>
std::vector<Said> WriteSome(const std::string& audio_dir, const char* stem,
                            const std::vector<int>& which, uint64_t seed, Pick pick,
                            const Voice& voice = {}) {
  acoustic_fixture::Rng rng(seed);
  std::vector<Said> out;
  std::size_t next = 0;
  for (int i = 0; next < which.size(); ++i) {
    if (which[next] < i) return {};  // not ascending
    Said s;
    const bool wanted = which[next] == i;
    if (!Draw(rng, pick, voice, seed, i, audio_dir, stem, wanted, &s)) return {};
    if (!wanted) continue;
    out.push_back(std::move(s));
    ++next;
  }
  return out;
}

}  // namespace said_sentences

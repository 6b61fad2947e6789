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

// count sentences of words drawn (seeded) by pick, and more until they
// last min_seconds, into the run's audio directory; an empty list when a
// file cannot be written.
template <typename Pick>
std::vector<Said> Write(const std::string& audio_dir, const char* stem, int count, uint64_t seed,
                        Pick pick, double min_seconds = 0) {
  acoustic_fixture::Rng rng(seed);
  std::vector<Said> out;
  double total = 0;
  for (int i = 0; i < count || total < min_seconds; ++i) {
    Said s;
    s.words = pick(rng);
    s.wav = std::string(stem) + "_" + std::to_string(i) + ".wav";
    std::vector<acoustic_fixture::ToneWord> tones(s.words.size());
    for (std::size_t w = 0; w < s.words.size(); ++w)
      if (!acoustic_fixture::ToneWordOfLetters(s.words[w], &tones[w])) return {};
    acoustic_fixture::SentenceOptions say;
    say.phone_ms = 80 + rng.Below(61);
    say.pause_ms = 150 + rng.Below(351);
    // From 10 dB below the demo's level to 2 dB above it.
    say.peak *= std::pow(10.0, (rng.Uniform() * 12.0 - 10.0) / 20.0);
    acoustic_fixture::ModelSetOptions model;
    model.set.seed = seed + static_cast<uint64_t>(i);
    if (!acoustic_fixture::WriteSentenceWav(audio_dir + "/" + s.wav, model, tones, say)) return {};
    int phones = 0;
    for (const auto& t : tones) phones += static_cast<int>(t.size());
    s.seconds = (phones * say.phone_ms + (static_cast<int>(tones.size()) + 1) * say.pause_ms) /
                1000.0;
    total += s.seconds;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace said_sentences

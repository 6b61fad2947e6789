/*
 * Turns the label rows of a live front end into one line of class letters per WAVE file. A
 * HostSession is opened once, the label plan is inverted into a label-to-letter map, and each file
 * is then fed in blocks between Start_Labeling and Stop_Labeling, with the rows drained into its
 * line as they appear. The host is kept from file to file, so the order of wavs can matter.
 */
#include "acoustic_fixture/host_label_dump.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/host_session.h"
#include "acoustic_fixture/wav_writer.h"
#include "frontend/sig_pro_host.h"

namespace acoustic_fixture {

namespace {

constexpr int kBlockSamples = 4410;

}  // namespace

std::string TopLabelLines(const std::string& models_dir, const ModelSetOptions& options,
                          const std::vector<std::string>& wavs, std::string* error) {
  HostSession session;
  if (!session.Open(models_dir, options)) {
    *error = session.Error();
    return {};
  }
  const LabelPlan plan = AudioLabelPlan(options);
  std::map<int, char> class_of;
  for (int32_t l : plan.silence) class_of[l] = 'X';
  // Tone class 2 becomes 'c'. Tones are entered after silence, so a label in both lists would show
  // as its tone.
  for (std::size_t k = 0; k < plan.tones.size(); ++k)
    for (int32_t l : plan.tones[k]) class_of[l] = static_cast<char>('a' + k);
  SigPro_Host& host = session.Host();
  std::string out;
  for (const std::string& wav : wavs) {
    std::vector<int16_t> samples;
    int32_t rate = 0;
    // One unusable file ends the whole call, and the lines already made for earlier files are
    // dropped.
    if (!ReadWav(wav, &samples, &rate) || rate != AudioRate(options)) {
      *error = wav + ": not a mono 16-bit WAVE file at the model's rate";
      return {};
    }
    std::string line = wav + ": ";
    auto drain = [&] {
      int16_t* labels = nullptr;
      int16_t* modes = nullptr;
      uint32_t* energies = nullptr;
      const int n = host.Get_Labels(&labels, &modes, &energies);
      for (int i = 0; i < n; ++i) {
        const int16_t* row = labels + static_cast<std::ptrdiff_t>(i) * host.labels_per_row;
        // A first entry of -1 marks a silence run with its length in the second: {-1, 7} prints as
        // [7].
        if (row[0] == -1) {
          line += "[" + std::to_string(row[1]) + "]";
          continue;
        }
        const auto it = class_of.find(row[0]);
        line += it != class_of.end() ? it->second : '?';
      }
    };
    host.Start_Labeling(0);
    int seen = 0;
    int start = 0;
    for (std::size_t at = 0; at < samples.size(); at += kBlockSamples) {
      const std::size_t n = std::min<std::size_t>(kBlockSamples, samples.size() - at);
      host.Load_PCM(reinterpret_cast<const char*>(samples.data() + at),
                    static_cast<int>(n * sizeof(int16_t)), &seen, 0, &start, 1, 0);
      drain();
    }
    host.Stop_Labeling(0);
    // Rows released by the closing flush still belong to this file, so they are drained before its
    // line is ended.
    drain();
    out += line + "\n";
  }
  return out;
}

}  // namespace acoustic_fixture

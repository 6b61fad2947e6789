// Writes the acoustic fixture model set into a models directory, or the seed
// inputs of one of the fuzz targets into a directory.
// Usage: acoustic_fixture [--audio] [--id <acoustic id>] [--seed <n>] <models directory>
//        (--audio: prototypes, silence model and speech-detector files
//        trained from the live front end's features of synthetic tones
//        with gaps)
//        acoustic_fixture --fuzz-seeds <directory>            (labeler)
//        acoustic_fixture --cdcn-fuzz-seeds <directory>
//        acoustic_fixture --phonetics-fuzz-seeds <directory>
//        acoustic_fixture --speech-det-fuzz-seeds <directory>
//        acoustic_fixture --fm-tree-fuzz-seeds <directory>
//        acoustic_fixture --adapt-fuzz-seeds <directory>
//        acoustic_fixture --say <out.wav> [--phone-ms N] [--pause-ms N]
//                         [--level DBFS] [--noise DBFS] [--seed N] WORD...
//        (a sentence in the toy phones' tones, each letter a..d a phone:
//        --level the phones' peak, --noise steady white noise's RMS, both
//        in dB below full scale)
//        acoustic_fixture --labels <models directory> <file.wav>...
//        (per frame the class of the top label the live front end gives
//        over an --audio model set: X silence, a..d tones, [n] silence runs)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/cdcn_files.h"
#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/fm_tree_files.h"
#include "acoustic_fixture/host_audio_training.h"
#include "acoustic_fixture/host_label_dump.h"
#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/phone_network_files.h"
#include "acoustic_fixture/rlabel_fuzz_seeds.h"
#include "acoustic_fixture/sentence_audio.h"
#include "acoustic_fixture/speech_det_files.h"

namespace {

struct SeedKind {
  const char* flag;
  std::vector<acoustic_fixture::FuzzSeed> (*seeds)();
};

const SeedKind kSeedKinds[] = {
    {"--fuzz-seeds", acoustic_fixture::RLabelFuzzSeeds},
    {"--cdcn-fuzz-seeds", acoustic_fixture::CdcnFuzzSeeds},
    {"--phonetics-fuzz-seeds", acoustic_fixture::PhoneticsFuzzSeeds},
    {"--speech-det-fuzz-seeds", acoustic_fixture::SpeechDetFuzzSeeds},
    {"--fm-tree-fuzz-seeds", acoustic_fixture::FmTreeFuzzSeeds},
    {"--adapt-fuzz-seeds", acoustic_fixture::AdaptFuzzSeeds},
};

int WriteSeeds(const SeedKind& kind, const char* dir) {
  for (const auto& seed : kind.seeds()) {
    const std::string path = std::string(dir) + "/" + seed.name;
    if (!acoustic_fixture::WriteFileAtomic(path, seed.bytes)) {
      std::fprintf(stderr, "acoustic_fixture: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

// Every form of the command, for --help (status 0, standard output) and a
// command line it cannot take (status 2, standard error).
int Usage(std::FILE* out, const char* program, int status) {
  std::fprintf(
      out,
      "usage: %s [--audio] [--id <acoustic id>] [--seed N] <models directory>\n"
      "         a small acoustic model set; --audio trains it from synthetic tones\n"
      "         through the live front end (the demo's model)\n"
      "       %s --say <out.wav> [--phone-ms N] [--pause-ms N] [--level DBFS] [--noise DBFS]\n"
      "            [--seed N] WORD...\n"
      "         a sentence in the demo model's tones: each WORD spelled in the letters a to d,\n"
      "         one phone a letter; --level the phones' peak, --noise steady white noise\n"
      "         under it, both in dB below full scale\n"
      "       %s --labels <models directory> <file.wav>...\n"
      "         per frame, the class of the label the front end ranks first over an --audio\n"
      "         model set (X silence, a to d the tones, [n] a run of n silent frames)\n"
      "       %s --[cdcn-|phonetics-|speech-det-|fm-tree-|adapt-]fuzz-seeds <directory>\n"
      "         a fuzz target's seed inputs\n"
      "       %s --help\n",
      program, program, program, program, program);
  return status;
}

constexpr double kFullScale = 32768.0;

bool ParseNumber(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// --say: one sentence into a WAVE file at the demo model's rate.
int Say(int argc, char** argv) {
  const char* out = argc > 2 ? argv[2] : nullptr;
  acoustic_fixture::ModelSetOptions model;
  acoustic_fixture::SentenceOptions say;
  std::vector<acoustic_fixture::ToneWord> words;
  const char* bad = nullptr;
  for (int i = 3; i < argc && bad == nullptr; ++i) {
    const std::string arg = argv[i];
    double v = 0;
    const bool has_value = i + 1 < argc;
    if (arg == "--phone-ms" || arg == "--pause-ms") {
      if (!has_value || !ParseNumber(argv[++i], 10, 5000, &v)) bad = argv[i];
      (arg == "--phone-ms" ? say.phone_ms : say.pause_ms) = static_cast<int32_t>(v);
    } else if (arg == "--level") {
      if (!has_value || !ParseNumber(argv[++i], -90, 0, &v)) bad = argv[i];
      say.peak = kFullScale * std::pow(10.0, v / 20.0);
    } else if (arg == "--noise") {
      if (!has_value || !ParseNumber(argv[++i], -120, 0, &v)) bad = argv[i];
      say.noise_rms = kFullScale * std::pow(10.0, v / 20.0);
    } else if (arg == "--seed") {
      if (!has_value || !ParseNumber(argv[++i], 0, 1e15, &v)) bad = argv[i];
      model.set.seed = static_cast<uint64_t>(v);
    } else {
      words.emplace_back();
      if (!acoustic_fixture::ToneWordOfLetters(arg, &words.back())) bad = argv[i];
    }
  }
  if (out == nullptr || words.empty() || bad != nullptr) {
    if (bad != nullptr) std::fprintf(stderr, "acoustic_fixture: bad argument '%s'\n", bad);
    return Usage(stderr, argv[0], 2);
  }
  if (!acoustic_fixture::WriteSentenceWav(out, model, words, say)) {
    std::fprintf(stderr, "acoustic_fixture: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return Usage(stdout, argv[0], 0);
  if (argc >= 2 && std::strcmp(argv[1], "--say") == 0) return Say(argc, argv);
  if (argc >= 4 && std::strcmp(argv[1], "--labels") == 0) {
    std::string error;
    const std::string lines = acoustic_fixture::TopLabelLines(
        argv[2], {}, std::vector<std::string>(argv + 3, argv + argc), &error);
    if (lines.empty()) {
      std::fprintf(stderr, "acoustic_fixture: %s\n", error.c_str());
      return 1;
    }
    std::fputs(lines.c_str(), stdout);
    return 0;
  }
  if (argc == 3) {
    for (const SeedKind& kind : kSeedKinds)
      if (std::strcmp(argv[1], kind.flag) == 0) return WriteSeeds(kind, argv[2]);
  }
  acoustic_fixture::ModelSetOptions options;
  const char* dir = nullptr;
  bool audio = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--audio") == 0) {
      audio = true;
    } else if (std::strcmp(argv[i], "--id") == 0 && i + 1 < argc) {
      options.id = argv[++i];
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      options.set.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (dir == nullptr && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      dir = nullptr;
      break;
    }
  }
  if (dir == nullptr || options.id.empty() || options.id.find('/') != std::string::npos)
    return Usage(stderr, argv[0], 2);
  std::string error = "not written";
  const bool written = audio ? acoustic_fixture::WriteHostAudioModelSet(dir, options, &error)
                             : acoustic_fixture::WriteModelSet(dir, options);
  if (!written) {
    std::fprintf(stderr, "acoustic_fixture: cannot write the model set in %s: %s\n", dir,
                 error.c_str());
    return 1;
  }
  return 0;
}

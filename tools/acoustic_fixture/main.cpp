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

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "acoustic_fixture/wav_writer.h"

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
constexpr int kUsageStatus = 2;

// A command line the generator cannot take: why, then every form.
int UsageError(const char* program, const std::string& why) {
  std::fprintf(stderr, "acoustic_fixture: %s\n", why.c_str());
  return Usage(stderr, program, kUsageStatus);
}

bool ParseNumber(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// The numeric options of --say, with what their values mean.
struct SayNumber {
  const char* flag;
  double lo;
  double hi;
  const char* meaning;
};

constexpr SayNumber kSayNumbers[] = {
    {"--phone-ms", 10, 5000, "each phone's length in milliseconds, 10 to 5000"},
    {"--pause-ms", 10, 5000, "the pause between words in milliseconds, 10 to 5000"},
    {"--level", -90, 0, "the phones' peak in dB below full scale (dBFS), -90 to 0, e.g. -12"},
    {"--noise", -120, 0,
     "the white noise's RMS in dB below full scale (dBFS), -120 to 0, e.g. -50"},
    {"--seed", 0, 1e15, "the noise's seed, a whole number from 0"},
};

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why path cannot be read as an input file, or empty when it can be tried.
std::string MissingInput(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? path + " does not exist" : path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  return {};
}

// --say: one sentence into a WAVE file at the demo model's rate, in a
// directory that exists: a path whose shell variable was not set must not
// turn into directories made at the root.
int Say(int argc, char** argv) {
  if (argc < 3 || argv[2][0] == '-')
    return UsageError(argv[0],
                      "--say needs the output file first, then the WORDs: --say OUT.wav [options] "
                      "WORD...");
  const std::string out = argv[2];
  acoustic_fixture::ModelSetOptions model;
  acoustic_fixture::SentenceOptions say;
  std::vector<acoustic_fixture::ToneWord> words;
  std::string said;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const SayNumber* number = nullptr;
    for (const SayNumber& n : kSayNumbers)
      if (arg == n.flag) number = &n;
    if (number != nullptr) {
      double v = 0;
      if (i + 1 >= argc) return UsageError(argv[0], arg + " needs a value: " + number->meaning);
      if (!ParseNumber(argv[++i], number->lo, number->hi, &v))
        return UsageError(argv[0], std::string("bad argument '") + argv[i] + "' for " + arg +
                                       ": it is " + number->meaning);
      if (arg == "--phone-ms") say.phone_ms = static_cast<int32_t>(v);
      if (arg == "--pause-ms") say.pause_ms = static_cast<int32_t>(v);
      if (arg == "--level") say.peak = kFullScale * std::pow(10.0, v / 20.0);
      if (arg == "--noise") say.noise_rms = kFullScale * std::pow(10.0, v / 20.0);
      if (arg == "--seed") model.set.seed = static_cast<uint64_t>(v);
    } else if (arg[0] == '-') {
      return UsageError(argv[0], "unknown option '" + arg + "' of --say");
    } else {
      words.emplace_back();
      if (!acoustic_fixture::ToneWordOfLetters(arg, &words.back()))
        return UsageError(argv[0], "bad argument '" + arg +
                                       "': a WORD is spelled in the letters a to d only (the "
                                       "demo model's phones)");
      said += (said.empty() ? "" : " ") + arg;
    }
  }
  if (words.empty())
    return UsageError(argv[0], "--say " + out +
                                   " needs the WORDs to say after it, in the letters a to d, "
                                   "e.g. dab bad cab");
  const std::string parent = std::filesystem::path(out).parent_path().string();
  if (!parent.empty() && !IsDirectory(parent)) {
    std::fprintf(stderr,
                 "acoustic_fixture: cannot write %s: the directory %s does not exist; make it, "
                 "or check the path (a shell variable that is not set, such as $R, leaves it "
                 "out)\n",
                 out.c_str(), parent.c_str());
    return 1;
  }
  errno = 0;
  if (!acoustic_fixture::WriteSentenceWav(out, model, words, say)) {
    std::fprintf(stderr, "acoustic_fixture: cannot write %s: %s\n", out.c_str(),
                 errno != 0 ? std::strerror(errno) : "the file was not written");
    return 1;
  }
  std::vector<int16_t> samples;
  int32_t rate = 0;
  if (!acoustic_fixture::ReadWav(out, &samples, &rate) || rate <= 0) {
    std::fprintf(stderr, "acoustic_fixture: %s was written but cannot be read back\n", out.c_str());
    return 1;
  }
  std::printf("acoustic_fixture: wrote %s: \"%s\", %.2f s of 16-bit mono audio at %d Hz\n",
              out.c_str(), said.c_str(), static_cast<double>(samples.size()) / rate,
              static_cast<int>(rate));
  return 0;
}

int Labels(int argc, char** argv) {
  if (argc < 4)
    return UsageError(argv[0],
                      "--labels needs the models directory and at least one WAV file: --labels "
                      "MODELS FILE.wav...");
  const std::string models = argv[2];
  if (!IsDirectory(models)) {
    std::fprintf(stderr, "acoustic_fixture: the models directory %s does not exist\n",
                 models.c_str());
    return 1;
  }
  const std::vector<std::string> wavs(argv + 3, argv + argc);
  for (const std::string& wav : wavs) {
    if (const std::string why = MissingInput(wav); !why.empty()) {
      std::fprintf(stderr, "acoustic_fixture: %s\n", why.c_str());
      return 1;
    }
  }
  std::string error;
  const std::string lines = acoustic_fixture::TopLabelLines(models, {}, wavs, &error);
  if (lines.empty()) {
    std::fprintf(stderr, "acoustic_fixture: %s\n", error.c_str());
    return 1;
  }
  std::fputs(lines.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return Usage(stdout, argv[0], 0);
  if (argc >= 2 && std::strcmp(argv[1], "--say") == 0) return Say(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--labels") == 0) return Labels(argc, argv);
  for (const SeedKind& kind : kSeedKinds) {
    if (argc >= 2 && std::strcmp(argv[1], kind.flag) == 0) {
      if (argc != 3)
        return UsageError(argv[0], std::string(kind.flag) + " needs one directory to write into");
      return WriteSeeds(kind, argv[2]);
    }
  }
  acoustic_fixture::ModelSetOptions options;
  const char* dir = nullptr;
  bool audio = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--audio") {
      audio = true;
    } else if (arg == "--id" || arg == "--seed") {
      if (i + 1 >= argc) return UsageError(argv[0], arg + " needs a value");
      if (arg == "--id") {
        options.id = argv[++i];
      } else {
        options.set.seed = std::strtoull(argv[++i], nullptr, 10);
      }
    } else if (arg[0] == '-') {
      return UsageError(argv[0], "unknown option '" + arg + "'");
    } else if (dir == nullptr) {
      dir = argv[i];
    } else {
      return UsageError(argv[0], "one models directory only, not also '" + arg + "'");
    }
  }
  if (dir == nullptr) return UsageError(argv[0], "missing the models directory to write");
  if (options.id.empty() || options.id.find('/') != std::string::npos)
    return UsageError(argv[0], "--id must be a name without \"/\"");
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

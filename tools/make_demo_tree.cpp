// Writes a demo run tree for the engine:
//   <dir>/engine.cfg                  configuration ("Variables", "services", "defaults")
//   <dir>/bin/kelmond_log.properties  the logging stand-in's output file
//   <dir>/bin/comp_tbl.vqf            the cepstrum codec's codebook
//   <dir>/bin/cleantrn.scr            the training program's clean-up script
//   <dir>/users/demo/demo.uid         one speech user, whose defaults name the
//                                     demo enrollment and the toy task
//   <dir>/users/demo/demo01.eid       the demo enrollment (en_US, 22 kHz)
//                                     (both kept when there: only missing lines
//                                     are added)
//   <dir>/ro/langs/en_US/en_US.lid    one language
//   <dir>/ro/langs/en_US/models/      its acoustic model, trained by the generator
//                                     from the live front end's features of
//                                     synthetic tones with gaps; the engine
//                                     adapts to the speaker ("fmaplr")
//   <dir>/ro/langs/en_US/tasks/       the toy task "toy" over that model: the
//                                     toy pool and the toy dictation vocabulary
//                                     "text" (a, bad, cab, dab, with its
//                                     spelling map for prefix look-ups)
//   <dir>/ro/langs/en_US/addword/      add-word data for the model's phones,
//                                     the toy task's "Addword-File"
//                                     ("Allow Auto Addword" 1, "Reject
//                                     Thresh" and "DM Check Thresh"
//                                     fitted to the tones), and the
//                                     translation grammar numbers.fst
//                                     ("2" said as "two")
//   <dir>/ro/langs/en_US/newuser/     the template of new enrollments
//   <dir>/ro/langs/en_US/scripts/     enrollment scripts: "demo" (four sentences of
//                                     toy words, monitored by the user's default task),
//                                     "recorded" (the same, its recordings kept for
//                                     a training) and "dictation" (unsupervised,
//                                     200 sentences)
//   <dir>/run/audio/demo_<n>.wav      sentence n of "demo" read in the model's tones
//   <dir>/run/audio/<words>.wav       single toy words, "bac" (b a c, no toy word)
//                                     and "cab_cab", in the same tones
//   <dir>/road.tq                     a tqcli command file: the demo's sentences
//                                     recognized and corrected, "bac" added and
//                                     recognized, the first sentence played back
//   <dir>/run, <dir>/run/audio, <dir>/trn  run, client audio and training directories
// Usage: make_demo_tree <dir> (--help: the usage)
//   (KEL_DEMO_MODEL_CACHE=<directory>: keep and reuse the trained model there)

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "acoustic_fixture/codebook_file.h"
#include "acoustic_fixture/host_audio_training.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/sentence_audio.h"
#include "acoustic_fixture/toy_phone_model.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "addword_fixture/addword_set.h"
#include "foundation/stanza.h"
#include "grammar/zv.h"

namespace {

struct Line {
  const char* stanza;
  const char* tag;
  std::string value;
};

bool Write(const std::string& path, const std::vector<Line>& lines) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  Stanza file("demo");
  if (file.open(path.c_str(), kStanzaReadWrite | kStanzaCreate | kStanzaTruncate) != 0)
    return false;
  for (const Line& l : lines)
    if (file.Set(l.stanza, l.tag, l.value.c_str()) != 0) return false;
  return file.close() == 0;
}

// The demo user's files hold what a person set on the user (items,
// defaults, a training's state): an existing file that reads as one of
// its kind (it has stanza "kind") only gets the lines it lacks. A file that
// is missing or of no such kind is written whole.
bool Keep(const std::string& path, const char* kind, const std::vector<Line>& lines) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
    return Write(path, lines);
  Stanza file("demo");
  if (file.open(path.c_str(), kStanzaReadWrite) != 0) return false;
  if (file.Num_Tags(kind) <= 0) {
    file.close();
    return Write(path, lines);
  }
  for (const Line& l : lines)
    if (file.Get(l.stanza, l.tag) == nullptr && file.Set(l.stanza, l.tag, l.value.c_str()) != 0)
      return false;
  return file.close() == 0;
}

// One more line in an existing stanza file.
bool Add(const std::string& path, const Line& l) {
  Stanza file("demo");
  if (file.open(path.c_str(), kStanzaReadWrite) != 0) return false;
  const bool ok = file.Set(l.stanza, l.tag, l.value.c_str()) == 0;
  return file.close() == 0 && ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Five characters: the decoder finds a language's models under the first
// five characters of its name and alphabet.
constexpr char kLanguage[] = "en_US";
constexpr char kUser[] = "demo";
constexpr char kEnrollment[] = "demo01";
constexpr char kTask[] = "toy";
constexpr char kPool[] = "toy";
constexpr char kVocabulary[] = "text";

// The toy task over the model of id aid: its pool, its one static
// vocabulary and the task file naming both.
bool WriteToyTask(const std::string& tasks_dir, const std::string& aid,
                  const std::string& addword_file) {
  std::error_code ec;
  std::filesystem::create_directories(tasks_dir, ec);
  const std::string pool_path =
      fixtures::WriteStaticPool(tasks_dir, kPool, fixtures::toy_text::Pool());
  if (pool_path.empty()) return false;
  const std::string pool_name = pool_path.substr(pool_path.rfind('/') + 1);
  fixtures::StaticVocab text = fixtures::toy_text::Vocabulary();
  text.extra_lines.push_back("Vocabulary-Name = toyv1");
  text.extra_lines.push_back("Baseforms = " + pool_name);
  // Prefix look-ups (auto-complete) answer from mapped word lists only.
  text.spell_map = fixtures::SpellMapOf(text.spellings);
  if (fixtures::WriteStaticVocab(tasks_dir, kVocabulary, text).empty()) return false;
  return Write(tasks_dir + "/" + kTask + ".tid",
               {{"Info", "Language", kLanguage},
                {"Info", "Description", "Toy commands and dictation"},
                {"Info", "Alphabet", fixtures::toy_text::Pool().alphabet},
                {"Files", "Baseform-Pools", pool_name},
                {"Files", "Acoustic-ID", aid},
                {"Files", "Addword-File", addword_file},
                {"Static Vocabularies", kVocabulary, std::string(kVocabulary) + ".vid"}});
}

// The add-word builder's data beside the language's model; the path of its
// resolver file, empty when a file could not be written.
std::string WriteDemoAddword(const std::string& dir) {
  addword_fixture::AddwordSetOptions options;
  options.allow_auto_addword = 1;
  // Words of the toy phones said in the model's tones score about -5 to -9
  // against their own spelling; recordings of other phones leave the
  // search without a complete path.
  options.overrides.push_back({"Phonetic Baseform Builder", "Reject Thresh", "-10.0"});
  // A toy word's detailed match over its own recording scores about -39,
  // over another toy word's about -69.
  options.overrides.push_back({"Phonetic Baseform Builder", "DM Check Thresh", "-50.0"});
  addword_fixture::AddwordSetLayout layout;
  if (!addword_fixture::WriteAddwordSet(dir, options, &layout)) return {};
  return layout.addword;
}

// The add-word translation grammar beside the data: the builder loads
// every ".fst" file of the language's add-word directory.
bool WriteDemoTranslations(const std::string& dir) {
  const std::string bnf = dir + "/numbers.bnf";
  if (!WriteText(bnf, "<<numbers>> = 2 -> two .\n")) return false;
  grammar::ZvArg options[] = {{"bnfFile", reinterpret_cast<intptr_t>(bnf.c_str())}, {"trMode", 1}};
  return grammar::ZvCompileGrammar(2, options) != grammar::kZvFailed;
}

// The enrollment scripts. The sentences of "demo" are toy words; each is
// also written as a WAVE file that a client can switch the input to.
constexpr char kDemoScript[] = "demo";
constexpr char kRecordedScript[] = "recorded";
constexpr const char* kDemoSentences[] = {"bad cab", "a dab", "cab a bad", "dab bad cab"};
// The toy phones that sound as the audio model's tones 0 .. 3.
constexpr unsigned char kFirstTonePhone = fixtures::toy_text::kA;
static_assert(kFirstTonePhone == acoustic_fixture::kFirstTonePhone);
// Recordings of words said alone, named by their phones' letters
// (underscores between words).
constexpr const char* kWordRecordings[] = {"a", "bad", "cab", "dab", "bac", "cab_cab"};

struct ScriptLine {
  std::string stanza;
  const char* tag;
  std::string value;
};

bool WriteScript(const std::string& path, const std::vector<ScriptLine>& lines) {
  std::vector<Line> plain;
  for (const ScriptLine& l : lines) plain.push_back({l.stanza.c_str(), l.tag, l.value});
  return Write(path, plain);
}

// The tone classes of a toy word's phones.
acoustic_fixture::ToneWord ToneWordOf(const std::string& spelling) {
  const fixtures::StaticPool pool = fixtures::toy_text::Pool();
  acoustic_fixture::ToneWord word;
  for (std::size_t i = 0; i < pool.spellings.size(); ++i) {
    if (pool.spellings[i] != spelling) continue;
    for (unsigned char phone : pool.baseforms[i]) word.push_back(phone - kFirstTonePhone);
  }
  return word;
}

bool WriteScripts(const std::string& language_dir, const std::string& audio_dir,
                  const acoustic_fixture::ModelSetOptions& model) {
  std::vector<ScriptLine> demo = {{"script", "version", "1"},
                                  {"script", "language", kLanguage},
                                  {"script", "alphabet", fixtures::toy_text::Pool().alphabet},
                                  {"script", "description", "Demo sentences"},
                                  {"script", "type", "c"},
                                  {"script", "sentences", "4"},
                                  {"script", "increment", "4"},
                                  {"monitor", "taskid", "default_task"},
                                  {"estimated", "recording_space", "2.5"},
                                  {"estimated", "training_space", "10"},
                                  {"estimated", "mic_on_space", "1"},
                                  {"required", "cep_multiplier", "1.5"},
                                  {"required", "bsf_multiplier", "2.0"},
                                  {"required", "fixed_space", "2"}};
  int n = 0;
  for (const char* sentence : kDemoSentences) {
    const std::string k = std::to_string(++n);
    std::vector<acoustic_fixture::ToneWord> words;
    std::string tags;
    std::string text = sentence;
    for (std::size_t at = 0, w = 1; at <= text.size(); ++w) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      words.push_back(ToneWordOf(text.substr(at, end - at)));
      tags += (tags.empty() ? "" : " ") + k + std::to_string(w);
      at = end + 1;
    }
    demo.push_back({k, "text", sentence});
    demo.push_back({k, "comment", "Sentence " + k});
    demo.push_back({k, "tags", tags});
    if (!acoustic_fixture::WriteSentenceWav(audio_dir + "/" + kDemoScript + "_" + k + ".wav", model,
                                            words))
      return false;
  }
  for (const char* name : kWordRecordings) {
    std::vector<acoustic_fixture::ToneWord> words(1);
    for (const char* c = name; *c != '\0'; ++c) {
      if (*c == '_')
        words.emplace_back();
      else
        words.back().push_back(*c - 'a');
    }
    if (!acoustic_fixture::WriteSentenceWav(audio_dir + "/" + name + ".wav", model, words))
      return false;
  }
  const std::vector<ScriptLine> dictation = {
      {"script", "version", "1"},
      {"script", "language", kLanguage},
      {"script", "alphabet", fixtures::toy_text::Pool().alphabet},
      {"script", "description", "Dictation adaptation"},
      {"script", "type", "u"},
      {"script", "sentences", "200"},
      {"script", "increment", "20"},
      {"monitor", "taskid", "default_task"}};
  // The same sentences for an enrollment a person trains: type "m" keeps
  // each recording's cepstra, which type "c" does not.
  std::vector<ScriptLine> recorded = demo;
  for (ScriptLine& l : recorded) {
    if (l.stanza == "script" && std::strcmp(l.tag, "type") == 0) l.value = "m";
    if (l.stanza == "script" && std::strcmp(l.tag, "description") == 0)
      l.value = "Demo sentences, kept for training";
  }
  const std::string scripts = language_dir + "/scripts/";
  return WriteScript(scripts + kDemoScript + ".scr", demo) &&
         WriteScript(scripts + kRecordedScript + ".scr", recorded) &&
         WriteScript(scripts + "dictation.scr", dictation);
}

// What a person runs by hand against the demo engine, one request a line
// (tqcli's "-" mode); its comments say what each step does.
constexpr char kRoadCommands[] = R"(# The recognition road of the demo, one tqcli request a line:
#   tqcli --run <demo>/run --services 0x203 - < <demo>/road.tq
init-recognizer demo demo01 toy "pcm;audlinux.so;;file:demo_1.wav,play=road_played.wav"
# Keep each utterance's files, to correct and play them later.
set TQ_SAVE_AUDIO 1
# Dictation, a word at a time: utterance 1 is demo_1.wav ("bad cab"),
# utterance 2 demo_2.wav ("a dab"). A word the decoder is not yet sure of
# may come with the next one, so each utterance waits for its end.
enable text
next-word
mic-on
wait 5 TQ_RECOGNIZED_TEXT
next-word
wait 5 TQ_UTTERANCE_COMPLETED
set-binary TQ_AUDIO_SOURCE SD:Input_File=demo_2.wav
next-word
mic-on
wait 5 TQ_RECOGNIZED_TEXT
next-word
wait 5 TQ_UTTERANCE_COMPLETED
# The second word of utterance 1 (tag 0x10002): its alternates, and its
# correction to "dab".
alternates 0x10002
correct 0x10002 dab
# A new word from its phones, kept in the user's own pool (0x2 | 0x8), added
# to a command vocabulary and said alone.
add-pron bac "b a c" 0xA
disable text
define-vocab words bad cab dab
add-words words bac
enable words
set-binary TQ_AUDIO_SOURCE SD:Input_File=bac.wav
next-word
mic-on
wait 5 TQ_UTTERANCE_COMPLETED
# Utterance 1 played back into road_played.wav, to its end.
play 1
wait 5 TQ_PLAY_UTTERANCE_STATUS
wait 5 TQ_PLAY_UTTERANCE_STATUS
)";

// The command file; its recordings are the demo's sentences and words.
bool WriteRoad(const std::string& dir) { return WriteText(dir + "/road.tq", kRoadCommands); }

// Training the model from the live front end's features is most of a
// tree's cost. A caller that makes many trees (the end-to-end tests) names
// a cache directory in KEL_DEMO_MODEL_CACHE: the trained set is kept there
// under this program's own build (its size and time), published whole by a
// rename, and copied from it by later runs of the same build.
bool WriteModels(const std::string& models, const acoustic_fixture::ModelSetOptions& model) {
  namespace fs = std::filesystem;
  const char* cache = std::getenv("KEL_DEMO_MODEL_CACHE");
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (cache == nullptr || *cache == '\0' || ec)
    return acoustic_fixture::WriteHostAudioModelSet(models, model);
  const auto size = fs::file_size(self, ec);
  const auto time = static_cast<unsigned long long>(fs::last_write_time(self, ec).time_since_epoch().count());
  if (ec) return acoustic_fixture::WriteHostAudioModelSet(models, model);
  const fs::path entry = fs::path(cache) / (std::to_string(size) + "-" + std::to_string(time));
  const auto copy = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  if (fs::is_directory(entry, ec)) {
    fs::create_directories(models, ec);
    fs::copy(entry, models, copy, ec);
    if (!ec) return true;
  }
  if (!acoustic_fixture::WriteHostAudioModelSet(models, model)) return false;
  // Publishing is best effort: the tree is complete either way.
  const fs::path staged = entry.string() + ".part" + std::to_string(::getpid());
  fs::create_directories(staged, ec);
  if (!ec) fs::copy(models, staged, copy, ec);
  if (ec || (fs::rename(staged, entry, ec), ec)) fs::remove_all(staged, ec);
  return true;
}

constexpr int kUsageError = 2;
constexpr char kDemoTreeUsage[] =
    "usage: make_demo_tree DIRECTORY\n"
    "  Writes the demo's run tree into DIRECTORY (made when missing): the configuration\n"
    "  engine.cfg, the user \"demo\", the language en_US with its acoustic model trained\n"
    "  from synthetic tones, the toy task, the demo's WAV files in run/audio and the\n"
    "  command file road.tq. Prints the tree's absolute path. The user \"demo\" of an\n"
    "  existing tree keeps what was set on it (its items, defaults and its enrollment\n"
    "  demo01): only what is missing from its files is written.\n"
    "  The engine loads three programs from DIRECTORY/bin that this tool does not\n"
    "  write: audlinux.so, libyqsnlk.so and train, from a build's bin/ (without them\n"
    "  every session is refused). scripts/demo_engine.sh BUILD DIRECTORY runs this\n"
    "  tool, copies them from BUILD/bin and starts the engine; scripts/demo.sh builds\n"
    "  first and does the same with build/release into build/demo-run.\n"
    "  KEL_DEMO_MODEL_CACHE=DIR in the environment keeps the trained model in DIR and\n"
    "  reuses it. A DIRECTORY whose name begins with \"-\" is written ./-name.\n"
    "  --help: this text.\n";

int DemoTreeUsageError(const std::string& why) {
  std::fprintf(stderr, "make_demo_tree: %s\n%s", why.c_str(), kDemoTreeUsage);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kDemoTreeUsage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-')
      return DemoTreeUsageError(std::string("unknown option '") + argv[i] + "'");
  if (argc < 2) return DemoTreeUsageError("missing the DIRECTORY to write the tree into");
  if (argc > 2)
    return DemoTreeUsageError(std::string("one DIRECTORY only, not also '") + argv[2] + "'");
  std::error_code ec;
  std::string dir = std::filesystem::absolute(argv[1], ec).lexically_normal().string();
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  for (const char* sub : {"/bin", "/run", "/run/audio", "/trn", "/users"})
    std::filesystem::create_directories(dir + sub, ec);
  const std::string models = dir + "/ro/langs/" + kLanguage + "/models";
  acoustic_fixture::ModelSetOptions model;
  // The demo's tones vary far less than speech: a prior of more frames
  // keeps the speaker transform of a few sentences from running away.
  model.adaptation_prior_frames = 1000;
  // The stochastic steps after the first estimate are held by a prior worth
  // 4,000 frames: with 1,000 the noisy voice's first hour had a block below
  // an unadapted session, with 250 it lost more.
  model.adaptation_pre_count = 4000;

  std::string addword;
  bool ok =
      Write(dir + "/engine.cfg", {{"Variables", "SPCH_ROOT", dir},
                                  {"Variables", "SPCH_BIN", dir + "/bin"},
                                  {"Variables", "SPCH_RW", dir},
                                  {"Variables", "SPCH_USERS", dir + "/users"},
                                  {"Variables", "SPCH_RO", dir + "/ro"},
                                  {"Variables", "SPCH_TRN", dir + "/trn"},
                                  {"services", "recognize", "true"},
                                  {"services", "enroll", "true"},
                                  {"services", "database", "true"},
                                  {"defaults", "autokill_engine", "false"}}) &&
      WriteText(dir + "/bin/kelmond_log.properties", "output = " + dir + "/kelmond_log.txt\n") &&
      acoustic_fixture::WriteCodebook(dir + "/bin/comp_tbl.vqf") &&
      WriteText(dir + "/bin/cleantrn.scr", "# A training's clean-up: nothing to remove.\n") &&
      Keep(dir + "/users/demo/demo.uid", "User",
           {{"User", "Name", "Demo User"},
            {"User", "Description", "demo speaker"},
            {"User", "Password", "*"},
            {"Info", "Version", "10.0"},
            {"Defaults", "Default_Enrollid", kEnrollment},
            {"Defaults", "Default_Taskid", kTask}}) &&
      Keep(dir + "/users/" + kUser + "/" + kEnrollment + ".eid", "Enroll",
           {{"Enroll", "Language", kLanguage},
            {"Enroll", "Description", "Demo enrollment"},
            {"Enroll", "Alphabet", fixtures::toy_text::Pool().alphabet},
            {"Enroll", "Sample_Rate", "22"},
            {"Enroll", "Script", "*"},
            {"Enroll", "Version", "10.0"},
            {"Info", "Version", "10.0"},
            // Ready for use, as an enrollment add-enrollid makes.
            {"Status", "Enrollment", "Complete"}}) &&
      Write(dir + "/ro/langs/" + kLanguage + "/" + kLanguage + ".lid",
            {{"Info", "Description", "English (US)"}, {"Info", "Codepage", "1252"}}) &&
      WriteModels(models, model) &&
      // The engine adapts to the speaker while it recognizes.
      Add(acoustic_fixture::ModelSetPaths(models, model).aid,
          {"Parameters", "Trainer_Adaptation_Type", "fmaplr"}) &&
      // Its steps fit the tones' features, far larger than speech's.
      Add(acoustic_fixture::ModelSetPaths(models, model).aid,
          {"Parameters", "Trainer_Stoch_Scale", "4e-7"}) &&
      !(addword = WriteDemoAddword(dir + "/ro/langs/" + kLanguage + "/addword")).empty() &&
      WriteDemoTranslations(dir + "/ro/langs/" + kLanguage + "/addword") &&
      WriteToyTask(dir + "/ro/langs/" + kLanguage + "/tasks", model.id, addword) &&
      Write(dir + "/ro/langs/" + kLanguage + "/newuser/enrollid.eid",
            {{"Enroll", "Language", kLanguage},
             {"Enroll", "Alphabet", fixtures::toy_text::Pool().alphabet}}) &&
      WriteScripts(dir + "/ro/langs/" + kLanguage, dir + "/run/audio", model) && WriteRoad(dir);
  if (!ok) {
    std::fprintf(stderr, "make_demo_tree: cannot write the tree in %s\n", dir.c_str());
    return 1;
  }
  std::printf("%s\n", dir.c_str());
  return 0;
}

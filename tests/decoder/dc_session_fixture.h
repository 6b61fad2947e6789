#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_speaker_data.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_search_side.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/user_tree.h"
#include "frontend/label_buffer.h"
#include "match/fm_class.h"
#include "match/fm_host.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "server/session_hooks.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// The toy task a decoder session opens: under a user tree (SPCH_RO), the
// toy model's acoustic-id file in the language's models directory with the
// front end's buffer keys and any decoder keys, a task file naming it, the
// toy pool and the toy "text" vocabulary, and an enrollment file. The
// session is current, has a label buffer and the decoder's acoustic-data
// loader installed; everything the decoder session made is ended after
// each test.
namespace dc_session_fixture {

using acoustic_fixture::StanzaLine;

constexpr char kLanguage[] = "en_US";
constexpr char kAlphabet[] = "R";  // the toy pool's
constexpr char kUser[] = "u1";
constexpr char kEnroll[] = "e1";
constexpr char kTask[] = "t1";
constexpr char kAid[] = "vec39";
constexpr char kClientId[] = "-1~5~0";
constexpr int kClient = 5;

// The toy task's rejection and quality settings: its planted words score
// below the model's defaults, and a phrase's one-phone "a" lower still, its
// match ending where its silence begins.
inline std::vector<StanzaLine> PassingScores() {
  return {{"Parameters", "FM Paced Path Cutoff", "-15"},
          {"Parameters", "DC-bad-dm-score", "-35"},
          {"Parameters", "DC-good-dm-score", "-25"},
          {"Parameters", "DC-average-dm-score", "-30"}};
}

// The decoder's answers to the matches and vocabularies while alive.
class SearchSide {
 public:
  SearchSide() : previous_(InstallSearchDecoder(&side_)) {}
  ~SearchSide() { InstallSearchDecoder(previous_); }
  SearchSide(const SearchSide&) = delete;
  SearchSide& operator=(const SearchSide&) = delete;

 private:
  DecoderSearchSide side_;
  SearchDecoder* previous_;
};

// What a test changes in the toy task before the session is defined.
struct TaskSetup {
  std::vector<StanzaLine> aid_extra;                   // more or replaced lines of the acoustic-id file
  std::vector<fixtures::StanzaLine> task_extra;        // more task lines
  std::vector<std::string> static_vocabs = {"text"};   // "Static Vocabularies" tags, in order
  std::vector<std::string> vocab_extra;                // more "Vocabulary" lines of every vid
  // Changes to every vid after the fixture's lines ("Vocabulary-Name",
  // "Baseforms") are in.
  std::function<void(fixtures::StaticVocab&)> edit_vocab;
  std::string enrollment_version = "10.0";     // "Info" "Version"
  fixtures::StanzaLines enrollment_extra;      // more enrollment lines
  // Another pool and vocabulary instead of the toy ones; the vocabulary is
  // written into the task directory it is given.
  std::function<fixtures::StaticPool()> pool;
  std::function<fixtures::StaticVocab(const std::string& task_dir)> vocabulary;
  bool acoustic_id = true;
  bool audio_source = true;
  bool label_buffer = true;
  int enrollment = 0;  // session kind given to Define_Session
};

class ToyTask {
 public:
  ToyTask() : previous_decoder_(InstallSessionDecoder(&decoder_)), current_(&session) {
    ResetDecoderState();
    Clients.Reset();
    FM_Host::ResetState();
  }
  ~ToyTask() {
    if (session.getinit_dec() == 0) DC_Dir.Clean_Up();
    Vocab_List.Cleanup();
    // Whatever a test loaded by hand goes too.
    while (!session.getProtData().ProtAcousticId.empty()) session.unloadProtData(1);
    delete session.setBaseformCloud(nullptr);
    delete session.setBSI_Dir(nullptr);
    session.setlabelBuf(nullptr);
    Clients.Reset();
    ResetDecoderState();
    FM_Host::ResetState();
    FM_Class::Work().start = nullptr;
    FM_Class::Work().labels = nullptr;
    FM_Class::Work().numFrames = 0;
    InstallSessionDecoder(previous_decoder_);
  }
  ToyTask(const ToyTask&) = delete;
  ToyTask& operator=(const ToyTask&) = delete;

  // Writes the files and defines the session; false when a file failed.
  bool Write(const TaskSetup& setup = {}) {
    if (!tree.AddLanguage(kLanguage, "toy")) return false;
    if (!tree.AddUser(kUser, "U", "")) return false;
    const std::string models = tree.models_dir(kLanguage);
    std::vector<StanzaLine> aid = {{"Parameters", "FE-Number-Buffers", "3"},
                                   {"Parameters", "FE-Buffer-Length", "300"}};
    for (const StanzaLine& line : setup.aid_extra) {
      auto same = [&line](const StanzaLine& l) { return l.stanza == line.stanza && l.tag == line.tag; };
      auto it = std::find_if(aid.begin(), aid.end(), same);
      if (it != aid.end())
        *it = line;
      else
        aid.push_back(line);
    }
    acoustic_fixture::ModelSetOptions options;
    if (!acoustic_fixture::WriteModelSetWith(models, options, acoustic_fixture::GenerateVectorSet(options.set), aid)) return false;
    const std::string tasks = tree.task_dir(kLanguage);
    if (::mkdir(tasks.c_str(), 0775) != 0 && errno != EEXIST) return false;
    pool_path = fixtures::WriteStaticPool(tasks, "toy", setup.pool ? setup.pool() : fixtures::toy_text::Pool());
    const std::string pool_name = pool_path.substr(pool_path.rfind('/') + 1);
    fixtures::StaticVocab text = setup.vocabulary ? setup.vocabulary(tasks) : fixtures::toy_text::Vocabulary();
    text.extra_lines.push_back("Vocabulary-Name = toyv1");
    text.extra_lines.push_back("Baseforms = " + pool_name);
    for (const std::string& line : setup.vocab_extra) text.extra_lines.push_back(line);
    if (setup.edit_vocab) setup.edit_vocab(text);
    fixtures::StanzaLines task = {{"Files", "Baseform-Pools", pool_name}};
    if (setup.acoustic_id) task.push_back({"Files", "Acoustic-ID", kAid});
    for (const std::string& name : setup.static_vocabs) {
      fixtures::WriteStaticVocab(tasks, name, text);
      task.push_back({"Static Vocabularies", name, name + ".vid"});
    }
    task.insert(task.end(), setup.task_extra.begin(), setup.task_extra.end());
    if (!tree.AddTask(kLanguage, kTask, task)) return false;
    fixtures::StanzaLines enrollment = {{"Info", "Version", setup.enrollment_version},
                                        {"Enroll", "Sample_Rate", "22"}};
    enrollment.insert(enrollment.end(), setup.enrollment_extra.begin(), setup.enrollment_extra.end());
    if (!tree.AddEnrollment(kUser, kEnroll, enrollment)) return false;
    if (session.Define_Session(setup.enrollment, kLanguage, kUser, kEnroll, kTask, nullptr, kAlphabet,
                               tree.user_dir(kUser).c_str(), tasks.c_str(), tree.run_dir().c_str(),
                               setup.audio_source ? "mic" : nullptr) != 0)
      return false;
    labels.setSession(&session);
    if (setup.label_buffer) session.setlabelBuf(&labels);
    return true;
  }

  // The vocabulary names in the table, by slot.
  static std::vector<std::string> VocabNames() {
    std::vector<std::string> names;
    for (int n = 0; n < DC_Vocab_List::kCapacity; ++n)
      if (const DC_Vocab* v = Vocab_List.Get(n)) names.emplace_back(v->Get_Id());
    return names;
  }

  fixtures::UserTree tree;
  DecoderSessionData decoder_;
  SessionDecoder* previous_decoder_;
  Session session;
  CurrentSession current_;
  labelBuffer labels;
  std::string pool_path;
};

}  // namespace dc_session_fixture

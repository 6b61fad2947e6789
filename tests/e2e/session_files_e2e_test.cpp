// A session's directory, audio and numbers through the running engine,
// with several clients and sessions: a joined client keeps recording where
// another client's terminate left it, one client's two sessions of one user
// never overwrite each other's recordings, a client that loaded a second
// language and left closes everything it opened, a client joined to a loaded
// language hears its words, an enrollment on a loaded language outlives the
// client that loaded it, and a language an ended session defined loads
// again. Sessions that ended leave nothing a later client reads: numbers,
// directories, locks, time-outs, enrollments in use, kept files.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acoustic_fixture/wav_writer.h"
#include "background_cli.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/vocab_msgs.h"

namespace session_files_e2e_test {

using engine_requests::Exists;
using engine_requests::HeardUtterance;
using engine_requests::I32;
using engine_requests::Request;
using engine_requests::Text;
using engine_requests::WaitGone;
using tqcli_run::BackgroundCli;

constexpr char kNullAudio[] = "pcm;audlinux.so;;null";
constexpr int kPlayWaitMs = 8000;
constexpr int kCliWaitMs = 15000;
// The played recording against its own source: the same tones, sample for
// sample but for the edges; another sentence's tones lie far below.
constexpr double kSameAudio = 0.9;

namespace fs = std::filesystem;

class SessionFilesE2E : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    ASSERT_TRUE(MakeSecondTask());
    ASSERT_TRUE(CopyDemoUser("carol"));
    ASSERT_TRUE(CopyDemoUser("bob"));
    StartEngine();
  }

  std::string TasksDir() const { return engine_.base() + "/ro/langs/en_US/tasks"; }
  std::string AudioDir() const { return engine_.run_dir() + "/audio"; }

  // "toy2": the toy task again, its static vocabulary named "text2".
  bool MakeSecondTask() {
    std::error_code ec;
    fs::copy_file(TasksDir() + "/text.vid", TasksDir() + "/text2.vid", ec);
    if (ec) return false;
    std::string task = fixtures::ReadFile(TasksDir() + "/toy.tid");
    const std::string entry = "\ttext\t= text.vid";
    const std::size_t at = task.find(entry);
    if (at == std::string::npos) return false;
    task.replace(at, entry.size(), "\ttext2\t= text2.vid");
    std::ofstream out(TasksDir() + "/toy2.tid", std::ios::binary);
    out << task;
    out.close();
    return static_cast<bool>(out);
  }

  // A user with the demo user's files: its enrollment demo01 among them.
  bool CopyDemoUser(const std::string& user) {
    const std::string from = engine_.base() + "/users/demo";
    const std::string to = engine_.base() + "/users/" + user;
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return false;
    for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      if (name == "demo.uid") name = user + ".uid";
      fs::copy_file(e.path(), to + "/" + name, ec);
      if (ec) return false;
    }
    return !ec;
  }

  static int LoadLanguage(LibraryClient* c, const char* user, const char* enrollid,
                          const char* task) {
    namespace ll = tq_load_language_msg;
    return Rc(Request(c, TQ_LOAD_LANGUAGE,
                      {Text(ll::kUserId, user), Text(ll::kEnrollId, enrollid),
                       Text(ll::kTask, task), Text(ll::kLanguage, "")}));
  }
  static int Enable(LibraryClient* c, const char* vocab) {
    return Rc(Request(c, TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, vocab)}));
  }
  static std::vector<std::string> EnabledVocabs(LibraryClient* c) {
    const _SPCH_MSG* r = Request(c, TQ_QUERY_ENABLED_VOCABS);
    int count = 0;
    const char* const* names = nullptr;
    if (r == nullptr || r->rc() != 0 || TqGetVocabList(r, &count, &names) != 0)
      return {"<rc " + std::to_string(Rc(r)) + ">"};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(names[i] != nullptr ? names[i] : "");
    return out;
  }
  // The size of the session's speech data of every kind (0 on failure).
  static uint32_t SpeechDataSize(LibraryClient* c) {
    namespace q = tq_query_speech_data_msg;
    const _SPCH_MSG* r =
        Request(c, TQ_QUERY_SPEECH_DATA, {I32(q::kFlags, 0xFFFF), I32(q::kCount, 0)});
    return r != nullptr && r->rc() == 0 ? r->U32(tq_query_speech_data_reply_msg::kSize) : 0;
  }
  // True once the client's recording completed (other messages skipped).
  static bool Completed(LibraryClient& c) {
    for (SpchMsgPtr m = c.Next(kPlayWaitMs); m != nullptr; m = c.Next(kPlayWaitMs))
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) return true;
    return false;
  }
  // An enrollment of the demo user's demo01 reading script: the reply's code.
  static int StartEnrollment(LibraryClient* c, const char* script, const char* audio) {
    namespace init = tq_init_enrollment_msg;
    return Rc(engine_requests::Ask(
        c, TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
        {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""),
         Text(init::kEnrollId, "demo01"), Text(init::kScriptName, script),
         Text(init::kDescription, ""), Text(init::kDirectory, ""), Text(init::kAudioSource, audio),
         Text(init::kPassword, ""), Text(init::kLanguage, "")}));
  }
  static int SetUtterance(LibraryClient* c, int number) {
    return Rc(Request(c, TQ_SET_UTTERANCE_NUMBER, {I32(tq_uttno_msg::kUttno, number)}));
  }
  static int Terminate(LibraryClient* c) {
    return Rc(Request(c, TQ_TERMINATE_RECOGNIZER, {I32(tq_terminate_recognizer_msg::kOptions, 0)}));
  }
  // The session directory an initialisation reply names, in the run
  // directory.
  std::string SessionDir(const _SPCH_MSG* init) const {
    const char* path = nullptr;
    if (init == nullptr || TqGetSessionId(init, &path) != 0 || path == nullptr) return "";
    return path[0] == '/' ? std::string(path) : engine_.run_dir() + "/" + path;
  }

  static std::vector<int16_t> Samples(const std::string& wav) {
    std::vector<int16_t> samples;
    int32_t rate = 0;
    if (!acoustic_fixture::ReadWav(wav, &samples, &rate)) samples.clear();
    return samples;
  }
  // The best normalised correlation of the shorter one against the longer
  // at any offset (a recording of input played at its own pace starts
  // where the input was at the microphone-on); 0 when either is empty or
  // silent.
  static double Likeness(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    const std::vector<int16_t>& shorter = a.size() <= b.size() ? a : b;
    const std::vector<int16_t>& longer = a.size() <= b.size() ? b : a;
    const std::size_t n = shorter.size();
    double ss = 0;
    for (int16_t x : shorter) ss += double(x) * x;
    if (n == 0 || ss <= 0) return 0.0;
    double best = 0.0;
    for (std::size_t at = 0; at + n <= longer.size(); ++at) {
      double sl = 0, ll = 0;
      for (std::size_t i = 0; i < n; ++i) {
        sl += double(shorter[i]) * longer[at + i];
        ll += double(longer[at + i]) * longer[at + i];
      }
      if (ll > 0) best = std::max(best, sl / std::sqrt(ss * ll));
    }
    return best;
  }
  // Plays the client's recorded utterance to the file the audio string
  // named ("played.wav"): its samples, empty when the playback failed.
  std::vector<int16_t> Played(LibraryClient& c, int utterance) {
    const std::string played = AudioDir() + "/played.wav";
    std::error_code ec;
    fs::remove(played, ec);
    if (engine_requests::PlayUtterance(c, utterance) != 0) return {};
    const std::vector<int> statuses = engine_requests::PlayStatuses(c, kPlayWaitMs);
    EXPECT_EQ(statuses, (std::vector<int>{100, 101})) << engine_.LogText();
    return Samples(played);
  }
};

// A client joined to another's recognizer session records and plays back
// after the first client's terminate: the directory stays while it is used.
TEST_F(SessionFilesE2E, AJoinedClientRecordsAndPlaysBackAfterAnotherClientsTerminate) {
  constexpr char kAudio[] = "pcm;audlinux.so;;file:demo_1.wav,realtime,play=played.wav";
  _SPCH_MSG* init = nullptr;
  auto first = DemoRecognizer(0x7401, kAudio, std::nullopt, &init);
  ASSERT_TRUE(first);
  const std::string dir = SessionDir(init);
  ASSERT_FALSE(dir.empty());
  auto joined = Attached(0x7402);
  ASSERT_TRUE(joined);
  ASSERT_EQ(Rc(engine_requests::InitRecognizer(joined.get(), "", "", "", kAudio, -1)), 0)
      << engine_.LogText();
  ASSERT_EQ(engine_requests::SaveAudio(*joined, 1), 0);
  ASSERT_EQ(Enable(joined.get(), "text"), 0);

  ASSERT_EQ(Terminate(first.get()), 0) << engine_.LogText();
  EXPECT_TRUE(fs::is_directory(dir)) << dir;

  ASSERT_EQ(Rc(Request(joined.get(), TQ_REQUEST_FOCUS)), 0);
  const HeardUtterance heard = engine_requests::Hear(*joined, TQ_RECOGNIZED_TEXT);
  EXPECT_EQ(heard.words, (std::vector<std::string>{"bad", "cab"})) << engine_.LogText();
  ASSERT_TRUE(heard.completed) << engine_.LogText();
  EXPECT_TRUE(Exists(dir + "/" + std::to_string(heard.number) + ".pcm"));
  const std::vector<int16_t> played = Played(*joined, heard.number);
  // Read at its own pace the input was under way at the microphone-on:
  // most of the sentence comes back, not always from its first sample.
  EXPECT_GT(played.size(), Samples(AudioDir() + "/demo_1.wav").size() / 2);
}

// One client's two sessions of one user write into one directory: each
// recording keeps its own number there, and each session plays its own.
TEST_F(SessionFilesE2E, TwoSessionsOfOneUserPlayTheirOwnRecordings) {
  _SPCH_MSG* init = nullptr;
  auto c = DemoRecognizer(0x7411, "pcm;audlinux.so;;file:demo_1.wav,play=played.wav", std::nullopt,
                          &init);
  ASSERT_TRUE(c);
  const std::string dir = SessionDir(init);
  ASSERT_EQ(engine_requests::SaveAudio(*c, 1), 0);
  ASSERT_EQ(Enable(c.get(), "text"), 0);
  const HeardUtterance first = engine_requests::Hear(*c, TQ_RECOGNIZED_TEXT);
  ASSERT_EQ(first.words, (std::vector<std::string>{"bad", "cab"})) << engine_.LogText();
  EXPECT_EQ(first.number, 1);
  const uint32_t first_data = SpeechDataSize(c.get());
  EXPECT_GT(first_data, 0u);

  ASSERT_EQ(LoadLanguage(c.get(), "demo", "demo01", "toy2"), 0) << engine_.LogText();
  ASSERT_EQ(engine_requests::SaveAudio(*c, 1), 0);
  ASSERT_EQ(Enable(c.get(), "text2"), 0) << engine_.LogText();
  ASSERT_EQ(engine_requests::SwitchInput(c.get(), "demo_2.wav"), 0);
  const HeardUtterance second = engine_requests::Hear(*c, TQ_RECOGNIZED_TEXT);
  ASSERT_EQ(second.words, (std::vector<std::string>{"a", "dab"})) << engine_.LogText();
  EXPECT_NE(second.number, first.number);
  EXPECT_TRUE(Exists(dir + "/" + std::to_string(first.number) + ".pcm"));
  EXPECT_TRUE(Exists(dir + "/" + std::to_string(second.number) + ".pcm"));

  const std::vector<int16_t> one = Samples(AudioDir() + "/demo_1.wav");
  const std::vector<int16_t> two = Samples(AudioDir() + "/demo_2.wav");
  struct Case {
    const char* task;
    int utterance;
    const std::vector<int16_t>* own;
    const std::vector<int16_t>* other;
  };
  const Case cases[] = {{"toy", first.number, &one, &two}, {"toy2", second.number, &two, &one}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.task);
    ASSERT_EQ(LoadLanguage(c.get(), "demo", "demo01", k.task), 0);
    if (k.utterance == first.number) {
      EXPECT_EQ(SpeechDataSize(c.get()), first_data);
    }
    const std::vector<int16_t> played = Played(*c, k.utterance);
    EXPECT_GT(Likeness(played, *k.own), kSameAudio);
    EXPECT_LT(Likeness(played, *k.other), kSameAudio);
  }
}

// One client's two sessions of one user share a directory, and neither
// gives the other's numbers to its recordings: a number the first session
// recorded is refused to the second's set-utterance, a restore into the
// second lands past the first's numbers, and the first's next fresh number
// passes over what the second restored. Each session plays and counts its
// own recordings only; its own numbers it sets as before.
TEST_F(SessionFilesE2E, NoNumberSetOrRestoredInOneSessionOverwritesTheOthersRecording) {
  _SPCH_MSG* init = nullptr;
  auto c = DemoRecognizer(0x7451, "pcm;audlinux.so;;file:demo_1.wav,play=played.wav", std::nullopt,
                          &init);
  ASSERT_TRUE(c);
  const std::string dir = SessionDir(init);
  auto hear = [&](const char* input) {
    EXPECT_EQ(engine_requests::SwitchInput(c.get(), input), 0);
    return engine_requests::Hear(*c, TQ_RECOGNIZED_TEXT);
  };
  ASSERT_EQ(engine_requests::SaveAudio(*c, 1), 0);
  ASSERT_EQ(Enable(c.get(), "text"), 0);
  const HeardUtterance first = hear("demo_1.wav");
  ASSERT_EQ(first.words, (std::vector<std::string>{"bad", "cab"})) << engine_.LogText();
  const uint32_t first_data = SpeechDataSize(c.get());
  ASSERT_GT(first_data, 0u);
  ASSERT_EQ(engine_requests::SaveSpeechData(c.get(), "first.arc", 1, 0x02, {}), 0)
      << engine_.LogText();

  ASSERT_EQ(LoadLanguage(c.get(), "demo", "demo01", "toy2"), 0) << engine_.LogText();
  ASSERT_EQ(engine_requests::SaveAudio(*c, 1), 0);
  ASSERT_EQ(Enable(c.get(), "text2"), 0);
  EXPECT_EQ(SetUtterance(c.get(), first.number), TQ_RC_BAD_UTTNO) << "the first session's";
  uint32_t offset = 0;
  ASSERT_EQ(engine_requests::RestoreSpeechData(c.get(), "first.arc", 0, &offset), 0)
      << engine_.LogText();
  const int restored = first.number + static_cast<int>(offset >> 16);
  EXPECT_GT(restored, first.number);
  EXPECT_TRUE(Exists(dir + "/" + std::to_string(restored) + ".pcm"));
  constexpr int kSetNumber = 7;
  ASSERT_EQ(SetUtterance(c.get(), kSetNumber), 0) << "a number of its own";
  const HeardUtterance second = hear("demo_2.wav");
  ASSERT_EQ(second.words, (std::vector<std::string>{"a", "dab"})) << engine_.LogText();
  EXPECT_EQ(second.number, kSetNumber);

  ASSERT_EQ(LoadLanguage(c.get(), "demo", "demo01", "toy"), 0);
  EXPECT_EQ(SpeechDataSize(c.get()), first_data) << "the first session's data are its own";
  ASSERT_EQ(SetUtterance(c.get(), first.number), 0) << "its own number again";
  EXPECT_EQ(hear("demo_1.wav").number, first.number);
  const HeardUtterance third = hear("demo_3.wav");
  ASSERT_EQ(third.words, (std::vector<std::string>{"cab", "a", "bad"})) << engine_.LogText();
  EXPECT_NE(third.number, restored);
  EXPECT_NE(third.number, kSetNumber);

  const std::vector<int16_t> one = Samples(AudioDir() + "/demo_1.wav");
  const std::vector<int16_t> two = Samples(AudioDir() + "/demo_2.wav");
  const std::vector<int16_t> three = Samples(AudioDir() + "/demo_3.wav");
  struct Case {
    const char* task;
    int utterance;
    const std::vector<int16_t>* own;
    const std::vector<int16_t>* other;
  };
  const Case cases[] = {{"toy", first.number, &one, &two},
                        {"toy", third.number, &three, &one},
                        {"toy2", restored, &one, &three},
                        {"toy2", kSetNumber, &two, &one}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.task) + " " + std::to_string(k.utterance));
    ASSERT_EQ(LoadLanguage(c.get(), "demo", "demo01", k.task), 0);
    const std::vector<int16_t> played = Played(*c, k.utterance);
    EXPECT_GT(Likeness(played, *k.own), kSameAudio);
    EXPECT_LT(Likeness(played, *k.other), kSameAudio);
  }
}

// A client that loaded a second language and left closed both sessions,
// audio side included: another user's recognizer or enrollment starts.
TEST_F(SessionFilesE2E, AnotherUserStartsAfterAClientThatLoadedALanguageLeft) {
  namespace enr = tq_init_enrollment_msg;
  struct Starter {
    const char* name;
    std::function<const _SPCH_MSG*(LibraryClient*)> start;
  };
  const Starter starters[] = {
      {"recognizer of carol",
       [](LibraryClient* c) {
         return engine_requests::InitRecognizer(c, "carol", "demo01", "toy", kNullAudio, 0);
       }},
      {"enrollment of bob",
       [](LibraryClient* c) {
         return engine_requests::Ask(
             c, TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
             {Text(enr::kUserId, "bob"), Text(enr::kDefaultUserid, ""),
              Text(enr::kEnrollId, "demo01"), Text(enr::kScriptName, "demo"),
              Text(enr::kDescription, "Bob reads"), Text(enr::kDirectory, "mine"),
              Text(enr::kAudioSource, kNullAudio), Text(enr::kPassword, ""),
              Text(enr::kLanguage, "")});
       }},
  };
  int appid = 0x7421;
  for (const Starter& s : starters) {
    SCOPED_TRACE(s.name);
    {
      auto loading = DemoRecognizer(appid++, kNullAudio);
      ASSERT_TRUE(loading);
      ASSERT_EQ(LoadLanguage(loading.get(), "bob", "demo01", "toy2"), 0) << engine_.LogText();
      ASSERT_TRUE(loading->Detach());
    }
    auto starter = Attached(appid++);
    ASSERT_TRUE(starter);
    EXPECT_EQ(Rc(s.start(starter.get())), 0) << engine_.LogText();
    ASSERT_TRUE(starter->Detach());
  }
}

// How a client that loaded a second language ends.
enum class Ending { kTerminate, kDetach, kKill };

// The session number tqcli printed for its recognizer ("session: ./demo/N"),
// "" when it printed none.
std::string PrintedSessionNumber(const std::string& out) {
  const std::string key = "session: ./demo/";
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return "";
  const std::size_t end = out.find_first_not_of("0123456789", at + key.size());
  return out.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

// A client that joins the language another client loaded enables that
// language's vocabulary and hears exactly the words said, while the loader
// stays attached, whether the joined client asks for the focus before or
// after it enables.
TEST_F(SessionFilesE2E, AClientJoinedToALoadedLanguageHearsItsWords) {
  constexpr char kAudio[] = "pcm;audlinux.so;;file:demo_1.wav,realtime";
  struct Case {
    const char* name;
    bool focus_first;
  };
  const Case cases[] = {{"focus, then enable", true}, {"enable, then focus", false}};
  int appid = 0x7451;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto loader = DemoRecognizer(appid++, kAudio);
    ASSERT_TRUE(loader);
    ASSERT_EQ(LoadLanguage(loader.get(), "bob", "demo01", "toy2"), 0) << engine_.LogText();
    auto joined = Attached(appid++);
    ASSERT_TRUE(joined);
    const _SPCH_MSG* init = engine_requests::InitRecognizer(joined.get(), "", "", "", kAudio, -1);
    ASSERT_EQ(Rc(init), 0) << engine_.LogText();
    const fs::path dir = fs::path(SessionDir(init)).lexically_normal();
    EXPECT_EQ(dir.parent_path(), fs::path(engine_.run_dir() + "/bob").lexically_normal()) << dir;
    if (k.focus_first) {
      ASSERT_EQ(Rc(Request(joined.get(), TQ_REQUEST_FOCUS)), 0);
    }
    ASSERT_EQ(Enable(joined.get(), "text2"), 0) << engine_.LogText();
    if (!k.focus_first) {
      ASSERT_EQ(Rc(Request(joined.get(), TQ_REQUEST_FOCUS)), 0);
    }
    EXPECT_EQ(EnabledVocabs(joined.get()), (std::vector<std::string>{"text2"}));
    ASSERT_EQ(engine_requests::SwitchInput(joined.get(), "demo_1.wav"), 0);
    const HeardUtterance heard = engine_requests::Hear(*joined, TQ_RECOGNIZED_TEXT);
    EXPECT_EQ(heard.words, (std::vector<std::string>{"bad", "cab"})) << engine_.LogText();
    EXPECT_TRUE(heard.completed) << engine_.LogText();
    ASSERT_TRUE(joined->Detach());
    ASSERT_EQ(Terminate(loader.get()), 0) << engine_.LogText();
    ASSERT_TRUE(loader->Detach());
  }
}

// A tqcli client starts demo's recognizer and loads bob's toy2 beside it; a
// second client joins the first or the loaded session, and the loader ends
// by terminate, detach or kill -9. The session only the loader took part in
// ends with it (its directory goes) and the other stays, with the audio the
// first one opened: the joined client hears its sentence word for word in
// the first session, joined before (the loader killed while it dictates)
// or loaded again after the loader ended it. Once the joined client is
// gone too, every user starts again and no lock or directory is left.
TEST_F(SessionFilesE2E, AClientsEndClosesTheSessionsNoOtherClientTakesPartIn) {
  constexpr char kAudio[] = "pcm;audlinux.so;;file:demo_1.wav,realtime";
  struct Case {
    const char* name;
    bool joins_loaded;  // else the first session
    Ending ending;
  };
  const Case cases[] = {
      {"joins the loaded one, loader terminates", true, Ending::kTerminate},
      {"joins the loaded one, loader detaches", true, Ending::kDetach},
      {"joins the loaded one, loader killed", true, Ending::kKill},
      {"joins the first one, loader terminates", false, Ending::kTerminate},
      {"joins the first one, loader detaches", false, Ending::kDetach},
      {"joins the first one, loader killed while it dictates", false, Ending::kKill},
  };
  int appid = 0x7441;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The joined client's focus request tells the loader to go on.
    std::vector<std::string> args = {
        "--run", engine_.run_dir(), "--services", "0x203", "init-recognizer",
        "demo",  "demo01",          "toy",        kAudio,  "0"};
    const std::vector<std::string> load = {";", "load-language", "bob", "demo01", "toy2"};
    const std::vector<std::string> focus_lost = {";", "wait", "20", "TQ_FOCUS_LOST"};
    for (const auto* part :
         {k.joins_loaded ? &load : &focus_lost, k.joins_loaded ? &focus_lost : &load})
      args.insert(args.end(), part->begin(), part->end());
    if (k.ending == Ending::kTerminate) args.insert(args.end(), {";", "terminate"});
    if (k.ending == Ending::kKill) args.insert(args.end(), {";", "wait", "60"});
    BackgroundCli loader(args, engine_.base() + "/loader" + std::to_string(appid) + ".out");
    ASSERT_TRUE(loader.Said(
        k.joins_loaded ? "TQ_LOAD_LANGUAGE_REPLY rc: 0" : "TQ_INIT_RECOGNIZER_REPLY rc: 0",
        kCliWaitMs))
        << loader.output() << engine_.LogText();
    const std::string number = PrintedSessionNumber(loader.output());
    ASSERT_FALSE(number.empty()) << loader.output();
    // The directory of the session only the loader takes part in.
    const std::string left_alone =
        engine_.run_dir() + (k.joins_loaded ? "/demo/" : "/bob/") + number;

    auto joined = Attached(appid++);
    ASSERT_TRUE(joined);
    ASSERT_EQ(Rc(engine_requests::InitRecognizer(joined.get(), "", "", "", kAudio, -1)), 0)
        << engine_.LogText();
    // Seen while the loader cannot have ended yet.
    if (k.joins_loaded) {
      EXPECT_TRUE(fs::is_directory(left_alone)) << left_alone;
    }
    ASSERT_EQ(Rc(Request(joined.get(), TQ_REQUEST_FOCUS)), 0);
    ASSERT_TRUE(loader.Said("TQ_LOAD_LANGUAGE_REPLY rc: 0", kCliWaitMs)) << loader.output();
    if (k.ending == Ending::kKill) {
      EXPECT_TRUE(fs::is_directory(left_alone)) << left_alone;
    }

    auto loader_ends = [&] {
      if (k.ending == Ending::kKill)
        loader.Kill();
      else
        EXPECT_TRUE(loader.Ended(kCliWaitMs)) << loader.output();
      EXPECT_TRUE(WaitGone(left_alone)) << left_alone << "\n" << engine_.LogText();
    };
    const bool while_dictating = k.ending == Ending::kKill && !k.joins_loaded;
    if (!while_dictating) loader_ends();
    ASSERT_EQ(Enable(joined.get(), k.joins_loaded ? "text2" : "text"), 0) << engine_.LogText();
    ASSERT_EQ(engine_requests::SwitchInput(joined.get(), "demo_1.wav"), 0);
    const HeardUtterance heard =
        engine_requests::Hear(*joined, TQ_RECOGNIZED_TEXT, 15000,
                              while_dictating ? std::function<void()>(loader_ends) : nullptr);
    EXPECT_EQ(heard.words, (std::vector<std::string>{"bad", "cab"})) << engine_.LogText();
    EXPECT_TRUE(heard.completed) << engine_.LogText();
    ASSERT_TRUE(joined->Detach());

    auto probe = Attached(appid++);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(engine_requests::NoSessionClients(probe.get(), kCliWaitMs));
    for (const char* user : {"demo", "carol", "bob"}) {
      auto again = Attached(appid++);
      ASSERT_TRUE(again);
      EXPECT_EQ(
          Rc(engine_requests::InitRecognizer(again.get(), user, "demo01", "toy", kNullAudio, 0)), 0)
          << user << "\n"
          << engine_.LogText();
      ASSERT_TRUE(again->Detach());
      EXPECT_TRUE(WaitGone(engine_.tree().user_dir(user) + "/lockuser")) << user;
      ASSERT_TRUE(engine_requests::NoSessionClients(probe.get(), kCliWaitMs));
    }
    for (const char* user : {"demo", "bob", "carol"}) {
      std::error_code ec;
      for (const fs::directory_entry& e :
           fs::directory_iterator(engine_.run_dir() + "/" + user, ec))
        ADD_FAILURE() << "left behind: " << e.path();
    }
  }
}

// A language that an ended session defined loads again for the next
// client: its vocabulary is enabled and it recognizes.
TEST_F(SessionFilesE2E, ALanguageAnEndedSessionLoadedLoadsAgain) {
  {
    auto earlier = DemoRecognizer(0x7431, kNullAudio);
    ASSERT_TRUE(earlier);
    ASSERT_EQ(LoadLanguage(earlier.get(), "demo", "demo01", "toy2"), 0) << engine_.LogText();
    ASSERT_TRUE(earlier->Detach());
  }
  auto c = DemoRecognizer(0x7432, "pcm;audlinux.so;;file:demo_1.wav,realtime");
  ASSERT_TRUE(c);
  ASSERT_EQ(LoadLanguage(c.get(), "demo", "demo01", "toy2"), 0) << engine_.LogText();
  ASSERT_EQ(Enable(c.get(), "text2"), 0) << engine_.LogText();
  EXPECT_EQ(EnabledVocabs(c.get()), (std::vector<std::string>{"text2"}));
  EXPECT_EQ(engine_requests::SpokenWords(*c, TQ_RECOGNIZED_TEXT),
            (std::vector<std::string>{"bad", "cab"}))
      << engine_.LogText();
}

// A client starts a session and loads a second language, an enrollment
// joins the loaded one, and the first client ends while the enrollment
// reads. What the enrollment joined stays: it records through the audio
// the first session opened. A start naming the ended session's ids while
// the enrollment runs meets the one-session rule (30, and the trace stream
// names the running ids); once the enrollment ended it starts and hears.
TEST_F(SessionFilesE2E, AnEnrollmentOnALoadedLanguageOutlivesTheClientThatLoadedIt) {
  ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  constexpr char kAudio[] = "pcm;audlinux.so;;file:demo_1.wav,realtime";
  auto loader = Attached(0x7451);
  ASSERT_TRUE(loader);
  ASSERT_EQ(Rc(engine_requests::InitRecognizer(loader.get(), "demo", "demo01", "toy", kAudio, -1)),
            0)
      << engine_.LogText();
  ASSERT_EQ(LoadLanguage(loader.get(), "demo", "demo01", "toy2"), 0) << engine_.LogText();
  ASSERT_EQ(Enable(loader.get(), "text2"), 0) << engine_.LogText();

  auto enrolling = Attached(0x7452);
  ASSERT_TRUE(enrolling);
  namespace init = tq_init_enrollment_msg;
  const _SPCH_MSG* started = engine_requests::Ask(
      enrolling.get(), TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
      {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, "demo01"),
       Text(init::kScriptName, "demom"), Text(init::kDescription, ""), Text(init::kDirectory, ""),
       Text(init::kAudioSource, kAudio), Text(init::kPassword, ""), Text(init::kLanguage, "")});
  ASSERT_EQ(Rc(started), 0) << engine_.LogText();
  ASSERT_EQ(Terminate(loader.get()), 0) << engine_.LogText();
  ASSERT_TRUE(loader->Detach());

  const std::string trace = engine_.run_dir() + "/engine.log";
  {
    auto refused = Attached(0x7453);
    ASSERT_TRUE(refused);
    EXPECT_EQ(
        Rc(engine_requests::InitRecognizer(refused.get(), "demo", "demo01", "toy", kAudio, 0)),
        TQ_RC_BAD_DECO)
        << engine_.LogText();
    EXPECT_TRUE(tqcli_run::Has(fixtures::ReadFile(trace),
                               "refused to join the session of user 'demo' with enrollment "
                               "'demo01' and task 'toy': it runs with enrollment 'demo01' and "
                               "task 'toy2'"))
        << fixtures::ReadFile(trace);
    ASSERT_TRUE(refused->Detach());
  }

  for (int sentence = 1; sentence <= 2; ++sentence) {
    SCOPED_TRACE(sentence);
    const int focus = Rc(Request(enrolling.get(), TQ_REQUEST_FOCUS));
    ASSERT_TRUE(focus == 0 || focus == kTqRcAlreadyHasFocus) << focus;
    ASSERT_EQ(SetUtterance(enrolling.get(), sentence), 0) << engine_.LogText();
    ASSERT_EQ(
        engine_requests::SwitchInput(enrolling.get(), "demo_" + std::to_string(sentence) + ".wav"),
        0);
    ASSERT_EQ(Rc(Request(enrolling.get(), TQ_MIC_ON)), 0) << engine_.LogText();
    EXPECT_TRUE(Completed(*enrolling)) << engine_.LogText();
  }
  EXPECT_EQ(engine_requests::RecordedUtterances(enrolling.get()), (std::vector<int32_t>{1, 2}))
      << engine_.LogText();
  ASSERT_TRUE(enrolling->Detach());

  auto probe = Attached(0x7454);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(engine_requests::NoSessionClients(probe.get(), kCliWaitMs));
  auto dictation = Attached(0x7455);
  ASSERT_TRUE(dictation);
  ASSERT_EQ(
      Rc(engine_requests::InitRecognizer(dictation.get(), "demo", "demo01", "toy", kAudio, 0)), 0)
      << engine_.LogText();
  ASSERT_EQ(Enable(dictation.get(), "text"), 0) << engine_.LogText();
  EXPECT_EQ(engine_requests::SpokenWords(*dictation, TQ_RECOGNIZED_TEXT),
            (std::vector<std::string>{"bad", "cab"}))
      << engine_.LogText();
  ASSERT_TRUE(dictation->Detach());
  EXPECT_TRUE(WaitGone(engine_.tree().user_dir("demo") + "/lockuser"));
}

// Sessions that ended leave nothing a later client reads: a lone client
// after others numbers, restores and plays as the first one did, a client
// starting after another's terminate records into a directory of its own,
// a time-out another client set went with it, and an enrollment is in use
// only while a recognizer or enrollment runs on it.
TEST_F(SessionFilesE2E, ALoneClientAfterOthersNumbersRestoresAndPlaysAsTheFirstDid) {
  ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  constexpr char kAudio[] = "pcm;audlinux.so;;file:demo_1.wav,play=played.wav";
  struct Round {
    int set_rc = -1;
    int number = -1;
    int tagged = -1;
    uint32_t offset = 1;
    double likeness = 0;
  };
  // One client: a sentence of an enrollment, then a recognition saved,
  // restored and played.
  auto round = [&](int appid) {
    Round r;
    auto c = Attached(appid);
    if (!c) return r;
    EXPECT_EQ(StartEnrollment(c.get(), "demom", kAudio), 0) << engine_.LogText();
    EXPECT_EQ(SetUtterance(c.get(), 1), 0);
    EXPECT_EQ(Rc(Request(c.get(), TQ_MIC_ON)), 0) << engine_.LogText();
    EXPECT_TRUE(Completed(*c)) << engine_.LogText();
    EXPECT_EQ(
        Rc(engine_requests::Ask(c.get(), TQ_TERMINATE_ENROLLMENT, TQ_TERMINATE_ENROLLMENT_REPLY,
                                {I32(tq_terminate_msg::kOptions, 1)})),
        0);

    EXPECT_EQ(Rc(engine_requests::InitRecognizer(c.get(), "demo", "demo01", "toy", kAudio, 0)), 0)
        << engine_.LogText();
    EXPECT_EQ(engine_requests::SaveAudio(*c, 1), 0);
    EXPECT_EQ(Enable(c.get(), "text"), 0);
    const HeardUtterance heard = engine_requests::Hear(*c, TQ_RECOGNIZED_TEXT);
    EXPECT_EQ(heard.words, (std::vector<std::string>{"bad", "cab"})) << engine_.LogText();
    r.number = heard.number;
    r.tagged = heard.tagged.empty() ? -1 : heard.tagged.front();
    EXPECT_EQ(engine_requests::SaveSpeechData(c.get(), "lone.arc", 1, 0x02, {}), 0);
    EXPECT_EQ(engine_requests::RestoreSpeechData(c.get(), "lone.arc", 0, &r.offset), 0)
        << engine_.LogText();
    r.set_rc = SetUtterance(c.get(), 1);
    r.likeness = Likeness(Played(*c, heard.number), Samples(AudioDir() + "/demo_1.wav"));
    EXPECT_TRUE(c->Detach());
    return r;
  };
  const Round first = round(0x7461);
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(first.offset, 0u);
  EXPECT_GT(first.likeness, kSameAudio);
  for (int appid : {0x7462, 0x7463}) {
    SCOPED_TRACE(appid);
    const Round later = round(appid);
    EXPECT_EQ(later.number, 1) << "nothing of an ended session holds 1";
    EXPECT_EQ(later.tagged, first.tagged);
    EXPECT_EQ(later.offset, 0u);
    EXPECT_EQ(later.set_rc, first.set_rc);
    EXPECT_GT(later.likeness, kSameAudio);
  }
}

TEST_F(SessionFilesE2E, AClientStartingAfterAnothersTerminateRecords) {
  constexpr char kAudio[] = "pcm;audlinux.so;;file:demo_1.wav";
  auto first = DemoRecognizer(0x7471, kAudio);
  ASSERT_TRUE(first);
  ASSERT_EQ(Terminate(first.get()), 0);
  auto later = Attached(0x7472);
  ASSERT_TRUE(later);
  ASSERT_EQ(Rc(engine_requests::InitRecognizer(later.get(), "", "", "", kAudio, -1)), 0)
      << engine_.LogText();
  ASSERT_EQ(engine_requests::SaveAudio(*later, 1), 0);
  ASSERT_EQ(Enable(later.get(), "text"), 0);
  EXPECT_EQ(engine_requests::SpokenWords(*later, TQ_RECOGNIZED_TEXT),
            (std::vector<std::string>{"bad", "cab"}))
      << engine_.LogText();
}

// The first client's user lock stays with a client joined to the language
// it loaded, so a third start of that user is refused while it runs.
TEST_F(SessionFilesE2E, TheLockPassesToAClientJoinedToALoadedLanguage) {
  auto loader = DemoRecognizer(0x7481, kNullAudio);
  ASSERT_TRUE(loader);
  ASSERT_EQ(LoadLanguage(loader.get(), "demo", "demo01", "toy2"), 0) << engine_.LogText();
  auto joined = Attached(0x7482);
  ASSERT_TRUE(joined);
  ASSERT_EQ(Rc(engine_requests::InitRecognizer(joined.get(), "", "", "", kNullAudio, -1)), 0)
      << engine_.LogText();
  ASSERT_TRUE(loader->Detach());
  auto third = Attached(0x7483);
  ASSERT_TRUE(third);
  EXPECT_EQ(
      Rc(engine_requests::InitRecognizer(third.get(), "demo", "demo01", "toy2", kNullAudio, 0)),
      TQ_RC_USERID_BUSY)
      << engine_.LogText();
}

TEST_F(SessionFilesE2E, ARecognitionTimeOutGoesWithTheClientThatSetIt) {
  {
    auto setter = DemoRecognizer(0x7491, kNullAudio);
    ASSERT_TRUE(setter);
    const std::string setting = "SD:Recognition-Timeout=100";
    namespace b = tq_binary_msg;
    const auto length = static_cast<int32_t>(setting.size() + 1);
    ASSERT_EQ(Rc(Request(setter.get(), TQ_SET_BINARY,
                         {engine_requests::I16(b::kItem, TQ_AUDIO_SOURCE),
                          engine_requests::I16(b::kLength, length),
                          {b::kValue, kTqFieldBytes, length, nullptr, setting.c_str()}})),
              0);
    ASSERT_TRUE(setter->Detach());
  }
  auto later = DemoRecognizer(0x7492, "pcm;audlinux.so;;file:demo_3.wav");
  ASSERT_TRUE(later);
  ASSERT_EQ(Enable(later.get(), "text"), 0);
  const HeardUtterance heard = engine_requests::Hear(*later, TQ_RECOGNIZED_TEXT);
  EXPECT_EQ(heard.words, (std::vector<std::string>{"cab", "a", "bad"})) << engine_.LogText();
  EXPECT_TRUE(heard.completed);
}

// An enrollment is in use while a recognizer runs on it, not because a
// database client opened its user.
TEST_F(SessionFilesE2E, AnEnrollmentIsInUseOnlyWhileASpeechSessionRunsOnIt) {
  auto database = Attached(0x74a1);
  ASSERT_TRUE(database);
  ASSERT_TRUE(engine_requests::AddDemoEnrollment(database.get(), "e48"));
  auto remove = [&](const char* enrollid) {
    namespace rm = tq_remove_enrollid_msg;
    return Rc(engine_requests::Ask(database.get(), TQ_REMOVE_ENROLLID, TQ_REMOVE_ENROLLID_REPLY,
                                   {Text(rm::kUserId, "demo"), Text(rm::kEnrollId, enrollid)}));
  };
  EXPECT_EQ(remove("e48"), 0) << "only the requester's own database session is open";
  auto recognizer = DemoRecognizer(0x74a2, kNullAudio);
  ASSERT_TRUE(recognizer);
  EXPECT_EQ(remove("demo01"), TQ_RC_USERID_BUSY) << "the recognizer runs on it";
}

// A restarted engine takes no directory an earlier run kept: the kept
// recording stays as it was, and the new session writes elsewhere.
TEST_F(SessionFilesE2E, ARestartedEngineLeavesTheDirectoriesAnEarlierRunKept) {
  constexpr char kAudio[] = "pcm;audlinux.so;;file:demo_1.wav";
  auto record = [&](int appid) {
    _SPCH_MSG* init = nullptr;
    auto c = DemoRecognizer(appid, kAudio, std::nullopt, &init);
    if (!c) return std::string();
    const std::string dir = SessionDir(init);
    EXPECT_EQ(engine_requests::SaveAudio(*c, 1), 0);
    EXPECT_EQ(Enable(c.get(), "text"), 0);
    EXPECT_EQ(engine_requests::Hear(*c, TQ_RECOGNIZED_TEXT).number, 1);
    EXPECT_TRUE(c->Detach());
    return dir;
  };
  const std::string kept = record(0x74b1);
  ASSERT_FALSE(kept.empty());
  const std::string kept_file = kept + "/1.pcm";
  ASSERT_TRUE(Exists(kept_file)) << engine_.LogText();
  const std::string before = fixtures::ReadFile(kept_file);
  ASSERT_TRUE(engine_.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(engine_.WaitExit(10000, &status));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  const std::string later = record(0x74b2);
  EXPECT_NE(later, kept);
  EXPECT_EQ(fixtures::ReadFile(kept_file), before) << "the kept recording is intact";
}

// A recognizer joined to an enrollment takes the focus and dictates: the
// enrollment's progress stays, read once it has the focus again.
TEST_F(SessionFilesE2E, AJoinedClientsDictationLeavesTheEnrollmentsProgress) {
  constexpr char kAudio[] = "pcm;audlinux.so;;file:demo_1.wav";
  auto enrolling = Attached(0x74c1);
  ASSERT_TRUE(enrolling);
  ASSERT_EQ(StartEnrollment(enrolling.get(), "recorded", kAudio), 0) << engine_.LogText();
  struct Progress {
    int required = -1;
    int recorded = -1;
  };
  auto progress = [&] {
    Progress p;
    const int focus = Rc(Request(enrolling.get(), TQ_REQUEST_FOCUS));
    EXPECT_TRUE(focus == 0 || focus == kTqRcAlreadyHasFocus) << focus;
    const _SPCH_MSG* r = Request(enrolling.get(), TQ_QUERY_UTTERANCES);
    if (r == nullptr || r->rc() != 0) return p;
    TqGetNumberRequired(r, &p.required);
    TqGetNumberUtterances(r, &p.recorded);
    return p;
  };
  const Progress before = progress();
  ASSERT_GE(before.required, 0) << engine_.LogText();

  auto joined = Attached(0x74c2);
  ASSERT_TRUE(joined);
  ASSERT_EQ(Rc(engine_requests::InitRecognizer(joined.get(), "", "", "", kAudio, -1)), 0)
      << engine_.LogText();
  ASSERT_EQ(Enable(joined.get(), "text"), 0);
  const int focus = Rc(Request(joined.get(), TQ_REQUEST_FOCUS));
  ASSERT_TRUE(focus == 0 || focus == kTqRcAlreadyHasFocus) << focus;
  EXPECT_EQ(engine_requests::SpokenWords(*joined, TQ_RECOGNIZED_TEXT),
            (std::vector<std::string>{"bad", "cab"}))
      << engine_.LogText();
  // Without the focus the query is refused, its counts all 0: that is no
  // progress lost.
  EXPECT_NE(Rc(Request(enrolling.get(), TQ_QUERY_UTTERANCES)), 0);
  const Progress after = progress();
  EXPECT_EQ(after.required, before.required);
  EXPECT_EQ(after.recorded, before.recorded);
}

}  // namespace session_files_e2e_test

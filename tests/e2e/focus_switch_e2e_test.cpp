#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "foundation/logfile.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/result_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"
#include "tqcli_run.h"

// The speech focus taken by a second client of the same session while the
// first one speaks: the focus moves at a frame boundary, but the utterance
// under way stays its speaker's to the end.
namespace focus_switch_e2e_test {

using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Request;
using engine_requests::Text;

// The decoder's control and search traced at level 1.
constexpr uint32_t kDecoderTrace = Logfile::kInitialMask | 0x1u | 0x400000u;
constexpr int kSpeaker = 0x9101;
constexpr int kTaker = 0x9102;
constexpr int kWaitMs = 10000;
constexpr int kIntoTheSentenceMs = 1500;
// The files the speaker keeps of an utterance: audio, alternates, cepstra
// and baseforms.
constexpr int32_t kSaveAll = 0x1e;

// What one client heard from the engine, in order.
struct Heard {
  std::vector<std::string> words;   // firm words of its text results
  std::vector<int32_t> types;       // every message's type
  int words_before_loss = -1;       // words it had when it lost the focus
  int granted_mic_state = -1;       // of its focus grant: 0 on, 1 off
  std::vector<int32_t> completed;   // the utterances its completions name
  bool Got(int32_t type) const {
    for (int32_t t : types)
      if (t == type) return true;
    return false;
  }
};

// Reads what the engine sends c on its own until a message of type until
// came or c has heard words_until words in all (true), or nothing came for
// wait_ms (false). After each text result the next word is asked for when
// ask_next.
bool Listen(LibraryClient& c, int32_t until, bool ask_next, Heard* h, int wait_ms = kWaitMs,
            std::size_t words_until = SIZE_MAX) {
  while (h->words.size() < words_until) {
    SpchMsgPtr m = c.Next(wait_ms);
    if (m == nullptr) return false;
    const auto type = static_cast<int32_t>(m->type());
    h->types.push_back(type);
    if (type == TQ_FOCUS_LOST) h->words_before_loss = static_cast<int>(h->words.size());
    if (type == TQ_FOCUS_GRANTED) h->granted_mic_state = m->I32(tq_focus_granted_msg::kMicState);
    if (type == TQ_UTTERANCE_COMPLETED) h->completed.push_back(m->I32(tq_utterance_completed_msg::kUttno));
    if (type == TQ_RECOGNIZED_TEXT) {
      int count = 0;
      const _TQ_WORD* firm = nullptr;
      if (TqGetFirmWords(m.get(), &count, &firm) == 0) {
        const std::vector<std::string> more = engine_requests::Spellings(count, firm);
        h->words.insert(h->words.end(), more.begin(), more.end());
      }
      if (ask_next && Request(&c, TQ_RECOGNIZE_NEXT_WORD) == nullptr) return false;
    }
    if (type == until) return true;
  }
  return true;
}

// The paths of the descriptors process pid holds open that begin with prefix.
std::vector<std::string> OpenFiles(pid_t pid, const std::string& prefix) {
  std::vector<std::string> open;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (d == nullptr) return {"<no " + fds + ">"};
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string path(target, static_cast<std::size_t>(n));
    if (path.compare(0, prefix.size(), prefix) == 0) open.push_back(path);
  }
  closedir(d);
  return open;
}

// How the speaker's sentence reaches the engine: played at its own pace
// (the focus moves while the microphone is on), or read at once (the
// microphone is off before the move and the search still behind); and who
// completes the move: the decoder at a frame boundary, or the taker's own
// request for the microphone, after which the taker lets the focus go
// again before the utterance has ended.
struct Case {
  const char* name;
  const char* option;  // of the speaker's audio connection
  bool taker_moves;
};
const Case kCases[] = {
    {"Played", ",realtime", false},
    {"ReadAtOnce", "", false},
    {"TakerTakesAndReleases", "", true},
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FocusSwitchE2E : public DemoEngineTest {
 protected:
  void SetUp() override {
    DemoEngineTest::SetUp();
    if (HasFatalFailure()) return;
    // The speaker's sentence, then the taker's own.
    static const std::vector<std::vector<std::string>> kSentences = {
        {"bad", "cab", "a", "dab", "cab", "bad"}, {"dab", "a", "cab"}};
    std::size_t next = 0;
    said_ = said_sentences::Write(engine_.run_dir() + "/audio", "focus", 2, 91,
                                  [&next](acoustic_fixture::Rng&) { return kSentences[next++ % 2]; });
    ASSERT_EQ(said_.size(), 2u);
    ASSERT_GT(said_[0].seconds, 2.5) << "long enough to be interrupted";
    ASSERT_LT(said_[0].seconds, 5.0) << "the focus asked for before the sentence ends";
  }

  // The speaker: a recognizer of the demo user over its sentence, the
  // first client and so the focus owner; its session directory in *dir
  // when given.
  std::unique_ptr<LibraryClient> Speaker(const char* option, std::string* dir = nullptr,
                                         std::optional<uint32_t> log_mask = std::nullopt) {
    _SPCH_MSG* init = nullptr;
    const std::string audio = "pcm;audlinux.so;;file:" + said_[0].wav + option;
    auto c = DemoRecognizer(kSpeaker, audio.c_str(), log_mask, &init);
    if (c == nullptr) return nullptr;
    const char* path = nullptr;
    if (dir != nullptr && (TqGetSessionId(init, &path) != 0 || path == nullptr)) {
      ADD_FAILURE() << "no session id";
      return nullptr;
    }
    if (dir != nullptr) {
      // As the descriptors name it: no "." or links on the way.
      const std::string named = path[0] == '/' ? std::string(path) : engine_.run_dir() + "/" + path;
      char* real = realpath(named.c_str(), nullptr);
      *dir = real != nullptr ? real : named;
      std::free(real);
    }
    return c;
  }

  // The taker: a second client that joins the speaker's session (empty
  // ids, the user lock shared) and dictates as well.
  std::unique_ptr<LibraryClient> Taker() {
    auto c = Attached(kTaker);
    if (c == nullptr) return nullptr;
    namespace init = tq_init_recognizer_msg;
    const _SPCH_MSG* r = Request(
        c.get(), TQ_INIT_RECOGNIZER,
        {Text(init::kUserId, ""), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, ""),
         Text(init::kTask, ""), Text(init::kAudioSource, ""), Text(init::kPassword, ""),
         Text(init::kLanguage, ""), I32(init::kOverrideLock, -1), I32(init::kResultMode, 0)});
    if (Rc(r) != 0) {
      ADD_FAILURE() << "join rc " << Rc(r) << "\n" << engine_.LogText();
      return nullptr;
    }
    return Dictating(std::move(c));
  }

  static std::unique_ptr<LibraryClient> Dictating(std::unique_ptr<LibraryClient> c) {
    if (c == nullptr ||
        Rc(Request(c.get(), TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "text")})) != 0)
      return nullptr;
    return c;
  }

  // Both clients; the speaker enables its vocabulary last, just before it
  // speaks.
  void Clients(const char* option, std::string* dir = nullptr,
               std::optional<uint32_t> log_mask = std::nullopt) {
    speaker_ = Speaker(option, dir, log_mask);
    ASSERT_TRUE(speaker_);
    taker_ = Taker();
    ASSERT_TRUE(taker_);
    speaker_ = Dictating(std::move(speaker_));
    ASSERT_TRUE(speaker_);
  }

  // The speaker's microphone goes on; the search waits for the speaker's
  // first next-word request. The utterance's number, or -1.
  int StartSpeaking() {
    const _SPCH_MSG* on = Request(speaker_.get(), TQ_MIC_ON);
    return Rc(on) == 0 ? on->I32(tq_mic_on_reply_msg::kUttno) : -1;
  }

  // Both clients, the decoder traced, and the speaker's microphone on over
  // its sentence (its input's options as given) with its first next-word
  // asked: the utterance's number, or -1.
  int SpeakerDictating(const char* option) {
    Clients(option, nullptr, kDecoderTrace);
    if (HasFatalFailure()) return -1;
    const int utterance = StartSpeaking();
    if (utterance <= 0 || Request(speaker_.get(), TQ_RECOGNIZE_NEXT_WORD) == nullptr) return -1;
    return utterance;
  }

  // The taker asks for the focus while the utterance is decoded: the
  // request is answered at once, the focus moves later. The move waits for
  // the frame that is "now" when it is asked: a while into the sentence,
  // past its first word and well before its end.
  void AskForTheFocusMidSentence() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntoTheSentenceMs));
    const _SPCH_MSG* reply = Request(taker_.get(), TQ_REQUEST_FOCUS);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_REQUEST_FOCUS_REPLY));
    EXPECT_EQ(reply->rc(), 0);
  }

  std::vector<said_sentences::Said> said_;
  std::unique_ptr<LibraryClient> speaker_;
  std::unique_ptr<LibraryClient> taker_;
};

class FocusSwitchWhileSpeaking : public FocusSwitchE2E,
                                 public ::testing::WithParamInterface<Case> {};

TEST_P(FocusSwitchWhileSpeaking, TheSpeakerKeepsEveryWordAndTheCompletionOfItsUtterance) {
  const Case& c = GetParam();
  Clients(c.option);
  if (HasFatalFailure()) return;
  const std::vector<std::string>& sentence = said_[0].words;

  Heard a;
  ASSERT_GT(StartSpeaking(), 0) << engine_.LogText();
  AskForTheFocusMidSentence();
  if (HasFatalFailure()) return;
  Heard b;
  if (c.taker_moves) {
    // A request that needs the focus completes the queued move at once,
    // before the speaker heard a word; the microphone is off already or
    // goes off now.
    const _SPCH_MSG* off = Request(taker_.get(), TQ_MIC_OFF);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(off->rc() == 0 || off->rc() == TQ_RC_MIC_ALREADY_OFF) << off->rc();
    EXPECT_TRUE(Listen(*taker_, TQ_FOCUS_GRANTED, false, &b));
    EXPECT_EQ(Rc(Request(taker_.get(), TQ_RELEASE_FOCUS)), 0);
  }
  ASSERT_TRUE(Request(speaker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  EXPECT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &a))
      << "the utterance never ended for its speaker\n" << engine_.LogText();
  EXPECT_EQ(a.words, sentence);
  // The focus moved while the sentence was under way; a move the decoder
  // made came after the words said before it.
  ASSERT_TRUE(a.Got(TQ_FOCUS_LOST));
  if (!c.taker_moves) {
    EXPECT_GT(a.words_before_loss, 0);
  }
  EXPECT_LT(a.words_before_loss, static_cast<int>(sentence.size()));

  // The taker got the focus and nothing of the speaker's utterance.
  if (!c.taker_moves) {
    EXPECT_TRUE(Listen(*taker_, TQ_FOCUS_GRANTED, false, &b));
  }
  Listen(*taker_, -1, false, &b, 500);
  EXPECT_TRUE(b.words.empty());
  EXPECT_FALSE(b.Got(TQ_RECOGNIZED_TEXT));
  EXPECT_FALSE(b.Got(TQ_UTTERANCE_COMPLETED));
  if (c.taker_moves) {
    // Nobody has the focus now: the taker gets it back at once.
    EXPECT_EQ(Rc(Request(taker_.get(), TQ_REQUEST_FOCUS)), 0);
    EXPECT_TRUE(Listen(*taker_, TQ_FOCUS_GRANTED, false, &b));
  }

  // The taker's own sentence is its own: the decoder listens for it now.
  ASSERT_EQ(engine_requests::SwitchInput(taker_.get(), said_[1].wav), 0);
  Heard own;
  ASSERT_EQ(Rc(Request(taker_.get(), TQ_MIC_ON)), 0) << engine_.LogText();
  ASSERT_TRUE(Request(taker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  EXPECT_TRUE(Listen(*taker_, TQ_UTTERANCE_COMPLETED, true, &own)) << engine_.LogText();
  EXPECT_EQ(own.words, said_[1].words);
  Heard after;
  Listen(*speaker_, -1, false, &after, 500);
  EXPECT_TRUE(after.types.empty()) << "the speaker heard " << after.types.size() << " more";
}

INSTANTIATE_TEST_SUITE_P(Moves, FocusSwitchWhileSpeaking, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

TEST_F(FocusSwitchE2E, ASpeakerThatSavesAudioStopsSavingWhenItLosesTheFocus) {
  std::string dir;
  Clients(kCases[0].option, &dir);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Rc(Request(speaker_.get(), TQ_SET,
                       {I16(tq_item_msg::kItem, TQ_SAVE_AUDIO), I32(tq_item_msg::kValue, kSaveAll)})),
            0);

  Heard a;
  const int utterance = StartSpeaking();
  ASSERT_GT(utterance, 0) << engine_.LogText();
  const std::string files = dir + "/" + std::to_string(utterance) + ".";
  // While it speaks, its utterance's audio is being written.
  EXPECT_FALSE(OpenFiles(engine_.pid(), files).empty()) << files;

  AskForTheFocusMidSentence();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Request(speaker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  // The grant comes once the former owner's saving has stopped; the
  // sentence still plays for seconds after it.
  Heard b;
  ASSERT_TRUE(Listen(*taker_, TQ_FOCUS_GRANTED, false, &b)) << engine_.LogText();
  const std::vector<std::string> open = OpenFiles(engine_.pid(), files);
  EXPECT_TRUE(open.empty()) << open.size() << " still open, the first " << open[0];

  EXPECT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &a)) << engine_.LogText();
  EXPECT_TRUE(a.Got(TQ_FOCUS_LOST));
}

// The focus taken and given back between two utterances: the speaker's
// next utterance saves its audio again.
TEST_F(FocusSwitchE2E, ASpeakerThatGetsTheFocusBackSavesItsNextUtterance) {
  std::string dir;
  Clients("", &dir);
  if (HasFatalFailure()) return;
  ASSERT_EQ(engine_requests::SaveAudio(*speaker_, 1), 0);
  ASSERT_EQ(Rc(Request(taker_.get(), TQ_REQUEST_FOCUS)), 0);
  ASSERT_EQ(Rc(Request(speaker_.get(), TQ_REQUEST_FOCUS)), 0);
  const int utterance = StartSpeaking();
  ASSERT_GT(utterance, 0) << engine_.LogText();
  Heard a;
  ASSERT_TRUE(Request(speaker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  EXPECT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &a)) << engine_.LogText();
  EXPECT_TRUE(engine_requests::Exists(dir + "/" + std::to_string(utterance) + ".pcm")) << dir;
}

// The microphone left on, as in continuous dictation: the focus taken while
// the speaker speaks ends the speaker's utterance at its first end of
// speech after the move, and what is said after that is the new owner's, up
// to the new owner's microphone-off.
TEST_F(FocusSwitchE2E, FocusTakenWithTheMicrophoneLeftOnGivesTheNewOwnerTheWordsAfterThePause) {
  const std::vector<std::string>& sentence = said_[0].words;
  const int utterance = SpeakerDictating(",realtime,then-silence");
  ASSERT_GT(utterance, 0) << engine_.LogText();
  AskForTheFocusMidSentence();
  if (HasFatalFailure()) return;

  // The speaker's completion comes at its end of speech: the input goes on
  // with silence, nothing switches the microphone off.
  Heard a;
  ASSERT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &a))
      << "the speaker's utterance did not end at its end of speech\n" << engine_.LogText();
  EXPECT_EQ(a.completed, (std::vector<int32_t>{utterance}));
  ASSERT_TRUE(a.Got(TQ_FOCUS_LOST));
  EXPECT_GT(a.words_before_loss, 0) << "the move waited for the frame it was asked at";
  ASSERT_LE(a.words.size(), sentence.size());
  EXPECT_TRUE(std::equal(a.words.begin(), a.words.end(), sentence.begin()))
      << "the speaker keeps what it said up to its pause";

  // The taker got the focus with the microphone on, and hears what is said
  // from the speaker's pause on: the rest of that sentence, then its own.
  Heard b;
  ASSERT_TRUE(Listen(*taker_, TQ_FOCUS_GRANTED, false, &b)) << engine_.LogText();
  EXPECT_EQ(b.granted_mic_state, 0) << "the microphone stayed on";
  ASSERT_TRUE(Request(taker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  std::vector<std::string> after(sentence.begin() + static_cast<std::ptrdiff_t>(a.words.size()), sentence.end());
  if (!after.empty()) {
    EXPECT_TRUE(Listen(*taker_, -1, true, &b, kWaitMs, after.size())) << engine_.LogText();
  }
  ASSERT_EQ(engine_requests::SwitchInput(taker_.get(), said_[1].wav), 0);
  after.insert(after.end(), said_[1].words.begin(), said_[1].words.end());
  EXPECT_TRUE(Listen(*taker_, -1, true, &b, kWaitMs, after.size())) << engine_.LogText();
  EXPECT_FALSE(b.Got(TQ_UTTERANCE_COMPLETED)) << "the microphone is still on";
  const _SPCH_MSG* off = Request(taker_.get(), TQ_MIC_OFF);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->rc(), 0);
  EXPECT_TRUE(Listen(*taker_, TQ_UTTERANCE_COMPLETED, true, &b)) << engine_.LogText();
  EXPECT_EQ(b.words, after);
  EXPECT_EQ(b.completed, (std::vector<int32_t>{utterance}));

  Heard more;
  Listen(*speaker_, -1, false, &more, 500);
  EXPECT_TRUE(more.words.empty());
  EXPECT_TRUE(more.completed.empty()) << "the speaker had its completion once";
}

// A speaker whose sentence begins after a long silence: the focus can be
// moved within the recording before anything was said.
said_sentences::Said QuietStart(const std::string& audio_dir) {
  said_sentences::Voice voice;
  voice.pause_low_ms = 600;
  voice.pause_high_ms = 600;
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      audio_dir, "quiet", 1, 95, [](acoustic_fixture::Rng&) { return std::vector<std::string>{"cab", "dab"}; },
      0, voice);
  return said.empty() ? said_sentences::Said{} : said[0];
}

// Two joined clients race for the microphone: the taker asks for the focus
// and the microphone at once, just after the speaker's microphone went on
// and before its first word. The move completes at the taker's
// microphone-on, which is refused (the speaker records): the recording
// stays the speaker's to its end, the taker cannot change its input, and it
// gets nothing of it.
TEST_F(FocusSwitchE2E, AClientWhoseMicOnWasRefusedGetsNoWordOfTheRecording) {
  said_[0] = QuietStart(engine_.run_dir() + "/audio");
  ASSERT_FALSE(said_[0].words.empty());
  const int utterance = SpeakerDictating(",realtime");
  ASSERT_GT(utterance, 0) << engine_.LogText();
  EXPECT_EQ(Rc(Request(taker_.get(), TQ_REQUEST_FOCUS)), 0);
  ASSERT_TRUE(Request(taker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  EXPECT_EQ(Rc(Request(taker_.get(), TQ_MIC_ON)), TQ_RC_MIC_ALREADY_ON);
  // Nor can it switch the input under the speaker's sentence.
  EXPECT_EQ(engine_requests::SwitchInput(taker_.get(), said_[1].wav), TQ_RC_NOT_WHILE_MIC_ON);

  Heard a;
  ASSERT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &a))
      << "the speaker's utterance never ended for it\n" << engine_.LogText();
  EXPECT_EQ(a.words, said_[0].words) << engine_.LogText();
  EXPECT_EQ(a.completed, (std::vector<int32_t>{utterance}));
  EXPECT_TRUE(a.Got(TQ_FOCUS_LOST));

  Heard b;
  EXPECT_TRUE(Listen(*taker_, TQ_FOCUS_GRANTED, true, &b)) << engine_.LogText();
  Listen(*taker_, -1, true, &b, 500);
  EXPECT_TRUE(b.words.empty()) << b.words.size() << " words, the first " << b.words[0];
  EXPECT_TRUE(b.completed.empty()) << "the taker was told of utterance " << b.completed[0];

  // The recording is over and the microphone the taker's now.
  EXPECT_EQ(Rc(Request(taker_.get(), TQ_MIC_ON)), 0) << engine_.LogText();
  EXPECT_EQ(Rc(Request(taker_.get(), TQ_MIC_OFF)), 0);
  Heard more;
  Listen(*speaker_, -1, false, &more, 300);
  EXPECT_TRUE(more.types.empty()) << "the speaker heard " << more.types.size() << " more";
}

// The focus taken before the speaker's first word, its microphone left on:
// the silence before the sentence is no end of the speaker's speech, so it
// keeps the words up to its first pause after it spoke, and the new owner
// gets the rest.
TEST_F(FocusSwitchE2E, SilenceBeforeTheFirstWordDoesNotEndTheSpeakersTurn) {
  said_[0] = QuietStart(engine_.run_dir() + "/audio");
  ASSERT_FALSE(said_[0].words.empty());
  const std::vector<std::string>& sentence = said_[0].words;
  const int utterance = SpeakerDictating(",realtime,then-silence");
  ASSERT_GT(utterance, 0) << engine_.LogText();
  EXPECT_EQ(Rc(Request(taker_.get(), TQ_REQUEST_FOCUS)), 0);

  Heard a;
  ASSERT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &a))
      << "the speaker's utterance did not end at its end of speech\n" << engine_.LogText();
  EXPECT_EQ(a.completed, (std::vector<int32_t>{utterance}));
  ASSERT_FALSE(a.words.empty()) << "the speaker's turn ended before it spoke\n" << engine_.LogText();
  ASSERT_LE(a.words.size(), sentence.size());
  EXPECT_TRUE(std::equal(a.words.begin(), a.words.end(), sentence.begin()));

  Heard b;
  ASSERT_TRUE(Listen(*taker_, TQ_FOCUS_GRANTED, false, &b)) << engine_.LogText();
  ASSERT_TRUE(Request(taker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  const std::vector<std::string> rest(sentence.begin() + static_cast<std::ptrdiff_t>(a.words.size()),
                                      sentence.end());
  if (!rest.empty()) {
    EXPECT_TRUE(Listen(*taker_, -1, true, &b, kWaitMs, rest.size())) << engine_.LogText();
  }
  EXPECT_EQ(Rc(Request(taker_.get(), TQ_MIC_OFF)), 0);
  // The end is told to the taker only when some of it was the taker's.
  if (!rest.empty()) {
    EXPECT_TRUE(Listen(*taker_, TQ_UTTERANCE_COMPLETED, true, &b)) << engine_.LogText();
  }
  Listen(*taker_, -1, true, &b, 300);
  EXPECT_EQ(b.words, rest);
  EXPECT_EQ(b.completed.size(), rest.empty() ? 0u : 1u);
}

// The focus taken and the microphone switched to the taker's own input at
// once, while the speaker's recording goes on (its input continues with
// silence): the speaker's utterance ends for the speaker alone, with one
// completion; the taker hears its own sentence and gets only its own
// completion, never the speaker's. Tried with the speaker's input read at
// once and at its own pace, and the taker's requests early and late.
struct AtOnce {
  const char* name;
  const char* option;  // of the speaker's audio connection
  int delay_ms;        // from the speaker's microphone-on to the taker's requests
  bool played;
};
void PrintTo(const AtOnce& c, std::ostream* os) { *os << c.name; }

class FocusTakenWithTheMicrophoneSwitchedAtOnce : public FocusSwitchE2E,
                                                  public ::testing::WithParamInterface<AtOnce> {};

TEST_P(FocusTakenWithTheMicrophoneSwitchedAtOnce, EachClientGetsOnlyItsOwnCompletion) {
  const AtOnce& c = GetParam();
  static const std::vector<std::string> kTwelve = {"bad", "cab", "a",   "dab", "cab", "bad",
                                                   "dab", "a",   "cab", "bad", "dab", "cab"};
  const std::vector<said_sentences::Said> said =
      said_sentences::Write(engine_.run_dir() + "/audio", "twelve", 1, 94,
                            [](acoustic_fixture::Rng&) { return kTwelve; });
  ASSERT_EQ(said.size(), 1u);
  said_[0] = said[0];
  Clients(c.option);
  if (HasFatalFailure()) return;

  const int utterance = StartSpeaking();
  ASSERT_GT(utterance, 0) << engine_.LogText();
  ASSERT_TRUE(Request(speaker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
  EXPECT_EQ(Rc(Request(taker_.get(), TQ_REQUEST_FOCUS)), 0);
  const int off = Rc(Request(taker_.get(), TQ_MIC_OFF));
  EXPECT_TRUE(off == 0 || off == TQ_RC_MIC_ALREADY_OFF) << off;
  ASSERT_EQ(engine_requests::SwitchInput(taker_.get(), said_[1].wav), 0);
  const _SPCH_MSG* on = Request(taker_.get(), TQ_MIC_ON);
  ASSERT_EQ(Rc(on), 0) << engine_.LogText();
  const int own = on->I32(tq_mic_on_reply_msg::kUttno);
  EXPECT_NE(own, utterance);
  ASSERT_TRUE(Request(taker_.get(), TQ_RECOGNIZE_NEXT_WORD));

  Heard a;
  EXPECT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &a))
      << "the speaker's utterance never ended for it\n"
      << engine_.LogText();
  EXPECT_EQ(a.completed, (std::vector<int32_t>{utterance}));
  if (c.played) {
    // Cut short by the taker's microphone-off: what was said up to it.
    ASSERT_LE(a.words.size(), kTwelve.size());
    EXPECT_TRUE(std::equal(a.words.begin(), a.words.end(), kTwelve.begin()));
  } else {
    EXPECT_EQ(a.words, kTwelve);
  }

  // The taker's input goes on with silence too: it switches off once its
  // sentence is heard.
  Heard b;
  EXPECT_TRUE(Listen(*taker_, -1, true, &b, kWaitMs, said_[1].words.size())) << engine_.LogText();
  EXPECT_EQ(Rc(Request(taker_.get(), TQ_MIC_OFF)), 0);
  EXPECT_TRUE(Listen(*taker_, TQ_UTTERANCE_COMPLETED, true, &b)) << engine_.LogText();
  Listen(*taker_, -1, false, &b, 500);
  EXPECT_EQ(b.words, said_[1].words);
  EXPECT_EQ(b.completed, (std::vector<int32_t>{own})) << "the speaker's " << utterance;

  Heard more;
  Listen(*speaker_, -1, false, &more, 500);
  EXPECT_TRUE(more.completed.empty()) << "the speaker had its completion once";
  EXPECT_TRUE(more.words.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Delays, FocusTakenWithTheMicrophoneSwitchedAtOnce,
    ::testing::Values(AtOnce{"ReadAtOnceEarly", ",then-silence", 300, false},
                      AtOnce{"ReadAtOnceLate", ",then-silence", 1000, false},
                      AtOnce{"PlayedEarly", ",realtime,then-silence", 300, true},
                      AtOnce{"PlayedLate", ",realtime,then-silence", 1000, true}),
    [](const ::testing::TestParamInfo<AtOnce>& p) { return p.param.name; });

// Input read faster than real time: the sentence is all in long before the
// search has read it, and the client switches the microphone off and on
// again at once. The first utterance is decoded to its end for the client
// before the second one starts: no word is lost. Whether the search is
// still behind at the second start depends on the machine: the pair is
// tried until it was, every try must lose nothing.
TEST_F(FocusSwitchE2E, AQuickMicOffAndOnLosesNoWord) {
  // A long sentence keeps the search busy for a while after its input.
  static const std::vector<std::string> kLong = {"bad", "cab", "a", "dab", "cab", "bad",
                                                 "dab", "a", "cab", "bad", "dab", "cab"};
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "quick", 1, 93, [](acoustic_fixture::Rng&) { return kLong; });
  ASSERT_EQ(said.size(), 1u);
  said_[0] = said[0];
  speaker_ = Dictating(Speaker("", nullptr, kDecoderTrace));
  ASSERT_TRUE(speaker_);
  ASSERT_TRUE(Request(speaker_.get(), TQ_RECOGNIZE_NEXT_WORD));
  constexpr int kTries = 5;
  const std::string finished = "Mic-on: decoding the ";
  bool behind = false;
  for (int attempt = 0; attempt < kTries && !behind; ++attempt) {
    SCOPED_TRACE(attempt);
    const int first = StartSpeaking();
    ASSERT_GT(first, 0) << engine_.LogText();
    const _SPCH_MSG* off = Request(speaker_.get(), TQ_MIC_OFF);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(off->rc() == 0 || off->rc() == TQ_RC_MIC_ALREADY_OFF) << off->rc();
    const int second = StartSpeaking();
    ASSERT_EQ(second, first + 1) << engine_.LogText();

    Heard one;
    ASSERT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &one)) << engine_.LogText();
    EXPECT_EQ(one.completed, (std::vector<int32_t>{first}));
    EXPECT_EQ(one.words, kLong) << engine_.LogText();
    // The second ends with its input.
    Heard two;
    ASSERT_TRUE(Listen(*speaker_, TQ_UTTERANCE_COMPLETED, true, &two)) << engine_.LogText();
    EXPECT_EQ(two.completed, (std::vector<int32_t>{second}));
    EXPECT_EQ(two.words, kLong);
    if (HasFailure()) return;
    // Trace lines come in batches: once the second completion's line is
    // in, so is any line of the second start.
    const int completions = 2 * (attempt + 1);
    for (int wait = 0; wait < 100 && engine_.CountInLog("uttn-complete") < completions; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(engine_.CountInLog("uttn-complete"), completions);
    behind = engine_.CountInLog(finished) > engine_.CountInLog(finished + "0 frames");
  }
  EXPECT_TRUE(behind) << "the search was never behind at the second start";
}

// The focus requests by hand: the command-line client takes the focus from
// a recognizer, asks the focus client for the microphone and lets go.
TEST_F(FocusSwitchE2E, TheCommandLineClientDrivesTheFocusRequests) {
  speaker_ = Speaker(kCases[0].option);
  ASSERT_TRUE(speaker_);
  const tqcli_run::CliRun run = tqcli_run::RunCli(
      {"--run", engine_.run_dir(), "request-mic-on", ";", "request-mic-off", ";", "request-focus",
       ";", "release-focus", ";", "detach-sessions"});
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* reply : {"TQ_REQUEST_MIC_ON_REPLY", "TQ_REQUEST_MIC_OFF_REPLY",
                            "TQ_REQUEST_FOCUS_REPLY", "TQ_RELEASE_FOCUS_REPLY",
                            "TQ_DETACH_SESSIONS_REPLY"})
    EXPECT_TRUE(tqcli_run::Has(run.out, std::string("reply: ") + reply + " rc: 0 ")) << run.out;
  EXPECT_TRUE(tqcli_run::Has(run.out, "message: TQ_FOCUS_GRANTED rc: 0")) << run.out;

  // The recognizer got the focus with its session and held it until the
  // command-line client took it.
  Heard a;
  Listen(*speaker_, TQ_REQUEST_DETACH, false, &a);
  EXPECT_EQ(a.types, (std::vector<int32_t>{TQ_FOCUS_GRANTED, TQ_REQUEST_MIC_ON, TQ_REQUEST_MIC_OFF,
                                           TQ_FOCUS_LOST, TQ_REQUEST_DETACH}));
}

}  // namespace focus_switch_e2e_test

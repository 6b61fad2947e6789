#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/scoped_env.h"
#include "foundation/stanza.h"
#include "planted_speech.h"
#include "protocol/connection_msgs.h"
#include "protocol/correction_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"
#include "server/tag_map.h"

// One client walks the whole recognition road through the running engine:
// a recognized word, its correction, a new word given a pronunciation and
// recognized once it joins the vocabulary, the recording played back; a
// later session of the same user still has the word.
namespace whole_road_e2e_test {

using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Text;

constexpr int kWaitMs = 15000;
constexpr int kNoticeMs = 5000;
constexpr int kLockWaitMs = 5000;
// Add_Pronunciation options: phones (with an optional sounds-like), kept
// in the user's own pool under the user lock.
constexpr uint32_t kFromPhones = 0x2;
constexpr uint32_t kLockAlways = 0x8;
// Engine states of a changed vocabulary.
constexpr uint32_t kStateWordAdded = 7;
constexpr uint32_t kStateWordRemoved = 8;

// Where the speech of the road comes from: the audio string the recognizer
// opens with (the first word, "cab") and the TQ_AUDIO_SOURCE settings that
// switch it back to that word and on to the new word ("b a c").
struct Road {
  std::string audio;
  std::string first_again;
  std::string second;
  bool plays = false;  // the recording has sound to play back
};

// A request's reply code; -1 without a reply.
int Rc(const _SPCH_MSG* reply) { return reply != nullptr ? reply->rc() : -1; }

const _SPCH_MSG* Send(LibraryClient& c, int32_t type, const std::vector<tq_request_field>& fields,
                      int seconds = 30) {
  _SPCH_MSG* reply = nullptr;
  if (spch_request(c.record(), type, fields.empty() ? nullptr : fields.data(),
                   static_cast<int>(fields.size()), seconds, &reply) != kTqClientOk)
    return nullptr;
  return reply;
}

int SetItem(LibraryClient& c, int16_t item, int32_t value) {
  return Rc(Send(c, TQ_SET, {I16(tq_item_msg::kItem, item), I32(tq_item_msg::kValue, value)}));
}

int VocabRequest(LibraryClient& c, int32_t type, const char* vocab,
                 const std::vector<const char*>& words) {
  namespace vw = tq_vocab_words_msg;
  std::vector<_TQ_VOCWORD> records;
  for (std::size_t i = 0; i < words.size(); ++i)
    records.push_back({static_cast<uint32_t>(i + 1),
                       static_cast<int16_t>(std::char_traits<char>::length(words[i]) + 1),
                       words[i]});
  return Rc(Send(c, type,
                 {Text(vw::kVocab, vocab),
                  I16(vw::kCount, static_cast<int32_t>(records.size())),
                  {vw::kWords, kTqFieldVocWords, static_cast<int32_t>(records.size()), nullptr,
                   records.data()}}));
}

int Vocab(LibraryClient& c, int32_t type, const char* vocab) {
  return Rc(Send(c, type, {Text(tq_vocab_name_msg::kVocab, vocab)}));
}

// The first word of the next message of type (others skipped); an empty
// spelling when none came in time.
struct Word {
  std::string spelling;
  int32_t tag = 0;
};
Word NextWord(LibraryClient& c, int32_t type) {
  Word w;
  for (SpchMsgPtr m = c.Next(kWaitMs); m != nullptr; m = c.Next(kWaitMs)) {
    if (m->type() != static_cast<uint32_t>(type)) continue;
    int count = 0;
    const _TQ_WORD* words = nullptr;
    if (TqGetFirmWords(m.get(), &count, &words) == 0 && count > 0 && words != nullptr) {
      w.spelling = words[0].spelling != nullptr ? words[0].spelling : "";
      w.tag = static_cast<int32_t>(words[0].tag);
    }
    break;
  }
  return w;
}

// The next word asked for, the microphone on, and the utterance let end:
// the word of type that came back, and the utterance number in *utterance.
Word Utterance(LibraryClient& c, int32_t type, int* utterance) {
  // Asked for before the microphone goes on: a file is read faster than
  // speech, and its words may be decoded before a later request arrives.
  if (Rc(Send(c, TQ_RECOGNIZE_NEXT_WORD, {})) != 0) return {};
  const _SPCH_MSG* on = Send(c, TQ_MIC_ON, {});
  if (Rc(on) != 0) return {};
  *utterance = on->I32(tq_mic_on_reply_msg::kUttno);
  const Word w = NextWord(c, type);
  // The microphone goes off at the end of the input; asking again until
  // it refuses lets the utterance end before the next request.
  for (int i = 0; i < 200 && Rc(Send(c, TQ_MIC_OFF, {})) == 0; ++i) {
  }
  return w;
}

// Switches the recognizer's input (TQ_AUDIO_SOURCE): the reply's code.
int SwitchInput(LibraryClient& c, const std::string& source) {
  namespace b = tq_binary_msg;
  const std::string setting = source + '\0';
  return Rc(Send(
      c, TQ_SET_BINARY,
      {I16(b::kItem, TQ_AUDIO_SOURCE),
       I16(b::kLength, static_cast<int32_t>(setting.size())),
       {b::kValue, kTqFieldBytes, static_cast<int32_t>(setting.size()), nullptr, setting.data()}}));
}

// Drops what the engine sent so far.
void Drain(LibraryClient& c) {
  while (c.Next(0) != nullptr) {
  }
}

// Waits for engine state on a client registered for engine states; other
// messages and states are passed over.
bool HearsState(LibraryClient& c, uint32_t state) {
  for (SpchMsgPtr m = c.Next(kNoticeMs); m != nullptr; m = c.Next(kNoticeMs)) {
    uint32_t got = 0;
    if (TqGetEngineState(m.get(), &got) == 0 && got == state) return true;
  }
  return false;
}

// Adds pron for spelling, no recording: the reply's code.
int AddPronunciation(LibraryClient& c, const char* spelling, const char* pron, uint32_t options) {
  namespace p = tq_pronunciation_msg;
  return Rc(Send(c, TQ_ADD_PRONUNCIATION,
                 {Text(p::kSpelling, spelling), Text(p::kPronunciation, pron), I32(p::kUttno, 0),
                  I16(p::kRepetitions, 0), I32(p::kOptions, static_cast<int32_t>(options))}));
}

std::vector<std::string> Listed(LibraryClient& c) {
  namespace p = tq_query_pronunciations_msg;
  const _SPCH_MSG* r = Send(c, TQ_QUERY_PRONUNCIATIONS, {I32(p::kFlags, 0), I32(p::kStart, 0)});
  if (Rc(r) != 0) return {"<rc " + std::to_string(Rc(r)) + ">"};
  int n = 0;
  const char* const* spellings = nullptr;
  std::vector<std::string> out;
  if (TqGetSpellings(r, &n, &spellings) != 0) return {"<refused>"};
  for (int i = 0; i < n; ++i) out.emplace_back(spellings[i] != nullptr ? spellings[i] : "");
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

class WholeRoadE2E : public EngineTest {
 protected:
  // The demo tree, the speech of "cab" and of the phones "b a c" in its
  // audio directory, and the engine.
  Road StartOverPlantedLabels() {
    Road road;
    if (!MakeDemoTree(engine_.base())) {
      ADD_FAILURE() << "no demo tree";
      return road;
    }
    const std::string audio = engine_.base() + "/run/audio/";
    if (!planted_speech::WritePlantedWords(engine_.base(), {"cab"}, 0, audio + "cab.fes") ||
        !planted_speech::WritePlanted(engine_.base(), {"bac"}, false, 0, audio + "bac.fes")) {
      ADD_FAILURE() << "no planted labels";
      return road;
    }
    env_.Set("NRANKS", std::to_string(planted_speech::kRanks));
    StartEngine();
    road.audio = "fes;audlinux.so;;cab.fes";
    road.first_again = "cab.fes";
    road.second = "bac.fes";
    return road;
  }

  // The demo tree, whose audio directory holds the WAVs of "cab" and of
  // the phones "b a c" in the model's tones, and the engine. The first
  // recording plays back into road_played.wav.
  Road StartOverDemoWavs() {
    Road road;
    if (!MakeDemoTree(engine_.base())) {
      ADD_FAILURE() << "no demo tree";
      return road;
    }
    StartEngine();
    road.audio = "pcm;audlinux.so;;file:cab.wav,play=road_played.wav";
    road.first_again = "SD:Input_File=cab.wav";
    road.second = "SD:Input_File=bac.wav";
    road.plays = true;
    return road;
  }

  std::string LockFile() { return engine_.tree().user_dir("demo") + "/lockuser"; }
  bool LockGone() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    while (std::chrono::steady_clock::now() < until) {
      if (!engine_requests::Exists(LockFile())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The spelling the utterance's tag map keeps for tag; "(none)" when it
  // cannot be read. The session path is relative to the run directory.
  std::string TagSpelling(const std::string& session, int utterance, int32_t tag) {
    const std::string dir = session.rfind("./", 0) == 0 ? session.substr(2) : session;
    const std::string file =
        engine_.run_dir() + "/" + dir + "/" + std::to_string(utterance) + ".tag";
    TagMap map;
    if (map.Open_For_Query(file.c_str(), kStanzaReadOnly) != 0) return "(none)";
    const char* spelled = nullptr;
    const int rc = map.Get_Spelling(tag & 0xffff, &spelled);
    const std::string out = rc == 0 && spelled != nullptr ? spelled : "(none)";
    map.Close_File();
    return out;
  }

  void WalkTheRoad(const Road& road) {
    ASSERT_FALSE(road.audio.empty());
    // A second client hears of the engine's states.
    std::unique_ptr<LibraryClient> watcher = Attached(0x5102);
    ASSERT_NE(watcher, nullptr);
    ASSERT_EQ(SetItem(*watcher, TQ_NOTIFY_ENGINE_STATE, 1), 0);

    _SPCH_MSG* init = nullptr;
    std::unique_ptr<LibraryClient> client =
        DemoRecognizer(0x5101, road.audio.c_str(), std::nullopt, &init);
    ASSERT_NE(client, nullptr);
    const std::string session = engine_requests::ReadText(TqGetSessionId, init);
    LibraryClient& c = *client;
    ASSERT_EQ(SetItem(c, TQ_SAVE_AUDIO, 1), 0);
    ASSERT_EQ(VocabRequest(c, TQ_DEFINE_VOCAB, "words", {"bad", "cab", "dab"}), 0)
        << engine_.LogText();
    ASSERT_EQ(Vocab(c, TQ_ENABLE_VOCAB, "words"), 0);

    // The first word.
    int first = 0;
    const Word cab = Utterance(c, TQ_RECOGNIZED_WORD, &first);
    ASSERT_EQ(cab.spelling, "cab") << engine_.LogText();
    EXPECT_EQ(cab.tag, (first << 16) | 1);

    // The same word dictated: its alternates, and its correction.
    ASSERT_EQ(Vocab(c, TQ_DISABLE_VOCAB, "words"), 0);
    ASSERT_EQ(Vocab(c, TQ_ENABLE_VOCAB, "text"), 0);
    ASSERT_EQ(SwitchInput(c, road.first_again), 0) << engine_.LogText();
    int dictated_utterance = 0;
    const Word dictated = Utterance(c, TQ_RECOGNIZED_TEXT, &dictated_utterance);
    ASSERT_EQ(dictated.spelling, "cab") << engine_.LogText();
    EXPECT_EQ(dictated_utterance, first + 1);
    {
      namespace m = tq_query_alternates_msg;
      const _SPCH_MSG* r =
          Send(c, TQ_QUERY_ALTERNATES,
               {I16(m::kCount, 1), {m::kTags, kTqFieldI32List, 1, nullptr, &dictated.tag}});
      ASSERT_EQ(Rc(r), 0) << engine_.LogText();
      int count = 0;
      const _TQ_WORD* words = nullptr;
      ASSERT_EQ(TqGetNextAlternate(r, &count, &words), 0);
      ASSERT_GT(count, 0);
      EXPECT_STREQ(words[0].spelling, "cab");
    }
    {
      namespace m = tq_word_correction_msg;
      const char* spelling[] = {"dab"};
      const char* pron[] = {""};
      const _SPCH_MSG* r = Send(c, TQ_WORD_CORRECTION,
                                {I16(m::kTagCount, 1),
                                 {m::kTags, kTqFieldI32List, 1, nullptr, &dictated.tag},
                                 I16(m::kSpellingCount, 1),
                                 {m::kSpellings, kTqFieldTexts, 1, nullptr, spelling},
                                 {m::kPronunciations, kTqFieldTexts, 1, nullptr, pron},
                                 I16(m::kPronActions, 0)});
      ASSERT_EQ(Rc(r), 0) << engine_.LogText();
      EXPECT_EQ(TagSpelling(session, dictated_utterance, dictated.tag), "dab");
    }

    // A new word from its phones, under the user lock: the watcher hears
    // that a word came in.
    Drain(*watcher);
    ASSERT_EQ(AddPronunciation(c, "bac", "b a c", kFromPhones | kLockAlways), 0)
        << engine_.LogText();
    EXPECT_TRUE(HearsState(*watcher, kStateWordAdded));
    ASSERT_EQ(Vocab(c, TQ_DISABLE_VOCAB, "text"), 0);
    ASSERT_EQ(VocabRequest(c, TQ_ADD_TO_VOCAB, "words", {"bac"}), 0) << engine_.LogText();
    ASSERT_EQ(Vocab(c, TQ_ENABLE_VOCAB, "words"), 0);

    // The input switched to the new word.
    ASSERT_EQ(SwitchInput(c, road.second), 0) << engine_.LogText();
    int second = 0;
    const Word bac = Utterance(c, TQ_RECOGNIZED_WORD, &second);
    EXPECT_EQ(bac.spelling, "bac") << engine_.LogText();
    EXPECT_EQ(second, first + 2);

    // The first utterance played back.
    if (road.plays) {
      const _SPCH_MSG* r = Send(c, TQ_PLAY_UTTERANCE, {I32(tq_play_utterance_msg::kUttno, first)});
      ASSERT_EQ(Rc(r), 0) << engine_.LogText();
      const std::vector<int> statuses = engine_requests::PlayStatuses(c, kWaitMs);
      EXPECT_EQ(statuses, (std::vector<int>{100, 101})) << engine_.LogText();
    }

    // The session ends with its client: the user lock goes with it.
    EXPECT_EQ(Rc(Send(c, TQ_TERMINATE_RECOGNIZER, {I32(tq_terminate_recognizer_msg::kOptions, 0)})),
              0);
    EXPECT_TRUE(c.Detach());
    client.reset();
    EXPECT_TRUE(LockGone());

    // A later session of the user has the word, until it is removed.
    std::unique_ptr<LibraryClient> later = DemoRecognizer(0x5103, "pcm;audlinux.so;;null");
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(Has(Listed(*later), "bac")) << ::testing::PrintToString(Listed(*later));
    Drain(*watcher);
    const _SPCH_MSG* removed = Send(*later, TQ_REMOVE_PRONUNCIATION,
                                    {Text(tq_pronunciation_msg::kSpelling, "bac"),
                                     Text(tq_pronunciation_msg::kPronunciation, "b a c")});
    ASSERT_EQ(Rc(removed), 0) << engine_.LogText();
    EXPECT_TRUE(HearsState(*watcher, kStateWordRemoved));
    EXPECT_FALSE(Has(Listed(*later), "bac"));
  }

  fixtures::ScopedEnv env_;
};

TEST_F(WholeRoadE2E, AWordIsRecognizedCorrectedAddedAndRecognizedAgain) {
  const Road road = StartOverDemoWavs();
  ASSERT_NO_FATAL_FAILURE(WalkTheRoad(road));
  EXPECT_TRUE(engine_requests::Exists(engine_.run_dir() + "/audio/road_played.wav"));
}

// The engine adapts to the speaker ("fmaplr") after every firm word: the
// same WAV of "cab" said again and again in one session still comes back.
TEST_F(WholeRoadE2E, TheSameWordSaidAgainComesBackWhileTheEngineAdapts) {
  const Road road = StartOverDemoWavs();
  std::unique_ptr<LibraryClient> client = DemoRecognizer(0x5104, road.audio.c_str());
  ASSERT_NE(client, nullptr);
  LibraryClient& c = *client;
  ASSERT_EQ(VocabRequest(c, TQ_DEFINE_VOCAB, "words", {"bad", "cab", "dab"}), 0);
  ASSERT_EQ(Vocab(c, TQ_ENABLE_VOCAB, "words"), 0);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    int utterance = 0;
    ASSERT_EQ(SwitchInput(c, road.first_again), 0);
    EXPECT_EQ(Utterance(c, TQ_RECOGNIZED_WORD, &utterance).spelling, "cab");
  }
}

// The same road over labels planted for the toy phones, which the decoder
// reads without the front end.
TEST_F(WholeRoadE2E, TheRoadOverPlantedLabels) {
  const Road road = StartOverPlantedLabels();
  WalkTheRoad(road);
}

}  // namespace whole_road_e2e_test

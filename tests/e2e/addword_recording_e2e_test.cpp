#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/sentence_audio.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "foundation/logfile.h"
#include "protocol/connection_msgs.h"
#include "protocol/correction_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

// New words from recordings through the running engine: the demo's audio
// model sounds the toy phones a, b, c and d as its four tones, so words of
// those phones are recorded from WAVE files of the tones, saved
// (TQ_SAVE_AUDIO) and given to Add_Pronunciation by utterance number, or
// corrected after dictation. Stored labels replayed from a file ("fes")
// leave no cepstra behind, and the builder reads its recordings from the
// cepstra, so these tests record audio.
namespace addword_recording_e2e_test {

using engine_requests::AddPronunciation;
using engine_requests::QueryPronunciation;

// Add_Pronunciation options; none: scored by letter to sound and the
// recording.
constexpr uint32_t kScored = 0;
constexpr uint32_t kAcousticOnly = 0x4;
constexpr uint32_t kLockAlways = 0x8;
constexpr uint32_t kTraceMask = Logfile::kInitialMask | 0x00030000u;
constexpr int kWaitMs = 8000;

class RecordingE2E : public EngineTest {
 protected:
  // A WAVE file of the phones (letters a-d) in the demo's run/audio.
  bool WriteWord(const std::string& name, const std::string& phones) {
    acoustic_fixture::ToneWord word;
    for (char c : phones) word.push_back(c - 'a');
    return acoustic_fixture::WriteSentenceWav(engine_.base() + "/run/audio/" + name,
                                              acoustic_fixture::ModelSetOptions{}, {word});
  }
  // A recognizer of the toy task listening to the file.
  std::unique_ptr<LibraryClient> Recognizer(int appid, const std::string& file) {
    const std::string audio = "pcm;audlinux.so;;file:" + file;
    return DemoRecognizer(appid, audio.c_str(), kTraceMask);
  }
  static int SaveAudio(LibraryClient& c) {
    const tq_request_field fields[] = {
        {tq_item_msg::kItem, kTqFieldI16, TQ_SAVE_AUDIO, nullptr},
        {tq_item_msg::kValue, kTqFieldI32, 1, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), TQ_SET, fields, 2, LibraryClient::kReplySeconds, &reply) != 0 ||
        reply == nullptr)
      return -1;
    return reply->rc();
  }
  // Records the whole file as one utterance: its number, -1 on failure.
  int Record(LibraryClient& c) {
    const _SPCH_MSG* on = c.Ask(TQ_MIC_ON);
    if (on == nullptr || on->rc() != 0) {
      ADD_FAILURE() << "mic on " << (on ? on->rc() : -1) << "\n" << engine_.LogText();
      return -1;
    }
    const int utterance = on->I32(tq_mic_on_reply_msg::kUttno);
    // The input ends by itself: the microphone is then already off.
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      const _SPCH_MSG* off = c.Ask(TQ_MIC_OFF);
      if (off == nullptr) return -1;
      ended = off->rc() == TQ_RC_MIC_ALREADY_OFF || off->rc() == 0;
    }
    // Pronunciations are added while no recognition runs: the focus goes
    // back, and the utterance's decoding ends.
    if (c.AskType(TQ_RELEASE_FOCUS) != TQ_RELEASE_FOCUS_REPLY) return -1;
    for (;;) {
      SpchMsgPtr m = c.Next(kWaitMs);
      if (m == nullptr) return -1;
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) break;
    }
    // The scored builds want the focus back, with recognition halted.
    if (c.AskType(TQ_REQUEST_FOCUS) != TQ_REQUEST_FOCUS_REPLY) return -1;
    if (c.AskType(TQ_HALT_RECOGNIZER) != TQ_HALT_RECOGNIZER_REPLY) return -1;
    return utterance;
  }
  // Binary item 1: the audio library reads the next utterance from another
  // file of run/audio. The reply's code, -1 without one.
  static int SwitchInput(LibraryClient& c, const std::string& file) {
    namespace b = tq_binary_msg;
    const std::string setting = "SD:Input_File=" + file + '\0';
    const tq_request_field fields[] = {
        {b::kItem, kTqFieldI16, TQ_AUDIO_SOURCE, nullptr},
        {b::kLength, kTqFieldI16, static_cast<int32_t>(setting.size()), nullptr},
        {b::kValue, kTqFieldBytes, static_cast<int32_t>(setting.size()), nullptr, setting.data()},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), TQ_SET_BINARY, fields, 3, LibraryClient::kReplySeconds, &reply) !=
            0 ||
        reply == nullptr)
      return -1;
    return reply->rc();
  }
  static int EnableVocab(LibraryClient& c, const char* name) {
    const tq_request_field fields[] = {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, name}};
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), TQ_ENABLE_VOCAB, fields, 1, 30, &reply) != 0 || reply == nullptr)
      return -1;
    return reply->rc();
  }
  // Defines (or redefines) the vocabulary name of words: the reply's code.
  static int DefineVocab(LibraryClient& c, const char* name, const std::vector<const char*>& words) {
    namespace vw = tq_vocab_words_msg;
    std::vector<_TQ_VOCWORD> records;
    for (std::size_t i = 0; i < words.size(); ++i)
      records.push_back({static_cast<uint32_t>(i + 1), 4, words[i]});
    const tq_request_field fields[] = {
        {vw::kVocab, kTqFieldText, 0, name},
        {vw::kCount, kTqFieldI16, static_cast<int32_t>(records.size()), nullptr},
        {vw::kWords, kTqFieldVocWords, static_cast<int32_t>(records.size()), nullptr,
         records.data()},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), TQ_DEFINE_VOCAB, fields, 3, 30, &reply) != 0 || reply == nullptr)
      return -1;
    return reply->rc();
  }
  // The first word of the next result of type, with its tag; an empty
  // spelling when none came.
  struct Heard {
    std::string spelling;
    int32_t tag = 0;
    int64_t ms = -1;  // from the word's begin to its end, -1 unread
  };
  static Heard NextResult(LibraryClient& c, int32_t type) {
    Heard h;
    for (SpchMsgPtr m = c.Next(kWaitMs); m != nullptr; m = c.Next(kWaitMs)) {
      if (m->type() != static_cast<uint32_t>(type)) continue;
      int count = 0;
      const _TQ_WORD* words = nullptr;
      if (TqGetFirmWords(m.get(), &count, &words) == 0 && count > 0 && words != nullptr) {
        h.spelling = words[0].spelling != nullptr ? words[0].spelling : "";
        h.tag = static_cast<int32_t>(words[0].tag);
      }
      int timed = 0;
      const uint32_t* begins = nullptr;
      const uint32_t* ends = nullptr;
      if (TqGetWordTimes(m.get(), &timed, &begins, &ends) == 0 && timed > 0)
        h.ms = static_cast<int64_t>(ends[0]) - static_cast<int64_t>(begins[0]);
      break;
    }
    return h;
  }
  // Recognizes the next word of the current input in the enabled
  // vocabularies, recording it (TQ_SAVE_AUDIO) and letting its utterance
  // end; the recognizer is halted afterwards.
  Heard Dictate(LibraryClient& c, int32_t result_type) {
    const _SPCH_MSG* on = c.Ask(TQ_MIC_ON);
    if (on == nullptr || on->rc() != 0) {
      ADD_FAILURE() << "mic on " << (on ? on->rc() : -1) << "\n" << engine_.LogText();
      return {};
    }
    if (c.Ask(TQ_RECOGNIZE_NEXT_WORD) == nullptr) return {};
    const Heard h = NextResult(c, result_type);
    for (int i = 0; i < 200; ++i) {
      const _SPCH_MSG* off = c.Ask(TQ_MIC_OFF);
      if (off == nullptr || off->rc() != 0) break;
    }
    if (c.AskType(TQ_HALT_RECOGNIZER) != TQ_HALT_RECOGNIZER_REPLY) ADD_FAILURE() << "halt";
    return h;
  }
  // Corrects the word of tag to spelling: the reply's code and its
  // word-added code, {-1, -1} without a reply.
  static std::pair<int, int> Correct(LibraryClient& c, int32_t tag, const char* spelling) {
    namespace m = tq_word_correction_msg;
    const char* spellings[] = {spelling};
    const char* prons[] = {""};
    const tq_request_field fields[] = {
        {m::kTagCount, kTqFieldI16, 1, nullptr},
        {m::kTags, kTqFieldI32List, 1, nullptr, &tag},
        {m::kSpellingCount, kTqFieldI16, 1, nullptr},
        {m::kSpellings, kTqFieldTexts, 1, nullptr, spellings},
        {m::kPronunciations, kTqFieldTexts, 1, nullptr, prons},
        {m::kPronActions, kTqFieldI16, 0, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), TQ_WORD_CORRECTION, fields, 6, 30, &reply) != 0 ||
        reply == nullptr)
      return {-1, -1};
    return {reply->rc(), reply->I16(tq_word_correction_reply_msg::kWordAdded)};
  }
  // The engine with the words' recordings; a recognizer over file.
  std::unique_ptr<LibraryClient> Start(int appid, const std::string& file, const std::string& phones) {
    if (!MakeDemoTree(engine_.base())) {
      ADD_FAILURE() << "demo tree";
      return nullptr;
    }
    if (!WriteWord(file, phones)) {
      ADD_FAILURE() << "recording";
      return nullptr;
    }
    StartEngine();
    auto client = Recognizer(appid, file);
    if (client != nullptr && SaveAudio(*client) != 0) ADD_FAILURE() << "save audio";
    return client;
  }
};

// Acoustic only: the saved recording goes through the word's boundary and
// the acoustic-only builder, and the word is known afterwards.
TEST_F(RecordingE2E, AcousticOnlyPronunciationFromARecording) {
  auto client = Start(0x6301, "dac.wav", "dac");
  ASSERT_TRUE(client);
  const int utterance = Record(*client);
  ASSERT_GT(utterance, 0);
  EXPECT_EQ(AddPronunciation(*client, "dac", utterance, 1, kAcousticOnly | kLockAlways), 0)
      << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog("Acadwo Info: speech length is")) << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog("Acadwo::Fenemes_To_Phones candidate 0")) << engine_.LogText();
  const std::vector<std::string> listed = QueryPronunciation(*client, "dac");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].rfind("<", 0), std::string::npos) << listed[0];
}

// Acoustic only, the phones that come back: the demo's tones keep the
// toy phones apart, so each recording gives the phones it was said in,
// whatever the spelling.
TEST_F(RecordingE2E, AcousticOnlyPronunciationsAreThePhonesSaid) {
  struct Row {
    const char* spelling;
    const char* recorded;
    const char* phones;
  };
  const Row rows[] = {
      {"dac", "dac", "d a c"},
      {"cad", "cad", "c a d"},
      {"bac", "bac", "b a c"},
      {"abc", "abc", "a b c"},
      {"dabba", "dab", "d a b"},
  };
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.spelling);
    const std::string file = std::string(r.recorded) + ".wav";
    ASSERT_TRUE(WriteWord(file, r.recorded));
    // A recognizer of its own: the speaker transform, which the session
    // re-estimates once it has two such recordings, starts as the
    // identity, and the labels are the model's own.
    auto client = Recognizer(0x6305, file);
    ASSERT_TRUE(client);
    ASSERT_EQ(SaveAudio(*client), 0);
    const int utterance = Record(*client);
    ASSERT_GT(utterance, 0);
    ASSERT_EQ(AddPronunciation(*client, r.spelling, utterance, 1, kAcousticOnly | kLockAlways), 0)
        << engine_.LogText();
    EXPECT_EQ(QueryPronunciation(*client, r.spelling), std::vector<std::string>{r.phones});
  }
}

// Scored by letter to sound and the recording (options 0: with the focus
// and the session lock): a recording of the spelling's own phones gives
// that pronunciation; over one of other phones the search finds no
// acceptable pronunciation (46) and nothing is stored.
TEST_F(RecordingE2E, ScoredPronunciationFromARecording) {
  struct Row {
    const char* spelling;
    const char* recorded;
    int rc;
  };
  const Row rows[] = {
      {"dac", "cab", 46},
      {"bac", "bac", 0},
  };
  auto client = Start(0x6302, "first.wav", "a");
  ASSERT_TRUE(client);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.spelling) + " over " + r.recorded);
    const std::string file = std::string(r.recorded) + ".wav";
    ASSERT_TRUE(WriteWord(file, r.recorded));
    ASSERT_EQ(SwitchInput(*client, file), 0);
    const int utterance = Record(*client);
    ASSERT_GT(utterance, 0);
    EXPECT_EQ(AddPronunciation(*client, r.spelling, utterance, 1, kScored), r.rc)
        << engine_.LogText();
  }
  // Only the accepted spelling was stored; its phones are recognized in
  // WordsAddedFromRecordingsAreRecognized.
  EXPECT_EQ(engine_requests::ListedPronunciations(*client), std::vector<std::string>{"bac"});
}

// A dictated word corrected to the spelling it was said as: its stored
// pronunciation is checked against the recording, fits, and the word stays
// as it is (82).
TEST_F(RecordingE2E, CorrectingADictatedWordToItsOwnSpelling) {
  auto client = Start(0x6303, "cab.wav", "cab");
  ASSERT_TRUE(client);
  ASSERT_EQ(EnableVocab(*client, "text"), 0) << engine_.LogText();
  const Heard h = Dictate(*client, TQ_RECOGNIZED_TEXT);
  ASSERT_EQ(h.spelling, "cab") << engine_.LogText();
  // The word ends with its speech (three phones of 100 ms), not with the
  // 200 ms pause the recording ends in.
  EXPECT_NEAR(h.ms, 3 * acoustic_fixture::kSpokenPhoneMs, 40);
  EXPECT_EQ(Correct(*client, h.tag, "cab"), std::make_pair(0, 82)) << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog("AWP::Check_Pronunciation cab -> ")) << engine_.LogText();
  // It fits: no pronunciation is searched for.
  EXPECT_EQ(engine_.CountInLog("Creating baseform for 'cab'"), 0) << engine_.LogText();
}

// A dictated "cab" corrected to a spelling the vocabularies lack, said as
// it was recorded: the word's times in the utterance's tag map place it in
// the saved recording, its pronunciation is searched for there and stored.
TEST_F(RecordingE2E, CorrectingADictatedWordToANewSpellingAddsIt) {
  auto client = Start(0x6306, "cab.wav", "cab");
  ASSERT_TRUE(client);
  ASSERT_EQ(EnableVocab(*client, "text"), 0) << engine_.LogText();
  const Heard h = Dictate(*client, TQ_RECOGNIZED_TEXT);
  ASSERT_EQ(h.spelling, "cab") << engine_.LogText();
  EXPECT_EQ(Correct(*client, h.tag, "cabe"), std::make_pair(0, 41)) << engine_.LogText();
  EXPECT_EQ(engine_requests::ListedPronunciations(*client), std::vector<std::string>{"cabe"});
}

// Words added from their recordings, one scored by letter to sound and one
// from the acoustics alone, join a vocabulary and their recordings are
// recognized as them.
TEST_F(RecordingE2E, WordsAddedFromRecordingsAreRecognized) {
  struct Row {
    const char* word;
    uint32_t options;
  };
  const Row rows[] = {
      {"bac", kScored},
      {"dac", kAcousticOnly | kLockAlways},
  };
  auto client = Start(0x6304, "first.wav", "a");
  ASSERT_TRUE(client);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.word);
    const std::string file = std::string(r.word) + ".wav";
    ASSERT_TRUE(WriteWord(file, r.word));
    ASSERT_EQ(SwitchInput(*client, file), 0);
    const int utterance = Record(*client);
    ASSERT_GT(utterance, 0);
    ASSERT_EQ(AddPronunciation(*client, r.word, utterance, 1, r.options), 0) << engine_.LogText();
  }
  ASSERT_EQ(DefineVocab(*client, "words", {"bad", "cab", "dab", "bac", "dac"}), 0)
      << engine_.LogText();
  ASSERT_EQ(EnableVocab(*client, "words"), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.word);
    ASSERT_EQ(SwitchInput(*client, std::string(r.word) + ".wav"), 0);
    EXPECT_EQ(Dictate(*client, TQ_RECOGNIZED_WORD).spelling, r.word) << engine_.LogText();
  }
}

}  // namespace addword_recording_e2e_test

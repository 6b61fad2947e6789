#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "acoustic_fixture/signal_synth.h"
#include "acoustic_fixture/wav_writer.h"
#include "audio/pap_wave.h"
#include "cue_records.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/scoped_env.h"
#include "protocol/connection_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/user_msgs.h"
#include "protocol/vocab_msgs.h"
#include "server/tag_map.h"

// Words dictated through the running engine, with their tag maps written
// by the decoder, kept as speech data: the unsupervised adaptation store
// fills from them and empties again.
namespace dictated_speech_data_e2e_test {

using engine_requests::I16;
using engine_requests::I32;
using engine_requests::RestoreSpeechData;
using engine_requests::SaveSpeechData;
using engine_requests::Text;

// Recorded audio, alternates, cepstra and baseform sequences.
constexpr int32_t kSaveAll = 0x1e;
constexpr uint32_t kSaveAdaptation = 0x10;
constexpr uint32_t kDropAdaptation = 0x40;
constexpr int kDocument = 7;

uint32_t Tag(int utterance, int word) { return static_cast<uint32_t>(utterance) << 16 | word; }

// A tag map's words and the ones still kept; -1 each when it cannot be read.
struct TagCounts {
  int words = -1;
  int kept = -1;
  bool operator==(const TagCounts&) const = default;
};
TagCounts Counts(const std::string& path) {
  TagMap map;
  TagCounts c;
  if (map.Open_For_Query(path.c_str(), 0) != 0) return c;
  if (map.Get_NumTag(&c.words) != 0) c.words = -1;
  if (map.Get_NumSaved(&c.kept, nullptr) != 0) c.kept = -1;
  return c;
}

// The decoder finishes an utterance's tag map a moment after the client
// hears the utterance is complete: its counts once they are want, or the
// last ones read after a bounded wait.
TagCounts Settled(const std::string& path, const TagCounts& want) {
  TagCounts c = Counts(path);
  for (int i = 0; i < 100 && !(c == want); ++i) {
    ::usleep(50 * 1000);
    c = Counts(path);
  }
  return c;
}

// The samples of a WAVE file the demo writer made (its 44-byte header
// skipped); empty when it cannot be read.
std::vector<int16_t> Samples(const std::string& path) {
  const std::string bytes = fixtures::ReadFile(path);
  std::vector<int16_t> out;
  for (std::size_t at = acoustic_fixture::kWavHeaderBytes; at + 2 <= bytes.size(); at += 2)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                       static_cast<uint8_t>(bytes[at + 1]) << 8));
  return out;
}

// Bytes, mode and modification time of a copy equal its source's.
::testing::AssertionResult SameFile(const std::string& source, const std::string& copy) {
  struct stat a {};
  struct stat b {};
  if (::stat(source.c_str(), &a) != 0) return ::testing::AssertionFailure() << "no " << source;
  if (::stat(copy.c_str(), &b) != 0) return ::testing::AssertionFailure() << "no " << copy;
  if (fixtures::ReadFile(source) != fixtures::ReadFile(copy))
    return ::testing::AssertionFailure() << copy << " differs";
  if ((a.st_mode & 07777) != (b.st_mode & 07777))
    return ::testing::AssertionFailure() << copy << " mode " << std::oct << b.st_mode;
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec)
    return ::testing::AssertionFailure() << copy << " time";
  return ::testing::AssertionSuccess();
}

class DictatedSpeechData : public EngineTest {
 protected:
  void SetUp() override {
    // Labels are kept too, so a whole save has every block.
    env_.Set("SAVE_LABELS", "1");
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }

  // A recognizer of the demo user dictating over "text" and keeping every
  // file of its utterances; its session directory in dir_.
  std::unique_ptr<LibraryClient> Dictation(int appid, const char* wav) {
    _SPCH_MSG* init = nullptr;
    const std::string audio = std::string("pcm;audlinux.so;;file:") + wav;
    auto c = DemoRecognizer(appid, audio.c_str(), std::nullopt, &init);
    if (c == nullptr) return nullptr;
    const char* path = nullptr;
    if (TqGetSessionId(init, &path) != 0 || path == nullptr) {
      ADD_FAILURE() << "no session id";
      return nullptr;
    }
    dir_ = path[0] == '/' ? std::string(path) : engine_.run_dir() + "/" + path;
    const _SPCH_MSG* r =
        engine_requests::Request(c.get(), TQ_SET,
                                 {I16(tq_item_msg::kItem, TQ_SAVE_AUDIO), I32(tq_item_msg::kValue, kSaveAll)});
    if (Rc(r) != 0) return nullptr;
    r = engine_requests::Request(c.get(), TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "text")});
    return Rc(r) == 0 ? std::move(c) : nullptr;
  }
  // Switches the client's input to another WAV of the run's audio directory.
  static int Input(LibraryClient* c, const std::string& wav) {
    return engine_requests::SwitchInput(c, wav);
  }

  std::string File(int utterance, const char* kind) const {
    return dir_ + "/" + std::to_string(utterance) + "." + kind;
  }

  static int DiscardTags(LibraryClient* c, uint32_t first, uint32_t last) {
    namespace d = tq_discard_speech_data_msg;
    const uint32_t starts[] = {first};
    const uint32_t ends[] = {last};
    return Rc(engine_requests::Request(c, TQ_DISCARD_SPEECH_DATA,
                                       {I32(d::kFlags, 0), I16(d::kCount, 1),
                                        {d::kStartTags, kTqFieldI32List, 1, nullptr, starts},
                                        {d::kEndTags, kTqFieldI32List, 1, nullptr, ends}}));
  }
  static std::vector<int> Play(LibraryClient* c, int utterance) {
    const _SPCH_MSG* r = engine_requests::Request(
        c, TQ_PLAY_UTTERANCE, {I32(tq_play_utterance_msg::kUttno, utterance)});
    if (Rc(r) != 0) return {-1};
    return engine_requests::PlayStatuses(*c, 8000);
  }
  static int DiscardStore(LibraryClient* c) {
    namespace d = tq_discard_speech_data_msg;
    return Rc(engine_requests::Request(c, TQ_DISCARD_SPEECH_DATA,
                                       {I32(d::kFlags, static_cast<int32_t>(kDropAdaptation)),
                                        I16(d::kCount, 0)}));
  }
  // The recorded count Query_Scripts gives the unsupervised script of the
  // demo enrollment; -1 when it is not listed.
  static int RecordedForStore(LibraryClient* c) {
    namespace q = tq_query_scripts_msg;
    const _SPCH_MSG* r = engine_requests::Request(
        c, TQ_QUERY_SCRIPTS,
        {Text(q::kUserId, "demo"), Text(q::kEnrollId, "demo01"), Text(q::kTask, "")});
    int count = 0, k = 0, m = 0;
    const char* const* names = nullptr;
    const int32_t* flags = nullptr;
    const int32_t* recorded = nullptr;
    if (Rc(r) != 0 || TqGetScripts(r, &count, &names) != 0 ||
        TqGetScriptFlags(r, &k, &flags) != 0 || TqGetNumberRecorded(r, &m, &recorded) != 0 ||
        k != count || m != count)
      return -1;
    for (int i = 0; i < count; ++i)
      if (std::string(names[i]) == "dictation" && (flags[i] & 0x400) != 0) return recorded[i];
    return -1;
  }

  std::string Store() const { return engine_.base() + "/trn/demo/dictation"; }
  std::string Copy(const char* kind, int utterance) const {
    return Store() + "/" + std::to_string(kDocument) + "/" + kind + "/" + std::to_string(utterance) +
           "." + kind;
  }

  fixtures::ScopedEnv env_;
  std::string dir_;
};

// Three sentences dictated; the client confirms both words of the first,
// the first two of the third and one word alone of the second. Words next
// to another confirmed word are kept: four, over utterances 1 and 3.
TEST_F(DictatedSpeechData, ConfirmedWordsFillTheAdaptationStoreAndGoAgain) {
  const struct {
    const char* wav;
    std::vector<std::string> words;
  } sentences[] = {
      {"demo_1.wav", {"bad", "cab"}},
      {"demo_2.wav", {"a", "dab"}},
      {"demo_3.wav", {"cab", "a", "bad"}},
  };
  auto client = Dictation(0x6501, sentences[0].wav);
  ASSERT_TRUE(client) << engine_.LogText();
  for (const auto& s : sentences) {
    SCOPED_TRACE(s.wav);
    if (&s != sentences) {
      ASSERT_EQ(Input(client.get(), s.wav), 0);
    }
    ASSERT_EQ(engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT), s.words)
        << engine_.LogText();
  }
  for (int u = 1; u <= 3; ++u) {
    const int words = static_cast<int>(sentences[u - 1].words.size());
    ASSERT_EQ(Settled(File(u, "tag"), {words, words}), (TagCounts{words, words})) << u;
  }
  EXPECT_EQ(RecordedForStore(client.get()), 0);

  const std::vector<uint32_t> confirmed = {Tag(3, 2), Tag(1, 1), Tag(2, 2), Tag(1, 2), Tag(3, 1)};
  ASSERT_EQ(SaveSpeechData(client.get(), "", kDocument, kSaveAdaptation, confirmed), 0)
      << engine_.LogText();

  const std::string index = fixtures::ReadFile(Store() + "/demo01.cfg");
  // Document 7 lists utterance 1 and then 3, two words each.
  for (const char* line : {"\n7:\n", "No_Utterances\t= 2\n", "Utt_1\t= 1 2 ", "Utt_2\t= 3 2 "})
    EXPECT_NE(index.find(line), std::string::npos) << line << "\n" << index;
  EXPECT_EQ(index.find("Utt_3"), std::string::npos) << index;
  const struct {
    int utterance;
    TagCounts copy;
  } stored[] = {{1, {2, 2}}, {3, {3, 2}}};
  for (const auto& s : stored) {
    SCOPED_TRACE(s.utterance);
    EXPECT_EQ(Counts(Copy("tag", s.utterance)), s.copy);
    for (const char* kind : {"cep", "bsf"})
      EXPECT_TRUE(SameFile(File(s.utterance, kind), Copy(kind, s.utterance)));
  }
  EXPECT_FALSE(std::filesystem::exists(Copy("tag", 2)));
  // The session's own tag map is not touched.
  EXPECT_EQ(Counts(File(3, "tag")), (TagCounts{3, 3}));
  EXPECT_EQ(RecordedForStore(client.get()), 4);

  EXPECT_EQ(DiscardStore(client.get()), 0) << engine_.LogText();
  EXPECT_FALSE(std::filesystem::exists(Store()));
  EXPECT_EQ(RecordedForStore(client.get()), 0);

  // Stored again, then the user removed: nothing of the store is left.
  ASSERT_EQ(SaveSpeechData(client.get(), "", kDocument, kSaveAdaptation, confirmed), 0);
  ASSERT_EQ(RecordedForStore(client.get()), 4);
  ASSERT_TRUE(client->Detach());
  auto admin = Attached(0x6502);
  ASSERT_TRUE(admin);
  // An administration client of another user removes the demo user.
  namespace au = tq_add_user_msg;
  ASSERT_EQ(Rc(engine_requests::Request(admin.get(), TQ_ADD_USER,
                                        {Text(au::kUserId, "admin"), Text(au::kUserName, "Admin"),
                                         Text(au::kDescription, ""), Text(au::kPassword, "")})),
            0);
  ASSERT_EQ(Rc(engine_requests::Request(admin.get(), TQ_INIT_DATABASE,
                                        {Text(tq_init_database_msg::kUserId, "admin"),
                                         Text(tq_init_database_msg::kDefaultUserid, "")})),
            0);
  EXPECT_EQ(Rc(engine_requests::Request(admin.get(), TQ_REMOVE_USER,
                                        {Text(tq_remove_user_msg::kUserId, "demo")})),
            0)
      << engine_.LogText();
  EXPECT_FALSE(std::filesystem::exists(Store()));
}

// A document id is the client's 32-bit number: one beyond the positive
// range names its directory and its index entry alike, and goes with the
// store.
TEST_F(DictatedSpeechData, ADocumentIdBeyondThePositiveRangeIsStoredAndDiscarded) {
  auto client = Dictation(0x6503, "demo_1.wav");
  ASSERT_TRUE(client) << engine_.LogText();
  ASSERT_EQ(engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT),
            (std::vector<std::string>{"bad", "cab"}))
      << engine_.LogText();
  ASSERT_EQ(Settled(File(1, "tag"), {2, 2}), (TagCounts{2, 2}));
  const std::vector<uint32_t> confirmed = {Tag(1, 1), Tag(1, 2)};
  for (const int32_t document : {-1, INT32_MIN}) {
    SCOPED_TRACE(document);
    const std::string name = std::to_string(document);
    ASSERT_EQ(SaveSpeechData(client.get(), "", document, kSaveAdaptation, confirmed), 0)
        << engine_.LogText();
    const std::string index = fixtures::ReadFile(Store() + "/demo01.cfg");
    EXPECT_NE(index.find("\n" + name + ":\n"), std::string::npos) << index;
    const std::string copy = Store() + "/" + name + "/tag/1.tag";
    EXPECT_EQ(Counts(copy), (TagCounts{2, 2})) << copy;
    EXPECT_EQ(RecordedForStore(client.get()), 2);
    EXPECT_EQ(DiscardStore(client.get()), 0) << engine_.LogText();
    EXPECT_FALSE(std::filesystem::exists(Store()));
  }
}

// A dictated sentence of two words with a pause between them, its tag map
// the decoder's: one word saved alone gives a shorter audio block (the cut
// follows the recorder's silence marks; the demo's own sentences have
// pauses too short to be marked, so their words share one stretch), restored
// as a new utterance that plays; discarding both words erases the
// utterance, and the whole archive brings it back byte for byte.
TEST_F(DictatedSpeechData, ATwoWordUtteranceIsCutDiscardedAndRestored) {
  constexpr int kDemoRate = 22050;
  const std::string audio = engine_.run_dir() + "/audio/";
  std::vector<int16_t> paused = Samples(audio + "bad.wav");
  const std::vector<int16_t> cab = Samples(audio + "cab.wav");
  ASSERT_FALSE(paused.empty());
  ASSERT_FALSE(cab.empty());
  // Long enough for the recorder to mark the silence: a quiet room's noise,
  // as between the demo's words (the demo model knows no digital silence).
  const std::vector<int16_t> room =
      acoustic_fixture::ToPcm16(acoustic_fixture::WhiteNoise(3 * kDemoRate, 30.0, 17));
  paused.insert(paused.end(), room.begin(), room.end());
  paused.insert(paused.end(), cab.begin(), cab.end());
  ASSERT_TRUE(acoustic_fixture::WriteWav(audio + "bad_pause_cab.wav", paused, kDemoRate));

  auto client = Dictation(0x6401, "bad_pause_cab.wav,play=played.wav");
  ASSERT_TRUE(client) << engine_.LogText();
  ASSERT_EQ(engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT),
            (std::vector<std::string>{"bad", "cab"}))
      << engine_.LogText();
  ASSERT_EQ(Settled(File(1, "tag"), {2, 2}), (TagCounts{2, 2}));
  const char* const kinds[] = {"pcm", "cep", "fes", "tag", "alt", "bsf"};
  std::vector<std::string> kept;
  for (const char* kind : kinds) kept.push_back(fixtures::ReadFile(File(1, kind)));
  ASSERT_FALSE(kept[0].empty());
  // Speech, the pause, speech.
  ASSERT_GE(cue_records::CueRecords(File(1, "pcm")), 3);

  uint32_t whole = 0;
  ASSERT_EQ(SaveSpeechData(client.get(), "whole.arc", 1, 0x02, {}, &whole), 0) << engine_.LogText();
  uint32_t one = 0;
  ASSERT_EQ(SaveSpeechData(client.get(), "word.arc", 1, 0, {Tag(1, 2)}, &one), 0)
      << engine_.LogText();
  EXPECT_LT(one, whole);

  // Appended after the current turn (1).
  uint32_t offset = 0;
  ASSERT_EQ(RestoreSpeechData(client.get(), "word.arc", 0x04, &offset), 0) << engine_.LogText();
  EXPECT_EQ(offset, 1u << 16);
  const std::string word = File(2, "pcm");
  const std::string cut = fixtures::ReadFile(word);
  EXPECT_GT(cut.size(), 0u);
  EXPECT_LT(cut.size(), kept[0].size());
  EXPECT_GE(cue_records::CueRecords(word), 2);
  EXPECT_EQ(Play(client.get(), 2), (std::vector<int>{100, 101})) << engine_.LogText();

  // Recognition is over: no tag map is open, so the utterance goes.
  ASSERT_EQ(DiscardTags(client.get(), Tag(1, 1), Tag(1, 2)), 0);
  for (const char* kind : kinds) EXPECT_FALSE(std::filesystem::exists(File(1, kind))) << kind;

  ASSERT_EQ(RestoreSpeechData(client.get(), "whole.arc", 0, &offset), 0) << engine_.LogText();
  EXPECT_EQ(offset, 0u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // An empty file has no block to come back from.
    if (kept[i].empty()) continue;
    const std::string kind = kinds[i] == std::string("fes") ? "lbl" : kinds[i];
    EXPECT_TRUE(fixtures::ReadFile(File(1, kind.c_str())) == kept[i]) << kind;
  }
  EXPECT_EQ(Play(client.get(), 1), (std::vector<int>{100, 101})) << engine_.LogText();
}

}  // namespace dictated_speech_data_e2e_test

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/pap_wave.h"
#include "cue_records.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/scoped_env.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/vocab_msgs.h"
#include "server/tag_map.h"

// A session's speech data through the running engine: an utterance
// recorded with all its files kept is sized, saved into the archive
// directory, discarded, restored byte for byte and played back.
namespace speech_data_e2e_test {

constexpr int kWaitMs = 8000;
constexpr int kSettleMs = 200;
// Recorded audio, alternates, cepstra and baseform sequences; the tags
// come with any of them and the labels with SAVE_LABELS.
constexpr int32_t kSaveAll = 0x1e;
constexpr uint32_t kAllTags = 0x02;
constexpr const char* kKinds[] = {"pcm", "cep", "fes", "tag", "alt", "bsf"};

class SpeechDataE2E : public EngineTest {
 protected:
  // A recognizer client for the demo user; its session directory in *dir.
  std::unique_ptr<LibraryClient> Recognizer(int appid, const char* audio, std::string* dir) {
    _SPCH_MSG* reply = nullptr;
    std::unique_ptr<LibraryClient> client = DemoRecognizer(appid, audio, std::nullopt, &reply);
    if (client == nullptr) return nullptr;
    const char* path = nullptr;
    if (TqGetSessionId(reply, &path) != 0 || !path) {
      ADD_FAILURE() << "no session id\n" << engine_.LogText();
      return nullptr;
    }
    *dir = path[0] == '/' ? std::string(path) : engine_.run_dir() + "/" + path;
    return client;
  }

  static _SPCH_MSG* Request(LibraryClient& c, int32_t type,
                            const std::vector<tq_request_field>& f) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), type, f.data(), static_cast<int>(f.size()), 30, &reply) != 0)
      return nullptr;
    return reply;
  }
  // The words of the demo sentences, defined and enabled.
  static int Words(LibraryClient& c) {
    const _TQ_VOCWORD words[] = {{1, 2, "a"}, {2, 4, "bad"}, {3, 4, "cab"}, {4, 4, "dab"}};
    _SPCH_MSG* reply = Request(c, TQ_DEFINE_VOCAB,
                               {{tq_vocab_words_msg::kVocab, kTqFieldText, 0, "words"},
                                {tq_vocab_words_msg::kCount, kTqFieldI16, 4, nullptr},
                                {tq_vocab_words_msg::kWords, kTqFieldVocWords, 4, nullptr, words}});
    if (reply == nullptr || reply->rc() != 0) return reply ? reply->rc() : -1;
    reply = Request(c, TQ_ENABLE_VOCAB, {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, "words"}});
    return reply ? reply->rc() : -1;
  }
  static int SaveAudio(LibraryClient& c, int32_t value) {
    _SPCH_MSG* reply = Request(c, TQ_SET,
                               {{tq_item_msg::kItem, kTqFieldI16, TQ_SAVE_AUDIO, nullptr},
                                {tq_item_msg::kValue, kTqFieldI32, value, nullptr}});
    return reply ? reply->rc() : -1;
  }
  struct Answer {
    int rc = -1;
    uint32_t value = 0;
  };
  static Answer Query(LibraryClient& c, uint32_t flags) {
    _SPCH_MSG* reply = Request(
        c, TQ_QUERY_SPEECH_DATA,
        {{tq_query_speech_data_msg::kFlags, kTqFieldI32, static_cast<int32_t>(flags), nullptr},
         {tq_query_speech_data_msg::kCount, kTqFieldI32, 0, nullptr}});
    if (reply == nullptr) return {};
    return {reply->rc(), reply->U32(tq_query_speech_data_reply_msg::kSize)};
  }
  // Records the whole input as one utterance; its number once the
  // microphone is off and the session's files have settled.
  int Utterance(LibraryClient& c) {
    const _SPCH_MSG* on = c.Ask(TQ_MIC_ON);
    if (on == nullptr || on->rc() != 0) return -1;
    const int utterance = on->I32(tq_mic_on_reply_msg::kUttno);
    bool off = false;
    for (int i = 0; i < 200 && !off; ++i) {
      const _SPCH_MSG* reply = c.Ask(TQ_MIC_OFF);
      if (reply == nullptr) return -1;
      off = reply->rc() == TQ_RC_MIC_ALREADY_OFF || reply->rc() == 0;
    }
    // The size of everything kept stops changing once the utterance is done.
    uint32_t last = 0;
    for (int i = 0; i < 50; ++i) {
      while (c.Next(kSettleMs) != nullptr) {
      }
      const Answer now = Query(c, kAllTags);
      if (now.rc == 0 && now.value > 292 && now.value == last) return utterance;
      last = now.rc == 0 ? now.value : 0;
    }
    return -1;
  }

  static Answer Save(LibraryClient& c, const char* archive, uint32_t flags,
                     const std::vector<int32_t>& tags) {
    std::vector<tq_request_field> f = {
        {tq_speech_data_msg::kArchive, kTqFieldText, 0, archive},
        {tq_speech_data_msg::kVersion, kTqFieldI32, 1, nullptr},
        {tq_speech_data_msg::kFlags, kTqFieldI32, static_cast<int32_t>(flags), nullptr},
        {tq_speech_data_msg::kCount, kTqFieldI32, static_cast<int32_t>(tags.size()), nullptr}};
    if (!tags.empty())
      f.push_back({tq_speech_data_msg::kTags, kTqFieldI32List, static_cast<int32_t>(tags.size()),
                   nullptr, tags.data()});
    _SPCH_MSG* reply = Request(c, TQ_SAVE_SPEECH_DATA, f);
    if (reply == nullptr) return {};
    return {reply->rc(), reply->U32(tq_speech_data_msg::kSize)};
  }
  static Answer Restore(LibraryClient& c, const char* archive, uint32_t flags) {
    _SPCH_MSG* reply =
        Request(c, TQ_RESTORE_SPEECH_DATA,
                {{tq_speech_data_msg::kArchive, kTqFieldText, 0, archive},
                 {tq_speech_data_msg::kVersion, kTqFieldI32, 1, nullptr},
                 {tq_speech_data_msg::kFlags, kTqFieldI32, static_cast<int32_t>(flags), nullptr}});
    if (reply == nullptr) return {};
    return {reply->rc(), reply->U32(tq_speech_data_msg::kTagOffset)};
  }
  static int Discard(LibraryClient& c, int32_t start, int32_t end) {
    const int32_t starts[] = {start};
    const int32_t ends[] = {end};
    _SPCH_MSG* reply =
        Request(c, TQ_DISCARD_SPEECH_DATA,
                {{tq_discard_speech_data_msg::kFlags, kTqFieldI32, 0, nullptr},
                 {tq_discard_speech_data_msg::kCount, kTqFieldI16, 1, nullptr},
                 {tq_discard_speech_data_msg::kStartTags, kTqFieldI32List, 1, nullptr, starts},
                 {tq_discard_speech_data_msg::kEndTags, kTqFieldI32List, 1, nullptr, ends}});
    return reply ? reply->rc() : -1;
  }
  static std::vector<int> Play(LibraryClient& c, int utterance) {
    _SPCH_MSG* reply = Request(c, TQ_PLAY_UTTERANCE,
                               {{tq_play_utterance_msg::kUttno, kTqFieldI32, utterance, nullptr}});
    if (reply == nullptr || reply->rc() != 0) return {-1};
    return engine_requests::PlayStatuses(c, kWaitMs);
  }

  static int TagCount(const std::string& path) {
    TagMap map;
    int n = 0;
    if (map.Open_For_Query(path.c_str(), 0) != 0 || map.Get_NumTag(&n) != 0) return -1;
    return n;
  }
  static bool TwoWords(const std::string& path) {
    TagMap map;
    if (map.Open_For_Update(path.c_str()) != 0) return false;
    map.Define_Tag(1, "bad", "words", 2, 20, 2, 2, 2, 0, 20, 20, 20, -10);
    map.Define_Tag(2, "cab", "words", 21, 40, 21, 21, 21, 0, 40, 40, 40, -10);
    return map.Close_File() == 0;
  }
  std::string Archives() const { return engine_.base() + "/archives"; }
};

TEST_F(SpeechDataE2E, ASessionIsSavedDiscardedRestoredAndPlayed) {
  fixtures::ScopedEnv env;
  env.Set("SAVE_LABELS", "1");
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  std::string dir;
  auto client = Recognizer(0x3301, "pcm;audlinux.so;;file:demo_1.wav,play=played.wav", &dir);
  ASSERT_TRUE(client);
  ASSERT_EQ(Words(*client), 0) << engine_.LogText();
  ASSERT_EQ(SaveAudio(*client, kSaveAll), 0);
  const int u = Utterance(*client);
  ASSERT_GT(u, 0) << engine_.LogText();
  const std::string stem = dir + "/" + std::to_string(u) + ".";

  std::map<std::string, std::string> kept;
  uint64_t sum = 0;
  for (const char* kind : kKinds) {
    ASSERT_TRUE(std::filesystem::exists(stem + kind)) << kind << "\n" << engine_.LogText();
    kept[kind] = fixtures::ReadFile(stem + kind);
    sum += kept[kind].size() + 16;
  }
  const Answer size = Query(*client, kAllTags);
  EXPECT_EQ(size.rc, 0);
  EXPECT_EQ(size.value, 292 + sum);

  const Answer saved = Save(*client, "session.arc", kAllTags, {});
  ASSERT_EQ(saved.rc, 0) << engine_.LogText();
  const std::string archive = Archives() + "/session.arc";
  EXPECT_EQ(saved.value, fixtures::ReadFile(archive).size());

  // A full restore stops the recorder and the decoder writing this
  // session's files, and brings every file back.
  Answer restored = Restore(*client, "session.arc", 0);
  ASSERT_EQ(restored.rc, 0) << engine_.LogText();
  EXPECT_EQ(restored.value, 0u);
  for (const auto& [kind, bytes] : kept)
    EXPECT_TRUE(fixtures::ReadFile(stem + (kind == "fes" ? "lbl" : kind)) == bytes) << kind;
  EXPECT_EQ(Play(*client, u), (std::vector<int>{100, 101})) << engine_.LogText();

  // Discarding every word of the utterance erases its files; the archive
  // brings them back again. When no word was delivered for the sentence,
  // the utterance gets the tag map the decoder writes for two.
  if (TagCount(stem + "tag") <= 0) {
    ASSERT_TRUE(TwoWords(stem + "tag"));
  }
  const int words = TagCount(stem + "tag");
  ASSERT_GT(words, 0);
  // One word saved alone goes through the audio cutting: its restored
  // copy, appended after the current turn, keeps a cue list and plays.
  // (The empty files came back as none: they get no block, and that is no
  // failure.)
  const Answer one = Save(*client, "word.arc", 0, {u << 16 | 2});
  ASSERT_EQ(one.rc, 0) << engine_.LogText();
  ASSERT_GT(one.value, 290u) << engine_.LogText();
  const Answer word = Restore(*client, "word.arc", 0x04);
  ASSERT_EQ(word.rc, 0) << engine_.LogText();
  const int copy = static_cast<int>(word.value >> 16) + u;
  EXPECT_GE(cue_records::CueRecords(dir + "/" + std::to_string(copy) + ".pcm"), 2);
  EXPECT_EQ(Play(*client, copy), (std::vector<int>{100, 101})) << engine_.LogText();

  EXPECT_EQ(Discard(*client, u << 16 | 1, u << 16 | words), 0);
  for (const char* kind : {"pcm", "cep", "lbl", "tag", "alt", "bsf"})
    EXPECT_FALSE(std::filesystem::exists(stem + kind)) << kind;
  restored = Restore(*client, "session.arc", 0);
  ASSERT_EQ(restored.rc, 0) << engine_.LogText();
  for (const auto& [kind, bytes] : kept)
    EXPECT_TRUE(fixtures::ReadFile(stem + (kind == "fes" ? "lbl" : kind)) == bytes) << kind;
  EXPECT_EQ(Play(*client, u), (std::vector<int>{100, 101})) << engine_.LogText();

  // Appended after the current turn (the copy's number now), the whole
  // utterance comes back under the turn plus its own number.
  const Answer appended = Restore(*client, "session.arc", 0x04);
  ASSERT_EQ(appended.rc, 0);
  EXPECT_EQ(appended.value, static_cast<uint32_t>(copy) << 16);
  EXPECT_TRUE(fixtures::ReadFile(dir + "/" + std::to_string(copy + u) + ".pcm") == kept["pcm"]);
}

TEST_F(SpeechDataE2E, ADamagedArchiveLeavesTheSessionAlone) {
  fixtures::ScopedEnv env;
  env.Set("SAVE_LABELS", "1");
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  std::string dir;
  auto client = Recognizer(0x3302, "pcm;audlinux.so;;file:demo_1.wav", &dir);
  ASSERT_TRUE(client);
  ASSERT_EQ(Words(*client), 0) << engine_.LogText();
  ASSERT_EQ(SaveAudio(*client, kSaveAll), 0);
  const int u = Utterance(*client);
  ASSERT_GT(u, 0) << engine_.LogText();
  ASSERT_EQ(Save(*client, "session.arc", kAllTags, {}).rc, 0);
  const std::string archive = Archives() + "/session.arc";
  std::string bytes = fixtures::ReadFile(archive);
  ASSERT_GT(bytes.size(), 400u);
  bytes[400] ^= 0x01;
  ASSERT_TRUE(fixtures::WriteFile(archive, bytes));
  const std::string pcm = dir + "/" + std::to_string(u) + ".pcm";
  const std::string before = fixtures::ReadFile(pcm);
  EXPECT_EQ(Restore(*client, "session.arc", 0).rc, TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_TRUE(fixtures::ReadFile(pcm) == before);
  EXPECT_NE(engine_.LogText().find("KDZAE0314W"), std::string::npos);
}

TEST_F(SpeechDataE2E, TheCommandLineClientSizesSavesRestoresAndDiscards) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  const std::string command =
      std::string(TQCLI_PATH) + " --run '" + engine_.run_dir() +
      "' init-recognizer demo demo01 toy 'pcm;audlinux.so;;file:demo_1.wav' ';'"
      " query-speech-data 2 ';'"
      " save-speech-data cli.arc 1 2 ';' restore-speech-data cli.arc 1 0"
      " ';' discard-speech-data 0 1:1-1:2 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << engine_.LogText();
  // No utterance yet: the header alone.
  EXPECT_NE(out.find("size: 292\n"), std::string::npos) << out;
  EXPECT_NE(out.find("archive: cli.arc size: 290\n"), std::string::npos) << out;
  EXPECT_NE(out.find("archive: cli.arc version: 1 offset: 0\n"), std::string::npos) << out;
  EXPECT_EQ(fixtures::ReadFile(Archives() + "/cli.arc").size(), 290u);
}

// On the demo an utterance has no labels or baseform sequences unless they
// are asked for. The save used to answer 64 (KDZAE0312W for each) and leave
// the archive all the same, which then restored with 0. Files that are not
// there get no block and the save answers 0; a file the utterance has but
// that cannot be archived answers its code and leaves no archive.
TEST_F(SpeechDataE2E, TheSaveAnswerSaysWhetherTheArchiveIsThere) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  std::string dir;
  auto client = Recognizer(0x3303, "pcm;audlinux.so;;file:demo_1.wav", &dir);
  ASSERT_TRUE(client);
  ASSERT_EQ(Words(*client), 0) << engine_.LogText();
  ASSERT_EQ(SaveAudio(*client, kSaveAll), 0);
  const int u = Utterance(*client);
  ASSERT_GT(u, 0) << engine_.LogText();
  const std::string stem = dir + "/" + std::to_string(u) + ".";
  ASSERT_FALSE(std::filesystem::exists(stem + "fes"));
  ASSERT_TRUE(std::filesystem::exists(stem + "cep"));

  const Answer size = Query(*client, kAllTags);
  EXPECT_EQ(size.rc, 0) << engine_.LogText();
  const Answer saved = Save(*client, "demo.arc", kAllTags, {});
  ASSERT_EQ(saved.rc, 0) << engine_.LogText();
  EXPECT_EQ(saved.value, fixtures::ReadFile(Archives() + "/demo.arc").size());
  EXPECT_EQ(engine_.CountIdentified("KDZAE0312W"), 0);
  EXPECT_EQ(Restore(*client, "demo.arc", 0).rc, 0) << engine_.LogText();

  // A directory in the cepstra's place cannot be archived.
  const std::string cep = fixtures::ReadFile(stem + "cep");
  ASSERT_TRUE(std::filesystem::remove(stem + "cep"));
  ASSERT_TRUE(std::filesystem::create_directory(stem + "cep"));
  const Answer failed = Save(*client, "broken.arc", kAllTags, {});
  EXPECT_EQ(failed.rc, TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_EQ(failed.value, 0u);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0312W"), 1);
  EXPECT_FALSE(std::filesystem::exists(Archives() + "/broken.arc"));
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(Archives())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "only demo.arc";
}

}  // namespace speech_data_e2e_test

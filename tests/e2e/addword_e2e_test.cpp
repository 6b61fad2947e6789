#include <algorithm>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "addword_fixture/addword_set.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/pool_files.h"
#include "fixtures/scoped_env.h"
#include "fixtures/static_vocab_files.h"
#include "foundation/logfile.h"
#include "planted_speech.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

namespace addword_e2e_test {

using engine_requests::AddPronunciation;
using engine_requests::QueryPronunciation;

constexpr int16_t kAllowAutoAddword = 44;  // TQ_ALLOW_AUTO_ADDWORD
// Add_Pronunciation options.
constexpr uint32_t kLockAlways = 0x8;
constexpr uint32_t kLetterToSound = 0x10;
// Add-word tracing at its highest level on top of the start-up levels.
constexpr uint32_t kTraceMask = Logfile::kInitialMask | 0x00030000u;

class AddwordE2E : public EngineTest {
 protected:
  // The rc of a TQ_SET or TQ_QUERY of item 44, its value in *value; -1 when
  // no reply came.
  static int Item(LibraryClient& c, int32_t type, int32_t value, int32_t* reply_value) {
    const tq_request_field fields[] = {
        {tq_item_msg::kItem, kTqFieldI16, kAllowAutoAddword, nullptr},
        {tq_item_msg::kValue, kTqFieldI32, value, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), type, fields, type == TQ_SET ? 2 : 1, LibraryClient::kReplySeconds,
                     &reply) != 0)
      return -1;
    int item = 0;
    TqGetItemValue(reply, &item, reply_value);
    return reply->rc();
  }
  // A recognizer over the demo tree's toy task, with add-word tracing.
  void Recognizer(LibraryClient& c) {
    const tq_request_field init[] = {
        {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, "demo"},
        {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, "demo01"},
        {tq_init_recognizer_msg::kTask, kTqFieldText, 0, "toy"},
        {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, "pcm;audlinux.so;;null"},
        {tq_init_recognizer_msg::kLogLevel, kTqFieldI32, static_cast<int32_t>(kTraceMask), nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    ASSERT_EQ(spch_request(c.record(), TQ_INIT_RECOGNIZER, init, 5, 30, &reply), 0);
    ASSERT_EQ(reply->rc(), 0) << engine_.LogText();
  }
  // Defines the vocabulary name of words: the reply's code, the words it
  // names in *failed.
  static int DefineVocab(LibraryClient& c, const char* name, const std::vector<const char*>& words,
                         std::vector<std::string>* failed) {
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
    if (spch_request(c.record(), TQ_DEFINE_VOCAB, fields, 3, LibraryClient::kReplySeconds * 6,
                     &reply) != 0)
      return -1;
    int n = 0;
    const _TQ_VOCWORD* named = nullptr;
    failed->clear();
    if (TqGetVocWords(reply, &n, &named) == 0)
      for (int i = 0; i < n; ++i) failed->emplace_back(named[i].spelling ? named[i].spelling : "");
    return reply->rc();
  }
};

// A recognizer on a task with add-word data initialises the real builder:
// automatic add-word is allowed (1 where the stand-in answered 0) and a
// client can switch it off.
TEST_F(AddwordE2E, RecognizerTaskAllowsAutomaticAddword) {
  // The demo tree's toy task names the add-word fixture's data.
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  std::unique_ptr<LibraryClient> client = Attached(0x61);
  ASSERT_NE(client, nullptr);
  Recognizer(*client);
  EXPECT_TRUE(engine_.WaitForLog("Add Word:  Run-Time Parameters")) << engine_.LogText();

  int32_t value = -1;
  ASSERT_EQ(Item(*client, TQ_QUERY, 0, &value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(Item(*client, TQ_SET, 0, &value), 0);
  ASSERT_EQ(Item(*client, TQ_QUERY, 0, &value), 0);
  EXPECT_EQ(value, 0);
}

// Pronunciations from the spelling alone (options letter-to-sound and
// personal): the letter-to-sound search's best is listed, a final "e"
// silent.
TEST_F(AddwordE2E, LetterToSoundPronunciationsAreAddedAndListed) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  std::unique_ptr<LibraryClient> client = Attached(0x63);
  ASSERT_NE(client, nullptr);
  Recognizer(*client);
  // Pronunciations are added while no client's recognition runs: the
  // client gives back the focus it got with the recognizer.
  ASSERT_EQ(client->AskType(TQ_RELEASE_FOCUS), TQ_RELEASE_FOCUS_REPLY);
  struct Row {
    const char* spelling;
    const char* phones;
  } rows[] = {{"bac", "b a c"}, {"cabe", "c a b"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.spelling);
    EXPECT_EQ(AddPronunciation(*client, r.spelling, 0, 0, kLetterToSound | kLockAlways), 0)
        << engine_.LogText();
    const std::vector<std::string> listed = QueryPronunciation(*client, r.spelling);
    EXPECT_NE(std::find(listed.begin(), listed.end(), r.phones), listed.end())
        << ::testing::PrintToString(listed);
  }
}

// A word added from its spelling joins a vocabulary and is recognized
// over planted labels of its letter-to-sound phones.
TEST_F(AddwordE2E, ANewWordIsRecognizedOnceItJoinsTheVocabulary) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  ASSERT_TRUE(planted_speech::WritePlanted(engine_.base(), {"bac"}, false, 0,
                                           engine_.base() + "/run/audio/bac.fes"));
  fixtures::ScopedEnv env;
  env.Set("NRANKS", std::to_string(planted_speech::kRanks));
  StartEngine();
  std::unique_ptr<LibraryClient> client = Attached(0x64);
  ASSERT_NE(client, nullptr);
  const tq_request_field init[] = {
      {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, "demo"},
      {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, "demo01"},
      {tq_init_recognizer_msg::kTask, kTqFieldText, 0, "toy"},
      {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, "fes;audlinux.so;;bac.fes"},
  };
  _SPCH_MSG* reply = nullptr;
  ASSERT_EQ(spch_request(client->record(), TQ_INIT_RECOGNIZER, init, 4, 30, &reply), 0);
  ASSERT_EQ(reply->rc(), 0) << engine_.LogText();
  ASSERT_EQ(AddPronunciation(*client, "bac", 0, 0, kLetterToSound | kLockAlways), 0)
      << engine_.LogText();
  std::vector<std::string> failed;
  ASSERT_EQ(DefineVocab(*client, "words", {"bad", "cab", "dab", "bac"}, &failed), 0)
      << ::testing::PrintToString(failed);
  const tq_request_field enable[] = {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, "words"}};
  ASSERT_EQ(spch_request(client->record(), TQ_ENABLE_VOCAB, enable, 1, 30, &reply), 0);
  ASSERT_EQ(reply->rc(), 0);
  const _SPCH_MSG* on = client->Ask(TQ_MIC_ON);
  ASSERT_NE(on, nullptr);
  ASSERT_EQ(on->rc(), 0) << engine_.LogText();
  ASSERT_NE(client->Ask(TQ_RECOGNIZE_NEXT_WORD), nullptr);
  std::string heard;
  for (SpchMsgPtr m = client->Next(15000); m != nullptr; m = client->Next(15000)) {
    if (m->type() != static_cast<uint32_t>(TQ_RECOGNIZED_WORD)) continue;
    int count = 0;
    const _TQ_WORD* words = nullptr;
    if (TqGetFirmWords(m.get(), &count, &words) == 0 && count > 0 && words[0].spelling)
      heard = words[0].spelling;
    break;
  }
  EXPECT_EQ(heard, "bac") << engine_.LogText();
}

// A vocabulary word that no pool knows: with automatic add-word off the
// definition's reply names it; switched on, the builder makes its
// pronunciation from the spelling and the vocabulary is defined whole.
TEST_F(AddwordE2E, UnknownVocabularyWordsAreBuiltWhenAllowed) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  std::unique_ptr<LibraryClient> client = Attached(0x62);
  ASSERT_NE(client, nullptr);
  Recognizer(*client);
  int32_t value = -1;
  ASSERT_EQ(Item(*client, TQ_SET, 0, &value), 0);
  std::vector<std::string> failed;
  // The reply's code is the vocabulary service's; the word is named.
  ASSERT_GE(DefineVocab(*client, "off", {"bad", "cab", "dab", "dice"}, &failed), 0);
  EXPECT_EQ(failed, std::vector<std::string>{"dice"});
  EXPECT_EQ(engine_.CountInLog("Creating baseform for 'dice'"), 0);

  ASSERT_EQ(Item(*client, TQ_SET, 1, &value), 0);
  EXPECT_EQ(DefineVocab(*client, "on", {"bad", "cab", "dab", "dice"}, &failed), 0)
      << engine_.LogText();
  EXPECT_TRUE(failed.empty());
  EXPECT_TRUE(engine_.WaitForLog("Creating baseform for 'dice'")) << engine_.LogText();
}

}  // namespace addword_e2e_test

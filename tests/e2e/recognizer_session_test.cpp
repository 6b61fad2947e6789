// Recognizer sessions through the running engine: over the demo tree (the
// toy task on the acoustic fixture's model, the audio device library with
// its "null" backend) a client opens a recognizer, a second joins it, the
// first defines and enables a command vocabulary and asks about it, and the
// session ends with its last client.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

namespace recognizer_session_test {

constexpr int kFirstAppid = 0x4801;
constexpr int kJoinerAppid = 0x4802;
constexpr int kLaterAppid = 0x4803;
constexpr char kAudio[] = "pcm;audlinux.so;;null";
constexpr int kLockWaitMs = 5000;

using engine_requests::Ask;
using engine_requests::Exists;
using engine_requests::I16;
using engine_requests::I32;
using engine_requests::ReadText;
using engine_requests::Text;

std::vector<std::string> Names(const _SPCH_MSG* m) {
  int n = 0;
  const char* const* names = nullptr;
  std::vector<std::string> out;
  if (m == nullptr || TqGetVocabList(m, &n, &names) != 0) return out;
  for (int i = 0; i < n; ++i) out.emplace_back(names[i] ? names[i] : "(null)");
  return out;
}

class RecognizerSession : public EngineTest {
 protected:
  void SetUp() override {
    // The demo tree over the runner's: the same layout and variables.
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }

  const _SPCH_MSG* InitRecognizer(LibraryClient* client, const char* user, const char* enrollid,
                                  const char* task, int lock) {
    return engine_requests::InitRecognizer(client, user, enrollid, task, kAudio, lock);
  }

  std::string LockFile() { return engine_.tree().user_dir("demo") + "/lockuser"; }

  // The lock file is gone once the engine let the last client go.
  bool LockGone() { return engine_requests::WaitGone(LockFile(), kLockWaitMs); }
};

TEST_F(RecognizerSession, OpenJoinDefineEnableQueryAndEndWithTheLastClient) {
  auto first = Attached(kFirstAppid);
  ASSERT_TRUE(first);
  {
    const _SPCH_MSG* r = InitRecognizer(first.get(), "demo", "demo01", "toy", 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    EXPECT_EQ(ReadText(TqGetSessionId, r).rfind("./demo/", 0), 0u) << ReadText(TqGetSessionId, r);
    int n = 0;
    const char* const* languages = nullptr;
    ASSERT_EQ(TqGetLanguages(r, &n, &languages), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(languages[0], "en_US");
    EXPECT_EQ(ReadText(TqGetUserId, r), "demo");
    EXPECT_EQ(ReadText(TqGetEnrollId, r), "demo01");
    EXPECT_EQ(ReadText(TqGetTask, r), "toy");
    uint32_t codepage = 0;
    EXPECT_EQ(TqGetCodepage(r, &codepage), 0);
    EXPECT_EQ(codepage, 1252u);
    uint32_t attributes = 0;
    EXPECT_EQ(TqGetFlags(r, &attributes), 0);
    EXPECT_NE(attributes, 0u) << "the toy task's dictation vocabulary";
  }
  EXPECT_TRUE(Exists(LockFile()));
  EXPECT_EQ(engine_.CountInLog("DC: New Session"), 1);

  // A second client joins with empty ids: it gets the session's, and
  // nothing is opened again.
  auto joiner = Attached(kJoinerAppid);
  ASSERT_TRUE(joiner);
  {
    const _SPCH_MSG* r = InitRecognizer(joiner.get(), "", "", "", -1);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    EXPECT_EQ(ReadText(TqGetUserId, r), "demo");
    EXPECT_EQ(ReadText(TqGetEnrollId, r), "demo01");
    EXPECT_EQ(ReadText(TqGetTask, r), "toy");
  }
  ASSERT_TRUE(engine_.WaitForLog("DC: Shared Session"));
  EXPECT_EQ(engine_.CountInLog("DC: New Session"), 1);

  // The command vocabulary {bad, cab, dab}.
  {
    namespace vw = tq_vocab_words_msg;
    const _TQ_VOCWORD words[] = {{1, 4, "bad"}, {2, 4, "cab"}, {3, 4, "dab"}};
    const _SPCH_MSG* r = Ask(first.get(), TQ_DEFINE_VOCAB, TQ_DEFINE_VOCAB_REPLY,
                             {Text(vw::kVocab, "cmds"),
                              I16(vw::kCount, 3),
                              {vw::kWords, kTqFieldVocWords, 3, nullptr, words}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    r = Ask(first.get(), TQ_ENABLE_VOCAB, TQ_ENABLE_VOCAB_REPLY,
            {Text(tq_vocab_name_msg::kVocab, "cmds")});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    ASSERT_TRUE(engine_.WaitForLog("Enabled vocab 'cmds'"));
  }
  {
    const _SPCH_MSG* r = Ask(first.get(), TQ_QUERY_VOCABS, TQ_QUERY_VOCABS_REPLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    std::vector<std::string> names = Names(r);
    EXPECT_NE(std::find(names.begin(), names.end(), "cmds"), names.end());
    r = Ask(first.get(), TQ_QUERY_ENABLED_VOCABS, TQ_QUERY_ENABLED_VOCABS_REPLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Names(r), std::vector<std::string>{"cmds"});
  }
  {
    namespace qw = tq_query_word_msg;
    _TQ_WORD cab{};
    cab.spelling = "cab";
    const _SPCH_MSG* r = Ask(first.get(), TQ_QUERY_WORD, TQ_QUERY_WORD_REPLY,
                             {I16(qw::kCount, 1), {qw::kWords, kTqFieldWords, 1, nullptr, &cab}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    int n = 0;
    const char* const* names = nullptr;
    ASSERT_EQ(TqGetNextVocabList(r, &n, &names), 0);
    std::vector<std::string> holding;
    for (int i = 0; i < n; ++i) holding.emplace_back(names[i]);
    EXPECT_NE(std::find(holding.begin(), holding.end(), "cmds"), holding.end());
  }

  // The session ends with its last client: the joiner goes first, then
  // the client that holds the user lock.
  EXPECT_TRUE(joiner->Detach());
  EXPECT_TRUE(Exists(LockFile()));
  EXPECT_TRUE(first->Detach());
  EXPECT_TRUE(LockGone());

  // A new recognizer of the same user opens clean.
  auto later = Attached(kLaterAppid);
  ASSERT_TRUE(later);
  const _SPCH_MSG* r = InitRecognizer(later.get(), "demo", "demo01", "toy", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
  EXPECT_TRUE(Exists(LockFile()));
  EXPECT_EQ(engine_.CountInLog("DC: New Session"), 2);
  {
    const _SPCH_MSG* vocabs =
        Ask(later.get(), TQ_QUERY_ENABLED_VOCABS, TQ_QUERY_ENABLED_VOCABS_REPLY);
    EXPECT_TRUE(Names(vocabs).empty()) << "the first client's vocabulary went with it";
  }
}

TEST_F(RecognizerSession, AFailedInitialisationLeavesNoLockAndTheUserFree) {
  auto failing = Attached(kFirstAppid);
  ASSERT_TRUE(failing);
  // An enrollment the user does not have.
  const _SPCH_MSG* r = InitRecognizer(failing.get(), "demo", "nosuch", "toy", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_BAD_ENROLLID);
  EXPECT_FALSE(Exists(LockFile()));
  EXPECT_EQ(engine_.CountIdentified("KDZAE0254W"), 1);

  auto next = Attached(kJoinerAppid);
  ASSERT_TRUE(next);
  r = InitRecognizer(next.get(), "demo", "demo01", "toy", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
}

}  // namespace recognizer_session_test

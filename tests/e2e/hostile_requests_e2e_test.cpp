#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_base.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/vocab_msgs.h"

// Requests whose paths or numbers come from a hostile or careless client:
// each is answered at once, with an error where one is due, and the single
// engine thread goes on serving everyone else. Replies are awaited only a
// few seconds: a request that blocks the engine fails here instead of
// waiting for the suite's time-out.
namespace hostile_requests_e2e_test {

constexpr int kPromptSeconds = 4;

class HostileRequests : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
    client_ = DemoRecognizer(0x4401, "pcm;audlinux.so;;file:demo_1.wav");
    ASSERT_TRUE(client_);
  }

  // The reply's code, or -1 when none came within a few seconds.
  int Rc(int32_t type, const std::vector<tq_request_field>& fields) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(client_->record(), type, fields.data(), static_cast<int>(fields.size()),
                     kPromptSeconds, &reply) != 0 ||
        reply == nullptr)
      return -1;
    return reply->rc();
  }
  // Another client is still served.
  void OthersAreServed() {
    auto other = Attached(0x4402);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->AskType(TQ_QUERY_USERS), TQ_QUERY_USERS_REPLY) << engine_.LogText();
  }
  std::string Archives() const { return engine_.base() + "/archives"; }
  long long LogSize() const {
    struct stat st;
    return ::stat(engine_.log_file().c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  }

  std::unique_ptr<LibraryClient> client_;
};

// A FIFO, or a link, named as a grammar file is refused at once, in both
// the grammar request and the file form of the vocabulary request.
TEST_F(HostileRequests, GrammarFilesThatAreNoRegularFilesAreRefusedAtOnce) {
  const std::string fifo = engine_.base() + "/pipe.fsg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = engine_.base() + "/link.fsg";
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  namespace g = tq_define_grammar_msg;
  namespace v = tq_define_vocabulary_msg;
  constexpr uint32_t kGrammarFile = 0x200000;
  for (const std::string& path : {fifo, link}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Rc(TQ_DEFINE_GRAMMAR, {{g::kVocab, kTqFieldText, 0, "g"},
                                     {g::kGrammar, kTqFieldText, 0, path.c_str()},
                                     {g::kOptions, kTqFieldI32, 0, nullptr}}),
              TQ_RC_BAD_VOCAB)
        << engine_.LogText();
    EXPECT_EQ(Rc(TQ_DEFINE_VOCABULARY,
                 {{v::kVocab, kTqFieldText, 0, "v"},
                  {v::kData, kTqFieldText, 0, path.c_str()},
                  {v::kCount, kTqFieldI32, static_cast<int32_t>(path.size() + 1), nullptr},
                  {v::kOptions, kTqFieldI32, static_cast<int32_t>(kGrammarFile | v::kDataIsFile),
                   nullptr}}),
              TQ_RC_BAD_VOCAB)
        << engine_.LogText();
  }
  OthersAreServed();
}

// Forty pairs spanning every utterance number: the session has none, so
// nothing is opened and the log hardly grows.
TEST_F(HostileRequests, WideDiscardPairsCostOnlyWhatTheSessionHolds) {
  constexpr int kPairs = 40;
  const std::vector<int32_t> starts(kPairs, 0x00010001);
  const std::vector<int32_t> ends(kPairs, static_cast<int32_t>(0xffff0001u));
  namespace d = tq_discard_speech_data_msg;
  const long long before = LogSize();
  EXPECT_EQ(Rc(TQ_DISCARD_SPEECH_DATA,
               {{d::kFlags, kTqFieldI32, 0, nullptr},
                {d::kCount, kTqFieldI16, kPairs, nullptr},
                {d::kStartTags, kTqFieldI32List, kPairs, nullptr, starts.data()},
                {d::kEndTags, kTqFieldI32List, kPairs, nullptr, ends.data()}}),
            0);
  EXPECT_LT(LogSize() - before, 64 * 1024);
  OthersAreServed();
}

// An utterance number must fit a tag word's 16 bits.
TEST_F(HostileRequests, UtteranceNumbersAbove65535AreRefused) {
  namespace u = tq_uttno_msg;
  for (const auto& [number, rc] : std::vector<std::pair<int32_t, int>>{
           {65536, TQ_RC_BAD_UTTNO}, {INT32_MAX, TQ_RC_BAD_UTTNO}, {65535, 0}}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(Rc(TQ_SET_UTTERANCE_NUMBER, {{u::kUttno, kTqFieldI32, number, nullptr}}), rc)
        << engine_.LogText();
  }
}

// An archive in the archive directory that is a link (to a good archive)
// or a FIFO is not opened: the restore answers 62 at once.
TEST_F(HostileRequests, SpeechDataArchivesThatAreNoRegularFilesAreRefused) {
  namespace a = tq_speech_data_msg;
  const std::vector<tq_request_field> save = {{a::kArchive, kTqFieldText, 0, "real.arc"},
                                              {a::kVersion, kTqFieldI32, 1, nullptr},
                                              {a::kFlags, kTqFieldI32, 2, nullptr},
                                              {a::kCount, kTqFieldI32, 0, nullptr}};
  auto restore = [](const char* archive) {
    return std::vector<tq_request_field>{{a::kArchive, kTqFieldText, 0, archive},
                                         {a::kVersion, kTqFieldI32, 1, nullptr},
                                         {a::kFlags, kTqFieldI32, 0, nullptr}};
  };
  ASSERT_EQ(Rc(TQ_SAVE_SPEECH_DATA, save), 0) << engine_.LogText();
  ASSERT_EQ(Rc(TQ_RESTORE_SPEECH_DATA, restore("real.arc")), 0) << engine_.LogText();
  ASSERT_EQ(::symlink((Archives() + "/real.arc").c_str(), (Archives() + "/link.arc").c_str()), 0);
  ASSERT_EQ(::mkfifo((Archives() + "/pipe.arc").c_str(), 0600), 0);
  for (const char* name : {"link.arc", "pipe.arc"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Rc(TQ_RESTORE_SPEECH_DATA, restore(name)), TQ_RC_SERVER_FILE_OPEN_ERROR)
        << engine_.LogText();
  }
  OthersAreServed();
}

}  // namespace hostile_requests_e2e_test

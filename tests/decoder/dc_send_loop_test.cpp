#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../server/wsi_test_util.h"
#include "dc_session_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_search.h"
#include "decoder/dc_send.h"
#include "decoder/decoder_install.h"
#include "decoder/deco_parms.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/stanza.h"
#include "loop_fixture.h"
#include "protocol/field_readers.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "server/mailman.h"
#include "server/request_table.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/tag_map.h"
#include "stack_fixture.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_fixture.h"
#include "vocab/dc_vocab_list.h"

// Hand-built firm paths over the toy task reach a client of an in-process
// server: each delivery runs inside a turn of the server's loop, and the
// client reads a recognized word, phrase or text with client times; the
// utterance's tag map, baseform-sequence and alternates files hold the
// delivered words.
namespace dc_send_loop_test {

using dc_session_fixture::kClient;
using dc_session_fixture::kClientId;
using dc_session_fixture::ToyTask;

constexpr int kUtterance = 4;
constexpr uint32_t kTimeBase = 1000;

// What the loop runs when the start-iteration message comes.
std::function<void()>& PendingStep() {
  static std::function<void()> step;
  return step;
}

// The session the steps decode for: a turn of the loop has none current,
// so a step names its own, as the decoder's work does.
Session* g_step_session = nullptr;

int RunPendingStep(_SPCH_MSG*) {
  CurrentSession work(g_step_session);
  if (PendingStep()) PendingStep()();
  PendingStep() = nullptr;
  return 0;
}

class DeliveredThroughTheLoop : public loop_fixture::ServedTask {
 protected:
  void SetUp() override {
    ASSERT_TRUE(task_.Write());
    Stanza empty;
    Process_Config_File(empty);
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
    own_ = harness_.AddClient(kClient, &peer_);
    ASSERT_GE(own_, 0);
    Register_Request_Handler(TQ_START_ITERATION_MSG, RunPendingStep);
    g_step_session = &task_.session;
    task_.session.setmsecs_per_frame(10.0);
    wsi_parms.client_time_base = kTimeBase;
    deco_parms.utterance = kUtterance;
    std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "%s", kClientId);
    dc_send();

    ASSERT_EQ(Tag_Setter.Open_For_Update(files_.file("u.tag").c_str()), 0);
    dc_files.altwd_file = std::fopen(files_.file("u.alt").c_str(), "wb");
    dc_files.bsfsq_file = std::fopen(files_.file("u.bsf").c_str(), "wb");
    ASSERT_NE(dc_files.altwd_file, nullptr);
    ASSERT_NE(dc_files.bsfsq_file, nullptr);

    // Focus gives the client the session's static vocabularies ("text").
    ASSERT_EQ(Clients.Enable(kClient, 0), 0);
    text_ = Vocab_List.Find("text", kClient, 0);
    ASSERT_NE(text_, nullptr);
    ASSERT_EQ(text_->Owner(), kClient);
    auto* cmd = new dc_vocab_fixture::TestVocab("cmd", DC_Vocab::kCommand, {"bad", "cab", "dab"});
    auto* order = new dc_vocab_fixture::TestVocab("order", DC_Vocab::kGrammar, {"dab", "a", "bad"});
    ASSERT_GE(Vocab_List.Add(cmd, kClient), 0);
    ASSERT_GE(Vocab_List.Add(order, kClient), 0);
    cmd_ = cmd->Number();
    order_ = order->Number();

    ctext context{0, -1, -1, 0, 0, 0, 0};
    px_.time = 0;
    dc_istack(&context, &px_);
    root_ = px_.paths[0];
  }
  void TearDown() override {
    Load_Request_Handlers();
    Tag_Setter.Close_File();
    CloseResultFiles();
    dc_free(nullptr);
    delete[] px_.paths;
    delete[] px_.origin;
  }

  // The toy pool's baseform of a spelling, through the text vocabulary
  // (words <silence>, a, bad, cab, dab are its lexemes 1 to 5).
  int Baseform(const char* spelling) {
    const int word = text_->Wordnum(spelling);
    return word > 0 ? text_->Bsfnum(word) : -1;
  }
  // A word of vocabulary voc ending at t after from, pronounced as spelling.
  sel* Word(int voc, int word, const char* spelling, sel* from, int32_t t) {
    return stack_fixture::StackScope::Insert(from, voc, word, t, from->lik - 100, Baseform(spelling));
  }

  // Runs step inside a turn of the loop; the messages the client then has.
  std::vector<SpchMsgPtr> Deliver(std::function<void()> step) {
    PendingStep() = std::move(step);
    if (spch_start_iteration_msg(harness_.mailbox, 1) != 0) return {};
    Serve(8, [] { return static_cast<bool>(PendingStep()); });
    std::vector<SpchMsgPtr> got;
    while (SpchMsgPtr m = wsi_test::Harness::Read(peer_, got.empty() ? 2000 : 0)) got.push_back(std::move(m));
    return got;
  }

  static uint32_t Ms(int frames) { return kTimeBase + static_cast<uint32_t>(frames) * 10u; }

  // Spellings and times of the first words of a message.
  static void Expect(const _SPCH_MSG* m, const std::vector<std::string>& spellings,
                     const std::vector<std::pair<int, int>>& frames) {
    int count = 0;
    const _TQ_WORD* words = nullptr;
    ASSERT_EQ(TqGetFirmWords(m, &count, &words), 0);
    ASSERT_EQ(count, static_cast<int>(spellings.size()));
    int times = 0;
    const uint32_t* begin = nullptr;
    const uint32_t* end = nullptr;
    ASSERT_EQ(TqGetWordTimes(m, &times, &begin, &end), 0);
    ASSERT_GE(times, count);
    for (int i = 0; i < count; ++i) {
      EXPECT_STREQ(words[i].spelling, spellings[static_cast<std::size_t>(i)].c_str());
      EXPECT_EQ(begin[i], Ms(frames[static_cast<std::size_t>(i)].first)) << spellings[static_cast<std::size_t>(i)];
      EXPECT_EQ(end[i], Ms(frames[static_cast<std::size_t>(i)].second)) << spellings[static_cast<std::size_t>(i)];
    }
  }

  fixtures::TempDir files_;
  int own_ = -1;
  int peer_ = -1;
  DC_Vocab* text_ = nullptr;
  int cmd_ = -1;
  int order_ = -1;
  pathx px_{};
  sel* root_ = nullptr;
};

TEST_F(DeliveredThroughTheLoop, CommandGrammarPhraseAndDictationReachTheClientAndTheUtterancesFiles) {
  // The command "cab" (frames 0 .. 30).
  sel* cab = Word(cmd_, 2, "cab", root_, 30);
  ASSERT_NE(cab, nullptr);
  std::vector<SpchMsgPtr> got = Deliver([cab] { dc_send(cab, 1, 0); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_RECOGNIZED_WORD));
  Expect(got[0].get(), {"cab"}, {{0, 30}});

  // The grammar phrase "dab a bad" after it (frames 30 .. 90).
  sel* dab = Word(order_, 1, "dab", cab, 50);
  sel* a = Word(order_, 2, "a", dab, 60);
  sel* bad = Word(order_, 3, "bad", a, 90);
  ASSERT_NE(bad, nullptr);
  got = Deliver([bad] { dc_send(bad, 1, 0); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_RECOGNIZED_PHRASE));
  Expect(got[0].get(), {"dab", "a", "bad"}, {{30, 50}, {50, 60}, {60, 90}});
  uint32_t flags = 0;
  ASSERT_EQ(TqGetFlags(got[0].get(), &flags), 0);
  EXPECT_EQ(flags, 0x35u);

  // Dictation "a bad cab" (frames 90 .. 150).
  const int text = text_->Number();
  sel* t1 = Word(text, text_->Wordnum("a"), "a", bad, 100);
  sel* t2 = Word(text, text_->Wordnum("bad"), "bad", t1, 120);
  sel* t3 = Word(text, text_->Wordnum("cab"), "cab", t2, 150);
  ASSERT_NE(t3, nullptr);
  got = Deliver([t3] { dc_send(t3, 1, 0); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_RECOGNIZED_TEXT));
  Expect(got[0].get(), {"a", "bad", "cab"}, {{90, 100}, {100, 120}, {120, 150}});
  EXPECT_EQ(total_words, 7);

  // The tag map: one tag per delivered word, in delivery order.
  ASSERT_EQ(Tag_Setter.Close_File(), 0);
  TagMap tags;
  ASSERT_EQ(tags.Open_For_Query(files_.file("u.tag").c_str(), kStanzaReadOnly), 0);
  const std::vector<std::string> delivered = {"cab", "dab", "a", "bad", "a", "bad", "cab"};
  for (int n = 1; n <= static_cast<int>(delivered.size()); ++n) {
    const char* spelling = nullptr;
    ASSERT_EQ(tags.Get_Spelling(n, &spelling), 0) << n;
    EXPECT_STREQ(spelling, delivered[static_cast<std::size_t>(n - 1)].c_str()) << n;
  }
  tags.Close_File();

  // The baseform sequences: one record of at least one arc per word.
  CloseResultFiles();
  std::ifstream bsf(files_.file("u.bsf"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(bsf)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  int records = 0;
  while (at + 2 <= bytes.size()) {
    const int n = static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
    EXPECT_GE(n, 1) << "record " << records;
    at += 2 + 2 * static_cast<std::size_t>(n);
    ++records;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(records, static_cast<int>(delivered.size()));

  // The alternates file holds the dictated words.
  std::ifstream alt(files_.file("u.alt"));
  const std::string lines((std::istreambuf_iterator<char>(alt)), std::istreambuf_iterator<char>());
  for (const char* word : {" a ", " bad ", " cab "}) EXPECT_NE(lines.find(word), std::string::npos) << lines;
}

TEST_F(DeliveredThroughTheLoop, PhoneticRecognitionSendsEachWordsPhones) {
  BsfCloud* cloud = task_.session.getBaseformCloud();
  ASSERT_NE(cloud, nullptr);
  const std::string phones = cloud->PhoneString(Baseform("bad"));
  ASSERT_FALSE(phones.empty());
  deco_parms.reco_phonetic = 1;
  sel* bad = Word(text_->Number(), text_->Wordnum("bad"), "bad", root_, 40);
  ASSERT_NE(bad, nullptr);
  std::vector<SpchMsgPtr> got = Deliver([bad] { dc_send(bad, 1, 0); });
  ASSERT_EQ(got.size(), 1u);
  int count = 0;
  const char* const* texts = nullptr;
  ASSERT_EQ(TqGetPronunciations(got[0].get(), &count, &texts), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(texts[0]), phones);
}

}  // namespace dc_send_loop_test

#include "decoder/dc_clients.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/deco_parms.h"
#include "decoder/fake_decoder_env.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "protocol/return_codes.h"
#include "vocab/dc_vocab_fixture.h"

namespace dc_clients_test {

// A clean client table and vocabulary table, a fake environment.
class ClientsScope {
 public:
  ClientsScope() { Clients.Reset(); }
  ~ClientsScope() { Clients.Reset(); }
  ClientsScope(const ClientsScope&) = delete;
  ClientsScope& operator=(const ClientsScope&) = delete;

  decoder_fakes::FakeDecoderEnv env;
  dc_vocab_fixture::TableScope table;
};

TEST(DecoderClients, SixtyFifthClientIsRefused) {
  ClientsScope s;
  for (int c = 1; c <= DC_Clients::kMaxClients; ++c) ASSERT_EQ(Clients.Add(c, 0), 0) << c;
  fixtures::LogCapture cap;
  EXPECT_EQ(Clients.Add(65, 0), TQ_RC_BAD_CLIENT);
  const auto msgs = fixtures::Messages(cap, KDZAE0035W);
  ASSERT_EQ(msgs.size(), 1u) << fixtures::Dump(cap);
  EXPECT_NE(msgs[0].find("Exceeded limit of 64 clients."), std::string::npos) << msgs[0];
  EXPECT_EQ(Clients.Flags(65), -1);

  // A freed entry is taken again.
  EXPECT_EQ(Clients.Drop(10), 0);
  EXPECT_EQ(Clients.Add(65, 0), 0);
  EXPECT_EQ(Clients.Iterate(), DC_Clients::kMaxClients);
}

TEST(DecoderClients, DuplicateClientIsRefused) {
  ClientsScope s;
  ASSERT_EQ(Clients.Add(0x26, 0), 0);
  fixtures::LogCapture cap;
  EXPECT_EQ(Clients.Add(0x26, 0), TQ_RC_BAD_CLIENT);
  const auto msgs = fixtures::Messages(cap, KDZAE0036W);
  ASSERT_EQ(msgs.size(), 1u) << fixtures::Dump(cap);
  EXPECT_NE(msgs[0].find("Attempt to add existing client 0x26 rejected."), std::string::npos) << msgs[0];
}

TEST(DecoderClients, EnableLevelChoosesFocusLevel) {
  struct Case {
    int level;
    int focus;
  };
  const Case cases[] = {{0, 2}, {1, 7}, {2, 3}, {3, 6}, {5, 7}, {-1, 2}};
  for (const Case& c : cases) {
    ClientsScope s;
    ASSERT_EQ(Clients.Add(3, 0), 0);
    EXPECT_EQ(Clients.Enable(3, c.level), 0) << c.level;
    EXPECT_EQ(Clients.FocusLevel(), c.focus) << c.level;
  }
  ClientsScope s;
  EXPECT_EQ(Clients.Enable(0, 1), TQ_RC_BAD_CLIENT);
  EXPECT_EQ(Clients.Enable(9, 1), TQ_RC_BAD_CLIENT);
  EXPECT_EQ(Clients.Drop(9), TQ_RC_BAD_CLIENT);
}

TEST(DecoderClients, FocusAndLevelDecideActivityAndWalk) {
  ClientsScope s;
  for (int c : {1, 2, 3}) ASSERT_EQ(Clients.Add(c, 0), 0);
  ASSERT_EQ(Clients.Enable(2, 0), 0);  // focused: flags 8, focus level 2
  Clients.UpdateGlobals(3, 1);         // has globals: flags 2, at the level
  EXPECT_EQ(Clients.Is_Active(2), 1);
  EXPECT_EQ(Clients.Is_Active(3), -1);
  EXPECT_EQ(Clients.Is_Active(1), 0);
  EXPECT_EQ(Clients.Is_Active(7), 0);

  std::vector<std::pair<int, int>> walk;
  Clients.Iterate();
  int above = -1;
  for (int c = Clients.Next(&above); c != 0; c = Clients.Next(&above)) walk.emplace_back(c, above);
  EXPECT_EQ(walk, (std::vector<std::pair<int, int>>{{2, 1}, {3, 0}}));

  // Unfocusing below -1 also marks a navigator.
  ASSERT_EQ(Clients.Enable(2, -2), 0);
  EXPECT_EQ(Clients.Flags(2), DC_Clients::kNavigator);
  Clients.UpdateGlobals(3, 0);
  EXPECT_EQ(Clients.Flags(3), 0);
  EXPECT_EQ(Clients.Globals(3), 0);
}

TEST(DecoderClients, RunAndStopKeepTheRunFlag) {
  ClientsScope s;
  ASSERT_EQ(Clients.Add(1, 0), 0);
  ASSERT_EQ(Clients.Add(2, 0), 0);
  // Added halted, but the flag waits for a recomputation.
  EXPECT_EQ(Clients.Running(), 1);
  ASSERT_EQ(Clients.Enable(1, 0), 0);
  EXPECT_EQ(Clients.Running(), 0);
  EXPECT_EQ(Clients.Run(Clients.SessId(1)), 1);
  EXPECT_EQ(Clients.Stop(1), 1);
  EXPECT_EQ(Clients.Stop(1), 0);
  // Client 2 does not reach the focus level; it never holds the decoder.
  EXPECT_EQ(Clients.Run(2), 0);
  EXPECT_EQ(Clients.Run(1), 1);
}

TEST(DecoderClients, DroppingTheOnlyHaltedClientKicksTheDecoder) {
  struct Case {
    const char* name;
    int state;
    int waiting;
    int alarm;
    size_t posts;
  };
  const Case cases[] = {
      {"decoding", kDecoderDecoding, 0, 0, 1},
      {"idle", kDecoderIdle, 0, 0, 0},
      {"iteration pending", kDecoderDecoding, 1, 0, 0},
      {"waiting for labels", kDecoderDecoding, 0, 1, 0},
  };
  for (const Case& c : cases) {
    ClientsScope s;
    fixtures::TraceLevels levels;
    levels.Set(Logfile::ENG, 2);
    ASSERT_EQ(Clients.Add(5, 0), 0);
    ASSERT_EQ(Clients.Enable(5, 0), 0);
    ASSERT_EQ(Clients.Running(), 0);
    deco_parms.state = c.state;
    dc_driver.waiting_for_iteration = c.waiting;
    s.env.alarm = c.alarm;
    fixtures::LogCapture cap;
    EXPECT_EQ(Clients.Drop(5), 0) << c.name;
    EXPECT_EQ(Clients.Running(), 1) << c.name;
    EXPECT_EQ(s.env.posts.size(), c.posts) << c.name;
    EXPECT_TRUE(fixtures::Traced(cap, "Kicking engine with fake reco-next msg")) << c.name;
    EXPECT_TRUE(fixtures::Traced(cap, "!MSG<-WS *~0~0 next")) << c.name;
    if (c.posts == 1) {
      EXPECT_EQ(dc_driver.waiting_for_iteration, 1) << c.name;
    }
    EXPECT_EQ(fixtures::Traced(cap, "GET-NEXT - pending iteration or waiting for labels"),
              c.state != kDecoderIdle && c.posts == 0)
        << c.name;
  }
}

TEST(DecoderClients, GlobalsChangeOfHaltedClientKicksTheDecoder) {
  ClientsScope s;
  ASSERT_EQ(Clients.Add(4, 0), 0);
  deco_parms.state = kDecoderDecoding;
  Clients.UpdateGlobals(4, 1);
  EXPECT_EQ(Clients.Flags(4), DC_Clients::kHasGlobals);
  // The client now reaches the level while halted: the run flag is 0 and
  // nothing is posted.
  EXPECT_EQ(Clients.Running(), 0);
  EXPECT_TRUE(s.env.posts.empty());
  Clients.UpdateGlobals(4, 0);
  EXPECT_EQ(Clients.Running(), 1);
  EXPECT_EQ(s.env.posts.size(), 1u);
}

TEST(DecoderClients, IdTextsParseBack) {
  ClientsScope s;
  struct Case {
    std::string text;
    int client;
  };
  const Case cases[] = {
      {Clients.SessId(26), 26}, {"*~0~0", 0}, {"-1~1f~0", 0x1f}, {"no tilde", 0}, {"", 0}, {"-1~zz~0", 0},
  };
  EXPECT_EQ(std::string(Clients.SessId(26)), "-1~1a~0");
  for (const Case& c : cases) EXPECT_EQ(Clients.AppId(c.text.c_str()), c.client) << c.text;
}

TEST(DecoderClients, EnrollingClientKeepsItsFlags) {
  ClientsScope s;
  ASSERT_EQ(Clients.Add(7, 3), 0);
  ASSERT_EQ(Clients.Add(8, 0), 0);
  EXPECT_EQ(Clients.Is_Enroll(7), 3);
  EXPECT_EQ(Clients.Is_Enroll(8), 0);
  // The entry's own flags start at 0 whatever Add was given.
  EXPECT_EQ(Clients.Flags(7), 0);
}

// The enrolling client asks for no words: focused and halted, it holds no
// decoder, and a recognizer focused after it does. Once it leaves, a
// recognizer reusing its id is no enrollment and holds like any other.
TEST(DecoderClients, TheEnrollingClientNeverHoldsTheDecoder) {
  ClientsScope s;
  ASSERT_EQ(Clients.Add(7, 3), 0);
  ASSERT_EQ(Clients.Add(8, 0), 0);
  ASSERT_EQ(Clients.Enable(7, 0), 0);
  EXPECT_EQ(Clients.Running(), 1) << "focused enrollment";
  EXPECT_EQ(Clients.Stop(7), 0);
  EXPECT_EQ(Clients.Running(), 1) << "stopped enrollment";
  ASSERT_EQ(Clients.Enable(7, -1), 0);
  ASSERT_EQ(Clients.Enable(8, 0), 0);
  EXPECT_EQ(Clients.Running(), 0) << "focused halted recognizer";
  ASSERT_EQ(Clients.Enable(8, -1), 0);

  ASSERT_EQ(Clients.Drop(7), 0);
  EXPECT_EQ(Clients.Is_Enroll(7), 0);
  ASSERT_EQ(Clients.Add(7, 0), 0);
  ASSERT_EQ(Clients.Enable(7, 0), 0);
  EXPECT_EQ(Clients.Running(), 0) << "a recognizer with the enrollment's old id";
}

TEST(DecoderClients, FocusSavesAndRestoresStaticVocabularyStates) {
  ClientsScope s;
  dc_vocab_fixture::TestVocab* a = s.table.Add("a", DC_Vocab::kCommand | DC_Vocab::kPermanent, 0);
  dc_vocab_fixture::TestVocab* b = s.table.Add("b", DC_Vocab::kCommand | DC_Vocab::kPermanent, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Clients.Add(1, 0), 0);
  EXPECT_EQ(Clients.Slots(), 2);
  // Stored for the entry at the cursor while out of focus.
  ASSERT_EQ(Clients.Is_Active(1), 0);
  Clients.SetVocState(1, 9);
  Clients.SetVocState(2, 9);  // beyond the slots: ignored
  ASSERT_EQ(Clients.Enable(1, 0), 0);
  EXPECT_EQ(a->Is_Enabled(), 0);
  EXPECT_EQ(b->Is_Enabled(), 9);
  ASSERT_EQ(Clients.Enable(1, -1), 0);
  a->SetState(0, 1, -1);
  b->SetState(0, 1, -1);
  ASSERT_EQ(Clients.Enable(1, 0), 0);
  EXPECT_EQ(b->Is_Enabled(), 9);
}

// A language loaded beside the first one: each client keeps its own enable
// states of the vocabularies it made, saved out of focus and restored with
// the focus, as those of the first language; none carries over to a
// vocabulary that takes the number once that language ended.
TEST(DecoderClients, ALaterLanguagesVocabulariesKeepEachClientsStates) {
  ClientsScope s;
  constexpr int kStatic = DC_Vocab::kCommand | DC_Vocab::kPermanent;
  ASSERT_NE(s.table.Add("text", kStatic, 0), nullptr);
  ASSERT_EQ(Clients.Add(1, 0), 0);
  ASSERT_EQ(Clients.Slots(), 1);
  dc_vocab_fixture::TestVocab* later = s.table.Add("text2", kStatic, 0);
  dc_vocab_fixture::TestVocab* own = s.table.Add("mine", DC_Vocab::kCommand, 1);
  ASSERT_NE(later, nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(later->Number(), 1);
  Clients.Keep(later->Number());
  ASSERT_EQ(Clients.Add(2, 0), 0);  // joins after the load

  // Enabled while out of focus: stored, and given with the focus.
  ASSERT_EQ(Clients.Is_Active(2), 0);
  Clients.SetVocState(later->Number(), 7);
  Clients.SetVocState(own->Number(), 9);  // not kept: ignored
  own->SetState(3, 1, -1);
  ASSERT_EQ(Clients.Enable(2, 0), 0);
  EXPECT_EQ(later->Is_Enabled(), 7);
  EXPECT_EQ(later->OwnerClient(), 2);
  EXPECT_EQ(own->Is_Enabled(), 3);
  EXPECT_EQ(own->OwnerClient(), 1);

  // The focus moves: each client gets its own state back.
  ASSERT_EQ(Clients.Enable(2, -1), 0);
  ASSERT_EQ(Clients.Enable(1, 0), 0);
  EXPECT_EQ(later->Is_Enabled(), 0) << "client 1 never enabled it";
  later->SetState(5, 1, -1);
  ASSERT_EQ(Clients.Enable(1, -1), 0);
  ASSERT_EQ(Clients.Enable(2, 0), 0);
  EXPECT_EQ(later->Is_Enabled(), 7);
  ASSERT_EQ(Clients.Enable(2, -1), 0);
  ASSERT_EQ(Clients.Enable(1, 0), 0);
  EXPECT_EQ(later->Is_Enabled(), 5);
  ASSERT_EQ(Clients.Enable(1, -1), 0);

  // That language ends; the next one's vocabulary starts off for both.
  const int number = later->Number();
  Vocab_List.Drop(number);
  Clients.Forget(number);
  dc_vocab_fixture::TestVocab* next = s.table.Add("text3", kStatic, 0);
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->Number(), number);
  for (int client : {1, 2}) {
    next->SetState(0, 0, -1);
    ASSERT_EQ(Clients.Enable(client, 0), 0);
    EXPECT_EQ(next->Is_Enabled(), 0) << client << " (not kept yet)";
    ASSERT_EQ(Clients.Enable(client, -1), 0);
  }
  Clients.Keep(number);
  next->SetState(4, 0, -1);
  ASSERT_EQ(Clients.Enable(2, 0), 0);
  EXPECT_EQ(next->Is_Enabled(), 0) << "no state of text2 carried over";

  // Numbers the first start covers need no keeping and stay kept.
  Clients.Forget(0);
  ASSERT_EQ(Clients.Is_Active(1), 0);
  Clients.SetVocState(0, 6);
  ASSERT_EQ(Clients.Enable(2, -1), 0);
  ASSERT_EQ(Clients.Enable(1, 0), 0);
  EXPECT_EQ(Vocab_List.Get(0)->Is_Enabled(), 6);
}

TEST(DecoderClients, UnknownClientIsWarnedOnce) {
  ClientsScope s;
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 2);
  ASSERT_EQ(Clients.Add(1, 0), 0);
  fixtures::LogCapture cap;
  EXPECT_EQ(Clients.Is_Active(9), 0);
  EXPECT_EQ(Clients.Is_Active(9), 0);
  int warnings = 0;
  for (const std::string& t : cap.texts()) warnings += t.find("DC_Clients::Is_Active: Warning!") != std::string::npos;
  EXPECT_EQ(warnings, 1) << fixtures::Dump(cap);
  EXPECT_EQ(cap.texts().back(), " 0x1") << fixtures::Dump(cap);
}

}  // namespace dc_clients_test

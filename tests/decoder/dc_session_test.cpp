/*
 * Opens, joins and closes decoder sessions over a toy task written to disk, then checks what
 * DC_Dir leaves behind in the Session, Vocab_List, the Clients table, deco_parms and LM. A test
 * writes its task first and then calls DC_Dir.Initialize, whose second argument is 0 to open the
 * session and 1 or -1 to join one already open. Close_Session with a client number ends that
 * client, and without a number it ends the whole session. Session::getinit_dec reads 0 while the
 * session is open and 1 when it is not.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dc_session_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_direct.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "match/rank_data.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Decoder sessions over the toy task: open, join, close.
namespace dc_session_test {

using dc_session_fixture::kClient;
using dc_session_fixture::kClientId;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

using fixtures::Traced;

bool Listed(int client) { return Clients.Flags(client) >= 0; }

// Passing an error_code makes the copy report failure through ec instead of throwing. With no copy
// options, a target that already exists counts as a failure too.
bool CopyTaskFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, ec);
  return !ec;
}

class DecoderSession : public ::testing::Test {
 protected:
  // The fatal assertion returns from Open alone, not from the test that called it, so callers wrap
  // the call in ASSERT_NO_FATAL_FAILURE to stop there.
  void Open(const TaskSetup& setup = {}) { ASSERT_TRUE(task_.Write(setup)); }
  Session& session() { return task_.session; }

  fixtures::TraceLevels levels_;
  ToyTask task_;
};

TEST_F(DecoderSession, NewSessionOpensOverTheToyTask) {
  ASSERT_NO_FATAL_FAILURE(Open());
  fixtures::LogCapture cap;
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0) << fixtures::Dump(cap);
  EXPECT_EQ(session().getinit_dec(), 0);
  EXPECT_EQ(deco_parms.state, kDecoderIdle);
  EXPECT_STREQ(deco_parms.request_id, kClientId);
  EXPECT_EQ(deco_parms.rejection_threshold, 50);
  ASSERT_NE(CurrentDecoderSettings(), nullptr);
  EXPECT_EQ(CurrentDecoderSettings()->rejection_level, 5);
  EXPECT_EQ(session().getsilvoc(), -1);
  EXPECT_EQ(session().getattn_vocab(), -1);
  EXPECT_STREQ(session().getAcousticId(), dc_session_fixture::kAid);
  EXPECT_NE(session().getBaseformCloud(), nullptr);
  EXPECT_NE(session().getBSI_Dir(), nullptr);
  // "text", its added words and their pronunciations.
  EXPECT_EQ(ToyTask::VocabNames(), (std::vector<std::string>{"text", "text", "text"}));
  // Sized by the model's FE keys (3 x 300 + 1 frames), at the model's labels per frame.
  EXPECT_EQ(task_.labels.capacity(), 901);
  EXPECT_EQ(task_.labels.numRanks(), session().getRankData()->Ranks());
  EXPECT_TRUE(Listed(kClient));
}

TEST_F(DecoderSession, OpenStates) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Joining needs an open session, so both join modes give -1 and leave a trace while nothing is
  // open.
  struct Case {
    int share;
    int expected;
    const char* trace;
  } before_new[] = {{1, -1, " >>> Not inited!"}, {-1, -1, " >>> Not inited!"}};
  for (const Case& c : before_new) {
    fixtures::LogCapture cap;
    EXPECT_EQ(DC_Dir.Initialize(kClientId, c.share, 0), c.expected) << c.share;
    EXPECT_TRUE(Traced(cap, c.trace)) << c.share;
  }
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
  fixtures::LogCapture cap;
  EXPECT_EQ(DC_Dir.Initialize(kClientId, 0, 0), -1);
  EXPECT_TRUE(Traced(cap, " >>> Already inited!"));
  // Further clients join.
  EXPECT_EQ(DC_Dir.Initialize("-1~6~0", 1, 0), 0);
  EXPECT_EQ(DC_Dir.Initialize("-1~7~0", -1, 0), 0);
  // The middle field of the id is the client number: "-1~6~0" is found in the table as 6.
  EXPECT_TRUE(Listed(6));
  EXPECT_TRUE(Listed(7));
}

TEST_F(DecoderSession, NoAudioSourceAddsNoClient) {
  TaskSetup setup;
  // Without an audio source the open still succeeds and the session counts as open, but the client
  // gets no table entry. A return of 0 therefore does not prove that the client is listed.
  setup.audio_source = false;
  ASSERT_NO_FATAL_FAILURE(Open(setup));
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
  EXPECT_EQ(session().getinit_dec(), 0);
  EXPECT_FALSE(Listed(kClient));
}

TEST_F(DecoderSession, FailedInitTaskLeavesNothingOpen) {
  TaskSetup setup;
  setup.acoustic_id = false;  // no translations file either: an id no model has
  ASSERT_NO_FATAL_FAILURE(Open(setup));
  EXPECT_EQ(DC_Dir.Initialize(kClientId, 0, 0), -1);
  // Unlike the silence word failure further down, this one undoes the whole open, so the
  // baseforms, the BSI directory, the acoustic data and the client entry must be gone as well.
  EXPECT_EQ(session().getinit_dec(), 1);
  EXPECT_STREQ(session().getAcousticId(), "MissingProtIDandBPT");
  EXPECT_EQ(session().getBaseformCloud(), nullptr);
  EXPECT_EQ(session().getBSI_Dir(), nullptr);
  EXPECT_TRUE(session().getProtData().ProtAcousticId.empty());
  EXPECT_EQ(Vocab_List.Count() == 0 || ToyTask::VocabNames().empty(), true);
  EXPECT_STREQ(deco_parms.request_id, "");
  EXPECT_FALSE(Listed(kClient));
}

TEST_F(DecoderSession, StaticVocabularyOrder) {
  // A listed "text" is loaded first wherever it stands: {"a", "text"} gives three times text and
  // then three times a. Other names keep their listed order, as {"b", "a"} shows, so this is a
  // move to the front and not a sort.
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> loaded;  // each static one, then its appendix's two
  } cases[] = {
      {{"a", "text"}, {"text", "text", "text", "a", "a", "a"}},
      {{"text"}, {"text", "text", "text"}},
      {{"text", "a"}, {"text", "text", "text", "a", "a", "a"}},
      {{"b", "a"}, {"b", "b", "b", "a", "a", "a"}},
  };
  for (const Case& c : cases) {
    ToyTask task;
    TaskSetup setup;
    setup.static_vocabs = c.listed;
    ASSERT_TRUE(task.Write(setup));
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0) << c.listed.size();
    EXPECT_EQ(ToyTask::VocabNames(), c.loaded);
  }
}

TEST_F(DecoderSession, AddedWords) {
  // Save and Yes yield the static vocabulary plus its two additions, 3 in all, while No leaves 1.
  // The value is case-sensitive: "yes" is rejected with a trace and treated as Save, which again
  // gives 3.
  struct Case {
    const char* value;
    size_t vocabularies;
    bool rejected;
  } cases[] = {{"Save", 3, false}, {"Yes", 3, false}, {"No", 1, false}, {"yes", 3, true}};
  for (const Case& c : cases) {
    ToyTask task;
    TaskSetup setup;
    setup.vocab_extra = {std::string("Added-Words = ") + c.value};
    ASSERT_TRUE(task.Write(setup));
    fixtures::LogCapture cap;
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0) << c.value;
    EXPECT_EQ(ToyTask::VocabNames().size(), c.vocabularies) << c.value;
    EXPECT_EQ(Traced(cap, " >>>> invalid -- Added-Words must be Save or Yes or No -- defaulted to Save"),
              c.rejected)
        << c.value;
    // The name is traced for Save and for a rejected value that falls back to Save. For "Yes" both
    // conditions are false, so the trace must be absent although 3 vocabularies are loaded.
    EXPECT_EQ(Traced(cap, "toyv1.add"), c.value[0] == 'S' || c.rejected) << c.value;
  }
}

TEST_F(DecoderSession, SilenceVocabularyOfContinuousSpeech) {
  TaskSetup setup;
  setup.aid_extra = {{"Parameters", "DC-continuous-speech", "1"}};
  ASSERT_NO_FATAL_FAILURE(Open(setup));
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
  const int slot = session().getsilvoc();
  ASSERT_GE(slot, 0);
  DC_Vocab* v = Vocab_List.Get(slot);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->Get_Id(), "");
  EXPECT_EQ(v->Type(0x4102), 0x4102);
  EXPECT_EQ(v->Flags(0), 0x20000000);  // the mumble word
  // Word 0 is the mumble word checked above, so the silence word must have a higher number.
  EXPECT_EQ(v->Wordnum("<silence>") > 0, true);
}

// The language models decide by the settings of the session whose decoder
// runs: continuous speech lets a command word follow only a phrase
// boundary, and the model weight scales the paths they may enter.
TEST_F(DecoderSession, TheLanguageModelsGetTheSessionsSettingsUntilItCloses) {
  // Both rounds use the same session, so the Close_Session at the end of the first is what lets
  // the second open with 0. Without it Initialize would answer -1 for a session already open.
  for (const char* continuous : {"0", "1"}) {
    SCOPED_TRACE(continuous);
    TaskSetup setup;
    setup.aid_extra = {{"Parameters", "DC-continuous-speech", continuous}};
    ASSERT_NO_FATAL_FAILURE(Open(setup));
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
    ASSERT_NE(session().getRecoParms(), nullptr);
    EXPECT_EQ(LM.RecoParms(), session().getRecoParms());
    EXPECT_EQ(LM.ContinuousSpeech(), continuous[0] == '1' ? 1 : 0);
    EXPECT_EQ(LM.LmWeight(), session().getRecoParms()->LmWeight());
    // Joining the session's decoder hands them over again (the client is
    // in the table already).
    LM.SetRecoParms(nullptr);
    DC_Dir.Initialize(kClientId, 1, 0);
    EXPECT_EQ(LM.RecoParms(), session().getRecoParms());
    EXPECT_EQ(DC_Dir.Close_Session(), 0);
    EXPECT_EQ(LM.RecoParms(), nullptr);
    EXPECT_EQ(LM.ContinuousSpeech(), 0);
    EXPECT_EQ(LM.LmWeight(), 256);
  }
}

TEST_F(DecoderSession, NoMumbleAndNoSilenceTextMakeNoSilenceVocabulary) {
  TaskSetup setup;
  // Continuous speech is on, as in the test that finds a silence vocabulary. With the two
  // interphrase settings given here none is made, and that is no error: the open returns 0 and the
  // client is listed.
  setup.aid_extra = {{"Parameters", "DC-continuous-speech", "1"},
                     {"Parameters", "DC-Interphrase-Mumble", "0"},
                     {"Parameters", "DC-Interphrase-Silence", ""}};
  ASSERT_NO_FATAL_FAILURE(Open(setup));
  fixtures::LogCapture cap;
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0) << fixtures::Dump(cap);
  EXPECT_EQ(session().getsilvoc(), -1);
  EXPECT_EQ(ToyTask::VocabNames(), (std::vector<std::string>{"text", "text", "text"}));
  EXPECT_TRUE(Listed(kClient));
}

TEST_F(DecoderSession, LabelBufferSizedByTheModelsKeys) {
  // Capacity is buffers times length plus 1, held between 800 and 65535 - 399 = 65136. So 3 x 300
  // + 1 = 901 is kept, -2 x 300 + 1 = -599 rises to 800, and 40 x 2000 + 1 = 80001 is cut to
  // 65136.
  struct Case {
    const char* buffers;
    const char* length;
    int capacity;
  } cases[] = {
      {"3", "300", 901},
      {"-2", "300", 800},  // no warning: the buffer keeps its least size
      {"0", "0", 800},
      {"40", "2000", 65535 - 399},
  };
  for (const Case& c : cases) {
    ToyTask task;
    TaskSetup setup;
    setup.aid_extra = {{"Parameters", "FE-Number-Buffers", c.buffers}, {"Parameters", "FE-Buffer-Length", c.length}};
    ASSERT_TRUE(task.Write(setup));
    fixtures::LogCapture cap;
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0) << c.buffers << " " << c.length;
    EXPECT_EQ(task.labels.capacity(), c.capacity) << c.buffers << " " << c.length;
    EXPECT_EQ(fixtures::Count(cap, KDZAE0079W), 0) << c.buffers << " " << c.length;
  }
}

TEST_F(DecoderSession, SilenceWordWithoutBaseformFailsButStaysOpen) {
  TaskSetup setup;
  setup.aid_extra = {{"Parameters", "DC-continuous-speech", "1"},
                     {"Parameters", "DC-Interphrase-Silence", "nobaseform"}};
  ASSERT_NO_FATAL_FAILURE(Open(setup));
  fixtures::LogCapture cap;
  // A result of -1 does not mean closed here: getinit_dec below still reads 0, so opening this
  // session anew needs a close first.
  EXPECT_EQ(DC_Dir.Initialize(kClientId, 0, 0), -1);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0071W).size(), 1u);
  EXPECT_EQ(session().getsilvoc(), -1);
  EXPECT_EQ(session().getinit_dec(), 0);
}

TEST_F(DecoderSession, ClosingAClientKeepsTheSessionsVocabularies) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
  auto* own = new DC_Vocab("mine", 0x02);
  ASSERT_GE(Vocab_List.Add(own, kClient), 0);
  ASSERT_EQ(ToyTask::VocabNames().size(), 4u);
  // Closing number 0 succeeds without removing anything: the session's three vocabularies and the
  // client's own still make 4.
  EXPECT_EQ(DC_Dir.Close_Session(0), 0);
  EXPECT_EQ(ToyTask::VocabNames().size(), 4u);
  EXPECT_EQ(DC_Dir.Close_Session(kClient), 0);
  EXPECT_EQ(ToyTask::VocabNames(), (std::vector<std::string>{"text", "text", "text"}));
  EXPECT_FALSE(Listed(kClient));
  EXPECT_EQ(session().getinit_dec(), 0);
}

TEST_F(DecoderSession, CloseAllEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
  auto* e = new sync_event{};
  e->id = 9;
  e->utterance = 2;
  e->time = 40;
  e->halt = 1;
  // The event is never taken out of the queue, so the close finds it unhandled, traces it as an
  // orphan and empties the queue.
  QueueSyncEvent(e);
  fixtures::LogCapture cap;
  EXPECT_EQ(DC_Dir.Close_Session(), 0);
  EXPECT_TRUE(Traced(cap, "ORPHAN EVENT: id 9  uttno 2  time 40  halt 1"));
  EXPECT_EQ(deco_parms.events, nullptr);
  EXPECT_EQ(session().getinit_dec(), 1);
  EXPECT_TRUE(ToyTask::VocabNames().empty());
  EXPECT_EQ(session().getBaseformCloud(), nullptr);
  EXPECT_EQ(session().getBSI_Dir(), nullptr);
  EXPECT_FALSE(Listed(kClient));
  // The acoustic data survive one release; the next open frees and reloads them.
  EXPECT_EQ(session().getProtData().ProtUsers, 0);
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
  EXPECT_EQ(session().getProtData().ProtUsers, 1);
}

// An enrollment counts a further use for its static vocabulary: the close
// gives back every use all the same, so the next open loads the data afresh
// and its new baseform collection gets their phone translator.
TEST_F(DecoderSession, CloseGivesBackEveryUseOfTheSession) {
  struct Case {
    int enrollment;
    int users_while_open;
  } cases[] = {{0, 1}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enrollment);
    TaskSetup setup;
    setup.enrollment = c.enrollment;
    ToyTask task;
    ASSERT_TRUE(task.Write(setup));
    Session& s = task.session;
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
    EXPECT_EQ(s.getProtData().ProtUsers, c.users_while_open);
    EXPECT_EQ(DC_Dir.Close_Session(), 0);
    // One close must bring the count to 0 from 1 and from 2 alike; a leftover use would keep the
    // old data through the next open.
    EXPECT_EQ(s.getProtData().ProtUsers, 0);
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0) << "reopened";
    EXPECT_EQ(s.getProtData().ProtUsers, c.users_while_open);
    ASSERT_NE(s.getBaseformCloud(), nullptr);
    EXPECT_NE(s.getBaseformCloud()->getBsfTrans(), nullptr);
    EXPECT_EQ(s.getBaseformCloud()->getBsfTrans(), s.getProtData().ProtBsfTrans);
    EXPECT_EQ(DC_Dir.Close_Session(), 0);
  }
}

// A language opened beside the running one: the clients keep their own
// enable states of its vocabularies until it ends on its own.
TEST_F(DecoderSession, ALanguageOpenedBesideTheFirstKeepsTheClientsStatesOfItsVocabularies) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
  ASSERT_TRUE(Listed(kClient));
  // The task again, its static vocabulary named "text2".
  const std::string tasks = task_.tree.task_dir(dc_session_fixture::kLanguage);
  ASSERT_TRUE(CopyTaskFile(tasks + "/text.vid", tasks + "/text2.vid"));
  ASSERT_TRUE(task_.tree.AddTask(
      dc_session_fixture::kLanguage, "t2",
      {{"Files", "Baseform-Pools", task_.pool_path.substr(task_.pool_path.rfind('/') + 1)},
       {"Files", "Acoustic-ID", dc_session_fixture::kAid},
       {"Static Vocabularies", "text2", "text2.vid"}}));
  Session other;
  ASSERT_EQ(other.Define_Session(0, dc_session_fixture::kLanguage, dc_session_fixture::kUser,
                                 dc_session_fixture::kEnroll, "t2", nullptr,
                                 dc_session_fixture::kAlphabet,
                                 task_.tree.user_dir(dc_session_fixture::kUser).c_str(),
                                 task_.tree.task_dir(dc_session_fixture::kLanguage).c_str(),
                                 task_.tree.run_dir().c_str(), nullptr),
            0);
  // Declared after other and therefore destroyed before it, so other must drop its pointer to the
  // buffer at the end of the test.
  labelBuffer labels;
  labels.setSession(&other);
  other.setlabelBuf(&labels);
  std::vector<DC_Vocab*> loaded;
  {
    // Makes other the current session for this block alone. The open with 0 succeeds although the
    // first session is open, because the open state belongs to the session and not to DC_Dir.
    CurrentSession on(&other);
    fixtures::LogCapture cap;
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0) << fixtures::Dump(cap);
    for (int n = 0; n < DC_Vocab_List::kCapacity; ++n)
      if (DC_Vocab* v = Vocab_List.Get(n); v != nullptr && v->SessionState() == &other)
        loaded.push_back(v);
  }
  ASSERT_FALSE(loaded.empty());
  ASSERT_GE(loaded.front()->Number(), Clients.Slots());
  DC_Vocab* text2 = loaded.front();
  const int number = text2->Number();

  // Enabled out of focus, given with the focus.
  ASSERT_EQ(Clients.Is_Active(kClient), 0);
  // The state is just noted while the client is out of focus. Enable with 0 gives it the focus and
  // puts 4 into text2, and Enable with -1 takes the focus away again.
  Clients.SetVocState(number, 4);
  ASSERT_EQ(Clients.Enable(kClient, 0), 0);
  EXPECT_EQ(text2->Is_Enabled(), 4);
  ASSERT_EQ(Clients.Enable(kClient, -1), 0);

  {
    CurrentSession on(&other);
    // End_Session acts on the current session, hence the scope around it; otherwise the first
    // language would be ended.
    DC_Dir.End_Session();
  }
  EXPECT_EQ(Vocab_List.Get(number), nullptr);
  EXPECT_EQ(session().getinit_dec(), 0) << "the first language stays open";
  auto* next = new DC_Vocab("next", DC_Vocab::kCommand | DC_Vocab::kPermanent);
  // The freed number is handed out again at once. The same calls that brought 4 to text2 under
  // this number must now leave the new vocabulary at 0, because the kept state ended with the
  // other session.
  ASSERT_EQ(Vocab_List.Add(next, 0), number);
  ASSERT_EQ(Clients.Is_Active(kClient), 0);
  Clients.SetVocState(number, 6);
  ASSERT_EQ(Clients.Enable(kClient, 0), 0);
  EXPECT_EQ(next->Is_Enabled(), 0) << "no longer a kept number";
  // The ended session keeps its acoustic data unused, as a closed one does;
  // a pooled session's go with the decoder, this one's here.
  while (!other.getProtData().ProtAcousticId.empty()) other.unloadProtData(1);
  other.setlabelBuf(nullptr);
}

TEST_F(DecoderSession, EnableSessionReachesTheClientTable) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
  // Both calls take the same arguments and just their results are compared. C++ does not fix which
  // one runs first, so the check relies on a repeated call giving the same answer.
  EXPECT_EQ(DC_Dir.Enable_Session(kClient, 1), Clients.Enable(kClient, 1));
}

}  // namespace dc_session_test

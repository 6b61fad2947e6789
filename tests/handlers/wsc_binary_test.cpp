// Binary items: the engine state package through the handlers, the call
// and request ids, the audio sink, the signal-noise text, the version and
// the trace log's file.
#include "handlers/wsc_binary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/session_fixtures.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/sysvars.h"
#include "handlers/state_package.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "settings_test_util.h"
#include "standins/test_mic.h"
#include "userdata/locks.h"

namespace wsc_binary_test {

using fixtures::Messages;
using handler_test::World;
using settings_test::BinaryAnswer;
using settings_test::FakeSettingsBackEnd;
using settings_test::InstalledSettingsBackEnd;
using settings_test::PooledSession;
using settings_test::ReadBinaryReply;

constexpr int kApp = 0x61;
// SetBinary() checks that the reply carries this number back.
constexpr int16_t kSynch = 3;

// Built from a range, so NUL bytes inside a package survive.
std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A package as a client would hand it back.
std::string Package(const char* language, const std::string& mnr, const std::string& pitch,
                    const std::string& silence, const std::string& trainer) {
  // The parts only point into the argument strings, which must live until Build_State_Package has
  // filled out. An empty string makes a part of length 0, which gets no entry in the package.
  StateParts parts;
  parts.language = language;
  parts.normalisation = {mnr.data(), static_cast<int64_t>(mnr.size())};
  parts.pitch = {pitch.data(), static_cast<int64_t>(pitch.size())};
  parts.silence = {silence.data(), static_cast<int64_t>(silence.size())};
  parts.trainer = {trainer.data(), static_cast<int64_t>(trainer.size())};
  std::vector<uint8_t> out;
  EXPECT_TRUE(Build_State_Package(parts, &out));
  return Text(out);
}

std::vector<std::string> EntryNames(const std::string& package) {
  StatePackageView view;
  std::vector<std::string> names;
  // A package that fails the check yields no names, so a comparison with the expected list fails
  // instead of reading a broken table.
  if (Check_State_Package(reinterpret_cast<const uint8_t*>(package.data()), package.size(),
                          &view) != StatePackageCheck::kOk)
    return names;
  // Names are taken as exactly three characters, without relying on a terminator.
  for (int i = 0; i < view.count; ++i) names.emplace_back(view.entries[i].name, 3);
  return names;
}

// Attaches one client whose session has a scripted front end and trainer, and puts a fake back end
// in place of the audio one. The helpers call the handlers directly and take the single reply from
// the client's queue, so a test sees both the answer and the calls that reached the fakes.
class BinaryItems : public ::testing::Test {
 protected:
  void SetUp() override {
    me_ = w_.Attach(kApp, kStateRecognition);
    Session& s = w_.clients.session;
    // The language given here turns up in the "loc" entry of a queried package.
    s.Define_Session(0, "bi_lang", "ann", "e1", "task", nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    s.setmsecs_per_frame(10.0);
    s.setLabel_Source(&front_end_);
    s.setTrainer(&trainer_);
  }
  void TearDown() override {
    // The session holds plain pointers to members of this fixture. w_ is declared first and so
    // destroyed last; without these calls it would outlive the objects its session points to.
    w_.clients.session.setLabel_Source(nullptr);
    w_.clients.session.setTrainer(nullptr);
  }

  BinaryAnswer SetBinary(int16_t item, const std::string& data) {
    handler_test::Request q = settings_test::SetBinaryRequest(kApp, kSynch, item, data);
    Set_Binary(q.get());
    SpchMsgPtr reply = w_.OneReply(me_);
    // Expectations rather than assertions, because a fatal assertion can't be used in a function
    // that returns a value.
    EXPECT_NE(reply, nullptr);
    if (reply) {
      EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_SET_BINARY_REPLY));
      EXPECT_EQ(reply->synch(), kSynch);
    }
    BinaryAnswer a = ReadBinaryReply(reply.get());
    // The reply repeats the request's data.
    if (a.rc >= 0) {
      EXPECT_EQ(a.data, data);
    }
    return a;
  }
  BinaryAnswer QueryBinary(int16_t item) {
    handler_test::Request q = settings_test::QueryBinaryRequest(kApp, kSynch, item);
    Query_Binary(q.get());
    SpchMsgPtr reply = w_.OneReply(me_);
    EXPECT_NE(reply, nullptr);
    if (reply) {
      EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_BINARY_REPLY));
    }
    return ReadBinaryReply(reply.get());
  }

  World w_;
  FakeSettingsBackEnd back_;
  // Declared after back_, so the fake exists before it is installed and is destroyed only after
  // this object.
  InstalledSettingsBackEnd installed_{&back_};
  settings_test::ScriptedFrontEnd front_end_;
  settings_test::ScriptedTrainer trainer_;
  int me_ = -1;
};

TEST_F(BinaryItems, TheCurrentSessionsStatesMakeThePackage) {
  front_end_.mnr = "mean values";
  front_end_.pitch = "pitch";
  back_.query_source = "silence detector";
  trainer_.has_blob = true;
  // The length is given because the blob starts with four NUL bytes; without it the string would
  // be empty.
  trainer_.blob = std::string("\0\0\0\0blob", 8);
  BinaryAnswer a = QueryBinary(TQ_MNR_VALUE);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.item, TQ_MNR_VALUE);
  // Comparing whole packages covers the order of the entries, the table and the checksum at once.
  EXPECT_EQ(a.data, Package("bi_lang", "mean values", "pitch", "silence detector", trainer_.blob));
  // Normalisation and pitch come from the session's front end, the silence state from a query to
  // the audio back end.
  EXPECT_EQ(back_.calls, std::vector<std::string>{"query source SD:State"});
}

TEST_F(BinaryItems, FailedOrEmptyStatesAreLeftOut) {
  struct Case {
    const char* what;
    std::string pitch;
    int pitch_rc;
    int silence_rc;
    bool blob;
    std::vector<std::string> names;
  };
  // Each row drops a state in its own way. In the second, saving the pitch succeeds but gives no
  // bytes, so "pit" is missing while "sil" is there; in the third there are bytes but the return
  // code is 7, and "pit" is missing again.
  const Case cases[] = {
      {"only the trainer's", "", 1, 1, true, {"loc", "mnr", "fma"}},
      {"pitch of length 0", "", 0, 0, false, {"loc", "mnr", "sil"}},
      {"pitch failed", "p", 7, 1, false, {"loc", "mnr"}},
      {"pitch only", "p", 0, 1, false, {"loc", "mnr", "pit"}},
  };
  back_.query_source = "S";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    front_end_.pitch = c.pitch;
    front_end_.save_pitch_rc = c.pitch_rc;
    back_.query_source_rc = c.silence_rc;
    trainer_.has_blob = c.blob;
    trainer_.blob = "F";
    BinaryAnswer a = QueryBinary(TQ_MNR_VALUE);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(EntryNames(a.data), c.names);
    if (c.blob) {
      // Only "fma" besides the fixed ones: T 32, and "fma" ends at L - 4.
      EXPECT_EQ(wire::LoadU32(reinterpret_cast<const uint8_t*>(a.data.data()) + 4), 32u);
      // The table is an 8-byte header and three rows of 8, for loc, mnr and fma, which makes the
      // 32 above. The third row starts at 24 and its second word, at 28, holds the end of the
      // entry. The last four bytes of a package are its checksum.
      EXPECT_EQ(wire::LoadU32(reinterpret_cast<const uint8_t*>(a.data.data()) + 28),
                a.data.size() - 4);
    }
  }
}

TEST_F(BinaryItems, NoFrontEndOrImpossibleLengthsGive20) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::API, 1);
  // Lets the front end report a length that has nothing to do with its string, here a negative
  // one.
  front_end_.mnr_length_override = true;
  front_end_.mnr_length = -2;
  BinaryAnswer a = QueryBinary(TQ_MNR_VALUE);
  EXPECT_EQ(a.rc, TQ_RC_BAD_AP);
  EXPECT_TRUE(a.data.empty());
  EXPECT_TRUE(fixtures::Traced(w_.log, ">> Query-MNR: Invalid length(s)"));

  // Without a front end there is no normalisation to send, and the query gives the same code as
  // for a bad length.
  w_.clients.session.setLabel_Source(nullptr);
  a = QueryBinary(TQ_MNR_VALUE);
  EXPECT_EQ(a.rc, TQ_RC_BAD_AP);
  EXPECT_TRUE(a.data.empty());
}

TEST_F(BinaryItems, APackageTooLongForAReplyLeavesTheTrainerStateOut) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::WSI, 1);
  front_end_.mnr = std::string(1000, 'm');
  trainer_.has_blob = true;
  // Together with the 1,000 bytes of normalisation this is too long for a reply. The trainer's
  // state is the part given up, and the query still succeeds with the rest.
  trainer_.blob = std::string(32000, 'f');
  BinaryAnswer a = QueryBinary(TQ_MNR_VALUE);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(EntryNames(a.data), (std::vector<std::string>{"loc", "mnr"}));
  EXPECT_TRUE(fixtures::Traced(w_.log, "adaptation state left out"));

  // Still too long without it: nothing.
  front_end_.mnr = std::string(32767, 'm');
  a = QueryBinary(TQ_MNR_VALUE);
  EXPECT_EQ(a.rc, TQ_RC_BAD_AP);
  EXPECT_TRUE(a.data.empty());

  // A trainer that claims more than 31 bits of state.
  front_end_.mnr = "m";
  trainer_.blob_size_override = true;
  // A negative size counts as having no state: the query succeeds without "fma". A negative
  // normalisation length, by contrast, refuses the whole query.
  trainer_.blob_size = -5;
  a = QueryBinary(TQ_MNR_VALUE);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(EntryNames(a.data), (std::vector<std::string>{"loc", "mnr"}));
}

TEST_F(BinaryItems, APackageGoesBackToThePooledSessionOfItsLanguage) {
  PooledSession target("bi_a", "binary_a");
  PooledSession other("bi_b", "binary_b");
  // Set to 0 so that the 1 found at the end must come from the restore.
  target.get()->setNewCall(0);
  other.get()->setNewCall(0);
  const std::string package = Package("bi_a", "MNR", "PIT", "SIL", "FMA");
  BinaryAnswer a = SetBinary(TQ_MNR_VALUE, package);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.item, TQ_MNR_VALUE);
  // The order counts: normalisation goes in before pitch.
  EXPECT_EQ(target.front_end.calls, (std::vector<std::string>{"set mnr MNR", "restore pitch PIT"}));
  EXPECT_EQ(target.trainer.restored, std::vector<std::string>{"FMA"});
  // The silence state belongs to no session; it goes to the audio back end as a source text with a
  // prefix.
  EXPECT_EQ(back_.sources, std::vector<std::string>{"SD:State=SIL"});
  EXPECT_TRUE(other.front_end.calls.empty());
  // The client's own session speaks another language and is passed over.
  EXPECT_TRUE(front_end_.calls.empty());
  // Every pooled session begins a new call.
  EXPECT_EQ(target.get()->getNewCall(), 1);
  EXPECT_EQ(other.get()->getNewCall(), 1);
}

TEST_F(BinaryItems, AChangedByteIsRefusedBeforeAnyStateMoves) {
  PooledSession target("bi_c", "binary_c");
  const std::string good = Package("bi_c", "MNR", "PIT", "SIL", "FMA");
  // Starts behind the four bytes of the magic, since data without it is taken as plain
  // normalisation and not refused as a package. It ends before the four checksum bytes, which the
  // next test changes. The step of 3 reaches different positions within the 4-byte words.
  for (std::size_t at = 4; at + 4 < good.size(); at += 3) {
    SCOPED_TRACE(at);
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x20);
    EXPECT_EQ(SetBinary(TQ_MNR_VALUE, bad).rc, TQ_RC_BAD_VALUE);
  }
  // A restore in progress is not undone, so the checks have to be finished before the first state
  // is handed on.
  EXPECT_TRUE(target.front_end.calls.empty());
  EXPECT_TRUE(target.trainer.restored.empty());
  EXPECT_TRUE(front_end_.calls.empty());
  EXPECT_TRUE(back_.sources.empty());
}

TEST_F(BinaryItems, ACrcMismatchIsTracedWithBothValues) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::API, 1);
  std::string bad = Package("bi_lang", "MNR", "", "", "");
  // The last byte is part of the stored checksum, so here the contents are intact and the checksum
  // is what differs.
  bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 1);
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, bad).rc, TQ_RC_BAD_VALUE);
  EXPECT_TRUE(fixtures::Traced(w_.log, "ERROR: Invalid MNR pkg -- crc "));
  // One byte too many is caught by the length and traced with a text of its own.
  std::string longer = Package("bi_lang", "MNR", "", "", "") + "x";
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, longer).rc, TQ_RC_BAD_VALUE);
  EXPECT_TRUE(fixtures::Traced(w_.log, "ERROR: Invalid MNR pkg -- expect"));
}

TEST_F(BinaryItems, DataWithoutTheMagicGoesWholeToTheCurrentFrontEnd) {
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, "old normalisation").rc, 0);
  EXPECT_EQ(front_end_.calls, std::vector<std::string>{"set mnr old normalisation"});
  front_end_.set_mnr_rc = 5;
  // A refusal by the front end, whatever its code, and a missing front end give the client the
  // same answer.
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, "again").rc, TQ_RC_NOT_VALID_REQUEST);
  w_.clients.session.setLabel_Source(nullptr);
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, "again").rc, TQ_RC_NOT_VALID_REQUEST);
}

TEST_F(BinaryItems, NoRestoreWhileTheMicrophoneIsOn) {
  PooledSession target("bi_d", "binary_d");
  target.get()->setNewCall(0);
  Set_Test_Mic(true);
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, Package("bi_d", "M", "", "", "")).rc, TQ_RC_NOT_WHILE_MIC_ON);
  // The refusal comes before the new-call flag is set, so the pooled session is untouched.
  EXPECT_EQ(target.get()->getNewCall(), 0);
  EXPECT_TRUE(target.front_end.calls.empty());
}

TEST_F(BinaryItems, ARefusedEntryStopsTheWalkAndKeepsWhatCameBefore) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::WSI, 1);
  PooledSession target("bi_e", "binary_e");
  // An entry of a name nobody owns, in place of "sil".
  std::string unknown = Package("bi_e", "MNR", "", "SIL", "FMA");
  // Behind the 8-byte header come rows of 8: loc at 8, mnr at 16 and, as the empty pitch has no
  // row, sil at 24.
  const std::size_t sil_row = 8 * 3;
  unknown.replace(sil_row, 4, std::string("xyz\0", 4));
  StatePackageView view;
  uint32_t crc = 0;
  ASSERT_TRUE(State_Package_Crc(reinterpret_cast<const uint8_t*>(unknown.data()),
                                unknown.size() - 4, &crc));
  // The checksum covers all but the last four bytes and is renewed after the change. Otherwise the
  // package would be refused as damaged and the walk over its entries would never start.
  wire::StoreU32(reinterpret_cast<uint8_t*>(unknown.data()) + unknown.size() - 4, crc);
  ASSERT_EQ(
      Check_State_Package(reinterpret_cast<const uint8_t*>(unknown.data()), unknown.size(), &view),
      StatePackageCheck::kOk);
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, unknown).rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_TRUE(fixtures::Traced(w_.log, "Unknown fType 'xyz' (3)"));
  // The normalisation stands before the unknown entry and stays applied; the trainer state stands
  // behind it and is not reached.
  EXPECT_EQ(target.front_end.calls, std::vector<std::string>{"set mnr MNR"});
  EXPECT_TRUE(target.trainer.restored.empty());
  EXPECT_TRUE(back_.sources.empty());

  // The pitch tracker refuses: the silence and trainer states stay away.
  target.front_end.calls.clear();
  target.front_end.restore_pitch_rc = 2;
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, Package("bi_e", "MNR", "PIT", "SIL", "FMA")).rc,
            TQ_RC_NOT_VALID_REQUEST);
  // The pitch call is on record because the fake was asked and then refused.
  EXPECT_EQ(target.front_end.calls, (std::vector<std::string>{"set mnr MNR", "restore pitch PIT"}));
  EXPECT_TRUE(back_.sources.empty());
  EXPECT_TRUE(target.trainer.restored.empty());

  // The trainer refuses its blob (the idle trainer always does).
  target.front_end.restore_pitch_rc = 0;
  // The package below has neither pitch nor silence, so the walk reaches the trainer without
  // another refusal.
  target.trainer.restore_rc = Trainer::kStateRefused;
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, Package("bi_e", "MNR", "", "", "FMA")).rc,
            TQ_RC_NOT_VALID_REQUEST);
}

TEST_F(BinaryItems, SessionStatesWithoutASelectedSessionAreNotTaken) {
  PooledSession bystander("bi_f", "binary_f");
  // No pooled session speaks this language; whichever session stands in
  // for it has no front end of this test.
  EXPECT_EQ(SetBinary(TQ_MNR_VALUE, Package("bi_none", "MNR", "PIT", "", "FMA")).rc,
            TQ_RC_NOT_VALID_REQUEST);
  EXPECT_TRUE(bystander.front_end.calls.empty());
  EXPECT_TRUE(bystander.trainer.restored.empty());
  // A package is not handed to the client's own session as a substitute, although data without the
  // magic does go there.
  EXPECT_TRUE(front_end_.calls.empty());
}

TEST_F(BinaryItems, TheIdleTrainerHasNoStateAndTakesNone) {
  Trainer idle;
  // The 7 and the null pointer are marks: with no state to give, saveState must leave both outputs
  // as they were.
  int32_t size = 7;
  const uint8_t* data = nullptr;
  EXPECT_EQ(idle.saveState(&size, &data), Trainer::kNoState);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(data, nullptr);
  const uint8_t blob[12] = {};
  EXPECT_EQ(idle.restoreState(12, blob), Trainer::kStateRefused);

  w_.clients.session.setTrainer(&idle);
  front_end_.mnr = "m";
  BinaryAnswer a = QueryBinary(TQ_MNR_VALUE);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(EntryNames(a.data), (std::vector<std::string>{"loc", "mnr"}));
}

TEST_F(BinaryItems, VersionAndItemsWithoutAService) {
  BinaryAnswer a = QueryBinary(TQ_VERSION_VALUE);
  EXPECT_EQ(a.rc, 0);
  // Nine characters with a blank at index 4, so four characters stand on either side of it.
  ASSERT_EQ(a.data.size(), 9u);
  EXPECT_EQ(a.data[4], ' ');
  struct Case {
    bool set;
    int16_t item;
  };
  // Several of these items work in one direction only: the audio sink, the logging id and item 100
  // can be set but not queried, the version can be queried but not set. The refusal still names
  // the item asked for.
  const Case cases[] = {{false, TQ_AUDIO_SINK},
                        {false, TQ_LOGGING_ID},
                        {false, TQ_AUDVID_SOURCE},
                        {false, 100},
                        {false, 0},
                        {true, TQ_VERSION_VALUE},
                        {true, TQ_VISUAL_FE_CONFIG},
                        {true, 11},
                        {true, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    BinaryAnswer r = c.set ? SetBinary(c.item, "xy") : QueryBinary(c.item);
    EXPECT_EQ(r.rc, TQ_RC_NOT_VALID_REQUEST);
    EXPECT_EQ(r.item, c.item);
    if (!c.set) {
      EXPECT_TRUE(r.data.empty());
    }
  }
}

TEST_F(BinaryItems, CallAndRequestIdsEnterEveryPooledSessionsLogId) {
  PooledSession one("bi_ids_a", "binary_ids_a");
  PooledSession two("bi_ids_b", "binary_ids_b");
  // Both sessions get the same turn, so one expected prefix fits both log ids.
  one.get()->turn().utterance = 4;
  two.get()->turn().utterance = 4;
  EXPECT_EQ(SetBinary(TQ_LOGGING_ID, "req7").rc, 0);
  // Cleared between the two requests, so the 1 found below for this session comes from the call
  // id, not from the request id.
  two.get()->setNewCall(0);
  EXPECT_EQ(SetBinary(TQ_CALLID, "abc").rc, 0);
  for (const PooledSession* s : {&one, &two}) {
    const std::string id = s->get()->logIdBuffer();
    // rfind with position 0 tests for a prefix. The text stops after "0x" because the process id
    // differs from run to run. The call id stands first although it was set second.
    EXPECT_EQ(id.rfind("[sid=abc]req7[turn=4][pid=0x", 0), 0u) << id;
    EXPECT_EQ(s->get()->getNewCall(), 1);
  }
  // The source texts include their closing NUL: 10 + 4 + 1 = 15 bytes for the request id and 12 +
  // 3 + 1 = 16 for the call id.
  EXPECT_EQ(back_.sources, (std::vector<std::string>{std::string("SD:Req_Id=req7\0", 15),
                                                     std::string("SD:New_Call=abc\0", 16)}));
  BinaryAnswer q = QueryBinary(TQ_CALLID);
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.data, "abc");

  // The audio library's refusal is the reply's; the ids change anyway.
  back_.source_rc = 1;
  EXPECT_EQ(SetBinary(TQ_CALLID, "def").rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(std::string(one.get()->logIdBuffer()).rfind("[sid=def]", 0), 0u);
  back_.source_rc = 0;

  // Ids that would break a log line change nothing.
  back_.sources.clear();
  // A line break, 64 characters and a control character are refused for either id. The limit is 63
  // characters, which the request further down just meets.
  for (const std::string& bad : {std::string("a\nb"), std::string(64, 'x'), std::string("t\x7f")}) {
    EXPECT_EQ(SetBinary(TQ_CALLID, bad).rc, TQ_RC_BAD_VALUE);
    EXPECT_EQ(SetBinary(TQ_LOGGING_ID, bad).rc, TQ_RC_BAD_VALUE);
  }
  EXPECT_TRUE(back_.sources.empty());
  EXPECT_EQ(std::string(one.get()->logIdBuffer()).rfind("[sid=def]req7[", 0), 0u);
  EXPECT_EQ(SetBinary(TQ_CALLID, std::string(63, 'x')).rc, 0);
  // The id ends at the first NUL and the bytes behind it are ignored.
  EXPECT_EQ(SetBinary(TQ_CALLID, std::string("ghi\0tail", 8)).rc, 0);
  EXPECT_EQ(QueryBinary(TQ_CALLID).data, "ghi");
}

TEST_F(BinaryItems, TheAudioSinkIsAPlainFileName) {
  struct Case {
    const char* what;
    std::string data;
    int rc;
    std::string sink;
  };
  // The limit applies to the data as sent, before the NUL is looked for: 6 + 4,091 = 4,097 bytes
  // are refused although the name itself has only five characters. The longest name is 4,095
  // characters with a NUL. Empty data is accepted and clears the name.
  const std::vector<Case> cases = {
      {"plain", "played.wav", 0, "played.wav"},
      {"ends at the NUL", std::string("cut.wav\0rest", 12), 0, "cut.wav"},
      {"a path", "dir/played.wav", TQ_RC_BAD_VALUE, "old.wav"},
      {"dot dot", "..", TQ_RC_BAD_VALUE, "old.wav"},
      {"4,096 bytes without a NUL", std::string(4096, 'a'), TQ_RC_BAD_VALUE, "old.wav"},
      {"4,096 bytes with a NUL", std::string(4095, 'a') + '\0', 0, std::string(4095, 'a')},
      {"longer than 4,096", std::string("n.wav\0", 6) + std::string(4091, 'z'), TQ_RC_BAD_VALUE,
       "old.wav"},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put back before each case, so a refused name can be seen to leave the old one in place.
    std::snprintf(wsi_current.audio_sink, sizeof wsi_current.audio_sink, "old.wav");
    EXPECT_EQ(SetBinary(TQ_AUDIO_SINK, c.data).rc, c.rc);
    EXPECT_EQ(std::string(wsi_current.audio_sink), c.sink);
  }
}

TEST_F(BinaryItems, AudioSourceTextsGoToTheDriver) {
  // 14 characters of prefix, 8 of file name and the NUL make 23; the driver receives the NUL as
  // well.
  EXPECT_EQ(SetBinary(TQ_AUDIO_SOURCE, std::string("SD:Input_File=next.wav\0", 23)).rc, 0);
  EXPECT_EQ(back_.sources, std::vector<std::string>{std::string("SD:Input_File=next.wav\0", 23)});
  // For a set, the driver's code is replaced by the general refusal, whereas a failed query passes
  // the driver's own code on, as the 1 at the end shows.
  back_.source_rc = TQ_RC_BAD_VALUE;
  EXPECT_EQ(SetBinary(TQ_AUDIO_SOURCE, "SD:Bad").rc, TQ_RC_NOT_VALID_REQUEST);
  back_.query_source = "file:/x.wav";
  BinaryAnswer a = QueryBinary(TQ_AUDIO_SOURCE);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.data, "file:/x.wav");
  back_.query_source_rc = 1;
  EXPECT_EQ(QueryBinary(TQ_AUDIO_SOURCE).rc, 1);
}

TEST_F(BinaryItems, SignalNoiseTextLivesInTheEnrollment) {
  ASSERT_TRUE(w_.tree.AddUser("ann", "Ann", ""));
  ASSERT_TRUE(fixtures::AddEnrollment(w_.tree, "ann", "e1", {{"", "Language", "en"}}));
  const std::string dir = w_.tree.user_dir("ann");
  LockTime lock_time;
  ASSERT_EQ(LockUserid(dir.c_str(), &lock_time, 0), 0);
  // The lock taken above is entered in the client's record, so it counts as held by this client
  // when the handlers run.
  ASSERT_TRUE(Keep_Client_Lock(&w_.Record(me_), dir.c_str(), lock_time));
  // Before any text has been stored the answer is empty.
  EXPECT_EQ(QueryBinary(TQ_SIGNAL_NOISE).data, "");
  EXPECT_EQ(SetBinary(TQ_SIGNAL_NOISE, "snr 23").rc, 0);
  BinaryAnswer a = QueryBinary(TQ_SIGNAL_NOISE);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.data, "snr 23");

  // The same client with the same lock is now merely attached, which is enough to refuse both
  // directions.
  w_.Record(me_).session_kind = kStateAttached;
  EXPECT_EQ(SetBinary(TQ_SIGNAL_NOISE, "snr 0").rc, TQ_RC_NOT_VALID_REQUEST);
  a = QueryBinary(TQ_SIGNAL_NOISE);
  EXPECT_EQ(a.rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_TRUE(a.data.empty());
  // The test took the lock itself and so gives it back itself.
  UnlockUserid(dir.c_str(), lock_time);
}

// The trace log is the process's: the test puts it back as it found it.
class TraceRedirect : public BinaryItems {
 protected:
  void SetUp() override {
    BinaryItems::SetUp();
    // Set before sysvend() and before any redirect, so that the log files of these tests land in
    // the temporary directory.
    env_.Set("SPCH_LOG", logs_.path());
    sysvend();
    // State 3 is the closed log. The tests go on only from that state, and TearDown closes the log
    // only if it was closed at the start, leaving a log that was already open alone.
    was_closed_ = Logfile::state() == 3;
  }
  void TearDown() override {
    if (was_closed_) LoggerP->Close();
    sysvend();
    BinaryItems::TearDown();
  }
  // Compares the inode of the open stream with that of the path, which shows where the trace
  // really goes, not just which name was asked for.
  bool IsTraceStream(const std::string& path) const {
    struct stat a, b;
    FILE* s = Logfile::stream();
    return s && fstat(fileno(s), &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino;
  }

  fixtures::TempDir logs_;
  fixtures::ScopedEnv env_;
  bool was_closed_ = true;
};

TEST_F(TraceRedirect, APlainNameInTheLogDirectoryBecomesTheTraceFile) {
  // Redirecting would take an open trace log away from the rest of the process.
  if (!was_closed_) GTEST_SKIP() << "the trace log is open in this process";
  EXPECT_EQ(SetBinary(100, "moved.log").rc, 0);
  EXPECT_TRUE(IsTraceStream(logs_.path() + "/moved.log"));
  EXPECT_TRUE(fixtures::Traced(w_.log, "Engine logging redirected."));
  // An empty name leads back to the default file, engine.log, in the same directory.
  EXPECT_EQ(Redirect_Engine_Tracing(""), 0);
  EXPECT_TRUE(IsTraceStream(logs_.path() + "/engine.log"));
}

TEST_F(TraceRedirect, AnythingButAPlainNewOrRegularFileIsRefused) {
  if (!was_closed_) GTEST_SKIP() << "the trace log is open in this process";
  // The link's target does not exist. Opening the link for writing would create it, and the check
  // for elsewhere.log at the end would notice.
  ASSERT_EQ(
      symlink((logs_.path() + "/elsewhere.log").c_str(), (logs_.path() + "/link.log").c_str()), 0);
  ASSERT_EQ(mkdir((logs_.path() + "/sub").c_str(), 0755), 0);
  // Two names with a path in them, a link, a directory and the parent directory; each gives the
  // same code and exactly one message, counted from a cleared log.
  for (const char* name : {"../up.log", "sub/x.log", "link.log", "sub", ".."}) {
    SCOPED_TRACE(name);
    w_.log.clear();
    EXPECT_EQ(SetBinary(100, name).rc, TQ_RC_SERVER_FILE_OPEN_ERROR);
    EXPECT_EQ(Messages(w_.log, KDZAE0004W).size(), 1u);
  }
  EXPECT_FALSE(std::ifstream(logs_.path() + "/elsewhere.log").good());
  EXPECT_EQ(Logfile::state(), 3);  // the old log stays as it was
}

}  // namespace wsc_binary_test

/*
 * Drives the query, save, restore and discard handlers with hand-built request messages and checks
 * the reply, the session's utterance list, the files on disk and the log. SdataWorld attaches one
 * client, prepares a session directory for alice and installs a FakeStore that stands in for the
 * adaptation store. The request builders fill the message's data area, a handler runs, and Reply()
 * takes the single answer sent to that client. The handlers read process-wide state (focus owner,
 * decoding turn, tag writer status), so a world must exist before a handler is called and puts the
 * parts it changed for the turn back when it ends.
 */
#include "handlers/wsc_sdata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/session_fixtures.h"
#include "foundation/message_ids.h"
#include "fixtures/log_capture.h"
#include "handler_test_util.h"
#include "handlers/adapt_store.h"
#include "handlers/wsc_sdata_format.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "sdata_test_util.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/tag_map.h"

// The four speech-data requests through their handlers.
namespace wsc_sdata_test {

using handler_test::Request;
using sdata_test::Files;
using sdata_test::ReadFile;
using sdata_test::WriteFile;

constexpr int kApp = 0x51;
constexpr int kOther = 0x52;
constexpr int16_t kSynch = 21;
constexpr int32_t kVersion = 300;
// Where request arrays go in the data area, clear of the texts.
constexpr uint32_t kArrayAt = 2000;
// The first array has 1000 bytes before it reaches this one, which is room for 250 four-byte tags.
constexpr uint32_t kSecondArrayAt = 3000;

// Records what the handlers pass on and answers with the codes the test has put in save_rc and
// discard_rc. Distinctive values such as 5 or 7 show whether the store's code reached the reply or
// was dropped.
class FakeStore final : public AdaptStore {
 public:
  int SaveAdaptation(uint32_t document, int ntags, const uint32_t* tags, uint32_t flags) override {
    saved_document = document;
    // The tags are copied, so a test can compare them after the handler has returned and its own
    // array is gone.
    saved_tags.assign(tags, tags + ntags);
    saved_flags = flags;
    ++saves;
    return save_rc;
  }
  int DiscardAdaptation(const char* user, const char* enrollment, int document, int ntags,
                        const uint32_t*, uint32_t flags) override {
    // Folds the arguments into one string, so a single comparison covers them: user alice,
    // enrollment alice01, document -1, no tags and flags 0 give "alice/alice01 -1 0 0".
    discarded = std::string(user) + "/" + enrollment + " " + std::to_string(document) + " " +
                std::to_string(ntags) + " " + std::to_string(flags);
    return discard_rc;
  }
  int save_rc = 0;
  int discard_rc = 0;
  int saves = 0;
  uint32_t saved_document = 0;
  uint32_t saved_flags = 0;
  std::vector<uint32_t> saved_tags;
  std::string discarded;
};

// A client of a state, with or without the focus, and a session of alice
// with a data directory.
struct SdataWorld {
  // The order matters: the client must be attached before its record can supply the focus handle,
  // and the directory and the user must exist before the session is pointed at them. Utterances
  // and turn are cleared because the session comes from sessionState() and is not created here.
  explicit SdataWorld(int32_t state = kStateRecognition, bool focus = true) {
    n = w.Attach(kApp, state);
    w.Send(n);
    if (focus) {
      // Focus is set up as a pair, the owner's application id and the handle from that client's
      // own record.
      wsi_clients.header.focus_owner = kApp;
      wsi_clients.header.focus_handle = w.Record(n).handle;
    } else {
      wsi_clients.header.focus_owner = kOther;
    }
    dir = w.tree.base() + "/session";
    ::mkdir(dir.c_str(), 0755);
    w.tree.AddUser("alice", "Alice", "");
    fixtures::AddEnrollment(w.tree, "alice", "alice01", {{"Enroll", "Sample_Rate", "11"}});
    session = sessionState();
    session->setSessionPath(dir.c_str());
    session->setUserId("alice");
    session->setEnrollId("alice01");
    session->ResetUtterances();
    session->turn() = {};
    wsi_current.decoding_utterance = 0;
    wsi_current.decoding_session = session;
    // 1 means that no tag writer is active, the state in which a discard may erase whole
    // utterances. Tests of a running recognition set it to 0 afterwards.
    wsi_status.tag_setter_closed = 1;
  }
  // Runs before the members are destroyed, so the session can still be used here. Tag_Setter may
  // still hold a map open in this world's directory, and the globals would otherwise carry the
  // turn and the session pointer into the next test.
  ~SdataWorld() {
    Tag_Setter.Close_File();
    session->ResetUtterances();
    session->turn() = {};
    wsi_current.decoding_utterance = 0;
    wsi_current.decoding_session = nullptr;
    wsi_status.tag_setter_closed = 1;
  }
  SpchMsgPtr Reply() { return w.OneReply(n); }
  std::string file(int u, const char* kind) const {
    return dir + "/" + std::to_string(u) + "." + kind;
  }
  std::string archives() const { return w.tree.base() + "/archives"; }
  // Writes the files and then lists the utterance in the session, since files alone do not make it
  // part of the list. The contents are returned so that a test can compare them after a restore.
  Files Six(int u, unsigned seed) {
    Files f = sdata_test::SixFiles(dir, u, seed);
    sdata_test::WriteUtterance(dir, u, f);
    session->Define_Utterance(u);
    return f;
  }
  // Utterance u with a tag map of n words and its other files.
  void Words(int u, int n) {
    // Spellings count from 1 like the word numbers in tags, while the second value counts from 0:
    // n = 3 gives w1 with 0, w2 with 10 and w3 with 20.
    std::vector<sdata_test::Word> words;
    for (int i = 0; i < n; ++i) words.push_back({"w" + std::to_string(i + 1), 10 * i});
    sdata_test::WriteTagMap(file(u, "tag"), words);
    sdata_test::WriteUtterance(dir, u, {{"pcm", "p"}, {"cep", "c"}, {"alt", "a"}, {"lbl", "l"}});
    session->Define_Utterance(u);
  }
  std::vector<int> List() const { return sdata_test::Utterances(*session); }

  handler_test::World w;
  FakeStore store;
  // Must stay declared after store. Members are destroyed in reverse order, so the scope ends
  // while the store it points to is still alive.
  AdaptStoreScope installed{&store};
  std::string dir;
  Session* session = nullptr;
  int n = 0;
};

// Puts the values into the data area and their offset into the field. Three values at 2000 land at
// 2000, 2004 and 2008, and the field holds 2000. An empty list leaves offset 0 in the field.
void Array(Request& q, uint32_t field, uint32_t at, const std::vector<uint32_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    q.U32(static_cast<uint32_t>(at + 4 * i), values[i]);
  q.U32(field, values.empty() ? 0 : at);
}

// A tag holds the utterance number in its upper 16 bits and the word number in the lower 16, so
// 0x20003 is word 3 of utterance 2.
Request Query(uint32_t flags, const std::vector<uint32_t>& tags, int appid = kApp) {
  Request q(TQ_QUERY_SPEECH_DATA, appid, kSynch);
  q.U32(tq_query_speech_data_msg::kFlags, flags);
  q.I32(tq_query_speech_data_msg::kCount, static_cast<int32_t>(tags.size()));
  Array(q, tq_query_speech_data_msg::kTags, kArrayAt, tags);
  return q;
}

Request Save(const char* archive, uint32_t flags, const std::vector<uint32_t>& tags,
             int appid = kApp) {
  Request q(TQ_SAVE_SPEECH_DATA, appid, kSynch);
  q.Text(tq_speech_data_msg::kArchive, archive);
  q.I32(tq_speech_data_msg::kVersion, kVersion);
  q.U32(tq_speech_data_msg::kFlags, flags);
  q.I32(tq_speech_data_msg::kCount, static_cast<int32_t>(tags.size()));
  Array(q, tq_speech_data_msg::kTags, kArrayAt, tags);
  return q;
}

Request Restore(const char* archive, uint32_t flags, int32_t version = kVersion, int appid = kApp) {
  Request q(TQ_RESTORE_SPEECH_DATA, appid, kSynch);
  q.Text(tq_speech_data_msg::kArchive, archive);
  q.I32(tq_speech_data_msg::kVersion, version);
  q.U32(tq_speech_data_msg::kFlags, flags);
  return q;
}

// The count comes from starts alone, so both lists must have the same length: entry i of starts
// and entry i of ends form one inclusive pair. The count field is 16 bits wide here, unlike the
// 32-bit one of the other requests.
Request Discard(uint32_t flags, const std::vector<uint32_t>& starts,
                const std::vector<uint32_t>& ends, int appid = kApp) {
  Request q(TQ_DISCARD_SPEECH_DATA, appid, kSynch);
  q.U32(tq_discard_speech_data_msg::kFlags, flags);
  q.I16(tq_discard_speech_data_msg::kCount, static_cast<int16_t>(starts.size()));
  Array(q, tq_discard_speech_data_msg::kStartTags, kArrayAt, starts);
  Array(q, tq_discard_speech_data_msg::kEndTags, kSecondArrayAt, ends);
  return q;
}

// Follows the offset stored at tags_at to the array and reads as many four-byte tags as the count
// field says.
std::vector<uint32_t> ReplyTags(const _SPCH_MSG& reply, uint32_t count_at, uint32_t tags_at) {
  std::vector<uint32_t> out;
  const uint32_t at = reply.U32(tags_at);
  for (uint32_t i = 0; i < reply.U32(count_at); ++i) out.push_back(reply.U32(at + 4 * i));
  return out;
}

// One row per request kind, so that checks common to all four can loop. make is a plain function
// pointer, which means the lambdas in the table cannot capture anything.
struct Call {
  const char* label;
  int (*handler)(_SPCH_MSG*);
  Request (*make)();
  uint32_t reply_type;
};

// The order is fixed: the rc arrays in ClientStateAndFocusDecide are indexed by position in this
// table.
const Call kCalls[] = {
    {"query", Query_Speech_Data, [] { return Query(sdata::kFlagAllTags, {}); },
     TQ_QUERY_SPEECH_DATA_REPLY},
    {"save", Save_Speech_Data, [] { return Save("s.arc", sdata::kFlagAllTags, {}); },
     TQ_SAVE_SPEECH_DATA_REPLY},
    {"restore", Restore_Speech_Data, [] { return Restore("s.arc", 0); },
     TQ_RESTORE_SPEECH_DATA_REPLY},
    {"discard", Discard_Speech_Data, [] { return Discard(0, {0x10001}, {0x10001}); },
     TQ_DISCARD_SPEECH_DATA_REPLY},
};

// Discard is the one request an enrollment client may make; its row expects 0 there and 1 for the
// rest. A recognition client that lacks the focus is refused all four.
TEST(SdataHandlers, ClientStateAndFocusDecide) {
  struct Case {
    const char* label;
    int32_t state;
    bool focus;
    int rc[4];  // query, save, restore, discard
  };
  const Case cases[] = {
      {"database client", kStateAttached, true, {1, 1, 1, 1}},
      {"enrollment client", kStateEnrollment, true, {1, 1, 1, 0}},
      {"recognition without focus", kStateRecognition, false, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::string(c.label) + " " + kCalls[i].label);
      // A fresh world for every combination keeps one handler's effects away from the next.
      SdataWorld world(c.state, c.focus);
      // The record's open session has to agree with the state under test: a database session for
      // the attached client, none for the others.
      Set_Open_Session(&world.w.Record(world.n), c.state == kStateAttached ? kSessionDatabase : 0);
      Request q = kCalls[i].make();
      kCalls[i].handler(q.get());
      SpchMsgPtr reply = world.Reply();
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->type(), kCalls[i].reply_type);
      EXPECT_EQ(reply->rc(), c.rc[i]);
      EXPECT_EQ(reply->synch(), kSynch);
      EXPECT_FALSE(std::filesystem::exists(world.archives() + "/s.arc"));
    }
  }
}

TEST(SdataHandlers, UnknownClientGetsOneAndDiscardEchoesNoFlags) {
  for (const Call& call : kCalls) {
    SCOPED_TRACE(call.label);
    SdataWorld world;
    wsi_current.application_id = kOther;
    Request q = call.make();
    // The builders in the table use kApp, so the id in the header is overwritten to match the
    // application id set above. The reply is still expected at the attached client, whose id is
    // different.
    q.get()->SetU32(msg_hdr::kAppid, kOther);
    call.handler(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
    if (call.reply_type == TQ_DISCARD_SPEECH_DATA_REPLY) {
      EXPECT_EQ(reply->U32(tq_discard_speech_data_reply_msg::kFlags), 0u);
    }
  }
}

TEST(SdataHandlers, SizeSaveAndRestoreThroughTheRequests) {
  SdataWorld world;
  const Files one = world.Six(1, 3);
  const Files two = world.Six(2, 6);
  // Each file counts with its length plus 16 bytes. The size asked for before any archive is
  // written must equal 292 plus this sum.
  std::uint64_t sum = 0;
  for (const Files* f : {&one, &two})
    for (const auto& [kind, bytes] : *f) sum += bytes.size() + 16;

  Request query = Query(sdata::kFlagAllTags, {});
  Query_Speech_Data(query.get());
  SpchMsgPtr reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->U32(tq_query_speech_data_reply_msg::kSize), 292 + sum);

  // The tags are out of order on purpose. The reply must return them ascending, which groups them
  // by utterance because the utterance number sits in the upper bits.
  Request save = Save("s.arc", 0, {0x20001, 0x10003, 0x10001, 0x20003, 0x20002});
  Save_Speech_Data(save.get());
  reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  const std::string archive = world.archives() + "/s.arc";
  EXPECT_EQ(reply->U32(tq_speech_data_msg::kSize), ReadFile(archive).size());
  EXPECT_EQ(ReplyTags(*reply, tq_speech_data_msg::kCount, tq_speech_data_msg::kTags),
            (std::vector<uint32_t>{0x10001, 0x10003, 0x20001, 0x20002, 0x20003}));
  // The client's save_restore mark must be back at 0 once the request is answered, here and after
  // the restore below.
  EXPECT_EQ(world.w.Record(world.n).save_restore, 0);

  // Only utterance 2 loses its files, so finding its pcm again proves that the restore wrote it.
  // What was saved as fes is expected back under the kind lbl.
  for (const char* kind : {"pcm", "cep", "fes", "tag", "alt", "bsf"})
    ::unlink(world.file(2, kind).c_str());
  Request restore = Restore("s.arc", 0);
  Restore_Speech_Data(restore.get());
  reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  // Without the append flag the utterances keep their numbers, so the offset to add to a tag is 0.
  EXPECT_EQ(reply->U32(tq_speech_data_msg::kTagOffset), 0u);
  EXPECT_EQ(world.List(), (std::vector<int>{1, 2}));
  EXPECT_EQ(ReadFile(world.file(2, "pcm")), two.at("pcm"));
  EXPECT_EQ(ReadFile(world.file(2, "lbl")), two.at("fes"));
  EXPECT_EQ(world.w.Record(world.n).save_restore, 0);
}

TEST(SdataHandlers, RestoreRepliesTheOffsetAndRefusesDamage) {
  SdataWorld world;
  ::mkdir(world.archives().c_str(), 0755);
  const std::string good = sdata_test::Archive(kVersion, {{2, sdata::kTypeCepstra, "two"}});
  std::string flipped = good;
  // One changed bit in an archive that is otherwise identical to the good one, so the refusal can
  // only come from the damage.
  flipped[100] ^= 1;
  ASSERT_TRUE(WriteFile(world.archives() + "/good.arc", good));
  ASSERT_TRUE(WriteFile(world.archives() + "/flipped.arc", flipped));
  world.Six(1, 2);
  // Append numbering starts from the turn's utterance, not from the highest one listed, which is 1
  // here. With 7, the archive's utterance 2 becomes 7 + 2 = 9 and the reply offset is 7 << 16 =
  // 0x70000.
  world.session->turn().utterance = 7;

  Request refused = Restore("flipped.arc", sdata::kFlagAppend);
  Restore_Speech_Data(refused.get());
  SpchMsgPtr reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_EQ(fixtures::Count(world.w.log, KDZAE0314W), 1);
  // A refused append leaves the list as it was.
  EXPECT_EQ(world.List(), std::vector<int>{1});

  // Asks for version 5 while the archive carries 300. The any-version flag lets it through, and
  // the reply reports the archive's own 300 rather than the requested number.
  Request appended = Restore("good.arc", sdata::kFlagAppend | sdata::kFlagAnyVersion, 5);
  Restore_Speech_Data(appended.get());
  reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->U32(tq_speech_data_msg::kTagOffset), 7u << 16);
  EXPECT_EQ(reply->I32(tq_speech_data_msg::kVersion), kVersion);
  EXPECT_EQ(world.List(), (std::vector<int>{1, 9}));
  EXPECT_EQ(ReadFile(world.file(9, "cep")), "two");
  // The turn moves on to the restored utterance, so a later append would count from 9.
  EXPECT_EQ(world.session->turn().utterance, 9);
}

// A path outside the archive directory fails like a file that cannot be opened: one warning in the
// log, size 0, nothing created, and the save_restore mark cleared.
TEST(SdataHandlers, ArchivesStayInsideTheArchiveDirectory) {
  SdataWorld world;
  const std::string outside = world.w.tree.outside_dir() + "/s.arc";
  Request save = Save(outside.c_str(), sdata::kFlagAllTags, {});
  Save_Speech_Data(save.get());
  SpchMsgPtr reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_SERVER_FILE_OPEN_ERROR);
  EXPECT_EQ(reply->U32(tq_speech_data_msg::kSize), 0u);
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(fixtures::Count(world.w.log, KDZAE0004W), 1);
  EXPECT_EQ(world.w.Record(world.n).save_restore, 0);
}

TEST(SdataHandlers, AdaptationFlagsReachTheStore) {
  {
    SCOPED_TRACE("save without archive");
    SdataWorld world;
    // With no archive to write, the store's code is the whole result, so this 5 must come back in
    // the reply.
    world.store.save_rc = 5;
    Request save = Save("", sdata::kFlagSaveAdaptation, {0x30002, 0x30001});
    Save_Speech_Data(save.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 5);
    EXPECT_EQ(reply->U32(tq_speech_data_msg::kSize), 0u);
    // The version field of the request serves as the document number for the store, and the tags
    // arrive there sorted.
    EXPECT_EQ(world.store.saved_document, static_cast<uint32_t>(kVersion));
    EXPECT_EQ(world.store.saved_tags, (std::vector<uint32_t>{0x30001, 0x30002}));
    EXPECT_FALSE(std::filesystem::exists(world.archives()));
  }
  {
    SCOPED_TRACE("save with archive");
    SdataWorld world;
    // Once an archive is written as well, the store's failure no longer decides: the reply is 0
    // although the store returned 5. With no utterances in the session the archive still takes 290
    // bytes.
    world.store.save_rc = 5;
    Request save = Save("s.arc", sdata::kFlagSaveAdaptation | sdata::kFlagAllTags, {});
    Save_Speech_Data(save.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 0);
    EXPECT_EQ(world.store.saves, 1);
    EXPECT_EQ(reply->U32(tq_speech_data_msg::kSize), 290u);
  }
  {
    SCOPED_TRACE("discard");
    SdataWorld world(kStateEnrollment);
    world.store.discard_rc = 7;
    world.Words(1, 2);
    // Dropping adaptation goes to the store alone. The tag pair is ignored, and the store sees
    // document -1, no tags and flags 0 instead of the request's own flags.
    Request discard = Discard(sdata::kFlagDropAdaptation, {0x10001}, {0x10002});
    Discard_Speech_Data(discard.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 7);
    EXPECT_EQ(reply->U32(tq_discard_speech_data_reply_msg::kFlags), sdata::kFlagDropAdaptation);
    EXPECT_EQ(world.store.discarded, "alice/alice01 -1 0 0");
    EXPECT_EQ(world.List(), std::vector<int>{1});  // no tag was touched
  }
  {
    SCOPED_TRACE("a user without an unsupervised script");
    SdataWorld world;
    world.store.save_rc = 1;
    Request save = Save("", sdata::kFlagSaveAdaptation, {});
    Save_Speech_Data(save.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 1);
  }
}

TEST(SdataDiscard, PairsMarkOrEraseUtterances) {
  struct Case {
    const char* label;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // Copied to tag_setter_closed: with 1 an utterance whose words are all discarded is erased,
    // with 0 it stays listed.
    int32_t writer_closed;
    // The decoding utterance. 9 is none of the four below, so no case touches a live map.
    int32_t turn;
    std::vector<int> list;
    // Spellings of the kept utterances' maps, "" for discarded words.
    std::vector<std::pair<int, std::vector<std::string>>> maps;
  };
  // Utterance 3 has six words, the others three. The pair 0x30005 to 0x60002 covers words 5 and 6
  // of utterance 3, all of 4 and 5, and words 1 and 2 of 6; with the writer closed 4 and 5 vanish,
  // otherwise they stay and 4 keeps its words unmarked. Two pairs can also finish an utterance
  // together: word 1 of 5, then words 2 and 3, leaves nothing to keep, so 5 is erased. A reversed
  // pair changes nothing and still gets 0.
  const Case cases[] = {
      {"whole utterance erased",
       {{0x40001, 0x40003}},
       1,
       9,
       {3, 5, 6},
       {{3, {"w1", "w2", "w3", "w4", "w5", "w6"}}}},
      {"whole utterance marked while recognizing",
       {{0x40001, 0x40003}},
       0,
       9,
       {3, 4, 5, 6},
       {{4, {"", "", ""}}}},
      {"across utterances",
       {{0x30005, 0x60002}},
       1,
       9,
       {3, 6},
       {{3, {"w1", "w2", "w3", "w4", "", ""}}, {6, {"", "", "w3"}}}},
      {"across utterances while recognizing",
       {{0x30005, 0x60002}},
       0,
       9,
       {3, 4, 5, 6},
       {{3, {"w1", "w2", "w3", "w4", "", ""}}, {4, {"w1", "w2", "w3"}}, {6, {"", "", "w3"}}}},
      {"last kept word marked", {{0x50001, 0x50001}, {0x50002, 0x50003}}, 1, 9, {3, 4, 6}, {}},
      {"reversed pair", {{0x60001, 0x50003}}, 1, 9, {3, 4, 5, 6}, {{5, {"w1", "w2", "w3"}}}},
      {"missing map skipped", {{0x70001, 0x70002}}, 1, 9, {3, 4, 5, 6}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SdataWorld world;
    world.Words(3, 6);
    world.Words(4, 3);
    world.Words(5, 3);
    world.Words(6, 3);
    wsi_status.tag_setter_closed = c.writer_closed;
    wsi_current.decoding_utterance = c.turn;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> ends;
    for (const auto& [s, e] : c.pairs) {
      starts.push_back(s);
      ends.push_back(e);
    }
    Request q = Discard(0, starts, ends);
    Discard_Speech_Data(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 0);
    EXPECT_EQ(world.List(), c.list);
    // An utterance goes as a unit: either all five files remain or none does, matching the list.
    for (int u : {3, 4, 5, 6}) {
      const bool kept = std::find(c.list.begin(), c.list.end(), u) != c.list.end();
      SCOPED_TRACE(u);
      for (const char* kind : {"pcm", "cep", "alt", "lbl", "tag"})
        EXPECT_EQ(std::filesystem::exists(world.file(u, kind)), kept) << kind;
    }
    for (const auto& [u, spellings] : c.maps)
      EXPECT_EQ(sdata_test::Spellings(world.file(u, "tag")), spellings) << u;
  }
}

// A pair's bounds come from the client: however wide, only the session's
// own utterances are visited, and one without a tag map is traced once for
// the whole request (it used to cost every number between the bounds an
// open and three log lines, for every pair).
TEST(SdataDiscard, WidePairsVisitOnlyTheSessionsUtterances) {
  SdataWorld world;
  world.Words(3, 3);
  world.Words(5, 3);
  world.session->Define_Utterance(4);  // listed, its tag map gone
  // Created after the setup, so the counts below cover only what the discard logs.
  fixtures::LogCapture log;
  // Each pair runs from utterance 1 to 65535, so three of them would mean 196605 visits if every
  // number were tried. The limit of 40 log lines below would catch that.
  const std::vector<uint32_t> starts(3, 0x00010001u);
  const std::vector<uint32_t> ends(3, 0xffff0001u);
  Request q = Discard(0, starts, ends);
  Discard_Speech_Data(q.get());
  SpchMsgPtr reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  // 3 and 5 are fully covered and erased, while 4 stays listed because without a map there are no
  // words to mark.
  EXPECT_EQ(world.List(), std::vector<int>{4});
  EXPECT_FALSE(std::filesystem::exists(world.file(3, "pcm")));
  EXPECT_FALSE(std::filesystem::exists(world.file(5, "pcm")));
  int missing = 0;
  for (const std::string& text : log.texts())
    if (text.find("No tag map") != std::string::npos) ++missing;
  EXPECT_EQ(missing, 1) << fixtures::Dump(log);
  EXPECT_LT(log.lines().size(), 40u) << fixtures::Dump(log);
}

// Utterance 4 is the one being decoded and its map is already open in Tag_Setter. Although all its
// words are discarded it must not be erased, and the marks are read back through that same open
// object, which shows that the handler neither closed nor replaced it.
TEST(SdataDiscard, TheLiveTagMapIsMarkedAndStaysOpen) {
  SdataWorld world;
  world.Words(4, 3);
  ASSERT_EQ(Tag_Setter.Open_For_Query(world.file(4, "tag").c_str(), 2), 0);
  wsi_status.tag_setter_closed = 0;
  wsi_current.decoding_utterance = 4;
  Request q = Discard(0, {0x40001}, {0x40003});
  Discard_Speech_Data(q.get());
  SpchMsgPtr reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  ASSERT_TRUE(Tag_Setter.IsOpen());
  for (int t = 1; t <= 3; ++t) {
    // Starts at 0, so a 1 can only have come from the query.
    int flag = 0;
    EXPECT_EQ(Tag_Setter.Query_Discard(t, &flag), 0);
    EXPECT_EQ(flag, 1) << t;
  }
  EXPECT_EQ(world.List(), std::vector<int>{4});
}

}  // namespace wsc_sdata_test

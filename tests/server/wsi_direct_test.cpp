/*
 * Calls the engine's callbacks on WSI_Dir as the decoder and the audio side would, then reads what
 * arrives at the sockets of three clients and checks it against the global state. The fixture
 * makes B the current client, while most results carry a request id of A, so a message at A's
 * socket proves it was routed by id. Playback and synchronisation replies take a longer path: they
 * are posted on the mailbox, read back and dispatched to a registered handler. The tests share the
 * globals wsi_parms, wsi_decode, wsi_current and wsi_clients, so a value that matters is set
 * before the call. Reading a socket empties it, so what a test checks is what came since the last
 * read.
 */
#include "server/wsi_direct.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "fake_handlers.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "protocol/field_readers.h"
#include "protocol/internal_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "protocol/playback_msgs.h"
#include "protocol/result_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/notify_groups.h"
#include "server/request_table.h"
#include "server/routing.h"
#include "standins/test_mic.h"

namespace {

using server_test::ClientWorld;

constexpr int kA = 0xA1;
constexpr int kB = 0xB2;
constexpr int kWatcher = 0xC3;
// The middle field is the application id in hexadecimal, so this id leads to kA and "-1~b2~3"
// leads to kB. The tests use "-1~999~3" for a client that is not connected.
constexpr char kIdOfA[] = "-1~a1~3";

// Clients A and B and a watcher; 10 ms per frame and a time base of 1000 ms,
// so frame f is client time 1000 + 10 f.
class Bridge : public ::testing::Test {
 protected:
  // B is made current last and stays so unless a test changes it. A reply that went to the current
  // client instead of the id's client would show up at peer_b_, which many tests check to be
  // empty.
  void SetUp() override {
    a_ = world_.Add(kA, &peer_a_);
    b_ = world_.Add(kB, &peer_b_);
    watcher_ = world_.Add(kWatcher, &peer_w_);
    ASSERT_GE(watcher_, 0);
    wsi_parms.client_time_base = 1000;
    world_.Current(b_);
  }
  // wsi_decode is global. Without the reset, a next_word or pending_decodes left by one test would
  // change the outcome of the next.
  void TearDown() override { wsi_decode = WsiDecodeState{}; }

  // A failed assertion here returns from this helper only, and the test goes on without its
  // registration.
  void Watch(int16_t item) {
    ASSERT_EQ(Register_Notification(kWatcher, world_.Handle(watcher_), item, 1), 0);
  }
  // The engine states the watcher saw, as (state, time) pairs.
  std::vector<std::pair<uint32_t, uint32_t>> States() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Draining takes all queued messages off the watcher's socket, and those that are not engine
    // states are dropped. A test that also wants command words must therefore read the socket
    // itself.
    for (const SpchMsgPtr& m : ClientWorld::Drain(peer_w_))
      if (m->type() == static_cast<uint32_t>(TQ_ENGINE_STATE))
        out.emplace_back(m->U32(tq_engine_state_msg::kState), m->U32(tq_engine_state_msg::kTime));
    return out;
  }

  // Handles an internal message posted on the mailbox, as the loop does.
  void Internal(int32_t type, RequestHandler handler, int (*post)(int mailbox)) {
    // post is a plain function pointer, so the lambdas passed in cannot capture anything; they get
    // the mailbox as their argument and take the rest from constants.
    ASSERT_EQ(post(world_.harness.mailbox), 0);
    SpchMsgPtr msg =
        wsi_test::Harness::Read(get_tconn_ptr(world_.harness.mailbox)->accepted_socket);
    ASSERT_TRUE(msg);
    // The handler under test is put in the request table just for this dispatch, and
    // Load_Request_Handlers loads the table again afterwards. The assertions that can return early
    // come before this line, so a failed post or read leaves the table as it was.
    Register_Request_Handler(type, handler);
    Dispatch_Workstation_Messages(msg.get(), MessageSender{});
    Load_Request_Handlers();
  }

  // The declaration order matters: installed_audio_ takes the address of audio_, so audio_ must be
  // constructed before it and destroyed after it.
  ClientWorld world_;
  server_test::FakeBridgeAudio audio_;
  server_test::InstalledBridgeAudio installed_audio_{&audio_};
  int a_ = -1;
  int b_ = -1;
  int watcher_ = -1;
  int peer_a_ = -1;
  int peer_b_ = -1;
  int peer_w_ = -1;
};

// A state repeated in a row is reported once, at the frame where it first came. A speech start
// sends two reports with the same time, the state itself and then state 0, and a text goes to the
// audio side for starts and stops but not for states 1 and 5.
TEST_F(Bridge, SpeechStatesAreReportedOnceAndSpeechStartFollowedByStateZero) {
  Watch(kNotifyEngineState);
  // Right after a recording started: boundary 1, state-1 pending 1.
  struct Step {
    int state;
    uint32_t frame;
  };
  // Traced: the first 1 is dropped, as nothing has been spoken yet; 13 at frame 5 gives 13 and 0
  // at 1000 + 50 = 1050; 13 at frame 6 and 0 at frame 7 add nothing; 14 gives 1080 and its repeat
  // is dropped; 1 at frame 10 now passes, since a stop came before it, and frame 11 is dropped; 13
  // gives the pair at 1120; 5 gives 1130.
  const Step steps[] = {{1, 1},  {13, 5}, {13, 6}, {0, 7},   {14, 8},
                        {14, 9}, {1, 10}, {1, 11}, {13, 12}, {5, 13}};
  for (const Step& s : steps) EXPECT_EQ(WSI_Dir.Speech_State(s.state, s.frame), 0);
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(States(),
            (std::vector<P>{
                {13, 1050}, {0, 1050}, {14, 1080}, {1, 1100}, {13, 1120}, {0, 1120}, {5, 1130}}));
  EXPECT_EQ(audio_.texts, (std::vector<std::string>{"SD:Speech_Start=1050", "SD:Speech_Stop=1080",
                                                    "SD:Speech_Start=1120"}));
  // "SD:Speech_Start=1050" has 20 characters, and the NUL makes 21.
  EXPECT_EQ(audio_.lengths[0], 21) << "the length includes the NUL";
  EXPECT_EQ(wsi_parms.last_speech_state, 5);
  // The closing state 5 changes the last state but not the last boundary, which is still the start
  // from frame 12.
  EXPECT_EQ(wsi_parms.last_speech_boundary, kSpeechStateStart);
  EXPECT_EQ(wsi_parms.state1_pending, 0);
}

// A start at frame f lowers the limit to f plus the recognition time-out, but never raises it.
TEST_F(Bridge, SpeechStartLowersTheRecognitionTimeLimitAndDisarmsNoInput) {
  struct Case {
    int32_t limit_before;
    int32_t limit_after;
  };
  // With the start at frame 100 and a time-out of 50 the new limit is 150. A limit of 1000 comes
  // down to 150, while 120 is already earlier and stays.
  for (const Case& c : {Case{1000, 150}, Case{120, 120}}) {
    SCOPED_TRACE(c.limit_before);
    // Both values go back to the stop state on each pass. Otherwise the second case's start would
    // count as a repeat of the first one's and be dropped before it reached the limit.
    wsi_parms.last_speech_boundary = kSpeechStateStop;
    wsi_parms.last_speech_state = kSpeechStateStop;
    wsi_parms.recognition_timeout = 50;
    wsi_parms.reco_time_limit = c.limit_before;
    wsi_parms.no_input_timeout_frame = 300;
    WSI_Dir.Speech_State(kSpeechStateStart, 100);
    EXPECT_EQ(wsi_parms.reco_time_limit, c.limit_after);
    // INT32_MAX is a frame that is not reached in practice, so once speech began the no-input
    // time-out cannot fire.
    EXPECT_EQ(wsi_parms.no_input_timeout_frame, INT32_MAX);
    wsi_parms.reco_time_limit = 1;
    WSI_Dir.Speech_State(kSpeechStateStart, 100);  // repeated: dropped
    EXPECT_EQ(wsi_parms.reco_time_limit, 1);
  }
  // The default time-out is far in the future: no overflow.
  wsi_parms.last_speech_boundary = kSpeechStateStop;
  wsi_parms.last_speech_state = kSpeechStateStop;
  // 0x20000000 + 0x70000000 is 0x90000000, more than an int32_t holds. Wrapped, it would be
  // negative and look like a very early limit; the limit has to stay at INT32_MAX instead.
  wsi_parms.recognition_timeout = 0x70000000;
  wsi_parms.reco_time_limit = INT32_MAX;
  WSI_Dir.Speech_State(kSpeechStateStart, 0x20000000);
  EXPECT_EQ(wsi_parms.reco_time_limit, INT32_MAX);
}

TEST_F(Bridge, LevelsEchoPhoneticsAndMicrophoneStateReachTheirGroups) {
  for (int16_t item : {kNotifyAudioLevel, kNotifyAudioEcho, kNotifyPhonetics, kNotifyMicState})
    Watch(item);
  const int16_t data[2] = {4, 5};
  WSI_Dir.Audio_Level(33, 25);
  WSI_Dir.Audio_Echo(2, data);
  WSI_Dir.Phonetics(2, data, data, data, data);
  WSI_Dir.Mic_State(0);
  // The watcher's messages are checked by position, which works because they arrive in the order
  // of the four calls above. The level's time follows the fixture's time base: frame 25 is 1000 +
  // 250 = 1250.
  auto got = ClientWorld::Drain(peer_w_);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_AUDIO_LEVEL));
  EXPECT_EQ(got[0]->I16(tq_audio_level_msg::kVolume), 33);
  EXPECT_EQ(got[0]->U32(tq_audio_level_msg::kTime), 1250u);
  EXPECT_EQ(got[1]->type(), static_cast<uint32_t>(TQ_AUDIO_ECHO));
  EXPECT_EQ(got[2]->type(), static_cast<uint32_t>(TQ_PHONETICS));
  EXPECT_EQ(got[3]->type(), static_cast<uint32_t>(TQ_MIC_STATE));
}

// Without a focus owner the call returns an error code and sends nothing. With one, the request
// goes to the owner even though B is the current client.
TEST_F(Bridge, MicrophoneRequestsGoToTheFocusClient) {
  EXPECT_EQ(WSI_Dir.Microphone(1), TQ_RC_NO_FOCUS_APP);
  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty());
  // The focus is an application id together with a connection handle, and the two are set as a
  // pair.
  wsi_clients.header.focus_owner = kA;
  wsi_clients.header.focus_handle = world_.Handle(a_);
  EXPECT_EQ(WSI_Dir.Microphone(1), 0);  // asked while B's request runs
  EXPECT_EQ(WSI_Dir.Microphone(0), 0);
  EXPECT_EQ(ClientWorld::Types(peer_a_),
            (std::vector<int32_t>{TQ_REQUEST_MIC_ON, TQ_REQUEST_MIC_OFF}));
  EXPECT_TRUE(ClientWorld::Types(peer_b_).empty());
}

// The decoder's playback status becomes a return code and a state by two tables, one for words and
// one for utterances and messages. They agree on 1 and 2 and part on the rest.
TEST(PlaybackStatus, StatusMapsToReturnCodeAndState) {
  struct Case {
    int status;
    PlayStatus words;
    PlayStatus other;
  };
  // For -1, words report success with state 103 while the others report code 10 with state 101.
  // For -2, words give state 102 and the others give zeros. Both 0 and the unlisted 5 fall to the
  // same default: code 70 with state 101 for words, zeros for the others.
  const Case cases[] = {
      {1, {0, 100}, {0, 100}}, {2, {0, 101}, {0, 101}}, {-1, {0, 103}, {10, 101}},
      {-2, {0, 102}, {0, 0}},  {0, {70, 101}, {0, 0}},  {5, {70, 101}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(Play_Words_Status(c.status).rc, c.words.rc);
    EXPECT_EQ(Play_Words_Status(c.status).state, c.words.state);
    EXPECT_EQ(Play_Other_Status(c.status).rc, c.other.rc);
    EXPECT_EQ(Play_Other_Status(c.status).state, c.other.state);
  }
}

// Each reply goes through its own handler and must come back with its subject: the word tag, the
// utterance number or the message name. The statuses sent are picked to differ between the two
// mappings: -2 gives 102 for words, -1 gives an error code with 101 for the utterance.
TEST_F(Bridge, PlaybackRepliesReachTheClientOfTheRequestId) {
  Internal(TQ_PLAY_WORDS_REPLY_MSG, PAP_Play_Words_Reply,
           [](int mb) { return spch_play_words_reply_msg(mb, kIdOfA, 0x00070002, -2); });
  Internal(TQ_PLAY_UTTERANCE_REPLY_MSG, PAP_Play_Utterance_Reply,
           [](int mb) { return spch_play_utterance_reply_msg(mb, kIdOfA, 7, -1); });
  Internal(TQ_PLAY_MESSAGE_REPLY_MSG, PAP_Play_Message_Reply,
           [](int mb) { return spch_play_message_reply_msg(mb, kIdOfA, "hello", 1); });
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_PLAY_WORDS_STATUS));
  EXPECT_EQ(got[0]->rc(), 0);
  EXPECT_EQ(got[0]->I32(tq_play_status_msg::kSubject), 0x00070002);
  EXPECT_EQ(got[0]->I16(tq_play_status_msg::kStatus), 102);
  EXPECT_EQ(got[1]->type(), static_cast<uint32_t>(TQ_PLAY_UTTERANCE_STATUS));
  EXPECT_EQ(got[1]->rc(), TQ_RC_BAD_AUDIO);
  EXPECT_EQ(got[1]->I32(tq_play_status_msg::kSubject), 7);
  EXPECT_EQ(got[1]->I16(tq_play_status_msg::kStatus), 101);
  EXPECT_EQ(got[2]->type(), static_cast<uint32_t>(TQ_PLAY_MESSAGE_STATUS));
  const char* name = nullptr;
  TqGetMsgName(got[2].get(), &name);
  EXPECT_STREQ(name, "hello");
  EXPECT_EQ(got[2]->I16(tq_play_status_msg::kStatus), 100);
  EXPECT_TRUE(ClientWorld::Types(peer_b_).empty());

  // A request id whose client has gone: nothing is sent.
  Internal(TQ_PLAY_WORDS_REPLY_MSG, PAP_Play_Words_Reply,
           [](int mb) { return spch_play_words_reply_msg(mb, "-1~999~3", 1, 1); });
  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty());
  EXPECT_TRUE(ClientWorld::Types(peer_b_).empty());
}

TEST_F(Bridge, PlayMessageReplyWhoseNameDoesNotReadIsDropped) {
  // Internal() is not used here, because the message has to be altered between reading it and
  // dispatching it.
  ASSERT_EQ(spch_play_message_reply_msg(world_.harness.mailbox, kIdOfA, "hello", 1), 0);
  SpchMsgPtr msg = wsi_test::Harness::Read(get_tconn_ptr(world_.harness.mailbox)->accepted_socket);
  ASSERT_TRUE(msg);
  // The name runs to the end of the message without its NUL.
  uint32_t at = msg->U32(tq_play_reply_msg::kValue);
  // kValue holds the offset of the name. It must lie past the header, or the overwriting below
  // would destroy the type and the length, and the loop reads the length on each pass.
  ASSERT_GE(at, kMsgHeaderSize);
  for (uint32_t i = at; i < msg->length(); ++i) msg->SetU8(i, 'x');
  Register_Request_Handler(TQ_PLAY_MESSAGE_REPLY_MSG, PAP_Play_Message_Reply);
  Dispatch_Workstation_Messages(msg.get(), MessageSender{});
  Load_Request_Handlers();
  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty()) << "a status went out without its name";
}

TEST_F(Bridge, EventSynchReachesTheClientOfTheRequestId) {
  Internal(TQ_EVENT_SYNCH_MSG, DC_Event_Synch,
           [](int mb) { return spch_event_synch_msg(mb, kIdOfA, 0, 44, 0x9); });
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_EVENT_SYNCH));
  EXPECT_EQ(got[0]->I32(tq_event_synch_notice::kEventId), 44);
  EXPECT_EQ(got[0]->U32(tq_event_synch_notice::kOptions), 0x9u);
}

// Event words of one utterance as the decoder hands them over: tags
// utterance << 16 | n, frames for times.
class Results : public Bridge {
 protected:
  static constexpr uint32_t kUtterance = 4;

  // The word keeps the pointers it is given, so spelling and vocab must outlive the delivery; the
  // tests pass string literals.
  _TQ_EVENT_WORD Word(uint32_t n, const char* spelling, uint32_t begin, uint32_t end,
                      const char* vocab = "cmds") {
    _TQ_EVENT_WORD w{};
    w.tag = (kUtterance << 16) | n;
    w.flags = 0x10;
    w.score = -20;
    w.begin_time = begin;
    w.end_time = end;
    w.vocab = vocab;
    w.spelling = spelling;
    w.annotation = n;
    w.pronunciation = "";
    return w;
  }

  // index holds where each phrase starts in words, plus one closing entry. {0, 3, 5} means two
  // phrases, words 0 to 2 and words 3 to 4, so the phrase count is one less than the size of
  // index. The arrays are kept in members, so the pointers handed over stay valid after the call
  // as well.
  int Deliver(int vtype, std::vector<_TQ_EVENT_WORD> words, std::vector<int32_t> index,
              uint32_t flags = 1, const char* id = kIdOfA) {
    words_ = std::move(words);
    index_ = std::move(index);
    int nphrases = index_.empty() ? 0 : static_cast<int>(index_.size()) - 1;
    // There is at least one entry even for no phrases, so the vocabulary and score pointers always
    // point at something readable.
    vocabs_.assign(static_cast<std::size_t>(nphrases > 0 ? nphrases : 1), "cmds");
    scores_.assign(vocabs_.size(), -7);
    return WSI_Dir.Recognize_Event_Reply(id, vtype, nphrases, static_cast<int>(words_.size()),
                                         flags, vocabs_.data(), scores_.data(), index_.data(),
                                         words_.data(), nullptr, nullptr);
  }

  // The command words the watcher saw: their texts.
  std::vector<std::string> CommandWords() {
    std::vector<std::string> out;
    for (const SpchMsgPtr& m : ClientWorld::Drain(peer_w_)) {
      if (m->type() != static_cast<uint32_t>(TQ_COMMAND_WORD)) continue;
      int count = 0;
      const _TQ_WORD* w = nullptr;
      TqGetFirmWords(m.get(), &count, &w);
      out.push_back(count == 1 && w->spelling ? w->spelling : "<none>");
    }
    return out;
  }

  std::vector<_TQ_EVENT_WORD> words_;
  std::vector<int32_t> index_;
  std::vector<const char*> vocabs_;
  std::vector<int32_t> scores_;
};

TEST_F(Results, OneWordGivesRecognizedWordWithClientTimes) {
  ASSERT_EQ(Deliver(kVtypeWords, {Word(1, "open", 25, 40)}, {0, 1}), 0);
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 1u);
  _SPCH_MSG* m = got[0].get();
  EXPECT_EQ(m->type(), static_cast<uint32_t>(TQ_RECOGNIZED_WORD));
  int count = 0;
  const _TQ_WORD* w = nullptr;
  ASSERT_EQ(TqGetFirmWords(m, &count, &w), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(w->spelling, "open");
  EXPECT_EQ(w->tag, (kUtterance << 16) | 1) << "the engine tag names tag-map entry 1";
  EXPECT_EQ(w->score, -20);
  EXPECT_EQ(m->I16(tq_recognized_word_msg::kAlternateCount), 0);
  // Frames 25 and 40 become client times 1000 + 250 and 1000 + 400.
  EXPECT_EQ(m->U32(tq_recognized_word_msg::kBeginTime), 1250u);
  EXPECT_EQ(m->U32(tq_recognized_word_msg::kEndTime), 1400u);
  EXPECT_TRUE(ClientWorld::Types(peer_b_).empty()) << "not the current client's";
}

// In a word result the first word is the recognized one and the words after it are its alternates,
// though index {0, 1} covers just the first. The second alternate is thus word 3 and keeps that
// tag.
TEST_F(Results, FurtherWordsBecomeAlternates) {
  Deliver(kVtypeWords, {Word(1, "open", 1, 2), Word(2, "often", 1, 2), Word(3, "oven", 1, 2)},
          {0, 1});
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 1u);
  int count = 0;
  const _TQ_WORD* alts = nullptr;
  ASSERT_EQ(TqGetAlternates(got[0].get(), &count, &alts), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(alts[0].spelling, "often");
  EXPECT_EQ(alts[1].tag, (kUtterance << 16) | 3);
}

TEST_F(Results, PhraseResultCarriesBestPhraseAndAlternates) {
  Deliver(kVtypePhrases,
          {Word(1, "call", 1, 2), Word(2, "home", 3, 4), Word(3, "now", 5, 6), Word(4, "all", 1, 2),
           Word(5, "gnome", 3, 6)},
          {0, 3, 5});
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 1u);
  _SPCH_MSG* m = got[0].get();
  EXPECT_EQ(m->type(), static_cast<uint32_t>(TQ_RECOGNIZED_PHRASE));
  int count = 0;
  const _TQ_WORD* w = nullptr;
  ASSERT_EQ(TqGetFirmWords(m, &count, &w), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(w[2].spelling, "now");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i].tag, (kUtterance << 16) | (i + 1));
  const char* vocab = nullptr;
  TqGetVocabName(m, &vocab);
  EXPECT_STREQ(vocab, "cmds");
  EXPECT_EQ(m->I16(tq_recognized_phrase_msg::kScore), -7);
  // The best phrase is not counted among the alternatives: of the two phrases one remains, "all
  // gnome", with two words.
  EXPECT_EQ(m->I32(tq_recognized_phrase_msg::kAlternatives), 1);
  EXPECT_EQ(m->I32(tq_recognized_phrase_msg::kAltWordCount), 2);
}

TEST_F(Results, TextResultSendsRecognizedTextAndEngineStateWithoutCommandWord) {
  Watch(kNotifyEngineState);
  Watch(kNotifyCommandWord);
  Deliver(kVtypeText, {Word(1, "dear", 1, 2), Word(2, "sir", 3, 4)}, {0, 2});
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_RECOGNIZED_TEXT));
  int count = 0;
  const _TQ_WORD* w = nullptr;
  TqGetFirmWords(got[0].get(), &count, &w);
  EXPECT_EQ(count, 2);
  // The watcher asked for both items, so the single engine state shows that a text result gives no
  // command word.
  EXPECT_EQ(ClientWorld::Types(peer_w_), std::vector<int32_t>{TQ_ENGINE_STATE});
}

TEST_F(Results, CommandWordTextFollowsTheResult) {
  Watch(kNotifyCommandWord);
  struct Case {
    const char* name;
    int vtype;
    std::vector<const char*> spellings;
    uint32_t flags;
    std::vector<std::string> expected;
  };
  // An empty spelling inside a phrase is skipped without leaving a second space. Without bit 0 of
  // the flags a phrase still gives a command word, but with empty text, whereas an empty first
  // spelling gives no command word at all; hence {""} in one case and {} in the other. A word
  // result gives its text with flags 0 too.
  const std::vector<Case> cases = {
      {"word", kVtypeWords, {"open", "oven"}, 0, {"open"}},
      {"phrase joined", kVtypePhrases, {"call", "", "home"}, 1, {"call home"}},
      {"phrase without bit 0", kVtypePhrases, {"call", "home"}, 0, {""}},
      {"graph phrase", kVtypeGraphPhrases, {"go", "on"}, 1, {"go on"}},
      {"first spelling empty", kVtypePhrases, {"", "home"}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<_TQ_EVENT_WORD> words;
    for (const char* s : c.spellings)
      words.push_back(Word(static_cast<uint32_t>(words.size() + 1), s, 1, 2));
    // A word result has one best word and the rest are alternates; in a phrase result all the
    // words form the best phrase.
    int best = c.vtype == kVtypeWords ? 1 : static_cast<int>(words.size());
    Deliver(c.vtype, words, {0, best}, c.flags);
    EXPECT_EQ(CommandWords(), c.expected);
    ClientWorld::Drain(peer_a_);
  }
}

TEST_F(Results, CommandWordComesWithEngineStateAndNamesTheApplication) {
  Watch(kNotifyEngineState);
  Watch(kNotifyCommandWord);
  ClientWorld::Drain(peer_w_);
  Deliver(kVtypePhrases, {Word(1, "stop", 10, 20), Word(2, "now", 20, 30)}, {0, 2});
  // The command word must come before the engine state. Its times span the whole phrase, from the
  // start of the first word at frame 10 to the end of the last at frame 30.
  auto got = ClientWorld::Drain(peer_w_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_COMMAND_WORD));
  const char* app = nullptr;
  TqGetApplication(got[0].get(), &app);
  EXPECT_STREQ(app, "app");
  EXPECT_EQ(got[0]->U32(tq_command_word_msg::kBeginTime), 1100u);
  EXPECT_EQ(got[0]->U32(tq_command_word_msg::kEndTime), 1300u);
  EXPECT_EQ(got[1]->type(), static_cast<uint32_t>(TQ_ENGINE_STATE));
  EXPECT_EQ(got[1]->U32(tq_engine_state_msg::kState), 12u);

  // An empty vocabulary name: the phrase goes out, no notification.
  Deliver(kVtypePhrases, {Word(1, "stop", 10, 20, "")}, {0, 1});
  // The empty name is the word's own; Deliver still passes "cmds" as the phrase's vocabulary. The
  // engine state is held back together with the command word.
  EXPECT_TRUE(ClientWorld::Types(peer_w_).empty());
  // A's socket was not read after the first delivery, so both phrases are still there.
  EXPECT_EQ(ClientWorld::Types(peer_a_),
            (std::vector<int32_t>{TQ_RECOGNIZED_PHRASE, TQ_RECOGNIZED_PHRASE}));
}

TEST_F(Results, EmptyBestPhraseGivesAnEmptyCommandWordInABufferThatHoldsIt) {
  Watch(kNotifyCommandWord);
  // Index {0, 0, 1} makes the best phrase run from 0 to 0, with no words, and leaves "stop" to the
  // alternative. The joined text is then empty, and its buffer still needs one byte for the NUL.
  Deliver(kVtypePhrases, {Word(1, "stop", 1, 2)}, {0, 0, 1});
  EXPECT_EQ(CommandWords(), std::vector<std::string>{""});
  EXPECT_GE(WSI_Dir.TextBufSize(), 1);
}

TEST_F(Results, ClientAskingForEventsGetsEveryVtypeAsOneEvent) {
  wsi_clients.records[a_].reply_check = 1;
  // Even type 3, which the next test shows to be refused for an ordinary client, goes out here:
  // the event is sent without choosing a message by type.
  for (int vtype : {int{kVtypeText}, int{kVtypeWords}, int{kVtypePhrases}, 3}) {
    SCOPED_TRACE(vtype);
    EXPECT_EQ(Deliver(vtype, {Word(1, "yes", 1, 2)}, {0, 1}), 0);
    EXPECT_EQ(ClientWorld::Types(peer_a_), std::vector<int32_t>{TQ_RECOGNIZED_EVENT});
  }
}

TEST_F(Results, UnknownVtypeIsLoggedAndNothingIsSent) {
  fixtures::LogCapture cap;
  EXPECT_EQ(Deliver(3, {Word(1, "yes", 1, 2)}, {0, 1}), -1);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0003W).size(), 1u);
  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty());
}

TEST_F(Results, ResultForAClientThatHasGoneIsDropped) {
  Watch(kNotifyEngineState);
  // A missing client is not an error to the decoder: the call returns 0, but neither the result
  // nor the engine state goes out.
  EXPECT_EQ(Deliver(kVtypeText, {Word(1, "yes", 1, 2)}, {0, 1}, 1, "-1~999~3"), 0);
  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty());
  EXPECT_TRUE(ClientWorld::Types(peer_b_).empty());
  EXPECT_TRUE(States().empty());
}

TEST_F(Results, DuringAnInternalMessageTheCurrentClientIsRestored) {
  // The dispatch flag is set by hand around the delivery and must be cleared again, since it lives
  // in the global client table.
  wsi_clients.header.internal_dispatch = 1;
  world_.Current(b_);
  Deliver(kVtypeWords, {Word(1, "open", 1, 2)}, {0, 1});
  wsi_clients.header.internal_dispatch = 0;
  EXPECT_EQ(ClientWorld::Types(peer_a_), std::vector<int32_t>{TQ_RECOGNIZED_WORD});
  EXPECT_EQ(wsi_current.reply_handle, world_.Handle(b_));
  EXPECT_EQ(wsi_current.application_id, kB);
}

// Work that ends inside another client's request (a flush, a halt) still
// answers its own client; the request being handled keeps its client.
TEST_F(Results, OutsideAnInternalMessageTheIdsClientIsToldAndTheServedOneStays) {
  world_.Current(b_);
  Deliver(kVtypeWords, {Word(1, "open", 1, 2)}, {0, 1});
  EXPECT_EQ(WSI_Dir.Decoding_Completed(kIdOfA, 3), 0);
  EXPECT_EQ(ClientWorld::Types(peer_a_),
            (std::vector<int32_t>{TQ_RECOGNIZED_WORD, TQ_UTTERANCE_COMPLETED}));
  EXPECT_TRUE(ClientWorld::Types(peer_b_).empty());
  EXPECT_EQ(wsi_current.reply_handle, world_.Handle(b_));
  EXPECT_EQ(wsi_current.application_id, kB);
}

// Both results are delivered with a next-word request open. The word result is noted in
// next_word_result but leaves the request standing; the phrase result closes it. The recognizer is
// checked as initialised after the second delivery, which carries flag 0x4.
TEST_F(Results, NextWordAndRecognizerFlagsFollowTheResult) {
  wsi_decode.next_word = 1;
  Deliver(kVtypeWords, {Word(1, "open", 1, 2)}, {0, 1});
  EXPECT_EQ(wsi_decode.next_word_result, 1);
  EXPECT_EQ(wsi_decode.next_word, 1) << "a word result leaves the request";
  Deliver(kVtypePhrases, {Word(1, "open", 1, 2)}, {0, 1}, 0x4);
  EXPECT_EQ(wsi_decode.next_word, 0);
  EXPECT_EQ(wsi_status.recognizer_initialised, 1);
}

TEST_F(Results, CompletionSendsTheUtteranceAndKeepsTheCountsSane) {
  // A completion with nothing pending must leave the count at 0, not -1. The busy mark is cleared
  // when no decodes remain; below, with two pending, the count drops to 1 and the mark stays.
  wsi_decode.pending_decodes = 0;
  wsi_current.decoding_busy = 1;
  EXPECT_EQ(WSI_Dir.Decoding_Completed(kIdOfA, 9), 0);
  auto got = ClientWorld::Drain(peer_a_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED));
  EXPECT_EQ(got[0]->I32(tq_utterance_completed_msg::kUttno), 9);
  EXPECT_EQ(wsi_decode.pending_decodes, 0);
  EXPECT_EQ(wsi_current.decoding_busy, 0);

  // An enrollment sentence completed is its own session's last, whatever
  // session is current meanwhile.
  Session own;
  Connection bound;
  bound.setSessionState(&own);
  wsi_clients.records[a_].connection = &bound;
  wsi_decode.pending_decodes = 2;
  wsi_current.decoding_busy = 1;
  wsi_clients.records[a_].session_kind = kKindEnrollment;
  WSI_Dir.Decoding_Completed(kIdOfA, 10);
  // The record is global and bound is local to this test, so the pointer is taken out before bound
  // is destroyed.
  wsi_clients.records[a_].connection = nullptr;
  EXPECT_EQ(wsi_decode.pending_decodes, 1);
  EXPECT_EQ(wsi_current.decoding_busy, 1);
  EXPECT_EQ(own.turn().last_completed, 10);
  // The current session belongs to neither completion's record, so its own last completed sentence
  // stays at 0.
  EXPECT_EQ(world_.session.turn().last_completed, 0);
}

// One failure has to clean up everything at once: the error message to the utterance's client, the
// microphone, the decoding counts, the open next-word request and the utterance's files. B being
// an enroller is what sets enrollment_failed.
TEST_F(Results, DecodingFailedGivesEngineError30AndTurnsTheMicrophoneOff) {
  Watch(kNotifyMicState);
  fixtures::TempDir dir;
  world_.session.setSessionPath(dir.path().c_str());
  ASSERT_TRUE(fixtures::WriteFile(dir.file("6.pcm"), "a"));
  // A holds the focus now; B's utterance failed, so B is told.
  wsi_clients.header.focus_owner = kA;
  wsi_clients.header.focus_handle = world_.Handle(a_);
  wsi_clients.records[b_].session_kind = kKindEnrollment;
  Set_Test_Mic(true);
  wsi_current.decoding_busy = 1;
  wsi_current.decoding_utterance = 6;
  wsi_decode.pending_decodes = 1;
  wsi_decode.next_word = 1;
  wsi_parms.save_all = 0;
  // The recorder hands this value back as the stop time, so finding it in mic_off_time below shows
  // that the time came from the audio stop.
  world_.recorder.stop_time = 4321;

  wsi_clients.header.internal_dispatch = 1;
  EXPECT_EQ(WSI_Dir.Decoding_Failed("-1~b2~3", 6, 99), 0);
  wsi_clients.header.internal_dispatch = 0;

  EXPECT_TRUE(ClientWorld::Types(peer_a_).empty()) << "not the focus owner";
  auto got = ClientWorld::Drain(peer_b_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), static_cast<uint32_t>(TQ_REPORT_ENGINE_ERROR));
  EXPECT_EQ(got[0]->rc(), TQ_RC_BAD_DECO);
  EXPECT_EQ(got[0]->I32(tq_engine_error_msg::kMicState), 1);
  EXPECT_EQ(got[0]->I32(tq_engine_error_msg::kSeverity), 1);
  // The microphone-off notice goes through the notification side, with
  // the stop time of the recording's audio.
  EXPECT_TRUE(world_.recorder.Called("mic state 0 1"));
  EXPECT_EQ(wsi_parms.mic_off_time, 4321u);
  EXPECT_TRUE(world_.recorder.Called("audio stop timed"));
  EXPECT_FALSE(Mic_On());
  EXPECT_EQ(wsi_current.decoding_busy, 0);
  EXPECT_EQ(wsi_decode.next_word, 0);
  EXPECT_EQ(wsi_decode.pending_decodes, 0);
  EXPECT_EQ(wsi_decode.enrollment_failed, 1);
  // A non-zero result from access means that the file is gone. It was named after utterance 6 in
  // the session's directory, and save_all was 0.
  EXPECT_NE(access(dir.file("6.pcm").c_str(), F_OK), 0) << "the failed utterance's files go";
}

TEST_F(Results, DecodingFailedKeepsTheFilesInSaveAllMode) {
  fixtures::TempDir dir;
  world_.session.setSessionPath(dir.path().c_str());
  ASSERT_TRUE(fixtures::WriteFile(dir.file("6.pcm"), "a"));
  wsi_current.decoding_utterance = 6;
  // This is the setting that differs from the test above as far as the files go: with save_all on,
  // 6.pcm outlives the failure.
  wsi_parms.save_all = 1;
  WSI_Dir.Decoding_Failed(kIdOfA, 6, 0);
  EXPECT_EQ(access(dir.file("6.pcm").c_str(), F_OK), 0);
}

}  // namespace

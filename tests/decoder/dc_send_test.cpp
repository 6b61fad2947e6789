/*
 * Checks how decoded paths become client messages: dc_send walks a path of sels, and the tests
 * inspect the messages a SendScope's outlet records and the global state left behind. A null sel
 * asks for an update, which reports progress while the path may still change; a sel asks for a
 * firm-up along its path. The second argument says accepted (1), rejected (0) or forced rejection
 * (-1). Phrase flags, delivery state, word tags and word count carry over between calls, so the
 * order of calls in a test matters; dc_send without arguments resets them except for the last
 * client.
 */
#include "decoder/dc_send.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decoder/dc_deliver_tables.h"
#include "decoder/dc_quality.h"
#include "decoder/dc_wordtag.h"
#include "decoder/deco_parms.h"
#include "decoder/iter_fixture.h"
#include "fixtures/lbg_builder.h"
#include "send_fixture.h"
#include "server/server_records.h"
#include "server/wsi_direct.h"
#include "yqgp.h"

// Result delivery over hand-built paths: which words go out, in which
// messages, with which phrase flags, and what is kept, tagged and freed.
namespace dc_send_test {

using send_fixture::kBad;
using send_fixture::kCab;
using send_fixture::kDab;
using send_fixture::kOwner;
using send_fixture::kOwnerId;
using send_fixture::Message;
using send_fixture::SendScope;

constexpr int kOther = 2;
// The request id on messages to client kOther, as kOwnerId is on those to kOwner; comparing it
// shows which client a message went to.
constexpr char kOtherId[] = "-1~2~0";
// A tag keeps the utterance above bit 15 and the running number of the firm word below it: word 2
// of utterance 3 is 196608 + 2 = 196610.
constexpr uint32_t kUtteranceTag = 3u << 16;  // SendScope's utterance 3


TEST(DcSend, ForcedRejectionSendsOneEmptyRejectedPhraseAndStopsTheClient) {
  SendScope s;
  // An active trainer and a word on the path give the later checks something to catch: a forced
  // rejection has to leave both alone.
  s.trainer.active = 1;
  sel* w = SendScope::Add(s.n.voc, s.n.root, kBad, 30);
  ASSERT_NE(w, nullptr);
  std::FILE* alt = std::tmpfile();
  ASSERT_NE(alt, nullptr);
  dc_files.altwd_file = alt;

  dc_send(nullptr, -1, 0);

  ASSERT_EQ(s.outlet.messages.size(), 1u);
  const Message& m = s.outlet.messages[0];
  EXPECT_EQ(m.request_id, kOwnerId);
  EXPECT_EQ(m.type, kVtypePhrases);
  EXPECT_EQ(m.nphrases, 1);
  EXPECT_EQ(m.nwords, 1);
  // The flags used throughout these tests: 0x10 opens a phrase, 0x20 completes it, 0x04 stops the
  // client, 0x01 means accepted and 0x02 rejected. A whole accepted phrase that stops its client
  // is therefore 0x35, the rejected one 0x36.
  EXPECT_EQ(m.flags, 0x36u);
  EXPECT_EQ(m.vocabs, std::vector<std::string>{""});
  EXPECT_EQ(m.scores, std::vector<int32_t>{0});
  // Offsets into the word list: a phrase runs from its own offset up to the next one, so a single
  // phrase of one word gives 0 and 1.
  EXPECT_EQ(m.indices, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(m.words.size(), 1u);
  const send_fixture::Word& e = m.words[0];
  // The combined value is 0 just when none of the fields has a bit set.
  EXPECT_EQ(e.tag | e.flags | e.begin | e.end | e.annotation, 0u);
  EXPECT_EQ(e.score, 0);
  EXPECT_EQ(e.vocab + e.spelling + e.pronunciation, "");
  EXPECT_EQ(m.parses, std::vector<std::optional<std::string>>{""});
  EXPECT_EQ(m.spellings, std::vector<std::optional<std::string>>{""});
  EXPECT_EQ(Clients.Running(), 0) << "the client is stopped";
  // Nothing else: no tag, no alternates, no adaptation, nothing made firm.
  EXPECT_EQ(dc_wordtags.tag, 0);
  // The write position is still at the start, so no alternates were written.
  EXPECT_EQ(std::ftell(alt), 0);
  EXPECT_TRUE(s.trainer.calls.empty());
  EXPECT_EQ(total_words, 0);
  EXPECT_NE(w->mark, sel::kFirm);
  EXPECT_EQ(dc_phrase_flags, kPhraseComplete);
  EXPECT_TRUE(s.outlet.audio_sources.empty());
}

// Two updates and a firm-up share one phrase, whose state survives between the calls in
// dc_phrase_flags. The word numbers are 2 and 3, so the sel named a is "bad" and b is "cab".
TEST(DcSend, TextMessagesContinueTheirPhraseUntilTheFirmUp) {
  SendScope s;
  // Owned by kOther, not by the owner of the scope's own vocabulary, so the messages must carry
  // the other request id.
  const int text = s.Vocab("text", DC_Vocab::kDictation, {"a", "bad", "cab"}, kOther)->Number();
  sel* a = SendScope::Add(text, s.n.root, 2, 20);
  ASSERT_NE(a, nullptr);
  dc_send(nullptr, 1, 0);
  sel* b = SendScope::Add(text, a, 3, 40);
  ASSERT_NE(b, nullptr);
  dc_send(nullptr, 1, 0);
  dc_send(b, 1, 0);

  const std::vector<Message>& got = s.outlet.messages;
  ASSERT_EQ(got.size(), 3u);
  for (const Message& m : got) {
    EXPECT_EQ(m.type, kVtypeText);
    EXPECT_EQ(m.request_id, kOtherId);
  }
  // Infirm words do not travel: the updates carry no word.
  EXPECT_EQ(got[0].nwords, 0);
  EXPECT_EQ(got[0].flags, 0x11u) << "opens the phrase";
  EXPECT_EQ(got[1].nwords, 0);
  EXPECT_EQ(got[1].flags, 0x01u) << "continues it: neither first nor last";
  // 0x20 + 0x04 + 0x01, without 0x10, because the first update has already opened the phrase.
  EXPECT_EQ(got[2].flags, 0x25u) << "the firm-up completes it and stops the client";
  EXPECT_EQ(got[2].Spellings(), (std::vector<std::string>{"bad", "cab"}));
  EXPECT_EQ(got[2].spellings[0], "bad cab");
  EXPECT_EQ(got[2].words[0].tag, kUtteranceTag | 1);
  EXPECT_EQ(got[2].words[1].tag, kUtteranceTag | 2);
  EXPECT_EQ(got[2].words[1].begin, 20u) << "the boundary of the stack before it";
  EXPECT_EQ(got[2].words[1].end, 40u);
  EXPECT_EQ(total_words, 2);
  EXPECT_EQ(dc_delivery.last_client, kOther);
}

// The end of an utterance whose firm-up finds the path firm already:
// what the phrase's client was sent decides whether a close goes out.
TEST(DcSend, CompletingThePhraseClosesAnOpenTextPhraseOnceAndAlignsIt) {
  enum class Before { kNothing, kTextUpdate, kFirmUp };
  struct Case {
    const char* name;
    Before before;
    int active;
    bool closes;
    std::vector<std::string> calls;  // the trainer's, after what came before
  };
  // A close is due when an update has left the client's text phrase open. The alignment goes with
  // the close, so it happens in the first row and not in the third, where the firm-up has
  // completed the phrase already.
  const Case cases[] = {
      {"open phrase, adapting", Before::kTextUpdate, 1, true, {"viterbi"}},
      {"open phrase, not adapting", Before::kTextUpdate, 0, true, {}},
      {"phrase completed by its firm-up", Before::kFirmUp, 1, false, {}},
      {"no phrase", Before::kNothing, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendScope s;
    s.trainer.active = c.active;
    const int text = s.Vocab("text", DC_Vocab::kDictation | DC_Vocab::kNoHalt, {"a", "bad"}, kOther)->Number();
    sel* a = SendScope::Add(text, s.n.root, 2, 20);
    ASSERT_NE(a, nullptr);
    if (c.before == Before::kTextUpdate) dc_send(nullptr, 1, 0);
    if (c.before == Before::kFirmUp) dc_send(a, 1, 0);
    // Counts taken before the later calls, so that the checks see just what those add.
    const std::size_t sent = s.outlet.messages.size();
    const std::size_t called = s.trainer.calls.size();
    // The forced firm-up at the end finds its path firm and sends nothing.
    a->mark = sel::kFirm;
    // With its last sel already firm, the call has nothing new to deliver; it neither sends a
    // message nor completes the open phrase.
    dc_send(a, 1, 0);
    ASSERT_EQ(s.outlet.messages.size(), sent);

    // The second call must change nothing, since the first has left the phrase complete.
    dc_complete_phrase();
    dc_complete_phrase();

    const std::vector<Message>& got = s.outlet.messages;
    ASSERT_EQ(got.size(), sent + (c.closes ? 1 : 0));
    if (c.closes) {
      const Message& m = got.back();
      EXPECT_EQ(m.request_id, kOtherId) << "to the client of the open phrase";
      EXPECT_EQ(m.type, kVtypeText);
      EXPECT_EQ(m.nwords, 0);
      // 0x20 alone: the close completes the phrase without opening one, judging it or stopping the
      // client.
      EXPECT_EQ(m.flags, 0x20u);
    }
    EXPECT_EQ(std::vector<std::string>(s.trainer.calls.begin() + static_cast<std::ptrdiff_t>(called),
                                       s.trainer.calls.end()),
              c.calls);
    EXPECT_NE(dc_phrase_flags & kPhraseComplete, 0);
  }
}

TEST(DcSend, CommandOrGrammarAfterAnOpenTextPhraseClosesItFirst) {
  for (int type : {DC_Vocab::kCommand, DC_Vocab::kGrammar}) {
    SCOPED_TRACE(type);
    SendScope s(400, type);
    const int text = s.Vocab("text", DC_Vocab::kDictation, {"a"}, kOther)->Number();
    // This word and the command below both start at the root, so they are rivals. The firm-up
    // follows the command, and the text word is never delivered although its phrase was opened.
    ASSERT_NE(SendScope::Add(text, s.n.root, 1, 20), nullptr);
    dc_send(nullptr, 1, 0);
    sel* c = SendScope::Add(s.n.voc, s.n.root, kCab, 30);
    ASSERT_NE(c, nullptr);
    dc_send(c, 1, 0);

    const std::vector<Message>& got = s.outlet.messages;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].request_id, kOtherId) << "to the client of the open phrase";
    EXPECT_EQ(got[1].type, kVtypeText);
    // No phrase and no word, which leaves the offset list with its end entry alone.
    EXPECT_EQ(got[1].nphrases, 0);
    EXPECT_EQ(got[1].nwords, 0);
    EXPECT_EQ(got[1].flags, 0x20u);
    EXPECT_EQ(got[1].indices, std::vector<int32_t>{0});
    EXPECT_EQ(got[2].request_id, kOwnerId);
    // The message type has the same value as the vocabulary type, so the loop variable serves for
    // both.
    EXPECT_EQ(got[2].type, type);
    // The 0x10 shows that the owner's phrase starts afresh and does not continue the text phrase
    // just closed.
    EXPECT_EQ(got[2].flags, 0x35u);
    EXPECT_EQ(got[2].Spellings(), std::vector<std::string>{"cab"});
  }
}

TEST(DcSend, CompletePhrasesStopTheClientUnlessTheVocabularyKeepsItRunning) {
  struct Case {
    int type;
    uint32_t flags;
    int running;
  };
  // kNoHalt removes 0x04 from the flags and leaves the client running; 0x35 - 0x04 = 0x31.
  const Case cases[] = {
      {DC_Vocab::kCommand, 0x35, 0},
      {DC_Vocab::kCommand | DC_Vocab::kNoHalt, 0x31, 1},
      {DC_Vocab::kGrammar, 0x35, 0},
      {DC_Vocab::kGrammar | DC_Vocab::kNoHalt, 0x31, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SendScope s(400, c.type);
      sel* w = SendScope::Add(s.n.voc, s.n.root, kDab, 30);
    ASSERT_NE(w, nullptr);
    dc_send(w, 1, 0);
    ASSERT_EQ(s.outlet.messages.size(), 1u);
    EXPECT_EQ(s.outlet.messages[0].flags, c.flags);
    EXPECT_EQ(Clients.Running(), c.running);
  }
}

TEST(DcSend, PhraseEndingByThePromptEndIsFlagged) {
  struct Case {
    int32_t prompt_end;
    bool flagged;
  };
  // The command's speech ends at frame 30.
  const Case cases[] = {{0, false}, {29, false}, {30, true}, {50, true}, {0x7fffffff, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt_end);
    SendScope s;
    sel* w = SendScope::Add(s.n.voc, s.n.root, kCab, 35);
    ASSERT_NE(w, nullptr);
    // The entry ends at 35, but its speech at 30. The message reports 30 as the end, and the
    // prompt end is compared with it too: 29 is too early, 30 is enough.
    w->start = 30;
    deco_parms.prompt_end = c.prompt_end;
    dc_send(w, 1, 0);
    ASSERT_EQ(s.outlet.messages.size(), 1u);
    EXPECT_EQ((s.outlet.messages[0].flags & 0x40u) != 0, c.flagged);
    EXPECT_EQ(s.outlet.messages[0].words[0].end, 30u);
  }
}

// The command comes first although its score of 10 is the lowest; the alternates follow by falling
// score. Words 21 down to 6, with scores 40 to 25, fill the sixteen places, and words 2 to 5 drop
// out.
TEST(DcSend, CommandCarriesItsBestSixteenAlternatesUnderItsOwnTag) {
  SendScope s;
  std::vector<std::string> words;
  for (int i = 1; i <= 25; ++i) words.push_back("w" + std::to_string(i));
  const int many = s.Vocab("many", DC_Vocab::kCommand, words)->Number();
  sel* c = SendScope::Add(many, s.n.root, 1, 30, -100);
  ASSERT_NE(c, nullptr);
  c->score = 10;
  // Twenty candidates scoring 21 .. 40 (word k scores 19 + k), and a
  // second, lower-scored entry of the best one.
  for (int k = 2; k <= 21; ++k) {
    // The likelihood falls as k grows while the score rises, so sorting by likelihood would give
    // the opposite order.
    sel* a = SendScope::Add(many, s.n.root, k, 30, -200 - k);
    ASSERT_NE(a, nullptr);
    a->score = 19 + k;
  }
  // At 39 this entry would rank right behind the first, level with word 20. Word 21 must still
  // appear once, under its better score.
  sel* twin = SendScope::Add(many, s.n.root, 21, 30, -300, 0, 5);
  ASSERT_NE(twin, nullptr);
  twin->score = 39;

  dc_send(c, 1, 0);

  ASSERT_EQ(s.outlet.messages.size(), 1u);
  const Message& m = s.outlet.messages[0];
  EXPECT_EQ(m.type, kVtypeWords);
  // The command itself plus sixteen alternates.
  ASSERT_EQ(m.nwords, 17);
  EXPECT_EQ(m.indices, (std::vector<int32_t>{0, 17}));
  std::vector<std::string> want = {"w1"};
  for (int k = 21; k >= 6; --k) want.push_back("w" + std::to_string(k));
  EXPECT_EQ(m.Spellings(), want);
  for (const send_fixture::Word& w : m.words) EXPECT_EQ(w.tag, kUtteranceTag | 1) << w.spelling;
  EXPECT_EQ(m.words[1].score, 40);
  EXPECT_EQ(m.words[1].end, 0u) << "alternates carry no times";
  EXPECT_EQ(m.words[1].vocab, "many");
  EXPECT_EQ(m.flags, 0x35u);
  EXPECT_EQ(dc_wordtags.tag, 1) << "only the command word is tagged";
  EXPECT_EQ(total_words, 1);
}

TEST(DcSend, RejectedOrWordZeroCommandGoesAloneWithoutSpelling) {
  struct Case {
    int accept;
    int word;
  };
  // The first row is a real word that is refused, the second an accepted result holding word 0.
  // Both must end up as the same rejected message.
  for (const Case& c : {Case{0, kCab}, Case{1, 0}}) {
    SCOPED_TRACE(c.accept);
    SendScope s;
    sel* w = SendScope::Add(s.n.voc, s.n.root, c.word, 30);
    ASSERT_NE(w, nullptr);
    // A rival ending at the same frame, which an accepted command would carry as an alternate.
    ASSERT_NE(SendScope::Add(s.n.voc, s.n.root, kDab, 30, -900), nullptr);
    dc_send(w, c.accept, 0);
    ASSERT_EQ(s.outlet.messages.size(), 1u);
    const Message& m = s.outlet.messages[0];
    EXPECT_EQ(m.nwords, 1);
    EXPECT_EQ(m.Spellings(), std::vector<std::string>{""});
    EXPECT_EQ(m.flags, 0x36u);
    // No spelling at all, unlike the forced rejection, which sends an empty one.
    EXPECT_EQ(m.spellings[0], std::nullopt);
    // The sel itself is changed: cab becomes word 0, so later readers of the path see no word
    // there either.
    EXPECT_EQ(w->word, 0);
  }
}

TEST(DcSend, GrammarPhraseLeavesOutItsLeadingAndTrailingSilence) {
  SendScope s;
  const int gram = s.Vocab("gram", DC_Vocab::kGrammar, {"<silence>", "bad", "cab"})->Number();
  // The path is silence to 10, bad to 20, cab to 30 and silence to 40; the message must hold just
  // the middle two.
  sel* s1 = SendScope::Add(gram, s.n.root, 1, 10, -100, sel::kSilenceWord);
  sel* g1 = SendScope::Add(gram, s1, 2, 20, -200);
  sel* g2 = SendScope::Add(gram, g1, 3, 30, -300);
  sel* s2 = SendScope::Add(gram, g2, 1, 40, -400, sel::kSilenceWord);
  ASSERT_NE(s2, nullptr);
  dc_send(s2, 1, 0);

  ASSERT_EQ(s.outlet.messages.size(), 1u);
  const Message& m = s.outlet.messages[0];
  EXPECT_EQ(m.type, kVtypePhrases);
  EXPECT_EQ(m.nwords, 2);
  EXPECT_EQ(m.indices, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(m.Spellings(), (std::vector<std::string>{"bad", "cab"}));
  EXPECT_EQ(m.spellings[0], "bad cab");
  // Every firm word is tagged, silence too.
  EXPECT_EQ(m.words[0].tag, kUtteranceTag | 2);
  EXPECT_EQ(m.words[1].tag, kUtteranceTag | 3);
  // The first word sent begins where the dropped silence ends, not at the start of the phrase.
  EXPECT_EQ(m.words[0].begin, 10u);
  EXPECT_EQ(dc_wordtags.tag, 4);
  EXPECT_EQ(m.flags, 0x35u);
}

TEST(DcSend, AllSilenceGrammarPhraseSendsNothing) {
  SendScope s;
  const int gram = s.Vocab("gram", DC_Vocab::kGrammar, {"<silence>", "bad"})->Number();
  sel* s1 = SendScope::Add(gram, s.n.root, 1, 10, -100, sel::kSilenceWord);
  // Two silences in a row: trimming from both ends leaves no word, and hence no message to send.
  sel* s2 = SendScope::Add(gram, s1, 1, 40, -400, sel::kSilenceWord);
  ASSERT_NE(s2, nullptr);
  dc_send(s2, 1, 0);
  EXPECT_TRUE(s.outlet.messages.empty());
  EXPECT_EQ(s2->mark, sel::kFirm) << "the silence is firm all the same";
}

TEST(DcSend, GrammarPhraseBelowTheRejectionThresholdIsRejectedWithoutParse) {
  lbg::LbgBuilder b;
  // A grammar that accepts just "bad cab", so the path below has a parse. The check for an empty
  // one keeps the later comparison from passing without proof.
  b.Rule("G", {{lbg::W("bad"), lbg::W("cab")}});
  const std::string image = b.Image();
  const std::string expected = send_fixture::ParseOf(image, {"bad", "cab"});
  ASSERT_FALSE(expected.empty());
  struct Case {
    int rejection_type;
    int32_t threshold;
    uint32_t flags;
  };
  // With type 0 even the highest threshold is ignored. With type 1 the highest rejects the phrase
  // and the lowest lets it through.
  const Case cases[] = {{0, 32767, 0x35}, {1, 32767, 0x36}, {1, -32768, 0x35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rejection_type);
    SCOPED_TRACE(c.threshold);
    SendScope s;
    auto* v = new send_fixture::ParsedVocab("gram", DC_Vocab::kGrammar, {"bad", "cab"}, image);
    ASSERT_GE(Vocab_List.Add(v, kOwner), 0);
    s.n.stack.settings.rejection_type = c.rejection_type;
    deco_parms.rejection_threshold = c.threshold;
    sel* g1 = SendScope::Add(v->Number(), s.n.root, 1, 20, -200);
    sel* g2 = SendScope::Add(v->Number(), g1, 2, 30, -300);
    ASSERT_NE(g2, nullptr);
    dc_send(g2, 1, 0);
    ASSERT_EQ(s.outlet.messages.size(), 1u);
    const Message& m = s.outlet.messages[0];
    EXPECT_EQ(m.flags, c.flags);
    if ((c.flags & kPhraseAccepted) != 0)
      EXPECT_EQ(m.parses[0], expected);
    else
      EXPECT_EQ(m.parses[0], std::nullopt);
  }
}

TEST(DcSend, HideModeOneSendsNothingWithoutAFirmWord) {
  SendScope s;
  s.n.stack.settings.hide_infirm_words = 1;
  const int text = s.Vocab("text", DC_Vocab::kDictation, {"a"})->Number();
  ASSERT_NE(SendScope::Add(text, s.n.root, 1, 20), nullptr);
  // These two values would let the update out in mode 0, as the next test shows, so here it is the
  // mode that holds it back.
  deco_parms.infirm_update = 1;
  s.n.stack.env.frames = 400;
  dc_send(nullptr, 1, 0);
  EXPECT_TRUE(s.outlet.messages.empty());
}

TEST(DcSend, InfirmOnlyUpdateInModeZeroWaitsForTheCatchUpAndAHundredFiftyFrames) {
  struct Case {
    uint8_t infirm_update;
    int frames;  // since the previous message, at frame 0
    bool sent;
  };
  // Both conditions are needed: 400 frames without the catch-up flag send nothing, nor does the
  // flag at 149 frames. Sending clears the flag and stores the frame, so the wait starts again.
  const Case cases[] = {{0, 400, false}, {1, 149, false}, {1, 150, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    SendScope s;
    s.n.stack.settings.hide_infirm_words = 0;
    const int text = s.Vocab("text", DC_Vocab::kDictation, {"a"})->Number();
    ASSERT_NE(SendScope::Add(text, s.n.root, 1, 20), nullptr);
    deco_parms.infirm_update = c.infirm_update;
    s.n.stack.env.frames = c.frames;
    dc_send(nullptr, 1, 0);
    EXPECT_EQ(s.outlet.messages.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(deco_parms.infirm_update, 0);
      EXPECT_EQ(dc_delivery.msg_time, c.frames);
    }
  }
}

// The update contains firm words, so the waiting rule for purely infirm updates does not hold it
// back. The infirm words shown affect last_time but are not in the message.
TEST(DcSend, ModeZeroShowsInfirmWordsUpToTheFirstEndingAtThePreviousEnd) {
  struct Case {
    int32_t last_time;   // end of the last word shown before
    int32_t shown_end;   // end of the last word shown now
  };
  // Firm a(10) b(20); infirm c(30) d(40) e(50).
  const Case cases[] = {{0, 20}, {35, 40}, {40, 40}, {60, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_time);
    SendScope s;
    s.n.stack.settings.hide_infirm_words = 0;
    const int text = s.Vocab("text", DC_Vocab::kDictation | DC_Vocab::kNoHalt, {"a", "b", "c", "d", "e", "x"})
                         ->Number();
    sel* a = SendScope::Add(text, s.n.root, 1, 10, -100);
    sel* b = SendScope::Add(text, a, 2, 20, -200);
    sel* cc = SendScope::Add(text, b, 3, 30, -300);
    sel* d = SendScope::Add(text, cc, 4, 40, -400);
    sel* e = SendScope::Add(text, d, 5, 50, -500);
    // Both live paths share a and b and part after that, so b is the last word that can become
    // firm.
    ASSERT_NE(SendScope::Add(text, b, 6, 45, -900), nullptr) << "a live path that leaves the best one after b";
    ASSERT_NE(e, nullptr);
    dc_delivery.last_time = c.last_time;
    dc_send(nullptr, 1, 0);
    ASSERT_EQ(s.outlet.messages.size(), 1u);
    const Message& m = s.outlet.messages[0];
    EXPECT_EQ(m.Spellings(), (std::vector<std::string>{"a", "b"})) << "only firm words travel";
    EXPECT_EQ(m.flags, 0x11u);
    EXPECT_EQ(dc_delivery.last_time, c.shown_end);
    EXPECT_EQ(b->mark, sel::kFirm);
  }
}

TEST(DcSend, ModeMinusOneSendsEveryUpdateButTheSameLastSelOnlyFreesLabels) {
  SendScope s;
  const int text = s.Vocab("text", DC_Vocab::kDictation, {"a"})->Number();
  sel* a = SendScope::Add(text, s.n.root, 1, 250);
  ASSERT_NE(a, nullptr);
  // The mode is not set here: the scope's default already sends updates that hold no firm word.
  dc_send(nullptr, 1, 0);
  ASSERT_EQ(s.outlet.messages.size(), 1u);
  EXPECT_EQ(dc_delivery.last_selid, a->id);
  EXPECT_NE(s.LabelStatus(150), labelBuffer::kReleased);

  // The sel is the same as last time, so no message goes out, but the labels before frame 250 -
  // 100 = 150 are released.
  deco_parms.base_stack = a->stk;
  dc_send(nullptr, 1, 0);
  EXPECT_EQ(s.outlet.messages.size(), 1u) << "nothing new to show";
  EXPECT_EQ(s.LabelStatus(149), labelBuffer::kReleased);
  EXPECT_NE(s.LabelStatus(150), labelBuffer::kReleased);
}

// Thirty words are still kept whole; the thirty-first makes dc_send cut the path from its root.
TEST(DcSend, PathIsBeheadedOnlyBehindMoreThanThirtyWords) {
  for (int words : {30, 31}) {
    SCOPED_TRACE(words);
    SendScope s;
    std::vector<std::string> spellings;
    for (int i = 1; i <= words; ++i) spellings.push_back("w" + std::to_string(i));
    const int text = s.Vocab("text", DC_Vocab::kDictation | DC_Vocab::kNoHalt, spellings)->Number();
    std::vector<int> numbers;
    for (int i = 1; i <= words; ++i) numbers.push_back(i);
    sel* last = SendScope::Chain(text, s.n.root, numbers, 10);
    ASSERT_NE(last, nullptr);
    // Walks back to the word right after the root. This must happen before the delivery, which may
    // cut the link being followed.
    sel* first = last;
    while (first->from != s.n.root) first = first->from;
    // Cutting the first word off takes one extension from the root, hence the comparison with the
    // earlier count.
    const int16_t root_extensions = s.n.root->xtns;
    dc_send(last, 1, 0);
    const bool beheaded = words > 30;
    EXPECT_EQ(first->from == nullptr, beheaded);
    EXPECT_EQ(s.n.root->mark == sel::kFirm, !beheaded);
    EXPECT_EQ(s.n.root->xtns, root_extensions - (beheaded ? 1 : 0));
    EXPECT_EQ(last->mark, sel::kFirm);
    // Cutting the path loses no words from the count.
    EXPECT_EQ(total_words, words);
  }
}

TEST(DcSend, ImmediateFirmUpEndsWithTheFirstAcceptedFirmWords) {
  struct Case {
    int accept;
    bool firm;  // a firm-up (else an update without firm words)
    int32_t after;
  };
  // Immediate firm-up stays on after a rejected firm-up and after an update without firm words; an
  // accepted firm-up ends it.
  const Case cases[] = {{1, true, 0}, {0, true, 1}, {1, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    SCOPED_TRACE(c.firm);
    SendScope s;
    QuickFirmup = 1;
    sel* w = SendScope::Add(s.n.voc, s.n.root, kCab, 30);
    ASSERT_NE(w, nullptr);
    dc_send(c.firm ? w : nullptr, c.accept, 0);
    EXPECT_EQ(QuickFirmup, c.after);
  }
}

// One firm-up covers two phrases. The part up to the boundary is delivered by its own vocabulary's
// rules: a dictated phrase goes out with its word, while a command whose last entry is no spoken
// word sends nothing.
TEST(DcSend, PhraseEndInsideTheFirmPartSplitsTheFirmUp) {
  struct Case {
    int first_type;
    std::vector<std::string> first_words;  // empty: not sent
  };
  const Case cases[] = {{DC_Vocab::kDictation | DC_Vocab::kNoHalt, {"a"}}, {DC_Vocab::kCommand, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_type);
    SendScope s;
    const int first = s.Vocab("first", c.first_type, {"a"}, kOther)->Number();
    sel* t1 = SendScope::Add(first, s.n.root, 1, 20);
    ASSERT_NE(t1, nullptr);
    // The phrase ends on an entry that is no spoken word.
    sel* end = SendScope::Add(first, t1, 0, 21, -200, kNotSpoken);
    ASSERT_NE(end, nullptr);
    // The boundary bit is what divides the path; the command after it starts a phrase of its own.
    end->silflag |= sel::kPhraseBoundary;
    sel* c1 = SendScope::Add(s.n.voc, end, kCab, 40);
    ASSERT_NE(c1, nullptr);
    dc_send(c1, 1, 0);

    const std::vector<Message>& got = s.outlet.messages;
    ASSERT_EQ(got.size(), c.first_words.empty() ? 1u : 2u);
    if (!c.first_words.empty()) {
      EXPECT_EQ(got[0].request_id, kOtherId);
      EXPECT_EQ(got[0].type, kVtypeText);
      EXPECT_EQ(got[0].Spellings(), c.first_words);
      EXPECT_EQ(got[0].flags, 0x31u) << "complete; the text vocabulary does not stop its client";
    }
    const Message& last = got.back();
    EXPECT_EQ(last.type, kVtypeWords);
    EXPECT_EQ(last.Spellings(), std::vector<std::string>{"cab"});
    EXPECT_EQ(last.flags, 0x35u) << "a new phrase after the complete one";
  }
}

TEST(DcSend, LabelsAreFreedAHundredFramesBeforeTheDawnOrWhereTheTrainerNeedsThem) {
  struct Case {
    int16_t continuous;
    int active;
    int32_t oldest;
    int keep;
  };
  // The firm word ends at 250, its stack's likeliest boundary is 240.
  const Case cases[] = {{0, 0, 0, 140}, {1, 0, 0, 150}, {0, 1, 120, 120}, {0, 1, 200, 140}};
  // Without continuous speech the limit is the likeliest boundary, 240 - 100 = 140; with it, the
  // word's end, 250 - 100 = 150. An active trainer can move the limit back to 120, but its 200
  // cannot move it forward past 140.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    SendScope s;
    s.n.stack.settings.continuous_speech = c.continuous;
    s.trainer.active = c.active;
    s.trainer.oldest_frame = c.oldest;
    sel* w = SendScope::Add(s.n.voc, s.n.root, kCab, 250);
    ASSERT_NE(w, nullptr);
    w->stk->bndy.mlb = 240;
    dc_send(w, 1, 0);
    EXPECT_EQ(deco_parms.base_stack, w->stk);
    // The two checks meet at the limit: the frame before it is released, the frame itself is kept.
    EXPECT_EQ(s.LabelStatus(c.keep - 1), labelBuffer::kReleased);
    EXPECT_NE(s.LabelStatus(c.keep), labelBuffer::kReleased);
  }
}

TEST(DcSend, ActiveTrainerTakesFirmPhrasesAndAlignsCompleteOnes) {
  struct Case {
    int active;
    int accept;
    bool firm;
    std::vector<std::string> calls;  // "save" stands for "save <id of the last firm sel>"
  };
  // A rejected phrase is reported with "reject" before it is saved, and is aligned all the same.
  // Alignment waits for a complete phrase, so the update just saves.
  const Case cases[] = {
      {1, 1, true, {"save", "viterbi"}},
      {1, 0, true, {"reject", "save", "viterbi"}},
      {0, 1, true, {}},
      {1, 1, false, {"save"}},  // a text update: the phrase stays open
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    SCOPED_TRACE(c.firm);
    SendScope s;
    s.trainer.active = c.active;
    const int text = s.Vocab("text", DC_Vocab::kDictation, {"a"})->Number();
    sel* w = SendScope::Add(text, s.n.root, 1, 30);
    ASSERT_NE(w, nullptr);
    dc_send(c.firm ? w : nullptr, c.accept, 0);
    // In an update nothing new becomes firm, so the last firm sel is still the root, and its id
    // goes into the expected call.
    const sel* firm = c.firm ? w : s.n.root;
    std::vector<std::string> want;
    for (const std::string& call : c.calls) want.push_back(call == "save" ? "save " + std::to_string(firm->id) : call);
    EXPECT_EQ(s.trainer.calls, want);
  }
}

TEST(DcSend, SpeechStatesAndTheAudioStampFollowTheMessage) {
  for (int boundary : {kSpeechStateSilence, kSpeechStateStart}) {
    SCOPED_TRACE(boundary);
    SendScope s;
    s.n.stack.table.session.setmsecs_per_frame(10.0);
    wsi_parms.client_time_base = 1000;
    wsi_parms.last_speech_boundary = boundary;
    wsi_parms.end_of_speech_frame = 55;
    sel* w = SendScope::Add(s.n.voc, s.n.root, kCab, 30);
    ASSERT_NE(w, nullptr);
    // The speech stops at 28 although the entry ends at 30; the two values separate the stop state
    // from the audio stamp below.
    w->start = 28;
    dc_send(w, 1, 0);
    using State = std::pair<int, uint32_t>;
    // Start and stop are sent together when the client last heard of silence. When it has been
    // told of a start already, neither is sent.
    const std::vector<State> want = boundary == kSpeechStateSilence
                                        ? std::vector<State>{{kSpeechStateStart, 0}, {kSpeechStateStop, 28}}
                                        : std::vector<State>{};
    EXPECT_EQ(s.outlet.speech_states, want);
    ASSERT_EQ(s.outlet.audio_sources.size(), 1u);
    // The entry's end in client time: 1000 + 30 * 10 = 1300. The text has 18 characters, 19 with
    // the NUL.
    EXPECT_EQ(s.outlet.audio_sources[0].second, "SD:Reco_Event=1300");
    EXPECT_EQ(s.outlet.audio_sources[0].first, 19) << "the length counts the NUL";
    EXPECT_EQ(wsi_parms.end_of_speech_frame, 0x7fffffff);
  }
}

TEST(DcSend, WordOfAVocabularyThatHasGoneIsSentWithoutItsSpelling) {
  SendScope s;
  const int gone = s.Vocab("gone", DC_Vocab::kDictation | DC_Vocab::kNoHalt, {"a"})->Number();
  const int text = s.Vocab("text", DC_Vocab::kDictation | DC_Vocab::kNoHalt, {"a", "bad"})->Number();
  sel* a = SendScope::Add(gone, s.n.root, 1, 20);
  sel* b = SendScope::Add(text, a, 2, 30);
  ASSERT_NE(b, nullptr);
  // Dropped after the path was built, so the first sel still names a vocabulary number that no
  // longer leads anywhere. Its word keeps its place in the message but loses its text.
  LM.Discard_Vocab(gone);
  Vocab_List.Drop(gone);
  dc_send(b, 1, 0);
  ASSERT_EQ(s.outlet.messages.size(), 1u);
  const Message& m = s.outlet.messages[0];
  EXPECT_EQ(m.Spellings(), (std::vector<std::string>{"", "bad"}));
  EXPECT_EQ(m.words[0].vocab, "text") << "under the phrase's vocabulary";
  // The sel is set to word 0 as well, as happens to a rejected command.
  EXPECT_EQ(a->word, 0);
}

// Each value is first set to something the reset has to change, so a field left out would fail its
// check. The client 9 is the one meant to survive.
TEST(DcSend, ResetClearsTheUtteranceStateButKeepsTheLastClient) {
  SendScope s;
  iter_fixture::ScriptedFm fm;
  s.n.stack.table.session.setFM(&fm);
  fm.last_boundary = 44;
  dc_phrase_flags = 0x11;
  dc_wordtags.tag = 5;
  dc_wordtags.context_index = 2;
  total_words = 7;
  dc_delivery = {30, 12, 150, 9};
  deco_parms.infirm_update = 1;
  dc_quality_burst.back_up_deliver = 3;
  dc_send();
  EXPECT_EQ(dc_phrase_flags, kPhraseComplete);
  EXPECT_EQ(dc_wordtags.tag, 0);
  EXPECT_EQ(dc_wordtags.context_index, 0);
  EXPECT_EQ(total_words, 0);
  EXPECT_EQ(dc_delivery.last_time, 0);
  EXPECT_EQ(dc_delivery.last_selid, 0);
  EXPECT_EQ(dc_delivery.msg_time, 0);
  EXPECT_EQ(dc_delivery.last_client, 9);
  EXPECT_EQ(deco_parms.infirm_update, 0);
  EXPECT_EQ(dc_quality_burst.back_up_deliver, 0);
  EXPECT_EQ(fm.last_boundary, FM_Class::kNoBoundary);
  // The scripted object is a local declared after the scope and is destroyed first, so the session
  // must let go of its pointer here.
  s.n.stack.table.session.setFM(nullptr);
}

TEST(DcSend, StacksAreMarkedForFreeingBehindTheDawnOrFromTheNewest) {
  SendScope s;
  const int text = s.Vocab("text", DC_Vocab::kDictation, {"a"})->Number();
  sel* a = SendScope::Add(text, s.n.root, 1, 20);
  sel* b = SendScope::Add(text, a, 1, 40);
  ASSERT_NE(b, nullptr);
  // An update: the stacks behind the dawn.
  deco_parms.base_stack = b->stk;
  dc_send(nullptr, 1, 0);
  EXPECT_EQ(deco_parms.deferred_stack, a->stk);
  // A firm-up releases those before it marks the path again, then marks
  // from the newest stack; an earlier stack does not move the mark back.
  dc_send(b, 1, 0);
  EXPECT_EQ(deco_parms.deferred_stack, deco_parms.stack_head);
  // Called directly with an older stack to show that the mark stays at the newest one.
  free_sels(a->stk);
  EXPECT_EQ(deco_parms.deferred_stack, deco_parms.stack_head);
  EXPECT_EQ(a->stk->next, s.n.root->stk) << "nothing the path holds was freed";
}

}  // namespace dc_send_test

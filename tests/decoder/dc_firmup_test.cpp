/*
 * Checks what dc_firmup and its helpers do with search stacks built entry by entry, at chosen
 * frames and scores. A typical case hangs Word and Silence entries from head_, loads their ends
 * into scope_.px with Paths, runs Firm, and reads the outcome from firmup_state(), scope_.px and
 * the entries themselves. Settings, deco_parms, QuickFirmup and language models outlast a single
 * round, so a loop that builds new hypotheses first calls dc_free(nullptr), takes a new head_ and
 * sets again whatever the last round changed. Hypothesis pointers from an earlier round must not
 * be used after that.
 */
#include "decoder/dc_firmup.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "decoder/dc_search.h"
#include "decoder/dc_send.h"
#include "decoder/deco_parms.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "send_fixture.h"
#include "server/search_records.h"
#include "server/wsi_direct.h"
#include "stack_fixture.h"
#include "vocab/dc_vocab.h"

// The firm-up over hand-built stacks: which path it firms, what it adds
// after it and what px holds afterwards. The vocabularies have no language
// model (completion impossible) unless a test gives one a uniform model
// (completion 0: the grammar cannot go on). No detailed match: no silence
// pads a boundary.
namespace dc_firmup_test {

using stack_fixture::StackScope;

constexpr int kClient = 5;
// The timeouts are frame counts kept well apart, 10 < 20 < 50, so that a case can pass one of them
// and still fall short of the next.
constexpr int kCommandTimeout = 20;
constexpr int kTextTimeout = 50;
constexpr int kUnambigTimeout = 10;
constexpr uint32_t kSilence = sel::kSilenceWord;

class Firmup : public ::testing::Test {
 protected:
  // The three score thresholds start at -25600, far below the few hundred points these hypotheses
  // carry, so scores do not decide a case by accident. Tests about scores raise the thresholds
  // themselves.
  void SetUp() override {
    DecoderSettings& s = scope_.settings;
    s.dm_weight2 = 256;
    s.lm_weight2 = 256;
    s.command_advantage = 640;
    s.incomplete_text_penalty = 0;
    s.incomplete_command_penalty = -512;
    s.bad_dm_score = -25600;
    s.good_dm_score = -25600;
    s.average_dm_score = -25600;
    s.continuous_speech = 1;
    s.rejection_level = 5;
    deco_parms.command_timeout = kCommandTimeout;
    deco_parms.text_timeout = kTextTimeout;
    deco_parms.unambig_timeout = kUnambigTimeout;
    QuickFirmup = 0;
    text_ = scope_.table.Add("text", DC_Vocab::kDictation | DC_Vocab::kNoHalt, kClient,
                             {"a", "bad", "cab", "dab", "zsil"});
    cmd_ = scope_.table.Add("cmd", DC_Vocab::kCommand, kClient, {"bad", "cab", "dab"});
    sil_ = scope_.table.Add("sil", DC_Vocab::kCommand, kClient, {"zsil"});
    ASSERT_NE(text_, nullptr);
    ASSERT_NE(cmd_, nullptr);
    ASSERT_NE(sil_, nullptr);
    // The first number of each row is the word's place in its vocabulary, counted from 1: zsil is
    // fifth in text and first in sil, and in both it carries the silence flag.
    text_->SetLexemes({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5, static_cast<int32_t>(kSilence)}});
    sil_->SetLexemes({{1, 9, static_cast<int32_t>(kSilence)}});
    head_ = scope_.Start(0);
  }
  // QuickFirmup and the excluded phrases live outside the fixture, so a value left behind would
  // change the outcome of later tests.
  void TearDown() override {
    QuickFirmup = 0;
    DropExcludePhrases();
  }

  // Hypotheses as the search inserts them; lik grows by dm.
  sel* Word(sel* from, DC_Vocab* v, const char* spelling, int t, int dm = 256) {
    const int word = v->Wordnum(spelling);
    EXPECT_GT(word, 0) << spelling;
    // The word number doubles as the baseform. The same spelling therefore has different baseforms
    // where vocabularies list it at different places: cab is 3 in text but 2 in cmd.
    return StackScope::Insert(from, v->Number(), word, t, from->lik + dm, word, dm);
  }
  sel* Silence(sel* from, int t, int dm = 0, DC_Vocab* v = nullptr) {
    if (v == nullptr) v = text_;
    const int word = v->Wordnum("zsil");
    // Adding 100 keeps the baseforms of silences apart from those of words: 105 for zsil in text,
    // 101 in sil. With the default dm of 0 the silence leaves the path's score as it was.
    return StackScope::Insert(from, v->Number(), word, t, from->lik + dm, 100 + word, dm, kSilence);
  }
  // px holds the given paths, at the stack of the first.
  void Paths(const std::vector<sel*>& paths) {
    // The list must not be empty, since the stack and time are taken from its first entry. Paths
    // of one call should end at the same frame, because px has just one time for them.
    pathx& px = scope_.px;
    ASSERT_TRUE(ReservePaths(&px, static_cast<int>(paths.size()) + 1));
    px.count = 0;
    for (sel* s : paths) {
      px.paths[px.count] = s;
      px.origin[px.count] = px.count;
      ++px.count;
    }
    px.stk = paths.front()->stk;
    px.time = paths.front()->time;
    px.nopaths = 0;
    px.added = px.popend = px.pushbeg = -1;
  }
  // The result is 1 when a path was firmed, 0 when none was, and -1 when the paths were firm
  // already. With force 0 the timeouts decide; upto is the frame the search has reached, for
  // silence that has no hypothesis of its own.
  int Firm(int force, int upto = 0) { return dc_firmup(&scope_.px, force, upto); }

  // The last spoken word of the path ending at s.
  static const sel* LastSpoken(const sel* s) {
    while (s != nullptr && (s->bsf == -1 || (s->flags & (kSilence | kNotSpoken)) != 0)) s = s->from;
    // Null means the path has no spoken word. Entries with bsf -1, such as those Add_Path makes,
    // are passed over like silence, so a closed path still leads back to its word.
    return s;
  }
  // A uniform model: the vocabulary's phrases are complete, completion 0.
  static void Complete(DC_Vocab* v) { LM.Define_Vocab(v->Number(), v->Get_Id(), v->Total_Words(), v->Type(~0)); }

  StackScope scope_;
  dc_vocab_fixture::TestVocab* text_ = nullptr;
  dc_vocab_fixture::TestVocab* cmd_ = nullptr;
  dc_vocab_fixture::TestVocab* sil_ = nullptr;
  sel* head_ = nullptr;
};

TEST_F(Firmup, TextWaitsForTextTimeoutUnlessQuickFirmupAndCommandTimeout) {
  struct Case {
    int silence;
    int quick;
    bool firmed;
  };
  // 25 frames of silence exceed the command timeout of 20 but not the text timeout of 50, so they
  // firm text only with QuickFirmup set. 19 frames are too few even then, and 50 are enough
  // without it.
  const Case cases[] = {
      {kUnambigTimeout, 0, false},      {kCommandTimeout + 5, 0, false}, {kCommandTimeout + 5, 1, true},
      {kCommandTimeout - 1, 1, false},  {kTextTimeout, 0, true},         {kTextTimeout + 10, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "silence " << c.silence << " quick " << c.quick);
    dc_free(nullptr);
    head_ = scope_.Start(0);
    QuickFirmup = c.quick;
    sel* cab = Word(head_, text_, "cab", 30);
    sel* sil = Silence(cab, 30 + c.silence);
    ASSERT_NE(sil, nullptr);
    Paths({sil});
    EXPECT_EQ(Firm(0), c.firmed ? 1 : 0);
    const FirmupState& st = firmup_state();
    if (!c.firmed) {
      // A firm-up that decides nothing must leave px usable for the search to go on from.
      EXPECT_EQ(scope_.px.paths[0], sil) << "px keeps its path";
      EXPECT_EQ(scope_.px.count, 1);
      continue;
    }
    ASSERT_NE(st.bestselP, nullptr);
    EXPECT_EQ(st.accept, 1);
    EXPECT_EQ(LastSpoken(st.bestselP), cab);
    EXPECT_EQ(scope_.px.count, 1);
    EXPECT_EQ(scope_.px.paths[0], st.bestselP);
    EXPECT_EQ(scope_.px.time, st.bestselP->time);
    EXPECT_EQ(st.bestselP->silflag, 7) << "the attention word is optional";
  }
}

TEST_F(Firmup, ClosedTextGetsCompletionAndSilenceWithoutAcoustics) {
  scope_.settings.incomplete_text_penalty = -256;
  sel* cab = Word(head_, text_, "cab", 30);
  sel* sil = Silence(cab, 30 + kTextTimeout);
  Paths({sil});
  ASSERT_EQ(Firm(0), 1);
  // No language model: the completion is impossible and scores the floor.
  sel* b = firmup_state().bestselP;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags, 0xd0000000u);
  EXPECT_EQ(b->bsf, -1);
  EXPECT_EQ(b->time, sil->time);
  // Going back from bestselP come the closing silence, the completion and then the path's own last
  // silence. The additions take no frames, so the closing entry has the time and stack of sil; the
  // only cost is the penalty of 256 on the completion.
  sel* completion = b->from;
  ASSERT_NE(completion, nullptr);
  EXPECT_EQ(completion->flags, 0xc0000000u);
  EXPECT_EQ(completion->lm, -32512) << "impossible";
  EXPECT_EQ(completion->from, sil);
  EXPECT_EQ(completion->lik, sil->lik - 256) << "the floor";
  EXPECT_EQ(b->lik, completion->lik);
  EXPECT_EQ(b->stk, sil->stk);
  EXPECT_EQ(deco_parms.base_stack, b->stk);
}

TEST_F(Firmup, CommandThatCannotGoOnFirmsAfterUnambiguousTimeout) {
  struct Case {
    int gap;
    bool complete;
    bool firmed;
  };
  // A complete command needs 10 frames of silence, and 9 are one too few. Without a model the
  // command does not count as complete, so 10 frames do not firm it and it has to wait for the
  // full 20.
  const Case cases[] = {
      {kUnambigTimeout, true, true},
      {kUnambigTimeout - 1, true, false},
      {kUnambigTimeout, false, false},
      {kCommandTimeout, false, true},
  };
  scope_.settings.continuous_speech = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap << " complete " << c.complete);
    dc_free(nullptr);
    // dc_free does not take the model away, so the one defined for an earlier case is discarded
    // here; otherwise the incomplete cases would run with a complete command.
    LM.Discard_Vocab(cmd_->Number());
    if (c.complete) Complete(cmd_);
    head_ = scope_.Start(0);
    sel* cab = Word(head_, cmd_, "cab", 40);
    Paths({cab});
    // The search has reached gap frames of silence after the command.
    EXPECT_EQ(Firm(0, 40 + c.gap), c.firmed ? 1 : 0);
    if (c.firmed) {
      EXPECT_EQ(LastSpoken(firmup_state().bestselP), cab);
      // For a command ending at frame 40 and a gap of 10, the boundary must stand at 50, or the
      // search would go over the same silence again.
      EXPECT_EQ(firmup_state().bestselP->stk->bndy.mlb, 40 + c.gap) << "the search goes on after the silence";
    } else {
      EXPECT_EQ(cab->stk->bndy.mlb, 40 + c.gap) << "the boundary jumps all the same";
      EXPECT_EQ(cab->stk->bndy.silence, 1);
    }
  }
}

TEST_F(Firmup, TextWinsOnlyByTheCommandAdvantage) {
  // A complete command together with rejection type 1 is accepted without a score check, so accept
  // is 1 whichever side wins and the loop tests the choice alone. Defining the model once is
  // enough for all rounds.
  Complete(cmd_);
  scope_.settings.rejection_type = 1;
  const int advantage = scope_.settings.command_advantage;
  struct Case {
    int text_ahead;
    bool text_wins;
  };
  // The advantage is 640 and the limit belongs to the text: 639 points ahead it still loses to the
  // command, at exactly 640 it wins.
  for (const Case& c : {Case{advantage - 1, false}, Case{advantage, true}, Case{-100, false}, Case{2000, true}}) {
    SCOPED_TRACE(c.text_ahead);
    dc_free(nullptr);
    head_ = scope_.Start(0);
    sel* cmd = Word(head_, cmd_, "dab", 30, 1000);
    sel* text = Word(head_, text_, "bad", 30, 1000 + c.text_ahead);
    ASSERT_NE(cmd, nullptr);
    ASSERT_NE(text, nullptr);
    Paths({cmd, text});
    ASSERT_EQ(Firm(1), 1);
    EXPECT_EQ(LastSpoken(firmup_state().bestselP), c.text_wins ? text : cmd);
    EXPECT_EQ(firmup_state().accept, 1);
  }
}

TEST_F(Firmup, ShortPoorSilencesInARowDropTheirPath) {
  struct Case {
    std::vector<int> lengths;  // of the trailing silences
    int dm;                    // of each
    bool dropped;
  };
  // Dropping takes at least two silences in a row, fewer than 12 frames in total and a poor score.
  // 4 + 7 = 11 frames qualify, 6 + 6 = 12 do not, and a single silence of 5 frames is kept despite
  // its score.
  const Case cases[] = {
      {{4, 7}, -256, true},     // 11 frames, two silences
      {{6, 6}, -256, false},    // 12 frames
      {{4, 7}, 256, false},     // a good score
      {{3, 3, 3}, -256, true},  // three in 9 frames
      {{5}, -256, false},       // one silence
      {{0, 0}, 0, true},        // no length at all
  };
  // With the threshold at 0, a dm of -256 counts as poor and 256 as good.
  scope_.settings.bad_dm_score = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lengths.size() << " silences, dm " << c.dm);
    dc_free(nullptr);
    head_ = scope_.Start(0);
    sel* s = Word(head_, text_, "cab", 30);
    int t = 30;
    for (int length : c.lengths) {
      t += length;
      s = Silence(s, t, c.dm, sil_);
      ASSERT_NE(s, nullptr);
    }
    sel* other = Word(head_, text_, "dab", t);
    Paths({s, other});
    check_multiple_silences(&scope_.px);
    // A dropped path leaves a null in its slot while count stays 2, so code that walks px.paths
    // after this call has to expect nulls.
    EXPECT_EQ(scope_.px.paths[0] == nullptr, c.dropped);
    EXPECT_EQ(scope_.px.count, 2) << "the slot stays";
    // In xtns, -1 means the hypothesis is still open for extension and 0 that it is closed.
    EXPECT_EQ(s->xtns, c.dropped ? 0 : -1);
    EXPECT_EQ(scope_.px.paths[1], other);
  }
}

TEST_F(Firmup, ExcludedPhraseOnlyWhenNoOtherText) {
  const char* excluded[] = {"cab dab"};
  sel* cab = Word(head_, text_, "cab", 10);
  // This path is ahead by a wide margin, 256 + 2000 against 100 for bad, so only the exclusion can
  // make bad win.
  sel* cab_dab = Word(cab, text_, "dab", 30, 2000);
  sel* bad = Word(head_, text_, "bad", 30, 100);
  ASSERT_NE(cab_dab, nullptr);
  ASSERT_NE(bad, nullptr);
  SetExcludePhrases(1, excluded);
  Paths({cab_dab, bad});
  ASSERT_EQ(Firm(1), 1);
  EXPECT_EQ(LastSpoken(firmup_state().bestselP), bad);
  EXPECT_EQ(firmup_state().bestXselP, cab_dab);
  EXPECT_EQ(scope_.table.session.getExcludePhrases()->size(), 0) << "a firm-up uses them up";

  dc_free(nullptr);
  head_ = scope_.Start(0);
  cab = Word(head_, text_, "cab", 10);
  cab_dab = Word(cab, text_, "dab", 30);
  // The first firm-up emptied the list, so the phrase has to be set again for this round to test
  // anything.
  SetExcludePhrases(1, excluded);
  Paths({cab_dab});
  ASSERT_EQ(Firm(1), 1);
  EXPECT_EQ(LastSpoken(firmup_state().bestselP), cab_dab);
}

TEST(FirmupExclude, MatchesThePhraseSinceItsStartWordByWord) {
  StackScope scope;
  dc_vocab_fixture::TestVocab* text =
      scope.table.Add("text", DC_Vocab::kDictation | DC_Vocab::kNoHalt, kClient, {"bad", "cab", "dab"});
  ASSERT_NE(text, nullptr);
  sel* head = scope.Start(0);
  // Word numbers 2 and 3 are cab and dab in the list above. The scores are 0 because the match
  // looks at the words alone.
  sel* cab = StackScope::Insert(head, text->Number(), 2, 10, 0, 2);
  sel* dab = StackScope::Insert(cab, text->Number(), 3, 20, 0, 3);
  ASSERT_NE(dab, nullptr);
  struct Case {
    const char* text;
    int match;
  };
  // Extra blanks do not matter, but the whole phrase must match: its first word, its last word, a
  // longer text and an empty one all fail.
  for (const Case& c : {Case{"cab dab", 1}, Case{"  cab   dab  ", 1}, Case{"cab", 0}, Case{"cab dab bad", 0},
                        Case{"dab", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(excludeMatch(c.text, dab), c.match);
  }
  // A phrase starts after the last phrase boundary before the word.
  cab->silflag = sel::kPhraseBoundary;
  // With the boundary set on cab the phrase is dab alone, so the two answers are the reverse of
  // those in the loop.
  EXPECT_EQ(excludeMatch("dab", dab), 1);
  EXPECT_EQ(excludeMatch("cab dab", dab), 0);
}

TEST_F(Firmup, RejectionTypeAcceptsACompleteCommandWithoutScoreCheck) {
  scope_.table.session.setmsecs_per_frame(10.0);
  struct Case {
    int rejection_type;
    bool complete;
    int dm;  // per frame
    int accept;
    int quality;
  };
  // In the third case 30 per frame at 100 frames a second makes 3000, and 3000 / 256 is about
  // 11.7, reported as quality 12. The last case falls below the threshold of 0 and is refused.
  const Case cases[] = {
      {1, true, -25600, 1, 0},  // poor, but not checked
      {1, false, 256, 0, 0},    // incomplete all the same
      {0, true, 30, 1, 12},     // rate 3000/s: 30 * 100 / 256 per ms
      {0, true, -30, 0, 0},
  };
  scope_.settings.bad_dm_score = 0;
  scope_.settings.average_dm_score = -256 * 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.rejection_type << " complete " << c.complete << " dm " << c.dm);
    dc_free(nullptr);
    LM.Discard_Vocab(cmd_->Number());
    if (c.complete) Complete(cmd_);
    scope_.settings.rejection_type = c.rejection_type;
    head_ = scope_.Start(0);
    // The score is given for the whole word, so 40 frames times dm yields the per-frame value in
    // the table.
    sel* cab = Word(head_, cmd_, "cab", 40, 40 * c.dm);
    Paths({cab});
    // Firming and accepting are separate results: a refused command still returns 1 and is still
    // bestselP, with accept at 0.
    ASSERT_EQ(Firm(1), 1);
    EXPECT_EQ(LastSpoken(firmup_state().bestselP), cab);
    EXPECT_EQ(firmup_state().accept, c.accept);
    EXPECT_EQ(firmup_state().quality, c.quality);
  }
}

TEST_F(Firmup, IsolatedCommandChecksItsScoreAlone) {
  scope_.settings.continuous_speech = 0;
  scope_.settings.bad_dm_score = -2560;
  scope_.settings.good_dm_score = 0;
  struct Case {
    int dm;
    int lead_in;  // frames from the start to the boundary of the first stack
    int accept;
  };
  // Here dm is the total for the word. After a lead-in of 30 frames -2000 passes the limit of
  // -2560 and -3000 does not; after only 10 frames -2000 is refused as well. The quality of 40 is
  // 10240 / 256, and a negative score gives 0.
  const Case cases[] = {{-2000, 30, 1}, {-3000, 30, 0}, {-2000, 10, 0}, {256 * 40, 10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dm " << c.dm << " lead-in " << c.lead_in);
    dc_free(nullptr);
    head_ = scope_.Start(0);
    head_->stk->bndy.mlb = c.lead_in;
    sel* cab = Word(head_, cmd_, "cab", 60, c.dm);
    Paths({cab});
    ASSERT_EQ(Firm(1), 1);
    EXPECT_EQ(firmup_state().accept, c.accept);
    EXPECT_EQ(firmup_state().quality, c.dm > 0 ? 40 : 0);
  }
}

TEST_F(Firmup, RejectedCommandBesideATextIsDroppedAndOpenCommandsClosed) {
  // A text with too little silence for text and a command that is not
  // complete, both at frame 40; a command hypothesis still open there.
  sel* cab = Word(head_, text_, "cab", 15);
  sel* text_end = Silence(cab, 40);
  // Both paths have 25 frames of silence after their word, from 15 to 40: past the command timeout
  // of 20 but short of the 50 that text needs. So the command comes up for a decision while the
  // text has to wait.
  sel* dab = Word(head_, cmd_, "dab", 15);
  sel* cmd_end = Silence(dab, 40, 0, sil_);
  sel* open = Word(head_, cmd_, "bad", 40);
  ASSERT_NE(text_end, nullptr);
  ASSERT_NE(cmd_end, nullptr);
  ASSERT_NE(open, nullptr);
  Paths({text_end, cmd_end});
  fixtures::LogCapture log;
  scope_.levels.Set(Logfile::SRCH, 1);
  EXPECT_EQ(Firm(0), 0);
  EXPECT_TRUE(fixtures::Traced(log, "non-attn cmd")) << fixtures::Dump(log);
  EXPECT_TRUE(fixtures::Traced(log, "firmup: zap all cmds from 40 to 40")) << fixtures::Dump(log);
  // This hypothesis is not in px; it is closed because it is a command on the stack of frame 40,
  // which the sweep covers.
  EXPECT_EQ(open->xtns, 0);
  EXPECT_EQ(cmd_end->xtns, 0);
  EXPECT_EQ(text_end->xtns, -1) << "text stays open";
  EXPECT_EQ(scope_.px.paths[0], text_end);
}

TEST_F(Firmup, SilenceFlagsFromTheTrailingSilence) {
  scope_.table.session.setattn_optional(0);
  scope_.table.session.setattn_vocab(sil_->Number());
  struct Case {
    int silence;
    DC_Vocab* voc;
    int16_t flags;
    int counts;
  };
  // The flags follow the length of the silence: 9 frames set none, 10 the unambiguous flag, 20 the
  // command flag in its place, and 50 the text flag as well. Behind the attention vocabulary 10
  // frames set a flag of their own, and the path is not counted.
  const Case cases[] = {
      {kUnambigTimeout - 1, cmd_, 0, 0},
      {kUnambigTimeout, cmd_, kFirmUnambiguous, 1},
      {kUnambigTimeout, sil_, kFirmAttention, 0},
      {kCommandTimeout, cmd_, kFirmCommand, 1},
      {kTextTimeout, cmd_, kFirmCommand | kFirmText, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silence);
    dc_free(nullptr);
    head_ = scope_.Start(0);
    sel* w = Word(head_, c.voc == sil_ ? static_cast<DC_Vocab*>(cmd_) : c.voc, "cab", 10);
    // The sil vocabulary has no cab, so the word is inserted through cmd_ and then moved to the
    // attention vocabulary by changing its number.
    if (c.voc == sil_) w->voc = static_cast<int16_t>(sil_->Number());
    sel* s = Silence(w, 10 + c.silence);
    ASSERT_NE(s, nullptr);
    sel* paths[] = {s};
    EXPECT_EQ(compute_silence(1, paths, s->time), c.counts);
    EXPECT_EQ(s->silflag, c.flags);
  }
  // Behind a word firmed as text all the silence is there, but nothing is
  // left to decide.
  dc_free(nullptr);
  head_ = scope_.Start(0);
  sel* w = Word(head_, cmd_, "cab", 10);
  w->silflag = kFirmText;
  sel* s = Silence(w, 12);
  sel* paths[] = {s};
  EXPECT_EQ(compute_silence(1, paths, 12), 0);
  EXPECT_EQ(s->silflag, kFirmCommand | kFirmText);
  // The same for the word itself, by the flags just set.
  sel* alone[] = {Word(head_, cmd_, "dab", 13)};
  EXPECT_EQ(compute_silence(1, alone, INT_MAX), 0);
  EXPECT_EQ(alone[0]->silflag, kFirmCommand | kFirmText);
}

TEST_F(Firmup, HigherRankedGrammarSpellingTheSamePhraseTakesOver) {
  dc_vocab_fixture::TestVocab* high = scope_.table.Add("high", DC_Vocab::kCommand, kClient, {"bad", "cab", "dab"});
  ASSERT_NE(high, nullptr);
  cmd_->SetEnabled(1);
  high->SetEnabled(3);
  // Only the higher grammar gets a model, so the completion flags checked below must come from its
  // hypothesis and not from the one passed in.
  Complete(high);
  sel* low_cab = Word(head_, cmd_, "cab", 30, 500);
  // The same baseform, a little worse.
  sel* high_cab = StackScope::Insert(head_, high->Number(), high->Wordnum("cab"), 30, 400, low_cab->bsf, 400);
  ASSERT_NE(high_cab, nullptr);
  // Rank decides here, not score: enabled at 3 against 1, the hypothesis with 400 replaces the one
  // with 500.
  EXPECT_EQ(check_grammar_priority(low_cab), high_cab);
  EXPECT_EQ(firmup_state().bestflgs, kCmdComplete | kCmdCannotGoOn);
  // Another word is no duplicate.
  sel* high_dab = StackScope::Insert(head_, high->Number(), high->Wordnum("dab"), 31, 400, 77, 401);
  sel* low_dab = Word(head_, cmd_, "dab", 31, 500);
  ASSERT_NE(high_dab, nullptr);
  // The spelling and frame agree, but the baseforms are 3 and 77, so the hypothesis passed in
  // comes back unchanged despite its lower rank.
  EXPECT_EQ(check_grammar_priority(low_dab), low_dab);
}

TEST_F(Firmup, EveryPathFirmAlreadyGivesMinusOne) {
  Paths({head_});
  EXPECT_EQ(Firm(1), -1);
  EXPECT_EQ(scope_.px.paths[0], head_);
}

// Words firmed casually during the utterance leave the firm-up at its end
// nothing to send: a forced one still completes the open text phrase, once,
// and has the trainer align it; a firm-up by the timeouts leaves it open.
TEST_F(Firmup, ForcedFirmupOfAnAllFirmPathCompletesTheOpenTextPhrase) {
  struct Case {
    int force;
    bool open;
    bool closes;
  };
  // Either sign of force closes an open phrase, while 0 leaves it open. A phrase that is complete
  // already has nothing to close, forced or not.
  const Case cases[] = {{1, true, true}, {-1, true, true}, {0, true, false}, {1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.force);
    SCOPED_TRACE(c.open);
    send_fixture::DeliveryReset reset;
    send_fixture::RecordingOutlet outlet;
    send_fixture::RecordingTrainer trainer;
    trainer.active = 1;
    scope_.table.session.setTrainer(&trainer);
    dc_delivery.last_client = kClient;
    dc_phrase_flags = c.open ? 0 : kPhraseComplete;
    Paths({head_});
    Firm(c.force);
    // The second call shows that the closing happens once: the first one set kPhraseComplete in
    // dc_phrase_flags, so this one must send nothing more.
    Firm(c.force);
    // The trainer is local to this round, so the session must let go of it before it is destroyed,
    // and before an ASSERT below can leave the test early.
    scope_.table.session.setTrainer(nullptr);
    ASSERT_EQ(outlet.messages.size(), c.closes ? 1u : 0u);
    if (c.closes) {
      EXPECT_EQ(outlet.messages[0].type, kVtypeText);
      // The message carries no words; its only purpose is to deliver the flag that the phrase is
      // complete.
      EXPECT_EQ(outlet.messages[0].nwords, 0);
      EXPECT_EQ(outlet.messages[0].flags, static_cast<uint32_t>(kPhraseComplete));
    }
    EXPECT_EQ(trainer.calls, c.closes ? std::vector<std::string>{"viterbi"} : std::vector<std::string>{});
    EXPECT_EQ((dc_phrase_flags & kPhraseComplete) != 0, c.closes || !c.open);
  }
}

TEST_F(Firmup, NothingToForceWithoutCandidates) {
  // A word of a vocabulary that is gone is no candidate.
  sel* cab = Word(head_, text_, "cab", 30);
  // No vocabulary has the number 77, so the only path is passed over and even a forced firm-up is
  // left without a choice.
  cab->voc = 77;
  Paths({cab});
  fixtures::LogCapture log;
  scope_.levels.Set(Logfile::SRCH, 1);
  EXPECT_EQ(Firm(1), 0);
  EXPECT_TRUE(fixtures::Traced(log, "firmup: Huh? found nothing to force at 30??")) << fixtures::Dump(log);
  EXPECT_EQ(scope_.px.nofirm, 1);
}

TEST_F(Firmup, RefusedHypothesisEndsTheClosingAndTheRestIsSent) {
  // Without continuous speech a text hypothesis that spells like a command
  // entry of its stack is refused: here the completion (word 0) meets the
  // command vocabulary's word 0.
  scope_.settings.continuous_speech = 0;
  scope_.settings.incomplete_text_penalty = -256;
  sel* cab = Word(head_, text_, "cab", 30);
  sel* sil = Silence(cab, 30 + kTextTimeout);
  // The entry is placed at the time of sil, because the completion takes no frames and lands on
  // that same stack.
  StackScope::Insert(head_, cmd_->Number(), 0, sil->time, sil->lik + 5000, -1);
  Paths({sil});
  fixtures::LogCapture log;
  ASSERT_EQ(Firm(1), 1);
  EXPECT_EQ(fixtures::Count(log, KDZAE0237W), 1) << fixtures::Dump(log);
  // The refusal does not undo the firm-up: it still returns 1, and the path goes out without the
  // completion and closing silence.
  EXPECT_EQ(firmup_state().bestselP, sil) << "sent as it was";
  EXPECT_EQ(scope_.px.paths[0], sil);
  EXPECT_EQ(scope_.px.count, 1);
}

TEST_F(Firmup, AddPathLinksAHypothesisWithoutAcoustics) {
  sel* cab = Word(head_, text_, "cab", 30, 700);
  cab->silflag = 3;
  // The score of 123 is taken as it stands and not added to the 700 of cab. The new entry starts
  // and ends at frame 35 and gets a stack for that frame.
  sel* s = Add_Path(cab, 123, 35);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->from, cab);
  EXPECT_EQ(s->time, 35);
  EXPECT_EQ(s->start, 35);
  EXPECT_EQ(s->word, 0);
  EXPECT_EQ(s->voc, cab->voc);
  EXPECT_EQ(s->lik, 123);
  EXPECT_EQ(s->bsf, -1);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_EQ(s->dm, 0);
  EXPECT_EQ(s->cumdm, cab->cumdm);
  EXPECT_EQ(s->score, 99);
  EXPECT_EQ(s->noenergy, 1);
  EXPECT_NE(s->stk, nullptr);
  EXPECT_EQ(s->stk->time, 35);
  // Linking also changes the predecessor: its silence flags are cleared and xtns records the
  // extension, so cab no longer counts as open.
  EXPECT_EQ(cab->silflag, 0);
  EXPECT_EQ(cab->xtns, 1);
}

}  // namespace dc_firmup_test

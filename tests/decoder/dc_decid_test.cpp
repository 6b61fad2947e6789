/*
 * Runs dc_decid, which picks the stack of a decoder search to extend next and the open words on
 * it, over small hand-made stack lists. A typical test opens a Scope for session, settings and
 * vocabularies, links stacks and words through Search, calls Install and then dc_decid. The
 * outcome is read from the pathx, from env of the stacks and from deco_parms.base_stack. The list
 * head and the dawn stack sit in the global deco_parms, so Install has to follow the last added
 * stack. The second argument selects the envelope decision (0) or the paced one (1).
 */
#include "decoder/dc_decid.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "decoder/fake_decoder_env.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "server/search_records.h"
#include "vocab/dc_vocab_fixture.h"

namespace dc_decid_test {

constexpr int32_t kStartEnv = -(1 << 30);  // env of an envelope point before any hypothesis, less the delta

// Hand-built stacks of one utterance: the root stack at frame 0 holds the
// root and the context head (extended), as the initial stack does.
class Search {
 public:
  // Both entries get xtns 1, so neither is open. With lik 0 and boundary 0, head is the zero point
  // of the sums below: a word from head has its whole lik to spread from frame 0.
  Search() {
    root_stack = Stack(0, 0);
    root = Sel(root_stack, nullptr, 0, 1);
    head = Sel(root_stack, root, 0, 1);
    root->iter = head->iter = 0;
    root->bsf = head->bsf = -1;
  }

  // A stack linked into the list by falling time; mlb of its boundary.
  stack* Stack(int time, int mlb) {
    stack& s = stacks_.emplace_back();
    s.time = time;
    s.env = 12345;  // left by an earlier decision
    s.bndy.count = 1;
    s.bndy.lb = s.bndy.mlb = mlb;
    // The walk stops at the first stack that is not later, so the list falls in time whatever the
    // order of calls: 100, 200, 150 link as 200, 150, 100. A stack of equal time goes in front of
    // the older one.
    stack** link = &first_;
    while (*link != nullptr && (*link)->time > time) link = &(*link)->next;
    s.next = *link;
    *link = &s;
    return &s;
  }
  // An acoustic word at the end of s's list.
  sel* Sel(stack* s, sel* from, int lik, int xtns = -1, int voc = -1) {
    sel& h = sels_.emplace_back();
    h.from = from;
    h.stk = s;
    h.id = static_cast<int32_t>(sels_.size());
    h.time = s->time;
    h.word = 1;
    h.bsf = 1;
    h.iter = 1;
    h.lik = lik;
    // The default -1 marks an open word, one that may still be extended; tests pass 0 or 1 for a
    // word that dc_decid must not offer as a path.
    h.xtns = static_cast<int16_t>(xtns);
    h.voc = static_cast<int16_t>(voc);
    h.lmst = -1;
    // Words stay in order of insertion, not of score, so tests add the better word first and
    // expect the paths in that order.
    sel** link = &s->sels;
    while (*link != nullptr) link = &(*link)->next;
    *link = &h;
    return &h;
  }
  // Makes the list the decoder's, with dawn as the dawn stack.
  void Install(stack* dawn) {
    // A later stack added after this call would change first_ and stay out of the decoder's list.
    // dc_decid moves base_stack, so a second run on the same search needs Install again.
    deco_parms.stack_head = first_;
    deco_parms.base_stack = dawn;
  }

  stack* root_stack;
  sel* root;
  sel* head;

 private:
  // The list links, from and owner are raw pointers into these containers. A deque keeps its
  // elements in place on emplace_back; a growing vector would move them and leave the links
  // dangling.
  std::deque<stack> stacks_;
  std::deque<sel> sels_;
  stack* first_ = nullptr;
};

// A current session with decoder settings and an empty vocabulary table.
class Scope {
 public:
  Scope() { table.session.getProtData().RecoParms = &settings; }
  ~Scope() {
    // The destructor body runs before the members go, and settings is destroyed before table, so
    // the session would otherwise point at dead settings for a while.
    table.session.getProtData().RecoParms = nullptr;
    // dc_decid allocates these arrays as it needs room. px starts zeroed, so after a run without
    // paths this deletes null pointers, which does nothing.
    delete[] px.paths;
    delete[] px.origin;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Both deltas are in score units, 256 to 1.0: delta is the usual band below the envelope, delta0
  // the narrower one for held grammar words. backup is a number of frames and must fit 16 bits.
  void Deltas(int delta, int delta0, int backup) {
    settings.current_envelope_delta = delta;
    settings.envelope_delta0 = delta0;
    settings.extn_backup = static_cast<int16_t>(backup);
  }
  int Vocab(const char* name, int type) {
    auto* v = new dc_vocab_fixture::TestVocab(name, type);
    const int n = Vocab_List.Add(v, 0);
    // A negative index means the list refused the entry, so it is freed here; otherwise the list
    // still points at it.
    if (n < 0) delete v;
    return n;
  }
  std::vector<sel*> Paths() const { return std::vector<sel*>(px.paths, px.paths + px.count); }

  decoder_fakes::FakeDecoderEnv env;
  dc_vocab_fixture::TableScope table;
  DecoderSettings settings;
  pathx px{};
};

// Latest extension at 250, stacks at 140 and 200 with open words, 300 with
// an open word after the extended one at 250.
struct Backup {
  // The path runs head, a (140), c (250), d (300), with b (200) as a rival straight from head. The
  // word d starts from c, which makes 250 the latest extension.
  explicit Backup(Search& s) {
    s140 = s.Stack(140, 140);
    s200 = s.Stack(200, 200);
    s250 = s.Stack(250, 250);
    s300 = s.Stack(300, 300);
    a = s.Sel(s140, s.head, -1000);
    b = s.Sel(s200, s.head, -1500);
    c = s.Sel(s250, a, -2000, 1);
    d = s.Sel(s300, c, -30000);
    s.root_stack->env = 777;
    s.Install(s.root_stack);
  }
  stack *s140, *s200, *s250, *s300;
  sel *a, *b, *c, *d;
};

TEST(DecisionStep, ExtensionBackupLeavesEarlierStacksAlone) {
  Scope scope;
  scope.Deltas(10 * 256, 10 * 256, 100);
  Search s;
  Backup f(s);
  fixtures::TraceLevels levels;
  levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  dc_decid(&scope.px, 0);

  EXPECT_TRUE(fixtures::Traced(cap, "dc_decid: latest sel xtnd at 250")) << fixtures::Dump(cap);
  // The limit is 250 - 100 = 150. The earliest stack after it, 200, becomes the dawn; the next one
  // down, 140, is traced as the fence.
  EXPECT_TRUE(fixtures::Traced(cap, "dc_decid: tail at 300, dawn at 200, fence at 140")) << fixtures::Dump(cap);
  // Before the fence (150): neither enveloped nor extended.
  EXPECT_EQ(f.s140->env, 12345);
  EXPECT_EQ(s.root_stack->env, 777);
  EXPECT_EQ(deco_parms.base_stack, f.s200);
  EXPECT_EQ(f.s250->env, stack::kNothingToExtend);
  // No path runs on beyond 300, so its envelope is the lik of d, its one word, however poor.
  EXPECT_EQ(f.s300->env, -30000);
  // 200 lies on a's word to c: -1000 + (-1000 * 60 / 110), then b is better.
  EXPECT_EQ(f.s200->env, -1500);
  // The open word a scores better than b, but its stack lies before the fence. The word d is
  // within its own band too, yet its stack is later, and the earliest stack wins.
  EXPECT_EQ(scope.Paths(), std::vector<sel*>{f.b});
  EXPECT_EQ(scope.px.stk, f.s200);
  EXPECT_EQ(scope.px.time, 200);
  EXPECT_EQ(scope.px.nopaths, 0);
  EXPECT_EQ(scope.px.origin[0], 0);
  EXPECT_EQ(scope.px.added, -1);
  EXPECT_EQ(scope.px.popend, -1);
  EXPECT_EQ(scope.px.pushbeg, -1);
}

TEST(DecisionStep, EnvelopeTrace) {
  Scope scope;
  scope.Deltas(10 * 256, 10 * 256, 100);
  Search s;
  Backup f(s);
  fixtures::TraceLevels levels;
  levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  dc_decid(&scope.px, 0);
  // Stack 250 is also in reach, but its one word is already extended, so it adds no point to the
  // envelope.
  EXPECT_TRUE(fixtures::Traced(cap, "Envelope of   2 pts:    300    200")) << fixtures::Dump(cap);
  // -30000 / 256 is below -99.
  EXPECT_TRUE(fixtures::Traced(cap, "  (dawn at      200) -99.00  -5.86")) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "Extending 1 paths at 200")) << fixtures::Dump(cap);
}

TEST(DecisionStep, SpreadingInterpolatesOverEachWord) {
  // The path head -> w1 (ends 100, its boundary's likeliest frame 130) ->
  // w2 (ends 200); dead entries make the stacks between envelope points.
  for (bool completion : {false, true}) {
    SCOPED_TRACE(completion);
    Scope scope;
    // A backup of 1000 frames reaches back beyond frame 0, so no stack here falls before the fence
    // and 50 becomes the dawn.
    scope.Deltas(4 * 256, 4 * 256, 1000);
    Search s;
    stack* s50 = s.Stack(50, 50);
    // The boundary's likeliest frame is 30 after the stack's own time, so the 1000 that w2 loses
    // is spread over 130 to 200, 70 frames, and not over 100 to 200.
    stack* s100 = s.Stack(100, 130);
    stack* s120 = s.Stack(120, 120);
    stack* s130 = s.Stack(130, 130);
    stack* s150 = s.Stack(150, 150);
    stack* s180 = s.Stack(180, 180);
    stack* s200 = s.Stack(200, 200);
    // At -30000 and not open, these words neither lift an envelope nor become paths; the values
    // expected at their stacks come from w1 and w2 alone.
    for (stack* q : {s50, s120, s130, s150, s180}) s.Sel(q, s.head, -30000, 0);
    sel* w1 = s.Sel(s100, s.head, -2000, 1);
    sel* w2 = s.Sel(s200, w1, -3000, completion ? 1 : -1);
    sel* top = w2;
    if (completion) {
      // A word-0 entry without acoustics spreads as its word does.
      top = s.Sel(s200, w2, -3000);
      top->word = 0;
      top->bsf = -1;
    }
    s.Install(s.root_stack);
    dc_decid(&scope.px, 0);

    EXPECT_EQ(deco_parms.base_stack, s50);
    EXPECT_EQ(s200->env, -3000);
    EXPECT_EQ(s180->env, -2000 + (-1000 * 50) / 70);  // -2714
    // Integer division drops the fraction towards zero: -20000 / 70 = -285.7 gives -285, where
    // rounding down would give -2286 in the sum.
    EXPECT_EQ(s150->env, -2000 + (-1000 * 20) / 70);  // truncated: -2285
    EXPECT_EQ(s130->env, -2000);                      // not after the likeliest start
    EXPECT_EQ(s120->env, -2000);
    EXPECT_EQ(s100->env, stack::kNothingToExtend);
    // The word w1 is spread up to its end time 100, not to the likeliest frame 130: -2000 * 50 /
    // 100 = -1000, where 130 would give -769.
    EXPECT_EQ(s50->env, -1000);  // on w1 from the head's boundary at 0
    EXPECT_EQ(scope.Paths(), std::vector<sel*>{top});
  }
}

TEST(DecisionStep, EarliestStackWithinItsBandIsExtended) {
  struct Case {
    const char* name;
    bool later_path;  // a path through 100 from a later stack raises its envelope
    int expect_paths;
  };
  const Case cases[] = {
      {"own envelope: two within 2.0", false, 2},
      {"raised envelope: one within 2.0", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scope scope;
    // The band is 512 wide. With the stack's own envelope of -800 it ends at -1312, which takes in
    // -1200 but not -1400. Raised to -500 by the later path, it ends at -1012 and leaves just the
    // word at -800.
    scope.Deltas(2 * 256, 2 * 256, 1000);
    Search s;
    stack* s100 = s.Stack(100, 100);
    sel* p1 = s.Sel(s100, s.head, -800);
    sel* p2 = s.Sel(s100, s.head, -1200);
    s.Sel(s100, s.head, -1250, 0);  // not open
    s.Sel(s100, s.head, -1400);     // below the band
    if (c.later_path) {
      stack* s200 = s.Stack(200, 200);
      s.Sel(s200, s.head, -1000);  // env at 100: 0 + (-1000 * 100 / 200)
    }
    s.Install(s.root_stack);
    dc_decid(&scope.px, 0);
    EXPECT_EQ(scope.px.stk, s100);
    EXPECT_EQ(scope.px.nopaths, 0);
    EXPECT_EQ(s100->env, c.later_path ? -500 : -800);
    std::vector<sel*> want{p1, p2};
    want.resize(static_cast<std::size_t>(c.expect_paths));
    EXPECT_EQ(scope.Paths(), want);
  }
}

// When no open word qualifies, dc_decid sets nopaths and still hands back one entry to go on with.
// In these cases it is the word on the latest stack, even if an earlier one scores better, as -500
// at 100 does against -600 at 200.
TEST(DecisionStep, NothingWithinReachMumbles) {
  struct Case {
    const char* name;
    int kind;
  };
  const Case cases[] = {
      {"only extended words", 0},
      {"an open word with an impossible score", 1},
      {"the open word lies before the fence", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scope scope;
    scope.Deltas(2 * 256, 2 * 256, 100);
    Search s;
    stack* s100 = s.Stack(100, 100);
    stack* s200 = s.Stack(200, 200);
    sel* want = nullptr;
    if (c.kind == 0) {
      s.Sel(s100, s.head, -500, 0);
      want = s.Sel(s200, s.head, -600, 0);
    } else if (c.kind == 1) {
      // An envelope point starts at kStartEnv + 512, so its band of 512 ends exactly at kStartEnv.
      // A word 10 below that cannot raise the envelope and stays outside the band.
      want = s.Sel(s200, s.head, kStartEnv - 10);
    } else {
      // Extended at 250: the fence is 150.
      sel* a = s.Sel(s100, s.head, -500);
      sel* x = s.Sel(s.Stack(250, 250), a, -900, 1);
      want = s.Sel(s.Stack(300, 300), x, -1200, 0);
      s.Sel(s200, s.head, -700, 1);
    }
    s.Install(s.root_stack);
    fixtures::TraceLevels levels;
    levels.Set(Logfile::SRCH, 1);
    fixtures::LogCapture cap;
    dc_decid(&scope.px, 0);
    EXPECT_EQ(scope.px.nopaths, 1);
    EXPECT_EQ(scope.Paths(), std::vector<sel*>{want});
    EXPECT_EQ(scope.px.stk, want->stk);
    EXPECT_EQ(scope.px.time, want->time);
    EXPECT_TRUE(fixtures::Traced(cap, "No paths at ")) << fixtures::Dump(cap);
  }
}

TEST(DecisionStep, GrammarHeldWordsUseTheNarrowBand) {
  struct Case {
    const char* name;
    int shape;
    bool held;
  };
  // The candidate lies 3.0 below the best word: inside the envelope delta
  // (10.0), outside DC-envelope-delta0 (2.0).
  const Case cases[] = {
      {"grammar word after a phrase start", 0, true},
      {"text word after a phrase start", 1, false},
      {"grammar word, no phrase start before it", 2, false},
      {"grammar word with an owner of its own", 3, false},
      {"grammar push entered at a state", 4, true},
      {"grammar push entered at state 0", 5, false},
  };
  for (int dictation : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dictation ? " (dictation)" : ""));
      Scope scope;
      // With the best word at -200 the wide band ends at -2760 and the narrow one at -712. The
      // candidate's -968 lies between them, so its presence among the paths shows which band was
      // used.
      scope.Deltas(10 * 256, 2 * 256, 1000);
      const int text = scope.Vocab("text", DC_Vocab::kDictation);
      const int gram = scope.Vocab("gram", DC_Vocab::kGrammar);
      ASSERT_GE(text, 0);
      ASSERT_GE(gram, 0);
      deco_parms.dictation = dictation;
      Search s;
      stack* s50 = s.Stack(50, 50);
      stack* s100 = s.Stack(100, 100);
      sel* start = s.Sel(s50, s.head, -100, 1, text);
      start->silflag = c.shape == 2 ? 0 : sel::kPhraseBoundary;
      sel* best = s.Sel(s100, start, -200, -1, text);
      sel* g = nullptr;
      if (c.shape <= 3) {
        g = s.Sel(s100, start, -200 - 3 * 256, -1, c.shape == 1 ? text : gram);
        // An owner makes the word part of something already entered, so the phrase start before it
        // no longer holds it to the narrow band.
        if (c.shape == 3) g->owner = best;
      } else {
        stack* s70 = s.Stack(70, 70);
        sel* push = s.Sel(s70, start, -150, 1, gram);
        // For a word inside a push it is the state of the push that counts: above 0 it is held, at
        // 0 it gets the wide band.
        push->lmst = c.shape == 4 ? 1 : 0;
        g = s.Sel(s100, push, -200 - 3 * 256, -1, gram);
        g->owner = push;
      }
      s.Install(s.root_stack);
      dc_decid(&scope.px, 0);
      // The narrow band applies outside dictation only; with dictation on, the same six shapes
      // keep both words.
      const bool excluded = c.held && dictation == 0;
      EXPECT_EQ(scope.px.stk, s100);
      const std::vector<sel*> want = excluded ? std::vector<sel*>{best} : std::vector<sel*>{best, g};
      EXPECT_EQ(scope.Paths(), want);
    }
  }
}

TEST(DecisionStep, DictationIgnoresGrammarWordsForTheLatestExtension) {
  struct Case {
    const char* name;
    int dictation;
    int owner;  // 0 none, 1 a text word, 2 a grammar word
    bool grammar;
    int latest;
  };
  const Case cases[] = {
      {"commands, grammar word", 0, 0, true, 100},
      {"dictation, text word", 1, 0, false, 100},
      {"dictation, grammar word", 1, 0, true, 0},
      {"dictation, grammar word inside text", 1, 1, true, 100},
      {"dictation, grammar word inside grammar", 1, 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scope scope;
    scope.Deltas(2 * 256, 2 * 256, 0);
    const int text = scope.Vocab("text", DC_Vocab::kDictation);
    const int gram = scope.Vocab("gram", DC_Vocab::kGrammar);
    deco_parms.dictation = c.dictation;
    Search s;
    stack* s100 = s.Stack(100, 100);
    stack* s200 = s.Stack(200, 200);
    sel* a = s.Sel(s100, s.head, -500, 1, text);
    // The chain is g, inner, outer, and the outermost owner decides. As inner is a grammar word in
    // both owner cases, a check that stopped after one step would miss the text word around it.
    sel* outer = s.Sel(s.root_stack, s.root, -10, 1, c.owner == 2 ? gram : text);
    sel* inner = s.Sel(s.root_stack, s.root, -10, 1, gram);
    inner->owner = outer;
    // The extension at 100 is found through g, which starts there, and not through a's own xtns.
    // If g is ignored, a is the latest word left, and it starts from head at 0.
    sel* g = s.Sel(s200, a, -900, -1, c.grammar ? gram : text);
    if (c.owner != 0) g->owner = inner;
    s.Install(s.root_stack);
    fixtures::TraceLevels levels;
    levels.Set(Logfile::SRCH, 1);
    fixtures::LogCapture cap;
    dc_decid(&scope.px, 0);
    EXPECT_TRUE(fixtures::Traced(cap, "dc_decid: latest sel xtnd at " + std::to_string(c.latest)))
        << fixtures::Dump(cap);
  }
}

// A word's gain is its lik less that of the word it starts from, divided by the frames from that
// word's likeliest boundary to its own end. Stacks are taken from the latest back, and one
// replaces the best so far only with a strictly better rate.
TEST(DecisionStep, PacedTakesTheBestGainPerFrame) {
  Scope scope;
  scope.Deltas(2 * 256, 2 * 256, 0);
  Search s;
  // Words from x are measured from 60, the likeliest boundary, and not from 50: -1200 / 140 =
  // -8.57 for b, and -2400 / 240 = -10 for c.
  stack* s50 = s.Stack(50, 60);
  stack* s60 = s.Stack(60, 200);
  stack* s100 = s.Stack(100, 100);
  stack* s200 = s.Stack(200, 200);
  stack* s300 = s.Stack(300, 300);
  sel* x = s.Sel(s50, s.head, -400, 2);
  sel* w = s.Sel(s60, s.head, -500, 1);
  s.Sel(s100, s.head, -1000);          // -10 a frame
  s.Sel(s200, w, -1500);               // starts at 200: no length, passed over
  sel* b = s.Sel(s200, x, -1600);      // -1200 over 140 frames
  // At -1150 / 140 = -8.2 a frame this word would beat b if it counted.
  s.Sel(s200, x, -1550, 0);            // not open
  sel* c = s.Sel(s300, x, -2800);      // -2400 over 240 frames: -10 a frame
  s.Install(s.root_stack);
  dc_decid(&scope.px, 1);

  EXPECT_EQ(scope.Paths(), std::vector<sel*>{b});
  EXPECT_EQ(scope.px.stk, s200);
  EXPECT_EQ(scope.px.time, 200);
  EXPECT_EQ(scope.px.nopaths, 0);
  EXPECT_EQ(deco_parms.base_stack, s200);
  EXPECT_EQ(s200->env, b->lik);
  EXPECT_EQ(s300->env, c->lik);            // beaten later, keeps its value
  // The rate here is -10, worse than the -8.57 already found at 200, so env stays at its starting
  // value.
  EXPECT_EQ(s100->env, 2 * 256 + kStartEnv);  // no better than the best so far
  EXPECT_EQ(s50->env, 12345);              // before the fence (61)
}

// The twelve words lie between -100 and -111, well inside the band of 2560. The first ten fill one
// step of the arrays and the eleventh forces the second, which gives size 20.
TEST(DecisionStep, PathArraysGrowByTen) {
  Scope scope;
  scope.Deltas(10 * 256, 10 * 256, 1000);
  Search s;
  stack* s100 = s.Stack(100, 100);
  std::vector<sel*> want;
  for (int i = 0; i < 12; ++i) want.push_back(s.Sel(s100, s.head, -100 - i));
  s.Install(s.root_stack);
  dc_decid(&scope.px, 0);
  EXPECT_EQ(scope.px.size, 20);
  EXPECT_EQ(scope.Paths(), want);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(scope.px.origin[i], i);

  // Room enough: the arrays are kept.
  sel** const kept = scope.px.paths;
  // The first run has moved base_stack to the dawn, so the list is installed afresh. The count
  // then starts over: 12 again, not 24.
  s.Install(s.root_stack);
  dc_decid(&scope.px, 0);
  EXPECT_EQ(scope.px.paths, kept);
  EXPECT_EQ(scope.px.count, 12);
}

TEST(DecisionStep, EmptyListGivesNoPath) {
  Scope scope;
  dc_decid(&scope.px, 0);
  EXPECT_EQ(scope.px.count, 0);
  // nopaths is also 1 when an entry was handed back, so it does not tell whether there is one;
  // here count is 0 and stk is null.
  EXPECT_EQ(scope.px.nopaths, 1);
  EXPECT_EQ(scope.px.stk, nullptr);
}

}  // namespace dc_decid_test

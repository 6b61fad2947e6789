/*
 * Tests a word list against a grammar by depth-first search over its arcs, and finds the spans of
 * words that a grammar covers. Entering a rule or an extern grammar passes a Ctx with the calling
 * arc; when the inner grammar ends at a null state, the walk goes on at that arc's target in the
 * enclosing context. Match uses the translation list as a stack, adding entries before it follows
 * an arc and removing them when the rest fails. The shared walk counters bound the search, and a
 * LimitScope must set them before the recursion starts.
 */
#include <cstring>
#include <string>

#include "foundation/codepage.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_actions.h"
#include "grammar/grammar_bounds.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

int print_all = 0;
int print_tr = 0;
int print_num = 0;

namespace {

// The outermost level has no Ctx and records.
bool Records(const TSubFSG::Ctx* ctx) { return ctx == nullptr || ctx->record != 0; }

bool SameWord(const char* a, const char* b) {
  return a != nullptr && b != nullptr && zv_stricmp(a, b) == 0;
}

// The grammar whose sub-grammar table a state's references use.
TFSG* GrammarOf(TState* state) { return state->owner->owner; }

// A path that takes more arcs without consuming a word than there are
// states in all grammars it can reach loops; it is dropped. A search that
// has tried kMaxArcsTried arcs gives up (ambiguous null paths multiply).
constexpr long long kMaxArcsTried = 1LL << 22;
struct WalkLimit {
  int limit = 0;
  int run = 0;
  long long tried = 0;
};
WalkLimit walk;

// Every arc on a path is one more call: a path of tens of thousands of
// optional words must end in an error, not a stack overflow.
RecursionBound path_depth("grammar too deep to match: its paths nest");

// Summed in 64 bits and capped to fit an int. The result must not be 0: Match and SubStrs take a
// limit of 0 to mean that no search is running and would open scopes without end.
int ReachableStates(TFSG* grammar) {
  long long total = grammar->stateCount();
  for (int i = 0; i < grammar->subs.count(); ++i) {
    if (grammar->subs[i] != nullptr) total += grammar->subs[i]->stateCount();
  }
  total += ExternStateTotal();
  return total > 1000000000 ? 1000000000 : static_cast<int>(total);
}

// Counts one arc that consumes no word for the time of a call.
class RunStep {
 public:
  RunStep() : saved_(walk.run) { ++walk.run; }
  ~RunStep() { walk.run = saved_; }
  // With a limit of 3, the fourth arc in a row without a word is refused. tried is not restored on
  // the way back, so it covers the whole search.
  bool over() const { return walk.run > walk.limit || walk.tried > kMaxArcsTried; }
  RunStep(const RunStep&) = delete;
  RunStep& operator=(const RunStep&) = delete;

 private:
  int saved_;
};

// A consumed word starts a new run.
class RunReset {
 public:
  RunReset() : saved_(walk.run) { walk.run = 0; }
  ~RunReset() { walk.run = saved_; }
  RunReset(const RunReset&) = delete;
  RunReset& operator=(const RunReset&) = delete;

 private:
  int saved_;
};

class LimitScope {
 public:
  explicit LimitScope(TFSG* grammar) : saved_(walk) {
    // The old counters wait in saved_, so a search started inside another neither uses up nor
    // clears the outer one's bounds.
    walk = WalkLimit{ReachableStates(grammar), 0, 0};
  }
  ~LimitScope() { walk = saved_; }
  LimitScope(const LimitScope&) = delete;
  LimitScope& operator=(const LimitScope&) = delete;

 private:
  WalkLimit saved_;
};

}  // namespace

void TFSG::add(TStringList& list, Ctx* ctx, const char* text) {
  if (Records(ctx)) list.Add(text);
}

// Tests the same condition as add, so a context that recorded nothing does not remove an entry of
// another.
void TFSG::remove(TStringList& list, Ctx* ctx) {
  if (Records(ctx) && list.count() > 0) list.Delete(list.count() - 1, 1);
}

// depth is the index of the next word, and a result of 0 means no match. p is the product on the
// way down, used for printing; the result is built on the way back. With arcs of 0.5 and 0.4 the
// end returns 1, the inner call 0.4 and the outer one 0.2. The first path that succeeds wins, even
// if a later one is more probable.
double TFSG::Match(TStringList& words, TStringList* values, int depth, double p, TState* state,
                   Ctx* ctx, TStringList& translation, int* more) {
  if (walk.limit == 0) {
    // The outermost call sets the bound for its whole search.
    LimitScope limit(this);
    return Match(words, values, depth, p, state, ctx, translation, more);
  }
  RecursionBound::Level level(path_depth);
  const int n = words.count();
  if (state == nullptr) {
    if (ctx != nullptr) {
      RunStep step;
      if (step.over()) return 0.0;
      TArc* calling = ctx->arc;
      // The calling arc's annotation comes after the inner grammar's entries, and the enclosing
      // context decides whether it is recorded.
      add(translation, ctx->enclosing, calling->annotation->text.c_str());
      double r = Match(words, values, depth, p, calling->target, ctx->enclosing, translation, more);
      if (r == 0.0) remove(translation, ctx->enclosing);
      return r;
    }
    if (depth != n) return 0.0;
    if (print_all == 0) return 1.0;
    if (print_tr != 0) {
      mbstring text = DoActions(translation);
      Out("    parse %d (%.6f)  %s\n", print_num++, p, TextOr(text.c_str()));
    } else {
      Out("    parse %d (%.6f) ", print_num++, p);
      for (int i = 0; i < n; ++i) {
        Out(" %s", TextOr(words[i].c_str()));
        if (i < translation.count() && translation[i].c_str() != nullptr) {
          Out(":%s", translation[i].c_str());
        }
      }
      Out("\n");
    }
    // Reporting failure after printing makes the callers backtrack, which brings out the further
    // parses.
    return 0.0;
  }

  for (int i = 0; i < state->arcCount(); ++i) {
    if (++walk.tried > kMaxArcsTried) return 0.0;
    TArc* arc = state->arc(i);
    TWord* word = arc->word;
    const double q = p * arc->probability;
    const char* annotation = arc->annotation->text.c_str();
    double r = 0.0;
    if (word->kind == kWordReference) {
      // Ids index the table of the grammar that owns the state, which need not be this one once an
      // extern grammar was entered.
      TFSG* grammar = GrammarOf(state);
      if (word->id < 0 || word->id >= grammar->subs.count() || grammar->subs[word->id] == nullptr) {
        continue;
      }
      RunStep step;
      if (step.over()) continue;
      // inner can live in this frame because the whole rest of the match, not just the rule, runs
      // inside the call below.
      Ctx inner{arc, Records(ctx) ? 1 : 0, ctx};
      r = Match(words, values, depth, q, grammar->subs[word->id]->Initial(), &inner, translation,
                more);
    } else if (!IsEmptyWord(word) && depth == n) {
      *more = 1;
      return 0.0;
    } else if (word->kind == kWordExtern) {
      // Entries from inside an extern grammar are recorded only if the annotation contains {}.
      const bool passes = annotation != nullptr && std::strstr(annotation, "{}") != nullptr;
      TFSG* external = Extern(TextOr(word->text.c_str()), nullptr);
      if (external != nullptr) {
        RunStep step;
        if (step.over()) continue;
        Ctx inner{arc, passes && Records(ctx) ? 1 : 0, ctx};
        r = Match(words, values, depth, q, external->Initial(), &inner, translation, more);
      } else {
        const char* text = word->text.c_str();
        // With no grammar of that name, the name itself is matched: exactly against the value at
        // this position, or by SameWord against the word. A match can record two entries, hence
        // the two removals on failure.
        const bool valueMatch = values != nullptr && depth < values->count() && text != nullptr &&
                                (*values)[depth].c_str() != nullptr &&
                                std::strcmp(text, (*values)[depth].c_str()) == 0;
        if (!valueMatch && !SameWord(text, words[depth].c_str())) continue;
        if (passes) {
          add(translation, ctx, words[depth].c_str());
          add(translation, ctx, annotation);
        }
        RunReset reset;
        r = Match(words, values, depth + 1, q, arc->target, ctx, translation, more);
        if (r == 0.0 && passes) {
          remove(translation, ctx);
          remove(translation, ctx);
        }
      }
    } else if (!IsEmptyWord(word)) {
      if (!SameWord(word->text.c_str(), words[depth].c_str())) continue;
      add(translation, ctx, annotation);
      RunReset reset;
      r = Match(words, values, depth + 1, q, arc->target, ctx, translation, more);
      if (r == 0.0) remove(translation, ctx);
    } else {
      RunStep step;
      if (step.over()) continue;
      add(translation, ctx, annotation);
      r = Match(words, values, depth, q, arc->target, ctx, translation, more);
      // The match left the grammar here although later arcs remain, so longer input might be
      // accepted too.
      if (r > 0.0 && arc->target == nullptr && i + 1 < state->arcCount()) *more = 1;
      if (r == 0.0) remove(translation, ctx);
    }
    if (r > 0.0) return r * arc->probability;
  }
  return 0.0;
}

double TFSG::Match(TStringList& words, TStringList* values, mbstring& translation, int* more) {
  print_all = 0;
  TStringList list;
  LimitScope limit(this);
  double r = Match(words, values, 0, 1.0, Initial(), nullptr, list, more);
  if (r > 0.0) translation = DoActions(list);
  return r;
}

double TFSG::Match(TStringList& words, TStringList* values, TStringList& translation, int* more) {
  print_all = 0;
  LimitScope limit(this);
  return Match(words, values, 0, 1.0, Initial(), nullptr, translation, more);
}

// Printing counts as failure in the recursive Match, so the result is 0 even when parses were
// printed.
double TFSG::Match(TStringList& words, TStringList* values, int printTranslations, int* more) {
  print_all = 1;
  print_tr = printTranslations;
  print_num = 0;
  TStringList list;
  LimitScope limit(this);
  return Match(words, values, 0, 1.0, Initial(), nullptr, list, more);
}

// Goes on after a path succeeds, within the walk limits, and hands each completed one to the
// handler as an inclusive span: start 2 with position 5 reports words 2 to 4. A bad reference or
// an extern grammar that cannot be loaded is an error here, where Match skips the arc or compares
// the name as a word.
void TFSG::SubStrs(TStringList& words, SubStrsHandler* handler, int start, int position, double p,
                   TState* state, Ctx* ctx) {
  if (walk.limit == 0) {
    // The outermost call sets the bound for its whole search.
    LimitScope limit(this);
    SubStrs(words, handler, start, position, p, state, ctx);
    return;
  }
  RecursionBound::Level level(path_depth);
  const int n = words.count();
  if (state == nullptr) {
    if (ctx != nullptr) {
      RunStep step;
      if (step.over()) return;
      SubStrs(words, handler, start, position, p, ctx->arc->target, ctx->enclosing);
      return;
    }
    if (start >= position) Error("%s", "Warning: check if there is null path in fsg!\n");
    handler->add(start, position - 1, p);
    return;
  }
  for (int i = 0; i < state->arcCount(); ++i) {
    if (++walk.tried > kMaxArcsTried) return;
    TArc* arc = state->arc(i);
    TWord* word = arc->word;
    const double q = p * arc->probability;
    if (word->kind == kWordReference) {
      TFSG* grammar = GrammarOf(state);
      if (word->id < 0 || word->id >= grammar->subs.count() || grammar->subs[word->id] == nullptr) {
        Error("Can't open an intern fsg: %d!\n", word->id);
      }
      RunStep step;
      if (step.over()) continue;
      Ctx inner{arc, 0, ctx};
      SubStrs(words, handler, start, position, q, grammar->subs[word->id]->Initial(), &inner);
    } else if (word->kind == kWordExtern) {
      TFSG* external = Extern(TextOr(word->text.c_str()), nullptr);
      if (external == nullptr) Error("%s", "Can't load an extern fsg.\n");
      RunStep step;
      if (step.over()) continue;
      Ctx inner{arc, 0, ctx};
      SubStrs(words, handler, start, position, q, external->Initial(), &inner);
    } else if (!IsEmptyWord(word)) {
      // Keeps words[position] in range; the state's later arcs are left untried as well.
      if (position == n) return;
      if (!SameWord(word->text.c_str(), words[position].c_str())) continue;
      RunReset reset;
      SubStrs(words, handler, start, position + 1, q, arc->target, ctx);
    } else {
      RunStep step;
      if (step.over()) continue;
      SubStrs(words, handler, start, position, q, arc->target, ctx);
    }
  }
}

}  // namespace grammar

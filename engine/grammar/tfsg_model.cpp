/*
 * Holds the building blocks of a grammar: interned word lists, arcs, states and the sub-grammars
 * that own the states. Arcs point to entries of the owning grammar's lists, and looking a text up
 * returns the existing entry, so equal texts within a list can be compared by pointer. Entry 0 of
 * words and annotations stands for no word and no annotation, so the TFSG constructor must add it
 * before any arc is made. Arcs made through AddArcX thus have both pointers set, and other code
 * reads them without a null test.
 */
#include <cstring>

#include "grammar/grammar_actions.h"
#include "grammar/grammar_bounds.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

namespace {

// Sorts arcs that leave the grammar after arcs to lower-numbered states.
constexpr int kNoTargetNumber = 1000000;

int TargetNumber(const TState* state) { return state != nullptr ? state->number : kNoTargetNumber; }

// Compares rather than subtracts, so large ids cannot overflow.
int ThreeWay(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

const char* TextOr(const char* text) { return text != nullptr ? text : "(null)"; }

// A null text equals only another null text, not an empty one.
bool TWord::operator==(const char* other) const {
  const char* mine = text.c_str();
  if (mine == nullptr || other == nullptr) return mine == other;
  return std::strcmp(mine, other) == 0;
}

// Null texts come first, and equal texts are ordered by id.
int TWord::compare(const TWord& a, const TWord& b) {
  const char* x = a.text.c_str();
  const char* y = b.text.c_str();
  if (x != y) {
    if (x == nullptr) return -1;
    if (y == nullptr) return 1;
    int c = std::strcmp(x, y);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return ThreeWay(a.id, b.id);
}

// Does not look for an existing entry; Lookup does that before calling it. The index stores the
// position, while the id also includes the list's base.
TWord* TWordList::Add(const char* text) {
  int position = words_.count();
  auto word = std::make_unique<TWord>();
  word->text = mbstring(text);
  word->id = base_ + position;
  word->kind = kind_;
  TWord* added = words_.Append(std::move(word)).get();
  index_->Add(text, position);
  return added;
}

TWord* TWordList::Add(int position, const char* text, int id) {
  std::unique_ptr<TWord>& slot = words_[position];
  if (slot != nullptr) {
    slot->text = mbstring(text);
    // Other code uses ids as table indexes and sort keys, so an occupied slot may get a new text
    // but not a new id.
    if (slot->id != id) Error("id changed (id %d w->id %d)", id, slot->id);
    return slot.get();
  }
  slot = std::make_unique<TWord>();
  slot->text = mbstring(text);
  slot->id = id;
  slot->kind = kind_;
  index_->Add(text, position);
  return slot.get();
}

TWord* TWordList::Lookup(const char* text, int add) {
  // Null means entry 0 even when add is 0. An unknown text with add 0 gives null instead.
  if (text == nullptr) return words_[0].get();
  TMap::Entry* entry = index_->Find(text);
  if (entry != nullptr && entry->value >= 0 && entry->value < words_.count()) {
    return words_[entry->value].get();
  }
  return add != 0 ? Add(text) : nullptr;
}

// Only the owning pointers move, so arcs that point to a word stay valid. Positions change and the
// index has to be updated, while ids stay as they were and may no longer follow the order.
void TWordList::Sort() {
  words_.Sort([](const std::unique_ptr<TWord>& a, const std::unique_ptr<TWord>& b) {
    if (a == nullptr || b == nullptr) return ThreeWay(a == nullptr ? 0 : 1, b == nullptr ? 0 : 1);
    return TWord::compare(*a, *b);
  });
  for (int i = 0; i < words_.count(); ++i) {
    if (words_[i] != nullptr) index_->Update(words_[i]->text.c_str(), i);
  }
}

bool IsEmptyWord(const TWord* word) {
  return word != nullptr && word->kind == kWordPlain && word->text.c_str() != nullptr &&
         word->text.c_str()[0] == '\0';
}

bool TArc::IsNull() const { return IsEmptyWord(word) && target != nullptr; }

bool TArc::IsExit() const { return IsEmptyWord(word) && target == nullptr; }

// Orders by word, annotation and target, so arcs that differ in none of these end up side by side.
int TArc::compare(const TArc& a, const TArc& b) {
  if (int c = ThreeWay(a.word->id, b.word->id)) return c;
  if (int c = ThreeWay(a.annotation->id, b.annotation->id)) return c;
  return ThreeWay(TargetNumber(a.target), TargetNumber(b.target));
}

// Puts the target before the annotation, which groups arcs that differ only in annotation, the
// more probable one first.
int TArc::compare2(const TArc& a, const TArc& b) {
  if (int c = ThreeWay(a.word->id, b.word->id)) return c;
  if (int c = ThreeWay(TargetNumber(a.target), TargetNumber(b.target))) return c;
  if (a.annotation->id == b.annotation->id) return 0;
  if (a.probability > b.probability) return -1;
  if (a.probability < b.probability) return 1;
  return 0;
}

// Words and annotations are compared by pointer, so both arcs must draw on the same lists.
bool TArc::eq(const TArc& other, int ignoreProbability) const {
  return word == other.word && annotation == other.annotation && annotated == other.annotated &&
         target == other.target && op == other.op &&
         (ignoreProbability != 0 || probability == other.probability);
}

TArc* TState::AddArcX(TState* target, float p, TWord* word, TWord* annotation, Op op) {
  CompileBudget::Charge();
  TFSG* grammar = owner->owner;
  auto arc = std::make_unique<TArc>();
  arc->target = target;
  arc->word = word != nullptr ? word : grammar->words.Lookup(nullptr, 0);
  arc->annotation = annotation != nullptr ? annotation : grammar->annotations.Lookup(nullptr, 0);
  arc->probability = p;
  arc->op = op;
  if (target != nullptr) target->owner->normalized = 0;
  return arcs.Append(std::move(arc)).get();
}

TArc* TState::AddArc(TState* target, float p, const char* word, const char* annotation, Op op) {
  TFSG* grammar = owner->owner;
  return AddArcX(target, p, grammar->words.Lookup(word, 1),
                 grammar->annotations.Lookup(annotation, 1), op);
}

TArc* TState::AddExternArc(TState* target, float p, const char* word, const char* annotation,
                           Op op) {
  TFSG* grammar = owner->owner;
  return AddArcX(target, p, grammar->externs.Lookup(word, 1),
                 grammar->annotations.Lookup(annotation, 1), op);
}

TArc* TState::AddInternArc(TState* target, float p, const char* word, const char* annotation,
                           Op op) {
  TFSG* grammar = owner->owner;
  return AddArcX(target, p, grammar->rules.Lookup(word, 1),
                 grammar->annotations.Lookup(annotation, 1), op);
}

TArc* TState::AddNullArc(TState* target, float p, const char* annotation) {
  return AddArcX(target, p, nullptr, owner->owner->annotations.Lookup(annotation, 1), kOpPlain);
}

namespace {

// The text an action is merged with: the annotation, or for an annotated
// plain word without one, the word itself (it translates to itself).
const char* ActionBase(const TArc* arc) {
  const char* base = arc->annotation->text.c_str();
  if (arc->annotated != 0 && arc->op == kOpPlain && base == nullptr &&
      arc->word->kind == kWordPlain) {
    base = arc->word->text.c_str();
  }
  return base;
}

}  // namespace

// The action goes before the existing text here and after it in AddArcPostAction. A null action
// leaves the arc unchanged. Set the arc's op and annotated first, since ActionBase depends on
// them.
void TState::AddArcPreAction(TArc* arc, const char* action) {
  if (action == nullptr) return;
  const char* base = ActionBase(arc);
  std::string merged = base == nullptr ? std::string(action) : MergeActions(action, base);
  arc->annotation = owner->owner->annotations.Lookup(merged.c_str(), 1);
}

void TState::AddArcPostAction(TArc* arc, const char* action) {
  if (action == nullptr) return;
  const char* base = ActionBase(arc);
  std::string merged = base == nullptr ? std::string(action) : MergeActions(base, action);
  arc->annotation = owner->owner->annotations.Lookup(merged.c_str(), 1);
}

// Replaces the arc's annotation without merging it in. If both texts are null, Lookup gives the
// null entry.
void TState::MergeArcActions(TArc* arc, const char* pre, const char* post) {
  TWordList& list = owner->owner->annotations;
  if (pre != nullptr && post != nullptr) {
    arc->annotation = list.Lookup(MergeActions(pre, post).c_str(), 1);
  } else {
    arc->annotation = list.Lookup(pre != nullptr ? pre : post, 1);
  }
}

void TState::DelArcs(int start, int n) { arcs.Delete(start, n); }

// Copies the source's arcs to this state, scaled by factor: an arc of 0.4 with factor 0.5 arrives
// as 0.2. The source's counter is left at 1 as a mark until ClearStateFlags runs.
void TState::AddArcsFromState(TState* source, float factor, const char* preAction) {
  source->counter = 1;
  // Taken before the loop, because the source may be this state and would otherwise grow with each
  // copy.
  int n = source->arcCount();
  for (int i = 0; i < n; ++i) {
    TArc* from = source->arc(i);
    TArc* copy = AddArcX(from->target, factor * from->probability, from->word, from->annotation,
                         from->op);
    copy->annotated = from->annotated;
    AddArcPreAction(copy, preAction);
  }
}

// A null state means the grammar was left, which accepts with 1. Otherwise only the first arc is
// looked at, so an empty-word arc must stand in front to count; SortArcs helps, as the empty word
// is the first entry in words.
float TState::Accepting(const TState* state) {
  if (state == nullptr) return 1.0f;
  if (state->arcs.count() > 0 && IsEmptyWord(state->arcs.at(0)->word)) {
    return state->arcs.at(0)->probability;
  }
  return 0.0f;
}

void TState::SortArcs() {
  arcs.Sort([](const std::unique_ptr<TArc>& a, const std::unique_ptr<TArc>& b) {
    return TArc::compare(*a, *b);
  });
}

// Gives the rule its state 0, which Copy takes as the start. For a TFSG this runs before its word
// lists exist, so no arc may be added here.
TSubFSG::TSubFSG(const char* name, TFSG* owner) : name(name), owner(owner) { AddState(); }

TSubFSG::~TSubFSG() = default;

TState* TSubFSG::AddState() {
  CompileBudget::Charge();
  auto state = std::make_unique<TState>(this);
  state->number = nextState++;
  return states.Append(std::move(state)).get();
}

void TSubFSG::ClearStateFlags() {
  for (auto& state : states) state->counter = 0;
}

void TSubFSG::Stats(const char* verb, const char* pass, int dump) {
  if (dbglevel < 1) return;
  Out("%-5s %-25s for %-15s %4d states\n", verb, pass, TextOr(name.c_str()), stateCount());
  if (dump != 0 && dbglevel >= 2) {
    Out("\n");
    std::string title = std::string("after ") + pass;
    Print(dbglevel - 1, title.c_str());
  }
}

void TSubFSG::PrintStats(const char* what, int capacity, int inUse, int searches, int extras) {
  if (dbglevel < 1) return;
  Out("%s %s: ", TextOr(name.c_str()), what);
  Out("%d entries, %d in use, %d searches, %d extras\n", capacity, inUse, searches, extras);
}

// A grammar is its own owner, so code that goes through owner works the same for the main rule and
// the others.
TFSG::TFSG(const char* name, Eq mode)
    : TSubFSG(name, this), eq(mode), probabilityScale(111.17939f) {
  words.Add("");
  annotations.Add(nullptr);
}

TFSG::~TFSG() {
  for (int i = 0; i < subs.count(); ++i) {
    // The table can list the grammar itself, which must not be released from its own destructor.
    if (subs[i] != this) Release(subs[i]);
  }
}

}  // namespace grammar

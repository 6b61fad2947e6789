/*
 * Scores words against a grammar of states and arcs by keeping, for each path, the state its last
 * word led to. Fetch finds that state through Get_State, drops duplicate paths and switches on the
 * words that may follow; Lookup then scores a word list for the path and, short of the final
 * state, switches the words off and forgets the state. Complete follows null arcs to see whether a
 * phrase may end. The walks need each state's arcs sorted by word: null arcs (word 0) first,
 * external words last.
 */
#include "lm/lm_fsg.h"

#include <memory>

#include "foundation/logfile.h"
#include "foundation/score.h"
#include "lm/lm_caller.h"
#include "lm/lm_list.h"
#include "lm/lm_models.h"
#include "lm/lm_trigram.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"
#include "server/search_records.h"

namespace {

// Null arcs are followed by recursion; a grammar whose null arcs loop must
// not take the engine's stack with it, nor may one whose null arcs fan out
// (two arcs to each next state double the walk per level) hold the engine
// thread: one walk visits at most kMaxNullVisits states.
constexpr int kMaxNullDepth = 64;
constexpr int kMaxNullVisits = 1 << 16;

constexpr int kInitialPaths = 12;
constexpr int kNoState = -1;
// A path that entered state 0 in a nested fetch. It differs from 0 so that Lookup can flag its
// result as nested.
constexpr int kNestedStart = -2;
constexpr int kNotFinal = 99;

// Holds what differs between the two arc layouts. The primary template has no body, so a third arc
// type fails to compile until it gets a specialization.
template <class Arc>
struct ArcForm;

template <>
struct ArcForm<FSGarc_> {
  static constexpr const char* kName = "LM_FSG";
  static constexpr bool kStateList = true;
  // External words take the top n word numbers: with n = 3 the threshold is 65532, so 65533 to
  // 65535 are external.
  static int Threshold(int n) { return n > 0 ? 0xFFFF - n : 0xFFFF; }
  // Slots count down from the top: word 65535 is slot 1 and word 65533 is slot 3. Element 0 of the
  // external table holds the count, so no word maps to it.
  static int Slot(int word) { return 0x10000 - word; }
  static FSGarc_* Arcs(const FSGram_& g) {
    // Scores are rewritten in place when the grammar asks for it.
    return const_cast<FSGarc_*>(g.Arcs());
  }
  static int Annotation(const FSGram_& g, const FSGarc_& a) {
    if (a.anno < g.annotations && g.annotation != nullptr) return g.annotation[a.anno];
    return a.anno;
  }
};

template <>
struct ArcForm<FSGarcX_> {
  static constexpr const char* kName = "LM_FSH";
  static constexpr bool kStateList = false;
  static int Threshold(int n) { return n > 0 ? 0x7FFFFFFF - n : 0x7FFFFFFF; }
  // Subtracts before adding 1, since 0x80000000 would not fit in an int.
  static int Slot(int word) { return 0x7FFFFFFF - word + 1; }
  static FSGarcX_* Arcs(const FSGram_& g) { return const_cast<FSGarcX_*>(g.ArcsX()); }
  static int Annotation(const FSGram_&, const FSGarcX_& a) { return a.anno; }
};

template <class Arc>
std::unique_ptr<LM_Base> MakeGrammar(int) {
  return std::make_unique<LM_FSGrammar<Arc>>();
}

// Scores are in steps of 1/256, so -128 is traced as -0.500.
double Prob(short score) { return score / 256.0; }

}  // namespace

void RegisterGrammarModels() {
  RegisterLmConstructor(kLmGrammar, MakeGrammar<FSGarc_>);
  RegisterLmConstructor(kLmGrammarExtended, MakeGrammar<FSGarcX_>);
}

template <class Arc>
LM_FSGrammar<Arc>::LM_FSGrammar() : states_(kInitialPaths, kNoState) {
  type_ = kLmGrammar;
  records_ = kInitialPaths;
  threshold_ = ArcForm<Arc>::Threshold(0);
}

template <class Arc>
LM_FSGrammar<Arc>::~LM_FSGrammar() {
  // The copied grammar still points at the caller's data; only a state list flagged as owned is
  // freed.
  if ((grammar_.flags & FSGram_::kOwnsStateList) != 0) FreeStateList(grammar_.stateList);
}

template <class Arc>
LmVocabulary* LM_FSGrammar<Arc>::Vocabulary() const {
  return ActiveLmVocabularies().ByNumber(vocabulary_);
}

template <class Arc>
bool LM_FSGrammar<Arc>::Shared() const {
  LmVocabulary* v = Vocabulary();
  return v != nullptr && v->SharesStateZero();
}

template <class Arc>
void LM_FSGrammar<Arc>::SetWord(int word, bool on) const {
  if (LmVocabulary* v = Vocabulary()) v->SetWordActive(word, on);
}

template <class Arc>
void LM_FSGrammar<Arc>::SetSpecialWords(bool on) const {
  for (int32_t w : special_) SetWord(w, on);
}

template <class Arc>
bool LM_FSGrammar<Arc>::IsSpecial(int word) const {
  for (int32_t w : special_) {
    if (w == word) return true;
  }
  return false;
}

template <class Arc>
int LM_FSGrammar<Arc>::PathState(int path) const {
  return path >= 0 && path < static_cast<int>(states_.size()) ? states_[path] : kNoState;
}

// Finds a state's arcs in whichever form the grammar has. In a compiled one, firstArc[state + 1]
// closes the range, so with 4 states, states 0 to 2 have a range and state 3, the final one,
// returns false. A null entry in a state list also returns false, but an empty array returns true.
// On false the span is empty, so callers that ignore the result loop zero times.
template <class Arc>
bool LM_FSGrammar<Arc>::ArcsOf(int state, Span& span) const {
  span = Span{};
  if (grammar_.firstArc != nullptr) {
    if (state < 0 || state >= grammar_.states - 1 || grammar_.arc == nullptr) return false;
    span.arc = ArcForm<Arc>::Arcs(grammar_);
    span.first = grammar_.firstArc[state];
    span.end = grammar_.firstArc[state + 1];
    return true;
  }
  if constexpr (ArcForm<Arc>::kStateList) {
    const growable_array<fsgState*>* list = grammar_.stateList;
    if (list == nullptr || state < 0 || state >= list->size() || (*list)[state] == nullptr)
      return false;
    fsgState* arcs = (*list)[state];
    span.arc = arcs->data();
    span.end = arcs->size();
    return true;
  }
  return false;
}

template <class Arc>
int LM_FSGrammar<Arc>::Get_Arcs(int state, int& first, int& end) const {
  Span span;
  const bool any = ArcsOf(state, span);
  first = span.first;
  end = span.end;
  return any ? 1 : 0;
}

template <class Arc>
int LM_FSGrammar<Arc>::Define_Grammar(LM_List*, int vocabularySize, FSGram_& grammar,
                                      short specialCount, int* specialWords,
                                      const int* externalSlots) {
  const char* name = ArcForm<Arc>::kName;
  grammar_ = grammar;
  special_.assign(specialWords, specialWords + (specialWords != nullptr && specialCount > 0
                                                    ? specialCount
                                                    : 0));
  external_ = externalSlots;
  const int n = externalSlots != nullptr ? externalSlots[0] : 0;
  threshold_ = ArcForm<Arc>::Threshold(n);

  if (grammar_.firstArc != nullptr) {
    if (grammar_.states < 1) return kNotFinal;
    last_ = grammar_.states - 1;
    // The last index entry must equal the arc total, which shows that the final state has no arcs
    // of its own.
    if (grammar_.firstArc[last_] != grammar_.arcs) {
      KEL_TRACE(Logfile::ENG, 1, "%s: last state is not final one (narcs == %d)\n", name,
                grammar_.arcs - grammar_.firstArc[last_]);
      return kNotFinal;
    }
  } else if constexpr (ArcForm<Arc>::kStateList) {
    last_ = 0xFFFF;
  } else {
    return kNotFinal;  // the extended arcs come only as a compiled image
  }

  SetSpecialWords(true);
  active_ = 0;
  // This is the score of a special word that no arc carries: size 999 gives 1/1000. A positive
  // result or a negative size is no probability, so kNoScore takes its place.
  uniform_ = TrigramProbScore(1.0 / (vocabularySize + 1.0));
  if (uniform_ > 0 || vocabularySize + 1 <= 0) uniform_ = kNoScore;

  Span zero;
  ArcsOf(0, zero);
  mass_ = zero.end - zero.first;

  constexpr int32_t kRescore = FSGram_::kNormalize | FSGram_::kConstant;
  // Both rescoring steps write into the arcs, which a mapped image does not allow, so their flags
  // are cleared first in the copied grammar.
  if ((grammar_.flags & FSGram_::kFromImage) != 0 && (grammar_.flags & kRescore) != 0) {
    KEL_TRACE(Logfile::ENG, 1, ">>> Warning: Can't normalize a memory-mapped grammar!\n");
    grammar_.flags &= ~kRescore;
  }
  if ((grammar_.flags & FSGram_::kNormalize) != 0 && mass_ > 0) {
    const short even = TrigramProbScore(1.0 / mass_);
    for (int a = zero.first; a < zero.end; ++a) zero.arc[a].score = even;
  }
  // The constant goes on the arcs of state 1 and up, while those of state 0 keep their even or
  // given score. firstArc[1] exists only with at least 2 states.
  if ((grammar_.flags & FSGram_::kConstant) != 0 && grammar_.firstArc != nullptr &&
      grammar_.states > 1) {
    Arc* arcs = ArcForm<Arc>::Arcs(grammar_);
    for (int a = grammar_.firstArc[1]; a < grammar_.arcs; ++a) arcs[a].score = grammar_.constScore;
  }
  return 0;
}

// Depth 0 refills the budget and each deeper call spends one visit; depth 64 is still entered, 65
// is not. The counter is a member shared by the recursive walks, so starting one at depth 0 inside
// another would give the outer walk a fresh budget.
template <class Arc>
bool LM_FSGrammar<Arc>::Enter(int depth) {
  if (depth == 0) {
    visits_left_ = kMaxNullVisits;
    return true;
  }
  return depth <= kMaxNullDepth && --visits_left_ >= 0;
}

// Switches on the words that may follow path, crossing null arcs. The result speaks for this state
// alone, since the results of the recursion are dropped; Fetch therefore counts one active state
// per path however many null arcs it crosses.
template <class Arc>
int LM_FSGrammar<Arc>::ActivateFM(int state, bool shared, int path, int depth) {
  Span span;
  if (!Enter(depth) || !ArcsOf(state, span)) return 0;
  // A shared state 0 does not have its ordinary words switched per path; its null arcs and
  // external words are still handled.
  const bool skip = shared && state == 0;
  KEL_TRACE(Logfile::LM, 3, "%s: activate FM for %d arcs for path %d from state %d %s\n",
            ArcForm<Arc>::kName, span.end - span.first, path + 1, state, skip ? "skipped!" : "");
  for (int a = span.first; a < span.end; ++a) {
    const Arc& arc = span.arc[a];
    const int word = arc.word;
    if (word == 0) {
      ActivateFM(arc.next, shared, path, depth + 1);
    } else if (IsExternal(word)) {
      const int slot = ArcForm<Arc>::Slot(word);
      const int target = external_ != nullptr && slot >= 1 && slot <= external_[0]
                             ? external_[slot]
                             : -1;
      // A path score of 0 keeps the record whatever the threshold.
      LM.ImplicitEnable(target, path, 1, vocabulary_, word, arc.next, arc.score, 0);
    } else if (!skip) {
      SetWord(word, true);
    }
  }
  return 1;
}

// Returns 1 in the same cases as ActivateFM for the same state, which keeps active_ balanced.
// External words are passed over.
template <class Arc>
int LM_FSGrammar<Arc>::DeactivateFM(int state, bool shared, int depth) {
  Span span;
  if (!Enter(depth) || !ArcsOf(state, span)) return 0;
  const bool skip = shared && state == 0;
  for (int a = span.first; a < span.end; ++a) {
    const Arc& arc = span.arc[a];
    const int word = arc.word;
    if (word == 0) {
      DeactivateFM(arc.next, shared, depth + 1);
    } else if (!IsExternal(word) && !skip) {
      SetWord(word, false);
    }
  }
  return 1;
}

template <class Arc>
int LM_FSGrammar<Arc>::activateFM(int state, int shared, int path) {
  return ActivateFM(state, shared != 0, path, 0);
}

template <class Arc>
int LM_FSGrammar<Arc>::deactivateFM(int state, int shared) {
  return DeactivateFM(state, shared != 0, 0);
}

// With first below 0 all paths are taken, otherwise just that one. Returns 1 when at least one
// path found a state to continue from.
template <class Arc>
int LM_FSGrammar<Arc>::Fetch(LM_List* list, pathx* paths, int first, int nested) {
  const char* name = ArcForm<Arc>::kName;
  const bool shared = Shared();
  // The first fetch of a round clears what earlier paths left switched on; once the list is marked
  // as fetched, further calls add paths to the same round.
  if (list == nullptr || !list->Fetched()) {
    for (int32_t& s : states_) {
      if (active_ > 0 && (s >= 0 || s == kNestedStart)) {
        if (DeactivateFM(s == kNestedStart ? 0 : s, shared, 0) == 1) --active_;
      }
      s = kNoState;
    }
    if (active_ != 0) {
      KEL_TRACE(Logfile::ENG, 2, "Huh?? activeCount %d in V%d ??\n", active_, vocabulary_ + 1);
      active_ = 0;
    }
  }
  const int count = paths != nullptr ? paths->count : 0;
  int begin = 0;
  int end = count;
  if (first >= 0) {
    if (first >= count) {
      KEL_TRACE(Logfile::ENG, 2, "%s:Fetch Huh?  Extra path P%d is not less than %d\n", name,
                first + 1, count);
    }
    begin = first;
    end = first + 1;
  }
  if (static_cast<int>(states_.size()) < end) states_.resize(end, kNoState);
  records_ = static_cast<int32_t>(states_.size());

  int result = 0;
  for (int i = begin; i < end; ++i) {
    if (states_[i] != kNoState) {
      KEL_TRACE(Logfile::ENG, 2, "%s:Fetch Huh? V%d fetching path P%d already in state %d\n",
                name, vocabulary_ + 1, i + 1, states_[i]);
    }
    sel* s = i < count ? paths->paths[i] : nullptr;
    if (s == nullptr) continue;
    if (nested == 0 && s->owner != nullptr) {
      KEL_TRACE(Logfile::LM, 3, "%s: can't extend nested path %d V%d into explicit V%d\n", name,
                i + 1, s->voc + 1, vocabulary_ + 1);
      continue;
    }
    int state;
    if (s->voc == vocabulary_) {
      state = Get_State(s);
    } else {
      // A path from another vocabulary can only start the grammar at state 0, and needs a phrase
      // boundary or a nested fetch for it.
      state = (s->silflag & sel::kPhraseBoundary) != 0 || nested != 0 ? 0 : kNoState;
    }
    if (state == kNoState) {
      KEL_TRACE(Logfile::LM, 3, "%s: can't extend path %d V%d into V%d\n", name, i + 1,
                s->voc + 1, vocabulary_ + 1);
      continue;
    }
    // Two paths in the same state with the same owner can go on in the same ways, so one is enough
    // if they also share a start or both end in silence. The higher lik wins; on a tie the earlier
    // path stays.
    if (s->start != -1) {
      for (int j = 0; j < i; ++j) {
        sel* o = j < count ? paths->paths[j] : nullptr;
        if (states_[j] != state || o == nullptr || o->owner != s->owner) continue;
        const bool silences =
            (o->flags & sel::kSilenceWord) != 0 && (s->flags & sel::kSilenceWord) != 0;
        if (o->start != s->start && !silences) continue;
        if (o->lik >= s->lik) {
          KEL_TRACE(Logfile::LM, 3, "%s: ignoring path %d as identical to path %d\n", name,
                    i + 1, j + 1);
          state = kNoState;
          break;
        }
        KEL_TRACE(Logfile::LM, 3, "%s: ignoring path %d as identical to path %d\n", name, j + 1,
                  i + 1);
        // DeactivateFM is not called here, because path i is in the same state and needs the same
        // words.
        states_[j] = kNoState;
        --active_;
      }
    }
    if (state >= 1 && (s->silflag & 0x1) != 0) {
      KEL_TRACE(Logfile::LM, 3, "%s: can't extend too-long path %d %d# V%d\n", name, i + 1, s->id,
                s->voc + 1);
      state = kNoState;
    }
    if (state < 0) continue;
    states_[i] = nested != 0 && state == 0 ? kNestedStart : state;
    if (state == 1 && (grammar_.flags & FSGram_::kUpdateOnFetch) != 0) {
      if (LmVocabulary* v = Vocabulary()) v->UpdateGrammar();
      KEL_TRACE(Logfile::LM, 2, "%s: updating select grammar for P%d #%d in V%d\n", name, i + 1,
                s->id, vocabulary_ + 1);
    }
    if (ActivateFM(state, shared, i, 0) == 1) ++active_;
    KEL_TRACE(Logfile::LM, 3, "%s: fetched path %d in V%d - wrd %d, state %d, active %d\n", name,
              i + 1, vocabulary_ + 1, s->word, state, active_);
    result = 1;
  }
  return result;
}

// Outside the final state a lookup uses the path up: its slot goes back to kNoState, and another
// call returns kNoLikePath until a Fetch fills the slot again.
template <class Arc>
int LM_FSGrammar<Arc>::Lookup(LM_List*, int, short path, int count, int* words, short weight,
                              short* scores) {
  if (path < 0 || path >= static_cast<int>(states_.size()) || states_[path] == kNoState)
    return kNoLikePath;
  int state = states_[path];
  int result = path;
  if (state == kNestedStart) {
    // Setting the upper 16 bits makes the result negative yet keeps the path number in the lower
    // half: path 3 becomes 0xFFFF0003, which is -65533.
    result = static_cast<int>(static_cast<uint32_t>(path) | 0xFFFF0000u);
    state = 0;
  }
  KEL_TRACE(Logfile::LM, 3, "%s: lookup %d words from path %d state %d %s\n", ArcForm<Arc>::kName,
            count, path + 1, state,
            result < 0 ? "(nested)" : (state < last_ ? "" : "(final)"));
  if (state < last_) {
    LookupR(state, count, words, weight, scores, Shared(), false, 0);
    --active_;
    states_[path] = kNoState;
    return result;
  }
  // In the final state special words get the uniform score and the others kNoScore. A leading 0 in
  // the special list is left out of the comparison.
  const bool skipFirst = !special_.empty() && special_[0] == 0;
  for (int i = 0; i < count; ++i) {
    bool special = false;
    for (size_t k = skipFirst ? 1 : 0; k < special_.size() && !special; ++k)
      special = special_[k] == words[i];
    if (special) {
      KEL_TRACE(Logfile::LM, 3, "%s: TransWord %d prob %7.3f\n", ArcForm<Arc>::kName, words[i],
                Prob(uniform_));
      scores[i] = iadd(uniform_, weight);
    } else {
      scores[i] = kNoScore;
    }
  }
  return result;
}

template <class Arc>
void LM_FSGrammar<Arc>::Lookup_R(int state, int count, int* words, short weight, short* scores,
                                 int shared, int viaNull) {
  LookupR(state, count, words, weight, scores, shared != 0, viaNull != 0, 0);
}

// Merges the words with the state's arcs in one pass from the top down, so words must be in
// ascending order. Take arcs 0, 5, 9 and words 5, 7, none of them special, on a direct call: 9 is
// above 7 and is switched off, 7 finds no arc and gets kNoScore, and 5 gets its arc's score plus
// weight. Then 5 is switched off and the null arc is followed.
template <class Arc>
void LM_FSGrammar<Arc>::LookupR(int state, int count, const int* words, short weight,
                                short* scores, bool shared, bool viaNull, int depth) {
  if (!Enter(depth)) return;
  const char* name = ArcForm<Arc>::kName;
  const bool switchOff = !(shared && state == 0);
  Span span;
  ArcsOf(state, span);
  int a = span.end - 1;
  while (a >= span.first && IsExternal(span.arc[a].word)) --a;
  for (int i = count - 1; i >= 0; --i) {
    const int word = words[i];
    while (a >= span.first && static_cast<int>(span.arc[a].word) > word) {
      if (switchOff) SetWord(span.arc[a].word, false);
      --a;
    }
    short h;
    if (a >= span.first && static_cast<int>(span.arc[a].word) == word) {
      h = span.arc[a].score;
      KEL_TRACE(Logfile::LM, 3, "%s: state %d Word %d prob %7.3f\n", name, state, word, Prob(h));
    } else if (viaNull) {
      // Behind a null arc, a word without an arc keeps the score an outer state already gave it.
      continue;
    } else if (state != 0 && IsSpecial(word)) {
      h = uniform_;
      KEL_TRACE(Logfile::LM, 3, "%s: state %d TransWord %d prob %7.3f\n", name, state, word,
                Prob(h));
    } else {
      h = kNoScore;
    }
    scores[i] = iadd(h, weight);
  }
  // Arcs below the lowest requested word were switched on as well and still have to be switched
  // off.
  while (a >= span.first && span.arc[a].word != 0) {
    if (switchOff) SetWord(span.arc[a].word, false);
    --a;
  }
  // A null arc's score joins the weight carried down, and a hit behind it overwrites the outer
  // state's score. An arc into the final state ends the loop, as it has no words to offer.
  for (; a >= span.first && span.arc[a].word == 0; --a) {
    const Arc& arc = span.arc[a];
    if (static_cast<int>(arc.next) == last_) break;
    LookupR(arc.next, count, words, iadd(weight, arc.score), scores, shared, true, depth + 1);
  }
}

template <class Arc>
short LM_FSGrammar<Arc>::Complete(sel* selection) {
  const int a = Get_State(selection);
  if (a < 0) return kNoScore;
  sel* t = selection;
  while (t != nullptr && (t->flags & sel::kSilenceWord) != 0 && t->lmst > 0) t = t->from;
  if (t != nullptr && (t->flags & sel::kMumbleWord) != 0) {
    KEL_TRACE(Logfile::LM, 2, "%s: incomplete phrase (ends with mumble) %d#\n",
              ArcForm<Arc>::kName, selection->id);
    return kNoScore;
  }
  const short result = a == last_ || a == 0 ? 0 : Complete_R(a);
  KEL_TRACE(Logfile::LM, 3, "%s: sel %d# accept-prob[ %d ] = %7.3f\n", ArcForm<Arc>::kName,
            selection->id, a, Prob(result));
  return result;
}

template <class Arc>
short LM_FSGrammar<Arc>::Complete_R(int state) {
  return CompleteR(state, 0);
}

// Takes the first route of null arcs that reaches the end, not the best one, and adds up its
// scores: -100 followed by -50 gives -150. A state for which ArcsOf finds nothing counts as the
// end and costs 0.
template <class Arc>
short LM_FSGrammar<Arc>::CompleteR(int state, int depth) {
  Span span;
  if (!ArcsOf(state, span)) return 0;
  // A state that is not final yet has no arcs cannot end the phrase.
  if (span.first >= span.end || span.arc[span.first].word != 0 || !Enter(depth))
    return kNoScore;
  // The first arc is a null arc at this point; because null arcs sort first, a state that starts
  // with a word has none and was refused above.
  const Arc& head = span.arc[span.first];
  if (static_cast<int>(head.next) == last_) return head.score;
  for (int a = span.first; a < span.end && span.arc[a].word == 0; ++a) {
    const short r = CompleteR(span.arc[a].next, depth + 1);
    if (r != kNoScore) return static_cast<short>(r + span.arc[a].score);
  }
  return kNoScore;
}

// Keeps the result in lmst, and a negative value is worked out again on the next call. The
// predecessor's lmst is read as it stands, so selections along a path must be resolved from the
// front.
template <class Arc>
int LM_FSGrammar<Arc>::Get_State(sel* s) {
  const char* name = ArcForm<Arc>::kName;
  if (s->lmst >= 0) return s->lmst;
  sel* p = s->from;
  if (p == nullptr) {
    KEL_TRACE(Logfile::LM, 3, "%s: Set mic-on context state to 0\n", name);
    s->lmst = 0;
    return 0;
  }
  int a;
  if (p->voc == s->voc) {
    a = p->lmst;
  } else if ((p->silflag & sel::kPhraseBoundary) != 0) {
    a = 0;
  } else if (p == s->owner) {
    KEL_TRACE(Logfile::LM, 3, "%s: first sel %d# in nested vocab V%d\n", name, s->id, s->voc + 1);
    a = 0;
  } else {
    a = -1;
  }
  if (a < 0) {
    KEL_TRACE(Logfile::LM, 3, "%s: Can't get prev state for %d# V%d\n", name, s->id, s->voc + 1);
    return -1;
  }
  // A transparent word takes no arc, so the state after it is the state before it.
  if ((s->flags & sel::kTransparentWord) != 0) {
    s->lmst = a;
    s->arcinfo = 0;
    KEL_TRACE(Logfile::LM, 3, "%s: Set V%d wrd %d [%d] S%d (transparent)\n", name, s->voc + 1,
              s->word, s->arcinfo, a);
    return a;
  }
  s->lmst = Get_State_R(a, s);
  if (s->lmst < 0) {
    KEL_TRACE(Logfile::ENG, 2, "%s: Huh? unknown word %d after S%d in V%d ??\n", name, s->word, a,
              s->voc + 1);
  }
  return s->lmst;
}

template <class Arc>
int LM_FSGrammar<Arc>::Get_State_R(int state, sel* s) {
  return GetStateR(state, s, 0);
}

// A match on the state's own arcs wins over one behind a null arc, and null arcs are tried in
// order. The match also writes the annotation into arcinfo.
template <class Arc>
int LM_FSGrammar<Arc>::GetStateR(int state, sel* s, int depth) {
  Span span;
  if (!Enter(depth) || !ArcsOf(state, span)) return -1;
  int k = span.end - 1;
  while (k >= span.first && static_cast<int>(span.arc[k].word) > s->word) --k;
  if (k >= span.first && static_cast<int>(span.arc[k].word) == s->word) {
    const Arc& arc = span.arc[k];
    s->arcinfo = ArcForm<Arc>::Annotation(grammar_, arc);
    KEL_TRACE(Logfile::LM, 3, "%s: Set V%d wrd %d [%d] S%d -> S%d prob %7.3f\n",
              ArcForm<Arc>::kName, s->voc + 1, s->word, s->arcinfo, state,
              static_cast<int>(arc.next), Prob(s->lm));
    return arc.next;
  }
  for (int j = span.first; j <= k && span.arc[j].word == 0; ++j) {
    const int r = GetStateR(span.arc[j].next, s, depth + 1);
    if (r >= 0) {
      KEL_TRACE(Logfile::LM, 3, "%s: Implicit null arc S%d -> S%d prob %7.3f\n",
                ArcForm<Arc>::kName, state, static_cast<int>(span.arc[j].next),
                Prob(span.arc[j].score));
      return r;
    }
  }
  return -1;
}

// Special words are switched the opposite way to the words of state 0, and the order matters: they
// go off before the arc words come on, and come on after the arc words go off, so a word in both
// groups ends up on either way.
template <class Arc>
void LM_FSGrammar<Arc>::Set_StateZero(int on) {
  LmVocabulary* v = Vocabulary();
  if (v == nullptr) return;
  if (active_ > 0) {
    for (int w = 1; w <= v->WordCount(); ++w) v->SetWordActive(w, false);
    active_ = 0;
  }
  Span zero;
  ArcsOf(0, zero);
  if (on != 0) SetSpecialWords(false);
  for (int a = zero.first; a < zero.end; ++a) {
    if (!IsExternal(zero.arc[a].word)) v->SetWordActive(zero.arc[a].word, on != 0);
  }
  if (on == 0) SetSpecialWords(true);
}

// The header only declares the members, so both arc forms must be instantiated here for other
// files to link.
template class LM_FSGrammar<FSGarc_>;
template class LM_FSGrammar<FSGarcX_>;

#pragma once

// The in-memory finite-state grammar: a TFSG is its own main automaton
// (a TSubFSG) plus the word lists all its sub-grammars share and the table
// of sub-grammars its arcs refer to. States and arcs belong to their
// sub-grammar; words belong to the owning TFSG's lists and are shared by
// pointer. Counted objects (TCounted) are destroyed by Release when the
// last count goes.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "grammar/grammar_support.h"

namespace grammar {

class TFSG;
class TMix;
struct FsgReadContext;
class TState;
class TSubFSG;

enum Op : uint8_t {
  kOpPlain = 0,
  kOpOptional = 1,
  kOpOneOrMore = 2,
  kOpZeroOrMore = 3,
};

// Word kinds, copied from the list a word belongs to.
inline constexpr int kWordPlain = 0;
inline constexpr int kWordReference = 1;
inline constexpr int kWordExtern = 2;

// Id bases of the six word lists.
inline constexpr int kExternBase = 50000;
inline constexpr int kRuleRefBase = 40000;
inline constexpr int kAnnotatedSubBase = 20000;
inline constexpr int kPlainSubBase = 30000;

inline constexpr int kIdLimitV2 = 0xFFFF;
inline constexpr int kIdLimitV3 = 0x7FFFFFFF;
// Above this many words, annotations or states a grammar needs version 3.
inline constexpr int kVersion2MaxItems = 0xFFFA;

class TCounted {
 public:
  TCounted() = default;
  virtual ~TCounted() = default;
  TCounted(const TCounted&) = delete;
  TCounted& operator=(const TCounted&) = delete;
  int32_t count = 0;
};

inline void Retain(TCounted* object) {
  if (object != nullptr) ++object->count;
}
// Drops one count; destroys the object when it held the last one.
inline void Release(TCounted* object) {
  if (object != nullptr && object->count-- <= 1) delete object;
}

struct TWord {
  mbstring text;  // null only for the null annotation
  int32_t id = 0;
  int32_t kind = kWordPlain;
  TWord* duplicate = nullptr;  // next word of the same text (AddDuplicateWords)

  bool operator==(const char* other) const;
  // Text in byte order (null first), then id ascending.
  static int compare(const TWord& a, const TWord& b);
};

class TWordList {
 public:
  TWordList(int base, int kind) : base_(base), kind_(kind) {}
  TWordList(const TWordList&) = delete;
  TWordList& operator=(const TWordList&) = delete;

  int count() const { return words_.count(); }
  TWord* operator[](int i) { return words_[i].get(); }
  int base() const { return base_; }
  int kind() const { return kind_; }

  // Appends a copy of text with id base + position; the index keeps the
  // first position of a text.
  TWord* Add(const char* text);
  // Stores a word at position (file reader); a different id there fails.
  TWord* Add(int position, const char* text, int id);
  // Entry 0 for a null text; else the indexed entry, appended when absent
  // and add is set, null when absent otherwise.
  TWord* Lookup(const char* text, int add);
  // Word order; the index then points at each text's last position.
  void Sort();
  // Removes the entries for which drop is true, renumbers ids to positions
  // and rebuilds the index.
  template <typename Drop>
  void Compact(Drop drop);

 private:
  TArrayX<std::unique_ptr<TWord>> words_;
  int base_;
  int kind_;
  std::unique_ptr<TMap> index_ = std::make_unique<TMap>();
};

struct TArc {
  TState* target = nullptr;  // null: leaves the sub-grammar
  TWord* word = nullptr;
  TWord* annotation = nullptr;
  float probability = 0.0f;
  Op op = kOpPlain;
  uint8_t annotated = 0;

  bool IsNull() const;  // empty word with a target
  bool IsExit() const;  // empty word without a target
  // Word id, annotation id, target number (null as 1000000).
  static int compare(const TArc& a, const TArc& b);
  // Word id, target number; then equal for equal annotation ids, else the
  // more probable first.
  static int compare2(const TArc& a, const TArc& b);
  bool eq(const TArc& other, int ignoreProbability) const;
};

// True for the empty word (a plain word with empty text) and its duplicates.
bool IsEmptyWord(const TWord* word);

class TState {
 public:
  explicit TState(TSubFSG* owner) : owner(owner) {}
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  TArc* AddArcX(TState* target, float p, TWord* word, TWord* annotation, Op op);
  TArc* AddArc(TState* target, float p, const char* word, const char* annotation, Op op);
  TArc* AddExternArc(TState* target, float p, const char* word, const char* annotation, Op op);
  TArc* AddInternArc(TState* target, float p, const char* word, const char* annotation, Op op);
  TArc* AddNullArc(TState* target, float p, const char* annotation);
  void AddArcPreAction(TArc* arc, const char* action);
  void AddArcPostAction(TArc* arc, const char* action);
  void MergeArcActions(TArc* arc, const char* pre, const char* post);
  void DelArcs(int start, int n);
  void AddArcsFromState(TState* source, float factor, const char* preAction);
  // Probability of ending here: the first arc's when it carries the empty word.
  static float Accepting(const TState* state);

  void NormalizeArcProbabilities();
  void SortArcs();
  // State merging key and equality (Optimize).
  uint32_t Key();
  bool operator==(TState& other);
  TState* Optimize();

  int arcCount() const { return arcs.count(); }
  TArc* arc(int i) { return arcs[i].get(); }

  TSubFSG* owner;
  int32_t number = -1;
  TArrayX<std::unique_ptr<TArc>> arcs;
  TMix* originMix = nullptr;
  int32_t counter = 0;
  TState* replacement = nullptr;
  TState* copy = nullptr;
};

// Open-addressing table of the mix and state-merging passes: 64 slots to
// start, doubled at half load; counts searches and extra probes. Holds
// items it does not own.
template <typename T>
class ProbeTable {
 public:
  ProbeTable() : slots_(64) {}
  // An item equal to probe (same key and operator==), or null.
  T* Find(T& probe, uint32_t key) {
    ++searches_;
    std::size_t i = key & (slots_.size() - 1);
    while (slots_[i].item != nullptr) {
      if (slots_[i].key == key && *slots_[i].item == probe) return slots_[i].item;
      i = (i + 1) & (slots_.size() - 1);
      ++extras_;
    }
    return nullptr;
  }
  void Insert(T* item, uint32_t key) {
    Place(&slots_, item, key);
    if (++used_ > static_cast<int>(slots_.size()) / 2) {
      std::vector<Slot> grown(slots_.size() * 2);
      for (const Slot& s : slots_) {
        if (s.item != nullptr) Place(&grown, s.item, s.key);
      }
      slots_ = std::move(grown);
    }
  }
  int capacity() const { return static_cast<int>(slots_.size()); }
  int in_use() const { return used_; }
  int searches() const { return searches_; }
  int extras() const { return extras_; }

 private:
  struct Slot {
    uint32_t key = 0;
    T* item = nullptr;
  };
  static void Place(std::vector<Slot>* slots, T* item, uint32_t key) {
    std::size_t i = key & (slots->size() - 1);
    while ((*slots)[i].item != nullptr) i = (i + 1) & (slots->size() - 1);
    (*slots)[i] = Slot{key, item};
  }
  std::vector<Slot> slots_;
  int used_ = 0;
  int searches_ = 0;
  int extras_ = 0;
};

struct TMixState {
  float weight = 0.0f;
  TState* state = nullptr;  // null: leaving the sub-grammar
  // State number ascending, null as 100000.
  static int compare(const TMixState& a, const TMixState& b);
};

// A weighted set of states, the subset construction's unit.
class TMix {
 public:
  void Add(TState* state, float weight);
  void Sort();
  uint32_t Key() const;
  bool operator==(const TMix& other) const;

  TArrayX<TMixState> members;
  TState* state = nullptr;
};

// Resolves rule names into sub-grammars during compilation.
class TFSGDictionary {
 public:
  virtual TSubFSG* GetFSG(const char* name, int withTranslations, TFSG* target) = 0;
  virtual ~TFSGDictionary() = default;
};

class TSubFSG : public TCounted {
 public:
  enum Eq : int { kEqNone = 0, kEqArcs = 1, kEqSentences = 2 };

  TSubFSG(const char* name, TFSG* owner);
  ~TSubFSG() override;

  virtual void Print(int level, const char* title);
  virtual void Normalize();

  TState* AddState();
  TState* Initial() { return states[0].get(); }
  int stateCount() const { return states.count(); }
  TState* state(int i) { return states[i].get(); }
  void ClearStateFlags();
  void Stats(const char* verb, const char* pass, int dump);
  void Enter(const char* pass) { Stats("Enter", pass, 0); }
  void Exit(const char* pass) { Stats("Exit", pass, 1); }

  // Probabilities.
  void NormalizeArcProbabilities();
  void EqualizeArcProbabilities();
  void UniformArcWeights(float w);
  void EqualizeSentenceProbabilities();
  int EqualizeSentenceProbabilities(TState* state);

  // Optimisation.
  void EliminateNullArcs();
  void EliminateDuplicateArcs();
  void Optimize();
  void Compress();
  void Reachable();
  TState* GetMix(TMix* mix);

  // Annotation and normalisation passes.
  bool PropagateAnnotations();
  int DeleteAmbiguousArcs();
  void EngineBug();
  void AddDuplicateWords();

  // Expansion.
  void CheckRecursion(TSubFSG* parent);
  void Expand(int level);
  void ExpandOps();
  void Copy(TSubFSG* into, TState* from, TState* to, const char* action, float p);

  // Call context of an entered sub-grammar or extern: where the walk goes
  // on after its end. The calling grammar is the owner of the arc's target.
  struct Ctx {
    TArc* arc;
    int record;
    Ctx* enclosing;
  };

  // Prints sentences (tfsg_match_generate.cpp).
  void Enumerate(int showTranslations, int showProbabilities, int allPaths, int maxVisits,
                 int maxDepth);
  void Enumerate(TState* state, std::string& sentence, float p, int showTranslations,
                 int showProbabilities, int allPaths, int maxVisits, int maxDepth);
  float Random(TStringList* words, TStringList* translation);

  // FSG file records (fsg_file_*.cpp).
  void WriteIntern(FILE* file, int isMain);
  int InternLength(int isMain);
  void ReadIntern(FsgReadContext& context, int verbose, int isMain);

  int keepSeparate = 0;
  mbstring name;
  TArrayX<std::unique_ptr<TState>> states;
  TFSG* owner;
  int normalized = 0;
  int nextState = 0;
  int visit = 0;
  TSubFSG* parent = nullptr;
  int expanded = 0;

 private:
  friend class TState;
  TSubFSG* Referenced(TArc* arc);
  TState* OptimizeFrom(TState* start);
  void PrintStats(const char* what, int capacity, int inUse, int searches, int extras);

  // Alive during one EliminateDuplicateArcs: the mixes and their table.
  std::unique_ptr<ProbeTable<TMix>> mixTable_;
  std::vector<std::unique_ptr<TMix>> mixes_;
  // Alive during one Optimize.
  std::unique_ptr<ProbeTable<TState>> optTable_;
};

// Complexity summary (GetComplexity).
struct FSGComplexity {
  int32_t words = 0;
  int32_t states = 0;
  int32_t arcs = 0;
  int32_t initialArcs = 0;
  int32_t maxArcs = 0;
  float branchFactor = 0.0f;
  float length = 0.0f;
  float entropy = 0.0f;
  float perplexity = 0.0f;
};

class TFSG : public TSubFSG {
 public:
  TFSG(const char* name, Eq mode);
  ~TFSG() override;

  void Print(int level, const char* title) override;
  void Normalize() override;

  // Expands the rules reachable from this grammar and optimises the result.
  void Compile(TFSGDictionary* dictionary, int useNullArcs, int emitAnnotations);

  // FSG file (fsg_file_*.cpp).
  void SetFSGVersion(int version);
  void Flags(int flags) { parameters = flags; }
  int prob2logp(float p) const;
  float logp2prob(int l) const;
  void WriteFile(const char* path);
  void WriteFileX(FILE* file);
  void ReadFile(const char* path, int verbose);
  // The registered grammar of name; loaded from path and registered when
  // absent and a path is given; null otherwise.
  static TFSG* Extern(const char* name, const char* path);
  void LoadExterns(const char* path, int flag);
  void Merge(const char* const* files, const float* weights, int n, int optimize, int verbose);

  // Matching (tfsg_match.cpp).
  double Match(TStringList& words, TStringList* values, int depth, double p, TState* state,
               Ctx* ctx, TStringList& translation, int* more);
  double Match(TStringList& words, TStringList* values, mbstring& translation, int* more);
  double Match(TStringList& words, TStringList* values, TStringList& translation, int* more);
  double Match(TStringList& words, TStringList* values, int printTranslations, int* more);
  void SubStrs(TStringList& words, SubStrsHandler* handler, int start, int position, double p,
               TState* state, Ctx* ctx);
  static void add(TStringList& list, Ctx* ctx, const char* text);
  static void remove(TStringList& list, Ctx* ctx);

  void PrintWords();
  void PrintFSM();
  void PrintDG();
  float ComputeComplexity(int enable);
  void GetComplexity(FSGComplexity& summary);

  int32_t parameters = 0;
  int32_t useNullArcs = 0;
  Eq eq;
  float probabilityScale;
  TFSGDictionary* dictionary = nullptr;
  TWordList words{0, kWordPlain};
  TWordList externs{kExternBase, kWordExtern};
  TWordList annotations{0, kWordExtern};
  TWordList rules{kRuleRefBase, kWordReference};
  TWordList annotatedSubs{kAnnotatedSubBase, kWordReference};
  TWordList plainSubs{kPlainSubBase, kWordReference};
  // Counted sub-grammars, annotated list first, then the plain list.
  TArrayX<TSubFSG*> subs;
  int32_t version = 0;
  int32_t idLimit = kIdLimitV2;
  bool version1 = false;  // read from or meant for a version-1 file
  float branchFactor = 0.0f;
  float averageLength = 0.0f;
  double entropy = 0.0;
  // Annotation offsets in the private data while a file is written.
  std::vector<int32_t> annotationOffsets;
};

// Print mode of the matcher: every complete path printed (words or
// translations), numbered from print_num.
extern int print_all;
extern int print_tr;
extern int print_num;

// text, or "(null)" for a missing text in listings.
const char* TextOr(const char* text);

template <typename Drop>
void TWordList::Compact(Drop drop) {
  TArrayX<std::unique_ptr<TWord>> kept;
  for (int i = 0; i < words_.count(); ++i) {
    if (words_[i] != nullptr && !drop(*words_[i])) kept.Append(std::move(words_[i]));
  }
  words_.Clear();
  index_ = std::make_unique<TMap>();
  for (int i = 0; i < kept.count(); ++i) {
    kept[i]->id = i;
    index_->Add(kept[i]->text.c_str(), i);
    words_.Append(std::move(kept[i]));
  }
}

}  // namespace grammar

#pragma once

#include <cstdint>
#include <vector>

#include "lm/fsgram.h"
#include "lm/lm_base.h"

class LmVocabulary;

// Scores a grammar vocabulary: after a path only the words on the arcs
// leaving its grammar state are allowed, and only where the final state can
// be reached may it end. While fetching, the allowed words are switched on
// in the vocabulary's fast-match tree; looking the path up switches them off.
// Arc is FSGarc_ (compiled image or state list) or FSGarcX_ (compiled only).
template <class Arc>
class LM_FSGrammar final : public LM_Base {
 public:
  LM_FSGrammar();
  ~LM_FSGrammar() override;

  // 0, or 99 when a compiled grammar's last state has arcs. The special
  // words are copied; the grammar's arcs, index and annotations stay the
  // caller's, as does externalSlots (element 0 = n, then one vocabulary
  // number per slot), which must outlive the definition.
  int Define_Grammar(LM_List* list, int vocabularySize, FSGram_& grammar, short specialCount,
                     int* specialWords, const int* externalSlots) override;
  int Fetch(LM_List* list, pathx* paths, int first, int nested) override;
  int Lookup(LM_List* list, int vocabulary, short path, int count, int* words, short weight,
             short* scores) override;
  short Complete(sel* selection) override;
  void Set_StateZero(int on) override;

  // The grammar state after the selection's word (kept in it), -1 unknown.
  int Get_State(sel* selection);
  // The state reached from state by the selection's word, -1 when no arc
  // (directly or through null arcs) carries it.
  int Get_State_R(int state, sel* selection);
  // Score of reaching the final state from state through null arcs.
  short Complete_R(int state);
  void Lookup_R(int state, int count, int* words, short weight, short* scores, int shared,
                int viaNull);
  // 0 when the state has no arcs, else 1.
  int activateFM(int state, int shared, int path);
  int deactivateFM(int state, int shared);
  // 1 with the state's arc range, 0 with an empty one when it has none.
  int Get_Arcs(int state, int& first, int& end) const;

  // Inspection for tests and traces.
  int PathState(int path) const;
  int ActiveCount() const { return active_; }
  int LastState() const { return last_; }
  const FSGram_& Grammar() const { return grammar_; }

 private:
  struct Span {
    Arc* arc = nullptr;  // the state's arcs are arc[first .. end)
    int first = 0;
    int end = 0;
  };
  bool ArcsOf(int state, Span& span) const;
  LmVocabulary* Vocabulary() const;
  bool Shared() const;
  bool IsSpecial(int word) const;
  bool IsExternal(int word) const { return word > threshold_; }
  void SetWord(int word, bool on) const;
  void SetSpecialWords(bool on) const;
  // Starts a walk at depth 0, counts each deeper visit; false once the walk
  // is too deep or too long.
  bool Enter(int depth);
  int GetStateR(int state, sel* selection, int depth);
  short CompleteR(int state, int depth);
  void LookupR(int state, int count, const int* words, short weight, short* scores, bool shared,
               bool viaNull, int depth);
  int ActivateFM(int state, bool shared, int path, int depth);
  int DeactivateFM(int state, bool shared, int depth);

  std::vector<int32_t> states_;
  FSGram_ grammar_{};
  std::vector<int32_t> special_;
  int32_t last_ = 0;
  int32_t active_ = 0;
  const int* external_ = nullptr;
  int32_t threshold_ = 0;
  int32_t visits_left_ = 0;
};

using LM_FSG = LM_FSGrammar<FSGarc_>;
using LM_FSH = LM_FSGrammar<FSGarcX_>;

// Registers both grammar models in the constructor table.
void RegisterGrammarModels();

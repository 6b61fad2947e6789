/*
 * Supplies neutral defaults for the optional model operations: most return 0 or do nothing, while
 * Mass reports the stored field, In_Vocab accepts every word and Define_Grammar answers
 * kNotGrammar.
 */
#include "lm/lm_base.h"

#include "lm/lm_weight.h"

int LM_Base::Define_Static(LM_List*, int, Resolve*, const char*) { return 0; }

int LM_Base::Define_Grammar(LM_List*, int, FSGram_&, short, int*, const int*) {
  return kNotGrammar;
}

int LM_Base::Mass() { return mass_; }

int LM_Base::In_Vocab(int) { return 1; }

short LM_Base::Complete(sel*) { return kNoScore; }

void LM_Base::Set_Global(int) {}

void LM_Base::Set_StateZero(int) {}

int LM_Base::Save() { return 0; }

int LM_Base::Reset() { return 0; }

int LM_Base::Adapt(LM_List*, int, LmVocabulary**, int*, int) { return 0; }

int LM_Base::Unadapt(LM_List*) { return 0; }

#pragma once

#include <memory>

#include "lm/lm_base.h"

// Makes a model of one type; argument is the uniform model's type bits.
// Returns null when the model cannot be made.
using LmConstructor = std::unique_ptr<LM_Base> (*)(int argument);

// The per-type constructor table, one slot per creatable type (kLmCache,
// kLmTrigram, kLmUniform, kLmGrammar, kLmGrammarExtended). Each model
// registers its constructor; tests register scripted fakes.
// Registering returns the previous constructor (null: none); null clears
// the slot. Types without a slot are refused (null returned).
LmConstructor RegisterLmConstructor(int type, LmConstructor make);
// The model of type, or null when its slot is empty or the type has none.
std::unique_ptr<LM_Base> MakeLm(int type, int argument);

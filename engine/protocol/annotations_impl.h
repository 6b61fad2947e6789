#pragma once

#include "protocol/annotations.h"

// Between the annotation tables and their expansion.

// A version-4 table takes each entry whole as a text.
inline constexpr int kAnnotVersionWholeText = 4;

// The vocabulary's table on the chain, or null.
const _annot_struct* annot_find_table(const AnnotChain* chain, const char* vocabulary);

#pragma once

// Action strings: the annotation language that builds a translation.
// Segments are separated by the character 0xB7; inside a segment "{k}"
// refers to argument k (from 1) and "{}" to the top of the stack.

#include <string>

#include "grammar/grammar_support.h"

namespace grammar {

inline constexpr unsigned kActionSeparator = 0xB7;

// When a numbered reference starts at cursor: its number in n, cursor past
// the "}", true. Otherwise false and cursor unchanged.
bool GetActionArg(const char*& cursor, int& n);
// Largest reference number up to the end or the first separator (0: none).
int MaxActionArg(const char* action);
// Appends the reference "{n}".
void PutArg(std::string* out, int n);
// outer applied to the result of inner: outer's last argument is replaced
// by inner, inner's arguments renumbered from there. Warns and gives outer
// when outer takes no argument.
std::string MergeActions(const char* inner, const char* outer);
// Renumbers the references densely. used must hold max + 1 entries and
// every reference must be at most max; used[k] becomes k's new number, or 0.
std::string RemapArgs(const char* action, int max, int* used);
// Evaluates action on the stack (each segment takes its arguments off the
// top and pushes its output).
void DoActions(TStringList& stack, const char* action);
// Evaluates every action of the list on one fresh stack; the single result,
// or null when nothing was pushed.
mbstring DoActions(TStringList& actions);

}  // namespace grammar

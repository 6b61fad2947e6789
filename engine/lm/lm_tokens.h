#pragma once

#include <string>
#include <vector>

// Separators of the names in a mixture's set list, and of the numbers and
// model names in its weight and model lists.
inline constexpr const char* kNameSeparators = " \t\n";
inline constexpr const char* kListSeparators = " ,\t\n";

// The non-empty pieces of text between separators; any length.
std::vector<std::string> SplitTokens(const char* text, const char* separators);
// The number a piece reads as, 0.0 when it is not one.
float TokenNumber(const std::string& token);

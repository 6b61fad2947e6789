#pragma once

// The grammar compiler's flat interface. Functions that can fail return
// kZvOk, kZvWarnings (success with warnings in ZvMsgBuf) or kZvFailed (the
// failure text in ZvMsgBuf, no output argument set).

#include <cstdint>

#include "grammar/grammar_support.h"

namespace grammar {

class TFSG;

inline constexpr int kZvOk = 0;
inline constexpr int kZvWarnings = 1;
inline constexpr int kZvFailed = 1000;

// One compile option; the value is a text pointer or an integer by option.
// A consumed entry has its name set to null.
struct ZvArg {
  const char* name;
  intptr_t value;
};

int ZvCompileGrammar(int count, ZvArg* options);
// Escapes (direction nonzero) or unescapes a file name into a new text
// that the caller frees with ZvDelete.
void ZvConvertFilename(int direction, const char* text, char** result);

int ZvLoadFSG(const char* path, TFSG** handle);
// words: null-terminated. status: 2 for a sentence of the grammar, plus 1
// when the words could go on.
int ZvTest(TFSG* handle, const char* const* words, int* status);
// The translation, or null when the words do not match; freed with ZvDelete.
int ZvGetTranslation(TFSG* handle, const char* const* words, char** text);
// As ZvGetTranslation; values[i] (null-terminated array) stands beside
// words[i] and is matched in angle brackets against extern names.
int ZvGetTranslation2(TFSG* handle, const char* const* words, const char* const* values,
                      char** text);
int ZvFindSubStrs(const char* const* words, TFSG* handle, SubStrsHandler** result);
SubStrsHandler::Node* ZvGetNextSubStr(SubStrsHandler* handler);
int32_t ZvGetSubStrStart(const SubStrsHandler::Node* node);
int32_t ZvGetSubStrEnd(const SubStrsHandler::Node* node);
double ZvGetSubStrProb(const SubStrsHandler::Node* node);
void ZvFreeSubStrs(SubStrsHandler* handler);
// The registry's grammar of name (loaded from path when absent); it stays
// the registry's.
int ZvLoadExternFSG(const char* name, const char* path, TFSG** handle);
int ZvUnloadFSG(TFSG* handle);
void ZvDelete(char* text);
int ZvGetMessage(const char** text);
void ZvGetVersion(const char** text);
int ZvMemStats();
// 1 with the value of the option named name (consumed), 0 when absent,
// kZvFailed when it is given twice.
int ZvGetArg(int count, ZvArg* options, const char* name, const char** value);
int ZvGetArg(int count, ZvArg* options, const char* name, int* value);

// Process-wide switch: output file names escaped.
extern int safe_filenames;

}  // namespace grammar

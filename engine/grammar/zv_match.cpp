/*
 * Loads compiled grammars and matches word lists against them. The matching calls copy the
 * caller's words into a TStringList, run a TFSG method on it and turn the outcome into a status, a
 * text or a SubStrsHandler. Calls that run inside Guarded set their output last, so a failure
 * leaves the caller's variable alone.
 */
#include <cstring>
#include <memory>
#include <string>

#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"
#include "grammar/zv.h"
#include "grammar/zv_guard.h"

namespace grammar {

namespace {

void CopyWords(const char* const* words, TStringList& list) {
  for (int i = 0; words != nullptr && words[i] != nullptr; ++i) list.Add(words[i]);
}

// Allocates with new char[] because ZvDelete frees with delete[].
char* NewText(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Matches words (and values beside them); the translation text or null.
char* Translate(TFSG* handle, const char* const* words, const char* const* values) {
  if (handle == nullptr) Error("no grammar");
  TStringList list;
  CopyWords(words, list);
  std::unique_ptr<TStringList> valueList;
  if (values != nullptr) {
    valueList = std::make_unique<TStringList>();
    // Stops at the shorter of the two lists, so trailing words may have no value beside them. A
    // value of 5 is matched as <5>.
    for (int i = 0; i < list.count() && values[i] != nullptr; ++i) {
      valueList->Add(("<" + std::string(values[i]) + ">").c_str());
    }
  }
  mbstring translation;
  int more = 0;
  if (handle->Match(list, valueList.get(), translation, &more) > 0.0) {
    return NewText(translation.c_str());
  }
  // No match is not a failure: the caller gets a null text without kZvFailed.
  return nullptr;
}

}  // namespace

int ZvLoadFSG(const char* path, TFSG** handle) {
  return Guarded([&] {
    // Owned locally until the read succeeds, so a throwing ReadFile frees the partly filled
    // grammar.
    auto fsg = std::make_unique<TFSG>(path, TSubFSG::kEqNone);
    fsg->ReadFile(path, 0);
    *handle = fsg.release();
  });
}

int ZvTest(TFSG* handle, const char* const* words, int* status) {
  return Guarded([&] {
    if (handle == nullptr) Error("no grammar");
    TStringList list;
    CopyWords(words, list);
    TStringList translation;
    int more = 0;
    double p = handle->Match(list, nullptr, translation, &more);
    *status = (p > 0.0 ? 2 : 0) + (more != 0 ? 1 : 0);
  });
}

int ZvGetTranslation(TFSG* handle, const char* const* words, char** text) {
  return Guarded([&] { *text = Translate(handle, words, nullptr); });
}

int ZvGetTranslation2(TFSG* handle, const char* const* words, const char* const* values,
                      char** text) {
  return Guarded([&] { *text = Translate(handle, words, values); });
}

int ZvFindSubStrs(const char* const* words, TFSG* handle, SubStrsHandler** result) {
  return Guarded([&] {
    if (handle == nullptr) Error("no grammar");
    TStringList list;
    CopyWords(words, list);
    auto handler = std::make_unique<SubStrsHandler>();
    // Searches from each word in turn and gathers everything in one handler: three words give the
    // starts 0, 1 and 2.
    for (int j = 0; j < list.count(); ++j) {
      handle->SubStrs(list, handler.get(), j, j, 1.0, handle->Initial(), nullptr);
    }
    *result = handler.release();
  });
}

SubStrsHandler::Node* ZvGetNextSubStr(SubStrsHandler* handler) {
  return handler != nullptr ? handler->getNext() : nullptr;
}

// These three read the node directly, so a null from ZvGetNextSubStr must not be passed on.
int32_t ZvGetSubStrStart(const SubStrsHandler::Node* node) { return node->first; }
int32_t ZvGetSubStrEnd(const SubStrsHandler::Node* node) { return node->last; }
double ZvGetSubStrProb(const SubStrsHandler::Node* node) { return node->score; }

void ZvFreeSubStrs(SubStrsHandler* handler) { delete handler; }

int ZvLoadExternFSG(const char* name, const char* path, TFSG** handle) {
  return Guarded([&] { *handle = TFSG::Extern(name, path); });
}

// Meant for handles from ZvLoadFSG; one from ZvLoadExternFSG stays the registry's and must not be
// deleted here.
int ZvUnloadFSG(TFSG* handle) {
  delete handle;
  return 0;
}

}  // namespace grammar

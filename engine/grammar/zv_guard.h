#pragma once

// The result convention of the flat interface, shared by its sources.

#include <cstring>
#include <new>

#include "grammar/grammar_diag.h"
#include "grammar/zv.h"

namespace grammar {

inline void SetZvMessage(const char* text) {
  std::strncpy(ZvMsgBuf, text, kZvMsgBufSize - 1);
  ZvMsgBuf[kZvMsgBufSize - 1] = '\0';
}

// Runs body with the message buffer emptied; failures become kZvFailed
// with their text in the buffer.
template <typename Body>
int Guarded(Body body) {
  ZvMsgBuf[0] = '\0';
  try {
    body();
  } catch (const GrammarError& e) {
    SetZvMessage(e.text().c_str());
    return kZvFailed;
  } catch (const std::bad_alloc&) {
    SetZvMessage("out of memory");
    return kZvFailed;
  }
  return ZvMsgBuf[0] != '\0' ? kZvWarnings : kZvOk;
}

}  // namespace grammar

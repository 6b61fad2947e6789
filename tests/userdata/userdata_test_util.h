#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "foundation/message_id.h"
#include "foundation/str_list.h"

namespace userdata_test {

inline std::vector<std::string> Items(const StrLst& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Size(); ++i) out.emplace_back(list.Member(i));
  return out;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Identified messages captured with this id, by their library text.
inline std::vector<std::string> Messages(const fixtures::LogCapture& cap, const MessageId& id) {
  std::vector<std::string> out;
  for (const auto& l : cap.lines())
    if (l.kind != 'T' && l.text.rfind(id.id, 0) == 0) out.push_back(l.text);
  return out;
}

// Number of identified messages (warnings, errors, notices) captured.
inline std::size_t Identified(const fixtures::LogCapture& cap) {
  std::size_t n = 0;
  for (const auto& l : cap.lines()) n += l.kind != 'T';
  return n;
}

inline bool Traced(const fixtures::LogCapture& cap, const std::string& needle) {
  for (const std::string& t : cap.texts())
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace userdata_test

#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "foundation/message_id.h"
#include "foundation/stanza.h"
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

// True when something (even a dangling link) is at path.
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The value of tag in stanza of the stanza file at path, or a marker.
inline std::string Value(const std::string& path, const char* stanza, const char* tag) {
  Stanza s("test");
  if (s.open(path.c_str(), kStanzaReadOnly) != 0) return "<unreadable>";
  const char* v = s.Get(stanza, tag);
  return v ? v : "<absent>";
}

using fixtures::Identified;
using fixtures::Messages;
using fixtures::Traced;

}  // namespace userdata_test

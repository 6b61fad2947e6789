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

using fixtures::Identified;
using fixtures::Messages;
using fixtures::Traced;

}  // namespace userdata_test

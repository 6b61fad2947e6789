#pragma once

#include <cstdint>
#include <vector>

namespace acoustic_fixture {

// The labels each class of the training audio trains, and the set's label
// count. An empty plan (labels 0) is the plain one: silence label 0, tone
// class k label k + 1.
struct LabelPlan {
  int32_t labels = 0;
  std::vector<int32_t> silence;
  std::vector<std::vector<int32_t>> tones;  // per tone class
};

}  // namespace acoustic_fixture

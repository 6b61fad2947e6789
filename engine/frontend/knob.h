#pragma once

#include <cstdint>

#include "server/session_hooks.h"

// The session's speed/accuracy setting. value: 1 Balanced, 2 Accurate,
// 4 Speed, or -(s + 1) for a slider position s from 0 (fastest) to 100;
// automatic: non-zero while the client asked for the automatic mode, in
// which the label buffer picks the value from the decoder's backlog.
class Knob : public SessionKnob {
 public:
  static constexpr int32_t kBalanced = 1;
  static constexpr int32_t kAccurate = 2;
  static constexpr int32_t kDynamic = 3;
  static constexpr int32_t kSpeed = 4;

  bool IsDynamic() const override { return automatic != 0; }
  void SetDynamic(bool dynamic) override { automatic = dynamic ? 1 : 0; }
  int Mode() const override { return value; }
  void SetMode(int mode) override { value = mode; }

  // Trace name of a value: "Unset", "Balanced", "Accurate", "Dynamic",
  // "Speed" for 0 to 4, "Variable" for a slider position or anything else.
  static const char* Name(int value);

  int32_t value = kBalanced;
  int32_t automatic = 1;
};

#pragma once

#include <cstdint>

#include "handlers/handler_util.h"
#include "server/clients.h"
#include "server/connection.h"

// Small helpers the recognition-control and correction handlers share.
namespace ctl {

using handler_util::Rc;

// Reply counts are 16-bit; a longer list than that is cut.
inline int16_t Count16(int n) {
  if (n < 0) return 0;
  return static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
}

using handler_util::RequestIdOf;

}  // namespace ctl

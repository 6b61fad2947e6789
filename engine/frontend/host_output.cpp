/*
 * Makes room for one more output row, doubling the store when it is full; without a width or
 * memory the answer is false.
 */
#include "frontend/host_output.h"

#include "foundation/log_report.h"
#include "foundation/message_ids.h"

bool HostOutput::Room() {
  if (width_ < 1) return false;
  const std::size_t rows = modes_.size();
  if (static_cast<std::size_t>(ready) < rows) return true;
  if (rows <= INT32_MAX / 2 && Reserve(static_cast<int>(rows * 2), width_)) return true;
  LogMessage(KDZAE0001W, "SigPro_Host::Load_PCM", "Failed to allocate storage for '%s'.",
             "lbl_buff");
  return false;
}

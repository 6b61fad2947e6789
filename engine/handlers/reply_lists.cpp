/*
 * Prepares the lists a reply is filled from and fits their sizes into the reply's count field.
 */
#include "handlers/reply_lists.h"

#include "foundation/log_report.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "protocol/return_codes.h"

int Make_Reply_Lists(const char* routine, std::initializer_list<TextListSpec> texts,
                     std::initializer_list<ShortListSpec> shorts) {
  int rc = 0;
  for (const TextListSpec& s : texts) {
    // A failure does not end the loop: the remaining lists are still made, and each failing one
    // gets its own log line.
    if (s.list->Initialize(s.entries, s.average) == 0) continue;
    LogMessage(KDZAE0001W, routine, "Failed to allocate storage for '%s'.", s.name);
    rc = TQ_RC_SERVER_MALLOC_ERROR;
  }
  for (const ShortListSpec& s : shorts) {
    if (s.list->Initialize(s.entries) == 0) continue;
    LogMessage(KDZAE0001W, routine, "Failed to allocate storage for '%s'.", s.name);
    rc = TQ_RC_SERVER_MALLOC_ERROR;
  }
  return rc;
}

int16_t Reply_Count(int size) {
  if (size < 0) return 0;
  // Sizes are capped, not wrapped: 40000 gives 32767, where a bare cast would give -25536.
  return static_cast<int16_t>(size > INT16_MAX ? INT16_MAX : size);
}

/*
 * Picks the first failed result among a request's field reads (0, 5, 3 gives 5) and traces the
 * refusal.
 */
#include "server/request_fields.h"

#include "foundation/logfile.h"

int FirstReadFailure(std::initializer_list<int> results) {
  for (int rc : results)
    if (rc != 0) return rc;
  return 0;
}

void TraceBadField(const char* routine, int32_t type, int result) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %d.\n", routine, "Refused message type", type,
            "with a field that did not read, rc", result);
}

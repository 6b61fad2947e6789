// Prints the day code that switches the engine's extended decoder tracing
// on when SPCH_CO holds it at start-up: the code of a UTC date (today's
// unless one is given) under the configuration's "decoder" stanza key
// "Trace-Day-Key", or under the default key.
// Usage: trace_day_code CONFIGURATION [YYYY-MM-DD]

#include <cstdio>
#include <cstring>
#include <ctime>

#include "decoder/dec.h"
#include "foundation/stanza.h"

namespace {

// Exactly "yyyy-mm-dd" with digits where digits go.
bool DateText(const char* text) {
  if (std::strlen(text) != 10) return false;
  for (int i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && !DateText(argv[2]))) {
    std::fprintf(stderr, "usage: %s CONFIGURATION [YYYY-MM-DD]\n", argv[0]);
    return 2;
  }
  Stanza configuration("trace_day_code");
  if (configuration.open(argv[1], kStanzaReadOnly) != 0) {
    std::fprintf(stderr, "trace_day_code: cannot read the configuration '%s'\n", argv[1]);
    return 1;
  }
  char date[16];
  if (argc == 3) {
    std::snprintf(date, sizeof date, "%s", argv[2]);
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  }
  std::printf("%d\n", DecoderDayCode(DecoderDayCodeKey(configuration), date));
  return 0;
}

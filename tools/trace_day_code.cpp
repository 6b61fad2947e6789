// Prints the day code that switches the engine's extended decoder tracing
// on when SPCH_CO holds it at start-up: the code of a UTC date (today's
// unless one is given) under the configuration's "decoder" stanza key
// "Trace-Day-Key", or under the default key.
// Usage: trace_day_code CONFIGURATION [YYYY-MM-DD] (--help: the usage)

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "decoder/dec.h"
#include "foundation/stanza.h"

namespace {

// The command line is screened in full before the configuration is opened: help, stray options,
// the argument count, then the date through DateText. A bad command line ends with status 2, an
// unreadable configuration with 1. The date text and the key drawn from the opened stanza file
// together give the code. Errors go to stderr, so a shell capture of stdout gets no error text.
constexpr int kUsageError = 2;
constexpr char kDayCodeUsage[] =
    "usage: trace_day_code CONFIGURATION [YYYY-MM-DD]\n"
    "  Prints the code that switches the engine's extended decoder tracing on for a UTC\n"
    "  day (today's unless a date is given), under the key of CONFIGURATION (the engine's\n"
    "  configuration file, e.g. build/demo-run/engine.cfg). Start the engine with the code\n"
    "  in SPCH_CO: SPCH_CO=$(trace_day_code engine.cfg) ./scripts/demo.sh\n"
    "  --help: this text.\n";

int DayCodeUsageError(const std::string& why) {
  std::fprintf(stderr, "trace_day_code: %s\n%s", why.c_str(), kDayCodeUsage);
  return kUsageError;
}

// Does no checking: the caller must have made sure that count decimal digits stand at text. In
// "2026-03-01", text + 5 with count 2 gives 3.
int Digits(const char* text, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Exactly "yyyy-mm-dd", a day of the calendar (year 1 on).
bool DateText(const char* text) {
  // Comes first because the loop and the Digits calls below read fixed positions up to index 9.
  if (std::strlen(text) != 10) return false;
  for (int i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = Digits(text, 4);
  const int month = Digits(text + 5, 2);
  const int day = Digits(text + 8, 2);
  // The month must be in range before it indexes kMonthDays on the next line.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // For 2024-02 this is 28 + 1 = 29; for 1900-02 it stays 28, as 1900 divides by 100 but not by
  // 400.
  const int last = kMonthDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
  return day <= last;
}

}  // namespace

int main(int argc, char** argv) {
  // A pass of its own, so that help wins even after an unknown option or among too many arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kDayCodeUsage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-')
      return DayCodeUsageError(std::string("unknown option '") + argv[i] +
                               "' (a file whose name begins with \"-\" is written ./-name)");
  if (argc < 2) return DayCodeUsageError("missing the CONFIGURATION file");
  if (argc > 3)
    return DayCodeUsageError(std::string("too many arguments from '") + argv[3] + "' on");
  if (argc == 3 && !DateText(argv[2]))
    return DayCodeUsageError(std::string("'") + argv[2] +
                             "' is no date: give a day of the calendar as YYYY-MM-DD, e.g. "
                             "2026-03-01");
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
    // UTC, not local time, so the code doesn't depend on the machine's time zone.
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  }
  std::printf("%d\n", DecoderDayCode(DecoderDayCodeKey(configuration), date));
  return 0;
}

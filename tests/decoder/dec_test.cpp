/*
 * Checks how a DEC starts and ends by what it does to global state: deco_parms, the timing tables
 * behind dc_timP, the tracer level and the captured log. StartScope brings that state and the
 * environment into a known condition and must come before the DEC, which reads the Config and the
 * environment while it is built. Other tests run the day-code tool as a separate process and
 * compare its output with DecoderDayCode, so that tool and decoder agree.
 */
#include "decoder/dec.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "decoder/fake_decoder_env.h"
#include "fixtures/log_capture.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/build_info.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"

namespace dec_test {

// The day code is tied to the UTC date, so the local time zone must not enter. The text takes 10
// characters and the closing null, within the 16 given.
std::string TodayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return date;
}

// A configuration held in memory.
class Config {
 public:
  explicit Config(const std::string& text = "") {
    // An empty text leaves the stanza unopened, which stands for running without settings.
    if (!text.empty()) stanza.open("engine.cfg", static_cast<int>(text.size()), text.c_str());
  }
  Stanza stanza;
};

// Clean decoder state and tracer level, an environment without the two
// variables, the log captured at ENG level 1.
class StartScope {
 public:
  // The tracer is global, so its level is set to 0 here and again in the destructor; otherwise a
  // test that turns tracing on would pass it to the next. The banner needs engine level 1.
  StartScope() {
    env.Unset("SPCH_CO");
    env.Unset("MACHNAME");
    levels.Set(Logfile::ENG, 1);
    Morvind::Trace.Set_Log_Level(0);
  }
  ~StartScope() { Morvind::Trace.Set_Log_Level(0); }
  StartScope(const StartScope&) = delete;
  StartScope& operator=(const StartScope&) = delete;

  decoder_fakes::FakeDecoderEnv decoder_env;
  fixtures::ScopedEnv env;
  fixtures::TraceLevels levels;
  fixtures::LogCapture cap;
};

std::string Line(const char* format, const char* a, const char* b) {
  // The format must take exactly two strings; a longer result is cut to 255 characters.
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

TEST(DecoderStartUp, ClearsStateWritesBannerAndMakesTimingTables) {
  StartScope s;
  // These fields get values other than their cleared ones, so the checks below fail if the
  // constructor leaves one alone.
  deco_parms.state = kDecoderStopping;
  deco_parms.after_firmup = 1;
  deco_parms.reco_phonetic = 4;
  deco_parms.utterance = 9;
  deco_parms.trace_flags = kExtendedTracing;
  std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "3~1~0");
  Config config;
  {
    DEC dec(config.stanza);
    EXPECT_EQ(deco_parms.state, kDecoderIdle);
    EXPECT_EQ(deco_parms.after_firmup, 0);
    EXPECT_EQ(deco_parms.reco_phonetic, 0);
    EXPECT_EQ(deco_parms.utterance, 0);
    EXPECT_STREQ(deco_parms.request_id, "");
    EXPECT_EQ(deco_parms.trace_flags & kExtendedTracing, 0);
    EXPECT_EQ(Morvind::Trace.Level(), 0);
    ASSERT_NE(dc_timP, nullptr);
    EXPECT_EQ(dc_timP->Tables(), 1);
  }
  // Leaving the block destroyed the DEC, which resets the pointer to the tables.
  EXPECT_EQ(dc_timP, nullptr);

  const BuildRecord* build = blddate();
  char built[256];
  std::snprintf(built, sizeof built, "    %-24s %s %s %s", "Built", build->time, build->date,
                build->host);
  char type[128];
  std::snprintf(type, sizeof type, "    %-24s %s %d", "Type", "PRODUCT", 0);
  for (const std::string& needle :
       {std::string("Decoder - Starting"), std::string(built),
        Line("    %-24s %s", "Name", build->version), std::string(type),
        Line("    %-24s %s", "Version", kDecoderVersion)})
    EXPECT_TRUE(fixtures::Traced(s.cap, needle)) << needle << "\n" << fixtures::Dump(s.cap);
}

TEST(DecoderStartUp, NoBannerBelowTheEngineLevel) {
  StartScope s;
  s.levels.Set(Logfile::ENG, 0);
  Config config;
  DEC dec(config.stanza);
  EXPECT_FALSE(fixtures::Traced(s.cap, "Decoder - Starting"));
}

TEST(DecoderStartUp, TimingTablesMadeEarlierAreKept) {
  StartScope s;
  auto* tables = new Dc_Times();
  tables->SetTables(3);
  // Three tables, not the one a DEC makes itself, show that the existing object was kept. The DEC
  // still clears the pointer at its end, though it did not make them.
  dc_timP = tables;
  Config config;
  {
    DEC dec(config.stanza);
    EXPECT_EQ(dc_timP, tables);
    EXPECT_EQ(dc_timP->Tables(), 3);
  }
  EXPECT_EQ(dc_timP, nullptr);
}

TEST(DecoderStartUp, DayCodeSwitchesExtendedTracing) {
  struct Case {
    const char* what;
    std::string config;
    int key;  // of the code given in SPCH_CO
    std::string suffix;
    bool on;
  };
  // A configured key replaces the default: with 4711 set, the default key's code switches nothing
  // on. The code has to be the whole value of SPCH_CO, so a trailing x spoils it.
  const Case cases[] = {
      {"default key", "", kDefaultDayCodeKey, "", true},
      {"configured key", "decoder:\n\tTrace-Day-Key = 4711\n", 4711, "", true},
      {"code of another key", "decoder:\n\tTrace-Day-Key = 4711\n", kDefaultDayCodeKey, "", false},
      {"trailing text", "", kDefaultDayCodeKey, "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartScope s;
    s.env.Set("SPCH_CO", std::to_string(DecoderDayCode(c.key, TodayUtc().c_str())) + c.suffix);
    Config config(c.config);
    DEC dec(config.stanza);
    EXPECT_EQ((deco_parms.trace_flags & kExtendedTracing) != 0, c.on);
    EXPECT_EQ(Morvind::Trace.Level(), c.on ? 1 : 0);
  }
}

// What a program prints on its standard output, and its exit status.
std::string Output(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // If the pipe cannot be opened, status keeps the value it had before the call. Otherwise it
  // receives the wait status from pclose, which is not the plain exit code.
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  *status = pclose(pipe);
  return out;
}

// The day-code tool prints, from the configuration file, the code that
// switches extended tracing on today; a date gives that day's code.
TEST(DecoderStartUp, TheDayCodeToolPrintsTheCodeThatSwitchesTracingOn) {
  fixtures::TempDir dir;
  struct Case {
    const char* what;
    std::string config;
    int key;
  };
  const Case cases[] = {
      {"default key", "services:\n\tdatabase = true\n", kDefaultDayCodeKey},
      {"configured key", "decoder:\n\tTrace-Day-Key = 4711\n", 4711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("engine.cfg");
    ASSERT_TRUE(fixtures::WriteFile(file, c.config));
    int status = -1;
    const std::string today = Output(std::string(TRACE_DAY_CODE_PATH) + " " + file, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(today, std::to_string(DecoderDayCode(c.key, TodayUtc().c_str())) + "\n");
    EXPECT_EQ(Output(std::string(TRACE_DAY_CODE_PATH) + " " + file + " 2031-02-03", &status),
              std::to_string(DecoderDayCode(c.key, "2031-02-03")) + "\n");

    StartScope s;
    // The newline the tool prints is taken off, since SPCH_CO must hold the code and nothing after
    // it.
    s.env.Set("SPCH_CO", today.substr(0, today.size() - 1));
    Config config(c.config);
    DEC dec(config.stanza);
    EXPECT_NE(deco_parms.trace_flags & kExtendedTracing, 0);
  }
  // Starts at 0 so that a tool that could not be run fails the check below. The message goes to
  // the error output, which 2>&1 brings into the text.
  int status = 0;
  EXPECT_EQ(Output(std::string(TRACE_DAY_CODE_PATH) + " " + dir.file("none.cfg") + " 2>&1",
                   &status),
            "trace_day_code: cannot read the configuration '" + dir.file("none.cfg") + "'\n");
  EXPECT_NE(status, 0);
  // engine.cfg is left over from the last case above, so the date is the one thing to refuse.
  Output(std::string(TRACE_DAY_CODE_PATH) + " " + dir.file("engine.cfg") + " 3.2.2031 2>/dev/null",
         &status);
  EXPECT_NE(status, 0) << "a date in another form";
}

// A date the calendar does not have is refused with the usage, not hashed
// into a code that switches nothing on; leap days are dates.
TEST(DecoderStartUp, TheDayCodeToolRefusesDatesNotInTheCalendar) {
  fixtures::TempDir dir;
  const std::string file = dir.file("engine.cfg");
  ASSERT_TRUE(fixtures::WriteFile(file, "services:\n\tdatabase = true\n"));
  struct Case {
    const char* date;
    bool valid;
  };
  // 2100 is divisible by 100 but not by 400 and has no 29 February, while 2000 has one. Year 0 is
  // refused, and so is a month written with one digit, though that day exists.
  const Case cases[] = {
      {"2026-13-45", false}, {"2026-00-10", false}, {"2026-01-00", false}, {"2026-01-32", false},
      {"2025-04-31", false}, {"2026-02-29", false}, {"2100-02-29", false}, {"0000-01-01", false},
      {"2026-1-01", false},  {"2024-02-29", true},  {"2000-02-29", true},  {"2026-12-31", true},
      {"2026-04-30", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    int status = -1;
    const std::string said =
        Output(std::string(TRACE_DAY_CODE_PATH) + " " + file + " " + c.date + " 2>&1", &status);
    // Makes sure the program ended by itself and not by a signal; WEXITSTATUS has no meaning
    // otherwise.
    ASSERT_TRUE(WIFEXITED(status));
    if (c.valid) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << said;
      EXPECT_EQ(said, std::to_string(DecoderDayCode(kDefaultDayCodeKey, c.date)) + "\n");
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 2) << said;
      EXPECT_NE(said.find(std::string("trace_day_code: '") + c.date +
                          "' is no date: give a day of the calendar as YYYY-MM-DD"),
                std::string::npos)
          << said;
      EXPECT_NE(said.find("usage: trace_day_code CONFIGURATION [YYYY-MM-DD]"), std::string::npos);
    }
  }
}

TEST(DecoderStartUp, ConfiguredDomainGivesTheDayCodeAsType) {
  struct Case {
    const char* machine;
    int type_is_code;
  };
  // The name is compared from its first dot on, and as a whole: build7.example.org gives
  // .example.org and matches, a further part such as .lab does not, and a name without a dot
  // matches nothing.
  const Case cases[] = {
      {"build7.lab.example.org", 0},  // the text from the first dot: ".lab.example.org"
      {"build7.example.org", 1},
      {"build7.example.net", 0},
      {"build7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    StartScope s;
    s.env.Set("MACHNAME", c.machine);
    Config config("decoder:\n\tProduct-Domain-2 = .example.org\n");
    DEC dec(config.stanza);
    // No key is configured, so a matching machine shows the code of the default key and today's
    // UTC date.
    const int code = DecoderDayCode(kDefaultDayCodeKey, TodayUtc().c_str());
    char type[128];
    std::snprintf(type, sizeof type, "    %-24s %s %d", "Type", "PRODUCT", c.type_is_code ? code : 0);
    EXPECT_TRUE(fixtures::Traced(s.cap, type)) << fixtures::Dump(s.cap);
  }
}

TEST(DecoderStartUp, DayCodeDependsOnDateAndKey) {
  // Date and key both enter the code, and equal input gives an equal code, which the decoder and
  // the tool need in order to agree.
  EXPECT_NE(DecoderDayCode(kDefaultDayCodeKey, "2026-12-15"), DecoderDayCode(kDefaultDayCodeKey, "2026-12-16"));
  EXPECT_NE(DecoderDayCode(1, "2026-12-15"), DecoderDayCode(2, "2026-12-15"));
  EXPECT_EQ(DecoderDayCode(3, "2026-12-15"), DecoderDayCode(3, "2026-12-15"));
}

TEST(DecoderStartUp, SignalIsLogged) {
  StartScope s;
  Config config;
  DEC dec(config.stanza);
  // Drops the banner, so what is found below comes from OnSignal. The call logs the number it is
  // given and returns 0; it does not end the process.
  s.cap.clear();
  EXPECT_EQ(dec.OnSignal(11), 0);
  EXPECT_TRUE(fixtures::Traced(s.cap, "Deco - Exiting on Signal")) << fixtures::Dump(s.cap);
  EXPECT_TRUE(fixtures::Traced(s.cap, "Caught signal 11")) << fixtures::Dump(s.cap);
}

}  // namespace dec_test

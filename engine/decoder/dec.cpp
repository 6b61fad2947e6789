/*
 * Brings the decoder to its idle state at start-up and removes the timing tables at shutdown. The
 * constructor derives a code from the configured key and today's date, and uses it both to decide
 * on extended tracing and as the type shown in the banner. The log must exist before construction,
 * since the banner is written through it.
 */
#include "decoder/dec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "foundation/build_info.h"
#include "foundation/ghash.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"

namespace {

// A whole decimal number, nothing around it.
bool ParseDecimal(const char* text, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtol reports a number out of range only through errno, so an older error has to be cleared
  // first.
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

// Using the UTC date gives the same code in every time zone; it changes at midnight UTC.
int TodaysCode(int key) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return DecoderDayCode(key, date);
}

// The banner's type: the day code when the machine's domain is one of the
// configured ones.
int ProductType(Stanza& configuration, int key, int day_code) {
  const char* machine = getreg("MACHNAME");
  const char* dot = machine != nullptr ? std::strchr(machine, '.') : nullptr;
  if (dot == nullptr) return 0;
  // The hash covers the name from its first dot on, dot included, so host.example.org matches a
  // configured .example.org. A name without a dot yields type 0.
  const int hash = ghashr(static_cast<int>(std::strlen(dot)), dot, key);
  for (const char* tag : kDomainTags) {
    const char* domain = configuration.Get(kDecoderStanza, tag);
    if (domain == nullptr || *domain == '\0') continue;
    if (ghashr(static_cast<int>(std::strlen(domain)), domain, key) == hash) return day_code;
  }
  return 0;
}

}  // namespace

int DecoderDayCodeKey(Stanza& configuration) {
  long key = 0;
  // A missing, malformed or out-of-range entry falls back to the default key.
  if (ParseDecimal(configuration.Get(kDecoderStanza, kDayCodeKeyTag), &key)) return static_cast<int>(key);
  return kDefaultDayCodeKey;
}

int DecoderDayCode(int key, const char* date) {
  return ghashr(static_cast<int>(std::strlen(date)), date, key);
}

DEC::DEC(Stanza& configuration) {
  Morvind::Sequence(Trace, 1, "DEC Constructor");
  deco_parms.state = kDecoderIdle;
  deco_parms.after_firmup = 0;
  deco_parms.reco_phonetic = 0;
  deco_parms.utterance = 0;
  deco_parms.request_id[0] = '\0';

  const int key = DecoderDayCodeKey(configuration);
  const int day_code = TodaysCode(key);
  long given = 0;
  if (ParseDecimal(getreg("SPCH_CO"), &given) && given == day_code) {
    deco_parms.trace_flags |= kExtendedTracing;
    Morvind::Trace.Set_Log_Level(1);
  } else {
    // Clears the bit explicitly, so a setting from earlier does not outlast this start-up.
    deco_parms.trace_flags &= ~kExtendedTracing;
  }
  const int type = ProductType(configuration, key, day_code);

  const BuildRecord* build = blddate();
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Header("Decoder - Starting");
    LoggerP->Log("    %-24s %s %s %s\n", "Built", build->time, build->date, build->host);
    LoggerP->Log("    %-24s %s\n", "Name", build->version);
    LoggerP->Log("    %-24s %s %d\n", "Type", "PRODUCT", type);
    LoggerP->Log("    %-24s %s\n", "Version", kDecoderVersion);
    LoggerP->Log("\n");
    LoggerP->Flush();
    LoggerP->Unlock();
  }

  // Existing tables are kept. One table is set, which makes every table argument mean table 0.
  if (dc_timP == nullptr) {
    dc_timP = new Dc_Times();
    dc_timP->SetTables(1);
  }
}

DEC::~DEC() {
  Morvind::Sequence(Trace, 1, "DEC Destructor");
  delete dc_timP;
  // Code that tests the pointer then sees that timing has ended.
  dc_timP = nullptr;
}

// Only logs the signal and returns 0; the decoder state stays as it is.
int DEC::OnSignal(int signal) {
  Morvind::Sequence(Trace, 1, "DEC OnSignal");
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Header("Deco - Exiting on Signal");
  LoggerP->Log("Caught signal %d\n", signal);
  LoggerP->Unlock();
  return 0;
}

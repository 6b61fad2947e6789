#include "server/server_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "protocol/socket.h"
#include "server/clients.h"
#include "server/server_records.h"

namespace {

ServerConfig g_config;

bool IsText(const char* value, const char* text) { return value && std::strcmp(value, text) == 0; }

// A decimal value within bounds; out of range is traced and replaced by the
// nearer bound, a missing or malformed one keeps the default.
int BoundedSeconds(Stanza& config, const char* key, int fallback) {
  const char* v = config.Get(server_keys::kServices, key);
  if (!v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0') return fallback;
  if (n < ServerConfig::kTimeoutLow || n > ServerConfig::kTimeoutHigh) {
    int bound =
        n < ServerConfig::kTimeoutLow ? ServerConfig::kTimeoutLow : ServerConfig::kTimeoutHigh;
    KEL_TRACE(Logfile::ENG, 1, "    %s %s out of range, using %d\n", key, v, bound);
    return bound;
  }
  return static_cast<int>(n);
}

void ReadServices(Stanza& config) {
  using namespace server_keys;
  if (config.Num_Tags(kServices) <= 0) return;
  uint32_t& mask = wsi_parms.services_mask;
  const char* database = config.Get(kServices, kDatabase);
  if (IsText(database, "false")) mask = 0;
  if (IsText(config.Get(kServices, kRecognize), "true")) mask |= kServiceRecognize;
  if (IsText(config.Get(kServices, kEnroll), "true")) mask |= kServiceEnroll;
  if (IsText(database, "true")) mask |= kServiceDatabase;
  if (const char* file = config.Get(kServices, kDummyFile)) {
    std::strncpy(wsi_parms.dummy_file, file, sizeof wsi_parms.dummy_file - 1);
    wsi_parms.dummy_file[sizeof wsi_parms.dummy_file - 1] = '\0';
  }
  if (const char* dir = config.Get(kServices, kArchiveDirectory)) {
    std::strncpy(wsi_parms.archive_directory, dir, sizeof wsi_parms.archive_directory - 1);
    wsi_parms.archive_directory[sizeof wsi_parms.archive_directory - 1] = '\0';
  }
  if (IsText(config.Get(kServices, kDummyData), "true")) mask |= kServiceDummyData;
  if (IsText(config.Get(kServices, kDummy), "true")) mask |= kServiceDummy;
}

void ReadDefaults(Stanza& config) {
  using namespace server_keys;
  if (const char* v = config.Get(kDefaults, kDiscardSessionData))
    wsi_parms.discard_session_data = IsText(v, "true") ? 1 : 0;
  if (const char* v = config.Get(kDefaults, kDiscardAdaptation))
    wsi_parms.discard_adaptation = IsText(v, "true") ? 1 : 0;
  if (const char* v = config.Get(kDefaults, kAutokill)) {
    if (IsText(v, "true"))
      wsi_parms.autokill_seconds = ServerConfig::kAutokillDefault;
    else if (IsText(v, "false"))
      wsi_parms.autokill_seconds = -1;
    else
      wsi_parms.autokill_seconds = std::atoi(v);
  }
  if (const char* v = config.Get(kDefaults, kApiLogLevel)) {
    int level = std::atoi(v);
    if (level < 0) level = 0;
    LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::API].mask, level);
  }
}

}  // namespace

const ServerConfig& Server_Config() { return g_config; }

void Process_Config_File(Stanza& config) {
  Morvind::Sequence(Trace, 1, "WSI Process_Config_File");
  using namespace server_keys;
  g_config = ServerConfig{};
  wsi_parms.training_directory = sysvget(SPCH_TRN);
  wsi_parms.binary_directory = sysvget(SPCH_BIN);
  wsi_parms.services_mask = ServerConfig::kServicesDefault;
  wsi_parms.discard_session_data = 1;
  wsi_parms.discard_adaptation = 0;
  wsi_parms.autokill_seconds = ServerConfig::kAutokillDefault;
  const char* run = wsi_parms.run_directory ? wsi_parms.run_directory : "";
  std::snprintf(wsi_parms.dummy_file, sizeof wsi_parms.dummy_file, "%s/%s", run, kDummyFileName);
  wsi_parms.archive_directory[0] = '\0';

  if (LoggerP->Enabled(Logfile::WSI, 2)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::WSI);
    LoggerP->Header("WsInt - Configuration");
    LoggerP->Log("    %-24s %s\n", "Configuration File",
                 config.FileName() ? config.FileName() : "");
    LoggerP->Unlock();
  }

  TransportOptions transport = LoadTransportOptions(config);
  if (config.Num_Stanzas() > 0) {
    ReadServices(config);
    ReadDefaults(config);
    if (const char* v = config.Get(kExits, kConnect)) g_config.connect_command = v;
    g_config.attach_timeout_seconds =
        BoundedSeconds(config, kAttachTimeout, ServerConfig::kTimeoutDefault);
    g_config.write_timeout_seconds =
        BoundedSeconds(config, kWriteTimeout, ServerConfig::kTimeoutDefault);
  } else {
    KEL_TRACE(Logfile::WSI, 2, "    Missing or empty file ... using default configuration\n");
  }
  transport.write_timeout_ms = g_config.write_timeout_seconds * 1000;
  spch_set_transport_options(transport);
}

LogKeeping Read_Log_Keeping(Stanza& config) {
  LogKeeping k;
  if (const char* v = config.Get(server_keys::kDefaults, server_keys::kBackupLogs))
    k.backup_days = std::atoi(v);
  k.append = IsText(config.Get(server_keys::kDefaults, server_keys::kAppendLog), "true");
  return k;
}

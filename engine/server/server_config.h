#pragma once

#include <string>

class Stanza;

// The server's share of the configuration file: the "services",
// "defaults" and "exits" stanzas. Values are exact, case-sensitive texts.
//
//   stanza      key                   effect                                  default
//   services    database = false      clears the whole services mask first
//               recognize = true      adds 0x001                              set
//               enroll = true         adds 0x002                              set
//               database = true       adds 0x200                              set
//               dummy_file            the dummy result file                   <run>/engine.res
//               archive_directory     where speech user archives live         <users root>/../archives
//               dummy_data = true     adds 0x004                              clear
//               dummy = true          adds 0x008                              clear
//               attach_timeout        seconds a connecting socket may take    10 (1..600)
//                                     to send its attach request
//               write_timeout         seconds a client may leave its socket   10 (1..600)
//                                     unread before it is dropped
//   defaults    discard_session_data  "true" 1, else 0                        1
//               discard_adaptation    "true" 1, else 0                        0
//               autokill_engine       "true" 10, "false" -1, else decimal     10
//               api_log_level         API trace level (negative: 0)           unchanged
//               backup_engine_logs    days of log backups (read by main)      -1
//               append_engine_log     "true" appends engine.log (main)        overwrite
//   exits       connect               the connect exit program                none
//
// The "services" keys are read only when that stanza has an entry; without
// any stanza at all only the defaults hold. The transport's own keys
// ("listen_all_addresses", "max_message_bytes", "max_output_queue_bytes")
// are read here too.

namespace server_keys {
inline constexpr char kServices[] = "services";
inline constexpr char kDefaults[] = "defaults";
inline constexpr char kExits[] = "exits";
inline constexpr char kRecognize[] = "recognize";
inline constexpr char kEnroll[] = "enroll";
inline constexpr char kDatabase[] = "database";
inline constexpr char kDummyFile[] = "dummy_file";
inline constexpr char kDummyData[] = "dummy_data";
inline constexpr char kArchiveDirectory[] = "archive_directory";
inline constexpr char kDummy[] = "dummy";
inline constexpr char kAttachTimeout[] = "attach_timeout";
inline constexpr char kWriteTimeout[] = "write_timeout";
inline constexpr char kDiscardSessionData[] = "discard_session_data";
inline constexpr char kDiscardAdaptation[] = "discard_adaptation";
inline constexpr char kAutokill[] = "autokill_engine";
inline constexpr char kApiLogLevel[] = "api_log_level";
inline constexpr char kBackupLogs[] = "backup_engine_logs";
inline constexpr char kAppendLog[] = "append_engine_log";
inline constexpr char kConnect[] = "connect";
inline constexpr char kDummyFileName[] = "engine.res";
}  // namespace server_keys

// Tunables of the server that are not in wsi_parms.
struct ServerConfig {
  static constexpr int kTimeoutDefault = 10;
  static constexpr int kTimeoutLow = 1;
  static constexpr int kTimeoutHigh = 600;
  static constexpr int kAutokillDefault = 10;
  static constexpr unsigned kServicesDefault = 0x203;

  std::string connect_command;  // empty: none
  int attach_timeout_seconds = kTimeoutDefault;
  int write_timeout_seconds = kTimeoutDefault;
};

const ServerConfig& Server_Config();

// Reads the keys above (except main's two) into wsi_parms and the server
// config, sets the API trace level and the transport options, and traces
// the configuration. wsi_parms' run directory must be set.
void Process_Config_File(Stanza& config);

// main's two keys of "defaults".
struct LogKeeping {
  int backup_days = -1;
  bool append = false;
};
LogKeeping Read_Log_Keeping(Stanza& config);

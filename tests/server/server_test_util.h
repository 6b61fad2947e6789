#pragma once

#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "server/server_records.h"
#include "server/session.h"

namespace server_test {

// Makes session current for a test's lifetime and restores what was
// current before.
class CurrentSession {
 public:
  explicit CurrentSession(Session* session) : previous_(setSessionState(session)) {}
  ~CurrentSession() { setSessionState(previous_); }
  CurrentSession(const CurrentSession&) = delete;
  CurrentSession& operator=(const CurrentSession&) = delete;

 private:
  Session* previous_;
};

// Restores the trace log's level mask when it goes.
class LogLevels {
 public:
  LogLevels() : saved_(LoggerP->LevelMask()) {}
  ~LogLevels() {
    LoggerP->Set_Log_Level(saved_, 3);
    LoggerP->Set_Log_Level(~saved_, 0);
  }
  LogLevels(const LogLevels&) = delete;
  LogLevels& operator=(const LogLevels&) = delete;

  // Sets one category to level (0 off).
  void Set(int category, int level) {
    LoggerP->Set_Log_Level(Logfile::StaticLogTypes[category].mask, level);
  }

 private:
  uint32_t saved_;
};

// Puts the server records back as they were when it goes.
class SavedRecords {
 public:
  SavedRecords() : parms_(wsi_parms), current_(wsi_current), status_(wsi_status) {}
  ~SavedRecords() {
    wsi_parms = parms_;
    wsi_current = current_;
    wsi_status = status_;
  }
  SavedRecords(const SavedRecords&) = delete;
  SavedRecords& operator=(const SavedRecords&) = delete;

 private:
  WsiParms parms_;
  WsiCurrent current_;
  WsiStatus status_;
};

// Identified messages captured with this id, by their library text.
inline std::vector<std::string> Messages(const fixtures::LogCapture& cap, const MessageId& id) {
  std::vector<std::string> out;
  for (const auto& l : cap.lines())
    if (l.kind != 'T' && l.text.rfind(id.id, 0) == 0) out.push_back(l.text);
  return out;
}

inline std::size_t Identified(const fixtures::LogCapture& cap) {
  std::size_t n = 0;
  for (const auto& l : cap.lines()) n += l.kind != 'T';
  return n;
}

inline bool Traced(const fixtures::LogCapture& cap, const std::string& needle) {
  for (const std::string& t : cap.texts())
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

inline std::string Text(const char* s) { return s ? s : "<null>"; }

}  // namespace server_test

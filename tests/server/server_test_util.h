#pragma once

#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/server_records.h"
#include "server/session.h"

namespace server_test {

using ::CurrentSession;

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

// A client in the table's record slot whose connection is bound to session
// with the open-session value open; the record is put back when it goes.
class BoundClient {
 public:
  BoundClient(int slot, Session* session, int32_t open = kOpenRecognition)
      : slot_(slot), saved_(wsi_clients.records[slot]) {
    connection_.setSessionState(session);
    WsiClientRecord& r = wsi_clients.records[slot];
    r.in_use = 1;
    Set_Open_Session(&r, open);
    r.connection = &connection_;
    Client_Holds_Changed(&r);
  }
  ~BoundClient() {
    wsi_clients.records[slot_] = saved_;
    Client_Holds_Changed(&wsi_clients.records[slot_]);
  }
  BoundClient(const BoundClient&) = delete;
  BoundClient& operator=(const BoundClient&) = delete;

  WsiClientRecord& record() { return wsi_clients.records[slot_]; }

 private:
  int slot_;
  WsiClientRecord saved_;
  Connection connection_;
};

using fixtures::Identified;
using fixtures::Messages;
using fixtures::Traced;

inline std::string Text(const char* s) { return s ? s : "<null>"; }

}  // namespace server_test

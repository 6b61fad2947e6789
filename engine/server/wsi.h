#pragma once

class Stanza;

// The server interface object: made once by main after the path variables
// and the run directory exist, deleted at shutdown. It has no data of its
// own; everything lives in the server records (server_records.h,
// clients.h) and the configuration (server_config.h).
class WSI {
 public:
  // Puts the records into their start state, builds the option-name
  // tables, reads the configuration, checks the run directory (exit(-1)
  // with KDZAE0301E when it is not usable) and traces the state. Registers
  // the exit routine that tells attached clients the engine is going.
  explicit WSI(Stanza& config);
  // Closes the audio and decoder sessions and writes the kept dummy results.
  virtual ~WSI();
  WSI(const WSI&) = delete;
  WSI& operator=(const WSI&) = delete;

  // The server's share of the on-signal routine: trace lines only.
  static void OnSignal(int signal);

  // Fills the request table (request_table.h).
  void LoadHandlers();
  // Makes the mailbox (connection-table entry with its loop-back socket
  // pair) and the listening socket, logging each failure. 0, or -1 when
  // the loop cannot run without what failed.
  int CreateMailbox();
  // Runs the dispatch loop until the mailbox fails or the idle timer
  // expires. 0.
  int DispatchMessages();

  // 0 when the working directory is readable, writable and searchable;
  // else -1 with KDZAE0301E.
  static int Check_Constraints();
  // Traces the path variables and services.
  static void Log_State();
  // A hook that does nothing.
  static void Increase_Priority(Stanza& config);
};

// The server object while it exists (set and cleared by main).
extern WSI* wsi;

// Names of the TQ_SET / TQ_QUERY items (0..52) and of the binary items
// (0..10) while WSI exists; null for unnamed items, items out of range or
// when no WSI exists.
const char* Set_Item_Name(int item);
const char* Set_Binary_Item_Name(int item);

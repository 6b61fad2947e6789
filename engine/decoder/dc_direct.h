#pragma once

#include "foundation/morvind.h"

// Parameter ids of Set and Query.
inline constexpr int kParmRejectionThreshold = 11;
inline constexpr int kParmUnambigTimeout = 35;
inline constexpr int kParmCommandTimeout = 36;
inline constexpr int kParmTextTimeout = 39;
inline constexpr int kParmRecoPhonetic = 47;
inline constexpr int kParmScoreToReturn = 48;
inline constexpr int kParmFavourCompletePath = 49;
inline constexpr int kParmNoiseRejection = 50;

// The decoder's control, called by the request handlers and the server.
class DC_Direct : public Morvind {
 public:
  // Decoder parameters by id. Set: 0, or 1 for an unknown id (nothing
  // changes). Query: 0 with the value, or 1 with *value 0.
  int Set(int id, int value);
  int Query(int id, int* value);

  // Microphone off: decoding moves to stopping; a non-null client becomes
  // the utterance's request id.
  int Stop_Decoding(const char* client);
  // Opens the current session's decoder session (share 0), or lets a
  // further client join it (share > 0; share < 0 also reloads the topics).
  // id is the client's session id text; the low 8 bits of flags are its
  // client-table flags, bit 12 skips the personal, temporary and path
  // pools. 0 or -1; a failed open leaves no decoder session.
  int Initialize(const char* id, int share, int flags);
  // Loads the task's files, acoustic data, pools, add-word service, static
  // vocabularies and label buffer. 0 or -1 (after a warning).
  int InitTask(int load_pools);
  // Personal pool (number 0), temporary pool (glue not 0) and the pools of
  // SPCH_PATH for language. 0 or -1.
  int InitPools(const char* language, int glue);
  // Drops a client's vocabularies (not the session's own) and its entry.
  int Close_Session(int client);
  // Ends the decoder session and empties the client table.
  int Close_Session();
  // Ends the current session's decoder session: its vocabularies, pools,
  // add-word service and acoustic data go.
  void Clean_Up();
  // A client's focus state in the client table (DC_Clients::Enable).
  int Enable_Session(int client, int level);
};

extern DC_Direct DC_Dir;

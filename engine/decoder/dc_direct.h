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
  // Drops one client from the decoder, or every client.
  int Close_Session(int client);
  int Close_Session();
};

extern DC_Direct DC_Dir;

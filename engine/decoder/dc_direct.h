#pragma once

#include "foundation/morvind.h"

struct _TQ_WORD;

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

  // Decoding control. Each returns 0 unless said otherwise.
  //
  // Microphone on for the utterance of client (an id text): ends an
  // utterance still being decoded, resets the search and opens the result
  // files whose names are not empty (a file that does not open is left
  // out), then posts the first step.
  int Start_Decoding(const char* client, const char* bsfsq_file, const char* alt_file, const char* tag_file,
                     int utterance);
  // Before a microphone on: an utterance still decoded whose labels are
  // all in (its microphone went off) is decoded to its end for its own
  // client, as the steps would have done, so the new utterance's start
  // drops none of its words. The steps are bounded by the labels left; a
  // search that waits for its client (halted) is left to Start_Decoding,
  // which ends it where it is.
  int Finish_Utterance();
  // Microphone off: decoding moves to stopping; a non-null client becomes
  // the utterance's request id. The labels still to come are decoded.
  int Stop_Decoding(const char* client);
  // Recognise-next: the client runs again; a waiting search goes on.
  int Recognize_Word(const char* client);
  // Halts the client; when that halts the decoder while decoding, the
  // search is flushed and firmed up.
  int Halt_Recognizer(int client);
  // A client's synchronisation event at a frame of an utterance: applied
  // at once, queued until the search reaches it, or flushing the search
  // to it (option bits of sync_event).
  int Event_Notify(const char* client, int id, int utterance, int time, int options);
  // Context words of the next utterance, the session's excluded phrases
  // and interpolation weights: words holds numleft left words, numexclude
  // excluded phrases and numright right words. 1 when a count lies outside
  // 0..10 or the engine is not halted.
  int Change_Context(int client, const char* vocabulary, int numleft, int numexclude, int numright,
                     const char** words);
  // Alternates of the words of the given tags, read from the utterance's
  // alternates file: *nphrases phrases, their boundaries in *indices and
  // *count words, valid until the next query (all 0 when there is none).
  int Query_Alternates(int ntags, int* tags, int* nphrases, int** indices, int* count, _TQ_WORD** words);
  // The next alternative phrase of the last delivery: *rc 8 when there is
  // none, else 0 with its words, the first word's vocabulary, the word
  // times and annotations (arrays the decoder keeps, valid until the next
  // call) and its score.
  int Query_Phrase_Alternatives(int* count, _TQ_WORD** words, int* rc, char** vocabulary, unsigned** end_times,
                                unsigned** start_times, int** annotations, short* score);
  int Set_Nbest_Depth(int depth);
  int Query_Nbest_Depth(int* depth);
  // Closes the result files of the utterance.
  int Stop_Saving();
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
  // Ends the current session's decoder session while other sessions stay
  // open: only its own vocabularies, add-word service, acoustic data and
  // pool go; the search, the client table and the other sessions'
  // vocabularies stay.
  void End_Session();
  // A client's focus state in the client table (DC_Clients::Enable).
  int Enable_Session(int client, int level);
};

extern DC_Direct DC_Dir;

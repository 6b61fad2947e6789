#pragma once

#include "server/session_hooks.h"

class Session;

// A session's acoustic data: the model's "Parameters" resolver, phone
// translator, rank tables, decoder settings and matches, kept in the
// session's ProtDataRecord. The decoder allocates every object of the
// record and frees them at the unload that uses the record up; the session
// only holds the pointers.

// Loads the data of the session's acoustic id, or counts one more use of
// what is loaded (enrollment sessions only). defer_prototypes 1: the caller
// loads the front end's prototypes later and the resolver is kept; 0: they
// are loaded here through the session's label source. enrollment_file gives
// the sample rate when the session has none yet. 0, -1 no acoustic id or
// another model loaded, -3 a file or component failed (nothing stays).
int LoadProtData(Session& session, int defer_prototypes, const char* enrollment_file);
// Gives back one use; the data go when the uses fall below zero.
void UnloadProtData(Session& session, int defer_prototypes);
// Frees the session's data whatever their uses, leaving the front end's
// prototypes alone: the engine is ending.
void ReleaseProtData(Session& session);
// Undoes a speaker initialisation: the matches go. 0.
int DC_Speaker_Close(Session& session);

// Frames per second of the session's label source; 0 without one.
float FramesPerSecond(Session& session);

// The decoder's answer to Session::loadProtData / unloadProtData.
class DecoderSessionData final : public SessionDecoder {
 public:
  int LoadProtData(Session& session, int deferred, const char* path) override;
  void UnloadProtData(Session& session, int deferred) override;
};

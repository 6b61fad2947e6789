#pragma once

class Stanza;

// What the server core asks of the stack decoder: its start-up object (made
// and deleted by main) and the decoder control. kelmond installs the
// decoder at start-up.
class DecoderSide {
 public:
  virtual ~DecoderSide() = default;
  // The decoder start-up: clears the decoder state, logs its banner, makes
  // its timing tables. Finish undoes it and frees what the sessions still
  // hold of the decoder.
  virtual void Start(Stanza& config) = 0;
  virtual void Finish() = 0;
  // Logs the decoder's exit on a caught signal and, as the engine ends
  // then, frees what the sessions still hold of the decoder.
  virtual void OnSignal(int signal) = 0;
  // Closes every decoder session; harmless when none is open.
  virtual void Close_Session() = 0;
  // Drops one client from the decoder.
  virtual void Close_Session(int appid) = 0;
  // Microphone off: decoding moves to stopping; request_id is null, or
  // "-1~-1~0" when the engine itself stops.
  virtual void Stop_Decoding(const char* request_id) = 0;
};

// The installed decoder (a seam: start-up must fill it).
DecoderSide& DC_Side();
// Installs side (null empties the seam); returns the previous one.
// The caller keeps side alive while installed.
DecoderSide* InstallDecoderSide(DecoderSide* side);

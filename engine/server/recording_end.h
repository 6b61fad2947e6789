#pragma once

#include <cstdint>
#include <functional>

#include "server/utterance_in_flight.h"

// How a recording ends. Every path that stops the microphone goes through
// End_Recording, so the recording's own session and turn decide what is
// stopped, kept and told, and the microphone is on exactly while a
// recording is in flight.
enum class RecordingEnd : int32_t {
  kClientOff,      // its client's microphone-off
  kInputEnded,     // the engine's: the input ended or went quiet; a sentence counts as read
  kInterrupted,    // the engine's: a time-out, the focus moving, its client leaving
  kAudioFailed,    // the audio driver failed: its input has already stopped
  kDecodingFailed, // the decoder failed: it stops by itself
  kSessionEnds,    // its session ends or starts anew
  kClientGone,     // the last client left: nobody hears of it
};

// What stops a recording: the audio input, the decoder and the microphone
// notice. The engine's sides by default; request handlers pass their own
// back end so a test can stand in for the drivers.
class RecordingStops {
 public:
  virtual ~RecordingStops() = default;
  // The driver's result; *end_time its stop time in ms.
  virtual int Stop_Audio(unsigned* end_time) = 0;
  virtual void Stop_Decoder(const char* request_id) = 0;
  virtual void Notify_Off() = 0;
};
RecordingStops& Engine_Recording_Stops();

struct RecordingEnded {
  UtteranceInFlight utterance;  // the empty record when none was in flight
  int stop_rc = 0;              // the audio driver's, for a microphone-off reply
  bool ran = false;             // a recording was in flight and ended here
  bool kept = false;            // an enrollment sentence kept as read
};

// The microphone is on: a recording is in flight.
bool Mic_On();

// Ends the recording in flight, if any: takes its record, stops its audio
// and decoder in its own session, keeps or drops an enrollment sentence,
// lets tell answer its client, then sends the microphone-off notice
// (none when the last client left). Nothing happens when none is in flight.
RecordingEnded End_Recording(RecordingEnd reason, RecordingStops& stops = Engine_Recording_Stops(),
                             const std::function<void(const RecordingEnded&)>& tell = {});

#pragma once

class Session;
class Stanza;

// What the server core asks of the audio side (audio input, output and
// speech codec). The audio driver installs itself at start-up.
class AudioSide {
 public:
  virtual ~AudioSide() = default;
  // Resets the audio session state and reads the "audio" stanza; opens no
  // device.
  virtual void Initialize(Stanza& config) = 0;
  // Frees the capture buffers; once, at shutdown.
  virtual void Terminate() = 0;
  // Writes the audio state and the signal number to the log.
  virtual void OnSignal(int signal) = 0;
  // Disconnects and unloads the audio library of the session; harmless
  // when none is open.
  virtual void Close_Session() = 0;
  // One audio pass while the microphone is on; may set or clear the audio
  // descriptor of wsi_parms and post internal messages.
  virtual void Process_Audio() = 0;
  // Acts on a pending audio condition; its result is the handler's.
  virtual int Process_Errors() = 0;
  // Ends the current utterance; stores the stop time in ms through
  // off_time when it is not null.
  virtual int Stop_Processing(unsigned* off_time) = 0;
};

// The installed audio side (a seam: start-up must fill it).
AudioSide& PAP_Side();
// Installs side (null empties the seam); returns the previous one. The
// caller keeps side alive while installed.
AudioSide* InstallAudioSide(AudioSide* side);

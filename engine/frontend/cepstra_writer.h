#pragma once

class PitchDetect;

// Where the live front end hands the cepstra and pitch of each frame of an
// utterance for compressed storage. The front end owns this interface so
// that it needs nothing from the audio library; the audio library's
// compressed cepstra file implements it, and the audio driver that owns
// that object lends it to the front end at initialisation.
class CepstraWriter {
 public:
  virtual ~CepstraWriter() = default;

  // Before the audio session starts: the cepstral dimension, the pitch
  // detector whose block smoothing may be applied (borrowed, may be null),
  // and the index of the pitch value inside a cepstral vector (-1: none).
  // The rate is not used.
  virtual void Set(int rate, int dimension, PitchDetect* detector, int pitch_index) = 0;
  // Every frame: dimension cepstral values and one pitch value (both
  // copied), silence non-zero for a frame left out of storage; frames with
  // valid 0 are ignored.
  virtual void Buffer_Cepstrum(float* cepstrum, float* pitch, int silence, int valid) = 0;
  // After each batch of frames: codes and stores the whole blocks buffered.
  // The bytes coded (callers may ignore it).
  virtual int Compress_Cepstra() = 0;
  // At the end of the audio: codes what is left and closes the file.
  virtual void Stop_CCP() = 0;
};

#pragma once

#include <cstdint>

class _SPCH_MSG;

// Microphone and playback requests of recognition and enrollment clients.
// Each handler replies once; Pace_Playback (internal) replies nothing.
int Mic_On(_SPCH_MSG* msg);
int Mic_Off(_SPCH_MSG* msg);
int Play_Message(_SPCH_MSG* msg);
int Play_Words(_SPCH_MSG* msg);
int Play_Utterance(_SPCH_MSG* msg);
int Cancel_Playback(_SPCH_MSG* msg);
int Request_Mic_On(_SPCH_MSG* msg);
int Request_Mic_Off(_SPCH_MSG* msg);
int Pace_Playback(_SPCH_MSG* msg);

// What these handlers ask of the audio driver, the decoder control and the
// server core. The engine's own forwards to them; tests install a fake.
class MicBackEnd {
 public:
  virtual ~MicBackEnd() = default;
  // PAP_Direct::Start_Processing: null names are files not written.
  virtual int Start_Processing(const char* request_id, const char* pcm, const char* cep,
                               const char* labels, int save_flags, int utterance,
                               unsigned int* start_time) = 0;
  // DC_Direct::Start_Decoding: empty names are files not written.
  virtual int Start_Decoding(const char* request_id, const char* bsf, const char* alt,
                             const char* tag, int utterance) = 0;
  // DC_Direct::Finish_Utterance: the utterance still decoded is decoded to
  // its end for its own client before the driver starts a new one (which
  // empties the labels).
  virtual void Finish_Decoding() = 0;
  // Does the driver keep cepstra compressed ("ccp" rather than "cep")?
  virtual int Compressed_Cepstra() = 0;
  // Tells the driver whether any client wants audio-level notices.
  virtual void Audio_Level_Wanted(int wanted) = 0;
  virtual int Play_Message(const char* request_id, const char* name, const char* path) = 0;
  // PAP_Direct::Stop_Processing: the driver's result, *end_time set.
  virtual int Stop_Processing(unsigned int* end_time) = 0;
  virtual void Stop_Decoding(const char* request_id) = 0;
  virtual int Play_Words(const char* request_id, int count, int* tags, int options) = 0;
  virtual int Play_Utterance(const char* request_id, const char* path, int utterance) = 0;
  virtual int Stop_Playback(const char* request_id) = 0;
  virtual void Pace_Playback() = 0;
  // WSI_Direct::Microphone: asks the focus client to switch on (1) or off.
  virtual int Microphone(int on) = 0;
  // Notify_Mic_State to the clients registered for it.
  virtual void Notify_Mic_State(int rc, int state) = 0;
};

// The back end in use: the installed one, else the engine's.
MicBackEnd& Mic_Back_End();
// Installs back_end (null: the engine's again); returns the previous one.
// The caller keeps it alive while installed.
MicBackEnd* InstallMicBackEnd(MicBackEnd* back_end);

#pragma once

#include "server/recording_end.h"

// What the recognizer and vocabulary handlers ask of the decoder control
// (DC_Dir) and the audio driver (PAP_Dir). The installed back end is the
// engine's own (production forwards to both); tests install a recording
// fake. Every call works on the current session.
class RecoBackEnd {
 public:
  virtual ~RecoBackEnd() = default;

  // DC_Direct::Initialize: share 0 opens the current session's decoder
  // session, share > 0 adds the client of request_id to it. 0, else the
  // decoder's code.
  virtual int Decoder_Initialize(const char* request_id, int share, int flags) = 0;
  // DC_Direct::Close_Session(): ends every decoder session.
  virtual void Decoder_Close_Session() = 0;
  // DC_Direct::End_Session(): ends the current session's decoder session
  // alone, while other sessions stay open.
  virtual void Decoder_End_Session() = 0;
  // DC_Direct::Stop_Decoding for the client of request_id.
  virtual void Stop_Decoding(const char* request_id) = 0;
  // DC_Direct::Change_Context: the context words of a client's vocabulary
  // (left words first, then excluded, then right). Its result is the
  // decoder's reply code.
  virtual int Change_Context(int appid, const char* vocab, int left, int exclude, int right,
                             const char* const* words) = 0;

  // PAP_Direct::Open_Session: 0 (or 13 when the audio session of the
  // language loaded first is shared) with *ms_per_frame set, else the
  // driver's code.
  virtual int Audio_Open_Session(const char* request_id, double* ms_per_frame) = 0;
  // PAP_Direct::Close_Session.
  virtual void Audio_Close_Session() = 0;
  // PAP_Direct::Stop_Processing without a stop time.
  virtual int Audio_Stop_Processing() = 0;
};

// The back end in use: the installed one, else the engine's.
RecoBackEnd& Reco_Back_End();
// Installs back_end (null: the engine's again); returns the previous one
// (null for the engine's). The caller keeps it alive while installed.
RecoBackEnd* InstallRecoBackEnd(RecoBackEnd* back_end);

// A session's end or new start stops a recording in flight through the
// installed back end.
class RecoStops final : public RecordingStops {
 public:
  explicit RecoStops(RecoBackEnd& back) : back_(back) {}
  // The driver is not asked for a stop time here: the last one stays.
  int Stop_Audio(unsigned* end_time) override;
  void Stop_Decoder(const char* request_id) override { back_.Stop_Decoding(request_id); }
  void Notify_Off() override;

 private:
  RecoBackEnd& back_;
};

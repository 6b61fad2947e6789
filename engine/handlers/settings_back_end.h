#pragma once

#include <cstdint>

// What the settings and binary-item handlers ask of the decoder control
// (DC_Dir), the grammar decoder's host and the audio driver (PAP_Dir). The
// installed back end is the engine's own (it forwards to them); tests
// install a recording fake. Every call works on the current session.
class SettingsBackEnd {
 public:
  virtual ~SettingsBackEnd() = default;

  // DC_Direct::Set and Query of a decoder parameter: 0, or the decoder's
  // code (Query then gives 0).
  virtual int Decoder_Set(int id, int value) = 0;
  virtual int Decoder_Query(int id, int* value) = 0;
  // DC_Direct::Enable_Session: a client's state in the decoder's client
  // table (its exclusive-vocabularies value, or 3 in reduced-CPU mode).
  virtual void Decoder_Enable_Session(int appid, int state) = 0;
  // DC_Direct::Set_Nbest_Depth and Query_Nbest_Depth.
  virtual int Set_Nbest_Depth(int depth) = 0;
  virtual int Query_Nbest_Depth(int* depth) = 0;
  // The grammar decoder's host takes a decoder parameter (51: speed and
  // accuracy); nothing happens while there is none.
  virtual void Viterbi_Set(int id, int value) = 0;

  // PAP_Direct::Set and Query of an audio item: 0, or the driver's code.
  virtual int Audio_Set(int item, int value) = 0;
  virtual int Audio_Query(int item, int* value) = 0;
  // PAP_Direct::Set_Audio_Source: a setting text of length bytes (its NUL
  // counted when it has one) for the front end or the audio library.
  virtual int Set_Audio_Source(int16_t length, const void* text) = 0;
  // PAP_Direct::Query_Audio_Source: *text holds the request text (or null)
  // on the way in and the answer on the way out; the answer stays the
  // driver's until its next call.
  virtual int Query_Audio_Source(int16_t* length, void** text) = 0;
};

// The back end in use: the installed one, else the engine's.
SettingsBackEnd& Settings_Back_End();
// Installs back_end (null: the engine's again); returns the previous one
// (null for the engine's). The caller keeps it alive while installed.
SettingsBackEnd* InstallSettingsBackEnd(SettingsBackEnd* back_end);

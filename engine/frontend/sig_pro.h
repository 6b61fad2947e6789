#pragma once

#include <cstdint>

#include "foundation/morvind.h"
#include "server/session_hooks.h"

class CepstraWriter;
class Session;

// The front end of a recognizer session: the one object through which the
// audio driver, playback, the decoders and the request handlers reach the
// signal processing. A session holds it as its label source; the audio
// driver creates it and deletes it through the virtual destructor.
//
// Every operation has a default here, so an implementation overrides only
// what it supports; callers rely on these defaults. They are, in short: -1
// for what is not supported, 111 for a mode that is refused, 0 for loading
// and restoring that has nothing to do, and the geometry fields for the
// geometry queries. Queries returning nothing write their answer through
// the pointer; null pointers are skipped. Operations answering -1 or 111
// leave their out-parameters untouched.
//
// The label, mode and energy rows belong to the implementation and are
// lent to the caller of Get_Labels until its next call. A frame whose first
// label is -1 is a silence run: its second label counts the silent frames.
class SigPro : public Morvind, public LabelSource {
 public:
  static constexpr int kNotSupported = -1;
  static constexpr int kRefused = 111;
  static constexpr int kHighByteFirst = 1;
  static constexpr int kLowByteFirst = 2;
  static constexpr int kSourceTextSize = 256;
  // A saved utterance's cepstra lead with this many copies of its first
  // vector: label frame t of the utterance is vector t + kSavedLeadFrames
  // of its recording.
  static constexpr int kSavedLeadFrames = 2;

  ~SigPro() override = default;
  SigPro(const SigPro&) = delete;
  SigPro& operator=(const SigPro&) = delete;

  // Log(int) is Morvind's and does nothing here.

  virtual int Connect() { return kNotSupported; }
  virtual int Disconnect() { return kNotSupported; }
  // Reads the geometry keys through the current session's resolver (a
  // missing session or resolver reads as an empty configuration), copies
  // cep_dimension into n_channels, forgets the label and mode rows; 0. The
  // arguments are for implementations; the base leaves them alone.
  virtual int Initialize(const char* user, const char* enrollment, int& labels_per_frame,
                         int& max_frames, CepstraWriter* writer);
  virtual int Set_Source(int16_t length, void* text);
  virtual int Query_Source(int16_t* length, void** text);
  virtual int Set_Mnr_Value(int16_t length, void* means);
  // 0 with *length 0 and *means null.
  virtual int Query_Mnr_Value(int16_t* length, void** means);
  // The session's normalisation state file; nothing to write here.
  void Write_Mnr() override {}
  virtual int restorePitchState(int16_t length, void* state);
  // 0 with *length 0 and *state null.
  virtual int savePitchState(int16_t* length, void** state);
  virtual void setMllr(int on);
  virtual void setUsePlayFlag(int on);
  virtual int Set_Silence_Detection(int mode);
  virtual void Query_Silence_Detection(int* mode);
  virtual void Query_framesPblock(int* frames);
  virtual void Query_n_channels(int* channels);
  virtual void Query_samples_per_frame(int* samples);
  virtual void Query_sample_rate(int* rate);
  virtual void Query_window_size(int* size);
  virtual void Query_fft_size(int* size);
  virtual void Query_nfilters(int* filters);
  virtual void Query_mel_rescale(float* rescale);
  virtual void Query_byte_order(int* order);
  virtual int Start_Labeling(int save_mode);
  virtual int Load_PCM(const char* pcm, int bytes, int* speech_seen, int freeze, int* speech_start,
                       int no_prompt, int external_silence);
  virtual int Load_Cepstra(float* ceps, int count, int freeze, int extra);
  virtual int Load_Features(float* features, int count, int freeze, int extra);
  virtual int Load_Features_Spdet(float* features, float* detector_data, int count, int freeze,
                                  int extra);
  virtual int Cep_To_Ranks(float* ceps, int count, int16_t** labels, int* rows);
  virtual int Frame_Is_Available(int* frames);
  virtual int Get_Labels(int16_t** labels, int16_t** modes, uint32_t** energies);
  virtual int Get_Ceps(float* buffer, int bytes);
  virtual int Stop_Labeling(int format);
  virtual int Load_Prototypes(const char* acoustic_id);
  virtual int Reload_Acoustics(int16_t reload, int flags);
  virtual void Display(int what);
  virtual int FV_dimension();
  virtual int Cep_dimension();

  // Reads exactly length bytes of the file at path into buffer: 0, or -1
  // after KDZAE0004W (cannot open) or KDZAE0088W (fewer bytes).
  static int read_binary_file(const char* path, void* buffer, int length);

  int connected = 0;
  int source_length = 0;
  char source_text[kSourceTextSize] = {};
  int cep_dimension = 24;
  int frames_per_block = 36;
  int n_channels = 24;
  int samples_per_frame = 0;
  int sample_rate = 11025;
  int16_t* label_rows = nullptr;
  int16_t* mode_row = nullptr;
  uint32_t* energy_row = nullptr;

 protected:
  // Only implementations are made.
  SigPro() = default;
};

// The session's front end: its label source when that is a SigPro, else
// null (also for a null session).
SigPro* FrontEndOf(Session* session);

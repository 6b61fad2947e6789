#pragma once

// What the pronunciation handlers ask of the current session's
// pronunciation service (BSI_Direct, vocab/bsi_direct.h) and of the audio
// side, call for call: the installed service is the engine's own; tests
// install a recording fake. Results are TQ return codes, Build_Baseform's
// as BSI_Direct gives them (negative: no pronunciation built).
//
// Lists handed out stay the service's until its next call.
class PronService {
 public:
  virtual ~PronService() = default;

  virtual int Build_Baseform(const char* recording, int repetitions, int options,
                             const char* spelling, const char* pronunciation, int* first,
                             int* second) = 0;
  virtual int Delete_Baseform(const char* spelling, const char* pronunciation, int temporary) = 0;
  virtual int Query_Baseforms(int* count, const char* const** spellings,
                              const char* const** pronunciations, int selector) = 0;
  // With count null only whether the spelling is known (81: in no
  // vocabulary).
  virtual int Query_Pronunciation(const char* spelling, int mode, const char* vocab, int client,
                                  int* count, const char* const** sounds_likes,
                                  const char* const** phones) = 0;
  // True when the audio side keeps utterance cepstra compressed ("ccp").
  virtual bool Cepstra_Compressed() = 0;
  // The session's recognition file name of type for utterance; valid until
  // the next call.
  virtual const char* Recognition(const char* type, int utterance) = 0;
};

// The service in use: the installed one, else the engine's.
PronService& Pron_Service();
// Installs service (null: the engine's again); returns the previous one
// (null for the engine's). The caller keeps it alive while installed.
PronService* InstallPronService(PronService* service);

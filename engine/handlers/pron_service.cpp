/*
 * Forwards the pronunciation handlers' requests to the current session's BSI_Direct, or to a
 * replacement service when one is installed. The session is looked up anew on each call, so the
 * service object keeps no state and follows whichever session is current. Handlers obtain it
 * through Pron_Service.
 */
#include "handlers/pron_service.h"

#include "audio/pap_direct.h"
#include "protocol/return_codes.h"
#include "server/session.h"
#include "vocab/bsi_direct.h"

namespace {

// Without a current session or its service there is nothing to serve.
BSI_Direct* Current() {
  Session* s = sessionState();
  return s ? s->getBSI_Dir() : nullptr;
}

class EnginePronService final : public PronService {
 public:
  int Build_Baseform(const char* recording, int repetitions, int options, const char* spelling,
                     const char* pronunciation, int* first, int* second) override {
    BSI_Direct* b = Current();
    // With no session or service the call ends here and first and second are left unset, so the
    // caller must look at the result before using them.
    if (b == nullptr) return TQ_RC_NOT_VALID_REQUEST;
    return b->Build_Baseform(recording, repetitions, options, spelling, pronunciation, first,
                             second);
  }
  int Delete_Baseform(const char* spelling, const char* pronunciation, int temporary) override {
    BSI_Direct* b = Current();
    return b ? b->Delete_Baseform(spelling, pronunciation, temporary) : TQ_RC_NOT_VALID_REQUEST;
  }
  int Query_Baseforms(int* count, const char* const** spellings,
                      const char* const** pronunciations, int selector) override {
    BSI_Direct* b = Current();
    return b ? b->Query_Baseforms(count, spellings, pronunciations, selector)
             : TQ_RC_NOT_VALID_REQUEST;
  }
  int Query_Pronunciation(const char* spelling, int mode, const char* vocab, int client, int* count,
                          const char* const** sounds_likes, const char* const** phones) override {
    BSI_Direct* b = Current();
    return b ? b->Query_Pronunciation(spelling, mode, vocab, client, count, sounds_likes, phones)
             : TQ_RC_NOT_VALID_REQUEST;
  }
  // Asks the audio driver directly, so it works without a current session.
  bool Cepstra_Compressed() override { return PAP_Dir.get_compress() != 0; }
  const char* Recognition(const char* type, int utterance) override {
    Session* s = sessionState();
    // Null means there is no current session; callers must test for it before using the name.
    return s ? s->Recognition(type, utterance) : nullptr;
  }
};

EnginePronService g_engine_pron_service;
PronService* g_pron_service = nullptr;

}  // namespace

// The choice is made at each call, so a reference kept across InstallPronService would still point
// to the earlier service.
PronService& Pron_Service() { return g_pron_service ? *g_pron_service : g_engine_pron_service; }

// Passing the returned pointer back in restores the former state, including null for the engine's
// own. The pointer is a plain global without locking or ownership.
PronService* InstallPronService(PronService* service) {
  PronService* previous = g_pron_service;
  g_pron_service = service;
  return previous;
}

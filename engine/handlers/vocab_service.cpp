/*
 * Gives the vocabulary handlers one switchable entry point to the vocabulary code. Callers fetch
 * the active service through Vocab_Service() and call it through the VocabService interface; the
 * default implementation passes the arguments straight to the global VOC_Dir and hands its result
 * back. InstallVocabService only swaps a pointer, which the next Vocab_Service() call reads.
 */
#include "handlers/vocab_service.h"

#include "vocab/voc_direct.h"

namespace {

// Keeps no state and checks nothing itself, so range checks, null handling and return codes are
// those of VOC_Dir. Each method needs its override: a signature that drifts from the interface
// then fails to compile instead of adding an unrelated method.
class EngineVocabService final : public VocabService {
 public:
  int Define_Vocabulary(int client, const char* name, const void* data, int n, int options,
                        const char* acoustics, const char* pools, const char** file, int* number,
                        int* count, _TQ_VOCWORD** records, short* kind) override {
    return VOC_Dir.Define_Vocabulary(client, name, data, n, options, acoustics, pools, file, number,
                                     count, records, kind);
  }
  int Define_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count,
                   _TQ_VOCWORD** records) override {
    return VOC_Dir.Define_Vocab(client, name, n, words, count, records);
  }
  int Define_Grammar(int client, const char* name, const char* path, int options, const char** file,
                     int* count, _TQ_VOCWORD** records, short* kind) override {
    return VOC_Dir.Define_Grammar(client, name, path, options, file, count, records, kind);
  }
  int Add_To_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count,
                   _TQ_VOCWORD** records) override {
    return VOC_Dir.Add_To_Vocab(client, name, n, words, count, records);
  }
  int Remove_From_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words) override {
    return VOC_Dir.Remove_From_Vocab(client, name, n, words);
  }
  int Set_Vocabs(int client, int n, const char** names, short* states,
                 Connection* connection) override {
    return VOC_Dir.Set_Vocabs(client, n, names, states, connection);
  }
  int Bind_Vocab(int client, int flags, const char* name, const char* entity,
                 const char* lm) override {
    return VOC_Dir.Bind_Vocab(client, flags, name, entity, lm);
  }
  int Discard_Vocab(int client, const char* name) override {
    return VOC_Dir.Discard_Vocab(client, name);
  }
  int Drop_Vocab(int number) override { return VOC_Dir.Drop_Vocab(number); }
  int Vocab_Is_Permanent(int client, const char* name) override {
    return VOC_Dir.Vocab_Is_Permanent(client, name);
  }
  int Enable_Vocab(int client, const char* name) override {
    return VOC_Dir.Enable_Vocab(client, name);
  }
  int Disable_Vocab(int client, const char* name) override {
    return VOC_Dir.Disable_Vocab(client, name);
  }
  int Query_Word(int client, _TQ_WORD* word, int* count, const char*** names) override {
    return VOC_Dir.Query_Word(client, word, count, names);
  }
  int Query_Vocabs(int client, int* count, const char*** names) override {
    return VOC_Dir.Query_Vocabs(client, count, names);
  }
  int Query_Enabled_Vocabs(int client, int* count, const char*** names) override {
    return VOC_Dir.Query_Enabled_Vocabs(client, count, names);
  }
  int Query_Added_Words(int client, const char* name, int* count, _TQ_WORD* words, int skip,
                        int max) override {
    return VOC_Dir.Query_Added_Words(client, name, count, words, skip, max);
  }
};

EngineVocabService g_engine_vocab_service;
// Null stands for the engine's service, so the fallback object never has to be installed or handed
// out as a previous one.
VocabService* g_vocab_service = nullptr;

}  // namespace

// Fetch the reference anew for each use: one kept across an InstallVocabService call still names
// the earlier service.
VocabService& Vocab_Service() {
  return g_vocab_service ? *g_vocab_service : g_engine_vocab_service;
}

// Nested installs are undone in reverse order by passing back what each returned. Starting from
// the engine's service, installing A returns null and installing B returns A; installing A again
// and then null restores the start.
VocabService* InstallVocabService(VocabService* service) {
  VocabService* previous = g_vocab_service;
  g_vocab_service = service;
  return previous;
}

#pragma once

class Connection;
struct _TQ_VOCWORD;
struct _TQ_WORD;

// What the vocabulary handlers ask of the vocabulary service (VOC_Dir,
// vocab/voc_direct.h), call for call: the installed service is the
// engine's own, which forwards to VOC_Dir; tests install a recording fake.
// A client is named by its application id. Results are TQ return codes.
//
// Ownership is the service's as VOC_Direct states it: word records handed
// out (words that failed) are lent from the shared word buffer and go back
// with tq_delete; name arrays of Query_Vocabs and Query_Enabled_Vocabs are
// new[] and the caller's; the names of Query_Word stay the service's until
// its next call.
class VocabService {
 public:
  virtual ~VocabService() = default;

  virtual int Define_Vocabulary(int client, const char* name, const void* data, int n, int options,
                                const char* acoustics, const char* pools, const char** file,
                                int* number, int* count, _TQ_VOCWORD** records, short* kind) = 0;
  virtual int Define_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count,
                           _TQ_VOCWORD** records) = 0;
  virtual int Define_Grammar(int client, const char* name, const char* path, int options,
                             const char** file, int* count, _TQ_VOCWORD** records, short* kind) = 0;
  virtual int Add_To_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count,
                           _TQ_VOCWORD** records) = 0;
  virtual int Remove_From_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words) = 0;
  // Moves the names that failed or did not change to the front of names
  // and returns their number.
  virtual int Set_Vocabs(int client, int n, const char** names, short* states,
                         Connection* connection) = 0;
  virtual int Bind_Vocab(int client, int flags, const char* name, const char* entity,
                         const char* lm) = 0;
  virtual int Discard_Vocab(int client, const char* name) = 0;
  virtual int Drop_Vocab(int number) = 0;
  virtual int Vocab_Is_Permanent(int client, const char* name) = 0;
  virtual int Enable_Vocab(int client, const char* name) = 0;
  virtual int Disable_Vocab(int client, const char* name) = 0;
  virtual int Query_Word(int client, _TQ_WORD* word, int* count, const char*** names) = 0;
  virtual int Query_Vocabs(int client, int* count, const char*** names) = 0;
  virtual int Query_Enabled_Vocabs(int client, int* count, const char*** names) = 0;
  virtual int Query_Added_Words(int client, const char* name, int* count, _TQ_WORD* words, int skip,
                                int max) = 0;
};

// The service in use: the installed one, else the engine's.
VocabService& Vocab_Service();
// Installs service (null: the engine's again); returns the previous one
// (null for the engine's). The caller keeps it alive while installed.
VocabService* InstallVocabService(VocabService* service);

#pragma once

#include <vector>

class Connection;
class DC_Vocab;
struct _TQ_VOCWORD;
struct _TQ_WORD;

// The decoder-side entry of every client request about vocabularies. A
// client is named by its handle; it sees the vocabularies it owns and the
// permanent ones. Results are TQ return codes: 0, 81 (words without
// baseforms, or no such external slot), 83 (any other refusal), 84 (missing
// external vocabularies).
class VOC_Direct {
 public:
  static constexpr int kNotInVocab = 81;
  static constexpr int kBadVocab = 83;
  static constexpr int kMissingExtern = 84;

  // Client options of Define_Vocabulary.
  static constexpr unsigned kAttention = 0x30000;
  static constexpr unsigned kSelect = 0x80000;
  static constexpr unsigned kGrammar = 0x100000;
  static constexpr unsigned kGrammarFile = 0x200000;
  static constexpr unsigned kDictation = 0x400000;
  static constexpr unsigned kCommand = 0x800000;
  static constexpr unsigned kViterbi = 0x1000000;
  static constexpr unsigned kNoHalt = 0x2000000;
  static constexpr unsigned kGlobal = 0x4000000;
  static constexpr unsigned kReplace = 0x8000000;
  static constexpr unsigned kRecords = 0x20000000;
  static constexpr unsigned kText = 0x80000000;

  VOC_Direct() = default;
  VOC_Direct(const VOC_Direct&) = delete;
  VOC_Direct& operator=(const VOC_Direct&) = delete;

  int Define_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count, _TQ_VOCWORD** records);
  int Define_Grammar(int client, const char* name, const char* path, int options, const char** file, int* count,
                     _TQ_VOCWORD** records, short* kind);
  int Define_Vocabulary(int client, const char* name, const void* data, int n, int options, const char* acoustics,
                        const char* pools, const char** file, int* number, int* count, _TQ_VOCWORD** records,
                        short* kind);
  int Add_To_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count, _TQ_VOCWORD** records);
  int Remove_From_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words);
  // The number of names that could not be set, moved to the front of names.
  int Set_Vocabs(int client, int n, const char** names, short* states, Connection* connection);
  int Bind_Vocab(int client, int flags, const char* embedded, const char* external, const char* parent);
  int Discard_Vocab(int client, const char* name);
  // names stays the service's until the next call.
  int Query_Word(int client, _TQ_WORD* word, int* count, const char*** names);
  int Vocab_Is_Permanent(int client, const char* name);
  int Enable_Vocab(int client, const char* name);
  int Disable_Vocab(int client, const char* name);
  int Drop_Vocab(int number);
  // The name array is new[] and the caller's; the names stay the vocabularies'.
  int Query_Vocabs(int client, int* count, const char*** names);
  int Query_Enabled_Vocabs(int client, int* count, const char*** names);
  int Query_Added_Words(int client, const char* name, int* count, _TQ_WORD* words, int skip, int max);

 private:
  // Adds a new vocabulary under client: its number, or -1 (deleted) when
  // the table is full.
  static int AddNew(DC_Vocab* v, int client);
  // A request's banner in the vocabulary trace.
  static void Banner(const char* title);
  // Steps shared by a new and a replacing definition: type, attention,
  // the definition itself. existing is null for a new vocabulary.
  int DefineNew(int client, const char* name, const void* data, int n, unsigned options, const char* acoustics,
                const char* pools, DC_Vocab* existing, const char** file, int* number, int* count,
                _TQ_VOCWORD** records, short* kind);

  std::vector<const char*> word_names_;
};

// The engine's one vocabulary service.
extern VOC_Direct VOC_Dir;

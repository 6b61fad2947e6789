#pragma once

#include <cstdint>
#include <vector>

class StrLst;
struct _TQ_WORD;

// What the recognition-control and correction handlers ask of the decoder
// control (DC_Dir), the session's pronunciation service (BSI_Direct), the
// language-model cache (LMC_Dir), the vocabulary table and the session's
// spelling tree. The installed back end is the engine's own; tests install
// a recording fake. (Context words go through RecoBackEnd.)
//
// Lists handed out stay the back end's until its next call of the same
// kind.
class CtlBackEnd {
 public:
  virtual ~CtlBackEnd() = default;

  // Decoder.
  virtual void Recognize_Word(const char* request_id) = 0;
  virtual void Halt_Recognizer(int appid) = 0;
  virtual void Event_Notify(const char* request_id, int event_id, int utterance, int frame,
                            uint32_t flags) = 0;
  // Alternates of a run of engine tags: phrases, their word index list
  // (phrases + 1 entries) and the words. The decoder's reply code.
  virtual int Query_Alternates(int ntags, const int32_t* tags, int* nphrases,
                               const int32_t** indices, int* count, const _TQ_WORD** words) = 0;
  // The next phrase alternative: *flags 8 when none is left. Times are
  // frames. The decoder's reply code.
  virtual int Query_Phrase_Alternatives(int* count, const _TQ_WORD** words, uint32_t* flags,
                                        const char** vocab, const uint32_t** end_frames,
                                        const uint32_t** begin_frames, const int32_t** annotations,
                                        int16_t* score) = 0;

  // Pronunciation service of the current session.
  // 81 (TQ_RC_NOT_INVOCAB) when no vocabulary knows the spelling.
  virtual int Spelling_Known(const char* spelling, int appid) = 0;
  // Applies a correction; 1 for an invalid request, else the word-added
  // outcome. *cache_updated set when the language-model cache changed.
  virtual int Correct_Word(int appid, int ntags, const int32_t* tags, int mode, int must_be_known,
                           int n, const char* const* spellings, const char* const* prons,
                           int* cache_updated) = 0;

  // Language-model cache: the service's reply code.
  virtual int Update_Cache(int appid, uint32_t flags, int document, int count,
                           const _TQ_WORD* words) = 0;

  // Vocabularies named "text": whether one visible to every client holds
  // spelling as an active word, and the spellings of active words beginning
  // with prefix in each of them (slots from the highest down, unsorted).
  virtual bool Text_Word(const char* spelling) = 0;
  virtual void Text_Completions(const char* prefix, std::vector<const char*>* out) = 0;
  // The session's spelling tree: whether it holds spelling exactly, and
  // its completions of prefix that are not in known, added to out until
  // known plus added reach limit. Without a tree: false, nothing added.
  virtual bool Tree_Match(const char* spelling) = 0;
  virtual void Tree_Complete(const char* prefix, int limit, const std::vector<const char*>& known,
                             StrLst* out) = 0;
};

// The back end in use: the installed one, else the engine's.
CtlBackEnd& Ctl_Back_End();
// Installs back_end (null: the engine's again); returns the previous one
// (null for the engine's). The caller keeps it alive while installed.
CtlBackEnd* InstallCtlBackEnd(CtlBackEnd* back_end);

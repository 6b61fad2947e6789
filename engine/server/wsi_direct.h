#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/word_records.h"

class _SPCH_MSG;

// The engine-event bridge: how the audio side, the front end and the
// decoder reach clients. Speech states, audio levels, echo and phonetics go
// to the notification groups; microphone requests go to the focus client;
// playback status and decoder results go to the client named by the
// request id that travelled with the work (ReplyTargetOf). Everything runs
// on the engine's thread.

// Vocabulary types of a decoder result.
enum : int {
  kVtypeText = 1,
  kVtypeWords = 2,
  kVtypePhrases = 4,
  kVtypeGraphPhrases = 65536,
};

// Speech and engine states the bridge treats specially.
enum : int {
  kSpeechStateStart0 = 0,  // follows the first speech start after state 1
  kSpeechStateSilence = 1,
  kEngineStateResult = 12,  // a result was delivered
  kSpeechStateStart = 13,
  kSpeechStateStop = 14,
};

// Decoding bookkeeping shared with the recognition handlers: they raise the
// pending-decode count per utterance started and set the next-word flag
// for a next-word request; the bridge lowers and clears them as results,
// completions and failures come in.
struct WsiDecodeState {
  int32_t next_word = 0;         // a next-word request is outstanding
  int32_t next_word_result = 0;  // a result answered it
  int32_t pending_decodes = 0;
  int32_t enrollment_failed = 0;  // decoding of an enrollment utterance failed
};
extern WsiDecodeState wsi_decode;

// What the bridge asks of the audio side beyond the audio interface of
// audio_side.h; the audio driver installs it at start-up.
class BridgeAudio {
 public:
  virtual ~BridgeAudio() = default;
  // Passes a setting text "SD:name=value" (length includes the NUL) to the
  // audio source and the front end.
  virtual void Set_Audio_Source(int16_t length, const char* text) = 0;
};

// The installed audio side (a seam: start-up must fill it).
BridgeAudio& Bridge_Audio();
// Installs audio (null empties the seam); returns the previous one.
// The caller keeps it alive while installed.
BridgeAudio* InstallBridgeAudio(BridgeAudio* audio);

class WSI_Direct {
 public:
  WSI_Direct() = default;
  ~WSI_Direct() = default;
  WSI_Direct(const WSI_Direct&) = delete;
  WSI_Direct& operator=(const WSI_Direct&) = delete;

  // Audio side and front end. Times are frames of the current session,
  // turned into client milliseconds. Each returns 0.
  //
  // A change of speech or engine state: a state equal to the last one, to
  // the last speech boundary (13 or 14) or to the state-1 pending value is
  // dropped. A speech start lowers the recognition time limit and disarms
  // the no-input time-out; starts and stops are passed to the audio source.
  int Speech_State(int state, uint32_t frame);
  int Audio_Level(int16_t level, uint32_t frame);
  int Mic_State(int state);
  int Audio_Echo(int count, const int16_t* samples);
  int Phonetics(int count, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d);
  // Asks the focus client to switch its microphone on (on not 0) or off:
  // 0, or TQ_RC_NO_FOCUS_APP (170) when no client has the focus.
  int Microphone(int on);

  // Decoder results, each for the client of request_id; a result for a
  // client that has gone is dropped (the bookkeeping still runs).
  //
  // One result: the event words' frames become client times in place.
  // index has nphrases + 1 entries (the words of phrase i run from index[i]
  // to index[i + 1] - 1); texts1 and texts2 go to the event form unchanged.
  // A client asking for events gets any vtype as one recognized event;
  // otherwise vtype chooses word, phrase or text. 0, or -1 (KDZAE0003W)
  // for an unknown vtype.
  int Recognize_Event_Reply(const char* request_id, int vtype, int nphrases, int nwords,
                            uint32_t flags, const char* const* vocabs, const int32_t* scores,
                            const int32_t* index, _TQ_EVENT_WORD* words, const char* const* texts1,
                            const char* const* texts2);
  // The three forms, sent on the connection handle. Each returns 0.
  int Recognize_Word_Reply(int handle, int nwords, const _TQ_EVENT_WORD* words);
  int Recognize_Phrase_Reply(int handle, int nphrases, int nwords, uint32_t flags,
                             const char* const* vocabs, const int32_t* scores,
                             const int32_t* index, const _TQ_EVENT_WORD* words);
  int Recognize_Text_Reply(int handle, int nwords, uint32_t flags, const _TQ_EVENT_WORD* words);
  // The end of an utterance, sent to the client of request_id; nothing
  // current changes. 0.
  int Decoding_Completed(const char* request_id, int utterance);
  // Decoding of an utterance failed: the microphone goes off and the client
  // of request_id (not whoever holds the focus now) gets engine error 30.
  // code is not used. 0.
  int Decoding_Failed(const char* request_id, int utterance, int code);

  // Bytes held for the command-word text (grows only).
  int TextBufSize() const { return text_buf_size_; }

 private:
  // Builds the command-word text of a result into the text buffer; null
  // when the buffer cannot grow.
  const char* CommandWordText(int vtype, int n, uint32_t flags, const _TQ_EVENT_WORD* words);
  void NotifyCommandWord(int vtype, int nwords, uint32_t flags, const char* const* vocabs,
                         const int32_t* index, const _TQ_EVENT_WORD* words,
                         const char* application);

  std::unique_ptr<char[]> text_buf_;
  int text_buf_size_ = 0;

  // Staging of the last result of each form; kept so that results of the
  // usual size allocate nothing.
  struct Staged {
    std::vector<_TQ_WORD> words;
    std::vector<uint32_t> begin;
    std::vector<uint32_t> end;
    std::vector<const char*> pronunciations;
    std::vector<int32_t> annotations;
    void Fill(int count, const _TQ_EVENT_WORD* from);
  };
  Staged word_;
  Staged text_;
  Staged best_;
  Staged alt_;
  std::vector<const char*> alt_vocabs_;
  std::vector<int16_t> alt_scores_;
  std::vector<int32_t> alt_index_;
};

// The bridge of the process.
extern WSI_Direct WSI_Dir;

// Handlers of internal messages.
// TQ_AUDIO_CONDITION_MSG (214): the audio side's pending condition; its
// result.
int PAP_Audio_Condition(_SPCH_MSG* msg);
// TQ_PLAY_WORDS_REPLY_MSG (219), TQ_PLAY_UTTERANCE_REPLY_MSG (218) and
// TQ_PLAY_MESSAGE_REPLY_MSG (217): the playback status for the client of
// the message's request id. 0.
int PAP_Play_Words_Reply(_SPCH_MSG* msg);
int PAP_Play_Utterance_Reply(_SPCH_MSG* msg);
int PAP_Play_Message_Reply(_SPCH_MSG* msg);
// TQ_EVENT_SYNCH_MSG (215): the event synch for the client of the
// message's request id; the builder's result, 0 when nothing was sent.
int DC_Event_Synch(_SPCH_MSG* msg);

// The playback status a reply status maps to.
struct PlayStatus {
  int16_t rc;
  int16_t state;
};
PlayStatus Play_Words_Status(int status);
// For utterances and messages.
PlayStatus Play_Other_Status(int status);

#pragma once

#include <cstdint>

#include "decoder/dc_quality.h"

struct sel;
struct stack;
struct _TQ_EVENT_WORD;
struct vitCoreResStruct;
class DC_Vocab;

// Result delivery: turns the best path of the stack search into client
// messages, with tags, alternates, adaptation and the release of what no
// path needs any more. One delivery state per process.

// Delivers. best: the hypothesis ending the part to make firm, or null to
// show the current infirm words. accept: nonzero accept, 0 reject, negative
// a forced rejection without a path. quality is the firm-up's score-check
// value.
void dc_send(sel* best, int accept, short quality);
// Resets the delivery state at the start of decoding.
void dc_send();
// Completes a text phrase still open once the utterance or a forced
// firm-up ends it with nothing new to send: the closing message goes to
// the phrase's client and the trainer aligns the phrase. Nothing when no
// phrase is open.
void dc_complete_phrase();

// Marks the stacks from s back for freeing.
void free_sels(stack* s);
// Releases the labels no path can need any more.
void free_labels();

// Firm words delivered in this utterance.
extern int total_words;
// Immediate firm-up: set by the client, cleared once firm words were sent.
extern int32_t QuickFirmup;

// Phrase flags of a recognition message (kPhraseComplete, 0x20, is in
// dc_quality.h).
inline constexpr int32_t kPhraseAccepted = 0x01;
inline constexpr int32_t kPhraseRejected = 0x02;
inline constexpr int32_t kPhraseStopsClient = 0x04;  // the client is stopped after it
inline constexpr int32_t kPhraseFirst = 0x10;
inline constexpr int32_t kPhraseBeforePromptEnd = 0x40;
// A complete, rejected phrase after which the client is stopped.
inline constexpr int32_t kPhraseRejectedAndStopped = 0x36;
// Frames an infirm-only update waits after the previous message.
inline constexpr int kFlushFrames = 150;
// Words of path history kept behind the firm point.
inline constexpr int kKeptHistory = 30;
// Label frames kept before the dawn stack.
inline constexpr int kKeptLabels = 100;

// Delivery state besides the word tags (dc_wordtags), the quality burst
// (dc_quality_burst) and the phrase flags (dc_phrase_flags).
struct DeliveryState {
  int32_t last_time = 0;    // end frame of the last word shown
  int32_t last_selid = 0;   // serial number of the last sel shown
  int32_t msg_time = 0;     // label frames at the previous message
  int32_t last_client = 0;  // decoder client of the last phrase message; kept across utterances
};
extern DeliveryState dc_delivery;

// Builds and sends one message for words[0 .. n-1], of which the last
// ninfirm are infirm; last_firm is the path's last firm sel, score the
// phrase score. A command's word may lose its word number (rejected or
// from a vocabulary that has gone).
void send_msg(sel** words, int n, int ninfirm, sel* last_firm, int accept, int firmup, short score);

// Parse text of the phrase whose first word is words[i], up to words[end]
// (exclusive), through the grammar image of that word's vocabulary as
// client sees it; the caller frees it with yqgpDelete. Null when it cannot
// be parsed. A run of words of another vocabulary is parsed through its own
// image (nested 1) into a sub-parse; a nested call stops at the first word
// of another vocabulary. i is left at the first word not consumed.
char* parsePhrase(_TQ_EVENT_WORD* words, int& i, int end, int client, int nested);

// Sends the grammar decoder's result: nphrases phrases, phrase k made of
// results[indices[k] .. indices[k+1]-1] (indices[0] is 0), one score and
// vocabulary name each. The client of vocabulary is stopped afterwards.
void send_vit_msg(DC_Vocab* vocabulary, int nphrases, vitCoreResStruct* results, int* indices, float* scores,
                  char** names);

// Where delivery's messages go: the server core's bridge and the audio
// driver, or a recorder a test installs. Event-word times are frames.
class DeliveryOutlet {
 public:
  DeliveryOutlet() = default;
  virtual ~DeliveryOutlet() = default;
  DeliveryOutlet(const DeliveryOutlet&) = delete;
  DeliveryOutlet& operator=(const DeliveryOutlet&) = delete;

  // WSI_Direct::Recognize_Event_Reply.
  virtual int Reply(const char* request_id, int type, int nphrases, int nwords, uint32_t flags,
                    const char* const* vocabs, const int32_t* scores, const int32_t* indices,
                    _TQ_EVENT_WORD* words, const char* const* parses, const char* const* spellings);
  // WSI_Direct::Speech_State.
  virtual int SpeechState(int state, uint32_t frame);
  // PAP_Direct::Set_Audio_Source; length counts the NUL.
  virtual int AudioSource(int16_t length, const char* text);
};
DeliveryOutlet& deliveryOutlet();
// Installs outlet (null: the server core's); returns the previous one. The
// caller keeps it alive while installed.
DeliveryOutlet* InstallDeliveryOutlet(DeliveryOutlet* outlet);

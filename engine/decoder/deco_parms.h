#pragma once

#include <cstdint>
#include <cstdio>

struct stack;

// Decoder states.
inline constexpr int32_t kDecoderIdle = 0;
inline constexpr int32_t kDecoderDecoding = 2;  // microphone on
inline constexpr int32_t kDecoderStopping = 3;  // microphone off, labels still decoded

// One synchronisation event a client queued.
struct sync_event {
  // Option bits of the client's event-notify request.
  static constexpr int32_t kHalt = 1;
  static constexpr int32_t kContinue = 2;
  static constexpr int32_t kFirmup = 4;  // waits until the decoder reaches its time
  static constexpr int32_t kFlush = 8;   // flushes the search to its time at once
  static constexpr int32_t kSwitch = INT32_MIN;  // focus moves to the client
  // Time of an event queued while the decoder was not decoding.
  static constexpr int32_t kNoTime = INT32_MAX;

  sync_event* next;
  char client[64];  // client id text
  int32_t id;       // the client's event id
  int32_t utterance;
  int32_t time;     // frame
  int32_t halt;     // 1: the client is stopped when the event is reached
  int32_t options;
};

// The state of the utterance being decoded; one global record, read and
// written by every part of the decoder.
struct DecoParms {
  char request_id[64];  // id text of the client whose utterance is decoded
  int32_t utterance;
  int32_t iteration;
  int32_t dictation;    // 0, 1, or 0x41
  int32_t trace_flags;  // 0x100: extended decoder tracing
  stack* stack_head;    // latest time first
  stack* base_stack;    // oldest stack the search still extends
  int32_t path_mark;
  int32_t more_labels;
  sync_event* events;   // owned; see QueueSyncEvent
  int32_t state;        // kDecoderIdle, kDecoderDecoding, kDecoderStopping
  uint8_t after_firmup;
  uint8_t infirm_update;
  stack* deferred_stack;
  int32_t reco_phonetic;
  int32_t prompt_end;
  int32_t graph_mode;
  int32_t vit_frame;
  int32_t vit_tag;
  int32_t rejection_threshold;
  int32_t command_timeout;  // frames
  int32_t text_timeout;
  int32_t unambig_timeout;
  int32_t enroll_command_timeout;
  int32_t enroll_text_timeout;
  int32_t enroll_unambig_timeout;
};

extern DecoParms deco_parms;

// Flags of the decoding driver.
struct DecoDriver {
  int32_t waiting_for_iteration;  // a posted start-iteration is outstanding
  int32_t in_silence;             // the silence step runs instead of the iteration
  int32_t incomplete_iteration;   // the last iteration ended waiting for labels
  int32_t num_reqs;               // request number of start-iteration messages
};

extern DecoDriver dc_driver;

// Result files of the utterance (the word-tag file lives in the server's
// tag map). Opened "wb" at microphone on; the decoder owns them.
struct DecoResultFiles {
  FILE* altwd_file;  // alternates
  FILE* bsfsq_file;  // baseform sequences
};

extern DecoResultFiles dc_files;

// Closes the alternates and baseform-sequence files that are open.
void CloseResultFiles();

// Puts the event into deco_parms.events by utterance, then time; an event
// with equal keys goes behind those already queued. The queue owns it
// (allocated with new).
void QueueSyncEvent(sync_event* event);
// Frees every queued event.
void FreeSyncEvents();

// Request tags of PostRequest.
inline constexpr char kTagMicOn[] = "MICON";
inline constexpr char kTagInSilence[] = "INSIL";
inline constexpr char kTagIterate[] = "";
inline constexpr char kTagOmbaJump[] = "OmbaJump";
inline constexpr char kTagNeedFes[] = "NEEDFES";
inline constexpr char kTagTrouble[] = "TROUBLE";
inline constexpr char kTagGetNext[] = "GET-NEXT";

// Schedules the decoder's next step: marks a start-iteration outstanding
// and posts it on the engine's loop-back connection.
void PostRequest(const char* tag);

// Back to the state at program start: the record, the driver flags and the
// queue cleared, the result files closed. For tests.
void ResetDecoderState();

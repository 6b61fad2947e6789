/*
 * Holds the decoder's global state and the steps that queue events, request iterations and reset
 * everything between uses.
 */
#include "decoder/deco_parms.h"

#include <cstring>

#include "decoder/dc_focus_hold.h"
#include "decoder/decoder_env.h"
#include "foundation/logfile.h"

DecoParms deco_parms{};
DecoDriver dc_driver{};
DecoResultFiles dc_files{};

void CloseResultFiles() {
  for (FILE** f : {&dc_files.altwd_file, &dc_files.bsfsq_file}) {
    if (*f != nullptr) std::fclose(*f);
    *f = nullptr;
  }
}

// Keeps the list ordered by utterance, then time; an equal event goes behind those already queued.
// The list takes ownership, and FreeSyncEvents deletes the events, so they must come from new.
void QueueSyncEvent(sync_event* event) {
  sync_event** at = &deco_parms.events;
  while (*at != nullptr && ((*at)->utterance < event->utterance ||
                            ((*at)->utterance == event->utterance && (*at)->time <= event->time)))
    at = &(*at)->next;
  event->next = *at;
  *at = event;
}

void FreeSyncEvents() {
  while (deco_parms.events != nullptr) {
    sync_event* e = deco_parms.events;
    deco_parms.events = e->next;
    delete e;
  }
}

void PostRequest(const char* tag) {
  if (LoggerP->Enabled(Logfile::SRCH, 1)) {
    ++dc_driver.num_reqs;
    if (std::strcmp(tag, kTagGetNext) == 0)
      KEL_TRACE(Logfile::SRCH, 1, "Start-Iteration request GET-NEXT%d\n", dc_driver.num_reqs);
    else
      KEL_TRACE(Logfile::SRCH, 1, "Start-Iteration request %d %s\n", dc_driver.num_reqs, tag);
  }
  // Set before posting, so an iteration that starts at once already finds it.
  dc_driver.waiting_for_iteration = 1;
  decoderEnv().PostStartIteration(dc_driver.num_reqs);
}

void ResetDecoderState() {
  // Must precede the assignment to deco_parms, which overwrites the list head and would leak the
  // events.
  FreeSyncEvents();
  Forget_Held_Focus_Moves();
  CloseResultFiles();
  deco_parms = DecoParms{};
  dc_driver = DecoDriver{};
}

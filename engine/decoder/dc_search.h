#pragma once

#include <cstdint>

#include "server/search_records.h"

// The stack search's records: the sel and stack pools, insertion of a
// hypothesis into its stack, release of dead hypotheses, the initial stack
// of an utterance, the best path with its firm point, and the trace dumps.
// The stack list hangs from deco_parms (stack_head, base_stack = the dawn
// stack). One thread; nothing here is reentrant.

// Context of a new utterance, handed to dc_istack.
struct ctext {
  int32_t state;  // language-model state
  int16_t voc;    // vocabulary of the last context word
  int16_t voc0;   // vocabulary of the word before it
  int32_t word;
  int32_t word0;
  uint32_t flags;
  uint32_t flags0;
};

// What dc_path found. One static record, valid until the next dc_path.
struct bpath {
  sel* best;       // head of the best path
  sel* firm;       // last entry of the part that can become firm
  int16_t nwords;  // spoken words from best back to the last firm entry
  int16_t nfirm;   // spoken words from firm back to the last firm entry
};

// The path record of the search (pathxp names the table of the current
// step) and the context the next utterance starts from. Both live from a
// decoder session's opening to the closing of all sessions.
extern pathx dc_path_record;
extern pathx* pathxp;
extern ctext dc_context;

// Gives px room for size paths, keeping its entries (new[] arrays that
// px's holder frees with ReleasePathArrays). False when size does not fit
// the table's 16-bit size.
bool ReservePaths(pathx* px, int size);
void ReleasePathArrays(pathx* px);

// Word-flag bits the search reads beyond those of sel.
inline constexpr uint32_t kNotSpoken = 0x80000000u;
inline constexpr uint32_t kFirmFallsBack = 0x800000u;  // firm point may fall back one word
inline constexpr uint32_t kBoundWord = 0xc08u;         // firm point falls back over these

// Trace levels of the SRCH category.
inline constexpr int kSearchTrace = 1;
inline constexpr int kSearchDetail = 2;

// Pools. Records come from blocks owned by the pools (never freed one by
// one); their fields are the caller's to set except as noted.
// A sel with a fresh id (counted from 1 since the last reset), owner null,
// lmst -1, arcinfo 0. The argument only selects the overload.
sel* dc_new(sel* unused);
// A stack, counted; no field set.
stack* dc_new(stack* unused);
// Back to the free list.
void dc_delete(sel* s);
void dc_delete(stack* s);
// Returns every record: counts restart, blocks are kept for reuse except
// on every 256th reset, when all but the first block of each pool go.
void dc_delete();

// Counters of the pools since the last reset, for traces and tests.
struct DcPoolFigures {
  int32_t allocd_sels;
  int32_t freed_sels;
  int32_t allocd_stks;
  int32_t freed_stks;
  int32_t sel_blocks;  // blocks in the chain, the first included
  int32_t stack_blocks;
  uint8_t sel_resets;  // wraps at 256
  uint8_t stack_resets;
};
DcPoolFigures dc_pool_figures();

// Inserts s into the stack of its time as an extension of from: 1
// inserted, 0 refused (s then stays with the caller, who releases it).
// May release worse entries of that stack.
int dc_insel(sel* s, sel* from);
// 1 when two entries of the same word, vocabulary and state are the same
// path for the search.
int equivalent(sel* s, sel* c);
// Reports an entry whose baseform cannot be found (KDZAE0039W/KDZAE0424W).
void LogBsfErr(sel* s);
// Unlinks and releases the entry *prevlink points to; its from loses one
// extension.
void freeSel(sel** prevlink);
// Null: everything back to the pools and the stack list emptied. Else
// releases dead entries (not reached by the last dc_path pass, without a
// living extension) and empty stacks from first to the end of the list.
void dc_free(stack* first);
// The first stack of an utterance at px->time from the context; it
// becomes the stack list and the dawn, its context head the only path.
// px's arrays are grown with new[] when they hold no slot (pathx owns
// them, delete[]).
void dc_istack(ctext* context, pathx* px);
// The best path (head s, or the best open entry when s is null) and,
// when s is null, the point where all live paths meet it.
bpath* dc_path(sel* s);

// Trace dumps (SRCH category; the caller decides the level).
// One entry with a tag.
void dc_print(sel* s, const char* tag);
// The path ending at s on one line, indented by width; depth > 0 limits
// the words shown.
void dc_print(sel* s, short width, short depth);
// Every stack from first (the head when null).
void dc_print(stack* first);
// The words of the path ending at s not printed before in utterance.
void dc_print(sel* s, int utterance);
// Forgets which utterance and words were printed last (for a fresh
// search whose record ids start again, as in tests).
void dc_print_forget();

// The spelling the dumps show for an entry.
const char* dc_spelling(const sel* s);
